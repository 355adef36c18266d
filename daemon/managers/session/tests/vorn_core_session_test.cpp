/*
 * Runs the session manager inside a started system and lets a test act as the devices around it.
 * Settings go into the configuration table before the start; devices are then added to the
 * simulator and, as a rule, stored as targets, and their events are posted to the event server's
 * URL. Three maps filled as each device is added tie its simulator number to its target identity
 * and address, and its unique id to the label shown in the table rows. Progress is read from the
 * daemon's log file, so waiting for an event means counting log lines.
 */
#include "vorn_core_session_test.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "valt_vorn_dalocl.h"
#include "vorn_core_frame.h"
#include "vorn_core_system.h"
#include "vorn_core_test_sim.h"

namespace vorn_core_session_test {

using vorn_core_test::address_prefix;
using vorn_db_test::Param;

namespace {

// The order is that of the three placeholders of get_target_id, add_target and the other stored
// functions called below, so it must not change on its own.
std::vector<Param> id_params(const vorn_core_target_id &t)
{
    return {Param::of(t.target_type), Param::of(t.mac_address), Param::of(t.unique_id_string)};
}

} // namespace

void SessionTest::SetUp()
{
    DbTest::SetUp();
    log_file_ = dir_.file("core.log");
    ASSERT_NO_FATAL_FAILURE(vorn_core_test::start_log_and_simulator(db, log_file_, &sim));
    const std::map<std::string, std::string> section = {{"accept_session_requests", accept_session_requests},
                                                        {"session_lifetime", session_lifetime},
                                                        {"session_polling_period", "86400"}};
    for (const auto &entry : section)
        ASSERT_TRUE(sql("UPDATE core_configuration SET value = ? WHERE core_manager_id = 5 AND name = ?",
                        {Param::of(entry.second), Param::of(entry.first)}));
    // The port is looked up in the database and not fixed here; send_status and send_raw depend on
    // the URL built from it.
    const auto port = db.scalar("SELECT value FROM core_configuration WHERE core_manager_id = 0 AND name = "
                                "'dalocl_server.port'");
    ASSERT_TRUE(port.has_value());
    event_url_ = "https://127.0.0.1:" + *port;
    if (start_in_setup) {
        ASSERT_NO_FATAL_FAILURE(start_system());
    }
}

void SessionTest::start_system()
{
    ASSERT_NO_FATAL_FAILURE(vorn_core_test::start_system(time_scale, [this] { return log_text(); }, &database_password_));
}

// GoogleTest calls this even when SetUp failed part way, so sim may still be null and the database
// password empty. The system is stopped before the base class takes its turn with the database.
void SessionTest::TearDown()
{
    std::vector<std::string> passwords = passwords_;
    passwords.push_back(database_password_);
    vorn_core_test::stop_system(sim, [this] { return log_text(); }, passwords);
    DbTest::TearDown();
}

void SessionPairs::SetUp()
{
    SessionTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function; without this check
    // devices would be added to a simulator that may not exist.
    if (HasFatalFailure())
        return;
    client = add_device("C", 0);
    host = add_device("H", 1);
    other_client = add_device("C2", 0);
    other_host = add_device("H2", 1);
}

uint32_t SessionTest::add_device(const std::string &label, int32_t type, bool stored, const std::string &given)
{
    vorn_device_sim_identity identity;
    // The last part is 2 plus the number of devices so far: in SessionPairs C ends in 2, H in 3,
    // C2 in 4 and H2 in 5. A device with a given address counts too, so the one after it skips a
    // number.
    const std::string address = given.empty() ? address_prefix() + std::to_string(2 + targets_.size()) : given;
    // ASSERT cannot be used in a function that returns a value, so failures here are recorded and
    // the function still goes on to return a device number.
    EXPECT_EQ(vorn_device_sim_default_identity(address, type, &identity), VALT_OK);
    identity.password = "SessionDevicePw-" + label + "-7c1";
    passwords_.push_back(identity.password);
    uint32_t device = 0;
    EXPECT_EQ(vorn_device_sim_add_device(sim, identity, &device), VALT_OK);
    vorn_core_target_id t{};
    t.target_type = type;
    snprintf(t.unique_id_string, sizeof t.unique_id_string, "%s", identity.unique_id.c_str());
    snprintf(t.mac_address, sizeof t.mac_address, "%s", identity.mac_addr.c_str());
    targets_[device] = t;
    addresses_[device] = address;
    labels_[identity.unique_id] = label;
    if (stored) {
        std::vector<Param> params = id_params(t);
        EXPECT_TRUE(sql("SELECT add_target(?, ?, ?, '1-rev-b')", params)) << db.diagnostics();
        // The address becomes the fourth parameter, after the three of the identity; later
        // statements therefore build a fresh list with id_params.
        params.push_back(Param::of(address));
        EXPECT_TRUE(sql("SELECT set_target_ip_address(?, ?, ?, ?, '')", params)) << db.diagnostics();
        // online already: identifying it asks for no rediscovery
        EXPECT_TRUE(sql("SELECT set_target_status(?, ?, ?, 1)", id_params(t))) << db.diagnostics();
        EXPECT_TRUE(sql("UPDATE targets SET session_last_polled = utc_timestamp(), last_updated = utc_timestamp(), "
                        "last_rediscovery_attempt = utc_timestamp() "
                        "WHERE target_id = get_target_id(?, ?, ?)",
                        id_params(t)));
    }
    return device;
}

void SessionTest::report_peer(uint32_t device, int peer, bool sleeping)
{
    // Any negative peer gives an empty address and MAC address, which is how no peer is reported;
    // this is why peer is signed while device is not.
    const std::string address = peer < 0 ? "" : address_of(static_cast<uint32_t>(peer));
    const std::string mac = peer < 0 ? "" : target(static_cast<uint32_t>(peer)).mac_address;
    ASSERT_EQ(vorn_core_test::report_session_peer(sim, device, address, mac, sleeping), VALT_OK);
}

void SessionTest::report_no_peer(uint32_t device)
{
    report_peer(device, -1);
}

void SessionTest::store_peering(uint32_t client, uint32_t host)
{
    // Client first, then host, to match the two get_target_id calls; add_row takes them the other
    // way round.
    std::vector<Param> params = id_params(target(client));
    const std::vector<Param> host_params = id_params(target(host));
    params.insert(params.end(), host_params.begin(), host_params.end());
    // written to both devices already: the peering manager leaves it alone
    ASSERT_TRUE(sql("INSERT INTO client_peerings (client_target_id, host_target_id, written, client_written, "
                    "host_written) VALUES (get_target_id(?, ?, ?), get_target_id(?, ?, ?), 1, 1, 1)",
                    params))
        << db.diagnostics();
}

void SessionTest::send_status(uint32_t device, const std::string &status)
{
    // Counted before the event is sent: if the manager took the message before a later count, the
    // wait would look for one more that never comes. With 2 handled before, it ends at 3.
    const size_t before = handled(0x20000);
    vorn_device_sim_event_result result;
    ASSERT_EQ(vorn_device_sim_send_event(sim, device, event_url_, "eventSessionStatus",
                                         "<p><status>" + status + "</status></p>", &result),
              VALT_OK);
    ASSERT_EQ(result.soap_error, 0) << result.fault;
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return handled(0x20000) > before; })) << log_text();
    // The counted line says only that processing has begun. The blocking message queues behind the
    // event, so its return means the handler has finished and its rows and requests can be
    // checked.
    drain();
}

