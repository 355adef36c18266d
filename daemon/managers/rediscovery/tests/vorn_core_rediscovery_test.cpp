/*
 * Gives rediscovery tests a running core system, a database and simulated devices whose settings
 * are known in advance. SetUp starts the log and simulator, then the system, and opens a database
 * connection for the tests; TearDown undoes this in reverse. add_device fills a simulated device
 * with recognisable values and records its target id in targets. The query helpers use that id to
 * read back what the database holds for the device, so a device has to come from add_device before
 * they can be asked about it. The remaining helpers read or clear the simulator's request log,
 * inject faults and remove single attributes.
 */
#include "vorn_core_rediscovery_test.h"

#include <unistd.h>

#include <stdexcept>

#include "valt_vorn_dalocl.h"
#include "valt_vorn_log.h"
#include "vorn_core_frame.h"
#include "vorn_core_rediscovery_manager.h"
#include "vorn_core_system.h"
#include "vorn_core_test_sim.h"

namespace vorn_core_rediscovery_test {

using vorn_db_test::Param;

namespace {

// "127.<a>.<b>." from the process id, apart from the ranges other test programs take, so that side
// by side runs never meet.
// The loopback address of the process's n-th device: four /24 networks of its own (1,012
// devices), so that test programs running side by side never share one.
std::string device_address(uint32_t n)
{
    // Bits 6 and up of the process id choose the second octet, 200 to 249. The low six bits choose
    // a block of four third octets, so n has to stay below 1,012 or the address runs into the next
    // block.
    const unsigned pid = static_cast<unsigned>(getpid());
    return "127." + std::to_string(200 + (pid >> 6) % 50) + "." + std::to_string((pid & 0x3f) * 4 + n / 253) + "." +
           std::to_string(2 + n % 253);
}

// The settings and list tables and the parent each hangs from.
struct settings_table {
    const char *name;
    // A parent named here needs its own entry in settings_tables, and the chain must end at "",
    // because belongs_sql follows it recursively.
    const char *parent; // "" for a row under the target itself
};
// rows_of and row_counts walk this list, so a table that is left out goes unnoticed by tests that
// compare their results. The order here is also the order of the tables in rows_of.
const settings_table settings_tables[] = {
    {"target_common_1_0", ""}, {"target_client_1_0", ""}, {"target_host_1_0", ""},
    {"target_common_1_1", ""}, {"target_client_1_1", ""}, {"target_common_1_2", ""},
    {"target_host_1_2", ""}, {"target_common_1_3", ""}, {"target_client_1_3", ""},
    {"target_common_1_4", ""}, {"target_common_1_6", ""}, {"target_host_1_6", ""},
    {"target_client_1_7", ""}, {"target_common_1_8", ""}, {"target_client_1_8", ""},
    {"target_common_1_9", ""}, {"target_common_1_10", ""}, {"target_client_1_10", ""},
    {"target_host_1_10", ""}, {"target_client_1_11", ""}, {"target_common_1_12", ""},
    {"target_client_1_12", ""}, {"target_common_1_13", ""}, {"target_client_1_13", ""},
    {"target_host_1_13", ""},
    {"target_client_monitor_inventory", "target_client_1_0"},
    {"target_client_usb_inventory", "target_client_1_0"},
    {"target_client_usb_authorization", "target_client_1_0"},
    {"target_client_usb_unauthorization", "target_client_1_1"},
    {"target_client_usb_bridged", "target_client_1_8"},
    {"target_common_certificate_store", "target_common_1_10"},
    {"target_dhcp_option", ""},
    {"target_client_display_topology", "target_client_1_12"},
    {"target_client_display_port", "target_client_display_topology"},
};

const settings_table &table_named(const std::string &name)
{
    for (const settings_table &t : settings_tables)
        if (name == t.name)
            return t;
    // Reached when a parent is misspelled or has no entry; the throw stops the test rather than
    // letting it build a query for the wrong table.
    throw std::invalid_argument(name);
}

// Which rows of a table belong to the target with id "?": through its parent rows up to the target.
std::string belongs_sql(const settings_table &table)
{
    // The recursion ends here, which puts exactly one "?" in the finished condition however deep
    // the table hangs. The callers rely on that when they replace the first "?" they find.
    if (!*table.parent)
        return "target_id = ?";
    // Relies on each parent table having a key column called <table>_id that the child repeats.
    // For target_client_display_port the condition goes through target_client_display_topology,
    // then target_client_1_12, and ends at target_id = ?.
    const std::string parent = table.parent;
    return parent + "_id IN (SELECT " + parent + "_id FROM " + parent + " WHERE " +
           belongs_sql(table_named(parent)) + ")";
}

std::string rows_sql(const settings_table &table, const std::string &select)
{
    // The alias t lets a select expression name the whole row, as row_to_json(t) does. The select
    // text must not contain a "?", since it would come before the one meant for the target id.
    return "SELECT " + select + " FROM " + table.name + " t WHERE " + belongs_sql(table);
}

std::string target_id_sql(const vorn_core_target_id &t)
{
    // The outer parentheses make this a scalar subquery, so it can stand wherever a query expects
    // a target id.
    return "(SELECT get_target_id(" + std::to_string(t.target_type) + ", '" + t.mac_address + "', '" +
           t.unique_id_string + "'))";
}

}  // namespace

const std::map<std::string, uint32_t> &seeded_attributes()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The Kbps values are not plain multiples of their Mbit/s partners: 71001 beside 71 and
    // 12001 beside 12 show which of the two attributes a stored value came from.
    static const std::map<std::string, uint32_t> values = {
        {"deviceBandwidthLimitKbps", 90001}, {"sessionLostTimeout", 31}, {"mtuSize", 1400},
        {"deviceBandwidthTarget", 71}, {"deviceBandwidthTargetKbps", 71001}, {"enablePasswordProtection", 0},
        {"enable64bitAudio", 1}, {"deviceBandwidthFloor", 12}, {"deviceBandwidthFloorKbps", 12001},
        {"enableSnmp", 1}, {"versionRevision", 4711}, {"enableAes128Gcm", 1}, {"enableSalsa20_256Round12", 1},
        {"enableHostDriver", 1}, {"enablePeerLossOverlay", 1}, {"enableVdmLoginUsernameCaching", 1},
        {"enableVdmAutoLaunchIfOnlyOneDesktop", 1}, {"enableVdmUseOsdLogoForViewBanner", 1},
        {"clientSupportsRemotePowerOff", 1}, {"enablePreferGSCISOverPIVEndpoint", 1}, {"enableWebInterface", 1},
        {"hideMenuItemMask", 0x55}, {"vdmServerCacheMode", 2}, {"imageQualityPreference", 44},
        {"disableBuildToLossless", 1}, {"maximumFrameRate", 29}, {"sessionConnectionType", 7},
        {"enhancedLoggingModeMask", 0x0f}, {"disconnectDialogDisplayMode", 2}, {"usbEhciMode", 1},
        {"enableHotkeyResetParams", 1}, {"hideOsdHotkeyResetParamsSeq", 1}, {"enableClientImageSettings", 1},
        {"audioInMode", 1}, {"preparingDesktopOverlayMode", 1}, {"enableAes256Gcm", 1}, {"memorySizeMB", 512},
        {"sessionNegotiationSecurityLevel", 1}, {"vcsCertificateCheckMode", 1},
        {"vcsCertificateCheckLockoutMode", 1}, {"onesignCertificateCheckMode", 1}, {"wakeOnUsbMode", 1},
        {"wakeOnLanMode", 1}, {"powerOnAfterAcPowerLossMode", 1}, {"onesignDesktopNameMode", 1},
        {"sessionDisconnectHotkeyMode", 1}, {"onesignProxBeepMode", 1},
    };
    return values;
}

