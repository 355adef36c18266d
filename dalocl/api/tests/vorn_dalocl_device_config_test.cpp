// Device configuration against the simulated device over TLS: peripherals, monitor emulation and
// audio, the services (event log filter, heartbeat, DNS SRV, NTP, label, SNMP, wake-on-LAN), VDM,
// certificates and network extension, device state, syslog and 802.1X as flat records driven through
// one table; then the records with rules of their own: secondary attributes, the event log and the
// resets, the VDM broker cache, certificate store slots, DHCP option values, the display topology and
// the event test; passwords in the log and malformed answers.
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dalocl_record_tests.h"
#include "valt_vorn_dalocl_rpc_table.h"

namespace {

using namespace dalocl_test;

// These short names wrap the DALOCL_ macros of the shared test header so that a row of the
// settings table stays readable. Each use names a record type, a member of it and the XML element
// that carries it; CHOICE also takes the names its values travel by. They must stand before
// NE_ADDRESS_PAIR is expanded, because that macro is built from TEXT and NUMBER.
#define TEXT DALOCL_TEXT
#define SECRET DALOCL_SECRET
#define FLAG DALOCL_FLAG
#define NUMBER DALOCL_NUMBER
#define CHOICE DALOCL_CHOICE

// Takes the field by value and hands back the changed copy, so it can wrap a CHOICE right inside
// an initializer list. The settings table needs it for the event log filter mode, whose XML
// element is "mode" while its logged name is "eventLogFilterModeType".
Field logged_as(Field f, const char *name)
{
    f.logged = name;
    return f;
}

// Gives two table fields for one address of the list macro: the address as text and its prefix
// length as a number. A pair (foo, Foo) becomes the members foo and foo_prefix_length with the
// elements "Foo" and "FooPrefixLength". The comma at the end joins the expansions to each other,
// and a trailing comma is legal where the list closes the braces. NE is the alias declared in
// settings(), so the macro works only where that alias is in scope.
#define NE_ADDRESS_PAIR(name, camel) TEXT(NE, name, #camel), NUMBER(NE, name##_prefix_length, #camel "PrefixLength"),

// Describes the flat records as data for the table tests and the password test. A row gives a key,
// the get and set operations, the record's size, its fields, the two calls and the element that
// wraps the parameters in the get answer. A direction that a record lacks has an empty operation
// name and a null call: the local address mask and the root certificate can only be set, the
// device state can only be read. The order of the initializers must follow the members of Setting.
const std::vector<Setting> &settings()
{
    using PP = valt_vorn_dalocl_osd_peripherals_params;
    using AU = valt_vorn_dalocl_audio_params;
    using ME = valt_vorn_dalocl_monitor_emulation_params;
    using FM = valt_vorn_dalocl_event_log_filter_mode_params;
    using HB = valt_vorn_dalocl_vorn_heartbeat_params;
    using DS = valt_vorn_dalocl_dns_srv_discovery_params;
    using NT = valt_vorn_dalocl_ntp_params;
    using LB = valt_vorn_dalocl_label_params;
    using SN = valt_vorn_dalocl_snmp_trap_params;
    using WL = valt_vorn_dalocl_wake_on_lan_params;
    using VD = valt_vorn_dalocl_vdm_params;
    using VM = valt_vorn_dalocl_vdm_local_address_mask_params;
    using VK = valt_vorn_dalocl_vdm_kiosk_mode_params;
    using VL = valt_vorn_dalocl_vdm_logon_params;
    using VH = valt_vorn_dalocl_vdm_help_desk_params;
    using RC = valt_vorn_dalocl_root_certificate_params;
    using NE = valt_vorn_dalocl_network_extension_params;
    using DV = valt_vorn_dalocl_device_state_params;
    using SL = valt_vorn_dalocl_syslog_params;
    using AX = valt_vorn_dalocl_authentication_8021x_params;
    // A local static is built once, on the first call, and lives to the end of the program, so
    // tests can keep references to its rows and fields. Member names and element names need not
    // match: keyboard_repeat_rate travels as "keyboardRepeatPeriod". A row with the wrong element
    // name fails its table tests, so a new member of a record belongs here as well.
    static const std::vector<Setting> table = {
        {"OsdPeripherals", "getOsdPeripherals", "setOsdPeripherals", sizeof(PP),
         {NUMBER(PP, mouse_pointer_scale, "mousePointerScale"), NUMBER(PP, keyboard_repeat_delay, "keyboardRepeatDelay"),
          NUMBER(PP, keyboard_repeat_rate, "keyboardRepeatPeriod")},
         record_call(valt_vorn_dalocl_rpc_get_osd_peripherals), record_call(valt_vorn_dalocl_rpc_set_osd_peripherals),
         "osdPeripheralsParams"},
        {"Audio", "getAudio", "setAudio", sizeof(AU),
         {FLAG(AU, enable_audio, "enableAudio"), FLAG(AU, enable_audio_compression, "enableAudioCompression")},
         record_call(valt_vorn_dalocl_rpc_get_audio), record_call(valt_vorn_dalocl_rpc_set_audio), "audioParams"},
        {"MonitorEmulation", "getMonitorEmulation", "setMonitorEmulation", sizeof(ME),
         {FLAG(ME, enable_dvi1_monitor_emulation, "enableDvi1MonitorEmulation"),
          FLAG(ME, enable_dvi2_monitor_emulation, "enableDvi2MonitorEmulation"),
          FLAG(ME, enable_dvi3_monitor_emulation, "enableDvi3MonitorEmulation"),
          FLAG(ME, enable_dvi4_monitor_emulation, "enableDvi4MonitorEmulation")},
         record_call(valt_vorn_dalocl_rpc_get_monitor_emulation), record_call(valt_vorn_dalocl_rpc_set_monitor_emulation),
         "monitorEmulationParams"},
        {"EventLogFilterMode", "getEventLogFilterMode", "setEventLogFilterMode", sizeof(FM),
         {logged_as(CHOICE(FM, mode, "mode", "eventLogFilterModeTerse", "eventLogFilterModeVerbose",
                           "eventLogFilterModeConfigurable"),
                    "eventLogFilterModeType")},
         record_call(valt_vorn_dalocl_rpc_get_event_log_filter_mode),
         record_call(valt_vorn_dalocl_rpc_set_event_log_filter_mode), "eventLogFilterModeParams"},
        {"VornHeartbeat", "getVornHeartbeat", "setVornHeartbeat", sizeof(HB),
         {FLAG(HB, enable, "enable"), NUMBER(HB, interval, "interval")},
         record_call(valt_vorn_dalocl_rpc_get_vorn_heartbeat), record_call(valt_vorn_dalocl_rpc_set_vorn_heartbeat),
         "vornHeartbeatParams"},
        {"DnsSrvDiscovery", "getDnsSrvDiscovery", "setDnsSrvDiscovery", sizeof(DS),
         {FLAG(DS, enable_dns_srv_discovery, "enableDnsSrvDiscovery"),
          NUMBER(DS, dns_srv_discovery_delay, "dnsSrvDiscoveryDelay")},
         record_call(valt_vorn_dalocl_rpc_get_dns_srv_discovery), record_call(valt_vorn_dalocl_rpc_set_dns_srv_discovery),
         "dnsSrvDiscoveryParams"},
        {"Ntp", "getNtp", "setNtp", sizeof(NT),
         {TEXT(NT, hostname, "hostname"), NUMBER(NT, port, "port"), NUMBER(NT, query_interval, "queryInterval"),
          FLAG(NT, enable_dst, "enableDst"), TEXT(NT, time_zone_offset, "timeZoneOffset")},
         record_call(valt_vorn_dalocl_rpc_get_ntp), record_call(valt_vorn_dalocl_rpc_set_ntp), "ntpParams"},
        {"Label", "getLabel", "setLabel", sizeof(LB),
         {TEXT(LB, tamsu_device_name, "tamsuDeviceName"), TEXT(LB, tamsu_device_description, "tamsuDeviceDescription"),
          TEXT(LB, generic_tag, "genericTag")},
         record_call(valt_vorn_dalocl_rpc_get_label), record_call(valt_vorn_dalocl_rpc_set_label), "labelParams"},
        {"SnmpTrap", "getSnmpTrap", "setSnmpTrap", sizeof(SN),
         {TEXT(SN, snmp_nms_address, "snmpNmsAddress"), FLAG(SN, enable_snmp_cold_start_trap, "enableSnmpColdStartTrap"),
          FLAG(SN, enable_snmp_v1_traps, "enableSnmpV1Traps"), FLAG(SN, enable_snmp_v2c_traps, "enableSnmpV2cTraps"),
          FLAG(SN, enable_snmp_v3_traps, "enableSnmpV3Traps")},
         record_call(valt_vorn_dalocl_rpc_get_snmp_trap), record_call(valt_vorn_dalocl_rpc_set_snmp_trap),
         "snmpTrapParams"},
        {"Wol", "getWol", "setWol", sizeof(WL),
         {FLAG(WL, enable_wol, "enableWol"), TEXT(WL, wol_host_mac_addr, "wolHostMacAddr"),
          TEXT(WL, wol_host_address, "wolHostAddress")},
         record_call(valt_vorn_dalocl_rpc_get_wake_on_lan), record_call(valt_vorn_dalocl_rpc_set_wake_on_lan),
         "wolParams"},
        {"Vdm", "getVdm", "setVdm", sizeof(VD),
         {TEXT(VD, vdm_server_address, "vdmServerAddress"), NUMBER(VD, vdm_server_port, "vdmServerPort"),
          FLAG(VD, enable_vdm_ssl, "enableVdmSsl"), FLAG(VD, enable_vdm_auto_connect, "enableVdmAutoConnect")},
         record_call(valt_vorn_dalocl_rpc_get_vdm), record_call(valt_vorn_dalocl_rpc_set_vdm), "vdmParams"},
        {"VdmLocalAddressMask", "", "setVdmLocalAddressMask", sizeof(VM),
         {TEXT(VM, vdm_server_base_address, "vdmServerBaseAddress"),
          TEXT(VM, vdm_server_local_address_mask, "vdmServerLocalAddressMask")},
         nullptr, record_call(valt_vorn_dalocl_rpc_set_vdm_local_address_mask), ""},
        {"VdmKioskMode", "getVdmKioskMode", "setVdmKioskMode", sizeof(VK),
         {FLAG(VK, enable_vdm_kiosk_mode, "enableVdmKioskMode"),
          FLAG(VK, enable_vdm_kiosk_mode_custom_username_form, "enableVdmKioskModeCustomUsernameForm"),
          TEXT(VK, vdm_kiosk_mode_custom_username, "vdmKioskModeCustomUsername"),
          SECRET(VK, vdm_kiosk_mode_password, "vdmKioskModePassword")},
         record_call(valt_vorn_dalocl_rpc_get_vdm_kiosk_mode), record_call(valt_vorn_dalocl_rpc_set_vdm_kiosk_mode),
         "vdmKioskModeParams"},
        {"VdmLogon", "getVdmLogon", "setVdmLogon", sizeof(VL),
         {CHOICE(VL, vdm_logon_mode, "vdmLogonMode", "vdmLogonModeManual", "vdmLogonModeAuto"),
          TEXT(VL, vdm_logon_username, "vdmLogonUsername"), SECRET(VL, vdm_logon_password, "vdmLogonPassword"),
          TEXT(VL, vdm_logon_domain_name, "vdmLogonDomainName")},
         record_call(valt_vorn_dalocl_rpc_get_vdm_logon), record_call(valt_vorn_dalocl_rpc_set_vdm_logon),
         "vdmLogonParams"},
        {"VdmHelpDesk", "getVdmHelpDesk", "setVdmHelpDesk", sizeof(VH),
         {CHOICE(VH, vdm_help_desk_mode, "vdmHelpDeskMode", "vdmHelpDeskModeDisabled", "vdmHelpDeskModeEnabled"),
          TEXT(VH, vdm_help_desk_server_uri, "vdmHelpDeskServerUri"), TEXT(VH, vdm_help_desk_username, "vdmHelpDeskUsername"),
          SECRET(VH, vdm_help_desk_password, "vdmHelpDeskPassword"),
          TEXT(VH, vdm_help_desk_domain_name, "vdmHelpDeskDomainName"),
          TEXT(VH, vdm_help_desk_desktop_pool_name, "vdmHelpDeskDesktopPoolName"),
          TEXT(VH, vdm_help_desk_link_text, "vdmHelpDeskLinkText")},
         record_call(valt_vorn_dalocl_rpc_get_vdm_help_desk), record_call(valt_vorn_dalocl_rpc_set_vdm_help_desk),
         "vdmHelpDeskParams"},
        {"RootCertificate", "", "setRootCertificate", sizeof(RC), {TEXT(RC, root_certificate, "rootCertificate")},
         nullptr, record_call(valt_vorn_dalocl_rpc_set_root_certificate), ""},
        {"NetworkExtension", "getNetworkExtension", "setNetworkExtension", sizeof(NE),
         {FLAG(NE, enable_ipv4, "enableIpv4"), FLAG(NE, enable_ipv6, "enableIpv6"),
          TEXT(NE, ipv4_domain_name, "ipv4DomainName"), TEXT(NE, ipv6_domain_name, "ipv6DomainName"),
          TEXT(NE, ipv4_fqdn, "ipv4Fqdn"), TEXT(NE, ipv6_fqdn, "ipv6Fqdn"), FLAG(NE, enable_dhcpv6, "enableDhcpv6"),
          FLAG(NE, enable_slaac, "enableSlaac"), VALT_VORN_DALOCL_IPV6_EXTENSION_ADDRESS_LIST(NE_ADDRESS_PAIR)},
         record_call(valt_vorn_dalocl_rpc_get_network_extension), record_call(valt_vorn_dalocl_rpc_set_network_extension),
         "networkExtensionParams"},
        {"DeviceState", "getDeviceState", "", sizeof(DV),
         {TEXT(DV, unique_id, "uniqueId"), TEXT(DV, mac_addr, "macAddr"),
          CHOICE(DV, device_type, "deviceType", "client", "host"), TEXT(DV, firmware_version, "firmwareVersion"),
          TEXT(DV, firmware_build_id, "firmwareBuildId"), TEXT(DV, dalo_protocol_version, "daloProtocolVersion"),
          NUMBER(DV, up_time_seconds, "upTimeSeconds")},
         record_call(valt_vorn_dalocl_rpc_get_device_state), nullptr, "deviceStateParams"},
        {"Syslog", "getSyslog", "setSyslog", sizeof(SL),
         {TEXT(SL, hostname, "hostname"), NUMBER(SL, port, "port"), NUMBER(SL, facility, "facility")},
         record_call(valt_vorn_dalocl_rpc_get_syslog), record_call(valt_vorn_dalocl_rpc_set_syslog), "syslogParams"},
        {"Authentication8021x", "getAuthentication8021x", "setAuthentication8021x", sizeof(AX),
         {CHOICE(AX, enable, "enable", "auth8021xEnableModeDisabled", "auth8021xEnableModeEnabled"),
          CHOICE(AX, authentication_type, "authenticationType", "auth8021xAuthenticationTLS"),
          TEXT(AX, identity, "identity"), SECRET(AX, password, "password")},
         record_call(valt_vorn_dalocl_rpc_get_authentication_8021x),
         record_call(valt_vorn_dalocl_rpc_set_authentication_8021x), "auth8021xParams"},
    };
    return table;
}

// Adds nothing to RecordTest; the type of its own gives these tests their own suite name. The
// handle, the URL, the simulated device and helpers such as store, sent and answer_once are
// inherited.
class DeviceConfig : public RecordTest {};

// Fills a whole record with the kUntouched byte before a read, so a test can tell what the call
// wrote from what it left alone. A 32-bit member that was not written then reads 0x5a5a5a5a, and a
// text begins with the letter Z. Filling by memset is valid only for plain records without
// constructors or pointers to own. Members that tell a call what to read, such as a name or a
// slot, must be set after this.
template <typename Record>
Record untouched_record()
{
    Record r;
    std::memset(&r, kUntouched, sizeof r);
    return r;
}

// Copies a text with its NUL into a fixed field. The field's size is deduced from the array, so a
// plain pointer does not compile. A text of N - 1 characters just fits.
template <size_t N>
void put(char (&field)[N], const std::string &text)
{
    // A failed ASSERT leaves only this function: the test itself goes on with the field unchanged.
    // The bytes after the copied NUL keep their old contents, which matters to the tests that
    // compare whole records with memcmp.
    ASSERT_LT(text.size(), N);
    std::memcpy(field, text.c_str(), text.size() + 1);
}

// The XML of n items, each <item><member>text i</member></item> (texts from make(i)).
std::string items(const char *item, const char *member, size_t n, const std::function<std::string(size_t)> &make)
{
    // The texts go into the XML as they are, without escaping, so make must not return characters
    // such as < or &. Two items of "log" and "logString" with the texts a and b give
    // <log><logString>a</logString></log><log><logString>b</logString></log>; n of 0 gives an
    // empty string.
    std::string xml;
    for (size_t i = 0; i < n; ++i)
        xml += std::string("<") + item + "><" + member + ">" + make(i) + "</" + member + "></" + item + ">";
    return xml;
}

// How many elements of that name an XML text holds.
size_t elements(const std::string &xml, const std::string &name)
{
    // Looks for "<name" and then at the character behind it, because a longer name can start the
    // same way: searching for displayTopology also finds "<displayTopologyArray", where the next
    // character is A, and does not count it. Closing tags begin with "</" and are never found. An
    // element with a namespace prefix is not counted unless the prefix is part of the name given.
    size_t n = 0;
    const std::string open = "<" + name;
    for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
        // A match at the very end of the text has no next character; the NUL stands in for it and
        // is not counted.
        const char next = at + open.size() < xml.size() ? xml[at + open.size()] : '\0';
        n += next == '>' || next == ' ' || next == '/' ? 1 : 0;
    }
    return n;
}

