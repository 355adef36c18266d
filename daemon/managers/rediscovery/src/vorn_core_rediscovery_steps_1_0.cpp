/* The version steps 1.0 to 1.4 of a population.  Each reads its record in the device's request
 * order, stores it, then runs its kind-specific step; the first failure ends the step. */
#include "vorn_core_rediscovery_step.h"

using namespace vorn_core_rediscovery;

// Runs for every device, whatever its version. Major and minor serve to choose the bandwidth unit:
// older devices need a conversion, so that all stored figures are in kbit/s. The common record is
// stored and freed before the client or host part starts with its own record.
int vorn_core_rediscovery_populate_target_dalo_1_0(VORN_CORE_REDISCOVERY_STEP_ARGS, int major, int minor)
{
    const step s(__func__, link, target, ip_address);
    const bool older = before_1_5(major, minor);
    // The lambda's result becomes rc. If the URL did not fit or memory ran out, the lambda does
    // not run, and rc carries that error to the end of the step.
    int rc = VORN_CORE_REDISCOVERY_WITH_RECORD(s, dalo_1_0_common, [&](dalo_1_0_common &r) {
        // The requests are joined with ||, so the first nonzero result skips the rest. The failing
        // request has already logged its own name, which is why a bare -500 is enough here.
        if (VORN_CORE_REDISCOVERY_REQUEST(s, get_provisioned_identity, &r.provisioned_identity_params) ||
            VORN_CORE_REDISCOVERY_REQUEST(s, get_identity, &r.identity_params) ||
            VORN_CORE_REDISCOVERY_REQUEST(s, get_operation, &r.operation_params) ||
            VORN_CORE_REDISCOVERY_REQUEST(s, get_network, &r.network_params))
            return VALT_ERR_FAILURE;
        if (older) {
            // The device's figure is converted in place: 100 Mbit/s is stored as 100000. A figure
            // too large to convert fails the whole step, and nothing of it is stored.
            if (!megabits_to_kilobits(s, "bandwidth", r.network_params.bandwidth))
                return VALT_ERR_FAILURE;
        } else {
            // A temporary attribute, because the limit has no member of its own in the record.
            vorn_core_rediscovery_attrib limit{};
            if (attribute(s, limit, "deviceBandwidthLimitKbps"))
                return VALT_ERR_FAILURE;
            // Overwrites the bandwidth that the network request delivered, so the stored field is
            // in kbit/s for newer devices too.
            r.network_params.bandwidth = limit.value;
        }
        // The last attribute has a different name on each side of version 1.5; both answers land
        // in the same member, which is why its unit still has to be settled below.
        if (VORN_CORE_REDISCOVERY_REQUEST(s, get_dalo_protocol_version, &r.dalo_protocol_version_params) ||
            VORN_CORE_REDISCOVERY_REQUEST(s, get_capability, &r.capability_params) ||
            VORN_CORE_REDISCOVERY_REQUEST(s, get_bootloader_identity, &r.bootloader_identity_params) ||
            attribute(s, r.session_lost_timeout_params, "sessionLostTimeout") ||
            attribute(s, r.mtu_size_params, "mtuSize") ||
            attribute(s, r.device_bandwidth_target_params,
                      older ? "deviceBandwidthTarget" : "deviceBandwidthTargetKbps"))
            return VALT_ERR_FAILURE;
        // Must run once, after the attribute was read and before the store: a second pass would
        // multiply by 1000 again.
        if (older && !megabits_to_kilobits(s, "deviceBandwidthTarget", r.device_bandwidth_target_params.value))
            return VALT_ERR_FAILURE;
        if (VORN_CORE_REDISCOVERY_REQUEST(s, get_dns_srv_discovery, &r.dns_srv_discovery_params) ||
            VORN_CORE_REDISCOVERY_REQUEST(s, get_ntp, &r.ntp_params) ||
            VORN_CORE_REDISCOVERY_REQUEST(s, get_firmware_part_number, &r.firmware_part_number_params) ||
            VORN_CORE_REDISCOVERY_REQUEST(s, get_peer, &r.peer_params) ||
            VORN_CORE_REDISCOVERY_REQUEST(s, get_audio, &r.audio_params) ||
            VORN_CORE_REDISCOVERY_REQUEST(s, get_dalo_diagnostics, &r.dalo_diagnostics_params) ||
            VORN_CORE_REDISCOVERY_REQUEST(s, get_event_log_filter_mode, &r.event_log_filter_mode_params) ||
            VORN_CORE_REDISCOVERY_REQUEST(s, get_vorn_heartbeat, &r.vorn_heartbeat_params))
            return VALT_ERR_FAILURE;
        // The write comes after all the requests, so a device failing halfway leaves no partial
        // common row from this step.
        return VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_add_target_common_1_0, &r);
    });
    // Any target that is not a client takes the host branch. With a nonzero rc neither branch
    // runs, and rc is returned unchanged.
    return VORN_CORE_REDISCOVERY_BY_KIND(s, rc, vorn_core_rediscovery_populate_target_client_dalo_1_0,
                                         vorn_core_rediscovery_populate_target_host_dalo_1_0, link, target,
                                         ip_address);
}

