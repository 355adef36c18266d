// valt_vorn_core -daemon: the fork handshake, the detached child, the lock against a second
// daemon, the stop on SIGTERM and the run-as user.  The test process adopts the detached child
// (child subreaper) to see how it ends.  Lock, pid and log files live in the test's directory
// (VORN_CORE_LOCK_FILE, VORN_CORE_PID_FILE, VORN_CORE_LOG_FILE).
#include <gtest/gtest.h>

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <signal.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "valt_rtos.h"
#include "vorn_core_test.h"

namespace {

using vorn_core_test::in_order;
using vorn_core_test::read_file;
using vorn_core_test::status_field;

std::string link_target(const std::string &path)
{
    char buffer[PATH_MAX] = {};
    ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

// The first child of the process, 0 when it has none.
pid_t first_child(pid_t pid)
{
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
    return static_cast<pid_t>(std::atoi(read_file(task + "/children").c_str()));
}

// How the process and its first child stand with signals, for a failure's message.
std::string signal_state(pid_t pid)
{
    std::string text;
    for (pid_t p : {pid, first_child(pid)}) {
        text += "process " + std::to_string(p) + ":";
        for (const char *field : {"State", "SigPnd", "ShdPnd", "SigBlk", "SigCgt"})
            text += std::string(" ") + field + " " + status_field(p, field);
        text += "\n";
    }
    return text;
}

class Daemon : public vorn_db_test::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        std::string error;
        tls = vorn_core_test::prepare(db, error);
        ASSERT_FALSE(tls.empty()) << error;
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        environment = {"VORN_CORE_LOCK_FILE=" + dir.file("lock"), "VORN_CORE_PID_FILE=" + dir.file("pid"),
                       "VORN_CORE_LOG_FILE=" + dir.file("log"), "VORN_CORE_RUN_AS_USER=vorn-core-test-no-such-user"};
    }

    // Starts a daemon; the parent's exit status.
    int start(const std::vector<std::string> &extra = {}, const std::function<void()> &in_child = {})
    {
        std::vector<std::string> env = environment;
        env.insert(env.end(), extra.begin(), extra.end());
        pid_t parent = vorn_core_test::spawn({"-daemon", "-debug"}, dir.path(), env, streams.path(), in_child);
        return vorn_core_test::wait_exit(parent);
    }
    pid_t child_pid() { return static_cast<pid_t>(std::atoi(read_file(dir.file("pid")).c_str())); }
    std::string log() { return read_file(dir.file("log")); }
    bool logged(const std::string &text)
    {
        return vorn_core_test::wait_until([&] { return log().find(text) != std::string::npos; });
    }
    // SIGTERM: the child resets and exits with 0.
    void stop(pid_t child)
    {
        ASSERT_EQ(kill(child, SIGTERM), 0);
        EXPECT_EQ(vorn_core_test::wait_exit(child), 0);
        EXPECT_TRUE(in_order(log(), {"Core initialized", "Core started", "Core reset"})) << log();
    }

    vorn_core_test::TempDir dir;     // working directory, lock, pid and log files
    vorn_core_test::TempDir streams; // the parent's standard output and error
    std::string tls;
    std::vector<std::string> environment;
};

TEST_F(Daemon, DetachesLocksAndStopsOnSigterm)
{
    ASSERT_EQ(start(), 0) << read_file(streams.file("err"));
    const pid_t child = child_pid();
    ASSERT_GT(child, 0) << read_file(dir.file("pid"));
    EXPECT_EQ(read_file(dir.file("pid")), std::to_string(child) + "\n");
    EXPECT_EQ(getsid(child), child);
    EXPECT_EQ(link_target("/proc/" + std::to_string(child) + "/cwd"), "/");
    for (int fd : {0, 1, 2})
        EXPECT_EQ(link_target("/proc/" + std::to_string(child) + "/fd/" + std::to_string(fd)), "/dev/null") << fd;
    EXPECT_EQ(status_field(child, "Umask"), "0027");
    struct stat st;
    ASSERT_EQ(stat(dir.file("lock").c_str(), &st), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0640u & ~mask);
    ASSERT_TRUE(logged("Core started")) << log();
    EXPECT_TRUE(vorn_core_test::wait_until(
        [&] { return db.scalar("SELECT get_core_status_value('System Manager', 'core_tick')").has_value(); }));

    // A second daemon finds the lock taken and gives up; the first one's pid stays.
    EXPECT_EQ(start(), 1);
    EXPECT_NE(read_file(streams.file("err")).find("another daemon is running"), std::string::npos)
        << read_file(streams.file("err"));
    EXPECT_EQ(child_pid(), child);
    EXPECT_EQ(kill(child, 0), 0);

    stop(child);
}

