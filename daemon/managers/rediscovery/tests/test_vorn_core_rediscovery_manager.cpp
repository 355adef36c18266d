// The rediscovery manager running in a started system against simulated devices and the private
// database: its passes on the scaled clock, the one-pending scheduling of its get-next message,
// the blocking request's outcomes, and a pass that goes on to the session peer it found.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "vorn_core_frame.h"
#include "vorn_core_rediscovery.h"
#include "vorn_core_rediscovery_manager.h"
#include "vorn_core_rediscovery_test.h"
#include "vorn_core_system.h"

namespace vorn_core_rediscovery_test {
namespace {

using rows = std::map<std::string, int>;

class RediscoveryManager : public RediscoveryTest {
public:
    RediscoveryManager() { manager_runs = true; }

    vorn_core_rediscovery_manager *manager()
    {
        return vorn_core_frame_get<vorn_core_rediscovery_manager>(VORN_CORE_MANAGER_REDISCOVERY);
    }
    uint32_t queued()
    {
        uint32_t count = 0;
        EXPECT_EQ(valt_rtos_queue_num_msgs(manager()->header.message_queue, &count), 0);
        return count;
    }
    // Times the manager's thread took a message of this event.
    size_t handled(uint32_t event)
    {
        const std::string line = "Rediscovery Manager thread: processing message from Rediscovery Manager with event 0x" +
                                 std::to_string(event) + " ";
        const std::string text = log_text();
        size_t count = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++count;
        return count;
    }
    // Times the device was asked for its interface version by a population (each asks twice).
    size_t populations(uint32_t device)
    {
        size_t count = 0;
        for (const std::string &r : requests(device))
            count += r == "getDaloProtocolVersion";
        return count / 2;
    }
    bool stored(uint32_t device) { return value(device, "targets", "(last_updated IS NOT NULL)::text") == "true"; }
    bool wait_stored(uint32_t device)
    {
        return vorn_core_test::wait_until([&] { return stored(device); });
    }
    // A message the manager takes and ignores (from the system manager).
    int send_ignored()
    {
        auto *message = static_cast<vorn_core_message *>(valt_rtos_mem_alloc(sizeof(vorn_core_message)));
        std::memset(message, 0, sizeof *message);
        message->manager_id = VORN_CORE_MANAGER_SYSTEM;
        message->event = 0x77;
        message->asynchronous = 1;
        const int rc = valt_vorn_core_common_send_message(&manager()->header, message, 0, VORN_CORE_COMMON_MESSAGE_BIT);
        if (rc != 0)
            valt_rtos_mem_free(message);
        return rc;
    }
};

// The manager's thread is held inside the blocking rediscovery of a device that answers slowly.
class Busy {
public:
    Busy(RediscoveryManager &test, uint32_t device) : test_(test), device_(device)
    {
        vorn_device_sim_fault slow;
        slow.delay_ms = 3000;
        slow.count = 1;
        EXPECT_EQ(vorn_device_sim_set_fault(test.sim, device, "getIdentity", slow), VALT_OK);
        thread_ = std::thread([this] { result = valt_vorn_core_rediscovery_rediscover_blocking(&test_.target(device_)); });
        EXPECT_EQ(vorn_device_sim_wait_requests(test.sim, device, "getIdentity", 1, 30000), VALT_OK);
    }
    ~Busy() { finish(); }
    void finish()
    {
        if (thread_.joinable())
            thread_.join();
    }
    int result = 1;

private:
    RediscoveryManager &test_;
    uint32_t device_;
    std::thread thread_;
};

class TickingRediscoveryManager : public RediscoveryManager {
public:
    TickingRediscoveryManager() { time_scale = 120; } // a tick every half second
};

// With nothing asked of it, the manager's tick starts a pass that takes each due target once; a
// device answering a malformed value fails its own population only, and the pass goes on; a
// client's unknown session peer is added by that pass and rediscovered after it; later ticks find
// nothing due.
TEST_F(TickingRediscoveryManager, TicksRediscoverEveryDueTargetOnceAndTheirNewPeers)
{
    const uint32_t peer = add_device({"1.13", 1, 2}, false);
    const uint32_t client = add_device({"1.13", 0, 1});
    const uint32_t broken = add_device({"1.13", 0, 2});
    fault(broken, "getNetwork", VORN_DEVICE_SIM_FAULT_RAW_BODY, 0, "<tamsu:getNetworkResponse><networkParams>");
    const uint32_t host = add_device({"1.4", 1, 1});
    const uint32_t old = add_device({"0.9", 0, 2});
    ASSERT_EQ(vorn_device_sim_set_setting(sim, client, "SessionState", "<p><connected>true</connected></p>"), VALT_OK);
    ASSERT_EQ(vorn_device_sim_set_setting(sim, client, "ConnectedSessionInfo",
                                          "<p><sleeping>false</sleeping><peer><address>" + address_of(peer) +
                                              "</address><macAddr>" + target(peer).mac_address + "</macAddr></peer></p>"),
              VALT_OK);
    for (uint32_t d : {client, host, old, peer})
        EXPECT_TRUE(wait_stored(d)) << d << log_text();
    EXPECT_EQ(failed_mark(broken), "true");
    EXPECT_EQ(row_counts(broken), rows{});
    const size_t ticks = handled(2);
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return handled(2) >= ticks + 3; }));
    for (uint32_t d : {client, host, old, peer}) {
        EXPECT_EQ(populations(d), 1u) << d;
        EXPECT_EQ(failed_mark(d), "false") << d;
    }
    EXPECT_FALSE(row_counts(peer).empty());
    EXPECT_NE(log_text().find("vorn_core_rediscovery_populate_target failed for unique ID: " +
                              std::string(target(broken).unique_id_string)),
              std::string::npos);
    // without a session manager the asynchronous rediscoveries end without a poll
    EXPECT_EQ(log_text().find("valt_vorn_core_session_poll_target failed"), std::string::npos);
}

