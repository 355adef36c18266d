// Ten minutes of the whole system's time, run on the scaled clock: the real valt_vorn_core with
// every manager on a private database, a simulated fleet in a process of its own on loopback
// addresses of this test's own, bursts of device events and a front end calling the vorncore
// service throughout. The daemon's resident memory, threads and open descriptors are read from
// /proc every few scaled seconds and must level off; then it stops on SIGTERM with exit status 0
// after a clean reset, and neither its log nor its console output holds a password of the run.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vorn_core_test.h"
#include "vorn_e2e_fixture.h"
#include "vornci_raw_client.h"

namespace {

using vorn_core_test::read_file;
using vorn_core_test::wait_until;
using vornci_test::op;
using vornci_test::text;

// The daemon's clock runs this many times faster than the real one.
constexpr int kTimeScale = 10;
// Minutes of the daemon's time that the sampled run lasts: as many ticks of every manager.
constexpr int kMinutes = 10;
constexpr int kClients = 16, kHosts = 16, kDevices = kClients + kHosts;
// In scaled milliseconds: a sample of /proc, a burst of events from every device, a call of the
// front end at most (calls that wait for a busy manager take longer).
constexpr int kSampleEveryMs = 5000, kBurstEveryMs = 60000, kCallEveryMs = 2000;

// How far the last third of the samples may stand above the first third (after start-up, the
// samples before the first core tick). Descriptors: the lowest count of a third is the daemon at
// rest (measured: the same in every third, 46 to 48), the highest adds the connections that are
// open just then (devices, events, the front end: up to 5 more); a descriptor lost per tick
// raises both by about six between the thirds. Memory: every TLS connection that a server of the
// daemon accepts leaves its session in the library's session cache until it expires (minutes of
// real time, so never within the run), some 2 to 3 MB over the run; the sanitizers' own
// bookkeeping (ASan's quarantine of freed blocks, TSan's shadow and history) grows with the work
// done. A thread lost per tick shows in the thread count, which must not change at all.
constexpr long kRestingDescriptorMargin = 3, kBusyDescriptorMargin = 6;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kMemoryMarginKb = 64 * 1024;
#else
constexpr long kMemoryMarginKb = 8 * 1024;
#endif

using vorn_e2e::Device;
using vorn_e2e::kDevicePassword;

const char kWrongPassword[] = "load-wrong-pass-Hz72";

// Periodic duties due every few ticks: each target's rediscovery, each host's session poll and
// each host's log poll about every fifth scaled minute (spread over the ticks as the targets were
// found), and an SLP search (to an agent where nothing answers) at each. The DNS SRV update keeps
// its period of an hour: due at the first tick only, with look-ups that give up at once. The
// database compares these periods with its own clock, which runs at the real pace.
const std::string kPeriods =
    "UPDATE core_configuration SET value = CASE name WHEN 'slp_discovery_enabled' THEN '1'"
    " WHEN 'slp_discovery_period' THEN '1' ELSE '" + std::to_string(5 * 60 / kTimeScale) + "' END"
    " WHERE (core_manager_id = 13 AND name = 'rediscovery_period')"
    " OR (core_manager_id = 5 AND name = 'session_polling_period')"
    " OR (core_manager_id = 11 AND name = 'log_polling_period')"
    " OR (core_manager_id = 12 AND name IN ('slp_discovery_period', 'slp_discovery_enabled'))";

// One reading of /proc for the daemon.
struct Sample {
    long scaled_s = 0;  // scaled seconds since the sampled run began
    long rss_kb = 0;    // VmRSS
    long threads = 0;   // Threads
    long fds = 0;       // entries of /proc/<pid>/fd
    size_t ticks = 0;   // core ticks logged since the run began
};

bool read_sample(pid_t pid, Sample *sample)
{
    sample->rss_kb = std::strtol(vorn_core_test::status_field(pid, "VmRSS").c_str(), nullptr, 10);
    sample->threads = std::strtol(vorn_core_test::status_field(pid, "Threads").c_str(), nullptr, 10);
    DIR *dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr)
        return false;
    sample->fds = 0;
    while (const dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ++sample->fds;
    closedir(dir);
    return sample->rss_kb > 0 && sample->threads > 0;
}

// Counts the lines of a growing log that hold each text, reading only what was added since.
class LogCounter {
public:
    LogCounter(std::string path, std::vector<std::string> texts)
        : path_(std::move(path)), texts_(std::move(texts)), counts_(texts_.size(), 0)
    {
    }
    void update()
    {
        std::ifstream in(path_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset_));
        std::string added((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t end = added.rfind('\n');
        if (end == std::string::npos)
            return;  // no whole line yet
        added.resize(end + 1);
        offset_ += added.size();
        for (size_t i = 0; i < texts_.size(); ++i)
            counts_[i] += vorn_core_test::times_in(added, texts_[i]);
    }
    size_t count(size_t i) const { return counts_[i]; }
    const std::string &text_of(size_t i) const { return texts_[i]; }
    size_t size() const { return texts_.size(); }

private:
    std::string path_;
    std::vector<std::string> texts_;
    std::vector<size_t> counts_;
    size_t offset_ = 0;
};

// The device as a vorncore:targetIdType member named tag.
std::string member(const Device &d, const std::string &tag = "target")
{
    return vornci_test::target(tag, d.type == "host" ? "targetTypeHost" : "targetTypeClient", d.mac, d.unique_id);
}

// What the front end's thread and the devices' thread saw go wrong (the first few of each).
class Failures {
public:
    void add(const std::string &what)
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (++count_ <= 5)
            first_ += what + "\n";
    }
    int count() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return count_;
    }
    std::string first() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return first_;
    }

