// A lockdown of 200 simulated clients of interface version 1.13 with a profile that sets a field of
// every version section, through the running lockdown manager, beside its limit measured in the same
// run, with the breakdown of the daemon's own time per client (vorn_core_lockdown_round_bench.h).
// Two rounds, each locking down all 200 devices from status 0; every round checks that all 200 ended
// in status 3 with the profile's values in the devices. The rediscovery each finished lockdown asks
// for is recorded, not run.
//
// Runs in a private copy of the schema on the build directory's server (scripts/bench.sh):
//   <build>/bench_vorn_core_lockdown
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "valt_vorn_log.h"
#include "vorn_core_frame.h"
#include "vorn_core_lockdown_round_bench.h"
#include "vorn_core_rediscovery_manager.h"
#include "vorn_core_system.h"
#include "vorn_core_test.h"
#include "vorn_device_sim.h"

namespace {

using vorn_db_test::Param;

constexpr int kDevices = 200;

vorn_db_test::PrivateDatabase *database;
vorn_db_test::Connection *db;
vorn_device_sim *sim;

[[noreturn]] void fail(const std::string &why)
{
    std::fprintf(stderr, "bench_vorn_core_lockdown: %s\n", why.c_str());
    std::exit(1);
}

void run(const std::string &text, const std::vector<Param> &params = {})
{
    if (!vorn_core_test::sql(*db, text, params))
        fail(text + ": " + db->diagnostics());
}

// "127.<a>.<b>.<n>": a /24 of this process's own.
std::string address(int n)
{
    const unsigned pid = static_cast<unsigned>(getpid());
    return "127." + std::to_string(192 + (pid >> 8) % 8) + "." + std::to_string(pid & 0xff) + "." +
           std::to_string(2 + n);
}

std::vector<uint32_t> add_devices()
{
    std::vector<uint32_t> devices;
    std::string error;
    for (int i = 0; i < kDevices; ++i) {
        vorn_device_sim_identity identity;
        if (vorn_device_sim_default_identity(address(i), 0, &identity) != VALT_OK)
            fail("identity");
        identity.protocol_version = "1.13";
        identity.processor_rev = "1-rev-b";
        uint32_t device = 0;
        if (vorn_device_sim_add_device(sim, identity, &device) != VALT_OK)
            fail("device at " + address(i));
        const std::vector<Param> id = {Param::of(identity.mac_addr), Param::of(identity.unique_id)};
        run("SELECT add_target(0, ?, ?, '1-rev-b')", id);
        run("SELECT set_target_ip_address(0, ?, ?, '" + address(i) + "', '')", id);
        run("SELECT set_target_status(0, ?, ?, 1)", id);
        if (!vorn_core_lockdown_bench::assign_full_profile(*db, sim, device, error))
            fail(error);
        devices.push_back(device);
    }
    return devices;
}

} // namespace

int main()
{
    std::string error;
    database = new vorn_db_test::PrivateDatabase();
    db = new vorn_db_test::Connection();
    if (!database->create(error) || !db->open(error))
        fail(error);
    vorn_core_test::TempDir dir;
    const std::string tls = vorn_core_test::prepare(*db, error);
    if (tls.empty() || !vorn_core_test::log_to(dir.file("core.log")) || valt_vorn_log_set_level(VALT_LOG_MODULE_CORE, 1) != 0)
        fail("set-up: " + error);
    vorn_device_sim_config config;
    config.cert_file = tls + "/device.pem";
    if (vorn_device_sim_create(config, &sim) != VALT_OK)
        fail("simulator");
    if (!vorn_core_lockdown_bench::add_full_profile(*db, error))
        fail(error);
    const std::vector<uint32_t> devices = add_devices();
    const vorn_core_database_credentials credentials = vorn_core_test::credentials();
    if (valt_vorn_core_system_init(&credentials) != 0 || valt_vorn_core_system_start() != 0)
        fail("the system did not start");
    if (!vorn_core_lockdown_bench::stop_lockdown_ticks())
        fail("the lockdown manager's timer");
    // the rediscovery manager's own passes would read every device's settings beside the rounds
    auto *rediscovery = vorn_core_frame_get<vorn_core_rediscovery_manager>(VORN_CORE_MANAGER_REDISCOVERY);
    if (rediscovery == nullptr || valt_rtos_timer_deactivate(rediscovery->timer) != 0)
        fail("the rediscovery manager's timer");
    // the rediscovery each lockdown asks for is recorded, not run: it is no part of the lockdown
    vorn_core_test::clear_calls();
    for (int round = 1; round <= 2; ++round)
        if (!vorn_core_lockdown_bench::lockdown_round(
                *db, sim, devices,
                "round " + std::to_string(round) + ": lockdown of " + std::to_string(kDevices) +
                    " clients through the manager",
                error))
            fail(error);
    valt_vorn_core_system_reset();
    vorn_device_sim_destroy(sim);
    db->close();
    return 0;
}
