/* The start that the tests of running managers share: the test's TLS material and database
 * settings, the daemon's log in a file of the test, and a simulator serving with the devices'
 * certificate.  Header only: the core's test support does not link the simulator, the tests do. */
#ifndef VORN_CORE_TEST_SIM_H
#define VORN_CORE_TEST_SIM_H

#include <gtest/gtest.h>

#include <string>

#include "vorn_core_system.h"
#include "vorn_core_test.h"
#include "vorn_device_sim.h"

namespace vorn_core_test {

// Called under ASSERT_NO_FATAL_FAILURE: a failed step ends the caller's set-up.
inline void start_log_and_simulator(vorn_db_test::Connection &db, const std::string &log_file, vorn_device_sim **sim)
{
    std::string error;
    const std::string tls = prepare(db, error);
    ASSERT_FALSE(tls.empty()) << error;
    ASSERT_TRUE(log_to(log_file));
    vorn_device_sim_config config;
    config.cert_file = tls + "/device.pem";
    ASSERT_EQ(vorn_device_sim_create(config, sim), VALT_OK);
}

// The end of such a test: the system reset when it runs, the clock at its own pace again, the
// simulator gone.
inline void stop_system_and_simulator(vorn_device_sim *sim)
{
    uint32_t state = 0;
    if (valt_vorn_core_system_get_state(&state) != VALT_ERR_STATE) {
        EXPECT_EQ(valt_vorn_core_system_reset(), 0);
    }
    valt_rtos_time_set_scale(1);
    if (sim)
        vorn_device_sim_destroy(sim);
}

}  // namespace vorn_core_test

#endif