bool SessionTest::send_raw(uint32_t device, const std::string &body)
{
    // The result is dropped, so a SOAP fault in the answer is not told to the caller, and nothing
    // waits for the manager.
    vorn_device_sim_event_result result;
    return vorn_device_sim_send_raw_event(sim, device, event_url_, body, &result) == VALT_OK;
}

void SessionTest::clear_sessions()
{
    const SQLRETURN rc = db.exec("DELETE FROM sessions");
    // ODBC answers SQL_NO_DATA when a delete touches no row, so an already empty table is
    // accepted.
    ASSERT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << db.diagnostics();
}

void SessionTest::add_row(int host, int client, const std::string &state)
{
    std::vector<Param> params;
    for (int side : {host, client}) {
        if (side < 0) {
            // A missing side still fills its three placeholders, with typed nulls, so the
            // statement gets seven values in every case: three for the host, three for the client
            // and the state.
            params.push_back(Param::null(Param::Kind::Integer));
            params.push_back(Param::null(Param::Kind::Text));
            params.push_back(Param::null(Param::Kind::Text));
        } else {
            const std::vector<Param> p = id_params(target(static_cast<uint32_t>(side)));
            params.insert(params.end(), p.begin(), p.end());
        }
    }
    params.push_back(Param::of(state));
    ASSERT_TRUE(sql("INSERT INTO sessions (host_target_id, client_target_id, active, session_state_type_id, "
                    "session_request_rx) VALUES (get_target_id(?, ?, ?), get_target_id(?, ?, ?), 1, "
                    "(SELECT session_state_type_id FROM session_state_type WHERE name = ?), utc_timestamp())",
                    params))
        << db.diagnostics();
}

