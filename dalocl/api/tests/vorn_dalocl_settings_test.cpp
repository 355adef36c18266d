// Device settings, commands and reads against the simulated device over TLS: identity, operation
// and network settings, video, session type and RDP configuration, passwords, display text and
// on-screen queries, device identity, inventory and capability, downloads, power control and peer,
// USB rules, sessions and diagnostics.  The flat records are described once in a table and go through
// the checks of dalocl_record_tests.h; then the records with lists (inventory, USB rules, on-screen
// queries) and nested records, the session counters, the password operations and the masking of
// passwords in the log.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dalocl_record_tests.h"
#include "valt_vorn_dalocl_rpc_table.h"

namespace {

using namespace dalocl_test;

// These short names keep a table row readable: each macro takes the record type, the member, which
// may be a path such as peer.mac_addr, and the XML element that carries it. CHOICE also takes the
// words its element may hold.
#define TEXT DALOCL_TEXT
#define SECRET DALOCL_SECRET
#define FLAG DALOCL_FLAG
#define NUMBER DALOCL_NUMBER
#define CHOICE DALOCL_CHOICE

// Expands to two macro arguments, which CHOICE takes as its word list. The SessionType and
// startSession rows share it, so both accept the same words.
#define SESSION_TYPES "tamsuSession", "rdpSession"

// One row for each flat record: key, get operation, set operation, record size, fields, get call,
// set call and the parameter element of the get's answer. A direction the device does not offer
// has an empty operation name and a null call, and a row without a get has an empty parameter
// element as well. The start and stop rows use the whole operation name as their key.
const std::vector<Setting> &settings()
{
    using O = valt_vorn_dalocl_operation_params;
    using N = valt_vorn_dalocl_network_params;
    using F = valt_vorn_dalocl_static_ip_fallback_params;
    using V = valt_vorn_dalocl_video_params;
    using T = valt_vorn_dalocl_session_type_params;
    using C = valt_vorn_dalocl_rdp_config_params;
    using Q = valt_vorn_dalocl_osd_user_query_status_params;
    using S = valt_vorn_dalocl_osd_screensaver_params;
    using P = valt_vorn_dalocl_dalo_protocol_version_params;
    using W = valt_vorn_dalocl_firmware_part_number_params;
    using B = valt_vorn_dalocl_bootloader_identity_params;
    using K = valt_vorn_dalocl_capability_params;
    using HS = valt_vorn_dalocl_host_processor_power_status_params;
    using HC = valt_vorn_dalocl_host_processor_power_control_params;
    using CC = valt_vorn_dalocl_client_power_control_params;
    using CB = valt_vorn_dalocl_client_power_button_function_params;
    using PE = valt_vorn_dalocl_peer_params;
    using RA = valt_vorn_dalocl_rdp_attributes_params;
    using SS = valt_vorn_dalocl_session_state_params;
    using ST = valt_vorn_dalocl_session_statistics_params;
    using CS = valt_vorn_dalocl_connected_session_info_params;
    using D = valt_vorn_dalocl_dalo_diagnostics_params;
    using HI = valt_vorn_dalocl_host_identity_params;
    using PW = valt_vorn_dalocl_password_params;
    using DT = valt_vorn_dalocl_display_text_params;
    using LD = valt_vorn_dalocl_start_osd_logo_download_params;
    using FD = valt_vorn_dalocl_start_firmware_download_params;
    using SF = valt_vorn_dalocl_stop_firmware_download_params;
    using SN = valt_vorn_dalocl_start_session_params;
    using SX = valt_vorn_dalocl_stop_session_params;
    // Both download records have the same five members but are different types, so the offsets
    // have to be taken from each type separately. The argument serves just to pass the type in;
    // its value is not read.
    const auto download = [](auto tag) {
        using R = decltype(tag);
        return std::vector<Field>{TEXT(R, host, "host"), TEXT(R, path, "path"), TEXT(R, filename, "filename"),
                                  TEXT(R, username, "username"), SECRET(R, password, "password")};
    };
    // Built at the first call and kept for the rest of the run, so references to its rows, such as
    // those setting() returns, stay valid. The fields of a row stand in the order in which a get
    // writes them: AnswersWithoutANestedRecordFailTheGet splits a record at a field index and
    // depends on it.
    static const std::vector<Setting> table = {
        {"Operation", "getOperation", "setOperation", sizeof(O),
         {TEXT(O, lang, "lang"), TEXT(O, keyboard_layout, "keyboardLayout"),
          FLAG(O, enable_slp_discovery, "enableSlpDiscovery"), FLAG(O, enable_host_discovery, "enableHostDiscovery"),
          TEXT(O, vorn_address, "vornAddress"), FLAG(O, enable_event_log_async, "enableEventLogAsync"),
          FLAG(O, enable_auto_reconnect, "enableAutoReconnect"),
          TEXT(O, dns_based_discovery_prefix, "dnsBasedDiscoveryPrefix"),
          NUMBER(O, dns_based_discovery_delay, "dnsBasedDiscoveryDelay")},
         record_call(valt_vorn_dalocl_rpc_get_operation), record_call(valt_vorn_dalocl_rpc_set_operation),
         "operationParams"},
        {"Network", "getNetwork", "setNetwork", sizeof(N),
         {FLAG(N, enable_dhcp, "enableDhcp"), TEXT(N, ip_address, "ipAddress"), TEXT(N, subnet_mask, "subnetMask"),
          TEXT(N, gateway, "gateway"), TEXT(N, primary_dns, "primaryDns"), TEXT(N, secondary_dns, "secondaryDns"),
          NUMBER(N, vlan_tag, "vlanTag"), NUMBER(N, bandwidth, "bandwidth")},
         record_call(valt_vorn_dalocl_rpc_get_network), record_call(valt_vorn_dalocl_rpc_set_network), "networkParams"},
        {"StaticIpFallback", "getStaticIpFallback", "setStaticIpFallback", sizeof(F),
         {FLAG(F, enable_fallback, "enableFallback"), TEXT(F, ip_address, "ipAddress"),
          TEXT(F, subnet_mask, "subnetMask"), TEXT(F, gateway, "gateway"), NUMBER(F, timeout, "timeout")},
         record_call(valt_vorn_dalocl_rpc_get_static_ip_fallback),
         record_call(valt_vorn_dalocl_rpc_set_static_ip_fallback), "staticIpFallbackParams"},
        {"Video", "getVideo", "setVideo", sizeof(V),
         {FLAG(V, enable_local_cursor, "enableLocalCursor"), NUMBER(V, minimum_image_quality, "minimumImageQuality"),
          NUMBER(V, maximum_initial_image_quality, "maximumInitialImageQuality")},
         record_call(valt_vorn_dalocl_rpc_get_video), record_call(valt_vorn_dalocl_rpc_set_video), "videoParams"},
        {"SessionType", "getSessionType", "setSessionType", sizeof(T), {CHOICE(T, type, "type", SESSION_TYPES)},
         record_call(valt_vorn_dalocl_rpc_get_session_type), record_call(valt_vorn_dalocl_rpc_set_session_type),
         "sessionTypeParams"},
        {"RdpConfig", "getRdpConfig", "setRdpConfig", sizeof(C),
         {TEXT(C, username, "username"), SECRET(C, password, "password"), TEXT(C, domain, "domain"),
          CHOICE(C, audio_mode, "audioMode", "rdpAudioClient", "rdpAudioHost", "rdpAudioNone"),
          FLAG(C, enable_redirect_smartcards, "enableRedirectSmartcards"),
          FLAG(C, enable_auto_reconnection, "enableAutoReconnection"), FLAG(C, enable_compression, "enableCompression"),
          FLAG(C, enable_remote_keyboard_hook, "enableRemoteKeyboardHook"),
          FLAG(C, enable_redirect_drives, "enableRedirectDrives"),
          FLAG(C, enable_redirect_pos_devices, "enableRedirectPosDevices"),
          FLAG(C, enable_redirect_printers, "enableRedirectPrinters"),
          FLAG(C, enable_redirect_com_ports, "enableRedirectComPorts"), TEXT(C, alternate_shell, "alternateShell"),
          TEXT(C, shell_working_directory, "shellWorkingDirectory"), FLAG(C, enable_wallpaper, "enableWallpaper"),
          FLAG(C, enable_full_window_drag, "enableFullWindowDrag"), FLAG(C, enable_menu_anims, "enableMenuAnims"),
          FLAG(C, enable_themes, "enableThemes"), FLAG(C, enable_bitmap_cache_persist, "enableBitmapCachePersist"),
          FLAG(C, enable_prompt_for_credentials, "enablePromptForCredentials"),
          FLAG(C, enable_cred_ssp_support, "enableCredSspSupport")},
         record_call(valt_vorn_dalocl_rpc_get_rdp_config), record_call(valt_vorn_dalocl_rpc_set_rdp_config),
         "rdpConfigParams"},
        {"OsdUserQueryStatus", "getOsdUserQueryStatus", "", sizeof(Q),
         {FLAG(Q, osd_user_query_in_progress, "osdUserQueryInProgress")},
         record_call(valt_vorn_dalocl_rpc_get_osd_user_query_status), nullptr, "osdUserQueryStatusParams"},
        {"OsdScreensaver", "getOsdScreensaver", "setOsdScreensaver", sizeof(S),
         {TEXT(S, osd_screensaver_text, "osdScreensaverText"),
          NUMBER(S, osd_screensaver_timeout, "osdScreensaverTimeout")},
         record_call(valt_vorn_dalocl_rpc_get_osd_screensaver), record_call(valt_vorn_dalocl_rpc_set_osd_screensaver),
         "osdScreensaverParams"},
        {"DaloProtocolVersion", "getDaloProtocolVersion", "", sizeof(P), {TEXT(P, protocol_version, "version")},
         record_call(valt_vorn_dalocl_rpc_get_dalo_protocol_version), nullptr, "daloProtocolVersionParams"},
        {"FirmwarePartNumber", "getFirmwarePartNumber", "", sizeof(W),
         {TEXT(W, firmware_part_number, "firmwarePartNumber")},
         record_call(valt_vorn_dalocl_rpc_get_firmware_part_number),
         nullptr, "firmwarePartNumberParams"},
        {"BootloaderId", "getBootloaderId", "", sizeof(B),
         {TEXT(B, version, "version"), TEXT(B, build_id, "buildId"), TEXT(B, build_date, "buildDate"),
          TEXT(B, build_time, "buildTime")},
         record_call(valt_vorn_dalocl_rpc_get_bootloader_identity), nullptr, "bootloaderIdParams"},
        {"Capability", "getCapability", "", sizeof(K),
         {NUMBER(K, num_monitors_supported, "numMonitorsSupported"),
          CHOICE(K, audio_supported, "audioSupported", "audioNone", "audioIn", "audioOut", "audioInOut"),
          FLAG(K, usb_11_supported, "usb11Supported"), FLAG(K, usb_20_supported, "usb20Supported")},
         record_call(valt_vorn_dalocl_rpc_get_capability), nullptr, "capabilityParams"},
        {"HostProcessorPowerStatus", "getHostProcessorPowerStatus", "", sizeof(HS),
         {CHOICE(HS, status, "status", "hostPowerStatusS0", "hostPowerStatusS1", "hostPowerStatusS2",
                 "hostPowerStatusS3", "hostPowerStatusS4", "hostPowerStatusS5")},
         record_call(valt_vorn_dalocl_rpc_get_host_processor_power_status), nullptr, "hostProcessorPowerStatusParams"},
        {"HostProcessorPowerControl", "", "setHostProcessorPowerControl", sizeof(HC),
         {CHOICE(HC, setting, "setting", "hostPowerControlS0", "hostPowerControlS1", "hostPowerControlS2",
                 "hostPowerControlS3", "hostPowerControlS4", "hostPowerControlS5Soft", "hostPowerControlS5Hard")},
         nullptr, record_call(valt_vorn_dalocl_rpc_set_host_processor_power_control), ""},
        {"ClientPowerControl", "", "setClientPowerControl", sizeof(CC),
         {CHOICE(CC, setting, "setting", "clientPowerControlOff")}, nullptr,
         record_call(valt_vorn_dalocl_rpc_set_client_power_control), ""},
        {"ClientPowerButton", "getClientPowerButton", "setClientPowerButton", sizeof(CB),
         {CHOICE(CB, client_power_button, "clientPowerButton", "noPowerOff", "hardPowerOff", "softPowerOff",
                 "softHardPowerOff")},
         record_call(valt_vorn_dalocl_rpc_get_client_power_button_function),
         record_call(valt_vorn_dalocl_rpc_set_client_power_button_function), "clientButtonParams"},
        {"Peer", "getPeer", "setPeer", sizeof(PE), {TEXT(PE, address, "address"), TEXT(PE, mac_addr, "macAddr")},
         record_call(valt_vorn_dalocl_rpc_get_peer), record_call(valt_vorn_dalocl_rpc_set_peer), "peerParams"},
        {"RdpAttrib", "getRdpAttrib", "setRdpAttrib", sizeof(RA),
         {CHOICE(RA, bit_depth, "bitDepth", "bitDepth8bits", "bitDepth16bits", "bitDepth24bits"),
          NUMBER(RA, resolution.width, "width"), NUMBER(RA, resolution.height, "height"),
          NUMBER(RA, terminal_server_port, "terminalServerPort")},
         record_call(valt_vorn_dalocl_rpc_get_rdp_attributes), record_call(valt_vorn_dalocl_rpc_set_rdp_attributes),
         "rdpAttribParams"},
        {"SessionState", "getSessionState", "", sizeof(SS), {FLAG(SS, connected, "connected")},
         record_call(valt_vorn_dalocl_rpc_get_session_state), nullptr, "sessionStateParams"},
        {"SessionStatistics", "getSessionStatistics", "", sizeof(ST),
         {NUMBER(ST, num_tx_tamsu_pkts, "numTxTamsuPkts"), NUMBER(ST, num_rx_tamsu_pkts, "numRxTamsuPkts"),
          NUMBER(ST, num_tx_tamsu_bytes, "numTxTamsuBytes"), NUMBER(ST, num_rx_tamsu_bytes, "numRxTamsuBytes"),
          NUMBER(ST, num_rx_tamsu_loss_pkts, "numRxTamsuLossPkts"), NUMBER(ST, latency, "latency")},
         record_call(valt_vorn_dalocl_rpc_get_session_statistics), nullptr, "sessionStatisticsParams"},
        // the peer of a connected session is read MAC address first
        {"ConnectedSessionInfo", "getConnectedSessionInfo", "", sizeof(CS),
         {FLAG(CS, sleeping, "sleeping"), TEXT(CS, peer.mac_addr, "macAddr"), TEXT(CS, peer.address, "address")},
         record_call(valt_vorn_dalocl_rpc_get_connected_session_info), nullptr, "connectedSessionInfoParams"},
        {"DaloDiagnostics", "getDaloDiagnostics", "setDaloDiagnostics", sizeof(D),
         {FLAG(D, enable_dalo_diagnostic_log, "enableDaloDiagnosticLog")},
         record_call(valt_vorn_dalocl_rpc_get_dalo_diagnostics),
         record_call(valt_vorn_dalocl_rpc_set_dalo_diagnostics), "daloDiagnosticsParams"},
        {"HostIdentity", "getHostIdentity", "", sizeof(HI), {TEXT(HI, host_unique_id, "hostUniqueId")},
         record_call(valt_vorn_dalocl_rpc_get_host_identity), nullptr, "hostIdentityParams"},
        {"Password", "", "setPassword", sizeof(PW), {SECRET(PW, password, "password")}, nullptr,
         record_call(valt_vorn_dalocl_rpc_set_password), ""},
        {"DisplayText", "", "setDisplayText", sizeof(DT),
         {CHOICE(DT, type, "type", "textArea1", "textArea2"), TEXT(DT, text_string, "textString")}, nullptr,
         record_call(valt_vorn_dalocl_rpc_set_display_text), ""},
        {"startOsdLogoDownload", "", "startOsdLogoDownload", sizeof(LD), download(LD{}), nullptr,
         record_call(valt_vorn_dalocl_rpc_set_start_osd_logo_download), ""},
        {"startFirmwareDownload", "", "startFirmwareDownload", sizeof(FD), download(FD{}), nullptr,
         record_call(valt_vorn_dalocl_rpc_set_start_firmware_download), ""},
        {"stopFirmwareDownload", "", "stopFirmwareDownload", sizeof(SF), {TEXT(SF, reason, "reason")}, nullptr,
         record_call(valt_vorn_dalocl_rpc_set_stop_firmware_download), ""},
        {"startSession", "", "startSession", sizeof(SN),
         {TEXT(SN, peer.address, "address"), TEXT(SN, peer.mac_addr, "macAddr"), FLAG(SN, enable_audio, "enableAudio"),
          FLAG(SN, enable_dual_monitor, "enableDualMonitor"), CHOICE(SN, type, "type", SESSION_TYPES)},
         nullptr, record_call(valt_vorn_dalocl_rpc_set_start_session), ""},
        {"stopSession", "", "stopSession", sizeof(SX), {TEXT(SX, reason, "reason")}, nullptr,
         record_call(valt_vorn_dalocl_rpc_set_stop_session), ""},
    };
    return table;
}

// text without its first element of that name (attributes allowed).
std::string without(const std::string &text, const std::string &name)
{
    // The character after the name must be '>' or a space, or a longer name would match: a search
    // for usbDevice has to pass over <usbDevicesAttached> and <usbDeviceAttached> before it
    // reaches <usbDevice>.
    size_t from = text.find("<" + name);
    while (from != std::string::npos && text[from + name.size() + 1] != '>' && text[from + name.size() + 1] != ' ')
        from = text.find("<" + name, from + 1);
    // The first closing tag after the opening one ends the element, so it must not contain another
    // element of its own name. If no opening tag was found the search starts past the end and
    // finds nothing either.
    const size_t to = text.find("</" + name + ">", from);
    EXPECT_TRUE(from != std::string::npos && to != std::string::npos) << name;
    // EXPECT_TRUE reports the missing element but does not leave the function. The text goes back
    // unchanged because substr would throw on a start of npos.
    if (from == std::string::npos || to == std::string::npos)
        return text;
    // The 3 is the length of "</" and ">" around the name. For "<a><b>1</b></a>" without b, from
    // is 3 and to is 7, so the rest is taken from 7 + 1 + 3 = 11 and the result is "<a></a>".
    return text.substr(0, from) + text.substr(to + name.size() + 3);
}

// ---- fixture ----------------------------------------------------------------------------------

class Settings : public RecordTest {
  protected:
    int32_t device_type() const override { return 1; }  // a host: it has a host identity

