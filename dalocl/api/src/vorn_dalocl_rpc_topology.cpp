// Copy and check rules of a client's display topology: whether it applies, the primary display, the
// layout and alignment, and up to four displays with resolution, rotation and position.  Every
// enumeration is checked both ways; a read names the client RPC function in its messages, with the
// display's index for the values of a display, and takes at most four displays.
#include <algorithm>

#include "vorn_dalocl_rpc_visit.h"

namespace {

constexpr const vorn_dalocl_rpc_info &kRead = vorn_dalocl_rpc_table[VALT_VORN_DALOCL_RPC_GET_DISPLAY_TOPOLOGY];

// A request checks the layout before the displays, and a display's position before its rotation.
constexpr auto display_fields = [](auto &v, auto &a, auto &s) {
    v.flag(a.use_native_resolution, s.useNativeResolution);
    v.number(a.width, s.width);
    v.number(a.height, s.height);
    v.choice(a.position, s.position, "position", VALT_VORN_DALOCL_DISPLAY_POSITION_COUNT);
    v.choice(a.rotation, s.rotation, "rotation", VALT_VORN_DALOCL_DISPLAY_ROTATION_TYPE_COUNT);
};

constexpr auto layout_fields = [](auto &v, auto &a, auto &s) {
    v.flag(a.enable_configuration, s.enableConfiguration);
    v.number(a.primary_display, s.primaryDisplay);
    v.choice(a.position_map, s.positionMap, "positionMap", VALT_VORN_DALOCL_DISPLAY_POSITION_MAP_TYPE_COUNT);
    v.choice(a.alignment, s.alignment, "alignment", VALT_VORN_DALOCL_DISPLAY_ALIGNMENT_TYPE_COUNT);
};

constexpr auto display_topology_request_fields = [](auto &v, auto &a, auto &s) {
    layout_fields(v, a, s);
    v.list(a.display_topology_array_size, a.display_topology_array, s.displayTopologyArray, display_fields);
};

// A received value of a display outside its type: the message names the display.
int invalid_display_value(const char *member, int value, uint32_t display)
{
    VORN_DALOCL_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s returned invalid %s %d for display %d", kRead.client_function,
                    member, value, static_cast<int>(display));
    return VALT_ERR_FAILURE;
}

int copy_display(valt_vorn_dalocl_display_topology_entry_params &entry, const tamsu__displayTopology &item,
                 uint32_t display)
{
    entry.use_native_resolution = item.useNativeResolution == true_ ? 1 : 0;
    entry.width = item.width;
    entry.height = item.height;
    if (item.position < 0 || static_cast<uint32_t>(item.position) >= VALT_VORN_DALOCL_DISPLAY_POSITION_COUNT)
        return invalid_display_value("position", item.position, display);
    entry.position = static_cast<uint32_t>(item.position);
    if (item.rotation < 0 || static_cast<uint32_t>(item.rotation) >= VALT_VORN_DALOCL_DISPLAY_ROTATION_TYPE_COUNT)
        return invalid_display_value("rotation", item.rotation, display);
    entry.rotation = static_cast<uint32_t>(item.rotation);
    return VALT_OK;
}

}  // namespace

VORN_DALOCL_REQUEST_RULES(SET_DISPLAY_TOPOLOGY, display_topology_request_fields)

template <>
int vorn_dalocl_rules<VALT_VORN_DALOCL_RPC_GET_DISPLAY_TOPOLOGY>::copy_response(const response &received, record *out)
{
    const tamsu__displayTopologyParamsType *params = received.displayTopologyParams;
    if (!params)
        return vorn_dalocl_missing_params(kRead.client_function, "displayTopologyParams");
    // the layout's enumerations are reported under the client RPC function's name as well
    vorn_dalocl_response_copy layout(kRead.client_function, kRead.client_function);
    layout_fields(layout, *out, *params);
    if (layout.result() != VALT_OK)
        return layout.result();
    const tamsu__displayTopologyArrayType *displays = params->displayTopologyArray;
    const uint32_t count = displays && displays->displayTopology && displays->__sizedisplayTopology > 0
                               ? std::min<uint32_t>(static_cast<uint32_t>(displays->__sizedisplayTopology),
                                                    VALT_VORN_DALOCL_DISPLAYS)
                               : 0;
    out->display_topology_array_size = count;
    for (uint32_t i = 0; i < count; ++i) {
        const int rc = copy_display(out->display_topology_array[i], displays->displayTopology[i], i);
        if (rc != VALT_OK)
            return rc;
    }
    return VALT_OK;
}