const std::map<std::string, std::string> &seeded_string_attributes()
{
    static const std::map<std::string, std::string> values = {
        {"vdmDesktopNameToSelect", "desk-7"},
        {"firmwarePartNumberName", "part-name-9"},
        {"onesignBootstrapUrl", "https://boot.example/onesign"},
        {"snmpCommunityName", "community-3"},
    };
    return values;
}

const std::vector<std::string> &device_passwords()
{
    // add_device picks these by position: 0 for the logon, 1 for the help desk, 2 for the kiosk
    // and 3 for 802.1x. All four differ, so a password that turns up in a log also tells which
    // setting it leaked from.
    static const std::vector<std::string> passwords = {"LogonSecret-5d1e", "HelpDeskSecret-93ab",
                                                       "KioskSecret-7c20", "Dot1xSecret-4f88"};
    return passwords;
}

void seed_attributes(vorn_device_sim *sim, uint32_t device)
{
    // The names and values go into the XML as they are, so entries added to the maps must not
    // contain markup characters such as < or &.
    for (const auto &[name, value] : seeded_attributes())
        EXPECT_EQ(vorn_device_sim_set_setting(sim, device, "SecondaryAttrib/" + name,
                                              "<p><name>" + name + "</name><value>" + std::to_string(value) +
                                                  "</value></p>"),
                  VALT_OK);
    for (const auto &[name, value] : seeded_string_attributes())
        EXPECT_EQ(vorn_device_sim_set_setting(sim, device, "SecondaryStringAttrib/" + name,
                                              "<p><name>" + name + "</name><value>" + value + "</value></p>"),
                  VALT_OK);
}