    // Finds a row by its key, compared as text. The key must be in the table, because the search
    // result is dereferenced as it comes; a renamed row therefore needs its callers renamed too.
    const Setting &setting(const char *key)
    {
        return *std::find_if(settings().begin(), settings().end(),
                             [&](const Setting &s) { return std::strcmp(s.key, key) == 0; });
    }
};

std::string element(const std::string &name, const std::string &content)
{
    // The content goes in as it is, so calls can be nested to build a tree. Nothing is escaped:
    // plain text passed here must not contain markup characters.
    return "<" + name + ">" + content + "</" + name + ">";
}

// ---- flat records -----------------------------------------------------------------------------

DALOCL_RECORD_TABLE_TESTS(Settings, settings)

// The session counters keep their 64 bits, into a record that may sit off an 8-byte boundary.
TEST_F(Settings, SessionCountersKeepTheir64Bits)
{
    // The record starts as an ordinary filled one, so fields narrower than 64 bits hold valid
    // values and just the wide counters are replaced below.
    const Setting &s = setting("SessionStatistics");
    Bytes record = filled(s, 1);
    // Each counter gets bits in its upper and its lower half plus its own index: field 2 would
    // hold 0xfedc000100000002. A cut to 32 bits, a detour through a double or two swapped counters
    // would each change the result.
    for (size_t i = 0; i < s.fields.size(); ++i)
        if (s.fields[i].size == 8)
            write_number(&record, s.fields[i], (uint64_t{0xfedc} << 48) + (uint64_t{1} << 32) + i);
    store(s, record);
    // One word in front moves the record off the boundary and one more follows it. For a record of
    // 40 bytes that makes 12 words, or 48 bytes, with the record in bytes 4 to 43.
    std::vector<uint32_t> storage(s.size / 4 + 2, 0x5a5a5a5au);
    unsigned char *at = reinterpret_cast<unsigned char *>(storage.data() + 1);  // 4 past an 8-byte boundary
    ASSERT_EQ(VALT_OK, s.get_call(handle_, url_.c_str(), at));
    // The comparison covers the bytes of the whole record, so a counter written to a wrong place
    // shows up even if its value is right.
    EXPECT_EQ(record, Bytes(at, at + s.size));
}

// Answers of the list reads without their parameters.
TEST_F(Settings, ListAnswersWithoutParametersFailTheGet)
{
    // These rows carry no fields and no set call, as the check needs just the get and the name of
    // its parameter element. They stay out of settings(), whose rows go through the flat record
    // tests and need a field description.
    const Setting lists[] = {
        {"Inventory", "getInventory", "", sizeof(valt_vorn_dalocl_inventory_params), {},
         record_call(valt_vorn_dalocl_rpc_get_inventory), nullptr, "inventoryParams"},
        {"UsbAuth", "getUsbAuth", "", sizeof(valt_vorn_dalocl_usb_authorization_params), {},
         record_call(valt_vorn_dalocl_rpc_get_usb_authorization), nullptr, "usbAuthParams"},
        {"UsbUnauth", "getUsbUnauth", "", sizeof(valt_vorn_dalocl_usb_unauthorization_params), {},
         record_call(valt_vorn_dalocl_rpc_get_usb_unauthorization), nullptr, "usbUnauthParams"},
        {"UsbBridge", "getUsbBridge", "", sizeof(valt_vorn_dalocl_usb_bridged_params), {},
         record_call(valt_vorn_dalocl_rpc_get_usb_bridged), nullptr, "usbBridgeParams"},
    };
    check_missing_params(std::vector<Setting>(std::begin(lists), std::end(lists)));
}

// A nested record that a get needs and the answer lacks fails the call, the fields before it
// written and the ones after it untouched.
TEST_F(Settings, AnswersWithoutANestedRecordFailTheGet)
{
    struct Case {
        // The key selects the table row; nested is the XML element to cut from the answer, which
        // is not a field of the row itself but the parent of some of its fields.
        const char *key, *nested;
        size_t written;  // fields of the flat description before the nested record
    };
    // In RdpAttrib bitDepth comes before the resolution, and in ConnectedSessionInfo sleeping
    // comes before the peer, so one field is written in both. The terminal server port follows the
    // resolution and has to stay untouched although the answer still contains it.
    for (const Case &c : {Case{"RdpAttrib", "resolution", 1}, Case{"ConnectedSessionInfo", "peer", 1}}) {
        SCOPED_TRACE(c.key);
        const Setting &s = setting(c.key);
        const Bytes record = filled(s, 9);
        // The stored values are the ones expected in the fields that are read before the failure.
        store(s, record);
        // The body is the regular answer to this get with one element taken out, so nothing else
        // in it can be the cause of the failure.
        answer_once(without(answer(s.get), c.nested));
        Bytes got = untouched(s);
        // The log line names the client function from the RPC table, looked up by the id of the
        // get, followed by the element that was not found.
        expect_failure([&] { return get(s, &got); }, std::string(vorn_dalocl_rpc_table[s.get_id()].client_function) +
                                                         " failed: the response has no " + c.nested);
        // The two checks share c.written as their border: fields below it must equal the stored
        // record, and fields from it on must still hold the fill pattern.
        expect_fields(s, record, got, 0, c.written);
        expect_untouched(s, got, c.written);
    }
}

// ---- inventory --------------------------------------------------------------------------------

std::string usb_attached_xml(uint32_t i)
{
    // Entry i of the USB list. The numbers start from a different base for each element, so
    // mixed-up fields are noticed: entry 1 has vendor 4097, product 8193, device 51 and parent 41.
    // Odd entries are external, authorized and EHCI, even ones internal, not authorized and OHCI.
    // expect_usb_entry repeats the same formulas, so the two must change together.
    const std::string n = std::to_string(i);
    return element("usbDeviceAttached",
                   element("portNum", n) +
                       element("usbDevice", element("vendorId", std::to_string(0x1000 + i)) +
                                                element("productId", std::to_string(0x2000 + i)) +
                                                element("deviceClass", "9") + element("subClass", "1") +
                                                element("protocol", "2") + element("deviceId", std::to_string(50 + i)) +
                                                element("deviceParentId", std::to_string(40 + i)) +
                                                element("deviceIntExtStatus", i % 2 ? "external" : "internal")) +
                       element("productName", "usb-" + n) + element("productSerial", "serial-" + n) +
                       element("authorized", i % 2 ? "true" : "false") +
                       element("hostController", i % 2 ? "hostControllerEhci" : "hostControllerOhci"));
}

std::string monitor_attached_xml(uint32_t i)
{
    // A monitor's vendor and product ids are text, unlike those of a USB device, so each string
    // gets its own letter before the index: monitor 2 has "v2", "p2", "d2" and "s2".
    const std::string n = std::to_string(i);
    const std::string monitor = element("vendorId", "v" + n) + element("productId", "p" + n) +
                                element("productName", "monitor-" + n) + element("productDate", "d" + n) +
                                element("productSerial", "s" + n);
    return element("monitorAttached", element("portNum", n) + element("monitor", monitor));
}

// An inventory answer with usb and monitors entries; monitors < 0 leaves the monitor list out.
std::string inventory_body(uint32_t usb, int monitors)
{
    // With no USB entries the list element is still sent, just empty. A negative monitor count
    // skips the loop below and then leaves out the list element too, which is a different answer
    // from a count of 0.
    std::string devices, screens;
    for (uint32_t i = 0; i < usb; ++i)
        devices += usb_attached_xml(i);
    for (int i = 0; i < monitors; ++i)
        screens += monitor_attached_xml(static_cast<uint32_t>(i));
    // The answer is the operation's name with "Response" appended, around the parameter element
    // that holds both lists.
    return element("tamsu:getInventoryResponse",
                   element("inventoryParams", element("usbDevicesAttached", devices) +
                                                  (monitors < 0 ? "" : element("monitorsAttached", screens))));
}

// A record in which each byte, those of both arrays included, holds the fill pattern, so that
// untouched_bytes can tell later what a get has left alone.
valt_vorn_dalocl_inventory_params untouched_inventory()
{
    valt_vorn_dalocl_inventory_params p;
    std::memset(&p, kUntouched, sizeof p);
    return p;
}

// Compares byte by byte, so padding between members counts too. A size of 0 gives true, which is
// what the inventory test needs when a list fills its array and no entry is left over.
bool untouched_bytes(const void *p, size_t size)
{
    const auto *bytes = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != kUntouched)
            return false;
    return true;
}