// ---- flat records -----------------------------------------------------------------------------

DALOCL_RECORD_TABLE_TESTS(DeviceConfig, settings)

// ---- secondary attributes ---------------------------------------------------------------------

TEST_F(DeviceConfig, NumericAttributesBothWays)
{
    // a device knows only the attributes it has
    store("SecondaryAttrib/sessionLostTimeout", [](std::string *xml) {
        // The name inside the stored XML is set to match the key, since a read takes the name from
        // the device's answer. An ASSERT in this lambda ends only the lambda, not the test.
        ASSERT_TRUE(vorn_device_sim_xml_replace(xml, "name", "sessionLostTimeout"));
    });
    // The values are both ends of the 32-bit range and one between them. The first value past the
    // end, 4294967296, is one of the malformed answers at the end of the file. Each round sets
    // first and then reads, so the read must return what this round stored and not the value of
    // the round before.
    for (const uint32_t value : {0u, 30u, 4294967295u}) {
        valt_vorn_dalocl_secondary_attrib_params attribute{};
        put(attribute.name, "sessionLostTimeout");
        attribute.value = value;
        ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_set_secondary_attrib(handle_, url_.c_str(), &attribute));
        EXPECT_EQ(std::to_string(value), vorn_device_sim_xml_text(sent("setSecondaryAttrib"), "value"));
        auto read = untouched_record<valt_vorn_dalocl_secondary_attrib_params>();
        // The name is input to the read and says which attribute to fetch; the value still holds
        // the fill pattern, so a correct value afterwards can only come from the answer.
        put(read.name, "sessionLostTimeout");
        ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_get_secondary_attrib(handle_, url_.c_str(), &read));
        EXPECT_STREQ("sessionLostTimeout", read.name);
        EXPECT_EQ(value, read.value);
        EXPECT_EQ("sessionLostTimeout", vorn_device_sim_xml_text(sent("getSecondaryAttrib"), "name"));
    }

    // the record takes the name the device answers, also when it differs
    answer_once("<tamsu:getSecondaryAttribResponse><secondaryAttribParams><name>mtuSize</name><value>1500</value>"
                "</secondaryAttribParams></tamsu:getSecondaryAttribResponse>");
    valt_vorn_dalocl_secondary_attrib_params read{};
    put(read.name, "sessionLostTimeout");
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_get_secondary_attrib(handle_, url_.c_str(), &read));
    EXPECT_STREQ("mtuSize", read.name);
    EXPECT_EQ(1500u, read.value);

    // an attribute the device lacks; the same text as a Receiver fault is a failure
    valt_vorn_dalocl_secondary_attrib_params missing{};
    // Nothing was stored for this name, so the simulated device turns down both directions, and
    // the library reports that as not supported and not as a general failure.
    put(missing.name, "enableFoo");
    EXPECT_EQ(VALT_ERR_NOT_SUPPORTED, valt_vorn_dalocl_rpc_get_secondary_attrib(handle_, url_.c_str(), &missing));
    EXPECT_EQ(VALT_ERR_NOT_SUPPORTED, valt_vorn_dalocl_rpc_set_secondary_attrib(handle_, url_.c_str(), &missing));
    // The first argument of soap_fault picks the side that is blamed: true makes it a Receiver
    // fault. The text has other words before the attribute and a colon after it, so the library
    // must find the phrase within the text and not compare the whole of it.
    vorn_device_sim_fault fault = soap_fault(false, "the attribute enableFoo: not supported!");
    fault.count = 1;
    set_fault(device_, "getSecondaryAttrib", fault);
    // The record still holds the name mtuSize from the read above while the fault speaks of
    // enableFoo. The result therefore follows from the fault alone; the name in the text is not
    // compared with the name asked for.
    EXPECT_EQ(VALT_ERR_NOT_SUPPORTED, valt_vorn_dalocl_rpc_get_secondary_attrib(handle_, url_.c_str(), &read));
    fault = soap_fault(true, "enableFoo not supported!");
    fault.count = 1;
    set_fault(device_, "getSecondaryAttrib", fault);
    // The text says "not supported" again, but a Receiver fault means the device failed to handle
    // a proper request, so it must not be taken for a missing attribute.
    EXPECT_EQ(VALT_ERR_FAILURE, valt_vorn_dalocl_rpc_get_secondary_attrib(handle_, url_.c_str(), &read));

    // an empty name goes as an empty string
    store("SecondaryAttrib/", [](std::string *xml) { ASSERT_TRUE(vorn_device_sim_xml_replace(xml, "name", "")); });
    // A zeroed record has an empty name. It is a legal name to the library: the set is sent, with
    // an empty element, and is not refused beforehand.
    valt_vorn_dalocl_secondary_attrib_params empty{};
    EXPECT_EQ(VALT_OK, valt_vorn_dalocl_rpc_set_secondary_attrib(handle_, url_.c_str(), &empty));
    EXPECT_EQ("", vorn_device_sim_xml_text(sent("setSecondaryAttrib"), "name"));
}

