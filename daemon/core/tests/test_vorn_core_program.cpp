// The real valt_vorn_core: its command line, console mode on a terminal of its own, the end of
// its input, and starts that must fail, against a private database and the real library.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "vorn_core_test.h"

namespace {

using vorn_core_test::in_order;
using vorn_core_test::read_file;

// Tests compare this text byte for byte with the program's standard output, whole or after one
// line naming the bad argument, so a change of the program's help text must be made here too.
const std::string usage = "Usage: valt_vorn_core [OPTIONS]\n"
                          "The Quelvane Management Console\n"
                          "\n"
                          "  -h, -help:\n"
                          "    Print this message and exit\n"
                          "  -daemon\n"
                          "    Run as a daemon\n";

// Parsing ends before anything else happens: no password, no database is needed.
TEST(CommandLine, UsageAndExitStatus)
{
    // Parsing runs left to right and stops at the first help option or error. In "-h -bogus" the
    // bad option is not reported, because -h has already ended the run, while in "-debug -Daemon"
    // the first option is accepted and the second is refused, since case counts. A word without a
    // dash gets a message of its own.
    struct {
        std::vector<std::string> arguments;
        std::string out;
    } cases[] = {
        {{"-x"}, "Unrecognized option -x\n" + usage},
        {{"debug"}, "Invalid argument, expected debug to begin with '-'\n" + usage},
        {{"-h", "-bogus"}, usage},
        {{"-help"}, usage},
        {{"-debug", "-Daemon"}, "Unrecognized option -Daemon\n" + usage},
        {{"-daemon", "-h"}, usage},
    };
    vorn_core_test::TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        // Both password variables are emptied, so a program that went on past parsing would fail
        // for want of a password with status 1, as the password cases of
        // FailedStartsEndWithStatusOne show. Status 0 therefore also proves that parsing ended the
        // run.
        auto result = vorn_core_test::run(c.arguments, dir.path(),
                                          {"VORN_CORE_DB_PASSWORD_FILE=", "VORN_CORE_DB_PASSWORD="});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, c.out);
        // Even the complaint about a bad option belongs on standard output, and standard error
        // stays empty.
        EXPECT_EQ(result.err, "");
    }
}

// Prepares the private database for the real program and gives it a working directory, where a run
// with -debug leaves core_log.log. The tests judge a run from three sides: what it showed, what it
// logged and what it wrote to the database.
class Program : public vorn_db_test::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        std::string error;
        ASSERT_FALSE(vorn_core_test::prepare(db, error).empty()) << error;
        ASSERT_TRUE(vorn_db_test::read_password(password, error)) << error;
        // No tick may exist before the program starts. Otherwise a later core_tick_written() would
        // be true at once and would say nothing about the run under test.
        ASSERT_FALSE(db.scalar(core_tick_sql).has_value());
    }
    // The file is read anew at each call, so a text taken before the program has ended may lack
    // its last lines. The tests call this after the exit.
    std::string log() { return read_file(cwd.file("core_log.log")); }
    bool core_tick_written() { return db.scalar(core_tick_sql).has_value(); }
    // The password appears in none of the texts.
    void expect_secret_kept(const std::string &secret, const std::vector<std::string> &texts)
    {
        for (const std::string &text : texts)
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }

    // The query yields no value until the tick has been stored, and core_tick_written() tests just
    // that, whatever the value is.
    const std::string core_tick_sql = "SELECT get_core_status_value('System Manager', 'core_tick')";
    vorn_core_test::TempDir cwd;
    std::string password;
};

// The parameter is the key that must end the console. The rest of the run is the same for each.
class ConsoleKeys : public Program, public ::testing::WithParamInterface<char> {};