// Checks one entry against what usb_attached_xml made for the same index. The words on the wire
// arrive as numbers that follow the parity of i: internal, false and OHCI are 0, while external,
// true and EHCI are 1.
void expect_usb_entry(const valt_vorn_dalocl_usb_device_attached_params &e, uint32_t i)
{
    EXPECT_EQ(i, e.port_num);
    EXPECT_EQ(0x1000 + i, e.usb_device.vendor_id);
    EXPECT_EQ(0x2000 + i, e.usb_device.product_id);
    EXPECT_EQ(9u, e.usb_device.device_class);
    EXPECT_EQ(1u, e.usb_device.sub_class);
    EXPECT_EQ(2u, e.usb_device.protocol);
    EXPECT_EQ(50 + i, e.usb_device.device_id);
    EXPECT_EQ(40 + i, e.usb_device.device_parent_id);
    EXPECT_EQ(i % 2, e.usb_device.device_int_ext_status);
    // The names are compared as C strings, so the library must have ended them with a NUL.
    EXPECT_EQ("usb-" + std::to_string(i), e.product_name);
    EXPECT_EQ("serial-" + std::to_string(i), e.product_serial);
    EXPECT_EQ(i % 2, e.authorized);
    EXPECT_EQ(i % 2, e.host_controller_type);
}