private:
    mutable std::mutex lock_;
    int count_ = 0;
    std::string first_;
};

class LoadRun : public vorn_e2e::EndToEnd {
protected:
    void SetUp() override
    {
        EndToEnd::SetUp();
        secrets.push_back(kWrongPassword);
        ASSERT_TRUE(vorn_core_test::sql(db, kPeriods)) << db.diagnostics();
        event_url = "https://127.0.0.1:" + scalar("SELECT value FROM core_configuration WHERE core_manager_id = 0 "
                                                  "AND name = 'dalocl_server.port'");
    }

    // The fleet: clients first, then hosts, each host in session with the client of its place and
    // holding event-log lines.
    void start_fleet()
    {
        ASSERT_NO_FATAL_FAILURE(start_devices(kClients, kHosts));
        for (int i = 0; i < kDevices; ++i)
            ASSERT_EQ(devices[i].type, i < kClients ? "client" : "host");
        for (int i = 0; i < kHosts; ++i) {
            const Device &host = devices[kClients + i], &client = devices[i];
            ASSERT_EQ(ask("setting " + std::to_string(host.index) +
                          " ConnectedSessionInfo \"<p><sleeping>false</sleeping><peer><address>" + client.address +
                          "</address><macAddr>" + client.mac + "</macAddr></peer></p>\""),
                      "ok");
            ASSERT_EQ(ask("event-log " + std::to_string(host.index) + " boot login logout"), "ok");
        }
    }

    // One request of the front end on a connection of its own. A blocking call waits for its
    // manager, which may have a queue of the fleet's work before it: generous patience.
    vornci_test::Answer post(const std::string &body)
    {
        vornci_test::RawClient client(vorn_core_test::service_port(), tls + "/ca.pem", tls + "/frontend.pem", "",
                                      static_cast<int>(std::chrono::seconds(vorn_core_test::kPatience).count()) * 2);
        return client.post(vornci_test::envelope(body));
    }
    // "" when the answer is an empty response (or holds want in its element), else what it was.
    static std::string outcome(const vornci_test::Answer &a, const std::string &element = "",
                               const std::string &want = "")
    {
        const vornci_test::Fault fault = vornci_test::fault_of(a);
        if (a.status != 200 || !fault.reason.empty())
            return "status " + std::to_string(a.status) + " " + fault.reason;
        if (!element.empty() && vornci_test::element_text(a.body, element) != want)
            return element + " is not " + want + ": " + a.body;
        return "";
    }