// Client part of step 1.0, called by the common step after its record was stored. It makes its own
// step, so its log messages carry this function's name.
int vorn_core_rediscovery_populate_target_client_dalo_1_0(VORN_CORE_REDISCOVERY_STEP_ARGS)
{
    const step s(__func__, link, target, ip_address);
    return VORN_CORE_REDISCOVERY_WITH_RECORD(s, dalo_1_0_client, [&](dalo_1_0_client &r) {
        if (VORN_CORE_REDISCOVERY_REQUEST(s, get_osd_peripherals, &r.osd_peripherals_params) ||
            VORN_CORE_REDISCOVERY_REQUEST(s, get_osd_screensaver, &r.osd_screensaver_params))
            return VALT_ERR_FAILURE;
        std::memset(r.inventory_params.usb_device_attached_array, 0,
                    sizeof r.inventory_params.usb_device_attached_array);
        if (VORN_CORE_REDISCOVERY_REQUEST(s, get_inventory, &r.inventory_params) ||
            VORN_CORE_REDISCOVERY_REQUEST(s, get_client_power_button_function,
                                          &r.client_power_button_function_params) ||
            VORN_CORE_REDISCOVERY_REQUEST(s, get_video, &r.video_params) ||
            VORN_CORE_REDISCOVERY_REQUEST(s, get_usb_authorization, &r.usb_authorization_params))
            return VALT_ERR_FAILURE;
        // One record feeds three writes: the client settings, then the inventory and the USB
        // authorization masks through their own operations. If a later write fails, the earlier
        // ones are undone by the transaction around the population and not here.
        if (VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_add_target_client_1_0, &r) ||
            VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_set_target_inventory, &r.inventory_params) ||
            VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_set_target_usb_authorization,
                                        r.usb_authorization_params.authorization_mask_array))
            return VALT_ERR_FAILURE;
        return 0;
    });
}

// Host part of step 1.0: three requests and a single write, with the same all-or-nothing order as
// the client part.
int vorn_core_rediscovery_populate_target_host_dalo_1_0(VORN_CORE_REDISCOVERY_STEP_ARGS)
{
    const step s(__func__, link, target, ip_address);
    return VORN_CORE_REDISCOVERY_WITH_RECORD(s, dalo_1_0_host, [&](dalo_1_0_host &r) {
        if (VORN_CORE_REDISCOVERY_REQUEST(s, get_host_identity, &r.host_identity_params) ||
            VORN_CORE_REDISCOVERY_REQUEST(s, get_monitor_emulation, &r.monitor_emulation_params) ||
            VORN_CORE_REDISCOVERY_REQUEST(s, get_host_processor_power_status, &r.host_processor_power_status_params))
            return VALT_ERR_FAILURE;
        return VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_add_target_host_1_0, &r);
    });
}

// Adds the label and SNMP trap settings for all targets, then continues with the client part for
// clients. For other targets the result of the common record is the result of the step.
int vorn_core_rediscovery_populate_target_dalo_1_1(VORN_CORE_REDISCOVERY_STEP_ARGS)
{
    const step s(__func__, link, target, ip_address);
    int rc = VORN_CORE_REDISCOVERY_WITH_RECORD(s, dalo_1_1_common, [&](dalo_1_1_common &r) {
        if (VORN_CORE_REDISCOVERY_REQUEST(s, get_label, &r.label_params) ||
            VORN_CORE_REDISCOVERY_REQUEST(s, get_snmp_trap, &r.snmp_trap_params))
            return VALT_ERR_FAILURE;
        return VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_add_target_common_1_1, &r);
    });
    return VORN_CORE_REDISCOVERY_FOR_KIND(s, rc, is_client, vorn_core_rediscovery_populate_target_client_dalo_1_1,
                                          link, target, ip_address);
}

// Client part of step 1.1. Neither request tolerates an unsupported answer, so a client that
// refuses one fails the step, and with it the population.
int vorn_core_rediscovery_populate_target_client_dalo_1_1(VORN_CORE_REDISCOVERY_STEP_ARGS)
{
    const step s(__func__, link, target, ip_address);
    return VORN_CORE_REDISCOVERY_WITH_RECORD(s, dalo_1_1_client, [&](dalo_1_1_client &r) {
        if (VORN_CORE_REDISCOVERY_REQUEST(s, get_session_type, &r.session_type_params) ||
            VORN_CORE_REDISCOVERY_REQUEST(s, get_usb_unauthorization, &r.usb_unauthorization_params))
            return VALT_ERR_FAILURE;
        // The USB masks are handed over separately from the record, as with the authorization
        // masks in step 1.0.
        if (VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_add_target_client_1_1, &r) ||
            VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_set_target_usb_unauthorization,
                                        r.usb_unauthorization_params.unauthorization_mask_array))
            return VALT_ERR_FAILURE;
        return 0;
    });
}

