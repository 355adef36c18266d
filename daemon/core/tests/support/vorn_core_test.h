// Support of the daemon core's tests: the program's TLS material, a private database whose
// "System Manager" section tests change, running the real valt_vorn_core (plain or on a
// terminal), and what the services offered in place of the event and rediscovery managers were asked.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vorn_core_database.h"
#include "vorn_db_test.h"
#include "vorn_temp_dir.h"
#include "vorn_test_addresses.h"

namespace vorn_core_test {

// Generous: the machine may be loaded.
inline constexpr std::chrono::seconds kPatience{30};

// Waits for the condition, polling; false when the patience ran out.
bool wait_until(const std::function<bool()> &condition, std::chrono::milliseconds patience = kPatience);

// For work of many steps: waits for the condition as long as progress() keeps changing, so a
// slow (sanitized, loaded) run is not failed for its speed; false once progress() stood still
// for the whole patience.
bool wait_while_progressing(const std::function<bool()> &condition, const std::function<std::string()> &progress,
                            std::chrono::milliseconds patience = kPatience);

// A directory of the test's own under TMPDIR, removed with its files at destruction.
struct TempDir : vorn_test::TempDir {
    TempDir() : vorn_test::TempDir("vorn_core_test") {}
};

// Makes (once per process) the material of the project's script (the devices' CA ca.pem with the
// library's, a device's and the service's certificates, the front ends' CA frontend-ca.pem with a
// front end's certificate) and points VORN_DALOCL_CA_FILE and VORN_DALOCL_CERT_FILE at the
// devices' CA and the library's certificate.  The directory of the material; "" with the reason
// in error when it failed.
std::string tls_material(std::string &error);

// Runs the project's certificate script with the arguments (a directory, then any options);
// true when it succeeded.
bool run_cert_script(const std::vector<std::string> &arguments);

// What every test of the system needs: the TLS material, an event port of the test's own, the
// "VORNCI Manager" section serving the vorncore service on service_port() with the material's
// service.pem (no pass phrase), client certificates checked against its frontend-ca.pem, and no
// periodic SLP discovery, in its database.  The material's directory (also frontend.pem, a client
// certificate of that CA; callers trust ca.pem for the service); "" with the reason in error when
// it failed.
std::string prepare(vorn_db_test::Connection &db, std::string &error);
// Points the "VORNCI Manager" section at the material in dir and at service_port(); the port, or 0.
int use_own_service_port(vorn_db_test::Connection &db, const std::string &dir);
// The SQL statement that does so, for a database of the test's own server; "" when no port was had.
std::string service_section_sql(const std::string &dir);
// A TCP port of this process (the same on every call): taken by no listener and by no other
// process that asks the same (a reservation held until the process ends); 0 when none was found.
int service_port();
// Another such port, a new one on each call (for a second program of the same test).
using vorn_test::reserve_port;
// Logs the daemon's module at every level to the file.
bool log_to(const std::string &file);
// The data source, user and password setting of the tests.
vorn_core_database_credentials credentials();

// "127.<a>.<b>." of this process's simulated devices.
using vorn_test::address_prefix;

// A TCP port that nothing listens on now (IPv6 and IPv4), reserved for this process (see
// reserve_port); 0 when none is left.
int free_port();

// Runs SQL on the test's database; true when it succeeded.
bool sql(vorn_db_test::Connection &db, const std::string &text, const std::vector<vorn_db_test::Param> &params = {});
// Sets one "System Manager" parameter (by exact name).
bool set_system_parameter(vorn_db_test::Connection &db, const std::string &name, const std::string &value);
// Gives the library's device event server a port of its own, so that tests can run side by side.
bool use_free_event_port(vorn_db_test::Connection &db);

// The whole file ("" when it cannot be read).
std::string read_file(const std::string &path);
// Position of each text in order within haystack; false when one is missing or out of order.
bool in_order(const std::string &haystack, const std::vector<std::string> &texts);

// How many times text holds line.
size_t times_in(const std::string &text, const std::string &line);

// The rows of the sessions table that the condition (SQL on the row "s") selects, in order, each
// "host client active state times close marked": the sides by the labels of their targets'
// unique ids ("-" for none, "?<unique id>" for one without a label), the state's name, times
// "r", "h", "c" for the request and the two connected times ("-" where absent), close
// "<status>/<side>" or "-", marked "m" when marked_inactive is set.
std::vector<std::string> session_rows(vorn_db_test::Connection &db, const std::map<std::string, std::string> &labels,
                                      const std::string &condition = "TRUE");

// Sends a started manager (to) a blocking message {manager_id, event, a copy of length bytes of
// data} as another manager or a callback would, and waits until its thread has handled it: the
// result its handler wrote, 1 when it wrote none.  A message of the system manager, which the
// frame answers 0 without the handler, answers once everything queued before it is done.
int32_t send_blocking(uint32_t to, int32_t manager_id, uint32_t event, const void *data = nullptr,
                      uint32_t length = 0);

// A message of another source or event than a started manager takes, and the line its handler or
// the frame logs for it ("" when it is ignored).
struct foreign_message {
    int32_t manager_id;
    uint32_t event;
    const char *line;
};
// Sends each to the started manager (to) with send_blocking: each line is in the log (log_text)
// once its message is answered, and no message of the system manager's id is refused.
void expect_foreign_messages_answered(uint32_t to, const std::vector<foreign_message> &messages,
                                      const std::function<std::string()> &log_text);

// The program under test.
std::string program_path();

// A finished run of the program.
struct run_result {
    int status = -1;  // exit status, or -1 when it did not exit by itself in time (then killed)
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs the program with the arguments in directory cwd (standard input /dev/null), with extra
// environment settings "NAME=value" (a setting "NAME=" removes NAME); waits for it to end.
run_result run(const std::vector<std::string> &arguments, const std::string &cwd,
               const std::vector<std::string> &environment = {});

// A run of the program on a terminal of its own (a pty), in console mode.
class TerminalRun {
public:
    TerminalRun(const std::vector<std::string> &arguments, const std::string &cwd,
                const std::vector<std::string> &environment = {});
    ~TerminalRun();
    TerminalRun(const TerminalRun &) = delete;
    TerminalRun &operator=(const TerminalRun &) = delete;

