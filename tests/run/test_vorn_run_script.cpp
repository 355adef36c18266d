// scripts/run.sh -daemon as an operator meets it, inside a test world (the seeded service port and
// database of its own, a system log socket of the test's): a var/tls of one CA for devices and
// front ends gets a front ends' CA; with the service's port held by another program the daemon
// does not start, run.sh says so and exits 1, the daemon's one line in the system log names the
// port, and neither the daemon nor the database server it started is left; with the port free it
// exits 0, the service serves the front end's new certificate and refuses the device's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vorn_temp_dir.h"
#include "vorn_test_world.h"

namespace {

using vorn_test::test_world;
using vorn_test::world_run;

// The port of the seeded "VORNCI Manager" section (db/900-seed.sql).
const char kServicePort[] = "8443";

// In a mount namespace of its own inside the world: /dev as it is, plus /dev/log, the test's
// socket ($1); then the command after it.  (A tmpfs over /dev whose entries lead to the real ones.)
const char kWithOwnDevLog[] = R"(set -e
log=$1; shift
new=$(mktemp -d)
mount -t tmpfs -o mode=755 vorn-dev "$new"
mkdir "$new/.host"
mount --rbind /dev "$new/.host"
for entry in /dev/*; do ln -s ".host/${entry#/dev/}" "$new/${entry#/dev/}"; done
ln -sfn "$log" "$new/log"
mount --move "$new" /dev
rmdir "$new"
exec "$@")";

// The material of the earlier layout in $1: one authority for everything, every certificate
// for both ends.
const char kOneAuthority[] = R"(set -e
exec 2>/dev/null
mkdir -p "$1" && cd "$1" && umask 077
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1"; }
key ca.key
openssl req -x509 -new -key ca.key -out ca.pem -days 2 -subj "/CN=vorn local CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
for leaf in library device service frontend; do
  key $leaf.key
  openssl req -new -key $leaf.key -subj "/CN=vorn $leaf" -out $leaf.csr
  printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth,clientAuth\n' > $leaf.ext
  openssl x509 -req -in $leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile $leaf.ext -out $leaf.crt
  cat $leaf.crt $leaf.key > $leaf.pem
  rm -f $leaf.csr $leaf.ext $leaf.crt $leaf.key
done
rm -f ca.srl)";

// The system log of the test: a datagram socket at a path of its own, read all the time (a
// sender blocks once a few messages wait unread), keeping what the daemon's identity sent.
class LogSocket {
public:
    explicit LogSocket(const std::string &path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path)
            return;
        path.copy(address.sun_path, path.size());
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            close(fd_);
            fd_ = -1;
            return;
        }
        reader_ = std::thread([this] {
            char buffer[8192];
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0)
                    continue;
                const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
                const std::string message(buffer, n > 0 ? static_cast<size_t>(n) : 0);
                std::lock_guard<std::mutex> lock(mutex_);
                if (message.find(" quelvanemcd[") != std::string::npos)
                    messages_.push_back(message);
            }
        });
    }
    ~LogSocket()
    {
        stop_ = true;
        if (reader_.joinable())
            reader_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    bool bound() const { return fd_ >= 0; }
    // The daemon's messages that came since the last call.
    std::vector<std::string> messages()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> got;
        got.swap(messages_);
        return got;
    }

private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> messages_;
    std::thread reader_;
};

std::string read_file(const std::string &path)
{
    return test_world::read_file(path);
}

// Processes of the world's network namespace running the program (by the name of its file).
std::vector<pid_t> processes_in(const std::string &netns_file, const std::string &program)
{
    std::error_code ignored;
    std::vector<pid_t> found;
    struct stat wanted {};
    if (stat(netns_file.c_str(), &wanted) != 0)
        return found;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        struct stat ns {};
        if (stat((entry.path() / "ns/net").c_str(), &ns) != 0 || ns.st_ino != wanted.st_ino || ns.st_dev != wanted.st_dev)
            continue;
        const std::string exe = std::filesystem::read_symlink(entry.path() / "exe", ignored).filename();
        if (exe == program)
            found.push_back(std::stoi(name));
    }
    return found;
}

class RunScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "the test world needs root";
        ASSERT_TRUE(world.started()) << world.error();
        ASSERT_FALSE(dir.path().empty());
    }
    void TearDown() override
    {
        // the daemon and the database server, also when the test failed
        const std::string pid = read_file(state + "/run/valt_vorn_core.pid");
        if (!pid.empty() && std::stoi(pid) > 0)
            kill(std::stoi(pid), SIGTERM);
        vorn_test::run_program({VORN_PG_SH, "remove", state + "/pgdata"});
    }

    // run.sh with the arguments inside the world, its system log the test's socket.
    world_run run_script(const std::vector<std::string> &arguments)
    {
        std::vector<std::string> line = {"/usr/bin/env", "VORN_RUN_STATE=" + state, "VORN_RUN_BUILD=" VORN_BUILD_DIR,
                                         "VORN_CORE_LOG_FILE=", "/usr/bin/unshare", "--mount", "--propagation",
                                         "private", "/bin/bash", "-c", kWithOwnDevLog, "dev-log", log_path,
                                         VORN_RUN_SH};
        line.insert(line.end(), arguments.begin(), arguments.end());
        return world.run(line, "", 240000);
    }
    // One call of the front-end client inside the world with the certificate: its outcome
    // ("ok", "fault", "error") and everything it wrote.
    std::string front_end(const std::string &certificate, std::string &raw)
    {
        const std::string pass = dir.file("pass");
        std::ofstream(pass) << "";
        const world_run r = world.run({"/usr/bin/env", "NODE_PATH=" VORNCI_NODE_MODULES, "node", VORNCI_FRONTEND_CLIENT,
                                       VORNCI_WSDL, std::string("https://127.0.0.1:") + kServicePort,
                                       state + "/tls/ca.pem", certificate, pass,
                                       "[{\"op\":\"discoveryCancelScanIPAddressRange\",\"args\":null}]"});
        raw = r.output;
        const size_t at = raw.find("discoveryCancelScanIPAddressRange\t");
        if (at == std::string::npos)
            return "none";
        const size_t start = raw.find('\t', at) + 1;
        return raw.substr(start, raw.find('\t', start) - start);
    }

    vorn_test::TempDir dir{"vorn_run_script"};
    test_world world;
    std::string state = dir.file("state"), log_path = dir.file("log.sock");
};

TEST_F(RunScript, DaemonRunsOnlyOnceItsServiceAnswers)
{
    LogSocket syslog(log_path);
    ASSERT_TRUE(syslog.bound()) << log_path;
    const std::string tls = state + "/tls";
    const world_run made = vorn_test::run_program({"/bin/bash", "-c", kOneAuthority, "old-layout", tls});
    ASSERT_EQ(made.status, 0) << made.output;
    std::map<std::string, std::string> kept;
    for (const char *name : {"ca.pem", "ca.key", "library.pem", "device.pem", "service.pem"})
        kept[name] = read_file(tls + "/" + name);
    const std::string old_frontend = read_file(tls + "/frontend.pem");

    // another program on the service's port
    const world_run held = world.run(
        {"/bin/bash", "-c",
         "setsid python3 -c 'import socket, time\n"
         "s = socket.socket(socket.AF_INET6); s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)\n"
         "s.bind((\"::\", " + std::string(kServicePort) + ")); s.listen(8); time.sleep(600)' </dev/null >/dev/null 2>&1 &\n"
         "echo $!; for i in $(seq 100); do ss -Hltn '( sport = :" + kServicePort + " )' | grep -q . && exit 0; "
         "sleep 0.1; done; exit 1"});
    ASSERT_EQ(held.status, 0) << held.output;
    const pid_t holder = std::stoi(held.output);

    const world_run failed = run_script({"-daemon"});
    EXPECT_EQ(failed.status, 1) << failed.output;
    EXPECT_NE(failed.output.find("run.sh: valt_vorn_core did not start"), std::string::npos) << failed.output;
    EXPECT_NE(failed.output.find("in the system log"), std::string::npos) << failed.output;
    EXPECT_EQ(failed.output.find("runs as a daemon"), std::string::npos) << failed.output;
    // its one line, at the daemon facility's error level (priority 3 * 8 + 3)
    const std::vector<std::string> lines = syslog.messages();
    ASSERT_EQ(lines.size(), 1u) << failed.output;
    EXPECT_EQ(lines[0].rfind("<27>", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" quelvanemcd["), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("]: valt_vorn_core: start-up failed: VORNCI Manager: the vorncore service cannot listen on "
                            "port " + std::string(kServicePort) + " (Address already in use)"),
              std::string::npos)
        << lines[0];
    // nothing of the run is left: no daemon, the database server stopped as it was before
    const std::string netns = world.get("NETNS_FILE");
    EXPECT_TRUE(processes_in(netns, "valt_vorn_core").empty());
    EXPECT_TRUE(processes_in(netns, "postgres").empty());
    EXPECT_NE(vorn_test::run_program({VORN_PG_SH, "status", state + "/pgdata"}).status, 0);

    // the devices' authority and what it issued are kept; the front end has an authority and a
    // certificate of its own
    for (const auto &file : kept)
        EXPECT_EQ(read_file(tls + "/" + file.first), file.second) << file.first;
    EXPECT_NE(read_file(tls + "/frontend.pem"), old_frontend);
    EXPECT_EQ(vorn_test::run_program({"/usr/bin/openssl", "verify", "-CAfile", tls + "/frontend-ca.pem", "-purpose",
                                      "sslclient", tls + "/frontend.pem"})
                  .status,
              0);
    EXPECT_NE(
        vorn_test::run_program({"/usr/bin/openssl", "verify", "-CAfile", tls + "/ca.pem", tls + "/frontend.pem"}).status,
        0);

    kill(holder, SIGKILL);
    ASSERT_TRUE([&] {
        for (int i = 0; i < 100; ++i) {
            if (world.run({"/bin/bash", "-c", std::string("! ss -Hltn '( sport = :") + kServicePort + " )' | grep -q ."})
                    .status == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }());
    const world_run started = run_script({"-daemon"});
    ASSERT_EQ(started.status, 0) << started.output;
    EXPECT_NE(started.output.find("runs as a daemon"), std::string::npos) << started.output;
    std::string raw;
    EXPECT_EQ(front_end(tls + "/frontend.pem", raw), "ok") << raw;
    EXPECT_EQ(front_end(tls + "/device.pem", raw), "error") << raw;
    // a daemon that started logs nothing without -debug
    EXPECT_TRUE(syslog.messages().empty());
}

}  // namespace
