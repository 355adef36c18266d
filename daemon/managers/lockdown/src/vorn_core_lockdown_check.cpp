/* The values of a merged profile that the device interface can carry: an
 * enumerated setting the schema's lookup tables hold but the device
 * interface has no value for is refused here, before anything is sent, so
 * that a lockdown never stops half way through the device's settings. */
#include <cstddef>
#include <cstring>

#include "vorn_core_lockdown_internal.h"

namespace {

/* One enumerated field of a section: where its value and its flag are, and
 * how many values the device interface has. */
struct enum_field {
    const char *label;
    size_t value; /* offset in the profile of the 32-bit value */
    size_t flag;  /* offset in the profile of its set flag */
    uint32_t count;
};

#define ENUM_FIELD(section, group, field, count)                                                         \
    enum_field                                                                                           \
    {                                                                                                    \
        #section "." #group "." #field,                                                                  \
            offsetof(vorn_core_lockdown_profile, section) + offsetof(decltype(vorn_core_lockdown_profile::section), group) + \
                offsetof(decltype(decltype(vorn_core_lockdown_profile::section)::group), field),         \
            offsetof(vorn_core_lockdown_profile, section) +                                              \
                offsetof(decltype(vorn_core_lockdown_profile::section), group##_set) +                   \
                offsetof(decltype(decltype(vorn_core_lockdown_profile::section)::group##_set), field),   \
            (count)                                                                                      \
    }

const enum_field enum_fields[] = {
    ENUM_FIELD(profile_1_0, client_power_button_function_params, client_power_button,
               VALT_VORN_DALOCL_CLIENT_POWER_BUTTON_TYPE_COUNT),
    ENUM_FIELD(profile_1_0, event_log_filter_mode_params, mode, VALT_VORN_DALOCL_EVENT_LOG_FILTER_MODE_TYPE_COUNT),
    ENUM_FIELD(profile_1_1, session_type_params, type, VALT_VORN_DALOCL_SESSION_TYPE_COUNT),
    ENUM_FIELD(profile_1_8, vdm_logon_params, vdm_logon_mode, VALT_VORN_DALOCL_VDM_LOGON_MODE_TYPE_COUNT),
    ENUM_FIELD(profile_1_10, vdm_help_desk_params, vdm_help_desk_mode, VALT_VORN_DALOCL_VDM_HELP_DESK_MODE_TYPE_COUNT),
    ENUM_FIELD(profile_1_10, authentication_8021x_params, enable, VALT_VORN_DALOCL_AUTH_8021X_ENABLE_MODE_TYPE_COUNT),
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
bool usb_rules(const char *profile_name, const char *list_name, const List &list, const Entry (&entries)[N])
{
    if (!list.present)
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

bool lists(const vorn_core_lockdown_profile &p, const char *name)
{
    if (!usb_rules(name, "profile_1_0_usb_authorization.class_id_specifier/any_specifier", p.profile_1_0_usb_authorization,
                   p.profile_1_0_usb_authorization.usb_authorization_params.authorization_mask_array) ||
        !usb_rules(name, "profile_1_1_usb_unauthorization.class_id_specifier/any_specifier",
                   p.profile_1_1_usb_unauthorization,
                   p.profile_1_1_usb_unauthorization.usb_unauthorization_params.unauthorization_mask_array))
        return false;
    if (p.profile_1_8_usb_bridged.present)
        for (uint32_t i = 0; i < VALT_VORN_DALOCL_USB_RULE_ENTRIES; ++i)
            if (!within(name, "profile_1_8_usb_bridged.bridged_specifier", static_cast<int>(i),
                        p.profile_1_8_usb_bridged.usb_bridged_params.bridged_mask_array[i].bridged_specifier,
                        VALT_VORN_DALOCL_USB_BRIDGE_SPECIFIER_TYPE_COUNT))
                return false;
    for (uint32_t i = 0; i < VALT_VORN_DALOCL_CERTIFICATE_STORE_SLOTS; ++i) {
        const certificate_store_profile &slot = p.profile_1_10_certificate_store[i];
        if (slot.present && !within(name, "profile_1_10_certificate_store.usage", static_cast<int>(i),
                                    slot.certificate_store_params.usage, VALT_VORN_DALOCL_CERTIFICATE_STORE_USAGE_TYPE_COUNT))
            return false;
    }
    for (const display_topology_profile &slot : p.profile_1_12_display_topology) {
        if (!slot.present)
            continue;
        const valt_vorn_dalocl_display_topology_params &t = slot.display_topology_params;
        if (!within(name, "profile_1_12_display_topology.position_map", -1, t.position_map,
                    VALT_VORN_DALOCL_DISPLAY_POSITION_MAP_TYPE_COUNT) ||
            !within(name, "profile_1_12_display_topology.alignment", -1, t.alignment,
                    VALT_VORN_DALOCL_DISPLAY_ALIGNMENT_TYPE_COUNT))
            return false;
        for (uint32_t i = 0; i < t.display_topology_array_size && i < 4; ++i)
            if (!within(name, "profile_1_12_display_port.rotation", static_cast<int>(i), t.display_topology_array[i].rotation,
                        VALT_VORN_DALOCL_DISPLAY_ROTATION_TYPE_COUNT) ||
                !within(name, "profile_1_12_display_port.position", static_cast<int>(i), t.display_topology_array[i].position,
                        VALT_VORN_DALOCL_DISPLAY_POSITION_COUNT))
                return false;
    }
    return true;
}

} // namespace

int vorn_core_lockdown_check_profile(const vorn_core_lockdown_profile *profile, const char *profile_name)
{
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(profile);
    for (const enum_field &f : enum_fields)
        if (bytes[f.flag] && !within(profile_name, f.label, -1, word_at(*profile, f.value), f.count))
            return VALT_ERR_FAILURE;
    return lists(*profile, profile_name) ? 0 : VALT_ERR_FAILURE;
}
