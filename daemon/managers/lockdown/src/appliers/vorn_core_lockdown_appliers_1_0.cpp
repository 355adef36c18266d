/* The groups of interface versions 1.0 to 1.4: each a table of its appliers
 * in the order they reach the device. */
#include "vorn_core_lockdown_applier.h"

using namespace vorn_core_lockdown_appliers;

namespace {

/* ---- records read, changed and written back --------------------------------------- */

#define OPERATION(m) \
    VORN_CORE_LOCKDOWN_FIELD(valt_vorn_dalocl_operation_params, \
                             vorn_core_lockdown_operation_params_set, m)
// The list decides which members of the operation record a profile can change. A member left out
// here is never taken from the profile and goes back to the device as it was read, so a new
// setting needs its line in this table as well as in the two structs.
const settable_field operation_fields[] = {
    OPERATION(lang),         OPERATION(keyboard_layout),        OPERATION(enable_slp_discovery),
    OPERATION(enable_host_discovery), OPERATION(vorn_address), OPERATION(enable_event_log_async),
    OPERATION(enable_auto_reconnect), OPERATION(dns_based_discovery_prefix), OPERATION(dns_based_discovery_delay),
};
#undef OPERATION
// The first name is the applier's own and the second picks the device's record. They are the same
// word here, but the two can differ where two appliers share one record.
const record_applier<valt_vorn_dalocl_operation_params> operation_applier =
    VORN_CORE_LOCKDOWN_RECORD_APPLIER(valt_vorn_dalocl_operation_params, operation, operation, operation_fields);

/* displays 3 and 4 are group 1.13's */
#define EMULATION(m)                                                                                        \
    VORN_CORE_LOCKDOWN_FIELD(valt_vorn_dalocl_monitor_emulation_params, \
                             vorn_core_lockdown_monitor_emulation_params_set, m)
// Displays 3 and 4 live in this same device record. Because the record is read before it is
// written, applying this list leaves their switches as the device has them.
const settable_field monitor_emulation_fields[] = {EMULATION(enable_dvi1_monitor_emulation),
                                                   EMULATION(enable_dvi2_monitor_emulation)};
#undef EMULATION
const record_applier<valt_vorn_dalocl_monitor_emulation_params> monitor_emulation_applier =
    VORN_CORE_LOCKDOWN_RECORD_APPLIER(valt_vorn_dalocl_monitor_emulation_params, monitor_emulation,
                                      monitor_emulation, monitor_emulation_fields);

#define DNS_SRV(m)                                                                                          \
    VORN_CORE_LOCKDOWN_FIELD(valt_vorn_dalocl_dns_srv_discovery_params, \
                             vorn_core_lockdown_dns_srv_discovery_params_set, m)
const settable_field dns_srv_fields[] = {DNS_SRV(enable_dns_srv_discovery), DNS_SRV(dns_srv_discovery_delay)};
#undef DNS_SRV
// The step that uses this applier is named dns_srv_discovery and takes dns_srv_params from the
// profile, so three spellings lead to the one record.
const record_applier<valt_vorn_dalocl_dns_srv_discovery_params> dns_srv_applier =
    VORN_CORE_LOCKDOWN_RECORD_APPLIER(valt_vorn_dalocl_dns_srv_discovery_params, dns_srv_discovery,
                                      dns_srv_discovery, dns_srv_fields);

#define NTP(m) VORN_CORE_LOCKDOWN_FIELD(valt_vorn_dalocl_ntp_params, vorn_core_lockdown_ntp_params_set, m)
// Each field has its own set flag, so a profile may change the port alone and leave the host name,
// interval and time zone as the device holds them.
const settable_field ntp_fields[] = {NTP(hostname), NTP(port), NTP(query_interval), NTP(enable_dst),
                                     NTP(time_zone_offset)};
#undef NTP
const record_applier<valt_vorn_dalocl_ntp_params> ntp_applier =
    VORN_CORE_LOCKDOWN_RECORD_APPLIER(valt_vorn_dalocl_ntp_params, ntp, ntp, ntp_fields);

#define PERIPHERALS(m)                                                                                      \
    VORN_CORE_LOCKDOWN_FIELD(valt_vorn_dalocl_osd_peripherals_params, vorn_core_lockdown_osd_peripherals_params_set, m)
const settable_field osd_peripherals_fields[] = {PERIPHERALS(mouse_pointer_scale), PERIPHERALS(keyboard_repeat_delay),
                                                 PERIPHERALS(keyboard_repeat_rate)};
#undef PERIPHERALS
const record_applier<valt_vorn_dalocl_osd_peripherals_params> osd_peripherals_applier =
    VORN_CORE_LOCKDOWN_RECORD_APPLIER(valt_vorn_dalocl_osd_peripherals_params, osd_peripherals, osd_peripherals,
                                      osd_peripherals_fields);

#define VIDEO(m) VORN_CORE_LOCKDOWN_FIELD(valt_vorn_dalocl_video_params, vorn_core_lockdown_video_params_set, m)
// Clients take this list with the local cursor in it. Hosts take their image quality from the same
// device record through a shorter list in group 1.10.
const settable_field video_fields[] = {VIDEO(enable_local_cursor), VIDEO(minimum_image_quality),
                                       VIDEO(maximum_initial_image_quality)};
#undef VIDEO
const record_applier<valt_vorn_dalocl_video_params> video_applier =
    VORN_CORE_LOCKDOWN_RECORD_APPLIER(valt_vorn_dalocl_video_params, video, video, video_fields);

#define HEARTBEAT(m)                                                                                        \
    VORN_CORE_LOCKDOWN_FIELD(valt_vorn_dalocl_vorn_heartbeat_params, vorn_core_lockdown_vorn_heartbeat_params_set, m)
const settable_field vorn_heartbeat_fields[] = {HEARTBEAT(enable), HEARTBEAT(interval)};
#undef HEARTBEAT
const record_applier<valt_vorn_dalocl_vorn_heartbeat_params> vorn_heartbeat_applier =
    VORN_CORE_LOCKDOWN_RECORD_APPLIER(valt_vorn_dalocl_vorn_heartbeat_params, vorn_heartbeat, vorn_heartbeat,
                                      vorn_heartbeat_fields);

#define SNMP_TRAP(m) \
    VORN_CORE_LOCKDOWN_FIELD(valt_vorn_dalocl_snmp_trap_params, \
                             vorn_core_lockdown_snmp_trap_params_set, m)
// The trap address and the switches for each SNMP version share one record and are written
// together, so a profile that sets one of them still sends the others as read.
const settable_field snmp_trap_fields[] = {SNMP_TRAP(snmp_nms_address), SNMP_TRAP(enable_snmp_cold_start_trap),
                                           SNMP_TRAP(enable_snmp_v1_traps), SNMP_TRAP(enable_snmp_v2c_traps),
                                           SNMP_TRAP(enable_snmp_v3_traps)};
#undef SNMP_TRAP
const record_applier<valt_vorn_dalocl_snmp_trap_params> snmp_trap_applier =
    VORN_CORE_LOCKDOWN_RECORD_APPLIER(valt_vorn_dalocl_snmp_trap_params, snmp_trap, snmp_trap, snmp_trap_fields);

/* A device that does not know the VDM settings gives -504, as a device that
 * does not answer. */
#define VDM(m) VORN_CORE_LOCKDOWN_FIELD(valt_vorn_dalocl_vdm_params, vorn_core_lockdown_vdm_params_set, m)
const settable_field vdm_fields[] = {VDM(vdm_server_address), VDM(vdm_server_port), VDM(enable_vdm_ssl),
                                     VDM(enable_vdm_auto_connect)};
#undef VDM
// The last argument says how to take a read that fails because the record is unknown. The other
// record appliers of this group of versions leave it out and get the default; here such a read
// counts as a device that did not answer.
const record_applier<valt_vorn_dalocl_vdm_params> vdm_applier = VORN_CORE_LOCKDOWN_RECORD_APPLIER(
    valt_vorn_dalocl_vdm_params, vdm, vdm, vdm_fields, unknown_read::unanswered);

// Both the operation step of steps_1_0 and the entry that applies this record alone come through
// here, so the two cannot differ in what they write.
int apply_operation(const target &t, const vorn_core_lockdown_profile_1_0 &p)
{
    return apply_record(t, operation_applier, p.operation_params, &p.operation_params_set);
}

// Shared by the vdm step of steps_1_3 and the entry for this record alone. It does not ask which
// device it has: the caller passes the clients selector for that.
int apply_vdm(const target &t, const vorn_core_lockdown_profile_1_3 &p)
{
    return apply_record(t, vdm_applier, p.vdm_params, &p.vdm_params_set);
}

/* ---- the network record and the bandwidth attributes ------------------------------ */

/* From 1.5 on the network record keeps the device's own figure and the limit
 * goes to its kbit/s attribute, written without reading. */
int apply_network(const target &t, const vorn_core_lockdown_profile_1_0 &p)
{
    static const char *const applier = VORN_CORE_LOCKDOWN_APPLIER_NAME(network);
    const vorn_core_lockdown_network_params_set &set = p.network_params_set;
    // With neither field set the device gets no request at all, not even the read.
    if (!set.enable_dhcp && !set.bandwidth)
        return 0;
    // The whole record is read first because the write sends the whole record. Members other than
    // the two handled here must go back with the device's own values.
    int rc = with_record<valt_vorn_dalocl_network_params>(applier, [&](valt_vorn_dalocl_network_params &device) {
        int read = VORN_CORE_LOCKDOWN_REQUEST(t, applier, get_network, &device);
        // A failed read ends here. Writing after it would send a record that does not hold the
        // device's present network settings.
        if (read != 0)
            return read;
        if (set.enable_dhcp)
            device.enable_dhcp = p.network_params.enable_dhcp;
        // The profile holds kbit/s, while the record of an older device counts megabits, hence the
        // conversion. From 1.5 on this line is passed over, so a profile that sets only the
        // bandwidth has the record written back just as it was read.
        if (set.bandwidth && t.before_1_5())
            device.bandwidth = megabits(p.network_params.bandwidth);
        return VORN_CORE_LOCKDOWN_REQUEST(t, applier, set_network, &device);
    });
    // Three ways out before the attribute: the record failed, no limit was asked for, or an older
    // device already got its limit in the record. A failed record therefore leaves the limit
    // untouched too.
    if (rc != 0 || !set.bandwidth || t.before_1_5())
        return rc;
    // The braces zero the members that are not filled below, so nothing undefined goes to the
    // device.
    valt_vorn_dalocl_secondary_attrib_params limit{};
    // The copy is bounded by the size of the name member and always ends in a zero byte.
    std::snprintf(limit.name, sizeof limit.name, "%s", "deviceBandwidthLimitKbps");
    // No conversion here: a profile value of 90000 goes out as 90000, since this attribute counts
    // in the profile's own unit.
    limit.value = p.network_params.bandwidth;
    return VORN_CORE_LOCKDOWN_REQUEST(t, applier, set_secondary_attrib, &limit);
}

/* An attribute whose name and unit follow the device's version. */
int apply_bandwidth_attribute(const target &t, const char *applier, const char *megabit_name,
                              const char *kilobit_name, uint8_t flag, uint32_t kilobits, unknown_read unknown)
{
    // The answer rests on the major and minor of the target, so an entry whose table uses this
    // function must fill them in first, as those of 1.0 and 1.3 do.
    const bool older = t.before_1_5();
    // Name and value have to switch together. For a profile value of 90000, a 1.4 device gets
    // megabits(90000) under the megabit name and a 1.6 device gets 90000 under the kilobit name; a
    // mixed pair would be wrong by the factor between the units.
    return apply_attribute(t, applier, older ? megabit_name : kilobit_name, flag,
                           older ? megabits(kilobits) : kilobits, unknown);
}

/* ---- the groups ----------------------------------------------------------------- */

#define STEP VORN_CORE_LOCKDOWN_STEP

// Each row gives a name, a selector for the kind of device, and the work to do. The profile
// reaches the work as in.p and the USB list is the second input. The network and
// device_bandwidth_target rows ask for the interface version, so this table needs a target that
// carries it.
const step<inputs<vorn_core_lockdown_profile_1_0, vorn_core_lockdown_profile_usb_authorization>> steps_1_0[] = {
    STEP(operation, all, return apply_operation(t, in.p);),
    STEP(network, all, return apply_network(t, in.p);),
    VORN_CORE_LOCKDOWN_WRITE_STEP(password, all, password_params, password),
    VORN_CORE_LOCKDOWN_RECORD_STEP(monitor_emulation, hosts, monitor_emulation_applier, monitor_emulation_params),
    VORN_CORE_LOCKDOWN_READ_ATTRIBUTE_STEP(session_lost_timeout, all, "sessionLostTimeout",
                                           session_lost_timeout_params),
    VORN_CORE_LOCKDOWN_READ_ATTRIBUTE_STEP(mtu_size, all, "mtuSize", mtu_size_params),
    STEP(device_bandwidth_target, all,
         return apply_bandwidth_attribute(t, VORN_CORE_LOCKDOWN_APPLIER_NAME(device_bandwidth_target),
                                          "deviceBandwidthTarget", "deviceBandwidthTargetKbps",
                                          in.p.device_bandwidth_target_params_set,
                                          in.p.device_bandwidth_target_params.value, unknown_read::fails);),
    VORN_CORE_LOCKDOWN_RECORD_STEP(dns_srv_discovery, all, dns_srv_applier, dns_srv_params),
    VORN_CORE_LOCKDOWN_RECORD_STEP(ntp, all, ntp_applier, ntp_params),
    /* the text goes as the profile holds it: no profile sets it */
    VORN_CORE_LOCKDOWN_WRITE_STEP(osd_screensaver, clients, osd_screensaver_params, osd_screensaver_timeout),
    VORN_CORE_LOCKDOWN_RECORD_STEP(osd_peripherals, clients, osd_peripherals_applier, osd_peripherals_params),
    VORN_CORE_LOCKDOWN_WRITE_STEP(client_power_button_function, clients, client_power_button_function_params,
                                  client_power_button),
    /* the compression switch goes as the profile holds it: no profile sets it */
    VORN_CORE_LOCKDOWN_WRITE_STEP(audio, all, audio_params, enable_audio),
    VORN_CORE_LOCKDOWN_RECORD_STEP(video, clients, video_applier, video_params),
    VORN_CORE_LOCKDOWN_WRITE_STEP(dalo_diagnostics, all, dalo_diagnostic_log_params, enable_dalo_diagnostic_log),
    VORN_CORE_LOCKDOWN_WRITE_STEP(event_log_filter_mode, all, event_log_filter_mode_params, mode),
    VORN_CORE_LOCKDOWN_RECORD_STEP(vorn_heartbeat, all, vorn_heartbeat_applier, vorn_heartbeat_params),
    VORN_CORE_LOCKDOWN_USB_LIST_STEP(usb_authorization, usb_authorization, usb_authorization_params,
                                     authorization_mask_array, valt_vorn_dalocl_authorization_mask_params,
                                     class_id_specifier, erase_usb_authorizations_when_empty),
};

// The second input is the list of USB devices to refuse, kept apart from the profile like the
// authorization list of 1.0. Its own flag in the profile says whether an empty list should erase
// what the device holds.
const step<inputs<vorn_core_lockdown_profile_1_1, vorn_core_lockdown_profile_usb_unauthorization>> steps_1_1[] = {
    VORN_CORE_LOCKDOWN_WRITE_STEP(session_type, clients, session_type_params, type),
    VORN_CORE_LOCKDOWN_RECORD_STEP(snmp_trap, all, snmp_trap_applier, snmp_trap_params),
    VORN_CORE_LOCKDOWN_USB_LIST_STEP(usb_unauthorization, usb_unauthorization, usb_unauthorization_params,
                                     unauthorization_mask_array, valt_vorn_dalocl_unauthorization_mask_params,
                                     class_id_specifier, erase_usb_unauthorizations_when_empty),
};

// True only when both tests hold: a host of family 2 and a client of family 1 are both passed
// over. The family has to be put into the target before the table runs.
bool hosts_of_family_1(const target &t)
{
    return t.is_host() && t.processor_family == 1;
}

// The two rows reach different devices: password protection goes to all, 64-bit audio only to
// hosts that hosts_of_family_1 accepts. The first is written out in full so that it can pass
// unknown_read::skips.
const step<inputs<vorn_core_lockdown_profile_1_2>> steps_1_2[] = {
    /* a device without password protection settings keeps what it has */
    STEP(enable_password_protection, all,
         return apply_attribute(t, VORN_CORE_LOCKDOWN_APPLIER_NAME(enable_password_protection),
                                "enablePasswordProtection", in.p.enable_password_protection_params_set,
                                in.p.enable_password_protection_params.value, unknown_read::skips);),
    VORN_CORE_LOCKDOWN_ATTRIBUTE_STEP("enable_64bit_audio", hosts_of_family_1, "enable64bitAudio",
                                      enable_64bit_audio_params),
};

// The floor follows the same name and unit rule as the target bandwidth of 1.0, but differs in the
// last argument: an unknown attribute counts here as an unanswered request, there as a failure.
const step<inputs<vorn_core_lockdown_profile_1_3>> steps_1_3[] = {
    STEP(device_bandwidth_floor, all,
         return apply_bandwidth_attribute(t, VORN_CORE_LOCKDOWN_APPLIER_NAME(device_bandwidth_floor),
                                          "deviceBandwidthFloor", "deviceBandwidthFloorKbps",
                                          in.p.device_bandwidth_floor_params_set,
                                          in.p.device_bandwidth_floor_params.value, unknown_read::unanswered);),
    STEP(vdm, clients, return apply_vdm(t, in.p);),
};

const step<inputs<vorn_core_lockdown_profile_1_4>> steps_1_4[] = {
    VORN_CORE_LOCKDOWN_READ_ATTRIBUTE_STEP(enable_snmp, all, "enableSnmp", enable_snmp_params),
};

#undef STEP

}  // namespace

