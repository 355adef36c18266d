// The query manager running in a started system against a simulated device and the private
// database: the login form as the device receives it, the targets it cannot reach, the settings of
// its title and domain, its tick and the messages it refuses.  No password of the run is logged.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "valt_vorn_dalocl.h"
#include "vorn_core_frame.h"
#include "vorn_core_query.h"
#include "vorn_core_system.h"
#include "vorn_core_test.h"
#include "vorn_core_test_sim.h"
#include "vorn_db_test.h"
#include "vorn_device_sim.h"

namespace {

using vorn_db_test::Param;

const char *const kTitle = "Welcome to ward 7 <east>";
const char *const kDomain = "CLINIC-EAST";
const char *const kDevicePassword = "QueryDevicePw-8e41";

// "127.<a>.<b>.2" from the process id: side by side test processes do not meet.
std::string device_address()
{
    const unsigned pid = static_cast<unsigned>(getpid());
    return "127." + std::to_string(64 + (pid >> 8) % 128) + "." + std::to_string(pid & 0xff) + ".2";
}

class QueryManager : public vorn_db_test::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        log_file = dir.file("core.log");
        ASSERT_NO_FATAL_FAILURE(vorn_core_test::start_log_and_simulator(db, log_file, &sim));
        vorn_device_sim_identity identity;
        ASSERT_EQ(vorn_device_sim_default_identity(device_address(), 0, &identity), VALT_OK);
        identity.password = kDevicePassword;
        ASSERT_EQ(vorn_device_sim_add_device(sim, identity, &device), VALT_OK);
        target.target_type = 0;
        snprintf(target.unique_id_string, sizeof target.unique_id_string, "%s", identity.unique_id.c_str());
        snprintf(target.mac_address, sizeof target.mac_address, "%s", identity.mac_addr.c_str());
        ASSERT_TRUE(sql("SELECT add_target(0, ?, ?, '1-rev-b')",
                        {Param::of(identity.mac_addr), Param::of(identity.unique_id)}));
        ASSERT_TRUE(sql("SELECT set_target_ip_address(0, ?, ?, ?, '')",
                        {Param::of(identity.mac_addr), Param::of(identity.unique_id), Param::of(identity.address)}));

        setenv("VORN_CORE_QUERY_TITLE", kTitle, 1);
        setenv("VORN_CORE_QUERY_DOMAIN", kDomain, 1);
        ASSERT_EQ(valt_rtos_time_set_scale(time_scale), 0);
        const vorn_core_database_credentials credentials = vorn_core_test::credentials();
        database_password = credentials.password;
        ASSERT_EQ(valt_vorn_core_system_init(&credentials), 0) << log_text();
        ASSERT_EQ(valt_vorn_core_system_start(), 0) << log_text();
        // the library's and the connection layer's messages too, at every level
        ASSERT_NO_FATAL_FAILURE(vorn_core_test::log_library_at_every_level());
    }
    void TearDown() override
    {
        uint32_t state = 0;
        if (valt_vorn_core_system_get_state(&state) != VALT_ERR_STATE) {
            EXPECT_EQ(valt_vorn_core_system_reset(), 0);
        }
        valt_rtos_time_set_scale(1);
        unsetenv("VORN_CORE_QUERY_TITLE");
        unsetenv("VORN_CORE_QUERY_DOMAIN");
        if (sim)
            vorn_device_sim_destroy(sim);
        const std::string text = log_text();
        for (const std::string &password : {std::string(kDevicePassword), database_password})
            EXPECT_EQ(text.find(password), std::string::npos) << "a password in the log";
        DbTest::TearDown();
    }

    bool sql(const std::string &text, const std::vector<Param> &params = {})
    {
        return vorn_core_test::sql(db, text, params);
    }
    std::string log_text() { return vorn_core_test::read_file(log_file); }
    bool logged(const std::string &line) { return log_text().find(line) != std::string::npos; }
    // Waits until the query thread has taken this many messages of the event.
    bool handled(uint32_t event, size_t count)
    {
        char line[160];
        snprintf(line, sizeof line,
                 "Query Manager thread: processing message from Query Manager with event 0x%x ", event);
        return vorn_core_test::wait_until([&] { return times_logged(line) >= count; });
    }
    // Every message queued before on the query thread is done.
    void drain() { vorn_core_test::send_blocking(VORN_CORE_MANAGER_QUERY, VORN_CORE_MANAGER_SYSTEM, 0); }
    size_t times_logged(const std::string &line) { return vorn_core_test::times_in(log_text(), line); }
    // The query requests the device received.
    std::vector<vorn_device_sim_request> queries()
    {
        std::vector<vorn_device_sim_request> log, found;
        EXPECT_EQ(vorn_device_sim_get_requests(sim, device, &log), VALT_OK);
        for (const vorn_device_sim_request &r : log)
            if (r.operation == "setOsdTextListQuery")
                found.push_back(r);
        return found;
    }

    uint32_t time_scale = 1;
    vorn_device_sim *sim = nullptr;
    uint32_t device = 0;
    vorn_core_target_id target{};
    std::string database_password;