// A device may report more entries than the record has room for, 16 USB devices and 4 monitors.
// The get then still succeeds, keeps the first ones, drops the rest and reports the number it
// stored, not the number it received.
TEST_F(Settings, InventoryListsAreCutToTheirRooms)
{
    struct Case {
        uint32_t usb;
        int monitors;
        int32_t usb_count, monitor_count;
    };
    // The cases run through more entries than fit, exactly as many, fewer, empty lists, and an
    // answer with no monitor list. In the first one 20 devices and 5 monitors become 16 and 4; in
    // the last the absent list counts as 0 monitors and is no error.
    const Case cases[] = {{20, 5, 16, 4}, {16, 4, 16, 4}, {3, 1, 3, 1}, {0, 0, 0, 0}, {2, -1, 2, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.usb) + " USB devices, " + std::to_string(c.monitors) + " monitors");
        answer_once(inventory_body(c.usb, c.monitors));
        // Each case starts from a fresh record, or entries left by a longer list before it would
        // be taken for writes of this one.
        auto p = untouched_inventory();
        ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_get_inventory(handle_, url_.c_str(), &p));
        // These are ASSERTs because the expected counts bound the loops below: reading entries the
        // get did not report would compare fill bytes as strings.
        ASSERT_EQ(c.usb_count, p.usb_device_attached_array_size);
        ASSERT_EQ(c.monitor_count, p.monitor_attached_array_size);
        for (int32_t i = 0; i < c.usb_count; ++i)
            expect_usb_entry(p.usb_device_attached_array[i], static_cast<uint32_t>(i));
        // Entries keep the order of the answer, so index i here is the i that monitor_attached_xml
        // was given.
        for (int32_t i = 0; i < c.monitor_count; ++i) {
            const valt_vorn_dalocl_monitor_attached_params &m = p.monitor_attached_array[i];
            const std::string n = std::to_string(i);
            EXPECT_EQ(static_cast<uint32_t>(i), m.port_num);
            EXPECT_EQ("v" + n, m.monitor.vendor_id);
            EXPECT_EQ("p" + n, m.monitor.product_id);
            EXPECT_EQ("monitor-" + n, m.monitor.product_name);
            EXPECT_EQ("d" + n, m.monitor.product_date);
            EXPECT_EQ("s" + n, m.monitor.product_serial);
        }
        // entries beyond the counts are left as they were
        EXPECT_TRUE(untouched_bytes(p.usb_device_attached_array + c.usb_count,
                                    sizeof p.usb_device_attached_array[0] * (16 - c.usb_count)));
        // The check starts at the first unused entry and runs to the end of the array: with 1
        // monitor it covers three entries, with 4 it covers no bytes.
        EXPECT_TRUE(untouched_bytes(p.monitor_attached_array + c.monitor_count,
                                    sizeof p.monitor_attached_array[0] * (4 - c.monitor_count)));
    }
}

