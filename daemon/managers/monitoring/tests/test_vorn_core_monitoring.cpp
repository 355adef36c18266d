// The monitoring manager, created and started by the test itself beside the started system (which
// never creates it), against simulated devices and the private database on the scaled clock: the
// active and passive pools read at their rhythms, a period change taken up, the keep-alive.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "valt_rtos.h"
#include "vorn_core_monitoring.h"
#include "vorn_core_system.h"
#include "vorn_core_test.h"
#include "vorn_core_test_sim.h"
#include "vorn_device_sim.h"

namespace {

using vorn_core_test::read_file;
using vorn_db_test::Param;

// 30 s of the active timer are 100 ms here, 90 s of the passive one 300 ms.
constexpr uint32_t kScale = 300;

// Brings up the whole system against a private database and simulated devices, and leaves creating
// the monitoring manager to each test. A test adds its devices to the pools, then runs init and
// start itself. It watches the manager from outside, through the requests the simulator recorded,
// the status values in the database and the log file. What SetUp builds, TearDown takes down in
// the opposite order.
class MonitoringManager : public vorn_db_test::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        log_file = dir.file("core.log");
        ASSERT_NO_FATAL_FAILURE(vorn_core_test::start_log_and_simulator(db, log_file, &sim));
        // The scale is set before the system is initialised, so the system and the manager a test
        // creates later both run on the scaled clock from their first timer on.
        ASSERT_EQ(valt_rtos_time_set_scale(kScale), 0);
        const vorn_core_database_credentials credentials = vorn_core_test::credentials();
        ASSERT_EQ(valt_vorn_core_system_init(&credentials), 0) << read_file(log_file);
        ASSERT_EQ(valt_vorn_core_system_start(), 0) << read_file(log_file);
    }
    void TearDown() override
    {
        uint32_t state = 0;
        // VALT_ERR_STATE means that no manager exists, because the test has reset it or never got
        // as far as init. A test that left it running, also by a failed ASSERT, has it reset here,
        // before the system beneath it stops.
        if (valt_vorn_core_tamsu_monitoring_get_state(&state) != VALT_ERR_STATE) {
            EXPECT_EQ(valt_vorn_core_tamsu_monitoring_reset(), 0);
        }
        vorn_core_test::stop_system_and_simulator(sim);
        DbTest::TearDown();
    }
    // A stored device in a monitoring pool row with that status and type.
    uint32_t add_device(int status, int type)
    {
        vorn_device_sim_identity identity;
        vorn_core_target_id id;
        const uint32_t device = vorn_core_test::add_stored_client(db, sim, &identity, &id);
        // The order follows the placeholders: target type 0 (a client), MAC address and unique id
        // for get_target_id, then status and type.
        std::vector<Param> more = {Param::of(0), Param::of(identity.mac_addr), Param::of(identity.unique_id)};
        more.push_back(Param::of(status));
        more.push_back(Param::of(type));
        EXPECT_TRUE(vorn_core_test::sql(db, "INSERT INTO tamsu_monitor_pool_group_assignments "
                                            "(target_id, monitoring_status, monitoring_type) "
                                            "VALUES (get_target_id(?, ?, ?), ?, ?)",
                                        more));
        return device;
    }
    size_t reads(uint32_t device)
    {
        std::vector<vorn_device_sim_request> requests;
        EXPECT_EQ(vorn_device_sim_get_requests(sim, device, &requests), VALT_OK);
        size_t n = 0;
        // The comparison adds 1 for a statistics read and 0 for any other request, so other calls
        // to the device do not disturb the count.
        for (const auto &r : requests)
            n += r.operation == "getSessionStatistics";
        return n;
    }
    bool set_status(const std::string &name, const std::string &value)
    {
        return vorn_core_test::sql(db, "SELECT set_core_status_value('Tamsu Monitoring Manager', ?, ?)",
                                   {Param::of(name), Param::of(value)});
    }
    std::string status(const std::string &name)
    {
        // The fallback text keeps a value that was never stored apart from an empty one.
        return db.scalar("SELECT get_core_status_value('Tamsu Monitoring Manager', ?)", {Param::of(name)})
            .value_or("<unset>");
    }

    vorn_core_test::TempDir dir;
    std::string log_file;
    vorn_device_sim *sim = nullptr;
};