// Applies the operation record without the rest of group 1.0. The target carries no version here,
// which is enough because apply_operation does not ask for one; apply_network could not be used
// this way.
int vorn_core_lockdown_lockdown_target_apply_operation(valt_vorn_dalocl_handle handle, const char *url,
                                                       int32_t target_type,
                                                       const vorn_core_lockdown_profile_1_0 *profile)
{
    return apply_alone(__func__, target{handle, url, target_type}, profile, all, apply_operation);
}

// The clients selector is the same one the vdm row of steps_1_3 uses. Keep the two alike, or the
// single call and the group would treat hosts differently.
int vorn_core_lockdown_lockdown_target_apply_vdm(valt_vorn_dalocl_handle handle, const char *url,
                                                 int32_t target_type, const vorn_core_lockdown_profile_1_3 *profile)
{
    return apply_alone(__func__, target{handle, url, target_type}, profile, clients, apply_vdm);
}

int vorn_core_lockdown_lockdown_target_apply_profile_1_0(valt_vorn_dalocl_handle handle, const char *url,
                                                         int32_t target_type,
                                                         const vorn_core_lockdown_profile_1_0 *profile,
                                                         const vorn_core_lockdown_profile_usb_authorization *usb,
                                                         int major, int minor)
{
    target t{handle, url, target_type};
    // The version must be in place before apply_group runs, because the network and bandwidth
    // steps choose their unit and their attribute by it.
    t.major = major;
    t.minor = minor;
    return apply_group(__func__, "profile_1_0", t, profile, usb, steps_1_0);
}