// The first occurrence of from in text replaced by to.
std::string with(std::string text, const std::string &from, const std::string &to)
{
    // A text that is not found is reported and the input returned as it was, since replace would
    // throw on a position of npos. The test then also fails on its expected result.
    const size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST_F(Settings, InventoryEntriesThatDoNotReadFailTheGet)
{
    // Two entries in each list. The replacements below hit the first occurrence, and as entry 0 is
    // the one with OHCI and internal, it is the first USB entry that breaks.
    const std::string body = inventory_body(2, 2);
    // Longer than the name field of a monitor, so the string is refused as a whole instead of
    // being cut. The log line is expected to show it in full.
    const std::string long_name(300, 'n');
    struct Case {
        const char *name;
        std::string body;
        std::string line;
        // what of the first USB entry is written: its port, its names, its device's ids
        bool port, names, ids;
    };
    // The flags follow the order in which an entry is filled: the port, then the check that the
    // device is there, then the names, the host controller, the device's ids and last its
    // internal/external status. A bad host controller therefore leaves the ids unwritten, while a
    // bad status comes after them. The monitors are read after the USB list, so a broken monitor
    // leaves the first USB entry complete.
    const Case cases[] = {
        {"host controller 2", with(body, "hostControllerOhci", "2"),
         "soap_call_tamsu__getInventory returned invalid hostController 2", true, true, false},
        {"internal/external status 2", with(body, "internal", "2"),
         "soap_call_tamsu__getInventory returned invalid internal/external status 2", true, true, true},
        {"a USB entry without its device", without(body, "usbDevice"),
         "vorn_dalocl_client_rpc_get_inventory failed: the response has no usbDevice", true, false, false},
        {"a monitor name of 300 characters", with(body, "monitor-0", long_name),
         "vorn_dalocl_client_rpc_get_inventory failed: received string too long (" + long_name + ")", true, true, true},
        {"a monitor without its description", without(body, "monitor"),
         "vorn_dalocl_client_rpc_get_inventory failed: the response has no monitor", true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answer_once(c.body);
        auto p = untouched_inventory();
        const size_t mark = log_mark();
        EXPECT_EQ(VALT_ERR_FAILURE, valt_vorn_dalocl_rpc_get_inventory(handle_, url_.c_str(), &p));
        // Exactly one line: the failure must be logged, and not a second time on its way out.
        EXPECT_EQ(1u, count(log_since(mark), c.line));
        // the count is stored before the entries
        EXPECT_EQ(2, p.usb_device_attached_array_size);
        const valt_vorn_dalocl_usb_device_attached_params &e = p.usb_device_attached_array[0];
        // The port of entry 0 is 0, so this looks for a written zero in place of the fill pattern.
        EXPECT_EQ(c.port, e.port_num == 0);
        // The comparison is limited to the size of the field, because a name that was not written
        // still holds the fill pattern and need not contain a NUL.
        EXPECT_EQ(c.names, std::strncmp(e.product_name, "usb-0", sizeof e.product_name) == 0);
        EXPECT_EQ(c.ids, e.usb_device.device_id == 50);
    }
}

// ---- USB rules --------------------------------------------------------------------------------

// One of the three rule lists: exactly 10 entries without a count, each a specifier (and for the
// authorization lists a wildcard specifier) and a device record of which only the first words are
// a rule's.
struct UsbList {
    // The operation names, followed by the element names of an answer from the outside in: the
    // parameters, the list inside them, and the device inside each list entry.
    const char *get, *set, *params, *array, *device;
    // Selects the layout. A bridge entry has no wildcard specifier, one specifier value less, and
    // two device words in place of five; the methods below turn this flag into numbers.
    bool bridge;
    // The size in bytes of one entry in the caller's array, including the device words that a rule
    // does not use.
    size_t entry_size;
    RecordCall get_call, set_call;

    // The size of the whole record, which is nothing but the array: there is no count in front of
    // it that would say how many entries are in use.
    size_t size() const { return entry_size * VALT_VORN_DALOCL_USB_RULE_ENTRIES; }
    // How many specifier values are valid. They run from 0, so this number is also the smallest
    // invalid one, and the tests use it as such.
    uint32_t specifiers() const { return bridge ? 2 : 3; }
    size_t words() const { return bridge ? 2 : 5; }  // of the device record that belong to a rule
    // The position of the device record in an entry, in bytes: after one 32-bit specifier in a
    // bridge entry, and after the specifier and the wildcard specifier in the other two.
    size_t device_offset() const { return bridge ? 4 : 8; }
    const char *specifier() const { return bridge ? "bridgeSpecifier" : "classIdSpecifier"; }
};

// The tests go through all three lists with the same code, so a difference between the lists
// belongs in a row here or in a method of UsbList.
const UsbList kUsbLists[] = {
    {"getUsbAuth", "setUsbAuth", "usbAuthParams", "usbAuthDevices", "authorizedUsbDevice", false,
     sizeof(valt_vorn_dalocl_authorization_mask_params), record_call(valt_vorn_dalocl_rpc_get_usb_authorization),
     record_call(valt_vorn_dalocl_rpc_set_usb_authorization)},
    {"getUsbUnauth", "setUsbUnauth", "usbUnauthParams", "usbUnauthDevices", "unauthorizedUsbDevice", false,
     sizeof(valt_vorn_dalocl_unauthorization_mask_params), record_call(valt_vorn_dalocl_rpc_get_usb_unauthorization),
     record_call(valt_vorn_dalocl_rpc_set_usb_unauthorization)},
    {"getUsbBridge", "setUsbBridge", "usbBridgeParams", "usbBridgeDevices", "bridgedUsbDevice", true,
     sizeof(valt_vorn_dalocl_bridged_mask_params), record_call(valt_vorn_dalocl_rpc_get_usb_bridged),
     record_call(valt_vorn_dalocl_rpc_set_usb_bridged)},
};

// Reads a 32-bit word out of the raw bytes. memcpy is used because a byte buffer may not be read
// through a pointer to another type; the caller must keep offset + 4 within the buffer.
uint32_t word(const Bytes &r, size_t offset)
{
    uint32_t v = 0;
    std::memcpy(&v, r.data() + offset, 4);
    return v;
}
// The counterpart of word(), with the same limit on the offset.
void put_word(Bytes *r, size_t offset, uint32_t v) { std::memcpy(r->data() + offset, &v, 4); }

// Entry i of a record: specifiers in range, the rule's device words distinct, the rest untouched.
void fill_rule(const UsbList &l, Bytes *r, size_t i, unsigned salt)
{
    // The salt varies the values from test to test. With salt 1, entry 3 of an authorization list
    // gets specifier (3 + 1) % 3 = 1, wildcard (3 + 1) % 4 = 0 and the device words 4010 to 4014.
    const size_t at = i * l.entry_size;
    put_word(r, at, static_cast<uint32_t>((i + salt) % l.specifiers()));
    // In a bridge entry the word at offset 4 is already the first one of the device, so there is
    // nothing to set here.
    if (!l.bridge)
        put_word(r, at + 4, static_cast<uint32_t>((i + salt) % 4));
    // The thousands give the entry and the last digit the word, so a value that lands in the wrong
    // place can be traced to where it came from.
    for (size_t w = 0; w < l.words(); ++w)
        put_word(r, at + l.device_offset() + 4 * w, static_cast<uint32_t>(1000 * (i + 1) + 10 * salt + w));
}
// A complete record of ten rules. The words that fill_rule skips keep the fill pattern, so a
// buffer that starts with the same pattern must be equal to it after a get.
Bytes rules_record(const UsbList &l, unsigned salt)
{
    Bytes r(l.size(), kUntouched);
    for (size_t i = 0; i < VALT_VORN_DALOCL_USB_RULE_ENTRIES; ++i)
        fill_rule(l, &r, i, salt);
    return r;
}

// What a device's answer breaks in one of its rule entries.
enum class Broken { nothing, specifier, any_specifier, device };

// A device's answer with n entries made by fill_rule (numbers for the specifiers), entry `at` broken.
std::string rules_body(const UsbList &l, size_t n, unsigned salt, size_t at = 0, Broken broken = Broken::nothing)
{
    // The order is that of the words in the device record. A bridge rule uses the first two,
    // vendor and product.
    static const char *const kWords[] = {"vendorId", "productId", "deviceClass", "subClass", "protocol"};
    // Sized for n entries and not for ten, because the answer may hold more of them than the
    // record has room for.
    Bytes r(l.entry_size * n, kUntouched);
    std::string entries;
    for (size_t i = 0; i < n; ++i) {
        // The numbers sent come from the same function as the expected records, so a test needs
        // the same salt on both sides to compare them.
        fill_rule(l, &r, i, salt);
        const size_t base = i * l.entry_size;
        const Broken b = i == at ? broken : Broken::nothing;
        std::string device;
        for (size_t w = 0; w < l.words(); ++w)
            device += element(kWords[w], std::to_string(word(r, base + l.device_offset() + 4 * w)));
        // The device sends these three although they are no part of a rule. A get has to skip
        // them, and the tests notice if it does not, as they expect the fill pattern in their
        // place.
        if (!l.bridge)
            device += element("deviceId", "7") + element("deviceParentId", "8") +
                      element("deviceIntExtStatus", "external");
        // The smallest value out of range: 3 for the authorization lists and 2 for the bridge
        // list.
        const uint32_t specifier = b == Broken::specifier ? l.specifiers() : word(r, base);
        // Valid wildcard values end at 3. For the bridge list this reads a device word instead,
        // which does no harm since the element is left out below.
        const uint32_t any = b == Broken::any_specifier ? 4 : word(r, base + 4);
        // One list entry: the specifier, the wildcard specifier where the list has one, and the
        // device unless it is the part to be missing.
        entries += element("usbDevice", element(l.specifier(), std::to_string(specifier)) +
                                            (l.bridge ? "" : element("anySpecifier", std::to_string(any))) +
                                            (b == Broken::device ? "" : element(l.device, device)));
    }
    return element(std::string("tamsu:") + l.get + "Response", element(l.params, element(l.array, entries)));
}

// A round trip through the simulated device: the record is set, the request is looked at, and a
// get into a fresh buffer must give the same bytes.
TEST_F(Settings, UsbRulesSetThenGetAllTenEntries)
{
    for (const UsbList &l : kUsbLists) {
        SCOPED_TRACE(l.set);
        const Bytes record = rules_record(l, 1);
        // The cast is needed because gets and sets share one call type, which takes a writable
        // pointer.
        ASSERT_EQ(VALT_OK, l.set_call(handle_, url_.c_str(), const_cast<unsigned char *>(record.data())));
        const std::string xml = sent(l.set);
        // The search text has no closing '>', so the elements are counted with or without
        // attributes.
        EXPECT_EQ(10u, count(xml, "<" + std::string(l.specifier())));
        // In the record these words hold the fill pattern, so the zeros in the request show that a
        // set does not take them from the caller's memory.
        if (!l.bridge) {
            // a rule's device carries no ids and no internal/external status
            EXPECT_EQ(10u, count(xml, ">0</deviceId>"));
            EXPECT_EQ(10u, count(xml, ">0</deviceParentId>"));
            EXPECT_EQ(10u, count(xml, ">internal</deviceIntExtStatus>"));
        }
        // Starts with the pattern that rules_record uses, so the comparison below covers the words
        // that must be written as well as those that must not.
        Bytes got(l.size(), kUntouched);
        ASSERT_EQ(VALT_OK, l.get_call(handle_, url_.c_str(), got.data()));
        EXPECT_EQ(record, got);  // the device record's last three words are never written
    }
}

// An entry is not skipped because its specifier says unused. As the record has no count, all ten
// go out, and the device gets a complete list with each set.
TEST_F(Settings, UsbRulesUnusedEntriesAreSentToo)
{
    for (const UsbList &l : kUsbLists) {
        SCOPED_TRACE(l.set);
        // Zero is the specifier for an unused entry, so a cleared record is a valid list of ten
        // unused rules.
        Bytes record(l.size(), 0);
        // The entries get different vendor ids, 4000 to 4009, so the last one can be found in the
        // request.
        for (size_t i = 0; i < VALT_VORN_DALOCL_USB_RULE_ENTRIES; ++i)
            put_word(&record, i * l.entry_size + l.device_offset(), static_cast<uint32_t>(4000 + i));
        ASSERT_EQ(VALT_OK, l.set_call(handle_, url_.c_str(), record.data()));
        const std::string xml = sent(l.set);
        EXPECT_EQ(10u, count(xml, l.bridge ? ">usbBridgeUnused<" : ">unused<"));
        EXPECT_EQ(1u, count(xml, ">4009</vendorId>"));  // with their ids as stored
    }
}

TEST_F(Settings, UsbRulesWithSpecifiersOutsideTheirTypeSendNothing)
{
    for (const UsbList &l : kUsbLists) {
        SCOPED_TRACE(l.set);
        struct Change {
            size_t entry, offset;  // the word at offset in the entry
            uint32_t value;
        };
        // One value just past the range in the middle of the list and the largest possible one in
        // the last entry, so a check that stops early or compares as signed numbers is caught.
        std::vector<Change> changes = {{6, 0, l.specifiers()}, {9, 0, 0xffffffffu}};
        // Offset 4 of a bridge entry is a vendor id, for which 4 is an ordinary value, so this
        // change is not made there.
        if (!l.bridge)
            changes.push_back({6, 4, 4});  // the wildcard specifier
        for (const Change &c : changes) {
            // A new valid record for each change, so that the one changed word is the reason for
            // the refusal.
            Bytes r = rules_record(l, 2);
            put_word(&r, c.entry * l.entry_size + c.offset, c.value);
            // The refusal has to come before anything is sent: the valid entries ahead of the
            // broken one must not reach the device.
            expect_refused([&] { return l.set_call(handle_, url_.c_str(), r.data()); });
        }
    }
}

TEST_F(Settings, UsbRulesGetReadsAtMostTenEntries)
{
    for (const UsbList &l : kUsbLists) {
        SCOPED_TRACE(l.get);
        // More than fit, exactly ten, fewer and none. Each of them is a success, and with 12 the
        // last two entries are dropped.
        for (const size_t n : {12, 10, 3, 0}) {
            SCOPED_TRACE(n);
            answer_once(rules_body(l, n, 3));
            Bytes got(l.size(), kUntouched);
            ASSERT_EQ(VALT_OK, l.get_call(handle_, url_.c_str(), got.data()));
            // The expected record is built from this many entries: 10 for an answer of 12, and 3
            // for one of 3.
            const size_t written = std::min<size_t>(n, 10);
            Bytes want(l.size(), kUntouched);
            for (size_t i = 0; i < written; ++i)
                fill_rule(l, &want, i, 3);
            EXPECT_EQ(want, got);  // entries the device did not send are left as they were
        }
        // an absent list writes nothing
        answer_once(element(std::string("tamsu:") + l.get + "Response", element(l.params, "")));
        // Unlike the case of n = 0 above, where an empty list is sent, the list element itself is
        // missing here. Missing parameters around it would fail the get, as
        // ListAnswersWithoutParametersFailTheGet checks.
        Bytes got(l.size(), kUntouched);
        EXPECT_EQ(VALT_OK, l.get_call(handle_, url_.c_str(), got.data()));
        EXPECT_EQ(Bytes(l.size(), kUntouched), got);
    }
}

// An entry that does not read fails the get after the entries before it; the ones after it stay
// as they were.
TEST_F(Settings, UsbRulesEntriesThatDoNotReadFailTheGet)
{
    for (const UsbList &l : kUsbLists) {
        // An invalid value is logged under the name of the SOAP call, and a missing element under
        // the name of the client function, so both are needed for the expected lines.
        const std::string stub = std::string("soap_call_tamsu__") + l.get;
        const std::string function = vorn_dalocl_rpc_table[rpc_id_of(l.get)].client_function;
        // The logged number is the one rules_body puts in for a broken specifier, so the two
        // places have to agree.
        std::vector<std::pair<Broken, std::string>> cases = {
            {Broken::specifier, stub + " returned invalid " + l.specifier() + " " + std::to_string(l.specifiers())},
            {Broken::device, function + " failed: the response has no " + l.device}};
        if (!l.bridge)
            cases.push_back({Broken::any_specifier, stub + " returned invalid anySpecifier 4"});
        for (const auto &[broken, line] : cases) {
            SCOPED_TRACE(line);
            // Entry 3, the fourth, is the broken one; the entries around it are valid, so a get
            // that went on after the failure would be noticed.
            answer_once(rules_body(l, 10, 0, 3, broken));
            Bytes got(l.size(), kUntouched);
            expect_failure([&] { return l.get_call(handle_, url_.c_str(), got.data()); }, line);
            // Just the first three entries are expected. The salt must be the 0 given to
            // rules_body above.
            Bytes want(l.size(), kUntouched);
            for (size_t i = 0; i < 3; ++i)
                fill_rule(l, &want, i, 0);
            // entries 0 to 2 written; the fifth and later untouched
            EXPECT_TRUE(std::equal(want.begin(), want.begin() + 3 * l.entry_size, got.begin()));
            // The comparison goes on after the broken entry and leaves that one out, because some
            // of its words may have been written before the failure.
            EXPECT_TRUE(std::equal(want.begin() + 4 * l.entry_size, want.end(), got.begin() + 4 * l.entry_size));
        }
    }
}

// ---- on-screen queries ------------------------------------------------------------------------

void set_text(char *field, const std::string &text) { std::memcpy(field, text.c_str(), text.size() + 1); }

// The query has room for ten fields, and its count says how many of them are sent. The test checks
// both sides of that border: fields below the count are sent and validated, and fields from it on
// are not even looked at.
TEST_F(Settings, OsdUserQuerySendsTheCountedFields)
{
    auto q = std::make_unique<valt_vorn_dalocl_osd_user_query_params>();
    std::memset(q.get(), 0, sizeof *q);
    set_text(q->title, "title");
    set_text(q->sub_title, "sub");
    q->type = VALT_VORN_DALOCL_OSD_USER_QUERY_TEXT;
    // All ten fields are filled regardless of the count, so a field sent by mistake would show up
    // in the request.
    for (int i = 0; i < VALT_VORN_DALOCL_OSD_FIELDS; ++i) {
        valt_vorn_dalocl_osd_field_descriptor_params &f = q->osd_field_descriptor_array[i];
        set_text(f.tag, "tag" + std::to_string(i));
        set_text(f.label, "label" + std::to_string(i));
        set_text(f.value, "value" + std::to_string(i));
        // The attributes alternate between 0 and 1, the two valid values, and the odd fields are
        // the ones sent as hideText.
        f.attribute = static_cast<uint32_t>(i % 2);
    }
    // The case of 10 must stay last: the refusals below copy the query as this loop leaves it.
    for (const int32_t n : {0, 3, 10}) {
        SCOPED_TRACE(n);
        q->osd_field_descriptor_array_size = n;
        // entries beyond the count are never read
        if (n < VALT_VORN_DALOCL_OSD_FIELDS)
            q->osd_field_descriptor_array[n].attribute = 7;
        ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_set_osd_user_query(handle_, url_.c_str(), q.get()));
        const std::string xml = sent("setOsdUserQuery");
        EXPECT_EQ("osdUserQueryText", vorn_device_sim_xml_text(xml, "type"));
        // The list element is there once even when no field is sent.
        EXPECT_EQ(1u, count(xml, "<fieldArray"));
        EXPECT_EQ(static_cast<size_t>(n), count(xml, "<osdFieldDescriptorParams"));
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(1u, count(xml, ">tag" + std::to_string(i) + "<"));
            EXPECT_EQ(1u, count(xml, ">value" + std::to_string(i) + "<"));
        }
        // With 3 fields just field 1 is odd, so 3 / 2 = 1; with 10 there are 5.
        EXPECT_EQ(static_cast<size_t>(n / 2), count(xml, ">hideText<"));
        // Puts back the valid attribute that was replaced by 7 before the call. The next round
        // uses this field, and would be refused for it.
        if (n < VALT_VORN_DALOCL_OSD_FIELDS)
            q->osd_field_descriptor_array[n].attribute = static_cast<uint32_t>(n % 2);
    }
    // refused before sending: counts outside 0 to 10, the type, a used field's attribute
    const std::function<void(valt_vorn_dalocl_osd_user_query_params &)> refusals[] = {
        [](auto &r) { r.osd_field_descriptor_array_size = 11; },
        [](auto &r) { r.osd_field_descriptor_array_size = -1; },
        [](auto &r) { r.type = 2; },
        [](auto &r) { r.osd_field_descriptor_array[2].attribute = 2; },
        [](auto &r) { std::memset(r.osd_field_descriptor_array[9].label, 'x', VALT_VORN_DALOCL_STRING_SIZE); },
    };
    for (const auto &change : refusals) {
        auto r = std::make_unique<valt_vorn_dalocl_osd_user_query_params>(*q);
        // With all ten fields in use the changes to fields 2 and 9 matter, since fields beyond the
        // count are not checked. The functions that change the count come after this and replace
        // it.
        r->osd_field_descriptor_array_size = 10;
        change(*r);
        expect_refused([&] { return valt_vorn_dalocl_rpc_set_osd_user_query(handle_, url_.c_str(), r.get()); });
    }
}

