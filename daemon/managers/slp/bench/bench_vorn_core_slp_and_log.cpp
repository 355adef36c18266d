// Rounds of the discovery-side managers over 1,000 simulated devices, each beside the serial limit
// of its own device requests and database writes done the plainest way in the same run, in
// devices per second:
//   - an SLP round of the SLP manager over 1,000 new clients announced by the test SLP agent
//     (the search, then each device asked for its provisioned identity and stored), beside the
//     same provisioned-identity requests and the same writes in one transaction per device;
//   - an event-log poll by the log manager of 1,000 devices holding 25 lines each (identification,
//     three reads, the lines stored), beside the same five requests and the same writes.
// Both run inside a test world (needs root), whose name server answers the managers' reverse
// look-ups at once; the private database server of scripts/bench.sh is relayed into it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "slp_test_support.h"
#include "valt_vorn_core_database_event_log.h"
#include "valt_vorn_core_database_target_status.h"
#include "valt_vorn_dalocl.h"
#include "vorn_bench_ratio.h"
#include "vorn_bench_world.h"
#include "vorn_core_frame.h"
#include "vorn_core_log.h"
#include "vorn_core_rediscovery_manager.h"
#include "vorn_core_slp.h"
#include "vorn_core_system.h"
#include "vorn_core_target.h"
#include "vorn_core_test.h"
#include "vorn_db_test.h"
#include "vorn_device_sim.h"
#include "vorn_test_world.h"

namespace {

constexpr int kDevices = 1000;
constexpr int kLines = 25;
const char *const kInside = "VORN_BENCH_INSIDE_WORLD";

struct Bench {
    vorn_db_test::Connection db;
    vorn_device_sim *sim = nullptr;
    std::vector<vorn_core_target_id> targets;
    std::vector<std::string> addresses;
    vorn_core_database_connection *connection = nullptr;
    valt_vorn_dalocl_handle handle = 0;
};
Bench *bench = nullptr;
// Stopped also when a failure exits: it would hold the world's output open.
std::unique_ptr<slp_test::Agent> agent;

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "bench_vorn_core_slp_and_log: %s\n", what.c_str());
    std::exit(1);
}

// A step of a plain loop: whether it answered 0 (else said on standard error).
bool done(const char *what, int rc)
{
    if (rc != 0)
        std::fprintf(stderr, "bench_vorn_core_slp_and_log: %s answered %d\n", what, rc);
    return rc == 0;
}

// A statement that may touch no row.
bool sql(const std::string &text)
{
    const SQLRETURN rc = bench->db.exec(text);
    return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
}

std::string scalar(const std::string &text)
{
    return bench->db.scalar(text).value_or("NULL");
}

bool forget_targets()
{
    return sql("DELETE FROM targets");
}

