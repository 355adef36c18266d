// The rediscovery of one target against simulated devices over TLS and the private database: the
// rows every interface version and kind of target leaves, the order of the device requests, the
// rules of the steps, the answers a device may refuse, and what a failure leaves behind.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "vorn_core_rediscovery_test.h"

namespace vorn_core_rediscovery_test {
namespace {

using rows = std::map<std::string, int>;
using request_list = std::vector<std::string>;

// ---- the rows a stored population leaves, by the steps a device's version reaches ------------

const rows client_1_0 = {
    {"target_common_1_0", 1}, {"target_client_1_0", 1}, {"target_client_monitor_inventory", 2},
    {"target_client_usb_inventory", 1}, {"target_client_usb_authorization", 10},
};
const rows host_1_0 = {{"target_common_1_0", 1}, {"target_host_1_0", 1}};
const rows client_1_4 = {
    {"target_common_1_0", 1}, {"target_client_1_0", 1}, {"target_client_monitor_inventory", 2},
    {"target_client_usb_inventory", 1}, {"target_client_usb_authorization", 10}, {"target_common_1_1", 1},
    {"target_client_1_1", 1}, {"target_client_usb_unauthorization", 10}, {"target_common_1_2", 1},
    {"target_common_1_3", 1}, {"target_client_1_3", 1}, {"target_common_1_4", 1},
};
const rows host_1_4 = {
    {"target_common_1_0", 1}, {"target_host_1_0", 1}, {"target_common_1_1", 1}, {"target_common_1_2", 1},
    {"target_host_1_2", 1}, {"target_common_1_3", 1}, {"target_common_1_4", 1},
};
const rows client_1_13 = {
    {"target_common_1_0", 1}, {"target_client_1_0", 1}, {"target_client_monitor_inventory", 2},
    {"target_client_usb_inventory", 1}, {"target_client_usb_authorization", 10}, {"target_common_1_1", 1},
    {"target_client_1_1", 1}, {"target_client_usb_unauthorization", 10}, {"target_common_1_2", 1},
    {"target_common_1_3", 1}, {"target_client_1_3", 1}, {"target_common_1_4", 1}, {"target_common_1_6", 1},
    {"target_client_1_7", 1}, {"target_common_1_8", 1}, {"target_client_1_8", 1},
    {"target_client_usb_bridged", 10}, {"target_common_1_9", 1}, {"target_common_1_10", 1},
    {"target_common_certificate_store", 16}, {"target_dhcp_option", 1}, {"target_client_1_10", 1},
    {"target_client_1_11", 1}, {"target_common_1_12", 1}, {"target_client_1_12", 1},
    {"target_client_display_topology", 1}, {"target_client_display_port", 4}, {"target_common_1_13", 1},
    {"target_client_1_13", 1},
};
const rows host_1_13 = {
    {"target_common_1_0", 1}, {"target_host_1_0", 1}, {"target_common_1_1", 1}, {"target_common_1_2", 1},
    {"target_host_1_2", 1}, {"target_common_1_3", 1}, {"target_common_1_4", 1}, {"target_common_1_6", 1},
    {"target_host_1_6", 1}, {"target_common_1_8", 1}, {"target_common_1_9", 1}, {"target_common_1_10", 1},
    {"target_common_certificate_store", 16}, {"target_dhcp_option", 1}, {"target_host_1_10", 1},
    {"target_common_1_12", 1}, {"target_common_1_13", 1}, {"target_host_1_13", 1},
};

// ---- the device requests of each step, in their order -------------------------------------------

std::string attr(const std::string &name) { return "getSecondaryAttrib(" + name + ")"; }
std::string string_attr(const std::string &name) { return "getSecondaryStringAttrib(" + name + ")"; }

void append(request_list &to, const request_list &more) { to.insert(to.end(), more.begin(), more.end()); }

// What the rediscovery of a stored target asks the device, identification to peer discovery.
request_list expected_requests(int major, int minor, int32_t type, int processor_class)
{
    const bool client = type == 0;
    const bool older = major < 1 || (major == 1 && minor < 5);
    const bool class1 = processor_class == 1;
    auto reaches = [&](int m) { return major > 1 || (major == 1 && minor >= m); };
    request_list r = {"getIdentity", "getProvisionedId", "getDaloProtocolVersion"};
    append(r, {"getProvisionedId", "getIdentity", "getOperation", "getNetwork"});
    if (!older)
        append(r, {attr("deviceBandwidthLimitKbps")});
    append(r, {"getDaloProtocolVersion", "getCapability", "getBootloaderId", attr("sessionLostTimeout"),
               attr("mtuSize"), attr(older ? "deviceBandwidthTarget" : "deviceBandwidthTargetKbps"),
               "getDnsSrvDiscovery", "getNtp", "getFirmwarePartNumber", "getPeer", "getAudio", "getDaloDiagnostics",
               "getEventLogFilterMode", "getVornHeartbeat"});
    if (client)
        append(r, {"getOsdPeripherals", "getOsdScreensaver", "getInventory", "getClientPowerButton", "getVideo",
                   "getUsbAuth"});
    else
        append(r, {"getHostIdentity", "getMonitorEmulation", "getHostProcessorPowerStatus"});
    if (reaches(1)) {
        append(r, {"getLabel", "getSnmpTrap"});
        if (client)
            append(r, {"getSessionType", "getUsbUnauth"});
    }
    if (reaches(2)) {
        append(r, {attr("enablePasswordProtection")});
        if (!client && class1)
            append(r, {attr("enable64bitAudio")});
    }
    if (reaches(3)) {
        append(r, {attr(older ? "deviceBandwidthFloor" : "deviceBandwidthFloorKbps")});
        if (client)
            append(r, {"getVdm"});
    }
    if (reaches(4))
        append(r, {attr("enableSnmp")});
    if (reaches(6)) {
        append(r, {attr("versionRevision")});
        if (class1)
            append(r, {attr("enableAes128Gcm"), attr("enableSalsa20_256Round12")});
        if (!client)
            append(r, {attr("enableHostDriver")});
    }
    if (reaches(7) && client)
        append(r, {attr("enablePeerLossOverlay"), attr("enableVdmLoginUsernameCaching"),
                   attr("enableVdmAutoLaunchIfOnlyOneDesktop"), attr("enableVdmUseOsdLogoForViewBanner"),
                   attr("clientSupportsRemotePowerOff"), attr("enablePreferGSCISOverPIVEndpoint"),
                   "getVdmKioskMode"});
    if (reaches(8)) {
        append(r, {attr("enableWebInterface")});
        if (client)
            append(r, {string_attr("vdmDesktopNameToSelect"), attr("hideMenuItemMask"), attr("vdmServerCacheMode"),
                       "getVdmServerCache", "getVdmLogon", "getUsbBridge"});
    }
    if (reaches(9))
        append(r, {string_attr("firmwarePartNumberName"), "getStaticIpFallback", "getSyslog"});
    if (reaches(10)) {
        append(r, {attr("imageQualityPreference"), attr("disableBuildToLossless"), attr("sessionConnectionType"),
                   attr("enhancedLoggingModeMask"), attr("maximumFrameRate"), "getAuthentication8021x",
                   "getNetworkExtension"});
        for (int i = 0; i < 16; ++i)
            append(r, {"getCertificateStore(" + std::to_string(i) + ")"});
        append(r, {"getDhcpOptionValue(43)"});
        if (client)
            append(r, {string_attr("onesignBootstrapUrl"), "getVdmHelpDesk", attr("disconnectDialogDisplayMode"),
                       attr("usbEhciMode"), attr("enableHotkeyResetParams"), attr("hideOsdHotkeyResetParamsSeq"),
                       "getVdmServerCache"});
        else
            append(r, {attr("enableClientImageSettings"), "getVideo", attr("audioInMode")});
    }
    if (reaches(11) && client)
        append(r, {attr("preparingDesktopOverlayMode")});
    if (reaches(12)) {
        if (!class1)
            append(r, {attr("enableAes128Gcm"), attr("enableAes256Gcm")});
        append(r, {attr("memorySizeMB"), attr("sessionNegotiationSecurityLevel"), attr("sessionLostTimeout")});
        if (client) {
            append(r, {attr("vcsCertificateCheckMode"), attr("vcsCertificateCheckLockoutMode"), "getDisplayTopology",
                       attr("onesignCertificateCheckMode")});
            if (!class1)
                append(r, {attr("wakeOnUsbMode"), attr("wakeOnLanMode"), attr("powerOnAfterAcPowerLossMode")});
        }
    }
    if (reaches(13)) {
        append(r, {string_attr("snmpCommunityName")});
        if (client)
            append(r, {attr("onesignDesktopNameMode"), attr("sessionDisconnectHotkeyMode"),
                       attr("onesignProxBeepMode")});
        else if (!class1)
            append(r, {"getMonitorEmulation"});
    }
    // the session peer: a client's session type, the connected session, a client's configured peer
    if (client)
        append(r, {"getSessionType", "getSessionState", "getPeer"});
    else
        append(r, {"getSessionState"});
    return r;
}

// ---- the matrix ------------------------------------------------------------------------------------

struct matrix_case {
    const char *version;
    int major, minor;
    int32_t type;
    int processor_class;
    const rows *expected;
};

std::string case_name(const ::testing::TestParamInfo<matrix_case> &info)
{
    std::string version = info.param.version;
    for (char &c : version)
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return std::string(info.param.type == 0 ? "client_" : "host_") + version + "_class" +
           std::to_string(info.param.processor_class);
}

class PopulationMatrix : public RediscoveryTest, public ::testing::WithParamInterface<matrix_case> {};

TEST_P(PopulationMatrix, RowsRequestsAndValuesFollowTheVersionSteps)
{
    const matrix_case &c = GetParam();
    const uint32_t d = add_device({c.version, c.type, c.processor_class});
    int32_t result = 1;
    ASSERT_EQ(vorn_core_rediscovery_rediscover_target(&link, &target(d), nullptr, &result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(failed_mark(d), "false");
    EXPECT_EQ(row_counts(d), *c.expected);
    EXPECT_EQ(requests(d), expected_requests(c.major, c.minor, c.type, c.processor_class));

    // bandwidths in kbit/s: the older devices' Mbit/s figures scaled, the later ones' Kbps attributes
    const bool older = c.major < 1 || (c.major == 1 && c.minor < 5);
    EXPECT_EQ(value(d, "target_common_1_0", "bandwidth"), older ? "93000" : "90001");
    EXPECT_EQ(value(d, "target_common_1_0", "device_bandwidth_target"), older ? "71000" : "71001");
    EXPECT_EQ(value(d, "target_common_1_0", "protocol_version"), c.version);
    EXPECT_EQ(value(d, "target_common_1_0", "unique_id_string"), target(d).unique_id_string);
    EXPECT_EQ(value(d, "target_common_1_0", "session_lost_timeout"), "31");
    const bool client = c.type == 0;
    const bool class1 = c.processor_class == 1;
    const bool all = c.major > 1 || (c.major == 1 && c.minor >= 13);
    if (c.major > 1 || (c.major == 1 && c.minor >= 3)) {
        EXPECT_EQ(value(d, "target_common_1_3", "device_bandwidth_floor"), older ? "12000" : "12001");
        EXPECT_EQ(value(d, "target_common_1_2", "enable_password_protection"), "0");
        if (!client) {
            EXPECT_EQ(value(d, "target_host_1_2", "enable_64bit_audio"), class1 ? "1" : "0");
        }
    }
    if (all) {
        // cipher attributes: 1.6 asks class 1 only, 1.12 class 2 only; the other class stores 0
        EXPECT_EQ(value(d, "target_common_1_6", "enable_aes_128_gcm"), class1 ? "1" : "0");
        EXPECT_EQ(value(d, "target_common_1_6", "enable_salsa20_256_round12"), class1 ? "1" : "0");
        EXPECT_EQ(value(d, "target_common_1_6", "version_revision"), "4711");
        EXPECT_EQ(value(d, "target_common_1_12", "enable_aes_128_gcm"), class1 ? "0" : "1");
        EXPECT_EQ(value(d, "target_common_1_12", "enable_aes_256_gcm"), class1 ? "0" : "1");
        // the device reports sessionConnectionTypeHostDirect (7): a host stores Direct (0)
        EXPECT_EQ(enum_value(d, "target_common_1_10", "dalo_session_connection_type_type"), client ? "7" : "0");
        EXPECT_EQ(value(d, "target_common_1_13", "snmp_community_name"), "community-3");
        EXPECT_EQ(value(d, "target_common_1_9", "firmware_part_number_name"), "part-name-9");
        if (client) {
            for (const char *lookup : {"dalo_wake_on_usb_mode", "dalo_wake_on_lan_mode",
                                       "dalo_power_on_after_ac_power_loss_mode"})
                EXPECT_EQ(enum_value(d, "target_client_1_12", lookup), class1 ? "0" : "1") << lookup;
            EXPECT_EQ(value(d, "target_client_1_8", "vdm_desktop_name_to_select"), "desk-7");
            EXPECT_EQ(value(d, "target_client_1_8", "vdm_logon_password"), device_passwords()[0]);
        } else {
            // class 1 hosts have no third and fourth display: off without asking
            EXPECT_EQ(value(d, "target_host_1_13", "enable_dvi3_monitor_emulation"), class1 ? "0" : "1");
            EXPECT_EQ(value(d, "target_host_1_13", "enable_dvi4_monitor_emulation"), class1 ? "0" : "1");
            EXPECT_EQ(value(d, "target_host_1_0", "enable_dvi1_monitor_emulation"), "1");
        }
    }
    const std::string log = log_text();
    for (const std::string &password : device_passwords())
        EXPECT_EQ(log.find(password), std::string::npos) << "password in the log: " << password;
}

INSTANTIATE_TEST_SUITE_P(
    Versions, PopulationMatrix,
    ::testing::Values(matrix_case{"0.9", 0, 9, 0, 1, &client_1_0}, matrix_case{"0.9", 0, 9, 1, 2, &host_1_0},
                      matrix_case{"1.4", 1, 4, 0, 2, &client_1_4}, matrix_case{"1.4", 1, 4, 1, 1, &host_1_4},
                      matrix_case{"1.4", 1, 4, 1, 2, &host_1_4},
                      // there is no 1.5 step: a 1.5 device gets the steps of 1.4, in kbit/s
                      matrix_case{"1.5", 1, 5, 0, 1, &client_1_4}, matrix_case{"1.5", 1, 5, 1, 2, &host_1_4},
                      matrix_case{"1.13", 1, 13, 0, 1, &client_1_13}, matrix_case{"1.13", 1, 13, 0, 2, &client_1_13},
                      matrix_case{"1.13", 1, 13, 1, 1, &host_1_13}, matrix_case{"1.13", 1, 13, 1, 2, &host_1_13},
                      matrix_case{"2.0", 2, 0, 0, 2, &client_1_13}, matrix_case{"2.0", 2, 0, 1, 1, &host_1_13}),
    case_name);

}  // namespace
}  // namespace vorn_core_rediscovery_test