    // The fleet found by a range scan over its addresses, rediscovered, with a peering for each
    // pair and the log poll of each host turned on: the state the sampled run starts from.
    void discover_fleet()
    {
        const std::string first = devices.front().address, last = devices.back().address;
        ASSERT_EQ(outcome(post(op("discoveryScanIPAddressRange",
                                  text("firstIpAddress", first) + text("lastIpAddress", last)))),
                  "");
        const auto patience = std::chrono::minutes(3);
        // (the scan reports itself done as it takes its last address: the rows are what counts)
        ASSERT_TRUE(wait_until(
            [&] { return scalar("SELECT count(*) FROM ip_addresses") == std::to_string(kDevices); }, patience))
            << daemon_log();
        ASSERT_EQ(outcome(post("<vorncore:discoveryDoRediscovery/>")), "");
        ASSERT_TRUE(wait_until(
            [&] { return scalar("SELECT count(DISTINCT target_id) FROM target_common_1_0") == std::to_string(kDevices); },
            patience))
            << daemon_log();
        for (int i = 0; i < kHosts; ++i) {
            const Device &client = devices[i], &host = devices[kClients + i];
            ASSERT_TRUE(vorn_core_test::sql(db, "INSERT INTO client_peerings (client_target_id, host_target_id) VALUES (" +
                                                    client.key() + ", " + host.key() + ")"))
                << db.diagnostics();
            ASSERT_TRUE(vorn_core_test::sql(
                db, "INSERT INTO log_polling (target_id, enabled, last_polled, dalo_event_log_filter_mode_type_id) "
                    "SELECT " + host.key() + ", 1, utc_timestamp(), min(dalo_event_log_filter_mode_type_id) "
                    "FROM dalo_event_log_filter_mode_type"))
                << db.diagnostics();
        }
    }

