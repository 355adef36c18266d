// A full rediscovery pass of the running manager over a fleet of simulated 1.13 devices, half
// clients and half hosts (VORN_BENCH_DEVICES=<n>, else 1,000), beside its serial limit measured in
// the same run: the sum of the devices' own service times for every request of the pass (from
// the simulator's log) plus the time the settings store spent writing the same rows.  Also the
// requests per device, which the pass's request orders fix.
//
// Runs in the program's private database on the build directory's server (scripts/bench.sh):
//   <build>/daemon/managers/rediscovery/bench_vorn_core_rediscovery_pass
#include <gtest/gtest.h>

#include "vorn_bench_fleet.h"
#include "vorn_core_rediscovery_pass_bench.h"
#include "vorn_core_rediscovery_test.h"

namespace {

using vorn_core_rediscovery_test::device_spec;
using vorn_core_rediscovery_test::RediscoveryTest;

class RediscoveryPass : public RediscoveryTest {
public:
    RediscoveryPass() { manager_runs = true; }
};

TEST_F(RediscoveryPass, FullPassOverTheFleetBesideItsSerialLimit)
{
    const uint32_t devices = vorn_bench::fleet_size(1012);
    for (uint32_t d = 0; d < devices; ++d)
        add_device(device_spec{"1.13", static_cast<int32_t>(d % 2), 1});
    ASSERT_FALSE(HasFailure());
    vorn_bench::fleet_requests requests;
    ASSERT_NO_FATAL_FAILURE(vorn_core_rediscovery_bench::full_pass(*this, db, devices, &requests));
}

} // namespace