// The processor class is not used for the common record; it is passed through to the host part.
int vorn_core_rediscovery_populate_target_dalo_1_2(VORN_CORE_REDISCOVERY_STEP_ARGS, uint32_t processor_class)
{
    const step s(__func__, link, target, ip_address);
    int rc = VORN_CORE_REDISCOVERY_WITH_RECORD(s, dalo_1_2_common, [&](dalo_1_2_common &r) {
        /* a device without password protection settings is taken to protect */
        int asked = attribute(s, r.enable_password_protection_params, "enablePasswordProtection",
                              VALT_ERR_NOT_SUPPORTED);
        // The default replaces whatever the refused request left in the value. Any other error
        // still fails the step, so an unreachable device is not stored as protecting.
        if (asked == VALT_ERR_NOT_SUPPORTED)
            r.enable_password_protection_params.value = 1;
        else if (asked != 0)
            return VALT_ERR_FAILURE;
        return VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_add_target_common_1_2, &r);
    });
    // Runs for target type 1 exactly, unlike step 1.0, where every target that is not a client
    // takes the host part.
    return VORN_CORE_REDISCOVERY_FOR_KIND(s, rc, is_host, vorn_core_rediscovery_populate_target_host_dalo_1_2, link,
                                          target, ip_address, processor_class);
}

int vorn_core_rediscovery_populate_target_host_dalo_1_2(VORN_CORE_REDISCOVERY_STEP_ARGS, uint32_t processor_class)
{
    const step s(__func__, link, target, ip_address);
    return VORN_CORE_REDISCOVERY_WITH_RECORD(s, dalo_1_2_host, [&](dalo_1_2_host &r) {
        // Class 1 is asked for the setting. A class 2 host gets 0 without a request, and its row
        // is still written.
        if (attribute_of_class(s, r.enable_64bit_audio, "enable64bitAudio", processor_class, 1))
            return VALT_ERR_FAILURE;
        return VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_add_target_host_1_2, &r);
    });
}

// Stores the bandwidth floor, again in kbit/s, then runs the client part for clients. The version
// decides both the attribute's name and whether its value is converted.
int vorn_core_rediscovery_populate_target_dalo_1_3(VORN_CORE_REDISCOVERY_STEP_ARGS, int major, int minor)
{
    const step s(__func__, link, target, ip_address);
    const bool older = before_1_5(major, minor);
    int rc = VORN_CORE_REDISCOVERY_WITH_RECORD(s, dalo_1_3_common, [&](dalo_1_3_common &r) {
        // A reference into the record, so the default and the conversion below change the value
        // that is stored.
        vorn_core_rediscovery_attrib &floor = r.device_bandwidth_floor_params;
        int asked = attribute(s, floor, older ? "deviceBandwidthFloor" : "deviceBandwidthFloorKbps",
                              VALT_ERR_NOT_SUPPORTED);
        // A device without a floor is stored with 0. The conversion below leaves that as it is,
        // since 0 times 1000 is 0, so this case needs no branch of its own.
        if (asked == VALT_ERR_NOT_SUPPORTED)
            floor.value = 0;
        else if (asked != 0)
            return VALT_ERR_FAILURE;
        // An older device's floor of 5 is stored as 5000; newer devices already answer in kbit/s
        // and skip this.
        if (older && !megabits_to_kilobits(s, "deviceBandwidthFloor", floor.value))
            return VALT_ERR_FAILURE;
        return VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_add_target_common_1_3, &r);
    });
    return VORN_CORE_REDISCOVERY_FOR_KIND(s, rc, is_client, vorn_core_rediscovery_populate_target_client_dalo_1_3,
                                          link, target, ip_address);
}

// Client part of step 1.3, and the one step here that can succeed without writing anything.
int vorn_core_rediscovery_populate_target_client_dalo_1_3(VORN_CORE_REDISCOVERY_STEP_ARGS)
{
    const step s(__func__, link, target, ip_address);
    return VORN_CORE_REDISCOVERY_WITH_RECORD(s, dalo_1_3_client, [&](dalo_1_3_client &r) {
        /* a client without VDM settings has no row of them */
        int asked = VORN_CORE_REDISCOVERY_REQUEST(s, get_vdm, &r.vdm_params, VALT_ERR_NOT_SUPPORTED);
        // Returning 0 before the store counts as success, so the population goes on to the next
        // version step.
        if (asked == VALT_ERR_NOT_SUPPORTED)
            return 0;
        if (asked != 0)
            return VALT_ERR_FAILURE;
        return VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_add_target_client_1_3, &r);
    });
}

// Has no client or host part, so the result of the record is the result of the step.
int vorn_core_rediscovery_populate_target_dalo_1_4(VORN_CORE_REDISCOVERY_STEP_ARGS)
{
    const step s(__func__, link, target, ip_address);
    return VORN_CORE_REDISCOVERY_WITH_RECORD(s, dalo_1_4_common, [&](dalo_1_4_common &r) {
        // No code is tolerated: a device that reaches version 1.4 but refuses this attribute fails
        // the population.
        if (attribute(s, r.enable_snmp_params, "enableSnmp"))
            return VALT_ERR_FAILURE;
        return VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_add_target_common_1_4, &r);
    });
}