    // The front end until stop: the calls in turn, each time for the next device of their kind.
    void front_end(const std::atomic<bool> &stop, std::atomic<int> &calls, Failures &failures)
    {
        for (int round = 0; !stop; ++round) {
            const Device &client = devices[round % kClients], &host = devices[kClients + round % kHosts];
            struct Call {
                std::string body, element, want;
            };
            const std::vector<Call> list = {
                {op("discoveryCheckPassword", member(host) + text("password", kDevicePassword)), "verified", "true"},
                {op("discoveryCheckPassword", member(client) + text("password", kWrongPassword)), "verified", "false"},
                {op("discoveryRediscover", member(host)), "", ""},
                {op("logReadEventLog", member(host)), "", ""},
                {op("peeringWriteClientPeering", member(client, "clientTarget")), "", ""},
                {op("discoveryAddTargetAtIP", text("ipAddress", client.address)), "", ""},
                {op("discoveryDoDiscovery", text("targetType", "targetTypeAll", "vorncore:discoveryTargetType") +
                                                text("getAttributes", "false", "xsd:boolean")),
                 "", ""},
                {"<vorncore:lockdownDoLockdown/>", "", ""},
                {"<vorncore:discoveryDoRediscovery/>", "", ""},
            };
            for (const Call &c : list) {
                if (stop)
                    break;
                const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCallEveryMs / kTimeScale);
                const std::string wrong = outcome(post(c.body), c.element, c.want);
                if (!wrong.empty())
                    failures.add(c.body.substr(0, c.body.find('>') + 1) + " " + wrong);
                ++calls;
                std::this_thread::sleep_until(next);
            }
        }
    }

    // The devices until stop: a burst of device status events, one from every device back to back,
    // then one of session status from every host, every kBurstEveryMs of the daemon's time.
    void event_bursts(const std::atomic<bool> &stop, std::atomic<int> &events, Failures &failures)
    {
        while (!stop) {
            for (const Device &d : devices) {
                for (const char *event : {"eventDeviceStatus", "eventSessionStatus"}) {
                    if (d.type != "host" && std::string(event) == "eventSessionStatus")
                        continue;
                    const std::string answer = ask("event " + std::to_string(d.index) + " " + event_url + " " + event);
                    if (answer != "ok 0 \"\"")
                        failures.add(std::string(event) + " from " + d.address + ": " + answer);
                    ++events;
                }
            }
            for (int waited = 0; waited < kBurstEveryMs / kTimeScale && !stop; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::string event_url;
};

// The lowest and the highest value of a field over samples [from, to).
template <typename Field>
std::pair<long, long> range(const std::vector<Sample> &samples, size_t from, size_t to, Field field)
{
    std::pair<long, long> r(field(samples[from]), field(samples[from]));
    for (size_t i = from; i < to; ++i) {
        r.first = std::min(r.first, field(samples[i]));
        r.second = std::max(r.second, field(samples[i]));
    }
    return r;
}

TEST_F(LoadRun, TenMinutesOfEveryManagerWithEventsAndServiceCallsLevelOff)
{
    ASSERT_NO_FATAL_FAILURE(start_fleet());
    ASSERT_NO_FATAL_FAILURE(start_daemon({"VORN_RTOS_TIME_SCALE=" + std::to_string(kTimeScale)}));
    ASSERT_NO_FATAL_FAILURE(discover_fleet());

    // The tick of each manager with a periodic duty, as the framework logs its message; the core
    // tick (the system manager's) first, which counts the daemon's minutes.
    const std::vector<std::pair<std::string, std::string>> tick_events = {
        {"System Manager", "0x10000"},    {"Discovery Manager", "0x1"}, {"Rediscovery Manager", "0x2"},
        {"Session Manager", "0x10000"},   {"Log Manager", "0x10000"},   {"Lockdown Manager", "0x10000"},
        {"Peering Manager", "0x10000"},   {"SLP Manager", "0x2"},       {"DNS SRV Manager", "0x1"},
        {"Download Manager", "0x10000"},  {"Query Manager", "0x10000"}, {"AutoConfig Manager", "0x10000"},
        {"VORNCI Manager", "0x10000"}};
    std::vector<std::string> tick_lines;
    for (const auto &t : tick_events)
        tick_lines.push_back(t.first + " thread: processing message from " + t.first + " with event " + t.second +
                             " \n");
    LogCounter ticks(dir.file("core.log"), tick_lines);
    ticks.update();
    std::vector<size_t> before(ticks.size());
    for (size_t i = 0; i < ticks.size(); ++i)
        before[i] = ticks.count(i);

    std::atomic<bool> stop{false};
    std::atomic<int> calls{0}, events{0};
    Failures call_failures, event_failures;
    std::thread front([&] { front_end(stop, calls, call_failures); });
    std::thread fleet([&] { event_bursts(stop, events, event_failures); });

    // Samples until the daemon's clock has passed kMinutes whole minutes (a core tick more).
    std::vector<Sample> samples;
    const auto started = std::chrono::steady_clock::now();
    auto last_tick = started;
    bool alive = true;
    for (;;) {
        Sample s;
        const auto now = std::chrono::steady_clock::now();
        s.scaled_s = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count() *
                                       kTimeScale / 1000);
        ticks.update();
        s.ticks = ticks.count(0) - before[0];
        if (!(alive = read_sample(daemon, &s)))
            break;
        if (samples.empty() || s.ticks != samples.back().ticks)
            last_tick = now;
        samples.push_back(s);
        // a core tick a scaled minute; none for the whole patience ends the run, which then fails
        if (s.ticks > static_cast<size_t>(kMinutes) || now - last_tick > vorn_core_test::kPatience)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kSampleEveryMs / kTimeScale));
    }
    stop = true;
    front.join();
    fleet.join();

    std::printf("%9s %6s %10s %8s %5s\n", "scaled s", "ticks", "VmRSS kB", "Threads", "fds");
    for (const Sample &s : samples)
        std::printf("%9ld %6zu %10ld %8ld %5ld\n", s.scaled_s, s.ticks, s.rss_kb, s.threads, s.fds);
    for (size_t i = 0; i < ticks.size(); ++i)
        std::printf("%s ticks: %zu\n", tick_events[i].first.c_str(), ticks.count(i) - before[i]);
    std::printf("service calls answered: %d, device events sent: %d\n", calls.load(), events.load());
    std::fflush(stdout);

    ASSERT_TRUE(alive) << "the daemon ended during the run\n" << daemon_log();
    ASSERT_GT(samples.back().ticks, static_cast<size_t>(kMinutes)) << "the daemon's clock fell behind";
    ASSERT_GE(samples.size(), 9u);
    // every manager has handled as many ticks (a busy one may still have its last queued)
    for (size_t i = 0; i < ticks.size(); ++i)
        EXPECT_TRUE(wait_until([&] {
            ticks.update();
            return ticks.count(i) - before[i] >= static_cast<size_t>(kMinutes);
        })) << ticks.text_of(i) << ticks.count(i) - before[i];
    EXPECT_EQ(call_failures.count(), 0) << call_failures.first();
    EXPECT_EQ(event_failures.count(), 0) << event_failures.first();
    EXPECT_GT(calls.load(), 0);
    EXPECT_GT(events.load(), 0);

    // Level: thirds of the samples after start-up.
    size_t first = 0;
    while (first < samples.size() && samples[first].ticks == 0)
        ++first;
    const size_t third = (samples.size() - first) / 3, last = samples.size() - third;
    ASSERT_GE(third, 3u);
    auto fds = [](const Sample &s) { return s.fds; };
    auto rss = [](const Sample &s) { return s.rss_kb; };
    const auto early_fds = range(samples, first, first + third, fds), late_fds = range(samples, last, samples.size(), fds);
    const auto early_rss = range(samples, first, first + third, rss), late_rss = range(samples, last, samples.size(), rss);
    std::printf("first third after start-up: fds %ld to %ld, VmRSS at most %ld kB; last third: fds %ld to %ld, "
                "VmRSS at most %ld kB\n",
                early_fds.first, early_fds.second, early_rss.second, late_fds.first, late_fds.second, late_rss.second);
    std::fflush(stdout);
    EXPECT_LE(late_fds.first, early_fds.first + kRestingDescriptorMargin) << "descriptors at rest";
    EXPECT_LE(late_fds.second, early_fds.second + kBusyDescriptorMargin) << "descriptors at most";
    EXPECT_LE(late_rss.second, early_rss.second + kMemoryMarginKb);
    for (size_t i = first; i < samples.size(); ++i)
        if (samples[i].threads != samples[first].threads) {
            ADD_FAILURE() << samples[i].threads << " threads at scaled second " << samples[i].scaled_s << ", "
                          << samples[first].threads << " after start-up";
            break;
        }

    // The end as an administrator would bring it: SIGTERM, exit status 0 (the fixture's stop), a
    // reset that logs no error; the fixture's end looks for the run's passwords.
    const size_t before_stop = daemon_log().size();
    stop_daemon();
    const std::string log = daemon_log(), stopping = log.substr(std::min(before_stop, log.size()));
    EXPECT_NE(stopping.find("Core reset"), std::string::npos) << stopping;
    EXPECT_EQ(stopping.find(" core ERROR "), std::string::npos) << stopping;
}

}  // namespace
