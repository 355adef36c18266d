/* The version steps 1.6 to 1.13 of a population (there is no 1.5).  Every failed request ends the
 * step, "not supported" included. */
#include "vorn_core_rediscovery_step.h"

using namespace vorn_core_rediscovery;

namespace {

/* Host session connection types as the store keeps them: a host's own Dalo type becomes the
 * common Dalo type, every other value (its direct type included) the common direct type. */
constexpr uint32_t session_connection_type_direct = 0;
// Common value written for a host that answers 8. It isn't the number the host itself uses, so
// this constant and the host one can't be swapped.
constexpr uint32_t session_connection_type_dalo = 6;
// Only compared with what a host answers, never written to the record.
constexpr uint32_t session_connection_type_host_dalo = 8;

// The one DHCP option the 1.10 step asks a device for; it goes into the request as its option
// number.
constexpr uint32_t dhcp_option_vendor_specific = 43;

} // namespace

// Reads the version revision and two cipher switches, then leads on to the host part. The class is
// handed to attribute_of_class with the number 1, while the 1.12 step asks for enableAes128Gcm
// again with 2 and keeps that answer in its own record.
int vorn_core_rediscovery_populate_target_dalo_1_6(VORN_CORE_REDISCOVERY_STEP_ARGS, uint32_t processor_class)
{
    // __func__ has to be taken here, outside the lambda: inside the lambda body it would give the
    // name of the call operator instead of this step's name.
    const step s(__func__, link, target, ip_address);
    // The result is kept in rc, not returned at once, because the dispatch to the host part below
    // takes it as an argument.
    int rc = VORN_CORE_REDISCOVERY_WITH_RECORD(s, dalo_1_6_common, [&](dalo_1_6_common &r) {
        // The || chain stops at the first non-zero answer: if versionRevision fails, neither
        // cipher switch is requested and the add below isn't reached.
        if (attribute(s, r.version_revision_params, "versionRevision") ||
            attribute_of_class(s, r.enable_aes_128_gcm_params, "enableAes128Gcm", processor_class, 1) ||
            attribute_of_class(s, r.enable_salsa20_256_round12_params, "enableSalsa20_256Round12", processor_class,
                               1))
            return VALT_ERR_FAILURE;
        return VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_add_target_common_1_6, &r);
    });
    // Only a host part is named for 1.6, so the kind test passed here is is_host; the 1.8 and 1.12
    // steps use the same form with is_client.
    return VORN_CORE_REDISCOVERY_FOR_KIND(s, rc, is_host, vorn_core_rediscovery_populate_target_host_dalo_1_6, link,
                                          target, ip_address);
}

// Works on its own step and its own record. From the common part it gets only link, target and
// address, so anything else it needs must be requested again.
int vorn_core_rediscovery_populate_target_host_dalo_1_6(VORN_CORE_REDISCOVERY_STEP_ARGS)
{
    const step s(__func__, link, target, ip_address);
    return VORN_CORE_REDISCOVERY_WITH_RECORD(s, dalo_1_6_host, [&](dalo_1_6_host &r) {
        if (attribute(s, r.enable_host_driver_params, "enableHostDriver"))
            return VALT_ERR_FAILURE;
        return VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_add_target_host_1_6, &r);
    });
}

int vorn_core_rediscovery_populate_target_dalo_1_7(VORN_CORE_REDISCOVERY_STEP_ARGS)
{
    // Version 1.7 has no common record, only a client one. A target whose type is not 0 returns
    // success here before any request is made, so a result of 0 doesn't show that something was
    // stored.
    if (target->target_type != 0)
        return 0;
    // No step object exists in this function, so its name is passed directly as __func__.
    return VORN_CORE_REDISCOVERY_THEN(__func__, vorn_core_rediscovery_populate_target_client_dalo_1_7, link, target,
                                      ip_address);
}