// The text counterpart of the numeric test. Both the name and the value are fixed fields here, so
// besides the round trip it checks the longest value that fits and what a failed read leaves in
// the record.
TEST_F(DeviceConfig, StringAttributesBothWays)
{
    store("SecondaryStringAttrib/snmpCommunityName",
          [](std::string *xml) { ASSERT_TRUE(vorn_device_sim_xml_replace(xml, "name", "snmpCommunityName")); });
    valt_vorn_dalocl_secondary_string_attrib_params attribute{};
    put(attribute.name, "snmpCommunityName");
    put(attribute.value, "public-7");
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_set_secondary_string_attrib(handle_, url_.c_str(), &attribute));
    auto read = untouched_record<valt_vorn_dalocl_secondary_string_attrib_params>();
    put(read.name, "snmpCommunityName");
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_get_secondary_string_attrib(handle_, url_.c_str(), &read));
    EXPECT_STREQ("snmpCommunityName", read.name);
    EXPECT_STREQ("public-7", read.value);

    // 255 characters of value fit; 256 fail after the name was copied, the value in the message
    const std::string fits(255, 'v'), too_long(256, 'w');
    // The loop holds pointers so that the branch below can tell the two cases apart by address.
    // Both answers carry the name "n2", which differs from the name asked for; that makes a copied
    // name visible after the read.
    for (const std::string *value : {&fits, &too_long}) {
        answer_once("<tamsu:getSecondaryStringAttribResponse><secondaryStringAttribParams><name>n2</name><value>" +
                    *value + "</value></secondaryStringAttribParams></tamsu:getSecondaryStringAttribResponse>");
        read = untouched_record<valt_vorn_dalocl_secondary_string_attrib_params>();
        put(read.name, "snmpCommunityName");
        if (value == &fits) {
            ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_get_secondary_string_attrib(handle_, url_.c_str(), &read));
            EXPECT_EQ(fits, read.value);
        } else {
            // A text that does not fit fails the read; it is never cut to size. For ordinary texts
            // the log quotes the received value in full, which is exactly what must not happen
            // with the password fields tested further down.
            expect_failure([&] { return valt_vorn_dalocl_rpc_get_secondary_string_attrib(handle_, url_.c_str(), &read); },
                           "vorn_dalocl_client_rpc_get_secondary_string_attrib failed: received string too long (" +
                               too_long + ")");
        }
        // Checked for both answers: the name is copied before the value's length is looked at, so
        // it has changed even when the read failed. Swapping these two steps in the library would
        // show up here.
        EXPECT_STREQ("n2", read.name);
    }
    // a name that does not fit fails the numeric read too
    answer_once("<tamsu:getSecondaryAttribResponse><secondaryAttribParams><name>" + too_long +
                "</name><value>1</value></secondaryAttribParams></tamsu:getSecondaryAttribResponse>");
    // The value in this answer is a good one, so the name of 256 characters is the only reason for
    // the failure.
    valt_vorn_dalocl_secondary_attrib_params numeric{};
    expect_failure([&] { return valt_vorn_dalocl_rpc_get_secondary_attrib(handle_, url_.c_str(), &numeric); },
                   "vorn_dalocl_client_rpc_get_secondary_attrib failed: received string too long (" + too_long + ")");
}

// ---- event log and resets ---------------------------------------------------------------------

TEST_F(DeviceConfig, EventLogIsReadInBatchesOfTen)
{
    // The characters <, & and > in the lines have to be escaped on their way to the client and
    // restored by it; the comparison with the original lines below fails if either step is missing
    // or done twice.
    std::vector<std::string> lines;
    for (int i = 0; i < 25; ++i)
        lines.push_back("line " + std::to_string(i) + " <&>");
    ASSERT_EQ(VALT_OK, vorn_device_sim_add_event_log(sim(), device_, lines));
    std::vector<std::string> read;
    std::vector<uint32_t> outstanding;
    // Reading takes lines out of the device's log, so repeated calls walk through it. 25 lines
    // need three calls; the bound of four keeps the loop finite even if the outstanding count
    // never reached zero.
    for (int batch = 0; batch < 4; ++batch) {
        auto log = untouched_record<valt_vorn_dalocl_event_log_params>();
        ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_get_event_log(handle_, url_.c_str(), &log));
        // Guards the two loops below: a size above ten would make them index past the strings of
        // the record.
        ASSERT_LE(log.log_string_array_size, 10u);
        for (uint32_t i = 0; i < log.log_string_array_size; ++i)
            read.push_back(log.log_string_array[i]);
        // strings beyond the batch keep what the record held
        for (uint32_t i = log.log_string_array_size; i < 10; ++i)
            EXPECT_EQ(static_cast<char>(kUntouched), log.log_string_array[i][0]);
        outstanding.push_back(log.num_outstanding);
        if (log.num_outstanding == 0)
            break;
    }
    EXPECT_EQ(lines, read);
    // The count tells what is left after a batch: 25 - 10 = 15, then 15 - 10 = 5, and the last
    // batch takes the remaining five and leaves 0. A zero is thus the caller's sign to stop
    // reading.
    EXPECT_EQ((std::vector<uint32_t>{15, 5, 0}), outstanding);
    // the emptied log answers no lines
    auto log = untouched_record<valt_vorn_dalocl_event_log_params>();
    // Reading an empty log is a success with a size of zero, not an error, and the strings are
    // left as they were. A caller has to go by the size and never by the first string.
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_get_event_log(handle_, url_.c_str(), &log));
    EXPECT_EQ(0u, log.log_string_array_size);
    EXPECT_EQ(0u, log.num_outstanding);
    EXPECT_EQ(static_cast<char>(kUntouched), log.log_string_array[0][0]);
}

// Uses made-up answers in place of the device's own log, because a real device would not send more
// than ten lines or a line that is too long. The order in which the library writes the record is
// read off from what is left after a failure.
TEST_F(DeviceConfig, EventLogAnswersAreCutAndChecked)
{
    // Prepares the answer to the next read. The number of lines and the outstanding count are
    // separate arguments, so they can contradict each other on purpose.
    const auto answer_lines = [&](size_t n, uint32_t outstanding, const std::function<std::string(size_t)> &make) {
        answer_once("<tamsu:getEventLogResponse><eventLogParams><numOutstanding>" + std::to_string(outstanding) +
                    "</numOutstanding><eventLog>" + items("log", "logString", n, make) +
                    "</eventLog></eventLogParams></tamsu:getEventLogResponse>");
    };
    // twelve lines fill the ten strings; the count the device still holds is kept as sent
    answer_lines(12, 77, [](size_t i) { return "l" + std::to_string(i); });
    auto log = untouched_record<valt_vorn_dalocl_event_log_params>();
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_get_event_log(handle_, url_.c_str(), &log));
    // The size is cut to the ten strings there is room for. The two lines dropped are not added to
    // the outstanding count: it stays 77 as sent and does not become 79.
    EXPECT_EQ(10u, log.log_string_array_size);
    EXPECT_EQ(77u, log.num_outstanding);
    EXPECT_STREQ("l9", log.log_string_array[9]);

    // a fourth line of 256 characters: three strings and the size are written
    const std::string too_long(256, 'x');
    answer_lines(6, 0, [&](size_t i) { return i == 3 ? too_long : "ok" + std::to_string(i); });
    log = untouched_record<valt_vorn_dalocl_event_log_params>();
    expect_failure([&] { return valt_vorn_dalocl_rpc_get_event_log(handle_, url_.c_str(), &log); },
                   "vorn_dalocl_client_rpc_get_event_log failed: received string too long (" + too_long + ")");
    // The size is written before the strings are copied, so it says 6 although the copying ended
    // at string 3. After a failure the size therefore does not tell how many strings are valid.
    // String 4 still has the fill pattern, which shows that the copying did not go on past the bad
    // line.
    EXPECT_EQ(6u, log.log_string_array_size);
    EXPECT_STREQ("ok2", log.log_string_array[2]);
    EXPECT_EQ(static_cast<char>(kUntouched), log.log_string_array[4][0]);

    // no list at all
    answer_once("<tamsu:getEventLogResponse><eventLogParams><numOutstanding>0</numOutstanding></eventLogParams>"
                "</tamsu:getEventLogResponse>");
    log = untouched_record<valt_vorn_dalocl_event_log_params>();
    // An answer without the eventLog element counts as an empty log. Only an answer without
    // eventLogParams is an error, as the malformed answers show.
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_get_event_log(handle_, url_.c_str(), &log));
    EXPECT_EQ(0u, log.log_string_array_size);
    EXPECT_EQ(0u, log.num_outstanding);
}

