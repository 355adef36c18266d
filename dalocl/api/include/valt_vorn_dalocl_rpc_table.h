// The RPC and event lists of valt_vorn_dalocl.h as C++ tables, for code that looks rows up at run
// time (the client handler's logs, the simulated device, tests) or picks a record type at compile
// time (templates over the identifier).  C++17 only; header-only.
#ifndef VALT_VORN_DALOCL_RPC_TABLE_H
#define VALT_VORN_DALOCL_RPC_TABLE_H

#ifndef __cplusplus
#error "valt_vorn_dalocl_rpc_table.h is C++ only; C code expands VALT_VORN_DALOCL_RPC_LIST"
#endif

#include <array>
#include <cstdint>

#include "valt_vorn_dalocl.h"

// One row of VALT_VORN_DALOCL_RPC_LIST.
struct vorn_dalocl_rpc_info {
    valt_vorn_dalocl_rpc_id id;
    const char *function;        // "valt_vorn_dalocl_rpc_get_identity"
    const char *client_function; // "vorn_dalocl_client_rpc_get_identity"
    const char *operation;       // "getIdentity" (tamsu:getIdentity)
    const char *stub;            // "soap_call_tamsu__getIdentity"
    valt_vorn_dalocl_rpc_direction direction;
    uint32_t record_size;        // 0 for NONE
};

#define VORN_DALOCL_RPC_TABLE_ROW(id, NAME, name, op, direction, type, size)                     \
    vorn_dalocl_rpc_info{id, "valt_vorn_dalocl_rpc_" #name, "vorn_dalocl_client_rpc_" #name, #op, \
                         "soap_call_tamsu__" #op, VALT_VORN_DALOCL_RPC_DIRECTION_##direction,     \
                         size},

// Indexed by identifier: vorn_dalocl_rpc_table[id].id == id (checked by the tests).
inline constexpr std::array<vorn_dalocl_rpc_info, VALT_VORN_DALOCL_RPC_COUNT> vorn_dalocl_rpc_table = {
    {VALT_VORN_DALOCL_RPC_LIST(VORN_DALOCL_RPC_TABLE_ROW)}};

#undef VORN_DALOCL_RPC_TABLE_ROW

// The row of an identifier, or nullptr above the last one.
constexpr const vorn_dalocl_rpc_info *vorn_dalocl_rpc_find(valt_vorn_dalocl_rpc_id id)
{
    return id < vorn_dalocl_rpc_table.size() ? &vorn_dalocl_rpc_table[id] : nullptr;
}

// Which of the connection layer's two record arguments a direction fills.
constexpr bool vorn_dalocl_rpc_sends_record(valt_vorn_dalocl_rpc_direction direction)
{
    return direction == VALT_VORN_DALOCL_RPC_DIRECTION_REQUEST || direction == VALT_VORN_DALOCL_RPC_DIRECTION_BOTH;
}
constexpr bool vorn_dalocl_rpc_receives_record(valt_vorn_dalocl_rpc_direction direction)
{
    return direction == VALT_VORN_DALOCL_RPC_DIRECTION_RESULT || direction == VALT_VORN_DALOCL_RPC_DIRECTION_BOTH;
}

// Compile-time view of one identifier: vorn_dalocl_rpc_traits<VALT_VORN_DALOCL_RPC_GET_NETWORK>::record
// is valt_vorn_dalocl_network_params (void for the resets).
template <valt_vorn_dalocl_rpc_id Id>
struct vorn_dalocl_rpc_traits;

#define VORN_DALOCL_RPC_TRAITS_ROW(id, NAME, name, op, direction, type, size)              \
    template <>                                                                            \
    struct vorn_dalocl_rpc_traits<id> {                                                    \
        using record = type;                                                               \
        static constexpr valt_vorn_dalocl_rpc_direction direction_value =                  \
            VALT_VORN_DALOCL_RPC_DIRECTION_##direction;                                    \
        static constexpr uint32_t record_size = size;                                      \
    };
VALT_VORN_DALOCL_RPC_LIST(VORN_DALOCL_RPC_TRAITS_ROW)
#undef VORN_DALOCL_RPC_TRAITS_ROW

// One row of VALT_VORN_DALOCL_EVENT_LIST.
struct vorn_dalocl_event_info {
    uint32_t index;
    uint32_t event_class;    // 1 << index
    const char *element;     // "eventDownloadStatus" (tamsu:eventDownloadStatus)
    const char *function;    // "tamsu__eventDownloadStatus", the service function's log name
    const char *params;      // "downloadStatusParams", the element's parameters member
    uint32_t record_size;
};

#define VORN_DALOCL_EVENT_TABLE_ROW(index, NAME, Thing, thing, type, size)                        \
    vorn_dalocl_event_info{index, VALT_VORN_DALOCL_EVENT_##NAME, "event" #Thing, "tamsu__event" #Thing, \
                           #thing "Params", size},

// Indexed by event index.
inline constexpr std::array<vorn_dalocl_event_info, VALT_VORN_DALOCL_EVENT_COUNT> vorn_dalocl_event_table = {
    {VALT_VORN_DALOCL_EVENT_LIST(VORN_DALOCL_EVENT_TABLE_ROW)}};

#undef VORN_DALOCL_EVENT_TABLE_ROW

#endif