// Root starts the daemon under the run-as account, groups included.
TEST_F(Daemon, RunsAsTheRunAsUser)
{
    const passwd *nobody = getpwnam("nobody");
    if (geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root and the account nobody";
    // What the account reaches once the daemon has dropped root: its directory, the data
    // source file and the TLS material of the library and of the vorncore service.
    namespace fs = std::filesystem;
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(fs::path(std::getenv("ODBCINI")).parent_path(),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec);
    fs::permissions(fs::path(tls).parent_path(), fs::perms::owner_all | fs::perms::others_exec);
    for (const char *file : {"ca.pem", "library.pem", "service.pem", "frontend-ca.pem"})
        ASSERT_EQ(chown((tls + "/" + file).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    // unixODBC opens the user data source file for appending and, when it may not, reads the
    // system one instead: the shared database, with the seeded event port, not this test's.
    ASSERT_EQ(chown(std::getenv("ODBCINI"), nobody->pw_uid, nobody->pw_gid), 0);

    ASSERT_EQ(start({"VORN_CORE_RUN_AS_USER=nobody"}), 0) << read_file(streams.file("err"));
    const pid_t child = child_pid();
    ASSERT_GT(child, 0);
    const std::string uid = std::to_string(nobody->pw_uid), gid = std::to_string(nobody->pw_gid);
    EXPECT_EQ(status_field(child, "Uid"), uid + "\t" + uid + "\t" + uid + "\t" + uid);
    EXPECT_EQ(status_field(child, "Gid"), gid + "\t" + gid + "\t" + gid + "\t" + gid);
    EXPECT_EQ((" " + status_field(child, "Groups")).find(" 0 "), std::string::npos) << status_field(child, "Groups");
    ASSERT_TRUE(logged("Core started")) << log();
    EXPECT_TRUE(vorn_core_test::wait_until(
        [&] { return db.scalar("SELECT get_core_status_value('System Manager', 'core_tick')").has_value(); }))
        << "the daemon works on the test's own database";
    stop(child);
}

// A run-as user that cannot be taken fails the start instead of running on as root.
TEST_F(Daemon, FailedUserSwitchFailsTheStart)
{
    if (geteuid() != 0 || !getpwnam("nobody"))
        GTEST_SKIP() << "needs root (to be refused the switch) and the account nobody";
    auto without_setuid = [] {
        // the started program keeps root's id but may no longer change it
        prctl(PR_CAPBSET_DROP, CAP_SETUID, 0, 0, 0);
        prctl(PR_CAPBSET_DROP, CAP_SETGID, 0, 0, 0);
    };
    EXPECT_EQ(start({"VORN_CORE_RUN_AS_USER=nobody"}, without_setuid), 1);
    EXPECT_NE(read_file(streams.file("err")).find("unable to set user to nobody"), std::string::npos)
        << read_file(streams.file("err"));
    EXPECT_EQ(read_file(dir.file("pid")), "");
}

// Started by process 1 (here the first process of a pid namespace of the test's own) the
// daemon stays in the foreground and writes no files, but SIGTERM still stops it cleanly.
TEST_F(Daemon, StartedByInitStaysButStopsOnSigterm)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a pid namespace needs root";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t init = vorn_core_test::spawn({"-daemon", "-debug"}, dir.path(), environment, streams.path(), [&] {
        // In the child: become process 1 of a new namespace, start the daemon below it and hand
        // SIGTERM on to it; end with its status.
        if (unshare(CLONE_NEWPID) != 0)
            _exit(90);
        pid_t first = fork();
        if (first != 0) {
            int status = 0;
            waitpid(first, &status, 0);
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 91);
        }
        // SIGTERM and the daemon's end are taken with sigwaitinfo rather than a handler, which a
        // sanitizer's runtime may hold back while this process waits.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGCHLD);
        sigprocmask(SIG_BLOCK, &signals, nullptr);
        const pid_t daemon_pid = fork();
        if (daemon_pid != 0) {
            close(ready[0]);
            ssize_t ignored = write(ready[1], "r", 1);
            (void)ignored;
            for (;;) {
                if (sigwaitinfo(&signals, nullptr) == SIGTERM)
                    kill(daemon_pid, SIGTERM);
                int status = 0;
                if (waitpid(daemon_pid, &status, WNOHANG) == daemon_pid)
                    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 92);
            }
        }
        sigprocmask(SIG_UNBLOCK, &signals, nullptr);
        close(ready[0]);
        close(ready[1]);
    });
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the namespace could not be made";
    close(ready[0]);
    ASSERT_TRUE(logged("Core started")) << log() << read_file(streams.file("err"));
    EXPECT_EQ(access(dir.file("pid").c_str(), F_OK), -1);
    EXPECT_EQ(access(dir.file("lock").c_str(), F_OK), -1);
    // SIGTERM reaches the outer process of the namespace, which hands it to the daemon.
    const pid_t first = first_child(init);
    ASSERT_GT(first, 0);
    ASSERT_EQ(kill(first, SIGTERM), 0);
    const int ended = vorn_core_test::wait_exit(init);
    EXPECT_EQ(ended, 0) << signal_state(first);
    EXPECT_TRUE(in_order(log(), {"Core started", "Core reset"})) << log();
    if (ended < 0) {
        // the first process of the namespace, now the test's, takes the daemon with it
        kill(first, SIGKILL);
        waitpid(first, nullptr, 0);
    }
}

