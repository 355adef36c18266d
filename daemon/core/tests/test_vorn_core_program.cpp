// The real valt_vorn_core: its command line, console mode on a terminal of its own, the end of
// its input, and starts that must fail, against a private database and the real library.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "vorn_core_test.h"

namespace {

using vorn_core_test::in_order;
using vorn_core_test::read_file;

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
        auto result = vorn_core_test::run(c.arguments, dir.path(),
                                          {"VORN_CORE_DB_PASSWORD_FILE=", "VORN_CORE_DB_PASSWORD="});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
    }
}

class Program : public vorn_db_test::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        std::string error;
        ASSERT_FALSE(vorn_core_test::prepare(db, error).empty()) << error;
        ASSERT_TRUE(vorn_db_test::read_password(password, error)) << error;
        ASSERT_FALSE(db.scalar(core_tick_sql).has_value());
    }
    std::string log() { return read_file(cwd.file("core_log.log")); }
    bool core_tick_written() { return db.scalar(core_tick_sql).has_value(); }
    // The password appears in none of the texts.
    void expect_secret_kept(const std::string &secret, const std::vector<std::string> &texts)
    {
        for (const std::string &text : texts)
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }

    const std::string core_tick_sql = "SELECT get_core_status_value('System Manager', 'core_tick')";
    vorn_core_test::TempDir cwd;
    std::string password;
};

class ConsoleKeys : public Program, public ::testing::WithParamInterface<char> {};

TEST_P(ConsoleKeys, StartsAndStopsOnQ)
{
    vorn_core_test::TerminalRun console({"-debug"}, cwd.path());
    ASSERT_TRUE(console.wait_for("Type 'q' to safely exit Valtaro VORN Core.\n")) << console.output();
    const std::string &shown = console.output();
    EXPECT_EQ(shown.find("\n_____________________________________________________________\n"), 0u) << shown;
    EXPECT_TRUE(in_order(shown, {"Version ", " Build date: ", "\n\n\n", " Success! VORN Core started\n\nType"}))
        << shown;
    EXPECT_TRUE(vorn_core_test::wait_until([&] { return core_tick_written(); }));

    // Other keys are read and ignored, without echo.
    console.type("xw");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(console.running());
    console.type(std::string(1, GetParam()));
    ASSERT_TRUE(console.wait_for("Safely shutting down VORN Core. Please wait. "));
    EXPECT_EQ(console.wait_exit(), 0);
    // nothing shown between the prompt and the goodbye
    EXPECT_NE(console.output().find("Valtaro VORN Core.\n\nSafely shutting down"), std::string::npos)
        << console.output();
    EXPECT_TRUE(in_order(log(), {"Core initialized", "Core started", "Core reset"})) << log();
    expect_secret_kept(password, {console.output(), log()});
}

INSTANTIATE_TEST_SUITE_P(LowerAndUpper, ConsoleKeys, ::testing::Values('q', 'Q'));

// A password taken from the environment is wiped from it: the process's environment block no
// longer shows it.
TEST_F(Program, PasswordFromTheEnvironmentIsWipedFromIt)
{
    vorn_core_test::TerminalRun console({}, cwd.path(),
                                        {"VORN_CORE_DB_PASSWORD_FILE=", "VORN_CORE_DB_PASSWORD=" + password});
    ASSERT_TRUE(console.wait_for("Type 'q'")) << console.output();
    const std::string environ_block = read_file("/proc/" + std::to_string(console.pid()) + "/environ");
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
        ASSERT_TRUE(vorn_core_test::wait_until(
            [&] { return read_file(streams.file("out")).find("Type 'q'") != std::string::npos; }))
            << read_file(streams.file("out")) << read_file(streams.file("err"));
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

// Starts that cannot succeed end with status 1 and a message, at once.
TEST_F(Program, FailedStartsEndWithStatusOne)
{
    const std::string wrong = "Wrong-Secret-" + std::to_string(getpid());
    // A copy of the data source file naming a database that does not exist.
    const std::string missing_ini = cwd.file("missing.ini");
    {
        std::ifstream in(std::getenv("ODBCINI"));
        std::ofstream out(missing_ini);
        for (std::string line; std::getline(in, line);)
            out << (line.rfind("Database", 0) == 0 ? "Database = vorn_core_no_such_database" : line) << "\n";
    }
    const std::string loose = cwd.file("loose_password");
    std::ofstream(loose) << password << "\n";
    chmod(loose.c_str(), 0640);

    struct {
        const char *what;
        std::vector<std::string> environment;
        const char *sql; // change of the section, or null
        const char *out;
        const char *err;
        const char *log;
    } cases[] = {
        {"broken configuration", {}, "UPDATE core_configuration SET value = 'text' WHERE core_manager_id = 0 "
                                     "AND name = 'dalocl_server.port'",
         "Failed to initialize System Manager.\n", "",
         "configuration parameter dalocl_server.port has invalid value text"},
        {"missing database", {"ODBCINI=" + missing_ini}, nullptr, "Failed to initialize System Manager.\n", "",
         "SQLConnect failed"},
        {"wrong password", {"VORN_CORE_DB_PASSWORD_FILE=", "VORN_CORE_DB_PASSWORD=" + wrong}, nullptr,
         "Failed to initialize System Manager.\n", "", "SQLConnect failed"},
        {"no password", {"VORN_CORE_DB_PASSWORD_FILE=", "VORN_CORE_DB_PASSWORD="}, nullptr, "", "no database password",
         nullptr},
        {"password file readable by others", {"VORN_CORE_DB_PASSWORD_FILE=" + loose}, nullptr, "",
         "must be readable by its owner only", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.sql) {
            ASSERT_TRUE(vorn_core_test::sql(db, c.sql)) << db.diagnostics();
        }
        unlink(cwd.file("core_log.log").c_str());
        auto result = vorn_core_test::run({"-debug"}, cwd.path(), c.environment);
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
        if (c.log) {
            EXPECT_NE(log().find(c.log), std::string::npos) << log();
        }
        EXPECT_EQ(log().find("Core started"), std::string::npos);
        expect_secret_kept(wrong, {result.out, result.err, log()});
        expect_secret_kept(password, {result.out, result.err, log()});
        if (c.sql) { // the section as it was
            ASSERT_TRUE(vorn_core_test::use_free_event_port(db));
        }
    }
}

} // namespace