TEST_F(MonitoringManager, PoolsAreReadAtTheirRhythms)
{
    // the system's start made no monitoring manager
    uint32_t state = 0;
    EXPECT_EQ(valt_vorn_core_tamsu_monitoring_get_state(&state), -503);
    // The same null argument gives -503 here and -502 once the manager is started, which shows
    // that the state is checked before the pointer.
    EXPECT_EQ(valt_vorn_core_tamsu_monitoring_get_session_statistic(nullptr), -503);

    // The arguments are status and type: type 1 puts a device in the active pool and 0 in the
    // passive one, while status 0 keeps it from being read at all.
    const uint32_t active = add_device(1, 1);
    const uint32_t passive = add_device(1, 0);
    const uint32_t unmonitored = add_device(0, 1);
    ASSERT_EQ(valt_vorn_core_tamsu_monitoring_init(), 0) << read_file(log_file);
    EXPECT_EQ(valt_vorn_core_tamsu_monitoring_init(), -503);
    EXPECT_EQ(status("active_monitoring_switch"), "0");
    EXPECT_EQ(status("active_monitoring_period"), "30");
    EXPECT_EQ(status("active_monitoring_period_changed"), "0");

    // without the switch status the active pool is not read, the passive one is
    ASSERT_EQ(valt_vorn_core_tamsu_monitoring_start(), 0) << read_file(log_file);
    // At least one passive period of 300 ms lies between two passive reads, long enough for about
    // three active ones, so the zero count below means something.
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return reads(passive) >= 2; })) << read_file(log_file);
    EXPECT_EQ(reads(active), 0u);

    ASSERT_TRUE(set_status("active_monitoring_switch_status", "1"));
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return reads(active) >= 3; })) << read_file(log_file);
    // The wait above guarantees at least two passive reads, so the unsigned subtraction cannot
    // wrap. With 3 active and 4 passive reads it compares 3 > 2.
    EXPECT_GT(reads(active), reads(passive) - 2) << "the active pool is read three times as often";
    EXPECT_EQ(reads(unmonitored), 0u);
    EXPECT_EQ(valt_vorn_core_tamsu_monitoring_get_session_statistic(nullptr), -502);

    // a period of 600 s (2 s here) is taken up at the next active pass
    ASSERT_TRUE(set_status("active_monitoring_period", "600"));
    ASSERT_TRUE(set_status("active_monitoring_period_changed", "1"));
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return status("active_monitoring_period_changed") == "0"; }));
    // Lets a pass already under way finish, so that its read is counted in active_before and not
    // taken for a later one.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t active_before = reads(active), passive_before = reads(passive);
    // Long enough for twelve active passes at the old 100 ms and about four passive ones at 300
    // ms, yet still short of the new active period of 2 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(reads(active), active_before) << "the old period of 30 s would have read it again";
    EXPECT_GT(reads(passive), passive_before);
    EXPECT_TRUE(vorn_core_test::wait_until([&] { return reads(active) > active_before; }));

    ASSERT_EQ(valt_vorn_core_tamsu_monitoring_reset(), 0);
    EXPECT_EQ(valt_vorn_core_tamsu_monitoring_get_state(&state), -503);
}

// A target whose address is not stored fails its read; the passes go on.
TEST_F(MonitoringManager, TargetWithoutAddressIsLoggedAndSkipped)
{
    const uint32_t passive = add_device(1, 0);
    // Inserted directly, since add_device would store a client that the simulator serves and that
    // can be read.
    ASSERT_TRUE(vorn_core_test::sql(db, "INSERT INTO targets (target_type_id, mac_address, unique_id_string) "
                                        "SELECT target_type_id, '02:00:00:00:00:99', 'no-address' FROM target_type "
                                        "WHERE enum_value = 0"));
    ASSERT_TRUE(vorn_core_test::sql(db, "INSERT INTO tamsu_monitor_pool_group_assignments "
                                        "(target_id, monitoring_status, monitoring_type) "
                                        "VALUES (get_target_id(0, '02:00:00:00:00:99', 'no-address'), 1, 0)"));
    ASSERT_EQ(valt_vorn_core_tamsu_monitoring_init(), 0) << read_file(log_file);
    ASSERT_EQ(valt_vorn_core_tamsu_monitoring_start(), 0);
    // The good device shares the passive pool with the failing target, so its second read shows
    // that a pass came after the one that met the failure.
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return reads(passive) >= 2; })) << read_file(log_file);
    EXPECT_NE(read_file(log_file).find("vorn_core_tamsu_monitoring_get_session_statistic: "
                                       "valt_vorn_core_database_get_target_ip_address failed"),
              std::string::npos);
}

}  // namespace