std::vector<std::string> SessionTest::rows()
{
    return vorn_core_test::session_rows(db, labels_);
}

int32_t SessionTest::send_blocking(int32_t manager_id, uint32_t event, const void *data, uint32_t length)
{
    return vorn_core_test::send_blocking(VORN_CORE_MANAGER_SESSION, manager_id, event, data, length);
}

size_t SessionTest::times_logged(const std::string &text)
{
    return vorn_core_test::times_in(log_text(), text);
}

std::vector<std::string> SessionTest::failures()
{
    std::vector<std::string> found;
    const std::string log = log_text();
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find('\n', at);
        // The last line may lack its newline. Without this, end + 1 would wrap from npos to 0 and
        // the loop would start over for ever.
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(at, end - at);
        // the machine's name service may not answer a reverse lookup: identification goes on without
        // the name, and that is no failure of the manager
        const bool name_service = line.find("getnameinfo failed") != std::string::npos;
        if (line.find(" core ") != std::string::npos && line.find("failed") != std::string::npos && !name_service)
            found.push_back(line);
        at = end + 1;
    }
    return found;
}

size_t SessionTest::handled(uint32_t event)
{
    char line[160];
    // The space after the number ends the match, so 0x2000 does not also count lines of 0x20000.
    // The text must stay equal to the daemon's own log line, or send_status times out.
    snprintf(line, sizeof line, "Session Manager thread: processing message from Session Manager with event 0x%x ",
             event);
    return times_logged(line);
}

std::vector<vorn_device_sim_request> SessionTest::requests(uint32_t device, const std::string &operation)
{
    std::vector<vorn_device_sim_request> log, found;
    EXPECT_EQ(vorn_device_sim_get_requests(sim, device, &log), VALT_OK);
    // An empty operation keeps every request; the order of the simulator's log is preserved.
    for (const vorn_device_sim_request &r : log)
        if (operation.empty() || r.operation == operation)
            found.push_back(r);
    return found;
}

// Lets a test that sends a second event see only the requests that follow, since requests()
// otherwise returns the earlier ones as well.
void SessionTest::clear_requests(uint32_t device)
{
    EXPECT_EQ(vorn_device_sim_clear_requests(sim, device), VALT_OK);
}

void SessionTest::fault(uint32_t device, const std::string &operation, vorn_device_sim_fault_kind kind,
                        const std::string &text, uint32_t count)
{
    vorn_device_sim_fault f;
    f.kind = kind;
    f.text = text;
    f.count = count;
    EXPECT_EQ(vorn_device_sim_set_fault(sim, device, operation, f), VALT_OK);
}

} // namespace vorn_core_session_test