void RediscoveryTest::SetUp()
{
    // Has to come first, because the log path and the simulator start below use the base fixture's
    // dir and db.
    DbTest::SetUp();
    log_file = dir.file("core.log");
    // A failed ASSERT inside a helper returns from that helper alone; the wrapper makes SetUp stop
    // as well.
    ASSERT_NO_FATAL_FAILURE(vorn_core_test::start_log_and_simulator(db, log_file, &sim));
    // Runs once the simulator exists but before the system is initialised, so what a test
    // configures is in place when the core starts. time_scale is read after it too.
    ASSERT_NO_FATAL_FAILURE(configure());

    const vorn_core_database_credentials credentials = vorn_core_test::credentials();
    ASSERT_EQ(valt_rtos_time_set_scale(time_scale), 0);
    ASSERT_EQ(valt_vorn_core_system_init(&credentials), 0);
    ASSERT_EQ(valt_vorn_core_system_start(), 0);
    if (!manager_runs) {
        // the manager's own passes would run beside the rediscoveries these tests make themselves
        auto *manager = vorn_core_frame_get<vorn_core_rediscovery_manager>(VORN_CORE_MANAGER_REDISCOVERY);
        ASSERT_NE(manager, nullptr);
        ASSERT_EQ(valt_rtos_timer_deactivate(manager->timer), 0);
    }
    // The connection comes from the core's own database layer, so it can be fetched only after the
    // system has been started.
    ASSERT_EQ(valt_vorn_core_database_get_connection(&link.connection), 0);
    ASSERT_EQ(valt_vorn_dalocl_open(&link.handle), 0);
    // the library's and the connection layer's messages too, at every level: none may show a password
    ASSERT_NO_FATAL_FAILURE(vorn_core_test::log_library_at_every_level());
    if (!manager_runs)
        vorn_core_test::clear_calls(); // and the recording services in place of the manager's
}

void RediscoveryTest::TearDown()
{
    // GoogleTest calls TearDown even when SetUp stopped at a failed assertion, so the handle or
    // the connection may not have been obtained.
    if (link.handle)
        valt_vorn_dalocl_close(link.handle);
    if (link.connection)
        valt_vorn_core_database_free_connection(link.connection);
    // The connection has been given back by now, and the base fixture's database is still there
    // for the system while it shuts down.
    vorn_core_test::stop_system_and_simulator(sim);
    DbTest::TearDown();
}