TEST_P(ConsoleKeys, StartsAndStopsOnQ)
{
    vorn_core_test::TerminalRun console({"-debug"}, cwd.path());
    ASSERT_TRUE(console.wait_for("Type 'q' to safely exit Valtaro VORN Core.\n")) << console.output();
    const std::string &shown = console.output();
    // Position 0 means that the banner's rule opens the output, with nothing printed before it.
    EXPECT_EQ(shown.find("\n_____________________________________________________________\n"), 0u) << shown;
    EXPECT_TRUE(in_order(shown, {"Version ", " Build date: ", "\n\n\n", " Success! VORN Core started\n\nType"}))
        << shown;
    // The success message is only text on the terminal. The tick in the database shows that the
    // started core is really at work, and it may come a little after the prompt, hence the wait.
    EXPECT_TRUE(vorn_core_test::wait_until([&] { return core_tick_written(); }));

    // Other keys are read and ignored, without echo: the console reads on and takes the q too.
    console.type("xw");
    // The checks below mean something only once the program has taken both keys. Without this wait
    // they could pass while "xw" still lay unread in the terminal.
    EXPECT_TRUE(console.wait_keys_read());
    EXPECT_TRUE(console.running());
    EXPECT_EQ(console.output().find("Safely shutting down"), std::string::npos) << console.output();
    console.type(std::string(1, GetParam()));
    EXPECT_TRUE(console.wait_keys_read()) << "the console ended before its key";
    ASSERT_TRUE(console.wait_for("Safely shutting down VORN Core. Please wait. "));
    EXPECT_EQ(console.wait_exit(), 0);
    // nothing shown between the prompt and the goodbye
    EXPECT_NE(console.output().find("Valtaro VORN Core.\n\nSafely shutting down"), std::string::npos)
        << console.output();
    // The log is read only after wait_exit(), because "Core reset" belongs to the shutdown.
    EXPECT_TRUE(in_order(log(), {"Core initialized", "Core started", "Core reset"})) << log();
    expect_secret_kept(password, {console.output(), log()});
}

INSTANTIATE_TEST_SUITE_P(LowerAndUpper, ConsoleKeys, ::testing::Values('q', 'Q'));

// Ctrl-C on the console stops as q does, with the terminal as it was before the start, also when
// it comes while a key is awaited with echo and line buffering off.
TEST_F(Program, CtrlCStopsAsQDoes)
{
    vorn_core_test::TerminalRun console({"-debug"}, cwd.path());
    ASSERT_TRUE(console.wait_for("Type 'q' to safely exit Valtaro VORN Core.\n")) << console.output();
    // The prompt appears before the program waits for a key. The pause lets it switch off echo and
    // line buffering first, so that the comparison of settings at the end has a real change to
    // detect.
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // into the key read
    // Byte 3 is the terminal's interrupt character. The terminal driver turns it into SIGINT for
    // the foreground program instead of handing it over as a key, so this takes the signal's path
    // and not that of q.
    console.type("\x03");
    ASSERT_TRUE(console.wait_for("Safely shutting down VORN Core. Please wait. ")) << console.output();
    EXPECT_EQ(console.wait_exit(), 0) << console.output();
    EXPECT_TRUE(in_order(log(), {"Core started", "Core reset"})) << log();
    std::string difference;
    EXPECT_TRUE(console.settings_as_at_start(difference)) << difference;
}

// A signal that ends the console at once (Ctrl-\) still gives the terminal its settings back.
TEST_F(Program, QuitSignalRestoresTheTerminal)
{
    vorn_core_test::TerminalRun console({}, cwd.path());
    ASSERT_TRUE(console.wait_for("Type 'q'")) << console.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    console.type("\x1c");
    // A status of 128 plus the signal number is the shell's convention for an end by a signal:
    // SIGQUIT is 3, which gives 131. No goodbye text is looked for here, as this is not the
    // orderly shutdown.
    EXPECT_EQ(console.wait_exit(), 128 + SIGQUIT) << console.output();
    std::string difference;
    EXPECT_TRUE(console.settings_as_at_start(difference)) << difference;
}