// The three resets carry no parameters, so what can be checked is which operation went out, that
// it went out once, and how two kinds of faults are turned into result codes.
TEST_F(DeviceConfig, Resets)
{
    using Reset = int32_t (*)(valt_vorn_dalocl_handle, const char *);
    // Pairs the operation name on the wire with the function that sends it. The names do not
    // follow from each other: set_reset_parameters sends "resetParams".
    const struct {
        const char *operation;
        Reset call;
    } resets[] = {{"resetTamsuProcessor", valt_vorn_dalocl_rpc_set_reset_tamsu_processor},
                  {"resetHostProcessor", valt_vorn_dalocl_rpc_set_reset_host_processor},
                  {"resetParams", valt_vorn_dalocl_rpc_set_reset_parameters}};
    for (const auto &r : resets) {
        SCOPED_TRACE(r.operation);
        // Drops the requests of the previous round, so that the log read below holds this call
        // alone. A size of 1 then also rules out a silent retry.
        clear_requests();
        EXPECT_EQ(VALT_OK, r.call(handle_, url_.c_str()));
        const std::vector<vorn_device_sim_request> log = requests(device_);
        ASSERT_EQ(1u, log.size());
        EXPECT_EQ(r.operation, log[0].operation);
        vorn_device_sim_fault unknown;
        // A device that does not know the operation is reported as not supported, while the
        // Receiver fault "busy" after it is a plain failure with a line in the log.
        unknown.kind = VORN_DEVICE_SIM_FAULT_UNKNOWN_OPERATION;
        unknown.count = 1;
        set_fault(device_, r.operation, unknown);
        EXPECT_EQ(VALT_ERR_NOT_SUPPORTED, r.call(handle_, url_.c_str()));
        set_fault(device_, r.operation, soap_fault(true, "busy"));
        expect_failure([&] { return r.call(handle_, url_.c_str()); },
                       std::string("soap_call_tamsu__") + r.operation + " failed");
        // No count was given to the busy fault, so it is removed by hand before the next operation
        // is tried.
        ASSERT_EQ(VALT_OK, vorn_device_sim_clear_faults(sim(), device_));
    }
}

// ---- VDM broker cache -------------------------------------------------------------------------

TEST_F(DeviceConfig, ServerCacheWriteStopsAtTheFirstEmptyEntry)
{
    // Collects the broker addresses of a request in the order they appear. The XML helper returns
    // the first element of a name, so each search hands it only the rest of the text from the
    // match on; going on at at + 1 keeps the same match from being found again.
    const auto uris = [&](const std::string &xml) {
        std::vector<std::string> found;
        for (size_t at = xml.find("<vdmServerUri"); at != std::string::npos; at = xml.find("<vdmServerUri", at + 1))
            found.push_back(vorn_device_sim_xml_text(xml.substr(at), "vdmServerUri"));
        return found;
    };
    // Entry 3 stays empty while entry 4 is filled. An empty entry marks the end of the list, so
    // broker-4 must not be sent: gaps are not skipped over.
    valt_vorn_dalocl_vdm_server_cache_params cache{};
    put(cache.vdm_server_cache_entry_array[0].value, "broker-0");
    put(cache.vdm_server_cache_entry_array[1].value, "broker-1");
    put(cache.vdm_server_cache_entry_array[2].value, "broker-2");
    put(cache.vdm_server_cache_entry_array[4].value, "broker-4");
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_set_vdm_server_cache(handle_, url_.c_str(), &cache));
    EXPECT_EQ((std::vector<std::string>{"broker-0", "broker-1", "broker-2"}), uris(sent("setVdmServerCache")));

    // Clearing the first character is enough to make an entry empty. Now the list ends at entry 0,
    // and although the entries 1, 2 and 4 still hold their texts an empty list goes out.
    cache.vdm_server_cache_entry_array[0].value[0] = '\0';
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_set_vdm_server_cache(handle_, url_.c_str(), &cache));
    EXPECT_TRUE(uris(sent("setVdmServerCache")).empty());

    std::vector<std::string> all;
    // Fills all 25 entries, so there is no empty one to end the list and the library has to stop
    // at the end of the array.
    for (int i = 0; i < 25; ++i) {
        all.push_back("https://broker-" + std::to_string(i) + ".example:443/");
        put(cache.vdm_server_cache_entry_array[i].value, all.back());
    }
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_set_vdm_server_cache(handle_, url_.c_str(), &cache));
    EXPECT_EQ(all, uris(sent("setVdmServerCache")));
    // and the device answers them back
    auto read = untouched_record<valt_vorn_dalocl_vdm_server_cache_params>();
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_get_vdm_server_cache(handle_, url_.c_str(), &read));
    // Comparing all bytes works only because the tails are zero on both sides. The record written
    // started as zeros, and each address is longer than the "broker-n" text that some entries held
    // before, so nothing old remains behind a NUL. The read in turn has to clear the rest of each
    // entry, as its record was filled with the pattern.
    EXPECT_EQ(0, std::memcmp(&cache, &read, sizeof cache));

    // an entry without its terminating NUL before the first empty one is refused
    std::memset(cache.vdm_server_cache_entry_array[3].value, 'u', sizeof cache.vdm_server_cache_entry_array[3].value);
    expect_refused([&] { return valt_vorn_dalocl_rpc_set_vdm_server_cache(handle_, url_.c_str(), &cache); });
}

// The read side of the cache. Unlike the event log, which leaves its unused strings alone, this
// read empties each entry that the answer does not fill, since an empty entry is the only mark for
// the end of the list.
TEST_F(DeviceConfig, ServerCacheReadFillsTheRoomAndEmptiesTheRest)
{
    // The list element and its items share the name vdmServerCache; the nesting is part of the
    // format and not a slip.
    const auto answer_uris = [&](size_t n, const std::function<std::string(size_t)> &make) {
        answer_once("<tamsu:getVdmServerCacheResponse><vdmServerCacheParams><vdmServerCache>" +
                    items("vdmServerCache", "vdmServerUri", n, make) +
                    "</vdmServerCache></vdmServerCacheParams></tamsu:getVdmServerCacheResponse>");
    };
    answer_uris(30, [](size_t i) { return "b" + std::to_string(i); });
    auto cache = untouched_record<valt_vorn_dalocl_vdm_server_cache_params>();
    // 30 addresses are answered for 25 entries. The last five are dropped and the read still
    // succeeds, without a sign in the record that something was cut.
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_get_vdm_server_cache(handle_, url_.c_str(), &cache));
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ("b" + std::to_string(i), cache.vdm_server_cache_entry_array[i].value);

    // two entries: the old addresses after them are gone
    answer_uris(2, [](size_t i) { return "n" + std::to_string(i); });
    // The record is not refilled before this call, so it still holds b0 to b24. That makes it a
    // test of the clearing: addresses from an earlier read must not survive a shorter answer.
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_get_vdm_server_cache(handle_, url_.c_str(), &cache));
    EXPECT_STREQ("n1", cache.vdm_server_cache_entry_array[1].value);
    valt_vorn_dalocl_vdm_server_cache_params expected{};
    put(expected.vdm_server_cache_entry_array[0].value, "n0");
    put(expected.vdm_server_cache_entry_array[1].value, "n1");
    // The comparison with a zeroed record asks for more than empty texts: each byte after a text
    // and in the unused entries has to be zero.
    EXPECT_EQ(0, std::memcmp(&expected, &cache, sizeof cache));

    // an address that does not fit: the entries before it filled, the rest empty
    const std::string too_long(256, 'q');
    answer_uris(4, [&](size_t i) { return i == 2 ? too_long : "k" + std::to_string(i); });
    // Refilled with the pattern, so that the empty entry 3 below can only come from the read. It
    // shows that the clearing happens even when the read fails at entry 2; a caller who ignores
    // the result finds a short list and no stale bytes.
    cache = untouched_record<valt_vorn_dalocl_vdm_server_cache_params>();
    expect_failure([&] { return valt_vorn_dalocl_rpc_get_vdm_server_cache(handle_, url_.c_str(), &cache); },
                   "vorn_dalocl_client_rpc_get_vdm_server_cache failed: received string too long (" + too_long + ")");
    EXPECT_STREQ("k1", cache.vdm_server_cache_entry_array[1].value);
    EXPECT_STREQ("", cache.vdm_server_cache_entry_array[3].value);
}

// ---- certificate store ------------------------------------------------------------------------

TEST_F(DeviceConfig, CertificateStoreSlots)
{
    // each slot holds its own certificate and use; the read keeps the slot it asked for
    for (const uint32_t slot : {0u, 7u, 15u}) {
        // All three slots are written before any is read back, so a device or library that mixed
        // up the slots would return the last certificate for each of them. The remainder by 5
        // keeps the usage within its valid values 0 to 4: slot 7 gets usage 2, the slots 0 and 15
        // get usage 0.
        valt_vorn_dalocl_certificate_store_params written{};
        written.certificate_index = slot;
        written.usage = slot % 5;
        put(written.certificate, "-----BEGIN CERTIFICATE-----slot " + std::to_string(slot));
        ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_set_certificate_store(handle_, url_.c_str(), &written));
    }
    for (const uint32_t slot : {0u, 7u, 15u}) {
        auto read = untouched_record<valt_vorn_dalocl_certificate_store_params>();
        read.certificate_index = slot;
        ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_get_certificate_store(handle_, url_.c_str(), &read));
        // The answer carries only a usage and a certificate, no index. The index is input, and the
        // read must leave it as the caller set it.
        EXPECT_EQ(slot, read.certificate_index);
        EXPECT_EQ(slot % 5, read.usage);
        EXPECT_EQ("-----BEGIN CERTIFICATE-----slot " + std::to_string(slot), read.certificate);
        EXPECT_EQ(std::to_string(slot), vorn_device_sim_xml_text(sent("getCertificateStore"), "certificateIndex"));
    }
    // usage 4 goes by its name, 5 is refused
    valt_vorn_dalocl_certificate_store_params management{};
    // 4 is the highest usage there is. It travels as a name and not as a number, so a value
    // without a name, such as 5, cannot be sent and is refused on the spot.
    management.certificate_index = 2;
    management.usage = 4;
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_set_certificate_store(handle_, url_.c_str(), &management));
    EXPECT_EQ("certificateStoreUsageManagement", vorn_device_sim_xml_text(sent("setCertificateStore"), "usage"));
    management.usage = 5;
    expect_refused([&] { return valt_vorn_dalocl_rpc_set_certificate_store(handle_, url_.c_str(), &management); });

    // a slot beyond the store's 16 is refused before anything is sent, read or written
    for (const uint32_t slot : {16u, 0xffffffffu}) {
        auto beyond = untouched_record<valt_vorn_dalocl_certificate_store_params>();
        beyond.certificate_index = slot;
        expect_refused([&] { return valt_vorn_dalocl_rpc_get_certificate_store(handle_, url_.c_str(), &beyond); });
        EXPECT_EQ(0x5a5a5a5au, beyond.usage);
        // The fill pattern is neither a valid usage nor a terminated certificate. Both are made
        // valid here, so that the index is the only reason left for refusing the set.
        beyond.usage = 1;
        beyond.certificate[0] = '\0';
        expect_refused([&] { return valt_vorn_dalocl_rpc_set_certificate_store(handle_, url_.c_str(), &beyond); });
    }
}

