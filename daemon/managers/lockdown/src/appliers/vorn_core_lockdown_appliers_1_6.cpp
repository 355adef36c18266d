/* The groups of interface versions 1.6 to 1.13 (there is no 1.5): each a
 * table of its appliers in the order they reach the device.  The session
 * encryption attributes, the session connection type and the VDM server
 * cache of these sections are written by steps of their own, not here. */
#include "vorn_core_lockdown_applier.h"

using namespace vorn_core_lockdown_appliers;

namespace {

/* ---- records read, changed and written back --------------------------------------- */

#define KIOSK(m) \
    VORN_CORE_LOCKDOWN_FIELD(valt_vorn_dalocl_vdm_kiosk_mode_params, \
                             vorn_core_lockdown_vdm_kiosk_mode_params_set, m)
// The user name has its own switch beside it, with a separate set flag. A profile that sets the
// name alone leaves that switch as the device has it.
const settable_field vdm_kiosk_mode_fields[] = {KIOSK(enable_vdm_kiosk_mode),
                                                KIOSK(enable_vdm_kiosk_mode_custom_username_form),
                                                KIOSK(vdm_kiosk_mode_custom_username), KIOSK(vdm_kiosk_mode_password)};
#undef KIOSK
const record_applier<valt_vorn_dalocl_vdm_kiosk_mode_params> vdm_kiosk_mode_applier =
    VORN_CORE_LOCKDOWN_RECORD_APPLIER(valt_vorn_dalocl_vdm_kiosk_mode_params, vdm_kiosk_mode, vdm_kiosk_mode,
                                      vdm_kiosk_mode_fields);

#define LOGON(m) VORN_CORE_LOCKDOWN_FIELD(valt_vorn_dalocl_vdm_logon_params, vorn_core_lockdown_vdm_logon_params_set, m)
// Mode and credentials are written as one record. A profile that changes only the mode sends the
// user name, password and domain back as they were read.
const settable_field vdm_logon_fields[] = {LOGON(vdm_logon_mode), LOGON(vdm_logon_username), LOGON(vdm_logon_password),
                                           LOGON(vdm_logon_domain_name)};
#undef LOGON
const record_applier<valt_vorn_dalocl_vdm_logon_params> vdm_logon_applier =
    VORN_CORE_LOCKDOWN_RECORD_APPLIER(valt_vorn_dalocl_vdm_logon_params, vdm_logon, vdm_logon, vdm_logon_fields);

#define FALLBACK(m)                                                                                         \
    VORN_CORE_LOCKDOWN_FIELD(valt_vorn_dalocl_static_ip_fallback_params, \
                             vorn_core_lockdown_static_ip_fallback_params_set, m)
// Address, mask and gateway each have a flag of their own, so a profile that sets only some of
// them ends up mixed with the device's values for the rest.
const settable_field static_ip_fallback_fields[] = {FALLBACK(enable_fallback), FALLBACK(ip_address),
                                                    FALLBACK(subnet_mask), FALLBACK(gateway), FALLBACK(timeout)};
#undef FALLBACK
const record_applier<valt_vorn_dalocl_static_ip_fallback_params> static_ip_fallback_applier =
    VORN_CORE_LOCKDOWN_RECORD_APPLIER(valt_vorn_dalocl_static_ip_fallback_params, static_ip_fallback,
                                      static_ip_fallback, static_ip_fallback_fields);

#define SYSLOG(m) VORN_CORE_LOCKDOWN_FIELD(valt_vorn_dalocl_syslog_params, vorn_core_lockdown_syslog_params_set, m)
// Host name, port and facility change independently; whatever the profile leaves unset stays as
// read.
const settable_field syslog_fields[] = {SYSLOG(hostname), SYSLOG(port), SYSLOG(facility)};
#undef SYSLOG
const record_applier<valt_vorn_dalocl_syslog_params> syslog_applier =
    VORN_CORE_LOCKDOWN_RECORD_APPLIER(valt_vorn_dalocl_syslog_params, syslog, syslog, syslog_fields);

/* a host's image quality; the local cursor is a client's */
#define VIDEO(m) VORN_CORE_LOCKDOWN_FIELD(valt_vorn_dalocl_video_params, vorn_core_lockdown_video_params_set, m)
const settable_field video_host_fields[] = {VIDEO(minimum_image_quality), VIDEO(maximum_initial_image_quality)};
#undef VIDEO
// Here the two names differ: video_host names the applier, while video picks the same device
// record that the client applier of group 1.0 uses. Since the local cursor is not in the list, a
// host keeps the value it reported.
const record_applier<valt_vorn_dalocl_video_params> video_host_applier =
    VORN_CORE_LOCKDOWN_RECORD_APPLIER(valt_vorn_dalocl_video_params, video_host, video, video_host_fields);

#define HELP_DESK(m)                                                                                        \
    VORN_CORE_LOCKDOWN_FIELD(valt_vorn_dalocl_vdm_help_desk_params, vorn_core_lockdown_vdm_help_desk_params_set, m)
// This list serves two purposes in apply_vdm_help_desk: it tells whether the profile touches the
// help desk at all, and it names what to copy when the help desk is on.
const settable_field vdm_help_desk_fields[] = {
    HELP_DESK(vdm_help_desk_mode),        HELP_DESK(vdm_help_desk_server_uri),
    HELP_DESK(vdm_help_desk_username),    HELP_DESK(vdm_help_desk_password),
    HELP_DESK(vdm_help_desk_domain_name), HELP_DESK(vdm_help_desk_desktop_pool_name),
    HELP_DESK(vdm_help_desk_link_text),
};
#undef HELP_DESK
// apply_vdm_help_desk also takes the name and the set request straight out of this applier for the
// case where nothing is to be read.
const record_applier<valt_vorn_dalocl_vdm_help_desk_params> vdm_help_desk_applier =
    VORN_CORE_LOCKDOWN_RECORD_APPLIER(valt_vorn_dalocl_vdm_help_desk_params, vdm_help_desk, vdm_help_desk,
                                      vdm_help_desk_fields);

#define MASK(m)                                                                                             \
    VORN_CORE_LOCKDOWN_FIELD(valt_vorn_dalocl_vdm_local_address_mask_params,                               \
                             vorn_core_lockdown_vdm_local_address_mask_params_set, m)
// No record applier is built on this list, since that would begin with a read.
// apply_vdm_local_address_mask uses the list directly.
const settable_field vdm_local_address_mask_fields[] = {MASK(vdm_server_base_address),
                                                        MASK(vdm_server_local_address_mask)};
#undef MASK

#define DOT1X(m)                                                                                            \
    VORN_CORE_LOCKDOWN_FIELD(valt_vorn_dalocl_authentication_8021x_params,                                 \
                             vorn_core_lockdown_authentication_8021x_params_set, m)
// The switch, the type and the credentials form one record, so a profile that only turns
// authentication on relies on the identity and password the device already has.
const settable_field authentication_8021x_fields[] = {DOT1X(enable), DOT1X(authentication_type), DOT1X(identity),
                                                      DOT1X(password)};
#undef DOT1X
const record_applier<valt_vorn_dalocl_authentication_8021x_params> authentication_8021x_applier =
    VORN_CORE_LOCKDOWN_RECORD_APPLIER(valt_vorn_dalocl_authentication_8021x_params, authentication_8021x,
                                      authentication_8021x, authentication_8021x_fields);

/* the addresses the device reports for itself stay as read */
#define IPV6(m)                                                                                             \
    VORN_CORE_LOCKDOWN_FIELD(valt_vorn_dalocl_network_extension_params,                                    \
                             vorn_core_lockdown_network_extension_params_set, m)
// Each address and its prefix length are separate fields with separate flags. A profile that sets
// an address without its length keeps the length read from the device, so the two should be set as
// a pair.
const settable_field network_extension_fields[] = {
    IPV6(enable_ipv6),
    IPV6(ipv6_domain_name),
    IPV6(enable_dhcpv6),
    IPV6(enable_slaac),
    IPV6(ipv6_gateway_address),
    IPV6(ipv6_gateway_address_prefix_length),
    IPV6(ipv6_primary_dns_address),
    IPV6(ipv6_primary_dns_address_prefix_length),
    IPV6(ipv6_secondary_dns_address),
    IPV6(ipv6_secondary_dns_address_prefix_length),
};
#undef IPV6
const record_applier<valt_vorn_dalocl_network_extension_params> network_extension_applier =
    VORN_CORE_LOCKDOWN_RECORD_APPLIER(valt_vorn_dalocl_network_extension_params, network_extension,
                                      network_extension, network_extension_fields);

/* displays 1 and 2 are group 1.0's */
#define EMULATION(m)                                                                                        \
    VORN_CORE_LOCKDOWN_FIELD(valt_vorn_dalocl_monitor_emulation_params, \
                             vorn_core_lockdown_monitor_emulation_params_set, m)
// A second list over the record that group 1.0 also writes. The two lists share no member, so
// neither group overwrites the displays of the other, whichever runs first.
const settable_field quad_display_fields[] = {EMULATION(enable_dvi3_monitor_emulation),
                                              EMULATION(enable_dvi4_monitor_emulation)};
#undef EMULATION
// The long name tells this applier apart from the one of group 1.0, while monitor_emulation still
// selects the common device record.
const record_applier<valt_vorn_dalocl_monitor_emulation_params> quad_display_applier =
    VORN_CORE_LOCKDOWN_RECORD_APPLIER(valt_vorn_dalocl_monitor_emulation_params,
                                      monitor_emulation_quad_display, monitor_emulation, quad_display_fields);

// Used by the last row of steps_1_7 and by the entry that applies kiosk mode alone. Both hand it
// clients only; the function itself does not check.
int apply_vdm_kiosk_mode(const target &t, const vorn_core_lockdown_profile_1_7 &p)
{
    return apply_record(t, vdm_kiosk_mode_applier, p.vdm_kiosk_mode_params, &p.vdm_kiosk_mode_params_set);
}

// Used by the vdm_logon row of steps_1_8 and by the single entry further down, so both write the
// same four fields.
int apply_vdm_logon(const target &t, const vorn_core_lockdown_profile_1_8 &p)
{
    return apply_record(t, vdm_logon_applier, p.vdm_logon_params, &p.vdm_logon_params_set);
}

/* ---- the appliers with rules of their own ------------------------------------------ */

/* A help desk switched off is written empty, whatever else the profile sets:
 * the device forgets its server and credentials. */
int apply_vdm_help_desk(const target &t, const vorn_core_lockdown_profile_1_10 &p)
{
    // One set field of the seven is enough to go on. With none set the function stops before any
    // request, so a profile silent about the help desk does not wipe it.
    if (!vdm_help_desk_applier.fields.any_set(&p.vdm_help_desk_params_set))
        return 0;
    // Any mode other than disabled takes the usual path: read, change the set fields, write back.
    if (p.vdm_help_desk_params.vdm_help_desk_mode != VALT_VORN_DALOCL_VDM_HELP_DESK_MODE_DISABLED)
        return apply_record(t, vdm_help_desk_applier, p.vdm_help_desk_params, &p.vdm_help_desk_params_set);
    // The usual path would not do for switching off, because the read would bring the old server
    // and credentials back into the record. So there is no read, and the lambda takes the record
    // as const: it goes out just as with_record hands it over.
    return with_record<valt_vorn_dalocl_vdm_help_desk_params>(
        vdm_help_desk_applier.name, [&](const valt_vorn_dalocl_vdm_help_desk_params &off) {
            return request(t, vdm_help_desk_applier.name, vdm_help_desk_applier.set_name, vdm_help_desk_applier.set,
                           &off);
        });
}

/* The device offers no read of it: an empty record with the set fields. */
int apply_vdm_local_address_mask(const target &t, const vorn_core_lockdown_profile_1_10 &p)
{
    static const char *const applier = VORN_CORE_LOCKDOWN_APPLIER_NAME(vdm_local_address_mask);
    const field_list fields(vdm_local_address_mask_fields);
    // Without this test a profile that sets neither address would still send an empty record and
    // replace what the device has.
    if (!fields.any_set(&p.vdm_local_address_mask_params_set))
        return 0;
    return with_record<valt_vorn_dalocl_vdm_local_address_mask_params>(
        applier, [&](valt_vorn_dalocl_vdm_local_address_mask_params &mask) {
            // Fields the profile does not set stay empty and are sent that way. If only the base
            // address is set, the local address mask goes out empty; it is not kept from the
            // device.
            fields.copy_set(&p.vdm_local_address_mask_params_set, &p.vdm_local_address_mask_params, &mask);
            return VORN_CORE_LOCKDOWN_REQUEST(t, applier, set_vdm_local_address_mask, &mask);
        });
}

/* One slot: its certificate, or an empty record at the slot's own index,
 * which clears that index on the device. */
int apply_certificate_store(const target &t, const certificate_store_profile &slot, uint32_t index)
{
    static const char *const applier = VORN_CORE_LOCKDOWN_APPLIER_NAME(certificate_store);
    // A certificate goes straight from the profile with the index stored inside it, and the index
    // argument is not used. That is right only while both agree, which check_list requires. Any
    // value of present other than 1 counts as an empty slot.
    if (slot.present == 1)
        return VORN_CORE_LOCKDOWN_REQUEST(t, applier, set_certificate_store, &slot.certificate_store_params);
    return with_record<valt_vorn_dalocl_certificate_store_params>(
        applier, [&](valt_vorn_dalocl_certificate_store_params &empty) {
            // The index is the one thing an empty record must carry. Without it the request would
            // not say which slot to clear, and all the empty slots would send the same record.
            empty.certificate_index = index;
            return VORN_CORE_LOCKDOWN_REQUEST(t, applier, set_certificate_store, &empty);
        });
}

/* The whole store in slot order once the profile has a certificate or asks
 * for an empty store; the first failing slot ends it. */
int apply_certificates(const target &t,
                       const certificate_store_profile (&slots)[VALT_VORN_DALOCL_CERTIFICATE_STORE_SLOTS],
                       uint8_t erase_when_empty)
{
    // The flag only matters when no slot is filled, since a single certificate is enough to have
    // the whole store written.
    bool any = erase_when_empty == 1;
    for (const certificate_store_profile &slot : slots)
        any = any || slot.present == 1;
    // No certificate and no wish for an empty store means the profile has nothing to say about it,
    // and the device keeps its certificates.
    if (!any)
        return 0;
    // All slots are sent, not just the filled ones, so the device ends up with exactly the
    // profile's store. With a certificate in slot 0 alone, slot 0 is written and each later slot
    // is cleared, even if the device had something there.
    for (uint32_t i = 0; i < VALT_VORN_DALOCL_CERTIFICATE_STORE_SLOTS; ++i) {
        int rc = apply_certificate_store(t, slots[i], i);
        // Nothing is undone on failure: slots before this one already hold the new state, and
        // those after it still hold the old one.
        if (rc != 0)
            return rc;
    }
    return 0;
}

/* The topology of the target's display type, written whole. */
int apply_display_topology(const target &t,
                           const display_topology_profile (&topologies)[VORN_CORE_LOCKDOWN_PROFILE_DISPLAY_TOPOLOGIES])
{
    // The display type is used as an index, so this test must come before the array is touched. A
    // type of -1, or one equal to the number of topologies, has no entry and counts as nothing to
    // do, not as an error.
    if (t.display_type < 0 || t.display_type >= VORN_CORE_LOCKDOWN_PROFILE_DISPLAY_TOPOLOGIES)
        return 0;
    // The type is the position: display type 1 takes topologies[1], and the other entries are
    // ignored for this device.
    const display_topology_profile &chosen = topologies[t.display_type];
    // Any value but zero counts as present here, while the certificate slots ask for exactly 1.
    if (!chosen.present)
        return 0;
    // The record goes out from the profile without a read, so it must be complete: there are no
    // set flags to keep single values from the device.
    return VORN_CORE_LOCKDOWN_REQUEST(t, VORN_CORE_LOCKDOWN_APPLIER_NAME(display_topology), set_display_topology,
                                      &chosen.display_topology_params);
}

/* ---- the groups ----------------------------------------------------------------- */

bool clients_of_family_2(const target &t)
{
    // Family 2 alone is not enough, the device must also be a client. The wake and power rows of
    // steps_1_12 depend on this, and on the entry having filled in the family.
    return t.is_client() && t.processor_family == 2;
}

// Selects the devices for displays 3 and 4 in group 1.13. The entry of that group must put the
// display type into the target, or this test has nothing to go by.
bool hosts_of_display_type_1(const target &t)
{
    return t.is_host() && t.display_type == 1;
}

#define STEP VORN_CORE_LOCKDOWN_STEP
#define READ_ATTRIBUTE VORN_CORE_LOCKDOWN_READ_ATTRIBUTE_STEP
#define ATTRIBUTE VORN_CORE_LOCKDOWN_ATTRIBUTE_STEP

// Hosts only: a client given this group has no row that applies to it.
const step<inputs<vorn_core_lockdown_profile_1_6>> steps_1_6[] = {
    READ_ATTRIBUTE(enable_host_driver, hosts, "enableHostDriver", enable_host_driver_params),
};

// Every row here is for clients. Five are single attributes; kiosk mode is a whole record and
// comes last.
const step<inputs<vorn_core_lockdown_profile_1_7>> steps_1_7[] = {
    READ_ATTRIBUTE(enable_peer_loss_overlay, clients, "enablePeerLossOverlay", enable_peer_loss_overlay_params),
    READ_ATTRIBUTE(enable_vdm_login_username_caching, clients, "enableVdmLoginUsernameCaching",
                   enable_vdm_login_username_caching_params),
    READ_ATTRIBUTE(enable_vdm_auto_launch_if_only_one_desktop, clients, "enableVdmAutoLaunchIfOnlyOneDesktop",
                   enable_vdm_auto_launch_if_only_one_desktop_params),
    READ_ATTRIBUTE(enable_vdm_use_osd_logo_for_view_banner, clients, "enableVdmUseOsdLogoForViewBanner",
                   enable_vdm_use_osd_logo_for_view_banner_params),
    READ_ATTRIBUTE(enable_prefer_gscis_over_piv_endpoint, clients, "enablePreferGSCISOverPIVEndpoint",
                   enable_prefer_gscis_over_piv_endpoint_params),
    STEP(vdm_kiosk_mode, clients, return apply_vdm_kiosk_mode(t, in.p);),
};

// The rows mix selectors: enable_web_interface goes to all devices, the other attributes and the
// logon record to clients. The bridged USB devices come as the second input, with an erase flag in
// the profile for an empty list.
const step<inputs<vorn_core_lockdown_profile_1_8, vorn_core_lockdown_profile_usb_bridged>> steps_1_8[] = {
    STEP(vdm_desktop_name_to_select, clients,
         return apply_string_attribute(t, VORN_CORE_LOCKDOWN_APPLIER_NAME(vdm_desktop_name_to_select),
                                       "vdmDesktopNameToSelect", in.p.vdm_desktop_name_to_select_params_set,
                                       in.p.vdm_desktop_name_to_select_params.value);),
    READ_ATTRIBUTE(enable_web_interface, all, "enableWebInterface", enable_web_interface_params),
    READ_ATTRIBUTE(hide_menu_item_mask, clients, "hideMenuItemMask", hide_menu_item_mask_params),
    READ_ATTRIBUTE(vdm_server_cache_mode, clients, "vdmServerCacheMode", vdm_server_cache_mode_params),
    STEP(vdm_logon, clients, return apply_vdm_logon(t, in.p);),
    VORN_CORE_LOCKDOWN_USB_LIST_STEP(usb_bridged, usb_bridged, usb_bridged_params, bridged_mask_array,
                                     valt_vorn_dalocl_bridged_mask_params, bridged_specifier,
                                     erase_usb_bridgeds_when_empty),
};

// Both rows are plain records for all devices, so the profile and its set flags are all they need.
const step<inputs<vorn_core_lockdown_profile_1_9>> steps_1_9[] = {
    VORN_CORE_LOCKDOWN_RECORD_STEP(static_ip_fallback, all, static_ip_fallback_applier, static_ip_fallback_params),
    VORN_CORE_LOCKDOWN_RECORD_STEP(syslog, all, syslog_applier, syslog_params),
};

// Naming the array type lets the table's inputs carry the slots as a whole array. The length stays
// part of the type, which apply_certificates demands of its parameter.
typedef certificate_store_profile certificate_slots[VALT_VORN_DALOCL_CERTIFICATE_STORE_SLOTS];

// The second input is the certificate store and is read by the certificate_store row alone; the
// flag that goes with it lies in the profile. Rows for hosts and clients stand side by side, so
// one pass over the table serves either kind and the selector decides row by row.
const step<inputs<vorn_core_lockdown_profile_1_10, certificate_slots>> steps_1_10[] = {
    ATTRIBUTE("enable_client_image_settings", hosts, "enableClientImageSettings", enable_client_image_settings_params),
    ATTRIBUTE("image_quality_preference", all, "imageQualityPreference", image_quality_preference_params),
    ATTRIBUTE("disable_build_to_lossless", all, "disableBuildToLossless", disable_build_to_lossless_params),
    ATTRIBUTE("maximum_frame_rate", all, "maximumFrameRate", maximum_frame_rate_params),
    ATTRIBUTE("enhanced_logging_mode_mask", all, "enhancedLoggingModeMask", enhanced_logging_mode_mask_params),
    STEP(onesign_bootstrap_url, clients,
         return apply_string_attribute(t, VORN_CORE_LOCKDOWN_APPLIER_NAME(onesign_bootstrap_url),
                                       "onesignBootstrapUrl", in.p.onesign_bootstrap_url_params_set,
                                       in.p.onesign_bootstrap_url_params.value);),
    VORN_CORE_LOCKDOWN_RECORD_STEP(video_host, hosts, video_host_applier, video_params),
    STEP(vdm_help_desk, clients, return apply_vdm_help_desk(t, in.p);),
    ATTRIBUTE("disconnect_dialog_display_mode", clients, "disconnectDialogDisplayMode",
              disconnect_dialog_display_mode_params),
    ATTRIBUTE("audio_in_mode", hosts, "audioInMode", audio_in_mode_params),
    ATTRIBUTE("usb_ehci_mode", clients, "usbEhciMode", usb_ehci_mode_params),
    ATTRIBUTE("enable_hotkey_reset_params", clients, "enableHotkeyResetParams", enable_hotkey_reset_params_params),
    ATTRIBUTE("hide_osd_hotkey_reset_params_seq", clients, "hideOsdHotkeyResetParamsSeq",
              hide_osd_hotkey_reset_params_seq_params),
    STEP(vdm_local_address_mask, clients, return apply_vdm_local_address_mask(t, in.p);),
    STEP(certificate_store, all, return apply_certificates(t, in.list, in.p.erase_certificates_in_store_when_empty);),
    VORN_CORE_LOCKDOWN_RECORD_STEP(authentication_8021x, all, authentication_8021x_applier,
                                   authentication_8021x_params),
    VORN_CORE_LOCKDOWN_RECORD_STEP(network_extension, all, network_extension_applier, network_extension_params),
};

const step<inputs<vorn_core_lockdown_profile_1_11>> steps_1_11[] = {
    ATTRIBUTE("preparing_desktop_overlay_mode", clients, "preparingDesktopOverlayMode",
              preparing_desktop_overlay_mode_params),
};

// As with the certificate slots, the array type keeps its length, so apply_display_topology can
// check the display type against the same constant that sizes it.
typedef display_topology_profile display_topologies[VORN_CORE_LOCKDOWN_PROFILE_DISPLAY_TOPOLOGIES];

// This table depends on two facts about the target: the processor family for the three wake and
// power rows, and the display type for display_topology. The last row writes sessionLostTimeout,
// which group 1.0 also writes, so on a device given both groups the later one decides.
const step<inputs<vorn_core_lockdown_profile_1_12, display_topologies>> steps_1_12[] = {
    ATTRIBUTE("vcs_certificate_check_mode", clients, "vcsCertificateCheckMode", vcs_certificate_check_mode_params),
    ATTRIBUTE("vcs_certificate_check_lockout_mode", clients, "vcsCertificateCheckLockoutMode",
              vcs_certificate_check_lockout_mode_params),
    ATTRIBUTE("clear_verified_vcs_address_cache", clients, "clearVerifiedVcsAddressCache",
              clear_verified_vcs_address_cache_params),
    ATTRIBUTE("onesign_certificate_check_mode", clients, "onesignCertificateCheckMode",
              onesign_certificate_check_mode_params),
    STEP(display_topology, clients, return apply_display_topology(t, in.list);),
    ATTRIBUTE("wake_on_usb_mode", clients_of_family_2, "wakeOnUsbMode", wake_on_usb_mode_params),
    ATTRIBUTE("wake_on_lan_mode", clients_of_family_2, "wakeOnLanMode", wake_on_lan_mode_params),
    ATTRIBUTE("power_on_after_ac_power_loss_mode", clients_of_family_2, "powerOnAfterAcPowerLossMode",
              power_on_after_ac_power_loss_mode_params),
    ATTRIBUTE("session_negotiation_security_level", all, "sessionNegotiationSecurityLevel",
              session_negotiation_security_level_params),
    ATTRIBUTE("session_lost_timeout", all, "sessionLostTimeout", session_lost_timeout_params),
};

// Some profile names differ from the device's: enable_session_disconnect_hotkey is sent as
// sessionDisconnectHotkeyMode and enable_proximity_reader_beep as onesignProxBeepMode. Look for
// both spellings when tracing a setting.
const step<inputs<vorn_core_lockdown_profile_1_13>> steps_1_13[] = {
    ATTRIBUTE("onesign_desktop_name_mode", clients, "onesignDesktopNameMode", onesign_desktop_name_mode_params),
    VORN_CORE_LOCKDOWN_STRING_ATTRIBUTE_STEP("snmp_community_name", all, "snmpCommunityName",
                                             snmp_community_name_params),
    /* failure text of the record's general name */
    {VORN_CORE_LOCKDOWN_STEP_FAILED(monitor_emulation), hosts_of_display_type_1,
     [](const target &t, const inputs<vorn_core_lockdown_profile_1_13> &in) {
         // The row is spelled out because its failure name and its applier's name differ. The
         // record is read afresh here, so the switches of displays 1 and 2 go back as the device
         // has them at this moment, including any change made by group 1.0.
         return apply_record(t, quad_display_applier, in.p.monitor_emulation_params,
                             &in.p.monitor_emulation_params_set);
     }},
    ATTRIBUTE("enable_session_disconnect_hotkey", clients, "sessionDisconnectHotkeyMode",
              enable_session_disconnect_hotkey_params),
    ATTRIBUTE("enable_proximity_reader_beep", clients, "onesignProxBeepMode", enable_proximity_reader_beep_params),
};

#undef ATTRIBUTE
#undef READ_ATTRIBUTE
#undef STEP

}  // namespace