uint32_t RediscoveryTest::add_device(const device_spec &spec, bool stored, const std::string &given)
{
    // The count is taken before the device is added, so the first device gets n = 0. A test that
    // needs a particular address passes it in given.
    const std::string address = given.empty() ? device_address(vorn_device_sim_device_count(sim)) : given;
    vorn_device_sim_identity identity;
    vorn_core_target_id id{};
    const uint32_t device = vorn_core_test::add_simulated_device(sim, address, spec, &identity, &id);

    seed_attributes(sim, device);
    // a bandwidth that the older interface versions report in Mbit/s
    auto change = [&](const std::string &key, const std::vector<std::pair<std::string, std::string>> &members) {
        // Reads the current setting, replaces the listed members and writes it back, so the other
        // members keep their values. A member that can't be replaced fails the test with its key
        // and name, but the remaining changes still go ahead.
        std::string xml;
        EXPECT_EQ(vorn_device_sim_get_setting(sim, device, key, &xml), VALT_OK);
        for (const auto &[member, text] : members)
            EXPECT_TRUE(vorn_device_sim_xml_replace(&xml, member, text)) << key << " " << member;
        EXPECT_EQ(vorn_device_sim_set_setting(sim, device, key, xml), VALT_OK) << xml;
    };
    change("Network", {{"bandwidth", "93"}});
    // Monitor emulation is switched on for 1, 3 and 4 alone, so a mix-up between the numbered
    // members can show.
    change("MonitorEmulation", {{"enableDvi1MonitorEmulation", "true"}, {"enableDvi3MonitorEmulation", "true"},
                                {"enableDvi4MonitorEmulation", "true"}});
    // lists: two monitors and one USB device, three certificates, option 43, four displays
    std::string monitors, displays;
    // The port number goes into the product id and the serial, giving 401 with S1 and 402 with S2,
    // so the two monitors can be told apart in the stored rows.
    for (int port : {1, 2})
        monitors += "<monitorAttached><portNum>" + std::to_string(port) +
                    "</portNum><monitor><vendorId>DEL</vendorId><productId>40" + std::to_string(port) +
                    "</productId><productName>screen</productName><productDate>2020</productDate>"
                    "<productSerial>S" + std::to_string(port) + "</productSerial></monitor></monitorAttached>";
    EXPECT_EQ(vorn_device_sim_set_setting(
                  sim, device, "Inventory",
                  "<p><usbDevicesAttached><usbDeviceAttached><portNum>3</portNum><usbDevice><vendorId>1133</vendorId>"
                  "<productId>49271</productId><deviceClass>3</deviceClass><subClass>1</subClass><protocol>2"
                  "</protocol><deviceId>1</deviceId><deviceParentId>0</deviceParentId><deviceIntExtStatus>"
                  "external</deviceIntExtStatus></usbDevice><productName>mouse</productName><productSerial>M1"
                  "</productSerial><authorized>true</authorized><hostController>hostControllerEhci</hostController>"
                  "</usbDeviceAttached></usbDevicesAttached><monitorsAttached>" + monitors +
                      "</monitorsAttached></p>"),
              VALT_OK);
    // The slots are spread out with gaps, so a reader that assumes consecutive slots would miss
    // some. Each certificate text names its slot, which shows a certificate stored under the wrong
    // index.
    for (int slot : {0, 7, 15})
        EXPECT_EQ(vorn_device_sim_set_setting(sim, device, "CertificateStore/" + std::to_string(slot),
                                              "<p><certificateIndex>" + std::to_string(slot) +
                                                  "</certificateIndex><usage>certificateStoreUsageManagement</usage>"
                                                  "<certificate>-----BEGIN CERTIFICATE----- slot " +
                                                  std::to_string(slot) + "</certificate></p>"),
                  VALT_OK);
    // The two value bytes include 255, the largest a byte can hold, which would show up as -1 if
    // it were treated as signed.
    EXPECT_EQ(vorn_device_sim_set_setting(sim, device, "DhcpOptionValue/43",
                                          "<p><optionNumber>43</optionNumber><optionFound>true</optionFound>"
                                          "<optionValue><optionValue>1</optionValue><optionValue>255</optionValue>"
                                          "</optionValue></p>"),
              VALT_OK);
    // The four displays differ in their position alone.
    for (const char *position : {"displayPositionA", "displayPositionB", "displayPositionC", "displayPositionD"})
        displays += std::string("<displayTopology><useNativeResolution>false</useNativeResolution><width>1920"
                                "</width><height>1080</height><rotation>displayRotation90</rotation><position>") +
                    position + "</position></displayTopology>";
    EXPECT_EQ(vorn_device_sim_set_setting(sim, device, "DisplayTopology",
                                          "<p><enableConfiguration>true</enableConfiguration><displayTopologyArray>" +
                                              displays +
                                              "</displayTopologyArray><primaryDisplay>1</primaryDisplay><positionMap>"
                                              "displayPositionMapBox</positionMap><alignment>displayAlignmentCenter"
                                              "</alignment></p>"),
              VALT_OK);
    const std::vector<std::string> &passwords = device_passwords();
    change("VdmLogon", {{"vdmLogonPassword", passwords[0]}});
    change("VdmHelpDesk", {{"vdmHelpDeskPassword", passwords[1]}});
    change("VdmKioskMode", {{"vdmKioskModePassword", passwords[2]}});
    change("Authentication8021x", {{"password", passwords[3]}});

    // rows_of, row_counts, value and failed_mark look the device up here with at(), which throws
    // for a device that was not added through this method.
    targets[device] = id;
    // With stored false the device exists in the simulator, but no target is written to the
    // database here.
    if (stored) {
        EXPECT_TRUE(vorn_core_test::store_target(db, identity)) << db.diagnostics();
    }
    // Empties the log after the preparation, so that requests() starts with what the test itself
    // causes.
    clear_requests(device);
    return device;
}

std::string RediscoveryTest::address_of(uint32_t device) const
{
    // Asks the simulator rather than calling device_address again, because the device may have
    // been added with a given address.
    vorn_device_sim_identity identity;
    vorn_device_sim_get_identity(sim, device, &identity);
    return identity.address;
}

std::vector<std::string> RediscoveryTest::rows_of(uint32_t device)
{
    std::vector<std::string> out;
    for (const settings_table &table : settings_tables) {
        std::vector<vorn_db_test::Row> found;
        // Sorting by the JSON text gives a fixed order within a table, so two snapshots of an
        // unchanged device compare equal. The JSON holds every column, keys included, so a row
        // replaced by one with a new key counts as a change.
        const std::string sql = rows_sql(table, "row_to_json(t)::text") + " ORDER BY 1";
        const std::string id = target_id_sql(targets.at(device));
        std::string text = sql;
        text.replace(text.find('?'), 1, id);
        EXPECT_EQ(db.query(text, found), SQL_SUCCESS) << db.diagnostics();
        for (const vorn_db_test::Row &r : found)
            out.push_back(std::string(table.name) + ": " + r[0].value_or("NULL"));
    }
    return out;
}

