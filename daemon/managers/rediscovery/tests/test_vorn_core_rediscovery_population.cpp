// The rediscovery of one target against simulated devices over TLS and the private database: the
// rows every interface version and kind of target leaves, the order of the device requests, the
// rules of the steps, the answers a device may refuse, and what a failure leaves behind.
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "vorn_core_rediscovery_test.h"
#include "vorn_test_world.h"

namespace vorn_core_rediscovery_test {
namespace {

using rows = std::map<std::string, int>;
using request_list = std::vector<std::string>;

// ---- the rows a stored population leaves, by the steps a device's version reaches ------------

const rows client_1_0 = {
    {"target_common_1_0", 1}, {"target_client_1_0", 1}, {"target_client_monitor_inventory", 2},
    {"target_client_usb_inventory", 1}, {"target_client_usb_authorization", 10},
};
// Row counts do not depend on the processor class, so the class 1 and class 2 cases share one map;
// the class shows only in the requests and in the stored values.
const rows host_1_0 = {{"target_common_1_0", 1}, {"target_host_1_0", 1}};
// Steps 1.2 and 1.4 ask a client for a single attribute each, which goes to the common table, so
// neither has a client table here. The 1.5 cases use this map as well.
const rows client_1_4 = {
    {"target_common_1_0", 1}, {"target_client_1_0", 1}, {"target_client_monitor_inventory", 2},
    {"target_client_usb_inventory", 1}, {"target_client_usb_authorization", 10}, {"target_common_1_1", 1},
    {"target_client_1_1", 1}, {"target_client_usb_unauthorization", 10}, {"target_common_1_2", 1},
    {"target_common_1_3", 1}, {"target_client_1_3", 1}, {"target_common_1_4", 1},
};
// The host tables come with steps 1.0 and 1.2, while a client's come with 1.0, 1.1 and 1.3, so one
// kind's map cannot be derived from the other's by renaming tables.
const rows host_1_4 = {
    {"target_common_1_0", 1}, {"target_host_1_0", 1}, {"target_common_1_1", 1}, {"target_common_1_2", 1},
    {"target_host_1_2", 1}, {"target_common_1_3", 1}, {"target_common_1_4", 1},
};
// List tables are counted by slot, not by what the device fills in: an answer with three USB rules
// still leaves ten authorization rows, and the sixteen certificate rows match the sixteen slot
// requests of step 1.10.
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
// Steps 1.7 and 1.11 leave nothing here because they ask a host for nothing. A 2.0 host is
// compared with this same map.
const rows host_1_13 = {
    {"target_common_1_0", 1}, {"target_host_1_0", 1}, {"target_common_1_1", 1}, {"target_common_1_2", 1},
    {"target_host_1_2", 1}, {"target_common_1_3", 1}, {"target_common_1_4", 1}, {"target_common_1_6", 1},
    {"target_host_1_6", 1}, {"target_common_1_8", 1}, {"target_common_1_9", 1}, {"target_common_1_10", 1},
    {"target_common_certificate_store", 16}, {"target_dhcp_option", 1}, {"target_host_1_10", 1},
    {"target_common_1_12", 1}, {"target_common_1_13", 1}, {"target_host_1_13", 1},
};

// ---- the device requests of each step, in their order -------------------------------------------

std::string attr(const std::string &name) { return "getSecondaryAttrib(" + name + ")"; }
// String attributes are asked through a different operation than numeric ones, so using the wrong
// helper for a name makes the exact comparison of the request lists fail.
std::string string_attr(const std::string &name) { return "getSecondaryStringAttrib(" + name + ")"; }

// Taking the second list by const reference lets callers pass a braced list, which becomes a
// temporary request_list for the length of the call.
void append(request_list &to, const request_list &more) { to.insert(to.end(), more.begin(), more.end()); }

// What the rediscovery of a stored target asks the device, identification to peer discovery.
request_list expected_requests(int major, int minor, int32_t type, int processor_class)
{
    // Type 0 is a client; every other value is handled as a host here, and the cases pass only 0
    // and 1.
    const bool client = type == 0;
    // True for versions before 1.5, which use the attribute names without the Kbps suffix. Version
    // 0.9 passes on its major number, 1.4 on its minor number; 1.5 and 2.0 do not pass.
    const bool older = major < 1 || (major == 1 && minor < 5);
    // Class 1 is the special case throughout: whatever is not class 1 takes the class 2 path.
    const bool class1 = processor_class == 1;
    // Minor numbers count only within major version 1. A 2.0 device reaches step 13 although its
    // minor number is 0, and a 0.9 device reaches no step above 1.0 although its minor number is
    // 9.
    auto reaches = [&](int m) { return major > 1 || (major == 1 && minor >= m); };
    // Identification asks the first two, and the version is read before any step is chosen. A
    // population that ends at the version or class check leaves exactly these three requests.
    request_list r = {"getIdentity", "getProvisionedId", "getDaloProtocolVersion"};
    // The 1.0 step reads the identity and the provisioned id again, in the opposite order to
    // identification. The repetition is part of the expected list and must not be merged with the
    // lines above.
    append(r, {"getProvisionedId", "getIdentity", "getOperation", "getNetwork"});
    // From 1.5 on the limit is an attribute already in kbit/s. Older devices are not asked for it,
    // and their stored bandwidth comes from the getNetwork answer, scaled.
    if (!older)
        append(r, {attr("deviceBandwidthLimitKbps")});
    // Both generations are asked for the bandwidth target at the same place in the order and
    // differ only in the attribute's name. sessionLostTimeout is asked here for the first time and
    // again in step 1.12.
    append(r, {"getDaloProtocolVersion", "getCapability", "getBootloaderId", attr("sessionLostTimeout"),
               attr("mtuSize"), attr(older ? "deviceBandwidthTarget" : "deviceBandwidthTargetKbps"),
               "getDnsSrvDiscovery", "getNtp", "getFirmwarePartNumber", "getPeer", "getAudio", "getDaloDiagnostics",
               "getEventLogFilterMode", "getVornHeartbeat"});
    // The part of step 1.0 that depends on the kind of target comes after its common part, which
    // is why a host failing on getHostIdentity is logged as a failure inside the common 1.0
    // function.
    if (client)
        append(r, {"getOsdPeripherals", "getOsdScreensaver", "getInventory", "getClientPowerButton", "getVideo",
                   "getUsbAuth"});
    else
        append(r, {"getHostIdentity", "getMonitorEmulation", "getHostProcessorPowerStatus"});
    // From here on each step adds to those before it, so a device's list is the 1.0 requests
    // followed by every step its version reaches, in rising order.
    if (reaches(1)) {
        append(r, {"getLabel", "getSnmpTrap"});
        if (client)
            append(r, {"getSessionType", "getUsbUnauth"});
    }
    // The 64 bit audio attribute is asked of class 1 hosts only; for a class 2 host the column is
    // stored as 0 without a request.
    if (reaches(2)) {
        append(r, {attr("enablePasswordProtection")});
        if (!client && class1)
            append(r, {attr("enable64bitAudio")});
    }
    // A missing floor attribute is tolerated and stored as 0, and a client that does not know
    // getVdm simply gets no target_client_1_3 row, so a failure of either does not cut the list
    // short.
    if (reaches(3)) {
        append(r, {attr(older ? "deviceBandwidthFloor" : "deviceBandwidthFloorKbps")});
        if (client)
            append(r, {"getVdm"});
    }
    // Unlike the floor of step 1.3, this attribute has no fallback: a 1.4 device without it fails
    // the whole population.
    if (reaches(4))
        append(r, {attr("enableSnmp")});
    // There is no step 1.5, so a 1.5 device ends with step 1.4. The two cipher attributes are
    // asked of class 1 only; class 2 is asked for its ciphers in step 1.12.
    if (reaches(6)) {
        append(r, {attr("versionRevision")});
        if (class1)
            append(r, {attr("enableAes128Gcm"), attr("enableSalsa20_256Round12")});
        if (!client)
            append(r, {attr("enableHostDriver")});
    }
    // Step 1.7 exists for clients only and has no common part, so a host passes from 1.6 straight
    // to 1.8.
    if (reaches(7) && client)
        append(r, {attr("enablePeerLossOverlay"), attr("enableVdmLoginUsernameCaching"),
                   attr("enableVdmAutoLaunchIfOnlyOneDesktop"), attr("enableVdmUseOsdLogoForViewBanner"),
                   attr("clientSupportsRemotePowerOff"), attr("enablePreferGSCISOverPIVEndpoint"),
                   "getVdmKioskMode"});
    // For a host this step is a single request. A client's getVdmServerCache is asked here and
    // once more in step 1.10.
    if (reaches(8)) {
        append(r, {attr("enableWebInterface")});
        if (client)
            append(r, {string_attr("vdmDesktopNameToSelect"), attr("hideMenuItemMask"), attr("vdmServerCacheMode"),
                       "getVdmServerCache", "getVdmLogon", "getUsbBridge"});
    }
    // This step is the same for both kinds of target, so it has neither a client table nor a host
    // table.
    if (reaches(9))
        append(r, {string_attr("firmwarePartNumberName"), "getStaticIpFallback", "getSyslog"});
    // This step asks for the connection type, whose stored value for a host is not always the
    // reported one; the request itself is the same for both kinds.
    if (reaches(10)) {
        append(r, {attr("imageQualityPreference"), attr("disableBuildToLossless"), attr("sessionConnectionType"),
                   attr("enhancedLoggingModeMask"), attr("maximumFrameRate"), "getAuthentication8021x",
                   "getNetworkExtension"});
        // Every slot is a request of its own, asked in index order whether or not it holds a
        // certificate. A slot that cannot be read fails the population, so a fault on slot 7 is
        // met after slots 0 to 6 were read.
        for (int i = 0; i < 16; ++i)
            append(r, {"getCertificateStore(" + std::to_string(i) + ")"});
        // Only option 43 is asked for, which matches the single target_dhcp_option row in the maps
        // for 1.13.
        append(r, {"getDhcpOptionValue(43)"});
        // The branches are not symmetrical: a host is asked for getVideo only here, while a client
        // was already asked for it in step 1.0.
        if (client)
            append(r, {string_attr("onesignBootstrapUrl"), "getVdmHelpDesk", attr("disconnectDialogDisplayMode"),
                       attr("usbEhciMode"), attr("enableHotkeyResetParams"), attr("hideOsdHotkeyResetParamsSeq"),
                       "getVdmServerCache"});
        else
            append(r, {attr("enableClientImageSettings"), "getVideo", attr("audioInMode")});
    }
    if (reaches(11) && client)
        append(r, {attr("preparingDesktopOverlayMode")});
    // The reverse of the class test in step 1.6: here class 2 is asked for its ciphers. A class 1
    // device answered for AES-128-GCM earlier and gets 0 in the 1.12 columns.
    if (reaches(12)) {
        if (!class1)
            append(r, {attr("enableAes128Gcm"), attr("enableAes256Gcm")});
        append(r, {attr("memorySizeMB"), attr("sessionNegotiationSecurityLevel"), attr("sessionLostTimeout")});
        // The wake and power attributes are skipped for class 1 clients, whose three modes are
        // stored as 0. They come after the display topology and the onesign check, so the class
        // test cannot be moved up to the one above.
        if (client) {
            append(r, {attr("vcsCertificateCheckMode"), attr("vcsCertificateCheckLockoutMode"), "getDisplayTopology",
                       attr("onesignCertificateCheckMode")});
            if (!class1)
                append(r, {attr("wakeOnUsbMode"), attr("wakeOnLanMode"), attr("powerOnAfterAcPowerLossMode")});
        }
    }
    // A class 2 host is asked for its monitor emulation a second time, now for the third and
    // fourth display. A class 1 host has both stored as off without the request.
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
    // The requests added last belong to the peer discovery, which runs only after a stored
    // population. A failed population must not show getSessionState at all.
    return r;
}

// ---- the matrix ------------------------------------------------------------------------------------

struct matrix_case {
    // The text the simulated device reports as its version. The two numbers below must agree with
    // it by hand, because the expected requests are built from the numbers and not from the text.
    const char *version;
    int major, minor;
    int32_t type;
    int processor_class;
    // Points to one of the row maps above, which live as long as the program, so copying a case
    // copies only the pointer.
    const rows *expected;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it in failure messages;
// without it a case would be printed as raw bytes.
void PrintTo(const matrix_case &c, std::ostream *os)
{
    *os << (c.type == 0 ? "client " : "host ") << c.version << " class " << c.processor_class;
}

// GoogleTest accepts only letters, digits and underscores in a parameter name and wants each name
// once. Version 1.13, host, class 2 becomes host_1_13_class2.
std::string case_name(const ::testing::TestParamInfo<matrix_case> &info)
{
    std::string version = info.param.version;
    // The cast is needed because std::isalnum has undefined behaviour for negative values, which a
    // plain char can hold.
    for (char &c : version)
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return std::string(info.param.type == 0 ? "client_" : "host_") + version + "_class" +
           std::to_string(info.param.processor_class);
}

class PopulationMatrix : public RediscoveryTest, public ::testing::WithParamInterface<matrix_case> {};

// Each case runs one complete rediscovery of a fresh target and checks it from three sides: the
// number of rows per table, the exact order of requests, and single values that depend on version,
// kind or class.
TEST_P(PopulationMatrix, RowsRequestsAndValuesFollowTheVersionSteps)
{
    const matrix_case &c = GetParam();
    // The target is stored in the database by default; tests that need a device without a stored
    // target pass false as the second argument.
    const uint32_t d = add_device({c.version, c.type, c.processor_class});
    // Starting at 1 shows that the call really wrote its result, since an untouched variable would
    // fail the comparison with 0.
    int32_t result = 1;
    // The return value and the result are separate: the first tells whether the handler did its
    // work, the second how the rediscovery ended. The null argument is the session poll, which is
    // left out here.
    ASSERT_EQ(vorn_core_rediscovery_rediscover_target(&link, &target(d), nullptr, &result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(failed_mark(d), "false");
    // The comparison covers the whole map, so a row in a table that the version should not reach
    // fails the test just as a missing row does.
    EXPECT_EQ(row_counts(d), *c.expected);
    EXPECT_EQ(requests(d), expected_requests(c.major, c.minor, c.type, c.processor_class));

    // bandwidths in kbit/s: the older devices' Mbit/s figures scaled, the later ones' Kbps attributes
    const bool older = c.major < 1 || (c.major == 1 && c.minor < 5);
    // An older device's figure is multiplied by 1000, giving 93000. A later device's 90001 ends in
    // 1, which no scaled whole Mbit/s figure can do, so it can only come from the kbit/s
    // attribute.
    EXPECT_EQ(value(d, "target_common_1_0", "bandwidth"), older ? "93000" : "90001");
    EXPECT_EQ(value(d, "target_common_1_0", "device_bandwidth_target"), older ? "71000" : "71001");
    EXPECT_EQ(value(d, "target_common_1_0", "protocol_version"), c.version);
    EXPECT_EQ(value(d, "target_common_1_0", "unique_id_string"), target(d).unique_id_string);
    EXPECT_EQ(value(d, "target_common_1_0", "session_lost_timeout"), "31");
    const bool client = c.type == 0;
    const bool class1 = c.processor_class == 1;
    // True for the 1.13 and 2.0 cases, whose devices reach every step. The values below lie in
    // tables that the shorter maps do not have.
    const bool all = c.major > 1 || (c.major == 1 && c.minor >= 13);
    if (c.major > 1 || (c.major == 1 && c.minor >= 3)) {
        EXPECT_EQ(value(d, "target_common_1_3", "device_bandwidth_floor"), older ? "12000" : "12001");
        EXPECT_EQ(value(d, "target_common_1_2", "enable_password_protection"), "0");
        if (!client) {
            // The 0 of class 2 stands for an attribute that was not asked for, not for an answer
            // of the device.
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
            // For class 1 the 0 is a filled-in value, as the three modes are not requested from
            // it. For class 2 the 1 comes from the device.
            for (const char *lookup : {"dalo_wake_on_usb_mode", "dalo_wake_on_lan_mode",
                                       "dalo_power_on_after_ac_power_loss_mode"})
                EXPECT_EQ(enum_value(d, "target_client_1_12", lookup), class1 ? "0" : "1") << lookup;
            EXPECT_EQ(value(d, "target_client_1_8", "vdm_desktop_name_to_select"), "desk-7");
            // The password reaches the database unchanged, which also proves that it passed
            // through the population before the log is searched for it below.
            EXPECT_EQ(value(d, "target_client_1_8", "vdm_logon_password"), device_passwords()[0]);
        } else {
            // class 1 hosts have no third and fourth display: off without asking
            EXPECT_EQ(value(d, "target_host_1_13", "enable_dvi3_monitor_emulation"), class1 ? "0" : "1");
            EXPECT_EQ(value(d, "target_host_1_13", "enable_dvi4_monitor_emulation"), class1 ? "0" : "1");
            // The first display belongs to step 1.0 and does not depend on the class, unlike the
            // third and fourth.
            EXPECT_EQ(value(d, "target_host_1_0", "enable_dvi1_monitor_emulation"), "1");
        }
    }
    // Read once, after the whole population, so that the search covers every step that handled a
    // password.
    const std::string log = log_text();
    for (const std::string &password : device_passwords())
        EXPECT_EQ(log.find(password), std::string::npos) << "password in the log: " << password;
}

// Five versions, each with both kinds and both classes, make twenty cases. They lie at the edges
// of the rules: below 1.0, the last version in Mbit/s, the first in kbit/s, the last step, and a
// higher major version.
INSTANTIATE_TEST_SUITE_P(
    Versions, PopulationMatrix,
    ::testing::Values(matrix_case{"0.9", 0, 9, 0, 1, &client_1_0}, matrix_case{"0.9", 0, 9, 0, 2, &client_1_0},
                      matrix_case{"0.9", 0, 9, 1, 1, &host_1_0}, matrix_case{"0.9", 0, 9, 1, 2, &host_1_0},
                      matrix_case{"1.4", 1, 4, 0, 1, &client_1_4}, matrix_case{"1.4", 1, 4, 0, 2, &client_1_4},
                      matrix_case{"1.4", 1, 4, 1, 1, &host_1_4}, matrix_case{"1.4", 1, 4, 1, 2, &host_1_4},
                      // there is no 1.5 step: a 1.5 device gets the steps of 1.4, in kbit/s
                      matrix_case{"1.5", 1, 5, 0, 1, &client_1_4}, matrix_case{"1.5", 1, 5, 0, 2, &client_1_4},
                      matrix_case{"1.5", 1, 5, 1, 1, &host_1_4}, matrix_case{"1.5", 1, 5, 1, 2, &host_1_4},
                      matrix_case{"1.13", 1, 13, 0, 1, &client_1_13}, matrix_case{"1.13", 1, 13, 0, 2, &client_1_13},
                      matrix_case{"1.13", 1, 13, 1, 1, &host_1_13}, matrix_case{"1.13", 1, 13, 1, 2, &host_1_13},
                      // a later major version gets every step
                      matrix_case{"2.0", 2, 0, 0, 1, &client_1_13}, matrix_case{"2.0", 2, 0, 0, 2, &client_1_13},
                      matrix_case{"2.0", 2, 0, 1, 1, &host_1_13}, matrix_case{"2.0", 2, 0, 1, 2, &host_1_13}),
    case_name);


// ---- failures -------------------------------------------------------------------------------------

class Rediscovery : public RediscoveryTest {
public:
    // Returns the password itself and not a flag, so that a failed comparison with the empty
    // string shows which one was logged.
    std::string password_in_log()
    {
        const std::string log = log_text();
        for (const std::string &password : device_passwords())
            if (log.find(password) != std::string::npos)
                return password;
        return "";
    }
    bool logged(const std::string &text) { return log_text().find(text) != std::string::npos; }
    // The ASSERT macros return from the function they stand in, so these helpers have to return
    // void. The test itself runs on after such a failure and is still marked as failed.
    void set_xml(uint32_t device, const std::string &key, const std::string &xml)
    {
        ASSERT_EQ(vorn_device_sim_set_setting(sim, device, key, xml), VALT_OK) << key;
    }
    // Replaces one member inside the device's current answer and keeps the rest, so a case can
    // break a single field while the other fields stay valid.
    void change(uint32_t device, const std::string &key, const std::string &member, const std::string &text)
    {
        std::string xml;
        ASSERT_EQ(vorn_device_sim_get_setting(sim, device, key, &xml), VALT_OK);
        ASSERT_TRUE(vorn_device_sim_xml_replace(&xml, member, text)) << key << " " << member;
        set_xml(device, key, xml);
    }
    // Expects the handler itself to succeed and hands back only the result. A test in which the
    // handler fails, as with a failing session poll, has to call the function directly.
    int32_t rediscover(uint32_t device)
    {
        int32_t result = 1;
        EXPECT_EQ(vorn_core_rediscovery_rediscover_target(&link, &target(device), nullptr, &result), 0);
        return result;
    }
};

// A device that breaks one answer, after a first population was stored: the settings stay exactly
// as they were (the deletion is rolled back with the rest), the failure is recorded on the target
// and logged, the caller still hears success, and the peer is not looked for.
TEST_F(Rediscovery, FailedPopulationKeepsEveryRowAsItWasAndRecordsTheFailure)
{
    struct fault_case {
        const char *what;
        // An empty spec gives a client that reaches step 1.10 at least; the certificate, help desk
        // and network extension cases depend on that.
        device_spec spec;
        std::function<void(Rediscovery &, uint32_t)> arrange;
        const char *logged;
    };
    // The inner function copies both pointers, which remain valid because the callers pass string
    // literals. An operation may name one index after a slash, so getCertificateStore/7 breaks
    // that slot alone.
    auto soap_fault = [](const char *operation, const char *text) {
        return [=](Rediscovery &t, uint32_t d) {
            t.fault(d, operation, VORN_DEVICE_SIM_FAULT_SOAP_FAULT, 0, text);
        };
    };
    // The cases break different steps for different reasons. The bandwidth case sits on the limit:
    // 4294968 times 1000 is 4294968000, above the 32 bit maximum of 4294967295, while 4294967
    // would still fit as 4294967000.
    const fault_case cases[] = {
        {"certificate slot 7 unreadable", {}, soap_fault("getCertificateStore/7", "slot 7 unreadable"),
         "vorn_core_rediscovery_populate_target_dalo_1_10: valt_vorn_dalocl_rpc_get_certificate_store failed"},
        {"malformed answer", {},
         [](Rediscovery &t, uint32_t d) {
             // The body stops inside an open element, so the device does answer but its answer
             // cannot be parsed.
             t.fault(d, "getNetwork", VORN_DEVICE_SIM_FAULT_RAW_BODY, 0, "<tamsu:getNetworkResponse><networkParams>");
         },
         "vorn_core_rediscovery_populate_target_dalo_1_0: valt_vorn_dalocl_rpc_get_network failed"},
        {"certificate longer than its slot", {},
         [](Rediscovery &t, uint32_t d) {
             t.set_xml(d, "CertificateStore/3",
                       "<p><certificateIndex>3</certificateIndex><usage>certificateStoreUsageNone</usage><certificate>" +
                           std::string(7000, 'c') + "</certificate></p>");
         },
         "vorn_core_rediscovery_populate_target_dalo_1_10: valt_vorn_dalocl_rpc_get_certificate_store failed"},
        {"help desk password longer than its field", {},
         [](Rediscovery &t, uint32_t d) {
             // The overlong value begins with one of the known passwords, so that the search of
             // the log would find it if the failure message quoted the rejected text.
             t.change(d, "VdmHelpDesk", "vdmHelpDeskPassword", device_passwords()[1] + std::string(300, 'p'));
         },
         "vorn_core_rediscovery_populate_target_client_dalo_1_10: valt_vorn_dalocl_rpc_get_vdm_help_desk failed"},
        {"bandwidth in Mbit/s beyond 32 bits of kbit/s", {"1.4", 1, 1},
         [](Rediscovery &t, uint32_t d) { t.change(d, "Network", "bandwidth", "4294968"); },
         "vorn_core_rediscovery_populate_target_dalo_1_0: bandwidth of 4294968 Mbit/s out of range"},
        {"1.4 device without enableSnmp", {"1.4", 0, 1},
         [](Rediscovery &t, uint32_t d) { t.drop_attribute(d, "enableSnmp"); },
         "vorn_core_rediscovery_populate_target_dalo_1_4: valt_vorn_dalocl_rpc_get_secondary_attrib (enableSnmp) "
         "failed"},
        {"1.6 device without versionRevision", {"1.13", 1, 2},
         [](Rediscovery &t, uint32_t d) { t.drop_attribute(d, "versionRevision"); },
         "vorn_core_rediscovery_populate_target_dalo_1_6: valt_vorn_dalocl_rpc_get_secondary_attrib "
         "(versionRevision) failed"},
        {"1.10 device that does not know the network extension", {},
         [](Rediscovery &t, uint32_t d) { t.fault(d, "getNetworkExtension", VORN_DEVICE_SIM_FAULT_UNKNOWN_OPERATION); },
         "vorn_core_rediscovery_populate_target_dalo_1_10: valt_vorn_dalocl_rpc_get_network_extension failed"},
        {"host whose host unique id is not available", {"1.13", 1, 1},
         [](Rediscovery &t, uint32_t d) {
             // The fault is filled in by hand because this case also sets the receiver flag, for
             // which the fixture's shorter call is given no argument in these tests.
             vorn_device_sim_fault f;
             f.kind = VORN_DEVICE_SIM_FAULT_SOAP_FAULT;
             f.receiver = true;
             f.text = "host unique id not available!";
             ASSERT_EQ(vorn_device_sim_set_fault(t.sim, d, "getHostIdentity", f), VALT_OK);
         },
         "vorn_core_rediscovery_populate_target_dalo_1_0: vorn_core_rediscovery_populate_target_host_dalo_1_0 failed"},
        {"device that stops answering", {},
         [](Rediscovery &t, uint32_t d) { t.fault(d, "getVdmLogon", VORN_DEVICE_SIM_FAULT_CLOSE); },
         "vorn_core_rediscovery_populate_target_client_dalo_1_8: valt_vorn_dalocl_rpc_get_vdm_logon failed"},
    };
    // Every case gets a device of its own, so a fault set in one case cannot affect the rows or
    // requests of the next.
    for (const fault_case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t d = add_device(c.spec);
        // This first run stores the rows that the failed second run must leave alone.
        ASSERT_EQ(rediscover(d), 0);
        const std::vector<std::string> before = rows_of(d);
        // Without rows from the first run the later comparison would hold for two empty lists and
        // prove nothing about the rollback.
        ASSERT_FALSE(before.empty());
        // The successful first run did ask for the session state, so its requests have to go
        // before the second run is counted.
        clear_requests(d);
        c.arrange(*this, d);
        EXPECT_EQ(rediscover(d), 0) << "a failed population still answers success";
        // Compares the contents and not only the counts, so a row that was deleted and written
        // again with other values would be noticed.
        EXPECT_EQ(rows_of(d), before);
        EXPECT_EQ(failed_mark(d), "true");
        EXPECT_TRUE(logged(c.logged)) << log_text();
        EXPECT_TRUE(logged(std::string("vorn_core_rediscovery_rediscover: vorn_core_rediscovery_populate_target "
                                       "failed for unique ID: ") + target(d).unique_id_string));
        const std::vector<std::string> asked = requests(d);
        EXPECT_EQ(std::count(asked.begin(), asked.end(), "getSessionState"), 0) << "no peer discovery";
        EXPECT_EQ(password_in_log(), "");
    }
}

// After every population, stored or failed, the target waits for its automatic configuration again
// (the database's re-autoconfiguration status: 0 unless it is configured); a rediscovery that
// never reached the population (the device does not answer) leaves the status as it was.
TEST_F(Rediscovery, TheReautoconfigurationStatusIsWrittenAfterAStoredAndAFailedPopulation)
{
    const uint32_t d = add_device({});
    // Reads the status through its lookup table, so the numbers compared here are the enum values
    // and not the database's own keys.
    auto status = [&] { return enum_value(d, "autoconfig_status", "autoconfig_target_status_type"); };
    // Sets the status to 2 before each run, because a status already at 0 could not show whether
    // the run wrote it.
    auto failed_autoconfig = [&] {
        ASSERT_TRUE(sql("SELECT set_autoconfig_status(get_target_id(?, ?, ?), 2)",
                        {vorn_db_test::Param::of(target(d).target_type),
                         vorn_db_test::Param::of(target(d).mac_address),
                         vorn_db_test::Param::of(target(d).unique_id_string)}));
        ASSERT_EQ(status(), "2");
    };
    // An ASSERT inside a lambda leaves only the lambda; this wrapper ends the test too if the
    // status could not be prepared.
    ASSERT_NO_FATAL_FAILURE(failed_autoconfig());
    EXPECT_EQ(rediscover(d), 0);
    EXPECT_EQ(failed_mark(d), "false");
    EXPECT_EQ(status(), "0") << "after a stored population";

    ASSERT_NO_FATAL_FAILURE(failed_autoconfig());
    fault(d, "getNetwork", VORN_DEVICE_SIM_FAULT_RAW_BODY, 0, "<tamsu:getNetworkResponse><networkParams>");
    EXPECT_EQ(rediscover(d), 0);
    EXPECT_EQ(failed_mark(d), "true");
    EXPECT_EQ(status(), "0") << "after a failed population";

    ASSERT_NO_FATAL_FAILURE(failed_autoconfig());
    // The getNetwork fault is still set but no longer matters: identification fails first, so the
    // population that would write the status does not begin.
    ASSERT_EQ(vorn_device_sim_set_present(sim, d, false), VALT_OK);
    EXPECT_EQ(rediscover(d), VALT_ERR_TIMEOUT);
    EXPECT_EQ(status(), "2") << "no population was attempted";
}

// The version text and the processor class are checked before any settings are asked for.
TEST_F(Rediscovery, UnreadableVersionOrUnknownClassEndsThePopulationBeforeTheSteps)
{
    // Identification and the version request are all the device may see. One more entry would mean
    // that a step had started in spite of the bad version or class.
    const request_list identify_and_version = {"getIdentity", "getProvisionedId", "getDaloProtocolVersion"};
    struct check_case {
        const char *what;
        std::function<void(Rediscovery &, uint32_t)> arrange;
        const char *logged;
    };
    const check_case cases[] = {
        {"version without a minor number",
         [](Rediscovery &t, uint32_t d) {
             // The identity is read and written back with one field changed, so the device is
             // still recognised and the run gets as far as the version check.
             vorn_device_sim_identity identity;
             ASSERT_EQ(vorn_device_sim_get_identity(t.sim, d, &identity), VALT_OK);
             identity.protocol_version = "1";
             ASSERT_EQ(vorn_device_sim_set_identity(t.sim, d, identity), VALT_OK);
         },
         "vorn_core_rediscovery_populate_target: could not parse DALO version 1"},
        {"processor class the database does not know",
         [](Rediscovery &t, uint32_t d) {
             // With the class name set to NULL the class is read as 0, the number in the expected
             // message. The version is valid here, so the class check alone ends the population.
             ASSERT_TRUE(t.sql("UPDATE target_meta SET processor_class_name = NULL WHERE "
                                                   "target_id = (SELECT target_id FROM targets WHERE "
                                                   "unique_id_string = ?)",
                                             {vorn_db_test::Param::of(t.target(d).unique_id_string)}));
         },
         "vorn_core_rediscovery_populate_target: invalid target class type 0"},
    };
    for (const check_case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t d = add_device({});
        // As with the failed populations, a first run stores the rows that must survive the
        // refused one.
        ASSERT_EQ(rediscover(d), 0);
        const std::vector<std::string> before = rows_of(d);
        c.arrange(*this, d);
        clear_requests(d);
        EXPECT_EQ(rediscover(d), 0);
        EXPECT_EQ(requests(d), identify_and_version);
        EXPECT_EQ(rows_of(d), before);
        EXPECT_EQ(failed_mark(d), "true");
        EXPECT_TRUE(logged(c.logged)) << log_text();
    }
}

// The three answers of "not supported" that a population takes as a value.
TEST_F(Rediscovery, TolerancesOfNotSupported)
{
    struct tolerance_case {
        const char *what;
        device_spec spec;
        std::function<void(Rediscovery &, uint32_t)> arrange;
        // The expected value differs from what a device with the setting leaves: password
        // protection becomes 1 where the matrix sees 0, and a missing floor becomes 0 where it
        // sees 12000 or 12001.
        const char *table, *column, *value; // what is stored instead
        // Set for one case only. There the client loses its target_client_1_3 row while the common
        // 1.3 row keeps the floor the device reported.
        const char *missing;                // a table left without a row
    };
    const tolerance_case cases[] = {
        {"1.2 device without password protection settings", {"1.2", 0, 1},
         [](Rediscovery &t, uint32_t d) { t.drop_attribute(d, "enablePasswordProtection"); }, "target_common_1_2",
         "enable_password_protection", "1", nullptr},
        {"1.4 device without a bandwidth floor", {"1.4", 1, 2},
         [](Rediscovery &t, uint32_t d) { t.drop_attribute(d, "deviceBandwidthFloor"); }, "target_common_1_3",
         "device_bandwidth_floor", "0", nullptr},
        {"1.13 device without a bandwidth floor", {"1.13", 0, 2},
         [](Rediscovery &t, uint32_t d) { t.drop_attribute(d, "deviceBandwidthFloorKbps"); }, "target_common_1_3",
         "device_bandwidth_floor", "0", nullptr},
        {"1.3 client without VDM settings", {"1.3", 0, 1},
         [](Rediscovery &t, uint32_t d) { t.fault(d, "getVdm", VORN_DEVICE_SIM_FAULT_UNKNOWN_OPERATION); },
         "target_common_1_3", "device_bandwidth_floor", "12000", "target_client_1_3"},
    };
    for (const tolerance_case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t d = add_device(c.spec);
        // The device is changed before its first rediscovery, so the value found afterwards cannot
        // be left over from an earlier population.
        c.arrange(*this, d);
        EXPECT_EQ(rediscover(d), 0);
        EXPECT_EQ(failed_mark(d), "false");
        EXPECT_EQ(value(d, c.table, c.column), c.value);
        if (c.missing) {
            EXPECT_EQ(row_counts(d).count(c.missing), 0u);
        }
        // Shows that the tolerated answer did not cost the rest of the population its rows.
        EXPECT_EQ(row_counts(d).count("target_common_1_0"), 1u);
    }
}

// A host's own session connection types are stored as the common ones; a client's as read.
TEST_F(Rediscovery, HostSessionConnectionTypesAreStoredAsTheCommonOnes)
{
    struct remap_case {
        int32_t type;
        // The value the device is made to report, and the one expected in the database after the
        // remapping for hosts.
        uint32_t reported, stored;
    };
    const remap_case cases[] = {
        {1, 8, 6}, // sessionConnectionTypeHostDalo: sessionConnectionTypeDalo
        {1, 7, 0}, // sessionConnectionTypeHostDirect: sessionConnectionTypeDirect
        {1, 6, 0}, // any other value: sessionConnectionTypeDirect
        {0, 8, 8},
        {0, 3, 3},
    };
    for (const remap_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + ": " + std::to_string(c.reported));
        // 1.10 is the first version whose step asks for the connection type; in a lower version
        // the setting would never be read.
        const uint32_t d = add_device({"1.10", c.type, 1});
        // Secondary attributes are kept by the simulator under their own names, so this replaces
        // one attribute's answer and leaves the others as they are.
        set_xml(d, "SecondaryAttrib/sessionConnectionType",
                "<p><name>sessionConnectionType</name><value>" + std::to_string(c.reported) + "</value></p>");
        ASSERT_EQ(rediscover(d), 0);
        EXPECT_EQ(enum_value(d, "target_common_1_10", "dalo_session_connection_type_type"), std::to_string(c.stored));
    }
}

// A device that reports fewer USB rules than the list's ten: the entries it leaves out are stored
// as unused, never as what an earlier record left in memory.
TEST_F(Rediscovery, UsbRulesADeviceLeavesOutAreStoredUnused)
{
    // Builds an answer with the given number of rules. Vendor and product ids start at 4000 and
    // 5000 and rise with the index, so each stored row can be matched to its rule.
    auto rules = [](int count) {
        std::string xml = "<p><usbAuthDevices>";
        for (int i = 0; i < count; ++i)
            xml += "<usbDevice><classIdSpecifier>usbId</classIdSpecifier><anySpecifier>anyNone</anySpecifier>"
                   "<authorizedUsbDevice><vendorId>" + std::to_string(4000 + i) + "</vendorId><productId>" +
                   std::to_string(5000 + i) + "</productId><deviceClass>3</deviceClass><subClass>1</subClass>"
                   "<protocol>2</protocol><deviceId>0</deviceId><deviceParentId>0</deviceParentId>"
                   "<deviceIntExtStatus>external</deviceIntExtStatus></authorizedUsbDevice></usbDevice>";
        return xml + "</usbAuthDevices></p>";
    };
    // fresh memory is not zero here: the C library fills every allocation with a pattern
    struct perturbed_memory {
        // With M_PERTURB set, glibc fills new malloc memory with the complement of the given byte,
        // here 0xa5. A list entry nobody cleared would then show up as a large number and not as a
        // 0 that looks right.
        perturbed_memory() { mallopt(M_PERTURB, 0x5a); }
        // The destructor switches the pattern off on every way out, also when an ASSERT returns
        // early, so later tests in the process run with ordinary memory.
        ~perturbed_memory() { mallopt(M_PERTURB, 0); }
    } perturbed;
    const uint32_t d = add_device({"1.0", 0, 1});
    // Taking 3 characters off the front and 4 off the end removes the p element, hence the length
    // of size minus 7. What remains is the bare rule list, placed in a raw answer with three of
    // the ten entries.
    fault(d, "getUsbAuth", VORN_DEVICE_SIM_FAULT_RAW_BODY, 0,
          "<tamsu:getUsbAuthResponse><usbAuthParams>" + rules(3).substr(3, rules(3).size() - 7) +
              "</usbAuthParams></tamsu:getUsbAuthResponse>");
    ASSERT_EQ(rediscover(d), 0);
    ASSERT_EQ(failed_mark(d), "false");
    std::vector<vorn_db_test::Row> stored;
    // The column names contain a dot and must be quoted. The rules hang on the target's 1.0 client
    // row, so the join is what limits them to this device.
    ASSERT_EQ(db.query("SELECT array_index, \"usb_device.vendor_id\", \"usb_device.product_id\" FROM "
                       "target_client_usb_authorization u JOIN target_client_1_0 c USING (target_client_1_0_id) "
                       "WHERE c.target_id = (SELECT target_id FROM targets WHERE unique_id_string = ?) "
                       "ORDER BY array_index",
                       {vorn_db_test::Param::of(target(d).unique_id_string)}, stored),
              SQL_SUCCESS)
        << db.diagnostics();
    // All ten rows must exist although the device sent three; the missing ones are written as
    // unused entries and not left out.
    ASSERT_EQ(stored.size(), 10u);
    for (size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(i);
        // Rows 0 to 2 carry the ids 4000 to 4002 and rows 3 to 9 carry 0. A NULL column is turned
        // into a text of its own, so it cannot pass for an unused 0.
        EXPECT_EQ(stored[i][1].value_or("NULL"), i < 3 ? std::to_string(4000 + i) : "0");
        EXPECT_EQ(stored[i][2].value_or("NULL"), i < 3 ? std::to_string(5000 + i) : "0");
    }
}

// Identification decides before anything is read: a device that is off, another device at the
// stored address, a target that is not stored.
TEST_F(Rediscovery, OutcomesOfIdentification)
{
    const uint32_t off = add_device({});
    ASSERT_EQ(vorn_device_sim_set_present(sim, off, false), VALT_OK);
    EXPECT_EQ(rediscover(off), VALT_ERR_TIMEOUT);
    // A target that cannot be identified is marked as failed too, even though the caller gets the
    // timeout and no population was tried.
    EXPECT_EQ(failed_mark(off), "true");
    EXPECT_EQ(row_counts(off), rows{});

    // A is stored at B's address, with B's address as its host name: B answers at both
    const uint32_t b = add_device({"1.13", 1, 1}, false);
    const uint32_t a = add_device({});
    // The address is passed twice, once as the IP address and once as the host name, so that
    // neither way leads to A's own device.
    ASSERT_TRUE(vorn_core_test::sql(db, "SELECT set_target_ip_address(0, ?, ?, ?, ?)",
                                    {vorn_db_test::Param::of(target(a).mac_address),
                                     vorn_db_test::Param::of(target(a).unique_id_string),
                                     vorn_db_test::Param::of(address_of(b)), vorn_db_test::Param::of(address_of(b))}));
    // Puts the target online first, so that the 0 expected below can only come from the
    // rediscovery.
    ASSERT_TRUE(vorn_core_test::sql(db, "SELECT set_target_status(0, ?, ?, 1)",
                                    {vorn_db_test::Param::of(target(a).mac_address),
                                     vorn_db_test::Param::of(target(a).unique_id_string)}));
    // Something does answer at the address, but with another identity, so the result is not the
    // timeout of a silent device.
    EXPECT_EQ(rediscover(a), VALT_ERR_NOT_FOUND);
    EXPECT_EQ(failed_mark(a), "true");
    EXPECT_EQ(value(a, "targets", "online_status"), "0");
    EXPECT_EQ(row_counts(a), rows{});
    // A's own device is running all the while and sees no request, because the rediscovery goes by
    // the stored address and not by where the device really is.
    EXPECT_EQ(requests(a), request_list{});

    const uint32_t unknown = add_device({}, false);
    // The database is consulted before the network: the device is present and would answer, yet it
    // is not asked.
    EXPECT_EQ(rediscover(unknown), VALT_ERR_FAILURE);
    // The mark is empty and not false, as there is no target row from which it could be read.
    EXPECT_EQ(failed_mark(unknown), "") << "nothing is written for a target that is not stored";
    EXPECT_EQ(requests(unknown), request_list{});
    EXPECT_TRUE(logged("vorn_core_rediscovery_rediscover: target with type = 0 and MAC = " +
                       std::string(target(unknown).mac_address) + " is unknown, cannot rediscover"));
}

// An asynchronous rediscovery ends with a session poll of the target, whatever identification
// found; a failed poll is the handler's failure.
TEST_F(Rediscovery, AsynchronousRediscoveryPollsTheSession)
{
    // Both variables are static because the poll is passed as a plain function pointer. Only a
    // lambda without captures converts to one, and such a lambda can still use static variables.
    static std::vector<std::string> polled;
    static int poll_result = 0;
    auto poll = [](const vorn_core_target_id *t) {
        polled.push_back(t->unique_id_string);
        return poll_result;
    };
    const uint32_t d = add_device({});
    int32_t result = 1;
    EXPECT_EQ(vorn_core_rediscovery_rediscover_target(&link, &target(d), poll, &result), 0);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(vorn_device_sim_set_present(sim, d, false), VALT_OK);
    // The device is off now, so identification fails, but the poll is made all the same and the
    // timeout stays in the result.
    EXPECT_EQ(vorn_core_rediscovery_rediscover_target(&link, &target(d), poll, &result), 0);
    EXPECT_EQ(result, VALT_ERR_TIMEOUT);
    // One entry for each of the two runs so far, both for the same target.
    EXPECT_EQ(polled, (std::vector<std::string>{target(d).unique_id_string, target(d).unique_id_string}));
    poll_result = VALT_ERR_TIMEOUT;
    // A failed poll overrides the outcome of identification: the device is still off, yet both
    // values are the general failure and not the timeout of the device or of the poll.
    EXPECT_EQ(vorn_core_rediscovery_rediscover_target(&link, &target(d), poll, &result), VALT_ERR_FAILURE);
    EXPECT_EQ(result, VALT_ERR_FAILURE);
    EXPECT_TRUE(logged("vorn_core_rediscovery_rediscover: valt_vorn_core_session_poll_target failed"));
}

// ---- the session peer -------------------------------------------------------------------------

class PeerDiscovery : public Rediscovery {
public:
    // The device is in a session with the peer it reports by address and MAC address.
    void in_session(uint32_t device, const std::string &address, const std::string &mac)
    {
        // Two settings have to agree: the state says that a session exists, and the session
        // information names the peer.
        set_xml(device, "SessionState", "<p><connected>true</connected></p>");
        set_xml(device, "ConnectedSessionInfo",
                "<p><sleeping>false</sleeping><peer><address>" + address + "</address><macAddr>" + mac +
                    "</macAddr></peer></p>");
    }
    void connected_to(uint32_t device, uint32_t peer) { in_session(device, address_of(peer), target(peer).mac_address); }
    // Sets the peer from the device's own configuration. The discovery turns to it after the
    // session peer, so tests that want it used leave the session peer out or make it unusable.
    void configured_peer(uint32_t device, uint32_t peer)
    {
        set_xml(device, "Peer",
                "<p><address>" + address_of(peer) + "</address><macAddr>" + target(peer).mac_address +
                    "</macAddr></p>");
    }
    std::string stored(uint32_t device)
    {
        std::vector<vorn_db_test::Row> found;
        db.query("SELECT a.ip_address, (t.update_requested IS NOT NULL)::text FROM targets t JOIN ip_addresses a "
                 "USING (target_id) WHERE t.unique_id_string = ? AND t.mac_address = ? AND t.target_type_id = "
                 "(SELECT target_type_id FROM target_type WHERE enum_value = ?)",
                 {vorn_db_test::Param::of(target(device).unique_id_string),
                  vorn_db_test::Param::of(target(device).mac_address),
                  vorn_db_test::Param::of(target(device).target_type)},
                 found);
        return found.empty() ? "not stored" : found[0][0].value_or("") + " " + found[0][1].value_or("");
    }
};

TEST_F(PeerDiscovery, UnknownSessionPeerIsAddedAndMarkedForRediscovery)
{
    // Passing false keeps the host out of the database, so finding it there later shows that the
    // discovery added it.
    const uint32_t host = add_device({"1.13", 1, 2}, false);
    const uint32_t client = add_device({});
    connected_to(client, host);
    EXPECT_EQ(rediscover(client), 0);
    EXPECT_EQ(stored(host), address_of(host) + " true");
    // Counts the requests for a further rediscovery. Adding the peer must ask for one, since its
    // settings are not read here.
    EXPECT_EQ(vorn_core_test::calls().rediscovery_requests, 1);
    // The peer is only identified before it is stored; none of its settings are asked for.
    EXPECT_EQ(requests(host), (request_list{"getIdentity", "getProvisionedId"}));

    // known now: nothing more is written or requested
    EXPECT_EQ(rediscover(client), 0);
    // The count stays at 1, so finding a peer that is already stored does not start another
    // rediscovery on each run.
    EXPECT_EQ(vorn_core_test::calls().rediscovery_requests, 1);
    EXPECT_EQ(row_counts(host), rows{}) << "the peer's settings wait for its own rediscovery";

    // a host's session peer is a client
    const uint32_t peer_client = add_device({"1.13", 0, 1}, false);
    const uint32_t host2 = add_device({"1.13", 1, 1});
    // The same discovery in the other direction, from a stored host to a client that is not stored
    // yet.
    connected_to(host2, peer_client);
    EXPECT_EQ(rediscover(host2), 0);
    EXPECT_EQ(stored(peer_client), address_of(peer_client) + " true");
}

TEST_F(PeerDiscovery, SkippedCandidatesLeadToTheConfiguredPeer)
{
    struct skip_case {
        const char *what;
        std::function<void(PeerDiscovery &, uint32_t client, uint32_t other_client, uint32_t host)> arrange;
        // Tells whether the configured host is expected in the database at the end. The other
        // client must stay out in every case, whatever this says.
        bool host_added;
        // The default initializer lets most cases leave this member out and use the default
        // client; only the last case names an older device.
        device_spec client = {};
    };
    const skip_case cases[] = {
        {"session peer of the same kind",
         [](PeerDiscovery &t, uint32_t c, uint32_t other, uint32_t h) {
             // Both ends are clients, so the session peer cannot be the other side and the
             // configured host is used instead.
             t.connected_to(c, other);
             t.configured_peer(c, h);
         },
         true},
        {"session peer whose MAC address differs",
         [](PeerDiscovery &t, uint32_t c, uint32_t, uint32_t h) {
             // The address is the host's own but the MAC address is not, so the device that
             // answers does not match the session's description. The configured peer then names
             // the same host correctly.
             t.in_session(c, t.address_of(h), "02:00:00:00:00:99");
             t.configured_peer(c, h);
         },
         true},
        {"session peer that does not answer",
         [](PeerDiscovery &t, uint32_t c, uint32_t other, uint32_t h) {
             // The peer is described correctly before its device is switched off, so only the
             // missing answer can rule it out.
             t.connected_to(c, other);
             ASSERT_EQ(vorn_device_sim_set_present(t.sim, other, false), VALT_OK);
             t.configured_peer(c, h);
         },
         true},
        {"session peer at an IPv6 address",
         [](PeerDiscovery &t, uint32_t c, uint32_t, uint32_t h) {
             // The MAC address is the right one, so the form of the address is the sole reason to
             // skip this candidate.
             t.in_session(c, "::1", t.target(h).mac_address);
             t.configured_peer(c, h);
         },
         true},
        {"host name without an address",
         [](PeerDiscovery &t, uint32_t c, uint32_t, uint32_t h) {
             // The top-level domain invalid is reserved and does not resolve in public DNS, so the
             // lookup fails without depending on the network the test runs in.
             t.set_xml(c, "Peer", "<p><address>no-such-host.invalid</address><macAddr>" +
                                      std::string(t.target(h).mac_address) + "</macAddr></p>");
         },
         false},
        {"RDP session: no peer discovery",
         [](PeerDiscovery &t, uint32_t c, uint32_t, uint32_t h) {
             // The configured peer is valid and would be added, so its absence afterwards shows
             // that the session type alone stopped the discovery.
             t.set_xml(c, "SessionType", "<p><type>rdpSession</type></p>");
             t.configured_peer(c, h);
         },
         false},
        // a 1.0 client's population does not ask for the session type: only the peer discovery does
        {"device without session types: no peer discovery",
         [](PeerDiscovery &t, uint32_t c, uint32_t, uint32_t h) {
             t.configured_peer(c, h);
             t.fault(c, "getSessionType", VORN_DEVICE_SIM_FAULT_UNKNOWN_OPERATION);
         },
         false, {"0.9", 0, 1}},
    };
    for (const skip_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both candidates are new in every round and not stored, so a host added by one case
        // cannot satisfy the next.
        const uint32_t other = add_device({"1.13", 0, 1}, false);
        const uint32_t host = add_device({"1.13", 1, 1}, false);
        const uint32_t client = add_device(c.client);
        c.arrange(*this, client, other, host);
        EXPECT_EQ(rediscover(client), 0);
        // A skipped or missing peer is no failure of the rediscovery: the target's own settings
        // are stored and its mark stays false.
        EXPECT_EQ(failed_mark(client), "false");
        EXPECT_EQ(stored(host), c.host_added ? address_of(host) + " true" : "not stored");
        EXPECT_EQ(stored(other), "not stored");
    }
}

// Inside a test world whose name server holds kPeerHostName for the host's address: a configured
// peer named by a host name that resolves is identified at its address and stored with that name.
constexpr const char *kPeerHostName = "peer-host.vorn.test";
constexpr const char *kPeerHostAddress = "127.0.9.2";

class PeerDiscoveryInWorld : public PeerDiscovery {
protected:
    // The check comes before the base class is set up, so a run outside the world skips without
    // preparing devices or a database. GoogleTest does not run the test body after a skip in
    // SetUp.
    void SetUp() override
    {
        if (std::getenv("VORN_REDISCOVERY_TEST_INSIDE_WORLD") == nullptr)
            GTEST_SKIP() << "runs inside the test world of PeerDiscoveryWorld";
        PeerDiscovery::SetUp();
    }
};

TEST_F(PeerDiscoveryInWorld, AConfiguredPeerNamedByAHostNameThatResolves)
{
    // The address is fixed here because the name server's record has to point to it before the
    // device exists.
    const uint32_t host = add_device({"1.13", 1, 1}, false, kPeerHostAddress);
    const uint32_t client = add_device({});
    // The peer is given by name with the host's real MAC address, so the name must resolve and the
    // device found there must also match.
    set_xml(client, "Peer", std::string("<p><address>") + kPeerHostName + "</address><macAddr>" +
                                target(host).mac_address + "</macAddr></p>");
    EXPECT_EQ(rediscover(client), 0) << log_text();
    EXPECT_EQ(stored(host), std::string(kPeerHostAddress) + " true");
    // The name is kept beside the resolved address, which would be lost if only the result of the
    // lookup were stored.
    EXPECT_EQ(value(host, "ip_addresses", "fqdn"), kPeerHostName) << "the name it was given by";
    EXPECT_EQ(requests(host), (request_list{"getIdentity", "getProvisionedId"}));
    EXPECT_EQ(vorn_core_test::calls().rediscovery_requests, 1);
}

// Runs the tests of PeerDiscoveryInWorld inside a test world whose name server holds the peer's name.
TEST(PeerDiscoveryWorld, TestsInsideTheWorld)
{
    // Without root the test is skipped and not failed, so the host name case is not exercised in
    // an ordinary user's run.
    if (geteuid() != 0)
        GTEST_SKIP() << "the test world needs root";
    vorn_test::test_world_options options;
    // The record is built from the same two constants the inner test uses, so name and address
    // cannot drift apart between the two processes.
    options.dns_records = {std::string("host-record=") + kPeerHostName + "," + kPeerHostAddress};
    // Runs this same test program again inside the world. The variable named first is the one the
    // fixture looks for, and the filter limits the run to that fixture, so this test does not
    // start itself again.
    const vorn_test::world_run run = vorn_test::run_self_in_world(
        "VORN_REDISCOVERY_TEST_INSIDE_WORLD", {"--gtest_filter=PeerDiscoveryInWorld.*"}, 300000, options);
    EXPECT_EQ(run.status, 0) << run.output;
    // The exit status is also 0 when the inner test is skipped or the filter matches nothing, so
    // the summary has to show one passed test. The number must be raised when the fixture gets
    // another test.
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace vorn_core_rediscovery_test
