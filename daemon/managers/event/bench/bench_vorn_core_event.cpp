// A burst of 2,000 device status events from a fleet of 50 simulated devices, sent by 16 threads
// at once through the library's event server: the events per second the event manager processes
// (each one's reverse look-up, provisioned-identity request, database record and callbacks) and
// how many it drops, beside the rate at which the library takes in the same burst when only a
// counting callback receives it, measured in the same run.  Dropped events are counted where they
// are dropped (the manager's intake, the library's queue), so a burst ends when every answered
// event is handed on, failed or dropped.
//
// Runs in a private copy of the schema on the build directory's server, with the daemon's system
// started (scripts/bench.sh does this):
//   scripts/pg.sh start build/pgdata; eval "$(scripts/pg.sh env build/pgdata)"
//   build/bench_vorn_core_event

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "valt_vorn_dalocl.h"
#include "vorn_bench_ratio.h"
#include "vorn_core_event.h"
#include "vorn_core_event_manager.h"
#include "vorn_core_frame.h"
#include "vorn_core_rediscovery_manager.h"
#include "vorn_core_system.h"
#include "vorn_core_test.h"
#include "vorn_db_test.h"
#include "vorn_device_sim.h"

namespace {

using vorn_db_test::Param;

constexpr uint32_t kDevices = 50;
constexpr uint32_t kSenders = 16;
// A burst counts as done once every event is handed on, failed or dropped; it may take minutes on a
// loaded machine, but this long without one more is a standstill.
constexpr auto kStandstill = std::chrono::seconds(120);

void fail(const std::string &what)
{
    std::fprintf(stderr, "bench_vorn_core_event: %s\n", what.c_str());
    std::exit(1);
}

// The fleet and the started system, made once by main.
struct fleet {
    vorn_db_test::PrivateDatabase database;
    vorn_db_test::Connection db;
    vorn_core_test::TempDir dir;
    std::string log_file;
    vorn_device_sim *sim = nullptr;
    std::vector<uint32_t> devices;
    std::vector<std::string> firmware;
    std::string url;
    valt_vorn_dalocl_handle counting = 0;
} *the_fleet = nullptr;

std::atomic<uint64_t> delivered{0}; // device status events the library handed to the counting callback
std::atomic<uint64_t> processed{0}; // device status events the event manager handed on

void count_delivery(void *, uint32_t, uint32_t, uint32_t, void *, uint32_t)
{
    ++delivered;
}

int count_processed(void *, int32_t, uint32_t, const void *, uint32_t)
{
    ++processed;
    return 0;
}

// Events the library's event server answered, and those it did not answer or answered with a
// fault (which it did not take).
struct burst {
    uint32_t answered = 0;
    uint32_t refused = 0;
};

// Sends events device status events from the fleet, round robin, on kSenders threads.
burst send_burst(uint32_t events)
{
    std::atomic<uint32_t> next{0}, answered{0}, refused{0};
    std::vector<std::thread> senders;
    for (uint32_t t = 0; t < kSenders; ++t)
        senders.emplace_back([&] {
            for (uint32_t n = next++; n < events; n = next++) {
                const uint32_t d = n % kDevices;
                vorn_device_sim_event_result result;
                const std::string payload = "<p><version>" + the_fleet->firmware[d] +
                                            "</version><versionMajor>4</versionMajor><versionMinor>2</versionMinor>"
                                            "<buildId>b1</buildId></p>";
                if (vorn_device_sim_send_event(the_fleet->sim, the_fleet->devices[d], the_fleet->url,
                                               "eventDeviceStatus", payload, &result) == VALT_OK &&
                    result.soap_error == 0)
                    ++answered;
                else
                    ++refused;
            }
        });
    for (std::thread &t : senders)
        t.join();
    return {answered.load(), refused.load()};
}

// Events the library took but dropped because its own queue was full; it counts them before it
// answers the device.
uint64_t library_lost()
{
    const int32_t lost = valt_vorn_dalocl_get_status_state(0, VALT_VORN_SOAPCL_STATE_LOST_EVENTS);
    if (lost < 0)
        fail("the library's lost event count");
    return static_cast<uint64_t>(lost);
}

// Waits until done() reaches target, for as long as it grows: false when it stood still for the
// patience (every event is counted as handed on, failed or dropped, so a standstill is a fault).
bool wait_done(const std::function<uint64_t()> &done, uint64_t target)
{
    uint64_t last = done();
    auto progress = std::chrono::steady_clock::now();
    while (last < target) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const uint64_t now = done();
        if (now != last) {
            last = now;
            progress = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - progress > kStandstill) {
            return false;
        }
    }
    return true;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The limit: the library takes the burst in and hands each event to a callback that only counts
// (the event manager is not running).
void BM_LibraryIntake(benchmark::State &state)
{
    const uint32_t events = static_cast<uint32_t>(state.range(0));
    if (vorn_core_frame_record(VORN_CORE_MANAGER_EVENT) != nullptr && valt_vorn_core_event_reset() != 0)
        fail("the event manager did not reset");
    uint64_t dropped = 0, refused = 0, taken = 0;
    for (auto _ : state) {
        delivered = 0;
        const uint64_t lost_before = library_lost();
        const auto start = std::chrono::steady_clock::now();
        const burst sent = send_burst(events);
        if (!wait_done([&] { return delivered.load() + library_lost() - lost_before; }, sent.answered))
            state.SkipWithError("the library stopped delivering");
        state.SetIterationTime(seconds_since(start));
        dropped += library_lost() - lost_before;
        refused += sent.refused;
        taken += delivered.load();
    }
    state.SetItemsProcessed(static_cast<int64_t>(taken));
    state.counters["dropped"] = static_cast<double>(dropped);
    state.counters["unanswered"] = static_cast<double>(refused);
}

// The measured figure: the event manager processes the burst with its workers; what its queue
// cannot take is dropped (and counted), as is what the library's own queue could not take.
void BM_EventManager(benchmark::State &state)
{
    const uint32_t events = static_cast<uint32_t>(state.range(0));
    if (vorn_core_frame_record(VORN_CORE_MANAGER_EVENT) == nullptr &&
        (valt_vorn_core_event_init() != 0 || valt_vorn_core_event_start() != 0))
        fail("the event manager did not start");
    static int key;
    if (valt_vorn_core_event_register_callback(count_processed, &key, VORN_CORE_EVENT_CALLBACK_DEVICE_STATUS) != 0)
        fail("the counting registration failed");
    const auto *manager = vorn_core_frame_get<vorn_core_event_manager>(VORN_CORE_MANAGER_EVENT);
    uint64_t dropped = 0, failed = 0, refused = 0, handed_on = 0;
    for (auto _ : state) {
        processed = 0;
        const uint64_t library_before = library_lost();
        const uint64_t finished_before = vorn_core_event_events_finished(manager);
        const uint64_t lost_before = vorn_core_event_events_lost(manager);
        // handed on, failed, or dropped by the manager's intake or the library
        auto done = [&] {
            return vorn_core_event_events_finished(manager) - finished_before + vorn_core_event_events_lost(manager) -
                   lost_before + library_lost() - library_before;
        };
        const auto start = std::chrono::steady_clock::now();
        const burst sent = send_burst(events);
        if (!wait_done(done, sent.answered))
            state.SkipWithError("the event manager stopped processing");
        state.SetIterationTime(seconds_since(start));
        dropped += vorn_core_event_events_lost(manager) - lost_before + library_lost() - library_before;
        failed += vorn_core_event_events_finished(manager) - finished_before - processed.load();
        refused += sent.refused;
        handed_on += processed.load();
    }
    state.SetItemsProcessed(static_cast<int64_t>(handed_on));
    state.counters["dropped"] = static_cast<double>(dropped);
    state.counters["failed"] = static_cast<double>(failed);
    state.counters["unanswered"] = static_cast<double>(refused);
}

BENCHMARK(BM_LibraryIntake)->Arg(2000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventManager)->Arg(2000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void start_fleet(fleet &f)
{
    std::string error;
    if (!f.database.create(error) || !f.db.open(error))
        fail(error);
    const std::string tls = vorn_core_test::prepare(f.db, error);
    if (tls.empty())
        fail(error);
    f.log_file = f.dir.file("core.log");
    valt_vorn_log_config log{};
    log.version = VALT_LOG_CONFIG_VERSION;
    log.file_name = f.log_file.c_str();
    // errors and failures (the levels below information)
    if (valt_vorn_log_init(&log) != 0 || valt_vorn_log_set_level(VALT_LOG_MODULE_CORE, VALT_LOG_INFO) != 0)
        fail("no log");
    vorn_device_sim_config config;
    config.cert_file = tls + "/device.pem";
    if (vorn_device_sim_create(config, &f.sim) != VALT_OK)
        fail("no simulator");
    for (uint32_t d = 0; d < kDevices; ++d) {
        vorn_device_sim_identity identity;
        vorn_device_sim_default_identity(vorn_core_test::address_prefix() + std::to_string(2 + d), d % 2, &identity);
        uint32_t device = 0;
        if (vorn_device_sim_add_device(f.sim, identity, &device) != VALT_OK ||
            vorn_device_sim_get_identity(f.sim, device, &identity) != VALT_OK)
            fail("a device could not be added");
        // stored, online, with the firmware it reports: an event asks for no rediscovery
        const std::vector<Param> id = {Param::of(identity.device_type), Param::of(identity.mac_addr),
                                       Param::of(identity.unique_id)};
        std::vector<Param> add = id, address = id, firmware = id;
        add.push_back(Param::of(identity.processor_rev));
        address.push_back(Param::of(identity.address));
        firmware.push_back(Param::of(identity.firmware_version));
        if (!vorn_core_test::sql(f.db, "SELECT add_target(?, ?, ?, ?)", add) ||
            !vorn_core_test::sql(f.db, "SELECT set_target_ip_address(?, ?, ?, ?, '')", address) ||
            !vorn_core_test::sql(f.db, "SELECT set_target_status(?, ?, ?, 1)", id) ||
            !vorn_core_test::sql(f.db, "INSERT INTO target_common_1_0 (target_id, firmware_version) "
                                       "VALUES (get_target_id(?, ?, ?), ?)",
                                 firmware))
            fail("a target could not be stored: " + f.db.diagnostics());
        f.devices.push_back(device);
        f.firmware.push_back(identity.firmware_version);
    }
    f.url = "https://127.0.0.1:" + f.db.scalar("SELECT value FROM core_configuration WHERE core_manager_id = 0 AND "
                                               "name = 'dalocl_server.port'")
                                       .value_or("0");
    const vorn_core_database_credentials credentials = vorn_core_test::credentials();
    if (valt_vorn_core_system_init(&credentials) != 0 || valt_vorn_core_system_start() != 0)
        fail("the system did not start; see " + f.log_file);
    // the rediscovery manager's own passes would read every device's settings during the run
    auto *rediscovery = vorn_core_frame_get<vorn_core_rediscovery_manager>(VORN_CORE_MANAGER_REDISCOVERY);
    if (rediscovery == nullptr || valt_rtos_timer_deactivate(rediscovery->timer) != 0)
        fail("the rediscovery manager's timer");
    if (valt_vorn_dalocl_open(&f.counting) != 0 ||
        valt_vorn_dalocl_register_event_cback(f.counting, VORN_CORE_EVENT_DALOCL_MASK, count_delivery, nullptr) != 0)
        fail("the counting registration failed");
}

void stop_fleet(fleet &f)
{
    valt_vorn_dalocl_close(f.counting);
    if (vorn_core_frame_record(VORN_CORE_MANAGER_EVENT) == nullptr &&
        (valt_vorn_core_event_init() != 0 || valt_vorn_core_event_start() != 0))
        fail("the event manager did not start");
    if (valt_vorn_core_system_reset() != 0)
        fail("the system did not reset");
    vorn_device_sim_destroy(f.sim);
}

}  // namespace

int main(int argc, char **argv)
{
    // a reverse look-up the machine's name server loses costs a second, not five
    setenv("RES_OPTIONS", "timeout:1 attempts:1", 1);
    fleet f;
    the_fleet = &f;
    start_fleet(f);
    const int rc = vorn_bench::run_with_ratios(
        argc, argv,
        {{"event manager / library intake, device status events", "BM_EventManager", "BM_LibraryIntake", {"2000"}}});
    stop_fleet(f);
    return rc;
}