int vorn_core_rediscovery_populate_target_client_dalo_1_7(VORN_CORE_REDISCOVERY_STEP_ARGS)
{
    const step s(__func__, link, target, ip_address);
    return VORN_CORE_REDISCOVERY_WITH_RECORD(s, dalo_1_7_client, [&](dalo_1_7_client &r) {
        // Six single attributes come first, then one request that fills a whole structure. They
        // share one chain, so a failing kiosk mode request also discards the six values already
        // read.
        if (attribute(s, r.enable_peer_loss_overlay_params, "enablePeerLossOverlay") ||
            attribute(s, r.enable_vdm_login_username_caching_params, "enableVdmLoginUsernameCaching") ||
            attribute(s, r.enable_vdm_auto_launch_if_only_one_desktop_params, "enableVdmAutoLaunchIfOnlyOneDesktop") ||
            attribute(s, r.enable_vdm_use_osd_logo_for_view_banner_params, "enableVdmUseOsdLogoForViewBanner") ||
            attribute(s, r.client_supports_remote_power_off_params, "clientSupportsRemotePowerOff") ||
            attribute(s, r.enable_prefer_gscis_over_piv_endpoint_params, "enablePreferGSCISOverPIVEndpoint") ||
            VORN_CORE_REDISCOVERY_REQUEST(s, get_vdm_kiosk_mode, &r.vdm_kiosk_mode_params))
            return VALT_ERR_FAILURE;
        return VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_add_target_client_1_7, &r);
    });
}

int vorn_core_rediscovery_populate_target_dalo_1_8(VORN_CORE_REDISCOVERY_STEP_ARGS)
{
    const step s(__func__, link, target, ip_address);
    // Holds the common result for the client dispatch below, as the 1.6 step does for hosts.
    int rc = VORN_CORE_REDISCOVERY_WITH_RECORD(s, dalo_1_8_common, [&](dalo_1_8_common &r) {
        if (attribute(s, r.enable_web_interface_params, "enableWebInterface"))
            return VALT_ERR_FAILURE;
        return VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_add_target_common_1_8, &r);
    });
    return VORN_CORE_REDISCOVERY_FOR_KIND(s, rc, is_client, vorn_core_rediscovery_populate_target_client_dalo_1_8,
                                          link, target, ip_address);
}

int vorn_core_rediscovery_populate_target_client_dalo_1_8(VORN_CORE_REDISCOVERY_STEP_ARGS)
{
    const step s(__func__, link, target, ip_address);
    return VORN_CORE_REDISCOVERY_WITH_RECORD(s, dalo_1_8_client, [&](dalo_1_8_client &r) {
        // vdmServerCacheMode and the server cache structure are separate requests with separate
        // fields. The 1.10 client step requests the structure again for its own record.
        if (attribute(s, r.vdm_desktop_name_to_select_params, "vdmDesktopNameToSelect") ||
            attribute(s, r.hide_menu_item_mask_params, "hideMenuItemMask") ||
            attribute(s, r.vdm_server_cache_mode_type_params, "vdmServerCacheMode") ||
            VORN_CORE_REDISCOVERY_REQUEST(s, get_vdm_server_cache, &r.vdm_server_cache_params) ||
            VORN_CORE_REDISCOVERY_REQUEST(s, get_vdm_logon, &r.vdm_logon_params) ||
            VORN_CORE_REDISCOVERY_REQUEST(s, get_usb_bridged, &r.usb_bridged_params))
            return VALT_ERR_FAILURE;
        // The USB mask is handed over twice: inside the whole record, then by itself to a second
        // store call. If that second call fails, the step fails although the first one succeeded.
        if (VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_add_target_client_1_8, &r) ||
            VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_set_target_usb_bridged,
                                        r.usb_bridged_params.bridged_mask_array))
            return VALT_ERR_FAILURE;
        return 0;
    });
}

int vorn_core_rediscovery_populate_target_dalo_1_9(VORN_CORE_REDISCOVERY_STEP_ARGS)
{
    const step s(__func__, link, target, ip_address);
    return VORN_CORE_REDISCOVERY_WITH_RECORD(s, dalo_1_9_common, [&](dalo_1_9_common &r) {
        // The last two calls give request() the call's text and function explicitly, where the
        // neighbouring steps use the request macro. The chain still stops at the first failure.
        if (attribute(s, r.firmware_part_number_name_params, "firmwarePartNumberName") ||
            request(s, "valt_vorn_dalocl_rpc_get_static_ip_fallback()", valt_vorn_dalocl_rpc_get_static_ip_fallback,
                    &r.static_ip_fallback_params) ||
            request(s, "valt_vorn_dalocl_rpc_get_syslog()", valt_vorn_dalocl_rpc_get_syslog, &r.syslog_params))
            return VALT_ERR_FAILURE;
        return VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_add_target_common_1_9, &r);
    });
}