// Each iteration: prepare, not timed, then the work over every device; a step that answers false
// ends the benchmark with why.
template <typename Prepare, typename Work>
void rounds(benchmark::State &state, Prepare prepare, Work work, const char *why)
{
    for (auto _ : state) {
        state.PauseTiming();
        const bool prepared = prepare();
        state.ResumeTiming();
        if (!prepared || !work()) {
            state.SkipWithError(prepared ? why : "the devices' rows could not be prepared");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kDevices);
}

// The work of each device in turn; false at the first that fails.
template <typename Device> bool each_device(Device device)
{
    for (size_t i = 0; i < bench->targets.size(); ++i)
        if (!device(bench->targets[i], "https://" + bench->addresses[i] + ":50000", bench->addresses[i]))
            return false;
    return true;
}

// The SLP manager's round, until every device is stored.
void BM_SlpRound(benchmark::State &state)
{
    rounds(state, forget_targets, [] {
        vorn_core_slp_discovery_request request{1, 1};
        return valt_vorn_core_slp_do_discovery(&request) == 0 &&
               vorn_core_test::wait_until(
                   [] { return scalar("SELECT count(*) FROM discovery_results") == std::to_string(kDevices); },
                   std::chrono::seconds(600));
    }, "the round did not store every device");
}

// Its requests and writes, one device after the other.
void BM_SlpSerialLimit(benchmark::State &state)
{
    vorn_core_database_connection *c = bench->connection;
    rounds(state, forget_targets, [c] {
        return each_device([c](const vorn_core_target_id &t, const std::string &url, const std::string &address) {
            valt_vorn_dalocl_provisioned_identity_params provisioned{};
            char attributes[512];
            std::snprintf(attributes, sizeof attributes, "(mac-address=%s),(uuid=%s)", t.mac_address,
                          t.unique_id_string);
            uint8_t came_online = 0;
            return done("valt_vorn_dalocl_rpc_get_provisioned_identity", valt_vorn_dalocl_rpc_get_provisioned_identity(bench->handle, url.c_str(), &provisioned)) &&
                   done("valt_vorn_core_database_start_transaction", valt_vorn_core_database_start_transaction(c)) &&
                   done("valt_vorn_core_database_add_target", valt_vorn_core_database_add_target(c, &t, &provisioned)) &&
                   done("valt_vorn_core_database_set_target_update_requested", valt_vorn_core_database_set_target_update_requested(c, &t)) &&
                   done("valt_vorn_core_database_set_target_ip_address", valt_vorn_core_database_set_target_ip_address(c, &t, address.c_str(), "")) &&
                   done("valt_vorn_core_database_set_target_discovery_attributes", valt_vorn_core_database_set_target_discovery_attributes(c, &t, attributes)) &&
                   done("valt_vorn_core_database_set_target_status", valt_vorn_core_database_set_target_status(c, &t, 1, &came_online)) &&
                   done("valt_vorn_core_database_commit_transaction", valt_vorn_core_database_commit_transaction(c));
        });
    }, "a device's requests or writes failed");
}

// Every device stored at its address with event-log polling and 25 lines queued.
bool prepare_log_poll()
{
    if (!sql("DELETE FROM event_log") || !forget_targets())
        return false;
    for (size_t i = 0; i < bench->targets.size(); ++i) {
        const vorn_core_target_id &t = bench->targets[i];
        const std::string key = std::string("0, '") + t.mac_address + "', '" + t.unique_id_string + "'";
        std::vector<std::string> lines;
        for (int l = 0; l < kLines; ++l)
            lines.push_back("line " + std::to_string(l) + " of device " + std::to_string(i));
        if (!sql("SELECT add_target(" + key + ", '1-rev-b'), set_target_ip_address(" + key + ", '" +
                 bench->addresses[i] + "', ''), set_target_status(" + key + ", 1)") ||
            vorn_device_sim_add_event_log(bench->sim, static_cast<uint32_t>(i), lines) != VALT_OK)
            return false;
    }
    // polled just now: the manager's own pass on its tick leaves them to the benchmark
    return sql("INSERT INTO log_polling (target_id, enabled, last_polled, dalo_event_log_filter_mode_type_id) "
               "SELECT target_id, 1, utc_timestamp(), (SELECT dalo_event_log_filter_mode_type_id FROM dalo_event_log_filter_mode_type "
               "WHERE enum_value = 0) FROM targets");
}

bool every_line_stored()
{
    const std::string stored = scalar("SELECT count(*) FROM event_log");
    if (stored == std::to_string(kDevices * kLines))
        return true;
    std::fprintf(stderr, "bench_vorn_core_slp_and_log: %s event-log lines stored, %d expected\n", stored.c_str(),
                 kDevices * kLines);
    return false;
}

// The log manager's poll of each device, as the front end asks for it.
void BM_LogPoll(benchmark::State &state)
{
    rounds(state, prepare_log_poll, [] {
        return each_device([](const vorn_core_target_id &t, const std::string &, const std::string &) {
                   return valt_vorn_core_log_read_event_log(&t) == 0;
               }) &&
               every_line_stored();
    }, "a poll failed");
}

// Its requests (identity, provisioned identity, three reads) and writes (poll time, status, the
// lines), one device after the other.
void BM_LogSerialLimit(benchmark::State &state)
{
    vorn_core_database_connection *c = bench->connection;
    rounds(state, prepare_log_poll, [c] {
        return each_device([c](const vorn_core_target_id &t, const std::string &url, const std::string &) {
                   valt_vorn_dalocl_identity_params identity{};
                   valt_vorn_dalocl_provisioned_identity_params provisioned{};
                   vorn_core_timestamp now{};
                   if (!done("valt_vorn_core_database_set_log_polled_time", valt_vorn_core_database_set_log_polled_time(c, &t)) ||
                       !done("valt_vorn_dalocl_rpc_get_identity", valt_vorn_dalocl_rpc_get_identity(bench->handle, url.c_str(), &identity)) ||
                       !done("valt_vorn_dalocl_rpc_get_provisioned_identity", valt_vorn_dalocl_rpc_get_provisioned_identity(bench->handle, url.c_str(), &provisioned)) ||
                       !done("valt_vorn_core_database_set_target_status", valt_vorn_core_database_set_target_status(c, &t, 1, nullptr)) ||
                       !done("valt_vorn_core_database_get_now", valt_vorn_core_database_get_now(c, &now)))
                       return false;
                   for (int32_t index = 0;;) {
                       valt_vorn_dalocl_event_log_params log{};
                       if (!done("valt_vorn_dalocl_rpc_get_event_log", valt_vorn_dalocl_rpc_get_event_log(bench->handle, url.c_str(), &log)) ||
                           (log.log_string_array_size > 0 &&
                            !done("valt_vorn_core_database_add_event_log_strings", valt_vorn_core_database_add_event_log_strings(c, &t, &now, index, &log))))
                           return false;
                       index += static_cast<int32_t>(log.log_string_array_size);
                       if (log.num_outstanding == 0)
                           return true;
                   }
               }) &&
               every_line_stored();
    }, "a device's requests or writes failed");
}

BENCHMARK(BM_SlpRound)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_SlpSerialLimit)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_LogPoll)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LogSerialLimit)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    int status = 0;
    if (!vorn_bench::inside_world(argc, argv, kInside, "bench_vorn_core_slp_and_log", &status))
        return status;

    vorn_db_test::PrivateDatabase database;
    std::string error;
    Bench state;
    bench = &state;
    if (!database.create(error) || !state.db.open(error))
        fail(error);
    const std::string tls = vorn_core_test::prepare(state.db, error);
    if (tls.empty())
        fail(error);
    vorn_core_test::TempDir dir;
    if (!vorn_core_test::log_to(dir.file("core.log")) || valt_vorn_log_set_level(VALT_LOG_MODULE_CORE, 1) != 0)
        fail("no log");
    vorn_device_sim_config config;
    config.cert_file = tls + "/device.pem";
    if (vorn_device_sim_create(config, &state.sim) != VALT_OK)
        fail("the simulator did not start");
    std::ofstream table(dir.file("services.table"));
    for (int i = 0; i < kDevices; ++i) {
        const std::string address = "127.10." + std::to_string(i / 250) + "." + std::to_string(2 + i % 250);
        vorn_device_sim_identity identity;
        uint32_t device = 0;
        if (vorn_device_sim_default_identity(address, 0, &identity) != VALT_OK ||
            vorn_device_sim_add_device(state.sim, identity, &device) != VALT_OK)
            fail("a device did not start at " + address);
        vorn_core_target_id t{};
        vorn_core_common_copy_text(t.mac_address, sizeof t.mac_address, identity.mac_addr.c_str());
        vorn_core_common_copy_text(t.unique_id_string, sizeof t.unique_id_string, identity.unique_id.c_str());
        state.targets.push_back(t);
        state.addresses.push_back(address);
        table << VORN_CORE_SLP_CLIENT_SERVICE_TYPE << "://" << address << "\t(mac-address=" << t.mac_address
              << "),(uuid=" << t.unique_id_string << ")\n";
    }
    table.close();
    agent = std::make_unique<slp_test::Agent>(
        std::vector<std::string>{"--address", "127.0.0.1", "--port", "0", "--table", dir.file("services.table")});
    setenv("VORN_SLPCL_DIRECTORY_AGENTS", ("127.0.0.1:" + std::to_string(agent->port())).c_str(), 1);
    const vorn_core_database_credentials credentials = vorn_core_test::credentials();
    if (valt_vorn_core_system_init(&credentials) != 0 || valt_vorn_core_system_start() != 0)
        fail("the system did not start");
    // the rediscovery manager's own passes would read every new device beside the round
    auto *rediscovery = vorn_core_frame_get<vorn_core_rediscovery_manager>(VORN_CORE_MANAGER_REDISCOVERY);
    if (rediscovery == nullptr || valt_rtos_timer_deactivate(rediscovery->timer) != 0)
        fail("the rediscovery manager's timer could not be stopped");
    vorn_core_test::clear_calls();
    if (valt_vorn_core_database_get_connection(&state.connection) != 0 || valt_vorn_dalocl_open(&state.handle) != 0)
        fail("no connection or device handle of the plain loops");

    const int rc = vorn_bench::run_with_ratios(
        argc, argv,
        {{"SLP round over 1,000 new devices against its serial requests and writes, devices", "BM_SlpRound",
          "BM_SlpSerialLimit", {""}},
         {"event-log poll of 1,000 devices with 25 lines against its serial requests and writes, devices",
          "BM_LogPoll", "BM_LogSerialLimit", {""}}});
    valt_vorn_dalocl_close(state.handle);
    valt_vorn_core_database_free_connection(state.connection);
    valt_vorn_core_system_reset();
    agent.reset();
    vorn_device_sim_destroy(state.sim);
    return rc;
}
