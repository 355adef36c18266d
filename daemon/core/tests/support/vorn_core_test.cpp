/*
 * Prepares a test's certificates and database, runs the daemon program as a child process and
 * collects what it wrote, logged and returned. Every child goes through fork and exec_program; its
 * output comes back through files for spawn, or through a pseudo-terminal for TerminalRun, and
 * waits poll rather than block so that a stuck child can be killed. prepare comes before a program
 * start, because it sets environment variables that the child inherits and database rows meant for
 * the program. A second part works inside the test process: it sends messages to managers and
 * replaces two of their services with recorders, whose shared state sits behind one mutex.
 */
#include "vorn_core_test.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <cerrno>
#include <sys/ioctl.h>
#include <utmp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "valt_vorn_log.h"
#include "vorn_core_event_services.h"
#include "vorn_core_frame.h"
#include "vorn_core_rediscovery_services.h"
#include "vorn_core_target.h"

namespace vorn_core_test {

// The condition is tested before the clock, so it runs at least once even with a patience of zero.
// Time spent inside the condition counts too, so a slow condition can overrun the deadline by one
// call.
bool wait_until(const std::function<bool()> &condition, std::chrono::milliseconds patience)
{
    // The steady clock is used because a change of the system time must not shorten or stretch the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// There is no limit on the total time: each change of the progress text starts a full new
// patience. With a patience of 30 s and a change every 20 s the wait goes on; it fails only after
// 30 s of the same text. progress() must therefore settle when the work stalls, so a text with a
// running clock in it would never let the wait fail.
bool wait_while_progressing(const std::function<bool()> &condition, const std::function<std::string()> &progress,
                            std::chrono::milliseconds patience)
{
    std::string last = progress();
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        std::string now = progress();
        if (now != last) {
            last = std::move(now);
            deadline = std::chrono::steady_clock::now() + patience;
        } else if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool run_cert_script(const std::vector<std::string> &arguments)
{
    std::string command = VORN_CORE_CERT_SCRIPT;
    // The single quotes keep a path with spaces as one shell argument; an argument must not
    // contain a single quote itself.
    for (const std::string &argument : arguments)
        command += " '" + argument + "'";
    return std::system(command.c_str()) == 0;
}

std::string tls_material(std::string &error)
{
    static std::once_flag once;
    static std::string dir;
    // The reason is kept beside the directory because the script runs once only: a later caller
    // after a failure gets the same empty directory and the same text.
    static std::string failure;
    static TempDir *holder = nullptr;
    std::call_once(once, [] {
        holder = new TempDir(); // lives for the process; removed by the atexit below
        std::atexit([] { delete holder; });
        if (!run_cert_script({holder->path() + "/tls"})) {
            failure = "the certificate script failed on " + holder->path() + "/tls";
            return;
        }
        dir = holder->path() + "/tls";
        // These change the test process's own environment, which programs forked later inherit
        // unless their own settings replace them.
        setenv("VORN_DALOCL_CA_FILE", (dir + "/ca.pem").c_str(), 1);
        setenv("VORN_DALOCL_CERT_FILE", (dir + "/library.pem").c_str(), 1);
    });
    // This overwrites the caller's text on success as well, leaving it empty.
    error = failure;
    return dir;
}

std::string prepare(vorn_db_test::Connection &db, std::string &error)
{
    std::string dir = tls_material(error);
    // Each step runs only while dir is still set, and a failed step clears it. The first failure
    // thus skips the rest, and its message is the one the caller sees.
    if (!dir.empty() && !use_free_event_port(db)) {
        error = "no event port could be set: " + db.diagnostics();
        dir.clear();
    }
    if (!dir.empty() && use_own_service_port(db, dir) == 0) {
        error = "the VORNCI Manager section could not be set: " + db.diagnostics();
        dir.clear();
    }
    // a periodic SLP search would go out to the machine's own network; tests of it turn it on
    if (!dir.empty() &&
        !sql(db, "UPDATE core_configuration SET value = '0' WHERE core_manager_id = 12 AND name = 'slp_discovery_enabled'")) {
        error = "SLP discovery could not be turned off: " + db.diagnostics();
        dir.clear();
    }
    return dir;
}

std::string service_section_sql(const std::string &dir)
{
    const int port = service_port();
    if (port == 0)
        return "";
    // Makes an SQL literal by doubling each quote inside the text, so a'b becomes 'a''b'. It is
    // needed because the statement is returned as plain text, without bound parameters.
    auto quoted = [](const std::string &text) {
        std::string out = "'";
        for (char c : text)
            out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    };
    // One statement sets four rows. The ELSE branch is the port, since soapcl_server.port is the
    // only name in the IN list without a WHEN of its own; a name added to the list needs its own
    // WHEN or it would receive the port number.
    return "UPDATE core_configuration SET value = CASE name"
           " WHEN 'soapcl.keyfile_path' THEN " + quoted(dir + "/service.pem") +
           " WHEN 'soapcl.keyfile_password' THEN ''"
           " WHEN 'soapcl.cacert_file_path' THEN " + quoted(dir + "/frontend-ca.pem") +
           " ELSE '" + std::to_string(port) + "' END"
           " WHERE core_manager_id = 7 AND name IN ('soapcl.keyfile_path', 'soapcl.keyfile_password',"
           " 'soapcl.cacert_file_path', 'soapcl_server.port')";
}

int use_own_service_port(vorn_db_test::Connection &db, const std::string &dir)
{
    const std::string text = service_section_sql(dir);
    return !text.empty() && sql(db, text) ? service_port() : 0;
}

int service_port()
{
    // A static local is set once, even with several threads calling. A failed reservation is kept
    // as well: once 0, the port stays 0 for the process.
    static const int port = reserve_port();
    return port;
}

bool log_to(const std::string &file)
{
    valt_vorn_log_config config{};
    config.version = VALT_LOG_CONFIG_VERSION;
    config.file_name = file.c_str();
    return valt_vorn_log_init(&config) == 0 && valt_vorn_log_set_level(VALT_LOG_MODULE_CORE, 4) == 0;
}

vorn_core_database_credentials credentials()
{
    vorn_core_database_credentials made{};
    std::string password, error;
    vorn_db_test::read_password(password, error);
    // snprintf stays within the fixed-size fields and ends them with a zero byte; a longer text
    // would be cut.
    snprintf(made.dsn, sizeof made.dsn, "%s", vorn_db_test::kDsn);
    snprintf(made.username, sizeof made.username, "%s", vorn_db_test::kUser);
    snprintf(made.password, sizeof made.password, "%s", password.c_str());
    return made;
}

int free_port()
{
    // Not one the kernel picks: that comes from the ephemeral range, which holds 50000, the port
    // of every simulated device; a listener on every address there takes it from them all.
    return reserve_port();
}

bool sql(vorn_db_test::Connection &db, const std::string &text, const std::vector<vorn_db_test::Param> &params)
{
    return SQL_SUCCEEDED(db.exec(text, params));
}

bool set_system_parameter(vorn_db_test::Connection &db, const std::string &name, const std::string &value)
{
    // The parameters bind by position, value first and name second, the reverse of this function's
    // argument order.
    return sql(db, "UPDATE core_configuration SET value = ? WHERE core_manager_id = 0 AND name = ?",
               {vorn_db_test::Param::of(value), vorn_db_test::Param::of(name)});
}

bool use_free_event_port(vorn_db_test::Connection &db)
{
    int port = free_port();
    return port > 0 && set_system_parameter(db, "dalocl_server.port", std::to_string(port));
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool in_order(const std::string &haystack, const std::vector<std::string> &texts)
{
    size_t from = 0;
    for (const std::string &text : texts) {
        // Taking the earliest match leaves the most room for the texts that follow. The next
        // search starts behind the match, so texts can't share characters: "ab" then "b" is not
        // found in "ab". An empty list gives true.
        size_t at = haystack.find(text, from);
        if (at == std::string::npos)
            return false;
        from = at + text.size();
    }
    return true;
}

size_t times_in(const std::string &text, const std::string &line)
{
    size_t found = 0;
    // The search moves on by one character, so overlapping matches count: "aa" is found twice in
    // "aaa". An empty line would match at every position and give text.size() + 1.
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++found;
    return found;
}

std::vector<std::string> session_rows(vorn_db_test::Connection &db, const std::map<std::string, std::string> &labels,
                                      const std::string &condition)
{
    std::vector<vorn_db_test::Row> found;
    // The LEFT JOINs keep a session whose targets or type rows are absent. A session with only its
    // request and client times set reads "r-c". The coalesce calls matter because joining a NULL
    // with || gives NULL, which would make a close without a known status look like no close at
    // all. The condition is pasted in as SQL, so it must come from the test itself.
    const SQLRETURN rc = db.query(
        "SELECT h.unique_id_string, c.unique_id_string, s.active, st.name, "
        "  CASE WHEN s.session_request_rx IS NULL THEN '-' ELSE 'r' END || "
        "  CASE WHEN s.host_session_connected_rx IS NULL THEN '-' ELSE 'h' END || "
        "  CASE WHEN s.client_session_connected_rx IS NULL THEN '-' ELSE 'c' END, "
        "  CASE WHEN s.close_event_rx IS NULL THEN '-' ELSE coalesce(ds.name, '?') || '/' || coalesce(tt.name, '?') END, "
        "  CASE WHEN s.marked_inactive IS NULL THEN '-' ELSE 'm' END "
        "FROM sessions s LEFT JOIN targets h ON h.target_id = s.host_target_id "
        "  LEFT JOIN targets c ON c.target_id = s.client_target_id "
        "  LEFT JOIN session_state_type st ON st.session_state_type_id = s.session_state_type_id "
        "  LEFT JOIN dalo_session_status_type ds ON ds.dalo_session_status_type_id = s.close_dalo_session_status_type_id "
        "  LEFT JOIN target_type tt ON tt.target_type_id = s.close_target_type_id "
        "WHERE " + condition + " ORDER BY s.session_id",
        found);
    // No rows is a valid answer and gives an empty list; any other failure is reported with the
    // driver's text.
    EXPECT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << db.diagnostics();
    std::vector<std::string> out;
    for (const vorn_db_test::Row &row : found) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            std::string value = row[i].value_or("-");
            // The first two columns are the host and client ids. A NULL there stays "-" and is not
            // looked up, so it can't be mistaken for an id without a label.
            if (i < 2 && row[i]) {
                const auto label = labels.find(value);
                value = label != labels.end() ? label->second : "?" + value;
            }
            line += (i ? " " : "") + value;
        }
        out.push_back(line);
    }
    return out;
}

// The message and its data are allocated with the RTOS allocator because the receiving side takes
// them over once the send succeeds. A missing manager record gives VALT_ERR_STATE and a failed
// test expectation.
int32_t send_blocking(uint32_t to, int32_t manager_id, uint32_t event, const void *data, uint32_t length)
{
    auto *header = static_cast<vorn_core_manager *>(vorn_core_frame_record(to));
    EXPECT_NE(header, nullptr);
    if (header == nullptr)
        return VALT_ERR_STATE;
    auto *message = static_cast<vorn_core_message *>(valt_rtos_mem_alloc(sizeof(vorn_core_message)));
    std::memset(message, 0, sizeof *message);
    message->manager_id = manager_id;
    message->event = event;
    if (data != nullptr) {
        message->data = valt_rtos_mem_alloc(length);
        std::memcpy(message->data, data, length);
        message->data_length = length;
    }
    // The handler writes through a pointer to this stack variable, so the send must not return
    // before the handler is done; VORN_CORE_COMMON_MESSAGE_BIT must stay with it. The starting 1
    // shows that nothing was written, which is also what a failed send returns.
    int32_t result = 1;
    message->result = &result;
    const int rc = valt_vorn_core_common_send_message(header, message, 0, VORN_CORE_COMMON_MESSAGE_BIT);
    EXPECT_EQ(rc, 0);
    // After a failed send nobody else has taken the message, so both blocks are released here;
    // after a successful one they must not be touched.
    if (rc != 0) {
        valt_rtos_mem_free(message->data);
        valt_rtos_mem_free(message);
    }
    return result;
}

void expect_foreign_messages_answered(uint32_t to, const std::vector<foreign_message> &messages,
                                      const std::function<std::string()> &log_text)
{
    for (const foreign_message &m : messages) {
        // The answer's value is not checked, only waited for: the log line has been written by the
        // time the search below runs. That search covers the whole log, so an equal line from
        // earlier would satisfy it too.
        send_blocking(to, m.manager_id, m.event);
        if (*m.line) {
            EXPECT_NE(log_text().find(m.line), std::string::npos) << m.line << "\n" << log_text();
        }
    }
    EXPECT_EQ(log_text().find("invalid event manager 0"), std::string::npos) << log_text();
}

std::string program_path()
{
    return VORN_CORE_PROGRAM;
}

namespace {

/* In a forked child: the environment changes, the directory, then exec. */
[[noreturn]] void exec_program(const std::vector<std::string> &arguments, const std::string &cwd,
                               const std::vector<std::string> &environment)
{
    // A setting splits at its first "=", so "A=b=c" sets A to "b=c". "A=" and a bare "A" both
    // remove A. Settings apply in order, so the last one for a name wins.
    for (const std::string &setting : environment) {
        size_t eq = setting.find('=');
        std::string name = setting.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : setting.substr(eq + 1);
        if (value.empty())
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    }
    // _exit is used in the child instead of exit, which would run the parent's atexit handlers
    // there, among them the one that deletes the shared certificate directory, and flush copied
    // output buffers. The codes tell the failures apart: 124 for the terminal, 125 for a
    // redirection, 126 for the directory and 127 for exec.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0)
        _exit(126);
    std::string program = program_path();
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    // execv needs the null pointer to find the end of the list. The other entries point into
    // program and arguments, which stay alive until the exec replaces the process.
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

void redirect(int fd, const std::string &path, int flags)
{
    int opened = open(path.c_str(), flags, 0600);
    if (opened < 0)
        _exit(125);
    // dup2 puts the file on the standard descriptor, after which the first descriptor is closed so
    // that the program doesn't inherit it as an extra one.
    dup2(opened, fd);
    close(opened);
}

} // namespace

// Returns in the parent at once, with -1 when the fork failed. The order in the child matters:
// in_child runs with the streams already redirected, but still with the parent's directory and
// environment. A relative dir is therefore resolved against the parent's directory, not cwd.
pid_t spawn(const std::vector<std::string> &arguments, const std::string &cwd,
            const std::vector<std::string> &environment, const std::string &dir,
            const std::function<void()> &in_child)
{
    const std::string out = dir + "/out", err = dir + "/err";
    pid_t pid = fork();
    if (pid == 0) {
        redirect(STDIN_FILENO, "/dev/null", O_RDONLY);
        redirect(STDOUT_FILENO, out, O_WRONLY | O_CREAT | O_TRUNC);
        redirect(STDERR_FILENO, err, O_WRONLY | O_CREAT | O_TRUNC);
        if (in_child)
            in_child();
        exec_program(arguments, cwd, environment);
    }
    return pid;
}

// The pid must be a child that has not been waited for yet, as its status can be collected only
// once. A child ended by a signal gives 128 plus the signal number, so SIGTERM (15) gives 143.
int wait_exit(pid_t pid, std::chrono::milliseconds patience)
{
    int status = 0;
    bool ended = wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, patience);
    if (!ended) {
        kill(pid, SIGKILL);
        // The wait after SIGKILL collects the child, which would otherwise remain as a zombie.
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

pid_t start_system_program(const std::string &cwd, const std::string &log_file, const std::string &streams_dir,
                           const std::vector<std::string> &environment, std::string &error)
{
    static const int no_agent = reserve_port();
    // the system resolver's too (reverse look-ups of the devices' addresses): a name server that
    // drops queries under load would hold a manager five seconds a look-up
    std::vector<std::string> env = {"VORN_CORE_LOG_FILE=" + log_file, "VORN_DNSSRVLIB_TIMEOUT=1",
                                    "VORN_DNSSRVLIB_ATTEMPTS=1", "RES_OPTIONS=timeout:1 attempts:1",
                                    "VORN_SLPCL_DIRECTORY_AGENTS=127.0.0.1:" + std::to_string(no_agent),
                                    "VORN_SLPCL_TIMEOUT_MS=200", "VORN_SLPCL_RETRIES=0"};
    // The caller's settings come after the defaults, so they replace a default of the same name
    // when exec_program applies them in order.
    env.insert(env.end(), environment.begin(), environment.end());
    const pid_t pid = spawn({"-debug"}, cwd, env, streams_dir);
    if (pid <= 0) {
        error = "cannot start the program";
        return -1;
    }
    wait_until([&] { return read_file(log_file).find("Core started") != std::string::npos || kill(pid, 0) != 0; });
    // The log decides, not the result of the wait, so a start message that arrives at the last
    // moment still counts.
    if (read_file(log_file).find("Core started") == std::string::npos) {
        // Stopping comes before reading, so that the error text also holds what the program wrote
        // while it was ending.
        stop_system_program(pid);
        error = read_file(log_file) + read_file(streams_dir + "/err");
        return -1;
    }
    return pid;
}

int stop_system_program(pid_t pid)
{
    kill(pid, SIGTERM);
    return wait_exit(pid);
}

void stop_started_system_program(pid_t &pid, const std::function<std::string()> &log)
{
    if (pid <= 0)
        return;
    EXPECT_EQ(stop_system_program(pid), 0) << log();
    // stop_system_program has already collected the child, so its pid must be unknown to the
    // system now. Setting pid to -1 below makes a second call do nothing and keeps a pid that the
    // system may reuse from being signalled.
    EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH);
    pid = -1;
}

run_result run(const std::vector<std::string> &arguments, const std::string &cwd,
               const std::vector<std::string> &environment)
{
    // The directory and its files go away when this function returns, so both streams are read
    // into the result first.
    TempDir dir;
    run_result result;
    pid_t pid = spawn(arguments, cwd, environment, dir.path());
    result.status = wait_exit(pid);
    result.out = read_file(dir.file("out"));
    result.err = read_file(dir.file("err"));
    return result;
}

long cpu_ticks(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The program name stands in parentheses and may itself hold spaces or ")", so counting starts
    // behind the last ")". Skipping ") " puts the stream at field 3, the process state; fields 14
    // and 15 are the user and system times.
    size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close_paren + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return utime + stime;
}

std::string status_field(pid_t pid, const std::string &name)
{
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    // The leading newline ties the name to the start of a line, so a name that ends another one
    // doesn't match. The first line of the file has no newline before it and can't be found this
    // way.
    size_t at = status.find("\n" + name + ":\t");
    if (at == std::string::npos)
        return "";
    // The 3 covers the newline, the colon and the tab around the name. The value is returned as it
    // stands, with any padding, inner tabs or unit.
    at += name.size() + 3;
    return status.substr(at, status.find('\n', at) - at);
}

TerminalRun::TerminalRun(const std::vector<std::string> &arguments, const std::string &cwd,
                         const std::vector<std::string> &environment)
{
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0)
        return;
    // The settings are taken before the fork, when the program can't have changed them yet.
    tcgetattr(slave, &initial_settings_);
    pid_ = fork();
    if (pid_ == 0) {
        close(master_);
        // login_tty starts a new session, makes the terminal its controlling one and puts it on
        // standard input, output and error.
        if (login_tty(slave) != 0)
            _exit(124);
        exec_program(arguments, cwd, environment);
    }
    // The parent must not hold the program's side open, or reading the master would not report the
    // end once the program has closed it.
    close(slave);
}

bool TerminalRun::settings_as_at_start(std::string &difference) const
{
    termios now{};
    if (tcgetattr(master_, &now) != 0) {
        difference = std::string("tcgetattr: ") + strerror(errno);
        return false;
    }
    const termios &was = initial_settings_;
    if (now.c_iflag != was.c_iflag || now.c_oflag != was.c_oflag || now.c_cflag != was.c_cflag ||
        now.c_lflag != was.c_lflag || memcmp(now.c_cc, was.c_cc, sizeof now.c_cc) != 0) {
        // The text shows the local and input flags only. If its numbers are equal, the change lies
        // in the output flags, the control flags or the control characters.
        char text[160];
        snprintf(text, sizeof text, "lflag %#o (was %#o), iflag %#o (was %#o)", now.c_lflag, was.c_lflag, now.c_iflag,
                 was.c_iflag);
        difference = text;
        return false;
    }
    return true;
}

TerminalRun::~TerminalRun()
{
    // With no patience left to give, a program that is still running is killed almost at once, and
    // its status is collected.
    if (pid_ > 0 && !exited_)
        wait_exit(std::chrono::milliseconds(0));
    if (master_ >= 0)
        close(master_);
}

// Only the first poll waits up to timeout_ms; after a chunk has arrived the rest is taken without
// waiting. A read of 0 or an error, as after the program's side has closed, ends the loop and
// keeps what was collected.
void TerminalRun::drain(int timeout_ms)
{
    pollfd p{master_, POLLIN, 0};
    while (master_ >= 0 && poll(&p, 1, timeout_ms) > 0) {
        char buffer[4096];
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        // the terminal ends lines with "\r\n"
        for (ssize_t i = 0; i < n; ++i)
            if (buffer[i] != '\r')
                output_.push_back(buffer[i]);
        timeout_ms = 0;
    }
}

const std::string &TerminalRun::output()
{
    // The returned reference is to the growing member, so its text changes with later calls that
    // drain the terminal; copy it to compare two moments.
    drain(0);
    return output_;
}

bool TerminalRun::wait_for(const std::string &text, std::chrono::milliseconds patience)
{
    return wait_until(
        [&] {
            drain(20);
            // The search covers the output from the start, so a text that appeared earlier matches
            // at once. To wait for a repeated prompt, a test needs something that sets the new one
            // apart.
            return output_.find(text) != std::string::npos;
        },
        patience);
}

void TerminalRun::type(const std::string &keys)
{
    // The keys pass through the terminal's own handling, so a control character such as Ctrl-C
    // acts as its current settings say.
    ssize_t ignored = write(master_, keys.data(), keys.size());
    (void)ignored;
}

bool TerminalRun::wait_keys_read(std::chrono::milliseconds patience)
{
    // the queue is seen from the terminal's own side, opened again without becoming ours
    const char *name = master_ >= 0 ? ptsname(master_) : nullptr;
    const int terminal = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (terminal < 0)
        return false;
    const bool read_all = wait_until(
        [&] {
            // Output is drained on each turn because a program blocked on a full terminal would
            // never get to reading its keys.
            drain(0);
            int unread = -1;
            return ioctl(terminal, FIONREAD, &unread) == 0 && unread == 0;
        },
        patience);
    // Closed again so that this extra handle doesn't keep the terminal's side open after the
    // program has ended.
    close(terminal);
    return read_all;
}

bool TerminalRun::running()
{
    if (exited_)
        return false;
    int status = 0;
    // A successful waitpid uses up the child's status, so it is stored here, and exited_ keeps
    // later calls from waiting for or signalling a pid that may belong to another process.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

int TerminalRun::wait_exit(std::chrono::milliseconds patience)
{
    if (!exited_ && !wait_until(
                        [&] {
                            // Draining while waiting keeps the program from blocking on a full
                            // terminal, which would stop it from ever ending.
                            drain(20);
                            return !running();
                        },
                        patience)) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        exited_ = true;
        status_ = -1;
    }
    // Picks up what the program wrote just before its end. Later calls skip the wait and return
    // the stored status.
    drain(0);
    return status_;
}

namespace {

// Guards the recorded calls and the two results below, since the services may be called from
// manager threads while the test reads or sets them.
std::mutex calls_mutex;
service_calls recorded;
int address_changed_result = 0;
int do_rediscovery_result = 0;

// Offered in place of the event and rediscovery managers' own.
int record_address_changed(const vorn_core_target_id *target)
{
    std::lock_guard<std::mutex> lock(calls_mutex);
    recorded.address_changed.push_back(target->unique_id_string);
    return address_changed_result;
}

int record_rediscovery_request(void)
{
    std::lock_guard<std::mutex> lock(calls_mutex);
    ++recorded.rediscovery_requests;
    return do_rediscovery_result;
}

// These have static storage, so the pointers handed to the frame stay valid as long as managers
// may call through them.
const vorn_core_event_services recording_event = {record_address_changed};
const vorn_core_rediscovery_services recording_rediscovery = {record_rediscovery_request, nullptr, nullptr};

bool offer_recording_services()
{
    return vorn_core_frame_offer_services(vorn_core_event_services::manager_id, &recording_event) == 0 &&
           vorn_core_frame_offer_services(vorn_core_rediscovery_services::manager_id, &recording_rediscovery) == 0;
}

// Offered before main, for the whole test program.
const bool offered = offer_recording_services();

} // namespace

service_calls calls()
{
    // The lock covers the copying, so the caller gets a consistent snapshot that later calls don't
    // change.
    std::lock_guard<std::mutex> lock(calls_mutex);
    return recorded;
}

void clear_calls()
{
    {
        // The inner block releases the lock before the services are offered again, so the frame is
        // not called while it is held. The results set by set_service_results are left as they
        // are.
        std::lock_guard<std::mutex> lock(calls_mutex);
        recorded = service_calls{};
    }
    (void)offered;
    /* a started system offers the managers' own services: these take their place again */
    offer_recording_services();
}

void set_service_results(int address_changed, int do_rediscovery)
{
    // Both results change under one lock and stay until set again, so a test that sets an error
    // should put 0 back for the tests after it.
    std::lock_guard<std::mutex> lock(calls_mutex);
    address_changed_result = address_changed;
    do_rediscovery_result = do_rediscovery;
}

} // namespace vorn_core_test