// The database restarted under a running daemon: one line when the link is lost, one when it is
// back, however many core ticks fail meanwhile (on a scaled clock: a tick a second).
TEST(DatabaseUnderTheDaemon, RestartIsLoggedOnceLostAndOnceBack)
{
#ifndef VALT_RTOS_TIME_SCALE_MAX
    GTEST_SKIP() << "needs the OS layer's time scale to pass the core tick's minute in a second";
#else
    vorn_db_test::OwnServer server;
    std::string error;
    ASSERT_TRUE(server.run("start", error)) << error;
    ASSERT_TRUE(server.psql("UPDATE core_configuration SET value = '" + std::to_string(vorn_core_test::free_port()) +
                                "' WHERE core_manager_id = 0 AND name = 'dalocl_server.port'",
                            error))
        << error;
    const std::string tls = vorn_core_test::tls_material(error);
    ASSERT_FALSE(tls.empty()) << error;
    ASSERT_TRUE(server.psql(vorn_core_test::service_section_sql(tls), error)) << error;
    vorn_core_test::TempDir dir, streams;
    std::vector<std::string> environment = server.environment();
    environment.push_back("VORN_RTOS_TIME_SCALE=60");
    const pid_t pid = vorn_core_test::spawn({"-debug"}, dir.path(), environment, streams.path());
    auto log = [&] { return read_file(dir.file("core_log.log")); };
    auto lines = [&](const std::string &text) {
        const std::string all = log();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    };
    const std::string lost = "the connection to the database was lost", back = "the connection to the database is back";
    EXPECT_TRUE(vorn_core_test::wait_until([&] { return lines("Core started") == 1; }))
        << log() << read_file(streams.file("err"));
    EXPECT_TRUE(server.run("stop", error)) << error;
    EXPECT_TRUE(vorn_core_test::wait_until([&] { return lines(lost) == 1; })) << log();
    std::this_thread::sleep_for(std::chrono::seconds(3)); // ticks that find it still away
    EXPECT_TRUE(server.run("start", error)) << error;
    EXPECT_TRUE(vorn_core_test::wait_until([&] { return lines(back) == 1; })) << log();
    std::this_thread::sleep_for(std::chrono::seconds(2)); // ticks that find it there
    kill(pid, SIGTERM);
    EXPECT_EQ(vorn_core_test::wait_exit(pid), 0) << read_file(streams.file("err"));
    EXPECT_EQ(lines(lost), 1u) << log();
    EXPECT_EQ(lines(back), 1u) << log();
    EXPECT_EQ(log().find(read_file(server.dir() + "/password")), std::string::npos);
#endif
}

} // namespace
