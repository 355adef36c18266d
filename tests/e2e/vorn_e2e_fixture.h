// The whole system as its users meet it, for tests that drive it from outside: a private database,
// simulated devices in a vorn_device_sim process of their own, and the real valt_vorn_core program,
// driven only through the vorncore service by a front-end client built from the WSDL by an
// independent SOAP implementation.  Everything started is stopped on every path; at the end
// neither the daemon's log nor the console output of the daemon and the simulator holds any
// password of the run (those the fixture knows and those a test adds to secrets).
//
// EndToEndInWorld runs the same inside a test world (tools/testworld) that run_self_in_world made:
// the daemon's host is the world's, devices fetch downloads from the world's FTP server, SLP goes
// out by multicast on the world's interface and name look-ups go to its dnsmasq.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "sim_program.h"
#include "vorn_core_test.h"
#include "vorn_db_test.h"

namespace slp_test {
class Agent;
}

namespace vorn_e2e {

// The password every simulated device accepts unless a test gives it another.
inline constexpr const char *kDevicePassword = "e2e-dev-pass-Rk82";

// A device of the simulator process, as its control socket names it.
struct Device {
    int index = 0;
    std::string type, address, unique_id, mac;
    // The device as a targetIdType of the front end's calls.
    std::string json() const;
    // The SQL expression of its target's id.
    std::string key() const;
};

// The value of name="..." in an answer line of the simulator's "identity" command.
std::string field(const std::string &line, const std::string &name);

class EndToEnd : public vorn_db_test::DbTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The simulator with this many clients and hosts at the first addresses of the test's own
    // loopback prefix (from .2); each speaks interface version 1.0 with the secondary attributes of
    // that version, a processor class the database knows and the device password.  Its standard
    // output and error are kept for the password check.
    void start_devices(int clients = 1, int hosts = 1);
    // One more device of the simulator at the address, set up as those; appended to devices.
    void add_device(const std::string &type, const std::string &address, const std::string &password);
    // The last line of the simulator's answer.
    std::string ask(const std::string &command);
    // How many requests of the operation the device's log holds.
    std::string requests(const Device &d, const std::string &operation);
    // The message of the device's last request of the operation ("" when there is none).
    std::string last_request(const Device &d, const std::string &operation);
    // The device's connected-session information names the peer (null: none) as awake.
    void report_peer(const Device &d, const Device *peer);
    // The device sends a session status event of the status (its schema name) to the daemon's
    // event server, which answers it.
    void send_session_status(const Device &d, const std::string &status);
    // The rows of the sessions table that the condition (SQL on "s") selects, as
    // vorn_core_test::session_rows writes them: the first client "C", the first host "H", the
    // next ones "C2", "H2", ...
    std::vector<std::string> session_rows(const std::string &condition);
    // The URL of the daemon's event server.
    std::string event_url();

    // The daemon with extra environment settings "NAME=value" ("NAME=" removes one).
    void start_daemon(const std::vector<std::string> &environment = {});
    // The daemon is reaped either way, killed when it does not end in time.
    void stop_daemon();
    std::string daemon_log();
    // What the daemon and the simulator wrote to their standard output and error.
    std::string console();

    // The calls (a JSON list of {"op", "args"}) from the front-end client; each must answer.
    void front_end(const std::string &calls);
    // A call list of one operation with its parameter record's members (JSON).
    static std::string call(const std::string &op, const std::string &members);
    // A call list of one operation without parameters.
    static std::string call(const std::string &op);
    std::string scalar(const std::string &sql);
    bool eventually(const std::string &sql, const std::string &expected);

    vorn_core_test::TempDir dir, streams;
    std::string tls, db_password;
    int port = 0;
    pid_t daemon = -1;
    std::unique_ptr<SimProgram> sim;
    std::vector<Device> devices;
    // Every password of the run besides the database's and the devices'.
    std::vector<std::string> secrets;

private:
    void set_up_device(int index, const std::string &password);
};

// Inside a test world made by run_self_in_world with inside_setting set: the "Download Manager"
// section serving the world's FTP root as its user, a vorncore service key that needs a pass
// phrase (a random one of the run), the devices' events sent to the daemon's event server, the
// daemon on the scaled clock with SLP searches by multicast on the world's interface.  Skipped
// outside such a run.
class EndToEndInWorld : public EndToEnd {
public:
    static constexpr const char *inside_setting = "VORN_E2E_INSIDE_WORLD";
    EndToEndInWorld();
    ~EndToEndInWorld() override;

protected:
    void SetUp() override;
    void TearDown() override;

    // The daemon inside the world; the manager ticks run this many times faster.
    void start_daemon_in_world(uint32_t time_scale);
    // Points the device's events at the daemon's event server.
    void send_events_to_daemon(const Device &d);
    // The test SLP agent on port 427 of the world's address, in the multicast group, serving the
    // table's lines ("<service URL><TAB><attributes>").
    void start_slp_agent(const std::vector<std::string> &table);
    std::string agent_log();
    // A file under the world's FTP root (directories made).
    void place_file(const std::string &path, const std::string &name, const std::string &bytes);

    // A value of the world's env file ("ADDRESS", "FTP_USER", ...).
    static std::string world(const std::string &name);

    std::string ftp_password, key_pass_phrase;

private:
    std::unique_ptr<slp_test::Agent> agent;
};

}  // namespace vorn_e2e