    pid_t pid() const { return pid_; }
    // Everything the program wrote so far (lines end with "\n").
    const std::string &output();
    // Waits until the output holds text.
    bool wait_for(const std::string &text, std::chrono::milliseconds patience = kPatience);
    void type(const std::string &keys);
    // Waits until the program has read every key typed so far (the terminal's input queue is
    // empty); false when keys stay unread (the program ended or reads no more).
    bool wait_keys_read(std::chrono::milliseconds patience = std::chrono::seconds(10));
    // Waits for the end of the program: its exit status, or -1 (killed after the patience).
    int wait_exit(std::chrono::milliseconds patience = kPatience);
    bool running();
    // The terminal's settings are those it had before the program started; else false with the
    // difference.
    bool settings_as_at_start(std::string &difference) const;

private:
    void drain(int timeout_ms);
    pid_t pid_ = -1;
    int master_ = -1;
    int status_ = -1;
    bool exited_ = false;
    std::string output_;
    termios initial_settings_{};
};

// Spawns the program with the arguments, standard input from /dev/null and standard output and
// error to files of dir ("out", "err"); the child's pid.
pid_t spawn(const std::vector<std::string> &arguments, const std::string &cwd,
            const std::vector<std::string> &environment, const std::string &dir,
            const std::function<void()> &in_child = {});
// Waits for a child: its exit status, or -1 (killed after the patience).
int wait_exit(pid_t pid, std::chrono::milliseconds patience = kPatience);

// The program with -debug as the whole system, in cwd on the test's database and TLS material: its log
// at every level in log_file, standard output and error in files of streams_dir, extra environment
// settings "NAME=value"; SLP searches go to a directory agent of a port of the process's own where
// nothing answers (no search leaves the machine), and name look-ups give up quickly.  Waits for
// "Core started": the pid, or -1 (the program stopped) with what it said in error.
pid_t start_system_program(const std::string &cwd, const std::string &log_file, const std::string &streams_dir,
                           const std::vector<std::string> &environment, std::string &error);
// Stops it as an administrator would: SIGTERM, SIGKILL once the patience ran out; its exit status
// (-1 when it had to be killed).
int stop_system_program(pid_t pid);
// The end of a test's program, once: when pid is one started (> 0) it is stopped, expected to
// exit cleanly and be gone (its log shown otherwise), and pid becomes -1.
void stop_started_system_program(pid_t &pid, const std::function<std::string()> &log);
// CPU time (user + system) the process has used, in clock ticks; -1 when it is gone.
long cpu_ticks(pid_t pid);
// The value of one line of /proc/<pid>/status ("Umask", "Uid", "VmRSS", ...); "" when it has none.
std::string status_field(pid_t pid, const std::string &name);

// The calls that the services offered in place of the event and rediscovery managers received.
struct service_calls {
    std::vector<std::string> address_changed;  // unique ids of the targets announced
    int rediscovery_requests = 0;
};
service_calls calls();
// Forgets the calls and offers the recording services again in place of the managers' own, which a
// started system offers: call it once the system has started.
void clear_calls();
// What those services answer (0 unless set).
void set_service_results(int address_changed, int do_rediscovery);

}  // namespace vorn_core_test