// Scheduling while a get-next message is pending counts as success and queues nothing more; the
// pass then takes each due target once.
TEST_F(RediscoveryManager, ScheduleWhilePendingSucceedsAndRunsOnce)
{
    const uint32_t slow = add_device({"1.13", 0, 1});
    const uint32_t due = add_device({"1.13", 1, 1});
    {
        Busy busy(*this, slow);
        EXPECT_EQ(valt_vorn_core_rediscovery_do_rediscovery(), 0);
        EXPECT_EQ(queued(), 1u);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(valt_vorn_core_rediscovery_do_rediscovery(), 0);
        EXPECT_EQ(queued(), 1u) << "one get-next message";
        busy.finish();
        EXPECT_EQ(busy.result, 0);
    }
    ASSERT_TRUE(wait_stored(due));
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return queued() == 0 && handled(4) >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(populations(due), 1u);
    EXPECT_EQ(populations(slow), 1u);
    // the pending get-next, then the one after the due target, which finds none
    EXPECT_EQ(handled(4), 2u) << log_text();

    // a request marks a target that is not due and schedules a pass for it
    EXPECT_EQ(valt_vorn_core_rediscovery_rediscover(&target(due)), 0);
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return populations(due) == 2; }));
    EXPECT_EQ(populations(slow), 1u);
}

// A post that fails after the flag was taken (the manager's queue is full) gives the flag back:
// the next request schedules a pass again.
TEST_F(RediscoveryManager, FailedPostGivesThePendingFlagBack)
{
    const uint32_t slow = add_device({"1.13", 0, 1});
    const uint32_t due = add_device({"1.13", 1, 1});
    {
        Busy busy(*this, slow);
        int rc = 0;
        while ((rc = send_ignored()) == 0) {
        }
        ASSERT_EQ(rc, VALT_ERR_TIMEOUT) << "the queue is full";
        EXPECT_EQ(valt_vorn_core_rediscovery_do_rediscovery(), VALT_ERR_FAILURE);
        EXPECT_NE(log_text().find("vorn_core_rediscovery_schedule_get_next_rediscover: "
                                  "valt_vorn_core_common_send_message failed"),
                  std::string::npos);
    }
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return queued() == 0; }));
    EXPECT_FALSE(stored(due));
    EXPECT_EQ(valt_vorn_core_rediscovery_do_rediscovery(), 0);
    EXPECT_TRUE(wait_stored(due)) << "a pass ran";
}