// The checks on a slot's answer run in a fixed order: the usage is checked and written first, then
// the length of the certificate, then the certificate is copied. The cases below show each step by
// what the record holds after a failure.
TEST_F(DeviceConfig, CertificateLengthAndUsageChecks)
{
    const auto answer_slot = [&](const std::string &usage, const std::string &certificate) {
        answer_once("<tamsu:getCertificateStoreResponse><usage>" + usage + "</usage><certificate>" + certificate +
                    "</certificate></tamsu:getCertificateStoreResponse>");
    };
    // 6142 characters are taken whole, 6143 are one too many
    answer_slot("certificateStoreUsage8021x", std::string(6142, 'c'));
    auto slot = untouched_record<valt_vorn_dalocl_certificate_store_params>();
    slot.certificate_index = 9;
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_get_certificate_store(handle_, url_.c_str(), &slot));
    EXPECT_EQ(std::string(6142, 'c'), slot.certificate);
    // The usage comes as a name and is stored as its number; certificateStoreUsage8021x is 2.
    EXPECT_EQ(2u, slot.usage);
    EXPECT_EQ(9u, slot.certificate_index);

    answer_slot("certificateStoreUsageNone", std::string(6143, 'c'));
    // The record is used again without refilling, so the usage goes from 2 to 1 here. It was
    // written before the length was found to be too long. The log gives only the length, not the
    // certificate, in contrast to the texts that are quoted in full.
    expect_failure([&] { return valt_vorn_dalocl_rpc_get_certificate_store(handle_, url_.c_str(), &slot); },
                   "vorn_dalocl_client_rpc_get_certificate_store failed: received certificate too long (6143)");
    EXPECT_EQ(1u, slot.usage);

    // a set takes what the field holds, so a slot written with 6143 characters cannot be read back
    valt_vorn_dalocl_certificate_store_params full{};
    full.certificate_index = 3;
    full.usage = 3;
    // The record was zeroed, so the byte left out at the end is the terminating NUL. The field has
    // room for 6143 characters, one more than the read accepts.
    std::memset(full.certificate, 'k', sizeof full.certificate - 1);
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_set_certificate_store(handle_, url_.c_str(), &full));
    EXPECT_EQ(VALT_ERR_FAILURE, valt_vorn_dalocl_rpc_get_certificate_store(handle_, url_.c_str(), &full));

    // a use outside the type leaves the certificate untouched
    answer_slot("7", "abc");
    // A bare number gets through the XML layer even when it names no usage, so the library has to
    // check the range itself. An unknown name, by contrast, already fails inside the SOAP call;
    // the malformed answers cover that case.
    slot = untouched_record<valt_vorn_dalocl_certificate_store_params>();
    slot.certificate_index = 9;
    expect_failure([&] { return valt_vorn_dalocl_rpc_get_certificate_store(handle_, url_.c_str(), &slot); },
                   "soap_call_tamsu__getCertificateStore returned invalid uasge 7");
    EXPECT_EQ(static_cast<char>(kUntouched), slot.certificate[0]);

    // an empty slot, and one whose answer carries no certificate at all
    answer_slot("certificateStoreUsageEmpty", "");
    // The record still has the pattern in its certificate from the failed read above. An empty
    // certificate element must be written as an empty text, not passed over.
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_get_certificate_store(handle_, url_.c_str(), &slot));
    EXPECT_EQ(0u, slot.usage);
    EXPECT_STREQ("", slot.certificate);
    answer_once("<tamsu:getCertificateStoreResponse><usage>certificateStoreUsageNone</usage>"
                "</tamsu:getCertificateStoreResponse>");
    // Refilled, so the empty text below shows that a missing certificate element is handled like
    // an empty one and is not left as the pattern.
    slot = untouched_record<valt_vorn_dalocl_certificate_store_params>();
    slot.certificate_index = 9;
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_get_certificate_store(handle_, url_.c_str(), &slot));
    EXPECT_STREQ("", slot.certificate);

    // a root certificate of 2047 characters goes whole
    valt_vorn_dalocl_root_certificate_params root{};
    // One byte less than the field, whose last byte is the NUL left by the zeroed record. The text
    // is sent in full, so the longest certificate the field can hold is also accepted.
    std::memset(root.root_certificate, 'r', sizeof root.root_certificate - 1);
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_set_root_certificate(handle_, url_.c_str(), &root));
    EXPECT_EQ(std::string(2047, 'r'), vorn_device_sim_xml_text(sent("setRootCertificate"), "rootCertificate"));
}

// ---- DHCP option value ------------------------------------------------------------------------

TEST_F(DeviceConfig, DhcpOptionValues)
{
    // Prepares the next answer from an option number, the found flag and n value bytes. The three
    // are independent, so a test can name a wrong option or send bytes for an option that was not
    // found.
    const auto answer_option = [&](uint32_t number, const char *found, size_t n) {
        answer_once("<tamsu:getDhcpOptionValueResponse><dhcpOptionValueParams><optionNumber>" + std::to_string(number) +
                    "</optionNumber><optionFound>" + found + "</optionFound><optionValue>" + [n] {
                        // Byte i is i * 7 modulo 256, for example 3 for i = 37, since 259 - 256 =
                        // 3. As 7 is odd, the first 256 bytes are all different, so a byte that
                        // was lost, doubled or moved shows up in the comparison.
                        std::string bytes;
                        for (size_t i = 0; i < n; ++i)
                            bytes += "<optionValue>" + std::to_string((i * 7) % 256) + "</optionValue>";
                        return bytes;
                    }() +
                    "</optionValue></dhcpOptionValueParams></tamsu:getDhcpOptionValueResponse>");
    };
    // the stored value comes back; the option asked for is sent and kept
    ASSERT_EQ(VALT_OK, vorn_device_sim_set_setting(sim(), device_, "DhcpOptionValue/43",
                                                   "<params><optionNumber>43</optionNumber><optionFound>true</optionFound>"
                                                   "<optionValue><optionValue>1</optionValue><optionValue>255"
                                                   "</optionValue></optionValue></params>"));
    auto option = untouched_record<valt_vorn_dalocl_dhcp_option_value_params>();
    // The option number is input and must be set after the record is filled, or the pattern itself
    // would be asked for.
    option.option_number = 43;
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_get_dhcp_option_value(handle_, url_.c_str(), &option));
    EXPECT_EQ("43", vorn_device_sim_xml_text(sent("getDhcpOptionValue"), "optionNumber"));
    EXPECT_EQ(1, option.option_found);
    ASSERT_EQ(2u, option.option_value_array_size);
    EXPECT_EQ(1, option.option_value_array[0]);
    EXPECT_EQ(255, option.option_value_array[1]);
    // Bytes beyond the count keep what the record held, so the count has to be respected when the
    // value is used.
    EXPECT_EQ(kUntouched, option.option_value_array[2]);

    // 2048 bytes fill the array, whatever option the answer names
    answer_option(12, "true", 2048);
    option = untouched_record<valt_vorn_dalocl_dhcp_option_value_params>();
    option.option_number = 43;
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_get_dhcp_option_value(handle_, url_.c_str(), &option));
    // The answer spoke of option 12, the request of 43. The library does not take over the number
    // from the answer, unlike the secondary attributes, whose name is replaced by the one the
    // device sends.
    EXPECT_EQ(43u, option.option_number);
    ASSERT_EQ(2048u, option.option_value_array_size);
    // ASSERT stops at the first wrong byte and prints its index; EXPECT could give up to 2048
    // failures for a single shift.
    for (size_t i = 0; i < 2048; ++i)
        ASSERT_EQ((i * 7) % 256, option.option_value_array[i]) << i;

    // one more, or as many as a message may carry, is refused with its whole count
    for (const size_t n : {size_t(2049), size_t(8192)}) {
        answer_option(43, "true", n);
        option = untouched_record<valt_vorn_dalocl_dhcp_option_value_params>();
        option.option_number = 43;
        expect_failure([&] { return valt_vorn_dalocl_rpc_get_dhcp_option_value(handle_, url_.c_str(), &option); },
                       "dhcp_option_value->option_value_array_size, " + std::to_string(n) +
                           " is bigger than the maximum option value size");
        // The count is checked before the first byte is copied, so the array is untouched.
        EXPECT_EQ(kUntouched, option.option_value_array[0]);
    }

    // an option the device lacks: not found, with the size the device sent
    answer_option(43, "false", 0);
    option = untouched_record<valt_vorn_dalocl_dhcp_option_value_params>();
    option.option_number = 43;
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_get_dhcp_option_value(handle_, url_.c_str(), &option));
    EXPECT_EQ(0, option.option_found);
    EXPECT_EQ(0u, option.option_value_array_size);
    answer_option(43, "false", 3);
    // The record is kept from the read before, so the size has to change from 0 to 3. The library
    // passes on the size even though the option was not found; a caller must look at option_found
    // first and not take a size above zero for a value.
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_get_dhcp_option_value(handle_, url_.c_str(), &option));
    EXPECT_EQ(0, option.option_found);
    EXPECT_EQ(3u, option.option_value_array_size);

    // option codes are one byte: 255 is asked for, 256 and beyond are refused before sending
    option.option_number = 255;
    // The prepared answers are used up, so the simulated device answers by itself. An option it
    // has no value for is still a successful call.
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_get_dhcp_option_value(handle_, url_.c_str(), &option));
    EXPECT_EQ("255", vorn_device_sim_xml_text(sent("getDhcpOptionValue"), "optionNumber"));
    for (const uint32_t number : {256u, 0xffffffffu}) {
        option = untouched_record<valt_vorn_dalocl_dhcp_option_value_params>();
        option.option_number = number;
        expect_refused([&] { return valt_vorn_dalocl_rpc_get_dhcp_option_value(handle_, url_.c_str(), &option); });
        // A refused number leaves the record alone, and also the found flag, which therefore says
        // nothing after a refusal.
        EXPECT_EQ(kUntouched, option.option_found);
    }
}

// ---- display topology -------------------------------------------------------------------------

valt_vorn_dalocl_display_topology_params topology(uint32_t displays)
{
    // Builds a valid layout whose values differ from display to display, so swapped entries or
    // members are noticed. The argument must not exceed 4, the length of the array.
    valt_vorn_dalocl_display_topology_params t;
    std::memset(&t, kUntouched, sizeof t);  // entries beyond the size hold anything
    t.display_topology_array_size = displays;
    // Four displays get the rotations 1, 2, 3, 0 and the positions 3, 2, 1, 0, so each valid value
    // of both occurs and the order of the positions is the reverse of the order in the array. The
    // widths run from 1920 to 1923.
    for (uint32_t i = 0; i < displays; ++i) {
        auto &d = t.display_topology_array[i];
        std::memset(&d, 0, sizeof d);
        d.use_native_resolution = i % 2;
        d.width = 1920 + i;
        d.height = 1080 + i;
        d.rotation = (i + 1) % 4;
        d.position = 3 - i;
    }
    t.enable_configuration = 1;
    // Takes the number of displays simply to have a value that changes between the rounds; the set
    // accepts it as it is. The position map 2 and the alignment 4 below are the highest valid
    // values, next to those refused further down.
    t.primary_display = displays;
    t.position_map = 2;
    t.alignment = 4;
    return t;
}