std::map<std::string, int> RediscoveryTest::row_counts(uint32_t device)
{
    std::map<std::string, int> out;
    for (const settings_table &table : settings_tables) {
        std::vector<vorn_db_test::Row> found;
        std::string text = rows_sql(table, "count(*)");
        text.replace(text.find('?'), 1, target_id_sql(targets.at(device)));
        EXPECT_EQ(db.query(text, found), SQL_SUCCESS) << db.diagnostics();
        const int n = found.empty() ? 0 : std::stoi(found[0][0].value_or("0"));
        // Tables without rows are left out, so an expected map needs to name just the tables that
        // should be filled.
        if (n != 0)
            out[table.name] = n;
    }
    return out;
}

std::string RediscoveryTest::value(uint32_t device, const std::string &table, const std::string &expression)
{
    std::vector<vorn_db_test::Row> found;
    // Filters on the table's own target_id and does not walk up through parent rows as belongs_sql
    // does, so the table must have that column. The expression can refer to the row as t.
    EXPECT_EQ(db.query("SELECT " + expression + " FROM " + table + " t WHERE target_id = " +
                           target_id_sql(targets.at(device)),
                       found),
              SQL_SUCCESS)
        << db.diagnostics();
    // Keeps a missing row apart from a row whose value is null, which gives "NULL". If several
    // rows match, the first one returned is used.
    if (found.empty())
        return "no row";
    return found[0][0].value_or("NULL");
}

std::string RediscoveryTest::enum_value(uint32_t device, const std::string &table, const std::string &lookup)
{
    // Expects the lookup table's key and the column in the settings table to share the name
    // <lookup>_id. A null or unmatched id makes the subquery null, so the result is "NULL".
    return value(device, table,
                 "(SELECT l.enum_value FROM " + lookup + " l WHERE l." + lookup + "_id = t." + lookup + "_id)");
}

std::string RediscoveryTest::failed_mark(uint32_t device)
{
    std::vector<vorn_db_test::Row> found;
    // PostgreSQL casts the comparison to "true" or "false". The result is an empty string when no
    // targets row matches, so a test can tell an unmarked target from an absent one.
    db.query("SELECT (last_failed_rediscovery IS NOT NULL)::text FROM targets WHERE target_id = " +
                 target_id_sql(targets.at(device)),
             found);
    return found.empty() ? "" : found[0][0].value_or("");
}

std::vector<std::string> RediscoveryTest::requests(uint32_t device)
{
    std::vector<vorn_device_sim_request> log;
    EXPECT_EQ(vorn_device_sim_get_requests(sim, device, &log), VALT_OK);
    std::vector<std::string> out;
    for (const vorn_device_sim_request &r : log) {
        std::string key;
        // The first member with text wins, so a request is labelled by what it asked for: one with
        // certificateIndex 7 and no name becomes its operation followed by (7). A request with
        // none of the three is listed by its operation alone.
        for (const char *member : {"name", "certificateIndex", "optionNumber"}) {
            key = vorn_device_sim_xml_text(r.xml, member);
            if (!key.empty())
                break;
        }
        out.push_back(key.empty() ? r.operation : r.operation + "(" + key + ")");
    }
    return out;
}

void RediscoveryTest::clear_requests(uint32_t device)
{
    EXPECT_EQ(vorn_device_sim_clear_requests(sim, device), VALT_OK);
}

void RediscoveryTest::fault(uint32_t device, const std::string &operation, vorn_device_sim_fault_kind kind,
                            uint32_t count, const std::string &text)
{
    vorn_device_sim_fault f;
    f.kind = kind;
    f.count = count;
    f.text = text;
    // A failure here ends this helper but not the calling test, unless the call is wrapped in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(vorn_device_sim_set_fault(sim, device, operation, f), VALT_OK);
}

void RediscoveryTest::drop_attribute(uint32_t device, const std::string &name)
{
    // The key matches the one seed_attributes uses for numeric attributes; string attributes lie
    // under another prefix and can't be dropped this way.
    ASSERT_EQ(vorn_device_sim_clear_setting(sim, device, "SecondaryAttrib/" + name), VALT_OK);
}

}  // namespace vorn_core_rediscovery_test