// What a blocking request answers, and what it records on the target.
TEST_F(RediscoveryManager, BlockingRequestAnswersTheOutcome)
{
    const uint32_t good = add_device({"1.13", 0, 1});
    const uint32_t faulty = add_device({"1.13", 1, 2});
    const uint32_t off = add_device({"1.4", 0, 1});
    const uint32_t moved = add_device({"1.4", 0, 1});
    const uint32_t unknown = add_device({"1.4", 1, 1}, false);

    EXPECT_EQ(valt_vorn_core_rediscovery_rediscover_blocking(&target(faulty)), 0);
    const std::vector<std::string> before = rows_of(faulty);
    ASSERT_FALSE(before.empty());
    fault(faulty, "getCertificateStore/7", VORN_DEVICE_SIM_FAULT_SOAP_FAULT, 0, "slot unreadable");
    ASSERT_EQ(vorn_device_sim_set_present(sim, off, false), VALT_OK);
    // another device answers at the moved target's stored address and at its host name's
    ASSERT_TRUE(sql("SELECT set_target_ip_address(0, ?, ?, ?, ?)",
                    {vorn_db_test::Param::of(target(moved).mac_address),
                     vorn_db_test::Param::of(target(moved).unique_id_string), vorn_db_test::Param::of(address_of(good)),
                     vorn_db_test::Param::of(address_of(good))}));

    struct outcome {
        const char *what;
        uint32_t device;
        int result;
        const char *failed;
    };
    const outcome cases[] = {
        {"stored", good, 0, "false"},
        {"certificate 7 unreadable", faulty, 0, "true"},
        {"switched off", off, VALT_ERR_TIMEOUT, "true"},
        {"another device at its address", moved, VALT_ERR_NOT_FOUND, "true"},
        {"not stored", unknown, VALT_ERR_FAILURE, ""},
    };
    for (const outcome &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(valt_vorn_core_rediscovery_rediscover_blocking(&target(c.device)), c.result);
        EXPECT_EQ(failed_mark(c.device), c.failed);
    }
    EXPECT_EQ(rows_of(faulty), before) << "the failed population left every row as it was";
    EXPECT_EQ(value(moved, "targets", "online_status::text"), "0");
    EXPECT_EQ(valt_vorn_core_rediscovery_rediscover_blocking(nullptr), VALT_ERR_NULL);

    ASSERT_EQ(valt_vorn_core_system_reset(), 0);
    EXPECT_EQ(valt_vorn_core_rediscovery_rediscover_blocking(&target(good)), VALT_ERR_STATE);
    EXPECT_EQ(valt_vorn_core_rediscovery_do_rediscovery(), VALT_ERR_STATE);
    EXPECT_EQ(valt_vorn_core_rediscovery_rediscover(&target(good)), VALT_ERR_STATE);
    for (const std::string &password : device_passwords())
        EXPECT_EQ(log_text().find(password), std::string::npos);
}

}  // namespace
}  // namespace vorn_core_rediscovery_test

namespace vorn_core_rediscovery_test {
namespace {

// The "Rediscovery Manager" section holds two rows of the two known names; the same name twice
// passes.  A section that does not fails the whole start of the system; an empty one fails it as
// the reader's failure (the reader finds no row).
TEST_F(RediscoveryManager, SectionOfTwoKnownRows)
{
    ASSERT_EQ(valt_vorn_core_system_reset(), 0);
    const std::string section = "core_manager_id = 13";
    auto rows = [&](const std::vector<std::string> &names) {
        const SQLRETURN deleted = db.exec("DELETE FROM core_configuration WHERE " + section);
        EXPECT_TRUE(SQL_SUCCEEDED(deleted) || deleted == SQL_NO_DATA) << db.diagnostics();
        for (const std::string &name : names)
            EXPECT_TRUE(sql("INSERT INTO core_configuration (core_manager_id, name, value) VALUES (13, ?, '300')",
                            {vorn_db_test::Param::of(name)}));
    };
    struct section_case {
        std::vector<std::string> names;
        const char *refusal; // null: accepted
    };
    const section_case cases[] = {
        {{}, "valt_vorn_core_database_get_core_configuration_all_parameters failed"},
        {{"rediscovery_period"}, "expected 2 parameters, found 1"},
        {{"rediscovery_period", "rediscovery_period", "rediscovery_period"}, "expected 2 parameters, found 3"},
        {{"rediscovery_period", "rediscovery_interval"}, "configuration parameter rediscovery_interval not recognized"},
        {{"rediscovery_period", "rediscovery_period"}, nullptr},
        {{"lockdown_firmware_pending_reboot_rediscovery_period", "rediscovery_period"}, nullptr},
    };
    const vorn_core_database_credentials credentials = vorn_core_test::credentials();
    for (const section_case &c : cases) {
        SCOPED_TRACE(c.names.size());
        rows(c.names);
        if (c.refusal == nullptr) {
            EXPECT_EQ(valt_vorn_core_system_init(&credentials), 0);
            EXPECT_EQ(valt_vorn_core_system_reset(), 0);
        } else {
            EXPECT_EQ(valt_vorn_core_system_init(&credentials), VALT_ERR_FAILURE);
            EXPECT_NE(log_text().find(std::string("vorn_core_rediscovery_init_get_configuration: ") + c.refusal),
                      std::string::npos)
                << c.refusal;
            EXPECT_EQ(log_text().find("vorn_core_rediscovery_init_get_configuration: expected 2 parameters, found 0"),
                      std::string::npos);
        }
    }
    rows({"rediscovery_period", "lockdown_firmware_pending_reboot_rediscovery_period"});
}

}  // namespace
}  // namespace vorn_core_rediscovery_test