int vorn_core_lockdown_lockdown_target_apply_profile_1_1(valt_vorn_dalocl_handle handle, const char *url,
                                                         int32_t target_type,
                                                         const vorn_core_lockdown_profile_1_1 *profile,
                                                         const vorn_core_lockdown_profile_usb_unauthorization *usb)
{
    // No version or processor family is passed in, so a step added to steps_1_1 that needs either
    // would first need it as a parameter here.
    return apply_group(__func__, "profile_1_1", target{handle, url, target_type}, profile, usb, steps_1_1);
}

int vorn_core_lockdown_lockdown_target_apply_profile_1_2(valt_vorn_dalocl_handle handle, const char *url,
                                                         int32_t target_type, int32_t processor_family,
                                                         const vorn_core_lockdown_profile_1_2 *profile)
{
    target t{handle, url, target_type};
    // Only hosts_of_family_1 looks at this value. Without it the 64-bit audio step could not tell
    // which hosts it is meant for.
    t.processor_family = processor_family;
    return apply_group(__func__, "profile_1_2", t, profile, steps_1_2);
}

int vorn_core_lockdown_lockdown_target_apply_profile_1_3(valt_vorn_dalocl_handle handle, const char *url,
                                                         int32_t target_type,
                                                         const vorn_core_lockdown_profile_1_3 *profile, int major,
                                                         int minor)
{
    target t{handle, url, target_type};
    // Needed by the device_bandwidth_floor step, which picks its name and unit by version; the vdm
    // step does not look at it.
    t.major = major;
    t.minor = minor;
    return apply_group(__func__, "profile_1_3", t, profile, steps_1_3);
}

// The short form serves groups whose steps need only the profile. A group that also takes a list,
// a version, a processor family or a display type has its entry written out, as those above do.
VORN_CORE_LOCKDOWN_SECTION_GROUP(1_4)
