/* The start that the tests of running managers share: the test's TLS material and database
 * settings, the daemon's log in a file of the test, and a simulator serving with the devices'
 * certificate.  Header only: the core's test support does not link the simulator, the tests do. */
#ifndef VORN_CORE_TEST_SIM_H
#define VORN_CORE_TEST_SIM_H

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "valt_rtos.h"
#include "valt_vorn_dalocl.h"
#include "valt_vorn_log.h"
#include "vorn_core_system.h"
#include "vorn_core_test.h"
#include "vorn_device_sim.h"

namespace vorn_core_test {

// What a simulated device is.
struct device_spec {
    std::string version = "1.13"; // its interface version
    int32_t type = 0;             // 0 client, 1 host
    int processor_class = 1;      // its processor revision starts with this digit
};

// A device of that version, type and processor class answering at the address, added to the
// simulator: its index; *identity receives what it reports, *target the identifier the daemon
// knows it by.  Failures are test failures of the caller.
inline uint32_t add_simulated_device(vorn_device_sim *sim, const std::string &address, const device_spec &spec,
                                     vorn_device_sim_identity *identity, vorn_core_target_id *target)
{
    EXPECT_EQ(vorn_device_sim_default_identity(address, spec.type, identity), VALT_OK);
    identity->protocol_version = spec.version;
    identity->processor_rev = std::to_string(spec.processor_class) + "-rev-b";
    uint32_t device = 0;
    EXPECT_EQ(vorn_device_sim_add_device(sim, *identity, &device), VALT_OK);
    EXPECT_EQ(vorn_device_sim_get_identity(sim, device, identity), VALT_OK);
    *target = vorn_core_target_id{};
    target->target_type = spec.type;
    snprintf(target->unique_id_string, sizeof target->unique_id_string, "%s", identity->unique_id.c_str());
    snprintf(target->mac_address, sizeof target->mac_address, "%s", identity->mac_addr.c_str());
    return device;
}

// The device stored as a target at its address, as a discovery leaves it; true when it was.
inline bool store_target(vorn_db_test::Connection &db, const vorn_device_sim_identity &identity)
{
    using vorn_db_test::Param;
    return sql(db, "SELECT add_target(?, ?, ?, ?)",
               {Param::of(identity.device_type), Param::of(identity.mac_addr), Param::of(identity.unique_id),
                Param::of(identity.processor_rev)}) &&
           sql(db, "SELECT set_target_ip_address(?, ?, ?, ?, '')",
               {Param::of(identity.device_type), Param::of(identity.mac_addr), Param::of(identity.unique_id),
                Param::of(identity.address)});
}

// A client of the default version at the simulator's next address of this process, stored as a
// target there: its index; *identity and *target as add_simulated_device gives them.
inline uint32_t add_stored_client(vorn_db_test::Connection &db, vorn_device_sim *sim,
                                  vorn_device_sim_identity *identity, vorn_core_target_id *target)
{
    const std::string address = address_prefix() + std::to_string(2 + vorn_device_sim_device_count(sim));
    const uint32_t device = add_simulated_device(sim, address, {}, identity, target);
    EXPECT_TRUE(store_target(db, *identity));
    return device;
}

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

// The device's "ConnectedSessionInfo" setting naming the peer at that address with that MAC
// address (both empty: no peer), asleep or awake.
inline std::string session_peer_setting(const std::string &address, const std::string &mac, bool sleeping = false)
{
    return std::string("<p><sleeping>") + (sleeping ? "true" : "false") + "</sleeping><peer><address>" + address +
           "</address><macAddr>" + mac + "</macAddr></peer></p>";
}

// Makes the device's connected-session information name that peer (see session_peer_setting).
inline int32_t report_session_peer(vorn_device_sim *sim, uint32_t device, const std::string &address,
                                   const std::string &mac, bool sleeping = false)
{
    return vorn_device_sim_set_setting(sim, device, "ConnectedSessionInfo",
                                       session_peer_setting(address, mac, sleeping));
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

// The device library's and the connection layer's messages at every level, so that a test's
// look for passwords in the log sees them too.  The library logs through a copy of the log
// library of its own: both copies are raised.
inline void log_library_at_every_level()
{
    ASSERT_EQ(valt_vorn_log_set_level(VALT_LOG_MODULE_DALOCL, 4), 0);
    ASSERT_EQ(valt_vorn_log_set_level(VALT_LOG_MODULE_SOAPCL, 4), 0);
    ASSERT_EQ(valt_vorn_dalocl_log_set_level(4), 0);
}

// Starts the system with the clock this many times faster, logs the library and the connection
// layer at every level too, and offers the recording services (clear_calls).  *database_password
// receives the password the system connects with, which the log must never show.  Called under
// ASSERT_NO_FATAL_FAILURE; log is the log's text, shown when the start fails.
inline void start_system(uint32_t time_scale, const std::function<std::string()> &log, std::string *database_password)
{
    ASSERT_EQ(valt_rtos_time_set_scale(time_scale), 0);
    const vorn_core_database_credentials credentials = vorn_core_test::credentials();
    *database_password = credentials.password;
    ASSERT_EQ(valt_vorn_core_system_init(&credentials), 0) << log();
    ASSERT_EQ(valt_vorn_core_system_start(), 0) << log();
    ASSERT_NO_FATAL_FAILURE(log_library_at_every_level());
    clear_calls();
}

// The end of such a test, and none of the passwords (the empty ones left out) in the log's text.
inline void stop_system(vorn_device_sim *sim, const std::function<std::string()> &log,
                        const std::vector<std::string> &passwords)
{
    stop_system_and_simulator(sim);
    const std::string text = log();
    for (const std::string &password : passwords)
        if (!password.empty()) {
            EXPECT_EQ(text.find(password), std::string::npos) << "a password in the log: " << password;
        }
}

}  // namespace vorn_core_test

#endif