// A query with two levels of counts: one for the fields, and one in each field for its options.
// The room on both levels is filled, so whatever lies beyond a count would be visible if it were
// sent.
TEST_F(Settings, OsdTextListQuerySendsTheCountedFieldsAndOptions)
{
    auto q = std::make_unique<valt_vorn_dalocl_osd_text_list_query_params>();
    std::memset(q.get(), 0, sizeof *q);
    set_text(q->title, "pick");
    for (int i = 0; i < VALT_VORN_DALOCL_OSD_FIELDS; ++i) {
        valt_vorn_dalocl_osd_text_list_field_params &f = q->osd_text_list_field_descriptor_array[i];
        // The types run through the four valid values, so the first four fields have one of each.
        f.type = static_cast<uint32_t>(i % 4);
        set_text(f.tag, "tag" + std::to_string(i));
        set_text(f.label, "label" + std::to_string(i));
        set_text(f.value, "answer" + std::to_string(i));
        for (int k = 0; k < VALT_VORN_DALOCL_OSD_FIELD_OPTIONS; ++k)
            set_text(f.value_array[k], "option" + std::to_string(i) + "." + std::to_string(k));
        // Field i offers i options, which makes field 0 one without any and gives each field a
        // different number.
        f.value_array_size = i;
    }
    q->osd_text_list_field_descriptor_array_size = 4;
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_set_osd_text_list_query(handle_, url_.c_str(), q.get()));
    const std::string xml = sent("setOsdTextListQuery");
    EXPECT_EQ(4u, count(xml, "<osdTextListFieldDescriptorParams"));
    // Each field has its option list, also field 0, whose list is empty.
    EXPECT_EQ(4u, count(xml, "<valueArray"));
    EXPECT_EQ(0u + 1 + 2 + 3, count(xml, "<osdTextListFieldValueParams"));  // field 3: a list field of 3 options
    EXPECT_EQ(1u, count(xml, ">option3.2<"));
    // Stored in the record, but beyond field 3's count of 3, whose last option is number 2.
    EXPECT_EQ(0u, count(xml, ">option3.3<"));
    // The four fields sent have four different types, so each type's word can occur once.
    EXPECT_EQ(1u, count(xml, ">fieldTypeListOptionalText<"));
    EXPECT_EQ(0u, count(xml, "answer"));  // a field's value is not sent
    EXPECT_EQ(0u, count(xml, ">tag4<"));

    // Each change lies within the counts, in a field or option that would be sent. The last one
    // overwrites option 1 of field 2, the second of its two, so that it has no NUL within its 256
    // bytes.
    const std::function<void(valt_vorn_dalocl_osd_text_list_query_params &)> refusals[] = {
        [](auto &r) { r.osd_text_list_field_descriptor_array_size = 11; },
        [](auto &r) { r.osd_text_list_field_descriptor_array_size = -1; },
        [](auto &r) { r.osd_text_list_field_descriptor_array[3].type = 4; },
        [](auto &r) { r.osd_text_list_field_descriptor_array[1].value_array_size = 11; },
        [](auto &r) { r.osd_text_list_field_descriptor_array[1].value_array_size = -1; },
        [](auto &r) { std::memset(r.osd_text_list_field_descriptor_array[2].value_array[1], 'x', 256); },
    };
    for (const auto &change : refusals) {
        // The copy keeps the count of 4, so a refusal comes from the change alone.
        auto r = std::make_unique<valt_vorn_dalocl_osd_text_list_query_params>(*q);
        change(*r);
        expect_refused([&] { return valt_vorn_dalocl_rpc_set_osd_text_list_query(handle_, url_.c_str(), r.get()); });
    }
}