// Compares member by member, because the entries beyond the size are filled with a pattern on
// purpose and a memcmp of the records would include them. The bound of 4 keeps the loop inside the
// array whatever size the record claims.
void expect_topology(const valt_vorn_dalocl_display_topology_params &want,
                     const valt_vorn_dalocl_display_topology_params &got)
{
    EXPECT_EQ(want.display_topology_array_size, got.display_topology_array_size);
    for (uint32_t i = 0; i < want.display_topology_array_size && i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(want.display_topology_array[i].use_native_resolution, got.display_topology_array[i].use_native_resolution);
        EXPECT_EQ(want.display_topology_array[i].width, got.display_topology_array[i].width);
        EXPECT_EQ(want.display_topology_array[i].height, got.display_topology_array[i].height);
        EXPECT_EQ(want.display_topology_array[i].rotation, got.display_topology_array[i].rotation);
        EXPECT_EQ(want.display_topology_array[i].position, got.display_topology_array[i].position);
    }
    EXPECT_EQ(want.enable_configuration, got.enable_configuration);
    EXPECT_EQ(want.primary_display, got.primary_display);
    EXPECT_EQ(want.position_map, got.position_map);
    EXPECT_EQ(want.alignment, got.alignment);
}

// Goes from a full array to a partly filled one and to none. Each smaller layout has to replace
// the one before: a device or library that kept old entries would return too many displays.
TEST_F(DeviceConfig, DisplayTopologySetThenGet)
{
    for (const uint32_t displays : {4u, 2u, 0u}) {
        SCOPED_TRACE(displays);
        const valt_vorn_dalocl_display_topology_params written = topology(displays);
        ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_set_display_topology(handle_, url_.c_str(), &written));
        const std::string xml = sent("setDisplayTopology");
        // Counts the items alone; the array element around them starts with the same letters but
        // is told apart by the helper.
        EXPECT_EQ(displays, elements(xml, "displayTopology"));
        // A fresh pattern for each round, so the entries past the size can be checked for having
        // been left alone.
        auto read = untouched_record<valt_vorn_dalocl_display_topology_params>();
        ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_get_display_topology(handle_, url_.c_str(), &read));
        expect_topology(written, read);
        // entries beyond the size keep what the record held
        for (uint32_t i = displays; i < 4; ++i)
            EXPECT_EQ(0x5a5a5a5au, read.display_topology_array[i].width);
    }
}

// Each case takes a layout that is accepted and spoils one value in it, so the refusal can have
// only one cause. The values chosen are the first ones beyond the valid range: positions and
// rotations end at 3, position maps at 2, alignments at 4 and sizes at 4.
TEST_F(DeviceConfig, DisplayTopologyRequestsAreChecked)
{
    const struct {
        const char *name;
        // One case spoils the first display and another the last, which shows that all of them are
        // checked. The sizes 5 and 0xffffffff have to be caught before the library walks the
        // array, or it would read past its end.
        std::function<void(valt_vorn_dalocl_display_topology_params *)> edit;
    } refused[] = {
        {"position map 3", [](auto *t) { t->position_map = 3; }},
        {"alignment 5", [](auto *t) { t->alignment = 5; }},
        {"position 4 of display 3", [](auto *t) { t->display_topology_array[3].position = 4; }},
        {"rotation 4 of display 0", [](auto *t) { t->display_topology_array[0].rotation = 4; }},
        {"five displays", [](auto *t) { t->display_topology_array_size = 5; }},
        {"a size as large as the word holds", [](auto *t) { t->display_topology_array_size = 0xffffffffu; }},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        valt_vorn_dalocl_display_topology_params t = topology(4);
        // The layout is built anew for each case, so an earlier edit does not carry over.
        c.edit(&t);
        expect_refused([&] { return valt_vorn_dalocl_rpc_set_display_topology(handle_, url_.c_str(), &t); });
    }
    // entries at and beyond the size are never read
    valt_vorn_dalocl_display_topology_params two = topology(2);
    // 99 would be refused in a display that counts. With a size of 2 the entries 2 and 3 are not
    // part of the request, so the set goes through.
    two.display_topology_array[2].position = 99;
    two.display_topology_array[3].rotation = 99;
    EXPECT_EQ(VALT_OK, valt_vorn_dalocl_rpc_set_display_topology(handle_, url_.c_str(), &two));
    const std::string xml = sent("setDisplayTopology");
    EXPECT_EQ("displayPositionMapBox", vorn_device_sim_xml_text(xml, "positionMap"));
    EXPECT_EQ("displayAlignmentRight", vorn_device_sim_xml_text(xml, "alignment"));
    // The helper returns the first element of that name, thus display 0: topology gives it the
    // rotation (0 + 1) % 4 = 1 and the position 3 - 0 = 3, which travel as displayRotation90 and
    // displayPositionD.
    EXPECT_EQ("displayRotation90", vorn_device_sim_xml_text(xml, "rotation"));
    EXPECT_EQ("displayPositionD", vorn_device_sim_xml_text(xml, "position"));
}

TEST_F(DeviceConfig, DisplayTopologyAnswersAreCutAndChecked)
{
    // Each pair is a position followed by a rotation, although the XML has them the other way
    // round. The widths are 800 plus the index, so the tests can tell which display ended up
    // where. Numbers in place of names stand for values outside the type.
    const auto answer_displays = [&](const char *map, const char *alignment,
                                     const std::vector<std::pair<const char *, const char *>> &displays) {
        std::string list;
        for (size_t i = 0; i < displays.size(); ++i)
            list += "<displayTopology><useNativeResolution>true</useNativeResolution><width>" + std::to_string(800 + i) +
                    "</width><height>600</height><rotation>" + displays[i].second + "</rotation><position>" +
                    displays[i].first + "</position></displayTopology>";
        answer_once("<tamsu:getDisplayTopologyResponse><displayTopologyParams><enableConfiguration>true"
                    "</enableConfiguration><displayTopologyArray>" + list + "</displayTopologyArray><primaryDisplay>1"
                    "</primaryDisplay><positionMap>" + std::string(map) + "</positionMap><alignment>" + alignment +
                    "</alignment></displayTopologyParams></tamsu:getDisplayTopologyResponse>");
    };
    const char *const ok = "displayPositionA";
    const char *const upright = "displayRotation0";
    // six displays: four taken, the fifth and sixth not even looked at
    answer_displays("displayPositionMapVertical", "displayAlignmentCenter",
                    {{ok, upright}, {ok, upright}, {ok, upright}, {"displayPositionD", "displayRotation270"},
                     {"9", "9"}, {"9", "9"}});
    auto t = untouched_record<valt_vorn_dalocl_display_topology_params>();
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_get_display_topology(handle_, url_.c_str(), &t));
    EXPECT_EQ(4u, t.display_topology_array_size);
    // 803 is 800 + 3, the fourth display. The two displays after it have the invalid position and
    // rotation 9, and yet the read succeeds: the list is cut to four before the values are
    // checked.
    EXPECT_EQ(803u, t.display_topology_array[3].width);
    EXPECT_EQ(3u, t.display_topology_array[3].position);
    EXPECT_EQ(3u, t.display_topology_array[3].rotation);
    EXPECT_EQ(1u, t.position_map);
    EXPECT_EQ(1u, t.alignment);

    // the second display's rotation: display 0 and the second's position are written
    answer_displays("displayPositionMapBox", "displayAlignmentTop", {{ok, upright}, {"displayPositionC", "4"}});
    t = untouched_record<valt_vorn_dalocl_display_topology_params>();
    expect_failure([&] { return valt_vorn_dalocl_rpc_get_display_topology(handle_, url_.c_str(), &t); },
                   "vorn_dalocl_client_rpc_get_display_topology returned invalid rotation 4 for display 1");
    // The displays are checked and written one by one, and within a display the position comes
    // before the rotation. So display 0 is complete, display 1 has its position C, which is 2, and
    // its rotation still holds the pattern. Nothing is undone when a later value fails.
    EXPECT_EQ(800u, t.display_topology_array[0].width);
    EXPECT_EQ(2u, t.display_topology_array[1].position);
    EXPECT_EQ(0x5a5a5a5au, t.display_topology_array[1].rotation);

    // The value is treated as signed: -1 is refused by the lower bound and appears in the log as
    // -1 and not as a huge number.
    answer_displays("displayPositionMapBox", "displayAlignmentTop", {{"-1", upright}});
    expect_failure([&] { return valt_vorn_dalocl_rpc_get_display_topology(handle_, url_.c_str(), &t); },
                   "vorn_dalocl_client_rpc_get_display_topology returned invalid position -1 for display 0");

    // an invalid layout fails before the alignment and the displays are looked at
    answer_displays("3", "7", {{"9", "9"}});
    t = untouched_record<valt_vorn_dalocl_display_topology_params>();
    // Written out instead of using expect_failure, because the test also has to show what is
    // absent from the log. The answer has three things wrong, and only the position map may be
    // reported.
    const size_t mark = log_mark();
    EXPECT_EQ(VALT_ERR_FAILURE, valt_vorn_dalocl_rpc_get_display_topology(handle_, url_.c_str(), &t));
    const std::string log = log_since(mark);
    EXPECT_EQ(1u, count(log, "vorn_dalocl_client_rpc_get_display_topology returned invalid positionMap 3"));
    EXPECT_EQ(0u, count(log, "alignment"));
    // The checks of the layout come before any member about the displays is written, so even the
    // size still has the pattern.
    EXPECT_EQ(0x5a5a5a5au, t.display_topology_array_size);
    // The position map is valid this time, so the check gets as far as the alignment; the empty
    // list leaves no display to complain about.
    answer_displays("displayPositionMapBox", "5", {});
    expect_failure([&] { return valt_vorn_dalocl_rpc_get_display_topology(handle_, url_.c_str(), &t); },
                   "vorn_dalocl_client_rpc_get_display_topology returned invalid alignment 5");
}

// ---- event test -------------------------------------------------------------------------------