namespace vorn_core_lockdown_appliers {

/* A certificate belongs to the slot of its index, and its text must end
 * inside its room; nothing of the store is written otherwise. */
int check_list(const char *group, const certificate_slots &slots)
{
    // The slots are checked in order and the first bad one ends the check, so the log names one
    // slot even if several are wrong.
    for (uint32_t i = 0; i < VALT_VORN_DALOCL_CERTIFICATE_STORE_SLOTS; ++i) {
        // The content of an absent slot does not matter, because apply_certificate_store sends an
        // empty record in its place.
        if (slots[i].present != 1)
            continue;
        const valt_vorn_dalocl_certificate_store_params &slot = slots[i].certificate_store_params;
        const char *why = nullptr;
        // A certificate in slot 1 that carries index 2 is refused. If it were sent, it would land
        // at index 2 on the device, and the turn of slot 2 would then overwrite or clear it.
        if (slot.certificate_index != i)
            why = "certificate_index refused: not the slot's own index";
        else if (!std::memchr(slot.certificate, '\0', sizeof slot.certificate))
            why = "certificate refused: text without its end";
        // The index is tested first, so a slot with both faults is reported for its index. The
        // search for the end of the text never looks past the array: a text that fills it to the
        // last byte has no room for the zero and is refused.
        if (why) {
            // The message gives the group, the slot number and the reason, but not the certificate
            // itself. The log carries VALT_ERR_INVALID, while the caller gets VALT_ERR_FAILURE.
            VORN_CORE_LOCKDOWN_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: profile value "
                                   "profile_1_10_certificate_store[%u].%s", group, static_cast<unsigned>(i), why);
            return VALT_ERR_FAILURE;
        }
    }
    // Also the result for a store with no certificates, which is a valid list; whether it clears
    // the device is decided in apply_certificates.
    return 0;
}

}  // namespace vorn_core_lockdown_appliers