int vorn_core_rediscovery_populate_target_dalo_1_10(VORN_CORE_REDISCOVERY_STEP_ARGS)
{
    const step s(__func__, link, target, ip_address);
    int rc = VORN_CORE_REDISCOVERY_WITH_RECORD(s, dalo_1_10_common, [&](dalo_1_10_common &r) {
        // The connection type must be read before the host conversion below, which works on the
        // value in place.
        if (attribute(s, r.image_quality_preference_params, "imageQualityPreference") ||
            attribute(s, r.disable_build_to_lossless_params, "disableBuildToLossless") ||
            attribute(s, r.session_connection_type_params, "sessionConnectionType"))
            return VALT_ERR_FAILURE;
        // Only a host's value is converted; a client's is stored as it was answered. An 8 from a
        // client therefore stays 8, while an 8 from a host becomes 6.
        if (s.is_host()) {
            // A reference, so the assignment changes the record that is stored later and not a
            // local copy.
            uint32_t &type = r.session_connection_type_params.value;
            // For a host, 8 gives 6 and everything else gives 0: an answer of 0 stays 0, and an
            // answer of 3 or even 6 also becomes 0. Running this twice would turn 8 into 6 and
            // then 0.
            type = type == session_connection_type_host_dalo ? session_connection_type_dalo
                                                              : session_connection_type_direct;
        }
        if (attribute(s, r.enhanced_logging_mode_mask_params, "enhancedLoggingModeMask") ||
            attribute(s, r.maximum_frame_rate_params, "maximumFrameRate") ||
            VORN_CORE_REDISCOVERY_REQUEST(s, get_authentication_8021x, &r.authentication_8021x_params) ||
            VORN_CORE_REDISCOVERY_REQUEST(s, get_network_extension, &r.network_extension_params))
            return VALT_ERR_FAILURE;
        // One request per certificate slot. An unreadable slot ends the step: a failure at index 7
        // leaves the loop before any of this step's store calls has been made.
        for (uint32_t i = 0; i < VALT_VORN_DALOCL_CERTIFICATE_STORE_SLOTS; ++i) {
            // The index must be set before the request, since the same structure carries the
            // question in and the answer out.
            r.certificate_store_params[i].certificate_index = i;
            if (VORN_CORE_REDISCOVERY_REQUEST(s, get_certificate_store, &r.certificate_store_params[i]))
                return VALT_ERR_FAILURE;
        }
        // Also an input to the request below, so it has to be set first.
        r.dhcp_option_value_params.option_number = dhcp_option_vendor_specific;
        // The first store call comes only after the last request has succeeded, so a device that
        // fails partway through never gets a partly read record stored.
        if (VORN_CORE_REDISCOVERY_REQUEST(s, get_dhcp_option_value, &r.dhcp_option_value_params) ||
            VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_add_target_common_1_10, &r))
            return VALT_ERR_FAILURE;
        // Walks the whole array, while the loop above filled it up to the slot constant. The two
        // lengths must agree, or slots that were never requested would be stored.
        for (const valt_vorn_dalocl_certificate_store_params &slot : r.certificate_store_params)
            if (VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_set_target_certificate_store, &slot))
                return VALT_ERR_FAILURE;
        return VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_set_target_dhcp_option,
                                           &r.dhcp_option_value_params);
    });
    // Unlike the 1.8 step, 1.10 has a part for each kind, so both functions are passed along with
    // rc.
    return VORN_CORE_REDISCOVERY_BY_KIND(s, rc, vorn_core_rediscovery_populate_target_client_dalo_1_10,
                                         vorn_core_rediscovery_populate_target_host_dalo_1_10, link, target,
                                         ip_address);
}

int vorn_core_rediscovery_populate_target_client_dalo_1_10(VORN_CORE_REDISCOVERY_STEP_ARGS)
{
    const step s(__func__, link, target, ip_address);
    return VORN_CORE_REDISCOVERY_WITH_RECORD(s, dalo_1_10_client, [&](dalo_1_10_client &r) {
        // In enable_hotkey_reset_params_params the first "params" belongs to the attribute's name
        // and the second is the usual field suffix.
        if (attribute(s, r.onesign_bootstrap_url_params, "onesignBootstrapUrl") ||
            VORN_CORE_REDISCOVERY_REQUEST(s, get_vdm_help_desk, &r.vdm_help_desk_params) ||
            attribute(s, r.disconnect_dialog_display_mode_params, "disconnectDialogDisplayMode") ||
            attribute(s, r.usb_ehci_mode_params, "usbEhciMode") ||
            attribute(s, r.enable_hotkey_reset_params_params, "enableHotkeyResetParams") ||
            attribute(s, r.hide_osd_hotkey_reset_params_seq_params, "hideOsdHotkeyResetParamsSeq") ||
            VORN_CORE_REDISCOVERY_REQUEST(s, get_vdm_server_cache, &r.vdm_server_cache_params))
            return VALT_ERR_FAILURE;
        return VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_add_target_client_1_10, &r);
    });
}