// An event test record with distinct contents for all nine events and every switch on; the heads
// hold a pattern that must never reach the device.
valt_vorn_dalocl_event_test_params *full_event_test()
{
    // One static record serves all callers. Each call wipes and refills it, so edits made through
    // an earlier pointer are gone, and two pointers from two calls are the same record. The wipe
    // also zeroes the tails of the texts, which the memcmp of the received events relies on.
    static valt_vorn_dalocl_event_test_params t;
    std::memset(&t, 0, sizeof t);
    for (auto *head : {&t.download_status.endpoint, &t.usb_auth_failure.endpoint, &t.host_processor_power_status.endpoint,
                       &t.session_status.endpoint, &t.event_log_status.endpoint, &t.osd_user_query_result.endpoint,
                       &t.osd_text_list_query_result.endpoint, &t.device_status.endpoint,
                       &t.network_interface_status.endpoint})
        std::memset(head, kUntouched, sizeof *head);
    // The interval of 5 is looked up in the request later on, so changing it here means changing
    // the test as well.
    t.enable = 1;
    t.interval = 5;
    // 7 and not 1 on purpose: a switch counts as on for any value other than zero and has to go
    // out as "true".
    t.gen_event_download_status = t.gen_event_usb_auth_failure = t.gen_event_host_processor_power_status = 7;
    t.gen_event_session_status = t.gen_event_event_log_status = t.gen_event_osd_user_query_result = 1;
    t.gen_event_osd_text_list_query_result = t.gen_event_device_status = t.gen_event_network_interface_status = 1;
    // This status and the two below, 5 for the host power and 11 for the session, are the highest
    // ones accepted. The checked requests use the next higher values, 4, 6 and 12, to be refused.
    t.download_status.status = 3;
    t.usb_auth_failure.usb_device = {0x046d, 0xc31c, 3, 1, 2, 0, 0, 0};
    put(t.usb_auth_failure.product_name, "keyboard");
    put(t.usb_auth_failure.product_serial, "KB-1");
    t.host_processor_power_status.status = 5;
    t.session_status.status = 11;
    // The log lines and the user query fields fill their lists completely with ten entries each,
    // so the full event also tests the upper limit of both counts.
    t.event_log_status.log_string_array_size = 10;
    for (int i = 0; i < 10; ++i)
        put(t.event_log_status.log_string_array[i], "event line " + std::to_string(i));
    t.osd_user_query_result.osd_field_descriptor_array_size = 10;
    for (int i = 0; i < 10; ++i) {
        auto &f = t.osd_user_query_result.osd_field_descriptor_array[i];
        put(f.tag, "tag" + std::to_string(i));
        put(f.label, "label" + std::to_string(i));
        put(f.value, "value" + std::to_string(i));
        f.attribute = i % 2;
    }
    t.osd_text_list_query_result.osd_text_list_field_result_array_size = 3;
    for (int i = 0; i < 3; ++i) {
        auto &f = t.osd_text_list_query_result.osd_text_list_field_result_array[i];
        // Gives the types 3, 2 and 1, which are valid; 4 is refused in the test of the requests.
        f.type = 3 - i;
        put(f.tag, "t" + std::to_string(i));
        put(f.label, "l" + std::to_string(i));
        put(f.value, "v" + std::to_string(i));
        f.value_array_size = -7;  // the options are not part of the event
    }
    put(t.device_status.version, "4.3.0");
    put(t.device_status.version_major, "4");
    put(t.device_status.version_minor, "3");
    put(t.device_status.build_id, "4300");
    auto &n = t.network_interface_status;
    put(n.version, "4.3.1");
    put(n.version_major, "4");
    put(n.version_minor, "3");
    put(n.build_id, "4310");
// Fills one address of the interface list and its prefix length. The text is made of the address's
// own name, so no two are alike; it need not be a real address, as the field is passed on as text.
// The length is the size of the name with its NUL, so a name of five letters gives 6.
#define FILL_ADDRESS(name, camel)           \
    put(n.name, "fe80::" #camel);           \
    n.name##_prefix_length = sizeof(#camel);
    VALT_VORN_DALOCL_IPV6_INTERFACE_ADDRESS_LIST(FILL_ADDRESS)
#undef FILL_ADDRESS
    return &t;
}

// Follows the record all the way round: the client sends it in a request, the device raises the
// events it describes, and the library delivers them to the callback. What arrives is compared
// with what was sent, apart from the heads, which belong to the device that reports.
TEST_F(DeviceConfig, EventTestGeneratesTheDescribedEvents)
{
    EventRecorder recorder;
    // Registered before the test is started, so that no event can arrive without a receiver. The
    // library keeps using the address of the recorder, which therefore has to live until the
    // callback is deregistered.
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_register_event_cback(handle_, VALT_VORN_DALOCL_EVENT_ALL, EventRecorder::callback,
                                                             &recorder));
    // the device sends its events to the management server it reports to
    store("Operation", [](std::string *xml) { ASSERT_TRUE(vorn_device_sim_xml_replace(xml, "vornAddress", event_url())); });
    const valt_vorn_dalocl_event_test_params &t = *full_event_test();
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_set_event_test(handle_, url_.c_str(), &t));
    const std::string xml = sent("setEventTest");
    EXPECT_EQ(std::string::npos, xml.find("ZZZZ"));  // no head reached the device
    // The record has 7 in this switch; the request must turn it into a proper boolean.
    EXPECT_EQ("true", vorn_device_sim_xml_text(xml, "genEventUsbAuthFailure"));
    EXPECT_EQ("5", vorn_device_sim_xml_text(xml, "interval"));
    EXPECT_EQ("0", vorn_device_sim_xml_text(xml, "deviceId"));

    // One event for each of the nine switches. The events arrive on their own after the set has
    // returned, so the content can be looked at only after this wait.
    ASSERT_TRUE(recorder.wait_for(9));
    // each event carries the content the test described; the library fills the heads itself
    const struct {
        uint32_t index;
        const void *payload;
        size_t offset;  // from the record's start
        size_t size;
    } expected[] = {
        {VALT_VORN_DALOCL_EVENT_INDEX_DOWNLOAD_STATUS, &t.download_status, sizeof t.download_status.endpoint,
         sizeof t.download_status},
        {VALT_VORN_DALOCL_EVENT_INDEX_USB_AUTH_FAILURE, &t.usb_auth_failure, sizeof t.usb_auth_failure.endpoint,
         sizeof t.usb_auth_failure},
        {VALT_VORN_DALOCL_EVENT_INDEX_HOST_PROCESSOR_POWER_STATUS, &t.host_processor_power_status,
         sizeof t.host_processor_power_status.endpoint, sizeof t.host_processor_power_status},
        {VALT_VORN_DALOCL_EVENT_INDEX_SESSION_STATUS, &t.session_status, sizeof t.session_status.endpoint,
         sizeof t.session_status},
        {VALT_VORN_DALOCL_EVENT_INDEX_EVENT_LOG_STATUS, &t.event_log_status, sizeof t.event_log_status.endpoint,
         sizeof t.event_log_status},
        {VALT_VORN_DALOCL_EVENT_INDEX_OSD_USER_QUERY_RESULT, &t.osd_user_query_result,
         sizeof t.osd_user_query_result.endpoint, sizeof t.osd_user_query_result},
        {VALT_VORN_DALOCL_EVENT_INDEX_DEVICE_STATUS, &t.device_status, sizeof t.device_status.endpoint,
         sizeof t.device_status},
        {VALT_VORN_DALOCL_EVENT_INDEX_NETWORK_INTERFACE_STATUS, &t.network_interface_status,
         sizeof t.network_interface_status.endpoint, sizeof t.network_interface_status},
    };
    const std::vector<ReceivedEvent> events = recorder.events();
    for (const auto &e : expected) {
        SCOPED_TRACE(e.index);
        const ReceivedEvent *received = nullptr;
        // Searches by index, because the events need not arrive in the order of the table.
        for (const ReceivedEvent &r : events)
            if (r.index == e.index)
                received = &r;
        ASSERT_NE(nullptr, received);
        // The size has to match before the comparison, or memcmp could read past the end of the
        // received bytes.
        ASSERT_EQ(e.size, received->record.size());
        const auto *want = static_cast<const unsigned char *>(e.payload);
        // Starts behind the head, which is the first member of each record. The rest is compared
        // with padding and text tails included, so the library must hand out records whose unused
        // bytes are zero.
        EXPECT_EQ(0, std::memcmp(want + e.offset, received->record.data() + e.offset, e.size - e.offset));
        const auto *head = reinterpret_cast<const valt_vorn_dalocl_event_endpoint *>(received->record.data());
        vorn_device_sim_identity identity;
        ASSERT_EQ(VALT_OK, vorn_device_sim_get_identity(sim(), device_, &identity));
        // The pattern was put into the heads of the request, so the device's own id here proves
        // that the head was filled on arrival and not copied from the test record.
        EXPECT_EQ(identity.unique_id, head->unique_id);
    }
    // the text list result: the fields' answers without their options
    const ReceivedEvent *text_list = nullptr;
    for (const ReceivedEvent &r : events)
        if (r.index == VALT_VORN_DALOCL_EVENT_INDEX_OSD_TEXT_LIST_QUERY_RESULT)
            text_list = &r;
    ASSERT_NE(nullptr, text_list);
    const auto *result = reinterpret_cast<const valt_vorn_dalocl_osd_text_list_query_result_event *>(text_list->record.data());
    // Checked before the loop, which would otherwise read entries that the event does not have.
    ASSERT_EQ(3, result->osd_text_list_field_result_array_size);
    for (int i = 0; i < 3; ++i) {
        const auto &want = t.osd_text_list_query_result.osd_text_list_field_result_array[i];
        const auto &got = result->osd_text_list_field_result_array[i];
        EXPECT_EQ(want.type, got.type);
        EXPECT_STREQ(want.tag, got.tag);
        EXPECT_STREQ(want.label, got.label);
        EXPECT_STREQ(want.value, got.value);
    }
    // The callback was registered with the address of a local object, so the registration ends
    // here while the recorder still exists.
    EXPECT_EQ(VALT_OK, valt_vorn_dalocl_deregister_event_cback(handle_));
}