// Applies kiosk mode without the other settings of group 1.7. It needs neither version nor family,
// since the function behind it looks at the profile alone.
int vorn_core_lockdown_lockdown_target_apply_vdm_kiosk_mode(valt_vorn_dalocl_handle handle, const char *url,
                                                            int32_t target_type,
                                                            const vorn_core_lockdown_profile_1_7 *profile)
{
    return apply_alone(__func__, target{handle, url, target_type}, profile, clients, apply_vdm_kiosk_mode);
}

// The single-record counterpart of the vdm_logon row, limited to clients in the same way.
int vorn_core_lockdown_lockdown_target_apply_vdm_logon(valt_vorn_dalocl_handle handle, const char *url,
                                                       int32_t target_type,
                                                       const vorn_core_lockdown_profile_1_8 *profile)
{
    return apply_alone(__func__, target{handle, url, target_type}, profile, clients, apply_vdm_logon);
}

// These groups take the short form because their steps ask for nothing beyond the profile. A step
// that needs the family, the display type or a list would mean writing the entry out.
VORN_CORE_LOCKDOWN_SECTION_GROUP(1_6)
VORN_CORE_LOCKDOWN_SECTION_GROUP(1_7)

int vorn_core_lockdown_lockdown_target_apply_profile_1_8(valt_vorn_dalocl_handle handle, const char *url,
                                                         int32_t target_type,
                                                         const vorn_core_lockdown_profile_1_8 *profile,
                                                         const vorn_core_lockdown_profile_usb_bridged *usb)
{
    // The bridged list is passed beside the profile because it is a separate structure; the flag
    // that governs an empty list is in the profile.
    return apply_group(__func__, "profile_1_8", target{handle, url, target_type}, profile, usb, steps_1_8);
}