// A password taken from the environment is wiped from it: the process's environment block no
// longer shows it.
TEST_F(Program, PasswordFromTheEnvironmentIsWipedFromIt)
{
    // The file variable is emptied so that the password can come only from VORN_CORE_DB_PASSWORD,
    // the source whose wiping is tested.
    vorn_core_test::TerminalRun console({}, cwd.path(),
                                        {"VORN_CORE_DB_PASSWORD_FILE=", "VORN_CORE_DB_PASSWORD=" + password});
    ASSERT_TRUE(console.wait_for("Type 'q'")) << console.output();
    // On Linux this file shows the memory that held the environment when the program was started.
    // Removing the variable with unsetenv() would leave the text there, so the bytes themselves
    // must have been overwritten.
    const std::string environ_block = read_file("/proc/" + std::to_string(console.pid()) + "/environ");
    // Finding another variable proves that the block was read and is not empty. Without this check
    // an unreadable file would let the search for the password pass.
    EXPECT_NE(environ_block.find("ODBCINI="), std::string::npos);
    EXPECT_EQ(environ_block.find(password), std::string::npos);
    console.type("q");
    EXPECT_EQ(console.wait_exit(), 0);
}

// With nothing more to read the console waits for a signal, without spinning, and then shuts
// down as q does.
TEST_F(Program, EndOfInputWaitsForASignal)
{
    for (int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number);
        vorn_core_test::TempDir streams;
        pid_t pid = vorn_core_test::spawn({"-debug"}, cwd.path(), {}, streams.path());
        // There is no terminal to wait on in this run, so the output file is polled until the
        // prompt appears. Only then is the program known to have reached its console.
        ASSERT_TRUE(vorn_core_test::wait_until(
            [&] { return read_file(streams.file("out")).find("Type 'q'") != std::string::npos; }))
            << read_file(streams.file("out")) << read_file(streams.file("err"));
        // Processor time is compared over one second of waiting. With the common 100 ticks per
        // second the limit is 25, while a loop that kept reading at the end of input would use up
        // to about 100.
        const long before = vorn_core_test::cpu_ticks(pid);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long used = vorn_core_test::cpu_ticks(pid) - before;
        EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 4) << "ticks used in one second at the end of input";
        kill(pid, signal_number);
        EXPECT_EQ(vorn_core_test::wait_exit(pid), 0);
        EXPECT_NE(read_file(streams.file("out")).find("Safely shutting down VORN Core."), std::string::npos);
        EXPECT_TRUE(in_order(log(), {"Core started", "Core reset"})) << log();
    }
}

// A copy of the data source file with one key's line replaced.
std::string data_source_with(const std::string &path, const std::string &key, const std::string &value)
{
    // ODBCINI must be set in the test's own environment and name a readable file, since the copy
    // is built from it.
    std::ifstream in(std::getenv("ODBCINI"));
    std::ofstream out(path);
    // A line is replaced when it begins with the key, at its first column and in the same case:
    // with key "Port" and value "40001", "Port = 5432" becomes "Port = 40001". A key that the file
    // lacks is not added.
    for (std::string line; std::getline(in, line);)
        out << (line.rfind(key, 0) == 0 ? key + " = " + value : line) << "\n";
    return path;
}