int vorn_core_rediscovery_populate_target_host_dalo_1_10(VORN_CORE_REDISCOVERY_STEP_ARGS)
{
    const step s(__func__, link, target, ip_address);
    return VORN_CORE_REDISCOVERY_WITH_RECORD(s, dalo_1_10_host, [&](dalo_1_10_host &r) {
        if (attribute(s, r.enable_client_image_settings_params, "enableClientImageSettings") ||
            VORN_CORE_REDISCOVERY_REQUEST(s, get_video, &r.video_params) ||
            attribute(s, r.audio_in_mode_params, "audioInMode"))
            return VALT_ERR_FAILURE;
        return VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_add_target_host_1_10, &r);
    });
}

int vorn_core_rediscovery_populate_target_dalo_1_11(VORN_CORE_REDISCOVERY_STEP_ARGS)
{
    // Same shape as 1.7: there is no common record, and a target of non-zero type succeeds without
    // a request.
    if (target->target_type != 0)
        return 0;
    return VORN_CORE_REDISCOVERY_THEN(__func__, vorn_core_rediscovery_populate_target_client_dalo_1_11, link, target,
                                      ip_address);
}

int vorn_core_rediscovery_populate_target_client_dalo_1_11(VORN_CORE_REDISCOVERY_STEP_ARGS)
{
    const step s(__func__, link, target, ip_address);
    return VORN_CORE_REDISCOVERY_WITH_RECORD(s, dalo_1_11_client, [&](dalo_1_11_client &r) {
        if (attribute(s, r.preparing_desktop_overlay_mode_params, "preparingDesktopOverlayMode"))
            return VALT_ERR_FAILURE;
        return VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_add_target_client_1_11, &r);
    });
}

int vorn_core_rediscovery_populate_target_dalo_1_12(VORN_CORE_REDISCOVERY_STEP_ARGS, uint32_t processor_class)
{
    const step s(__func__, link, target, ip_address);
    int rc = VORN_CORE_REDISCOVERY_WITH_RECORD(s, dalo_1_12_common, [&](dalo_1_12_common &r) {
        // Both cipher switches go with the number 2 here, where the 1.6 step passes 1.
        if (attribute_of_class(s, r.enable_aes_128_gcm_params, "enableAes128Gcm", processor_class, 2) ||
            attribute_of_class(s, r.enable_aes_256_gcm_params, "enableAes256Gcm", processor_class, 2) ||
            attribute(s, r.memory_size_mb_params, "memorySizeMB") ||
            attribute(s, r.session_negotiation_security_level_params, "sessionNegotiationSecurityLevel") ||
            attribute(s, r.session_lost_timeout_params, "sessionLostTimeout"))
            return VALT_ERR_FAILURE;
        return VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_add_target_common_1_12, &r);
    });
    // The class is passed on because the client part has class-dependent attributes of its own.
    return VORN_CORE_REDISCOVERY_FOR_KIND(s, rc, is_client, vorn_core_rediscovery_populate_target_client_dalo_1_12,
                                          link, target, ip_address, processor_class);
}

