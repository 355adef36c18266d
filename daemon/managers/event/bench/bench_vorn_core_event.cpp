// A burst of 2,000 device status events from a fleet of 50 simulated devices, sent by 16 threads
// at once, each over a connection it keeps open, through the library's event server: the events
// per second the event manager processes (each one's reverse look-up, provisioned-identity request,
// database record and callbacks) and how many it drops, beside the rate at which the library takes
// in the same burst when only a counting callback receives it, measured in the same run
// (vorn_core_event_burst_bench.h); and the rate at which the same senders send the burst to a plain
// gSOAP server, which shows that they do not bound the intake.
//
// Needs root (the test world, in which the program runs itself again, so that the reverse
// look-ups stay inside it) and the build directory's database server (scripts/bench.sh):
//   scripts/pg.sh start build/pgdata; eval "$(scripts/pg.sh env build/pgdata)"
//   build/bench_vorn_core_event

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "valt_vorn_log.h"
#include "vorn_bench_ratio.h"
#include "vorn_bench_world.h"
#include "vorn_core_event_burst_bench.h"
#include "vorn_core_frame.h"
#include "vorn_core_rediscovery_manager.h"
#include "vorn_core_system.h"
#include "vorn_core_test.h"
#include "vorn_db_test.h"
#include "vorn_device_sim.h"

namespace {

using vorn_core_event_bench::burst_result;
using vorn_db_test::Param;

constexpr uint32_t kDevices = 50;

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
    vorn_core_event_bench::burst_fleet burst;
} *the_fleet = nullptr;

// One burst of state.range(0) events for each iteration, run by measure; a standstill skips the
// benchmark, any other failure ends the program.
void run_bursts(benchmark::State &state,
                int32_t (*measure)(const vorn_core_event_bench::burst_fleet &, uint32_t, burst_result *),
                bool counts_failed)
{
    const auto events = static_cast<uint32_t>(state.range(0));
    burst_result total;
    for (auto _ : state) {
        burst_result burst;
        const int32_t rc = measure(the_fleet->burst, events, &burst);
        if (rc == VALT_ERR_TIMEOUT)
            state.SkipWithError(burst.failure);
        else if (rc != VALT_OK)
            fail(burst.failure);
        state.SetIterationTime(burst.seconds);
        total.handed_on += burst.handed_on;
        total.dropped += burst.dropped;
        total.failed += burst.failed;
        total.unanswered += burst.unanswered;
        total.connections += burst.connections;
    }
    state.SetItemsProcessed(static_cast<int64_t>(total.handed_on));
    state.counters["dropped"] = static_cast<double>(total.dropped);
    if (counts_failed)
        state.counters["failed"] = static_cast<double>(total.failed);
    state.counters["unanswered"] = static_cast<double>(total.unanswered);
    state.counters["connections"] = static_cast<double>(total.connections);
}

// The senders' own pace: the burst to a plain gSOAP server that only reads each event.
void BM_PlainServer(benchmark::State &state)
{
    run_bursts(state, vorn_core_event_bench::plain_server_burst, false);
}

// The limit: the library takes the burst in and hands each event to a callback that only counts
// (the event manager is not running).
void BM_LibraryIntake(benchmark::State &state)
{
    run_bursts(state, vorn_core_event_bench::library_intake, false);
}

// The measured figure: the event manager processes the burst with its workers; what its queue
// cannot take is dropped (and counted), as is what the library's own queue could not take.
burst_result last_manager_burst;
void BM_EventManager(benchmark::State &state)
{
    run_bursts(state, [](const vorn_core_event_bench::burst_fleet &fleet, uint32_t events, burst_result *result) {
        const int32_t rc = vorn_core_event_bench::event_manager_burst(fleet, events, result);
        last_manager_burst = *result;
        return rc;
    }, true);
}

BENCHMARK(BM_PlainServer)->Arg(2000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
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
    if (const char *workers = std::getenv("VORN_BENCH_EVENT_WORKERS"))
        if (!vorn_core_test::sql(f.db, std::string("UPDATE core_configuration SET value = '") + workers +
                                           "' WHERE core_manager_id = 3 AND name = 'num_slave_threads'") ||
            !vorn_core_test::sql(f.db, "UPDATE core_configuration SET value = '64' WHERE core_manager_id = 1 AND name = 'num_connections'") ||
            !vorn_core_test::sql(f.db, "UPDATE core_configuration SET value = '32' WHERE core_manager_id = 0 AND name = 'dalocl.num_client_connections'"))
            fail("workers");
    f.log_file = f.dir.file("core.log");
    valt_vorn_log_config log{};
    log.version = VALT_LOG_CONFIG_VERSION;
    log.file_name = f.log_file.c_str();
    // errors and failures (the levels below information)
    if (valt_vorn_log_init(&log) != 0 || valt_vorn_log_set_level(VALT_LOG_MODULE_CORE, VALT_LOG_INFO) != 0)
        fail("no log");
    vorn_device_sim_config config;
    config.cert_file = tls + "/device.pem";
    if (vorn_device_sim_create(config, &f.burst.sim) != VALT_OK)
        fail("no simulator");
    for (uint32_t d = 0; d < kDevices; ++d) {
        vorn_device_sim_identity identity;
        vorn_device_sim_default_identity(vorn_core_test::address_prefix() + std::to_string(2 + d), d % 2, &identity);
        uint32_t device = 0;
        if (vorn_device_sim_add_device(f.burst.sim, identity, &device) != VALT_OK ||
            vorn_device_sim_get_identity(f.burst.sim, device, &identity) != VALT_OK)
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
        f.burst.devices.push_back(device);
        f.burst.firmware.push_back(identity.firmware_version);
    }
    f.burst.url = vorn_core_event_bench::event_server_url(f.db);
    f.burst.db = &f.db;
    if (f.burst.url.empty())
        fail("no event server port");
    const vorn_core_database_credentials credentials = vorn_core_test::credentials();
    if (valt_vorn_core_system_init(&credentials) != 0 || valt_vorn_core_system_start() != 0)
        fail("the system did not start; see " + f.log_file);
    // the rediscovery manager's own passes would read every device's settings during the run
    auto *rediscovery = vorn_core_frame_get<vorn_core_rediscovery_manager>(VORN_CORE_MANAGER_REDISCOVERY);
    if (rediscovery == nullptr || valt_rtos_timer_deactivate(rediscovery->timer) != 0)
        fail("the rediscovery manager's timer");
}

void stop_fleet(fleet &f)
{
    if (valt_vorn_core_system_reset() != 0)
        fail("the system did not reset");
    vorn_device_sim_destroy(f.burst.sim);
}

}  // namespace

int main(int argc, char **argv)
{
    int status = 0;
    if (!vorn_bench::inside_world(argc, argv, "VORN_BENCH_EVENT_IN_WORLD", "bench_vorn_core_event", &status))
        return status;
    fleet f;
    the_fleet = &f;
    start_fleet(f);
    const int rc = vorn_bench::run_with_ratios(
        argc, argv,
        {{"event manager / library intake, device status events", "BM_EventManager", "BM_LibraryIntake", {"2000"}},
         {"library intake / plain gSOAP server (the senders' own pace)", "BM_LibraryIntake", "BM_PlainServer",
          {"2000"}}});
    vorn_core_event_bench::print_manager_breakdown(last_manager_burst);
    stop_fleet(f);
    return rc;
}