private:
    vorn_core_test::TempDir dir;
    std::string log_file;
};

// A field of the form as the device read it.
struct form_field {
    std::string type, tag, label;
    std::vector<std::string> values;
    bool operator==(const form_field &o) const
    {
        return type == o.type && tag == o.tag && label == o.label && values == o.values;
    }
};
std::ostream &operator<<(std::ostream &out, const form_field &f)
{
    out << f.type << " " << f.tag << " " << f.label << " [";
    for (const std::string &v : f.values)
        out << "\"" << v << "\" ";
    return out << "]";
}

// The pieces of xml that each begin with an element of that name.
std::vector<std::string> elements(const std::string &xml, const std::string &name)
{
    std::vector<std::string> out;
    const std::string open = "<" + name + " ";
    for (size_t at = xml.find(open); at != std::string::npos;) {
        const size_t next = xml.find(open, at + 1);
        out.push_back(xml.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return out;
}

std::vector<form_field> fields_of(const std::string &xml)
{
    std::vector<form_field> out;
    for (const std::string &piece : elements(xml, "osdTextListFieldDescriptorParams")) {
        form_field f{vorn_device_sim_xml_text(piece, "type"), vorn_device_sim_xml_text(piece, "tag"),
                     vorn_device_sim_xml_text(piece, "label"), {}};
        for (const std::string &value : elements(piece, "osdTextListFieldValueParams"))
            f.values.push_back(vorn_device_sim_xml_text(value, "value"));
        out.push_back(f);
    }
    return out;
}

// The form the device receives: the title and domain of the settings, the subtitle, and the three
// fields, the password's hidden, the domain's a list that takes free text, each with one value.
TEST_F(QueryManager, DeviceReceivesTheLoginFormFieldByField)
{
    ASSERT_EQ(valt_vorn_core_query_send_windows_authentication(&target), 0);
    drain();
    const std::vector<vorn_device_sim_request> sent = queries();
    ASSERT_EQ(sent.size(), 1u);
    const std::string &xml = sent[0].xml;
    EXPECT_EQ(vorn_device_sim_xml_text(xml, "title"), kTitle);
    EXPECT_EQ(vorn_device_sim_xml_text(xml, "subTitle"),
              "Please enter your Windows login information to be assigned to a host.");
    const std::vector<form_field> expected = {
        {"fieldTypeTextDisplay", "username", "Username:", {""}},
        {"fieldTypeTextHidden", "password", "Password:", {""}},
        {"fieldTypeListOptionalText", "domain", "Domain:", {kDomain}},
    };
    EXPECT_EQ(fields_of(xml), expected) << xml;
    EXPECT_FALSE(logged("vorn_core_query_handle_message:")) << log_text();
}

// Without its settings the form is titled "Welcome" and offers an empty domain; a setting that
// does not fit the form's field fails the manager's init with the reason, and nothing stays of it.
TEST_F(QueryManager, TitleAndDomainComeFromTheEnvironment)
{
    ASSERT_EQ(valt_vorn_core_query_reset(), 0);
    const std::string too_long(256, 'x');
    for (const char *variable : {"VORN_CORE_QUERY_TITLE", "VORN_CORE_QUERY_DOMAIN"}) {
        setenv(variable, too_long.c_str(), 1);
        EXPECT_EQ(valt_vorn_core_query_init(), VALT_ERR_FAILURE) << variable;
        EXPECT_TRUE(logged(std::string("valt_vorn_core_query_init: ") + variable + " is longer than 255 bytes"))
            << variable;
        uint32_t state = 0;
        EXPECT_EQ(valt_vorn_core_query_get_state(&state), VALT_ERR_STATE) << "no record stays";
        unsetenv(variable);
    }
    ASSERT_EQ(valt_vorn_core_query_init(), 0) << log_text();
    ASSERT_EQ(valt_vorn_core_query_start(), 0) << log_text();
    ASSERT_EQ(valt_vorn_core_query_send_windows_authentication(&target), 0);
    drain();
    ASSERT_EQ(queries().size(), 1u) << log_text();
    const std::string xml = queries().at(0).xml;
    EXPECT_EQ(vorn_device_sim_xml_text(xml, "title"), VORN_CORE_QUERY_DEFAULT_TITLE);
    const std::vector<form_field> fields = fields_of(xml);
    ASSERT_EQ(fields.size(), 3u) << xml;
    EXPECT_EQ(fields[2].values, std::vector<std::string>{""});
}

// What ends a message without a form on the screen: a target without a stored address (nothing is
// sent, nothing is a failure), and a device that answers with a fault or not at all (the failure
// is logged, and the form is not sent again).
TEST_F(QueryManager, TargetsTheFormCannotReach)
{
    const std::string failed = "vorn_core_query_handle_message: vorn_core_query_send_windows_authentication failed";
    const std::string device_failed =
        "vorn_core_query_send_windows_authentication: valt_vorn_dalocl_rpc_set_osd_text_list_query failed";

    vorn_core_target_id unknown = target;
    snprintf(unknown.unique_id_string, sizeof unknown.unique_id_string, "%s", "never-stored");
    ASSERT_EQ(valt_vorn_core_query_send_windows_authentication(&unknown), 0);
    const std::vector<Param> id = {Param::of(std::string(target.mac_address)),
                                   Param::of(std::string(target.unique_id_string))};
    ASSERT_TRUE(sql("DELETE FROM ip_addresses WHERE target_id = get_target_id(0, ?, ?)", id));
    ASSERT_EQ(valt_vorn_core_query_send_windows_authentication(&target), 0);
    drain();
    EXPECT_TRUE(queries().empty());
    EXPECT_FALSE(logged(failed)) << log_text();
    ASSERT_TRUE(sql("SELECT set_target_ip_address(0, ?, ?, ?, '')", {id[0], id[1], Param::of(device_address())}));

    vorn_device_sim_fault refusal;
    refusal.kind = VORN_DEVICE_SIM_FAULT_SOAP_FAULT;
    refusal.text = "no display attached";
    ASSERT_EQ(vorn_device_sim_set_fault(sim, device, "setOsdTextListQuery", refusal), VALT_OK);
    ASSERT_EQ(valt_vorn_core_query_send_windows_authentication(&target), 0);
    drain();
    EXPECT_EQ(times_logged(device_failed), 1u) << log_text();
    EXPECT_EQ(times_logged(failed), 1u) << log_text();

    ASSERT_EQ(vorn_device_sim_set_present(sim, device, false), VALT_OK);
    ASSERT_EQ(valt_vorn_core_query_send_windows_authentication(&target), 0);
    drain();
    EXPECT_EQ(times_logged(device_failed), 2u) << log_text();
    EXPECT_EQ(times_logged(failed), 2u) << log_text();
    // another form behind them: had the failures been queued again, the device would see them too
    ASSERT_EQ(vorn_device_sim_set_present(sim, device, true), VALT_OK);
    ASSERT_EQ(vorn_device_sim_clear_faults(sim, device), VALT_OK);
    ASSERT_EQ(valt_vorn_core_query_send_windows_authentication(&target), 0);
    drain();
    drain();
    EXPECT_EQ(queries().size(), 2u) << "the refused form and the last one, each once";
    EXPECT_EQ(times_logged(failed), 2u) << log_text();
}

// The entry points' refusals, and the messages the handler refuses or ignores.
TEST_F(QueryManager, RefusesWhatItCannotHandle)
{
    EXPECT_EQ(valt_vorn_core_query_send_windows_authentication(nullptr), VALT_ERR_NULL);
    EXPECT_EQ(valt_vorn_core_query_get_state(nullptr), VALT_ERR_NULL);
    uint32_t state = 7;
    EXPECT_EQ(valt_vorn_core_query_get_state(&state), 0);
    EXPECT_EQ(state, VORN_CORE_COMMON_STATE_STARTED);

    vorn_core_test::expect_foreign_messages_answered(
        VORN_CORE_MANAGER_QUERY,
        {
            {VORN_CORE_MANAGER_SYSTEM, 0x77, ""},
            {VORN_CORE_MANAGER_EVENT, VORN_CORE_QUERY_EVENT_SEND_WINDOWS_AUTHENTICATION,
             "vorn_core_query_handle_message: invalid event manager 3"},
            {VORN_CORE_MANAGER_QUERY, 0x2, "vorn_core_query_handle_message: invalid event manager event 2"},
            // a form request without its target
            {VORN_CORE_MANAGER_QUERY, VORN_CORE_QUERY_EVENT_SEND_WINDOWS_AUTHENTICATION,
             "vorn_core_query_handle_message: invalid event manager event 1"},
        },
        [&] { return log_text(); });
    EXPECT_TRUE(queries().empty());

    ASSERT_EQ(valt_vorn_core_query_reset(), 0);
    EXPECT_EQ(valt_vorn_core_query_send_windows_authentication(&target), VALT_ERR_STATE);
    EXPECT_EQ(valt_vorn_core_query_get_state(&state), VALT_ERR_STATE);
    EXPECT_EQ(valt_vorn_core_query_register_callback(nullptr, nullptr, 1), VALT_ERR_STATE);
    // back for the system's reset
    ASSERT_EQ(valt_vorn_core_query_init(), 0);
    ASSERT_EQ(valt_vorn_core_query_start(), 0);
}

// Each tick runs its keep-alive statement on the manager's own connection: in the window of one
// tick exactly one server process of the daemon ran "SELECT 1", and it is the same one every time.
// (At the real clock no other manager ticks in that time.)
TEST_F(QueryManager, TickRunsTheKeepAliveOnItsOwnConnection)
{
    auto keep_alives = [&] {
        std::vector<vorn_db_test::Row> rows;
        EXPECT_EQ(db.query("SELECT pid::text, query_start::text FROM pg_stat_activity WHERE datname = "
                           "current_database() AND usename = current_user AND pid <> pg_backend_pid() AND "
                           "query = 'SELECT 1'",
                           {}, rows),
                  SQL_SUCCESS)
            << db.diagnostics();
        std::map<std::string, std::string> started;
        for (const vorn_db_test::Row &row : rows)
            started[row[0].value_or("")] = row[1].value_or("");
        return started;
    };
    auto *header = static_cast<vorn_core_manager *>(vorn_core_frame_record(VORN_CORE_MANAGER_QUERY));
    ASSERT_NE(header, nullptr);
    std::string own;
    for (int tick = 0; tick < 3; ++tick) {
        SCOPED_TRACE(tick);
        const std::map<std::string, std::string> before = keep_alives();
        ASSERT_EQ(vorn_core_common_post_event(header, VORN_CORE_QUERY_EVENT_TIMER), 0);
        drain();
        std::vector<std::string> ran;
        for (const auto &after : keep_alives()) {
            const auto was = before.find(after.first);
            if (was == before.end() || was->second != after.second)
                ran.push_back(after.first);
        }
        ASSERT_EQ(ran.size(), 1u) << ::testing::PrintToString(ran);
        if (own.empty())
            own = ran[0];
        EXPECT_EQ(ran[0], own);
    }
    EXPECT_FALSE(logged("vorn_core_query_timer_expired")) << log_text();
}

class TickingQueryManager : public QueryManager {
public:
    TickingQueryManager() { time_scale = 600; } // a tick every 100 ms
};

// The tick keeps the connection alive.
TEST_F(TickingQueryManager, TickKeepsTheConnectionAlive)
{
    ASSERT_TRUE(handled(VORN_CORE_QUERY_EVENT_TIMER, 3)) << log_text();
    EXPECT_FALSE(logged("vorn_core_query_timer_expired")) << log_text();
}

} // namespace