// Starts with the two extremes that must be accepted, all zeros and completely full, and then
// spoils the full record one value at a time.
TEST_F(DeviceConfig, EventTestRequestsAreChecked)
{
    // a record of zeros is valid: everything off, every content empty
    static valt_vorn_dalocl_event_test_params zero;
    std::memset(&zero, 0, sizeof zero);
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_set_event_test(handle_, url_.c_str(), &zero));
    const std::string xml = sent("setEventTest");
    EXPECT_EQ("false", vorn_device_sim_xml_text(xml, "enable"));
    // Status 0 of the download is a real value with a name, so a zeroed record still sends a
    // complete content for each event.
    EXPECT_EQ("fwDownloadDone", vorn_device_sim_xml_text(xml, "status"));

    // the ten lines and ten fields of full lists go
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_set_event_test(handle_, url_.c_str(), full_event_test()));
    const std::string full = sent("setEventTest");
    EXPECT_EQ(10u, elements(full, "logString"));
    // Counts the texts tag0 to tag9 of the user query fields. The text list fields use t0 to t2,
    // so they do not match and do not add to the ten.
    EXPECT_EQ(10u, count(full, ">tag"));

    // Each case changes one thing: a value just past its range, a count above ten or below zero,
    // or a text without its NUL. The counts are signed here, so a negative one has to be caught
    // separately from one that is too large.
    const struct {
        const char *name;
        std::function<void(valt_vorn_dalocl_event_test_params *)> edit;
    } refused[] = {
        {"download status 4", [](auto *t) { t->download_status.status = 4; }},
        {"host power status 6", [](auto *t) { t->host_processor_power_status.status = 6; }},
        // also when its switch is off: every content is sent
        {"session status 12", [](auto *t) { t->gen_event_session_status = 0, t->session_status.status = 12; }},
        {"OSD attribute 2", [](auto *t) { t->osd_user_query_result.osd_field_descriptor_array[9].attribute = 2; }},
        {"text list field type 4",
         [](auto *t) { t->osd_text_list_query_result.osd_text_list_field_result_array[2].type = 4; }},
        {"eleven log lines", [](auto *t) { t->event_log_status.log_string_array_size = 11; }},
        {"eleven OSD fields", [](auto *t) { t->osd_user_query_result.osd_field_descriptor_array_size = 11; }},
        {"a negative OSD field count", [](auto *t) { t->osd_user_query_result.osd_field_descriptor_array_size = -1; }},
        {"a negative text list count",
         [](auto *t) { t->osd_text_list_query_result.osd_text_list_field_result_array_size = -2; }},
        {"a device version without its end",
         [](auto *t) { std::memset(t->device_status.build_id, 'b', sizeof t->device_status.build_id); }},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        // Calling this again resets the shared record, so the edit of the previous case is gone
        // before the next one is made.
        valt_vorn_dalocl_event_test_params *t = full_event_test();
        c.edit(t);
        expect_refused([&] { return valt_vorn_dalocl_rpc_set_event_test(handle_, url_.c_str(), t); });
    }
    // entries beyond a list's count are not read
    valt_vorn_dalocl_event_test_params *t = full_event_test();
    // This list has a count of 3, so entry 5 lies outside it. For the user query the count is
    // lowered to 1 first, which puts the entry 1 with its invalid attribute outside as well.
    t->osd_text_list_query_result.osd_text_list_field_result_array[5].type = 77;
    t->osd_user_query_result.osd_field_descriptor_array_size = 1;
    t->osd_user_query_result.osd_field_descriptor_array[1].attribute = 77;
    EXPECT_EQ(VALT_OK, valt_vorn_dalocl_rpc_set_event_test(handle_, url_.c_str(), t));
}

// ---- passwords and malformed answers ------------------------------------------------------------

// Passwords written, read and refused as too long, with every message dumped as well: none of them
// reaches the log.
TEST_F(DeviceConfig, PasswordsNeverReachTheLog)
{
    const std::string secret = "Pw-9f2c-never-logged";
    // With the dump on, whole messages go to the log, and these contain the passwords. It is the
    // hardest case for hiding them. The switch takes no handle, so it is turned off again below
    // for the sake of the tests that follow.
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_enable_soap_debug_log(1));
    const size_t mark = log_mark();
    // Picks the secret fields out of the settings table, so a new SECRET field there is tested
    // without a change here. The code below needs both directions, which the four records with a
    // password have.
    for (const Setting &s : settings()) {
        for (const Field &f : s.fields) {
            if (f.kind != Kind::secret)
                continue;
            SCOPED_TRACE(std::string(s.key) + "." + f.member);
            Bytes record = filled(s, 9);
            write_text(&record, f, secret);
            ASSERT_EQ(VALT_OK, set(s, record));
            Bytes got = untouched(s);
            ASSERT_EQ(VALT_OK, get(s, &got));
            // The password has to be hidden in the log only: the request and the record still
            // carry the real one.
            EXPECT_EQ(secret, read_text(got, f));
            // a device that answers with a longer password, and one that rejects the set with it
            answer_once(s.get, f.member, secret + std::string(256, 'p'));
            EXPECT_EQ(VALT_ERR_FAILURE, get(s, &got));
            // A Sender fault whose text does not say "not supported" is an ordinary failure. It
            // makes the library log an error for a request that contained the password.
            set_fault(device_, s.set, soap_fault(false, "rejected"));
            EXPECT_EQ(VALT_ERR_FAILURE, set(s, record));
            ASSERT_EQ(VALT_OK, vorn_device_sim_clear_faults(sim(), device_));
        }
    }
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_enable_soap_debug_log(0));
    const std::string log = log_since(mark);
    // Without this check the test would also pass if nothing had been dumped at all.
    EXPECT_NE(std::string::npos, log.find("setVdmLogon")) << "the dump was written";
    EXPECT_EQ(0u, count(log, secret));
    // The beginning of the password is searched for as well, so a password that was cut short in
    // the log is found too.
    EXPECT_EQ(0u, count(log, "Pw-9f2c"));
}

// Answers no device should send: each gives a result code and a line in the log, never a crash.
TEST_F(DeviceConfig, MalformedAnswersGiveAResultAndALogLine)
{
    // The records without an initializer are pure output. The slot, the option and the attribute
    // are zeroed because their index, number or name is input to the call and must be valid, or
    // the request would be refused before the prepared answer is used.
    valt_vorn_dalocl_event_log_params log_record;
    valt_vorn_dalocl_certificate_store_params slot{};
    valt_vorn_dalocl_dhcp_option_value_params option{};
    valt_vorn_dalocl_display_topology_params topology_record;
    valt_vorn_dalocl_vdm_server_cache_params cache;
    valt_vorn_dalocl_secondary_attrib_params attribute{};
    // The expected line shows which layer turned the answer down. Values that do not fit their
    // type fail while the XML is parsed and give "soap_call_tamsu__... failed"; an answer that
    // parses but lacks its parameters is caught by the library's own check and gives "the response
    // has no ...".
    const struct {
        const char *name;
        std::string body;
        std::function<int32_t()> call;
        const char *line;
    } cases[] = {
        {"a count that is no number",
         "<tamsu:getEventLogResponse><eventLogParams><numOutstanding>many</numOutstanding></eventLogParams>"
         "</tamsu:getEventLogResponse>",
         [&] { return valt_vorn_dalocl_rpc_get_event_log(handle_, url_.c_str(), &log_record); },
         "soap_call_tamsu__getEventLog failed"},
        {"a negative outstanding count",
         "<tamsu:getEventLogResponse><eventLogParams><numOutstanding>-1</numOutstanding></eventLogParams>"
         "</tamsu:getEventLogResponse>",
         [&] { return valt_vorn_dalocl_rpc_get_event_log(handle_, url_.c_str(), &log_record); },
         "soap_call_tamsu__getEventLog failed"},
        // the other operation's element is skipped as unknown: what is missing is the parameters
        {"a response of another operation",
         "<tamsu:getNtpResponse><ntpParams><hostname>x</hostname></ntpParams></tamsu:getNtpResponse>",
         [&] { return valt_vorn_dalocl_rpc_get_event_log(handle_, url_.c_str(), &log_record); },
         "vorn_dalocl_client_rpc_get_event_log failed: the response has no eventLogParams"},
        {"a usage that is no name",
         "<tamsu:getCertificateStoreResponse><usage>certificateStoreUsageEverything</usage>"
         "</tamsu:getCertificateStoreResponse>",
         [&] { return valt_vorn_dalocl_rpc_get_certificate_store(handle_, url_.c_str(), &slot); },
         "soap_call_tamsu__getCertificateStore failed"},
        {"an option byte beyond 255",
         "<tamsu:getDhcpOptionValueResponse><dhcpOptionValueParams><optionValue><optionValue>256</optionValue>"
         "</optionValue></dhcpOptionValueParams></tamsu:getDhcpOptionValueResponse>",
         [&] { return valt_vorn_dalocl_rpc_get_dhcp_option_value(handle_, url_.c_str(), &option); },
         "soap_call_tamsu__getDhcpOptionValue failed"},
        {"no DHCP parameters", "<tamsu:getDhcpOptionValueResponse/>",
         [&] { return valt_vorn_dalocl_rpc_get_dhcp_option_value(handle_, url_.c_str(), &option); },
         "vorn_dalocl_client_rpc_get_dhcp_option_value failed: the response has no dhcpOptionValueParams"},
        {"no topology parameters", "<tamsu:getDisplayTopologyResponse/>",
         [&] { return valt_vorn_dalocl_rpc_get_display_topology(handle_, url_.c_str(), &topology_record); },
         "vorn_dalocl_client_rpc_get_display_topology failed: the response has no displayTopologyParams"},
        {"a display width that is negative",
         "<tamsu:getDisplayTopologyResponse><displayTopologyParams><displayTopologyArray><displayTopology>"
         "<width>-5</width></displayTopology></displayTopologyArray></displayTopologyParams>"
         "</tamsu:getDisplayTopologyResponse>",
         [&] { return valt_vorn_dalocl_rpc_get_display_topology(handle_, url_.c_str(), &topology_record); },
         "soap_call_tamsu__getDisplayTopology failed"},
        {"no broker cache parameters", "<tamsu:getVdmServerCacheResponse/>",
         [&] { return valt_vorn_dalocl_rpc_get_vdm_server_cache(handle_, url_.c_str(), &cache); },
         "vorn_dalocl_client_rpc_get_vdm_server_cache failed: the response has no vdmServerCacheParams"},
        {"no event log parameters", "<tamsu:getEventLogResponse/>",
         [&] { return valt_vorn_dalocl_rpc_get_event_log(handle_, url_.c_str(), &log_record); },
         "vorn_dalocl_client_rpc_get_event_log failed: the response has no eventLogParams"},
        {"an attribute value beyond 32 bits",
         "<tamsu:getSecondaryAttribResponse><secondaryAttribParams><name>a</name><value>4294967296</value>"
         "</secondaryAttribParams></tamsu:getSecondaryAttribResponse>",
         [&] { return valt_vorn_dalocl_rpc_get_secondary_attrib(handle_, url_.c_str(), &attribute); },
         "soap_call_tamsu__getSecondaryAttrib failed"},
        {"no attribute parameters", "<tamsu:getSecondaryAttribResponse/>",
         [&] { return valt_vorn_dalocl_rpc_get_secondary_attrib(handle_, url_.c_str(), &attribute); },
         "vorn_dalocl_client_rpc_get_secondary_attrib failed: the response has no secondaryAttribParams"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        answer_once(c.body);
        // The mark limits the search to the lines of this case; several cases expect the same
        // text, so lines of an earlier one would be counted too.
        const size_t mark = log_mark();
        const int32_t rc = c.call();
        EXPECT_EQ(VALT_ERR_FAILURE, rc);
        // Exactly one line is expected: none would leave the failure unexplained, two would report
        // it twice. If the count is wrong, the whole log since the mark is printed.
        EXPECT_EQ(1u, count(log_since(mark), c.line)) << log_since(mark);
        ASSERT_EQ(VALT_OK, vorn_device_sim_clear_faults(sim(), device_));
    }
    // and the device is still served normally
    EXPECT_EQ(VALT_OK, valt_vorn_dalocl_rpc_get_event_log(handle_, url_.c_str(), &log_record));
}

}  // namespace
