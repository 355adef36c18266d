// The test world end to end: what the daemon sees inside it, FTP as a device, and that stopping
// it leaves no process, interface or mount behind.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "vorn_test_world.h"

namespace {

using vorn_test::test_world;

// Starts real worlds and checks them from both sides: programs run inside print what they see,
// while the test process looks at files, processes and mounts from outside. The long test depends
// on its order, since it copies the world's address, namespace name and directory while the world
// is up and searches for leftovers by those names once it is gone. The other tests cover two
// worlds at once and a start that fails.
const char *const kProbe = VORN_TESTWORLD_PROBE;

// An FTP client as a device would be one: log in as the download user, fetch, try to store.
const char *const kFtpClient = R"(
import ftplib, io, sys
host, user, password_file, name = sys.argv[1:5]
ftp = ftplib.FTP(host, timeout=10)
ftp.login(user, open(password_file).read().strip())
data = io.BytesIO()
ftp.retrbinary("RETR " + name, data.write)
sys.stdout.write("fetched %d bytes\n" % len(data.getvalue()))
try:
    ftp.storbinary("STOR uploaded.bin", io.BytesIO(b"x"))
    sys.stdout.write("stored\n")
except ftplib.error_perm as refused:
    sys.stdout.write("store refused: %s\n" % refused)
ftp.quit()
)";

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

class TestWorld : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so no world is started without
        // root.
        if (geteuid() != 0)
            GTEST_SKIP() << "the test world needs root";
    }
};

TEST_F(TestWorld, DaemonSeesItsAddressNamesAndFtpAndStopLeavesNothing)
{
    // The options are set by position: host name, address, DNS records, relay ports, relay
    // database. The two empty strings ask for the defaults.
    auto world = std::make_unique<test_world>(vorn_test::test_world_options{
        "", "", {"ptr-record=7.1.0.127.in-addr.arpa,display-7.b.c.d"}, {}, false});
    ASSERT_TRUE(world->started()) << world->error();
    const std::string address = world->get("ADDRESS");
    const std::string netns = world->get("NETNS");
    const std::string dir = world->dir();
    ASSERT_FALSE(address.empty());

    vorn_test::world_run host = world->run({kProbe, "host-address"});
    EXPECT_EQ(host.status, 0) << host.output;
    EXPECT_EQ(host.output, "0 " + address + "\n");
    vorn_test::world_run name = world->run({"/bin/hostname"});
    EXPECT_EQ(name.output, "a.b.c.d\n");
    vorn_test::world_run ptr = world->run({kProbe, "name", "127.0.1.7"});
    EXPECT_EQ(ptr.output, "0 display-7.b.c.d\n");
    // The machine's own host name is untouched.
    vorn_test::world_run outside = vorn_test::run_program({"/bin/hostname"});
    EXPECT_NE(outside.output, "a.b.c.d\n");

    const std::string payload(70000, 'f');
    // The temporary stream closes at the end of this statement, so the whole file is there before
    // the client asks for it.
    std::ofstream(world->get("DOWNLOAD_ROOT") + "/firmware.bin") << payload;
    vorn_test::world_run ftp = world->run({"/usr/bin/python3", "-c", kFtpClient, world->get("FTP_HOST"),
                                           world->get("FTP_USER"), world->get("FTP_PASSWORD_FILE"),
                                           "firmware.bin"});
    EXPECT_EQ(ftp.status, 0) << ftp.output;
    EXPECT_TRUE(contains(ftp.output, "fetched 70000 bytes\n")) << ftp.output;
    // The client catches the refusal and exits with 0 whether or not the store succeeds, so only
    // its text and the missing file show that the upload was turned away.
    EXPECT_TRUE(contains(ftp.output, "store refused: 550")) << ftp.output;
    EXPECT_FALSE(std::filesystem::exists(world->get("DOWNLOAD_ROOT") + "/uploaded.bin"));
    const std::string ftp_log = test_world::read_file(world->get("FTP_LOG"));
    EXPECT_TRUE(contains(ftp_log, "LOGIN " + world->get("FTP_USER") + " " + address)) << ftp_log;
    EXPECT_TRUE(contains(ftp_log, "RETR " + world->get("FTP_USER") + " " + address + " " +
                                      world->get("DOWNLOAD_ROOT") + "/firmware.bin")) << ftp_log;
    // The password file is its owner's alone.
    auto perms = std::filesystem::status(world->get("FTP_PASSWORD_FILE")).permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);

    // A program left running inside is stopped with the world.
    vorn_test::world_run sleeper = world->run({"/bin/sh", "-c", "sleep 300 >/dev/null 2>&1 & echo $!"});
    const pid_t left_running = static_cast<pid_t>(std::stol(sleeper.output));
    // Signal 0 only asks whether the process exists. Without this check the one after the stop
    // could pass for a process that never ran.
    ASSERT_EQ(kill(left_running, 0), 0);

    EXPECT_EQ(world->stop(), 0);
    EXPECT_EQ(world->stop(), 0) << "a second stop is harmless";
    // The destructor calls stop() once more, which finds base_ empty and does nothing.
    world.reset();
    EXPECT_FALSE(std::filesystem::exists("/run/netns/" + netns));
    // pgrep -f searches whole command lines and exits with 1 when none matches.
    vorn_test::world_run processes = vorn_test::run_program({"/usr/bin/pgrep", "-f", dir});
    EXPECT_EQ(processes.status, 1) << processes.output;
    EXPECT_NE(kill(left_running, 0), 0) << "a program started inside outlived the world";
    const std::string mounts = test_world::read_file("/proc/self/mountinfo");
    EXPECT_FALSE(contains(mounts, dir)) << mounts;
    EXPECT_FALSE(contains(mounts, netns)) << mounts;
    EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST_F(TestWorld, WorldsOfTwoTestsStandSideBySide)
{
    test_world first, second({"e.f.g", "10.201.0.2/24", {}, {}, false});
    ASSERT_TRUE(first.started()) << first.error();
    ASSERT_TRUE(second.started()) << second.error();
    EXPECT_NE(first.get("NETNS"), second.get("NETNS"));
    EXPECT_EQ(first.run({"/bin/hostname"}).output, "a.b.c.d\n");
    EXPECT_EQ(second.run({"/bin/hostname"}).output, "e.f.g\n");
    // The probe prints the address without its prefix length.
    EXPECT_EQ(second.run({kProbe, "host-address"}).output, "0 10.201.0.2\n");
}

TEST_F(TestWorld, FailedStartLeavesNothingAndReportsWhy)
{
    // The name servers' addresses are the world's own.
    test_world world({"", "10.202.0.53/24", {}, {}, false});
    EXPECT_FALSE(world.started());
    EXPECT_TRUE(contains(world.error(), "taken by the name servers")) << world.error();
    // The failed start left base_ set, so this call really runs the script's stop, which has to
    // cope with a world that never came up.
    EXPECT_EQ(world.stop(), 0);
}

}  // namespace