// Starts that cannot succeed end with status 1 at once, with the fixed texts on standard output and
// one line on standard error that names the cause, which the log has too; no password anywhere.
TEST_F(Program, FailedStartsEndWithStatusOne)
{
    // The process id makes this text distinctive, so finding it in an output can only mean that
    // the program repeated the password it was given.
    const std::string wrong = "Wrong-Secret-" + std::to_string(getpid());
    const std::string missing_ini = data_source_with(cwd.file("missing.ini"), "Database", "vorn_core_no_such_database");
    // A port nothing listens on: the database is stopped.
    const std::string stopped_ini =
        data_source_with(cwd.file("stopped.ini"), "Port", std::to_string(vorn_core_test::free_port()));
    // A database without the schema.
    const std::string bare = private_db.name() + "_bare";
    ASSERT_TRUE(vorn_core_test::sql(db, "CREATE DATABASE " + bare)) << db.diagnostics();
    const std::string bare_ini = data_source_with(cwd.file("bare.ini"), "Database", bare);
    const std::string loose = cwd.file("loose_password");
    std::ofstream(loose) << password << "\n";
    // The file holds the right password, so only its mode can make the start fail: 0640 lets the
    // group read it.
    chmod(loose.c_str(), 0640);
    // The device event server's port held by another program.
    const int taken = socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE(taken, 0);
    // The port stays 0, so bind() takes a free one chosen by the system, and getsockname() then
    // tells which. The socket stays open and listening until the end of the test, because both
    // "port taken" cases need the port occupied while the program starts.
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const std::string taken_port = std::to_string(ntohs(address.sin6_port));

    // The cases change or delete rows of these four sections. The copy lets each case be undone in
    // full, deleted rows included, so that no case inherits the failure of the one before.
    ASSERT_TRUE(vorn_core_test::sql(db, "CREATE TABLE saved_configuration AS SELECT core_manager_id, name, value "
                                        "FROM core_configuration WHERE core_manager_id IN (0, 1, 7, 13)"))
        << db.diagnostics();
    const std::string init_failed = "Failed to initialize System Manager.\nApplication main body failed\n";
    // The service's files: the authority of its callers is the CA file of its section, or nothing.
    auto service_file = [](const std::string &name, const std::string &path) {
        return "UPDATE core_configuration SET value = '" + path + "' WHERE core_manager_id = 7 AND name = '" + name + "'";
    };
    // The first path is never created and the second gets a file without a certificate, so the two
    // cases must report different causes. The first also serves as the missing key file.
    const std::string no_ca = cwd.file("no-such-ca.pem"), not_a_ca = cwd.file("not-a-ca.pem");
    std::ofstream(not_a_ca) << "no certificate here\n";
    struct {
        const char *what;
        std::vector<std::string> environment;
        std::string sql; // change of a section, or ""
        std::string out; // the whole standard output after the banner (none without a password)
        std::string cause;
    } cases[] = {
        {"database stopped", {"ODBCINI=" + stopped_ini}, "", init_failed, "Connection refused"},
        {"missing database", {"ODBCINI=" + missing_ini}, "", init_failed,
         "database \"vorn_core_no_such_database\" does not exist"},
        {"wrong password", {"VORN_CORE_DB_PASSWORD_FILE=", "VORN_CORE_DB_PASSWORD=" + wrong}, "", init_failed,
         "password authentication failed for user \"vorn_core\""},
        {"missing schema", {"ODBCINI=" + bare_ini}, "", init_failed,
         "Database Manager: cannot read its configuration section: "},
        {"system section", {},
         "UPDATE core_configuration SET value = 'text' WHERE core_manager_id = 0 AND name = 'dalocl_server.port'",
         init_failed, "System Manager: configuration parameter dalocl_server.port has invalid value text"},
        {"database section", {},
         "UPDATE core_configuration SET value = 'abc' WHERE core_manager_id = 1 AND name = 'num_connections'",
         init_failed, "Database Manager: configuration parameter num_connections has invalid value abc"},
        {"system section short of a row", {},
         "DELETE FROM core_configuration WHERE core_manager_id = 0 AND name = 'labels_as_names'", init_failed,
         "System Manager: expected 11 parameters, found 10"},
        {"rediscovery section short of a row", {},
         "DELETE FROM core_configuration WHERE core_manager_id = 13 AND name = 'rediscovery_period'", init_failed,
         "Rediscovery Manager: expected 2 parameters, found 1"},
        {"event port taken", {},
         "UPDATE core_configuration SET value = '" + taken_port +
             "' WHERE core_manager_id = 0 AND name = 'dalocl_server.port'",
         init_failed, "System Manager: the device event server cannot listen on port " + taken_port + " (Address already in use)"},
        {"service port taken", {},
         "UPDATE core_configuration SET value = '" + taken_port +
             "' WHERE core_manager_id = 7 AND name = 'soapcl_server.port'",
         init_failed, "VORNCI Manager: the vorncore service cannot listen on port " + taken_port + " (Address already in use)"},
        {"service CA file missing", {}, service_file("soapcl.cacert_file_path", no_ca), init_failed,
         "VORNCI Manager: cannot read the CA file " + no_ca + " of the vorncore service's callers (No such file or directory)"},
        {"service CA file a directory", {}, service_file("soapcl.cacert_file_path", cwd.path()), init_failed,
         "VORNCI Manager: cannot read the CA file " + cwd.path() + " of the vorncore service's callers (Is a directory)"},
        {"service CA file without a certificate", {}, service_file("soapcl.cacert_file_path", not_a_ca), init_failed,
         "VORNCI Manager: cannot read the CA file " + not_a_ca + " of the vorncore service's callers (it holds no certificate)"},
        {"service key file missing", {}, service_file("soapcl.keyfile_path", no_ca), init_failed,
         "VORNCI Manager: cannot read the vorncore service's key file " + no_ca + " (No such file or directory)"},
        {"no password", {"VORN_CORE_DB_PASSWORD_FILE=", "VORN_CORE_DB_PASSWORD="}, "", "", "no database password"},
        {"password file missing", {"VORN_CORE_DB_PASSWORD_FILE=" + cwd.file("no_such_file")}, "", "",
         "cannot open the database password file"},
        {"password file readable by others", {"VORN_CORE_DB_PASSWORD_FILE=" + loose}, "", "",
         "must be readable by its owner only"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.sql.empty()) {
            ASSERT_TRUE(vorn_core_test::sql(db, c.sql)) << db.diagnostics();
        }
        // Each case runs with and without -debug. Status, output and error line must be the same
        // in both, and only the log may differ.
        for (bool debug : {true, false}) {
            SCOPED_TRACE(debug ? "-debug" : "no -debug");
            // A log left by the previous run would satisfy the search for the cause below, or make
            // the run without -debug seem to have written one.
            unlink(cwd.file("core_log.log").c_str());
            auto result = vorn_core_test::run(debug ? std::vector<std::string>{"-debug"} : std::vector<std::string>{},
                                              cwd.path(), c.environment);
            EXPECT_EQ(result.status, 1) << result.out << result.err;
            // without a password nothing starts, not even the banner
            const size_t banner_end = result.out.find("\n\n\n");
            // The three newlines that end the banner are skipped and all the rest must match.
            // Without a banner the whole output is compared, which for the password cases must be
            // empty.
            EXPECT_EQ(banner_end == std::string::npos ? result.out : result.out.substr(banner_end + 3), c.out);
            // one line, naming the cause
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
            EXPECT_EQ(result.err.rfind("valt_vorn_core: ", 0), 0u) << result.err;
            EXPECT_NE(result.err.find(c.cause), std::string::npos) << result.err;
            // This selects the first four cases, where the database itself is at fault: a changed
            // section has its sql, and the password cases expect no output.
            if (!c.out.empty() && c.sql.empty()) {
                EXPECT_NE(result.err.find("start-up failed: Database Manager: cannot "), std::string::npos)
                    << result.err;
            }
            if (debug) {
                // The program's prefix "valt_vorn_core: " has 16 characters and the line ends with
                // one newline, so 17 come off the length. An error line of 60 characters leaves
                // the 43 of the message, which the log must contain.
                EXPECT_NE(log().find(result.err.substr(16, result.err.size() - 17)), std::string::npos) << log();
                EXPECT_EQ(log().find("Core started"), std::string::npos);
            } else {
                EXPECT_EQ(access(cwd.file("core_log.log").c_str(), F_OK), -1) << "a log without -debug";
            }
            expect_secret_kept(wrong, {result.out, result.err, log()});
            expect_secret_kept(password, {result.out, result.err, log()});
        }
        // the configuration as it was
        ASSERT_TRUE(vorn_core_test::sql(db, "DELETE FROM core_configuration WHERE core_manager_id IN (0, 1, 7, 13)"));
        ASSERT_TRUE(vorn_core_test::sql(db, "INSERT INTO core_configuration (core_manager_id, name, value) SELECT "
                                            "core_manager_id, name, value FROM saved_configuration"))
            << db.diagnostics();
        ASSERT_TRUE(vorn_core_test::use_free_event_port(db));
    }
    // FORCE ends sessions still connected to the bare database, which would otherwise make
    // PostgreSQL refuse to drop it.
    EXPECT_TRUE(vorn_core_test::sql(db, "DROP DATABASE " + bare + " WITH (FORCE)")) << db.diagnostics();
    close(taken);
}

} // namespace
