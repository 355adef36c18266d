// Support of the session manager's tests: a started system on a private database, simulated
// devices on loopback addresses of this process's own, the targets stored for them, their events
// sent to the library's event server, and the rows of the sessions table as text.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "vorn_core_database.h"
#include "vorn_core_test.h"
#include "vorn_db_test.h"
#include "vorn_device_sim.h"

namespace vorn_core_session_test {

class SessionTest : public vorn_db_test::DbTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Set by a derived fixture's constructor, read before the system starts.
    std::string accept_session_requests = "1";
    std::string session_lifetime = "86400";
    uint32_t time_scale = 1;
    // false: SetUp leaves the start to the test (start_system).
    bool start_in_setup = true;

public:
    void start_system();
    // A device answering at the next address of this process (label "C", "H", ... names it in
    // rows()), stored as a target at that address unless stored is false.  Stored targets count as
    // just polled and rediscovered, so that no polling round (nor a rediscovery, which ends with a
    // poll) touches the sessions a test sets up.
    // A given address takes the place of the next one.
    uint32_t add_device(const std::string &label, int32_t type, bool stored = true, const std::string &address = "");
    std::string address_of(uint32_t device) const { return addresses_.at(device); }
    const vorn_core_target_id &target(uint32_t device) const { return targets_.at(device); }

    // The device's connected-session information: its peer (none: no peer) and whether it sleeps.
    void report_peer(uint32_t device, int peer, bool sleeping = false);
    void report_no_peer(uint32_t device);
    // Stores a peering of client with host, as written to both.
    void store_peering(uint32_t client, uint32_t host);

    // Sends a session status event of the status (its schema name) from the device and waits until
    // the manager has handled it.
    void send_status(uint32_t device, const std::string &status);
    // Sends the body as an event message of the device; true when the server answered.
    bool send_raw(uint32_t device, const std::string &body);
    // Deletes every row of the sessions table.
    void clear_sessions();
    // Adds a row to the sessions table: host and client by device (-1: none), the state's name.
    void add_row(int host, int client, const std::string &state);
    // The rows of the sessions table in order, the devices by their labels (as
    // vorn_core_test::session_rows writes them).
    std::vector<std::string> rows();

    // Sends the manager a blocking message and answers the handler's result; a message of the
    // system manager's id is ignored by it, so every message queued before one has been handled.
    int32_t send_blocking(int32_t manager_id, uint32_t event, const void *data = nullptr, uint32_t length = 0);
    void drain() { EXPECT_EQ(send_blocking(0, 0), 0); }
    // How many messages of the event the manager's thread has taken.
    size_t handled(uint32_t event);

    std::vector<vorn_device_sim_request> requests(uint32_t device, const std::string &operation);
    void clear_requests(uint32_t device);
    void fault(uint32_t device, const std::string &operation, vorn_device_sim_fault_kind kind,
               const std::string &text = "", uint32_t count = 0);

    bool sql(const std::string &text, const std::vector<vorn_db_test::Param> &params = {})
    {
        return vorn_core_test::sql(db, text, params);
    }
    std::string log_text() { return vorn_core_test::read_file(log_file_); }
    bool logged(const std::string &text) { return log_text().find(text) != std::string::npos; }
    size_t times_logged(const std::string &text);
    // The daemon's own log lines that report a failure (a reverse lookup the machine's name service
    // does not answer left out).
    std::vector<std::string> failures();

    vorn_device_sim *sim = nullptr;

private:
    vorn_core_test::TempDir dir_;
    std::string log_file_;
    std::string event_url_;
    std::string database_password_;
    std::map<uint32_t, vorn_core_target_id> targets_;
    std::map<uint32_t, std::string> addresses_;
    std::map<std::string, std::string> labels_; // unique id -> label
    std::vector<std::string> passwords_;
};

// Two clients and two hosts, stored: C and H, C2 and H2.
class SessionPairs : public SessionTest {
protected:
    void SetUp() override;
    uint32_t client = 0, host = 0, other_client = 0, other_host = 0;
};

} // namespace vorn_core_session_test