// ---- passwords ---------------------------------------------------------------------------------

TEST_F(Settings, SetAndCheckPassword)
{
    // A check has three outcomes, each with its own code: the password matches, the device answers
    // that it does not, or there is no answer at all. A caller can thus tell a wrong password from
    // a device that is gone.
    valt_vorn_dalocl_password_params p{};
    set_text(p.password, "pw-one");
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_set_password(handle_, url_.c_str(), &p));
    EXPECT_EQ(VALT_OK, valt_vorn_dalocl_rpc_check_password(handle_, url_.c_str(), &p));
    set_text(p.password, "pw-two");
    EXPECT_EQ(VALT_ERR_PASSWORD, valt_vorn_dalocl_rpc_check_password(handle_, url_.c_str(), &p));
    // The device stops answering, with the password still wrong, so the timeout has to come from
    // the connection and not from the comparison.
    ASSERT_EQ(VALT_OK, vorn_device_sim_set_present(sim(), device_, false));
    EXPECT_EQ(VALT_ERR_TIMEOUT, valt_vorn_dalocl_rpc_check_password(handle_, url_.c_str(), &p));
    ASSERT_EQ(VALT_OK, vorn_device_sim_set_present(sim(), device_, true));
}

// No password reaches the log: not from the operations that send one, when they succeed or fail,
// not from a received password that does not fit, not from the message dump.
TEST_F(Settings, PasswordsNeverReachTheLog)
{
    // The final check searches for the first part of this word, so a password that was cut short
    // in the log is found as well. The word must not occur in the log for another reason.
    const std::string secret = "Sesame-7c1d";
    // The message dump writes whole requests and answers to the log and is the likeliest way for a
    // password to get there, so it has to be on before the first call.
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_enable_soap_debug_log(1));
    const size_t mark = log_mark();
    valt_vorn_dalocl_password_params p{};
    set_text(p.password, secret);
    valt_vorn_dalocl_rdp_config_params rdp{};
    set_text(rdp.password, secret);
    valt_vorn_dalocl_start_firmware_download_params firmware{};
    set_text(firmware.password, secret);
    valt_vorn_dalocl_start_osd_logo_download_params logo{};
    set_text(logo.password, secret);
    // The order matters: check_password succeeds because the same password was set before it, and
    // the last get receives the one that set_rdp_config stored, so the password also travels in an
    // answer.
    const std::function<int32_t()> calls[] = {
        [&] { return valt_vorn_dalocl_rpc_set_password(handle_, url_.c_str(), &p); },
        [&] { return valt_vorn_dalocl_rpc_check_password(handle_, url_.c_str(), &p); },
        [&] { return valt_vorn_dalocl_rpc_set_rdp_config(handle_, url_.c_str(), &rdp); },
        [&] { return valt_vorn_dalocl_rpc_set_start_firmware_download(handle_, url_.c_str(), &firmware); },
        [&] { return valt_vorn_dalocl_rpc_set_start_osd_logo_download(handle_, url_.c_str(), &logo); },
        [&] { return valt_vorn_dalocl_rpc_get_rdp_config(handle_, url_.c_str(), &rdp); },
    };
    for (const auto &c : calls)
        EXPECT_EQ(VALT_OK, c());
    // the same operations answered with a fault, and a received password too long for its field
    set_fault(device_, "*", soap_fault(true, "rejected"));
    // Again the same calls, now for the messages logged on failure, where a request or its values
    // might be quoted.
    for (const auto &c : calls)
        EXPECT_EQ(VALT_ERR_FAILURE, c());
    // Without this the fault set for all operations could meet the next request before the
    // prepared answer does.
    ASSERT_EQ(VALT_OK, vorn_device_sim_clear_faults(sim(), device_));
    // The password becomes 11 + 256 = 267 characters long, too long for its field. It starts with
    // the secret, so an error message that quoted it would be caught.
    answer_once("getRdpConfig", "password", secret + std::string(256, 'x'));
    EXPECT_EQ(VALT_ERR_FAILURE, valt_vorn_dalocl_rpc_get_rdp_config(handle_, url_.c_str(), &rdp));
    EXPECT_EQ(VALT_OK, valt_vorn_dalocl_enable_soap_debug_log(0));
    const std::string log = log_since(mark);
    // For other strings this message quotes the text it received, as in the inventory test; for a
    // password the parentheses stay empty.
    EXPECT_EQ(1u, count(log, "vorn_dalocl_client_rpc_get_rdp_config failed: received string too long ()"));
    EXPECT_NE(std::string::npos, log.find("<password xsi:type=\"xsd:string\">***<"));  // the dump ran, masked
    EXPECT_EQ(std::string::npos, log.find("Sesame")) << log;
}

}  // namespace