int vorn_core_rediscovery_populate_target_client_dalo_1_12(VORN_CORE_REDISCOVERY_STEP_ARGS, uint32_t processor_class)
{
    const step s(__func__, link, target, ip_address);
    return VORN_CORE_REDISCOVERY_WITH_RECORD(s, dalo_1_12_client, [&](dalo_1_12_client &r) {
        // The first two fields lack the usual _params suffix but are filled by attribute() like
        // the others.
        if (attribute(s, r.vcs_certificate_check_mode, "vcsCertificateCheckMode") ||
            attribute(s, r.vcs_certificate_check_lockout_mode, "vcsCertificateCheckLockoutMode") ||
            VORN_CORE_REDISCOVERY_REQUEST(s, get_display_topology, &r.display_topology_params) ||
            attribute(s, r.onesign_certificate_check_mode_params, "onesignCertificateCheckMode") ||
            attribute_of_class(s, r.wake_on_usb_mode_params, "wakeOnUsbMode", processor_class, 2) ||
            attribute_of_class(s, r.wake_on_lan_mode_params, "wakeOnLanMode", processor_class, 2) ||
            attribute_of_class(s, r.power_on_after_ac_power_loss_mode_params, "powerOnAfterAcPowerLossMode",
                               processor_class, 2))
            return VALT_ERR_FAILURE;
        // Refers into the record r, so it is valid only inside this lambda.
        const valt_vorn_dalocl_display_topology_params &topology = r.display_topology_params;
        if (VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_add_target_client_1_12, &r) ||
            VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_set_target_display_topology, &topology))
            return VALT_ERR_FAILURE;
        // The count comes from the device's answer, so the constant caps it. If the limit were 4,
        // a count of 6 would store ports 0 to 3, a count of 2 ports 0 and 1, and a count of 0
        // none. The index is narrowed to uint8_t, so the limit must not exceed 256.
        for (uint32_t i = 0; i < topology.display_topology_array_size && i < VALT_VORN_DALOCL_DISPLAYS; ++i)
            if (VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_set_target_display_port,
                                            static_cast<uint8_t>(i), &topology.display_topology_array[i]))
                return VALT_ERR_FAILURE;
        return 0;
    });
}

int vorn_core_rediscovery_populate_target_dalo_1_13(VORN_CORE_REDISCOVERY_STEP_ARGS, uint32_t processor_class)
{
    const step s(__func__, link, target, ip_address);
    int rc = VORN_CORE_REDISCOVERY_WITH_RECORD(s, dalo_1_13_common, [&](dalo_1_13_common &r) {
        if (attribute(s, r.snmp_community_name_params, "snmpCommunityName"))
            return VALT_ERR_FAILURE;
        return VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_add_target_common_1_13, &r);
    });
    // Client and host parts get the same argument list, so both take the class although only the
    // host part uses it.
    return VORN_CORE_REDISCOVERY_BY_KIND(s, rc, vorn_core_rediscovery_populate_target_client_dalo_1_13,
                                         vorn_core_rediscovery_populate_target_host_dalo_1_13, link, target,
                                         ip_address, processor_class);
}

int vorn_core_rediscovery_populate_target_client_dalo_1_13(VORN_CORE_REDISCOVERY_STEP_ARGS, uint32_t processor_class)
{
    (void)processor_class;
    const step s(__func__, link, target, ip_address);
    return VORN_CORE_REDISCOVERY_WITH_RECORD(s, dalo_1_13_client, [&](dalo_1_13_client &r) {
        // Two fields are named differently from their attributes: the disconnect hotkey field
        // holds sessionDisconnectHotkeyMode and the reader beep field holds onesignProxBeepMode.
        // Search for both names when changing either.
        if (attribute(s, r.onesign_desktop_name_mode_params, "onesignDesktopNameMode") ||
            attribute(s, r.enable_session_disconnect_hotkey_params, "sessionDisconnectHotkeyMode") ||
            attribute(s, r.enable_proximity_reader_beep_params, "onesignProxBeepMode"))
            return VALT_ERR_FAILURE;
        return VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_add_target_client_1_13, &r);
    });
}

// Makes a request only for class 2; for other classes the emulation flags are set here, without
// asking the device.
int vorn_core_rediscovery_populate_target_host_dalo_1_13(VORN_CORE_REDISCOVERY_STEP_ARGS, uint32_t processor_class)
{
    const step s(__func__, link, target, ip_address);
    return VORN_CORE_REDISCOVERY_WITH_RECORD(s, dalo_1_13_host, [&](dalo_1_13_host &r) {
        /* class 1 devices have no third and fourth display: their emulation is off */
        if (processor_class == 2 &&
            VORN_CORE_REDISCOVERY_REQUEST(s, get_monitor_emulation, &r.monitor_emulation_params))
            return VALT_ERR_FAILURE;
        // Tests for "not 2" and not for "1", so an unexpected class such as 0 or 3 also gets both
        // flags off. With class 2 the device's answer is left untouched.
        if (processor_class != 2) {
            r.monitor_emulation_params.enable_dvi3_monitor_emulation = 0;
            r.monitor_emulation_params.enable_dvi4_monitor_emulation = 0;
        }
        // Both branches end in the same store, so a host of any class gets its 1.13 record.
        return VORN_CORE_REDISCOVERY_STORE(s, valt_vorn_core_database_add_target_host_1_13, &r);
    });
}