VORN_CORE_LOCKDOWN_SECTION_GROUP(1_9)

int vorn_core_lockdown_lockdown_target_apply_profile_1_10(
    valt_vorn_dalocl_handle handle, const char *url, int32_t target_type,
    const vorn_core_lockdown_profile_1_10 *profile,
    const certificate_store_profile (&certificates)[VALT_VORN_DALOCL_CERTIFICATE_STORE_SLOTS])
{
    // The address of the whole array is passed, not of its first slot, so the slot count is kept
    // in the type on the way to check_list and apply_certificates.
    return apply_group(__func__, "profile_1_10", target{handle, url, target_type}, profile, &certificates,
                       steps_1_10);
}

VORN_CORE_LOCKDOWN_SECTION_GROUP(1_11)

int vorn_core_lockdown_lockdown_target_apply_profile_1_12(
    valt_vorn_dalocl_handle handle, const char *url, int32_t target_type, int32_t processor_family,
    int32_t display_type, const vorn_core_lockdown_profile_1_12 *profile,
    const display_topology_profile (&topologies)[VORN_CORE_LOCKDOWN_PROFILE_DISPLAY_TOPOLOGIES])
{
    target t{handle, url, target_type};
    // Both values must be set before the table runs: the family decides whether the wake and power
    // rows apply, and the display type decides which topology is sent.
    t.processor_family = processor_family;
    t.display_type = display_type;
    return apply_group(__func__, "profile_1_12", t, profile, &topologies, steps_1_12);
}

int vorn_core_lockdown_lockdown_target_apply_profile_1_13(valt_vorn_dalocl_handle handle, const char *url,
                                                          int32_t target_type, int32_t display_type,
                                                          const vorn_core_lockdown_profile_1_13 *profile)
{
    target t{handle, url, target_type};
    // Only the row for displays 3 and 4 asks for this. The processor family is not passed in, so
    // clients_of_family_2 could not be used in steps_1_13 as things stand.
    t.display_type = display_type;
    return apply_group(__func__, "profile_1_13", t, profile, steps_1_13);
}
