/* The values of a merged profile that the device interface can carry: an
 * enumerated setting the schema's lookup tables hold but the device
 * interface has no value for, or a display layout without one of its
 * displays, is refused here, before anything is sent, so that a lockdown
 * never stops half way through the device's settings.  Only what the
 * application will write into this target is checked: a setting of a later
 * interface version than the device's, one for clients on a host, or the
 * layout of the other display type is never sent, so it refuses nothing. */
#include <cstddef>
#include <cstring>

#include "vorn_core_lockdown_internal.h"

namespace {

/* Who receives a setting: every target or clients only, from interface
 * version 1.<minimum> on (its version group, as the appliers write it). */
struct receivers {
    bool clients_only;
    int minimum;

    bool include(const vorn_core_lockdown_check_target &t) const
    {
        const bool version = t.major > 1 || (t.major == 1 && t.minor >= minimum);
        return version && (!clients_only || t.target_type == 0);
    }
};
const receivers all_from_1_0 = {false, 0}, all_from_1_10 = {false, 10};
const receivers clients_from_1_0 = {true, 0}, clients_from_1_1 = {true, 1}, clients_from_1_8 = {true, 8},
                clients_from_1_10 = {true, 10}, clients_from_1_12 = {true, 12};

/* One enumerated field of a section: where its value and its flag are, how
 * many values the device interface has, and who receives it. */
struct enum_field {
    const char *label;
    size_t value; /* offset in the profile of the 32-bit value */
    size_t flag;  /* offset in the profile of its set flag */
    uint32_t count;
    receivers to;
};

#define ENUM_FIELD(section, group, field, count, to)                                                     \
    enum_field                                                                                           \
    {                                                                                                    \
        #section "." #group "." #field,                                                                  \
            offsetof(vorn_core_lockdown_profile, section) + offsetof(decltype(vorn_core_lockdown_profile::section), group) + \
                offsetof(decltype(decltype(vorn_core_lockdown_profile::section)::group), field),         \
            offsetof(vorn_core_lockdown_profile, section) +                                              \
                offsetof(decltype(vorn_core_lockdown_profile::section), group##_set) +                   \
                offsetof(decltype(decltype(vorn_core_lockdown_profile::section)::group##_set), field),   \
            (count), (to)                                                                                \
    }

const enum_field enum_fields[] = {
    ENUM_FIELD(profile_1_0, client_power_button_function_params, client_power_button,
               VALT_VORN_DALOCL_CLIENT_POWER_BUTTON_TYPE_COUNT, clients_from_1_0),
    ENUM_FIELD(profile_1_0, event_log_filter_mode_params, mode, VALT_VORN_DALOCL_EVENT_LOG_FILTER_MODE_TYPE_COUNT,
               all_from_1_0),
    ENUM_FIELD(profile_1_1, session_type_params, type, VALT_VORN_DALOCL_SESSION_TYPE_COUNT, clients_from_1_1),
    ENUM_FIELD(profile_1_8, vdm_logon_params, vdm_logon_mode, VALT_VORN_DALOCL_VDM_LOGON_MODE_TYPE_COUNT,
               clients_from_1_8),
    ENUM_FIELD(profile_1_10, vdm_help_desk_params, vdm_help_desk_mode, VALT_VORN_DALOCL_VDM_HELP_DESK_MODE_TYPE_COUNT,
               clients_from_1_10),
    ENUM_FIELD(profile_1_10, authentication_8021x_params, enable, VALT_VORN_DALOCL_AUTH_8021X_ENABLE_MODE_TYPE_COUNT,
               all_from_1_10),
};
#undef ENUM_FIELD

uint32_t word_at(const vorn_core_lockdown_profile &profile, size_t offset)
{
    uint32_t word;
    std::memcpy(&word, reinterpret_cast<const unsigned char *>(&profile) + offset, sizeof word);
    return word;
}

/* A field's value against its count; false after the log line naming it. */
bool within(const char *profile_name, const char *label, int index, uint32_t value, uint32_t count)
{
    if (value < count)
        return true;
    if (index < 0)
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "vorn_core_lockdown_check_profile: profile %s: %s has invalid value %u",
                      profile_name, label, value);
    else
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID,
                      "vorn_core_lockdown_check_profile: profile %s: %s[%d] has invalid value %u", profile_name, label,
                      index, value);
    return false;
}

template <typename List, typename Entry, size_t N>
bool usb_rules(const char *profile_name, const char *list_name, const List &list, const Entry (&entries)[N],
               bool written)
{
    if (!written || !list.present)
        return true;
    for (size_t i = 0; i < N; ++i) {
        const int at = static_cast<int>(i);
        if (!within(profile_name, list_name, at, entries[i].class_id_specifier,
                    VALT_VORN_DALOCL_USB_CLASS_ID_SPECIFIER_TYPE_COUNT) ||
            !within(profile_name, list_name, at, entries[i].any_specifier, VALT_VORN_DALOCL_USB_ANY_SPECIFIER_TYPE_COUNT))
            return false;
    }
    return true;
}

/* The layout of the target's display type, as the application writes it. */
bool display_topology(const vorn_core_lockdown_profile &p, const char *name, const vorn_core_lockdown_check_target &t)
{
    if (!clients_from_1_12.include(t) || t.display_type < 0 || t.display_type >= VORN_CORE_LOCKDOWN_PROFILE_DISPLAY_TOPOLOGIES)
        return true;
    const display_topology_profile &slot = p.profile_1_12_display_topology[t.display_type];
    if (!slot.present)
        return true;
    const valt_vorn_dalocl_display_topology_params &topology = slot.display_topology_params;
    if (slot.missing_port != 0) {
        /* the missing display would be sent as 0 x 0 */
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID,
                      "vorn_core_lockdown_check_profile: profile %s: display topology of %u ports has no port %u", name,
                      static_cast<unsigned>(topology.display_topology_array_size),
                      static_cast<unsigned>(slot.missing_port - 1));
        return false;
    }
    if (!within(name, "profile_1_12_display_topology.position_map", -1, topology.position_map,
                VALT_VORN_DALOCL_DISPLAY_POSITION_MAP_TYPE_COUNT) ||
        !within(name, "profile_1_12_display_topology.alignment", -1, topology.alignment,
                VALT_VORN_DALOCL_DISPLAY_ALIGNMENT_TYPE_COUNT))
        return false;
    for (uint32_t i = 0; i < topology.display_topology_array_size && i < 4; ++i)
        if (!within(name, "profile_1_12_display_port.rotation", static_cast<int>(i),
                    topology.display_topology_array[i].rotation, VALT_VORN_DALOCL_DISPLAY_ROTATION_TYPE_COUNT) ||
            !within(name, "profile_1_12_display_port.position", static_cast<int>(i),
                    topology.display_topology_array[i].position, VALT_VORN_DALOCL_DISPLAY_POSITION_COUNT))
            return false;
    return true;
}

bool lists(const vorn_core_lockdown_profile &p, const char *name, const vorn_core_lockdown_check_target &t)
{
    if (!usb_rules(name, "profile_1_0_usb_authorization.class_id_specifier/any_specifier", p.profile_1_0_usb_authorization,
                   p.profile_1_0_usb_authorization.usb_authorization_params.authorization_mask_array,
                   clients_from_1_0.include(t)) ||
        !usb_rules(name, "profile_1_1_usb_unauthorization.class_id_specifier/any_specifier",
                   p.profile_1_1_usb_unauthorization,
                   p.profile_1_1_usb_unauthorization.usb_unauthorization_params.unauthorization_mask_array,
                   clients_from_1_1.include(t)))
        return false;
    if (clients_from_1_8.include(t) && p.profile_1_8_usb_bridged.present)
        for (uint32_t i = 0; i < VALT_VORN_DALOCL_USB_RULE_ENTRIES; ++i)
            if (!within(name, "profile_1_8_usb_bridged.bridged_specifier", static_cast<int>(i),
                        p.profile_1_8_usb_bridged.usb_bridged_params.bridged_mask_array[i].bridged_specifier,
                        VALT_VORN_DALOCL_USB_BRIDGE_SPECIFIER_TYPE_COUNT))
                return false;
    for (uint32_t i = 0; all_from_1_10.include(t) && i < VALT_VORN_DALOCL_CERTIFICATE_STORE_SLOTS; ++i) {
        const certificate_store_profile &slot = p.profile_1_10_certificate_store[i];
        if (slot.present && !within(name, "profile_1_10_certificate_store.usage", static_cast<int>(i),
                                    slot.certificate_store_params.usage, VALT_VORN_DALOCL_CERTIFICATE_STORE_USAGE_TYPE_COUNT))
            return false;
    }
    return display_topology(p, name, t);
}

} // namespace

int vorn_core_lockdown_check_profile(const vorn_core_lockdown_profile *profile, const char *profile_name,
                                     const vorn_core_lockdown_check_target *target)
{
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(profile);
    for (const enum_field &f : enum_fields)
        if (f.to.include(*target) && bytes[f.flag] &&
            !within(profile_name, f.label, -1, word_at(*profile, f.value), f.count))
            return VALT_ERR_FAILURE;
    return lists(*profile, profile_name, *target) ? 0 : VALT_ERR_FAILURE;
}
