// The event manager in a started system: simulated devices on this process's own loopback
// addresses send their device status events through the library's event server, the manager
// records them in the private database and invokes a test registrant.  Stored and unknown
// senders, the events it drops, its bounded queue behind a held worker, the worker counts it
// refuses, and the relay of address notices.  The recording services of the test support stand in
// for the rediscovery manager and count the rediscoveries asked for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "valt_vorn_log.h"
#include "vorn_core_event_services.h"
#include "vorn_core_event_test.h"
#include "vorn_core_peering.h"
#include "vorn_core_test_sim.h"

namespace vorn_core_event_test {
namespace {

using vorn_db_test::Param;

constexpr uint32_t kStatus = VORN_CORE_EVENT_CALLBACK_DEVICE_STATUS;
constexpr uint32_t kNotice = VORN_CORE_EVENT_CALLBACK_TARGET_IP_ADDRESS_CHANGED;

const char *const kLost = "vorn_core_event_dalocl_event_cback: valt_rtos_queue_put failed, event lost";
const char *const kWorkerFailed = "event slave thread 0: vorn_core_event_process_dalocl_event failed";
const char *const kHandlerFailed =
    "vorn_core_event_process_dalo_device_status_event: valt_vorn_core_common_process_dalo_event failed";

class EventManager : public EventTest {
public:
    int rediscoveries() { return vorn_core_test::calls().rediscovery_requests; }
    std::string uid(uint32_t device) { return target(device).unique_id_string; }
    // With one worker every event sent before is done once a quiet device's status has come through.
    void settle()
    {
        if (!quiet) {
            quiet = add_device({});
            store_online(*quiet, firmware_of(*quiet));
        }
        const size_t before = received.count(kStatus, uid(*quiet));
        send_status(*quiet, firmware_of(*quiet));
        ASSERT_TRUE(received.wait_count(kStatus, before + 1, uid(*quiet))) << log_text();
    }
    size_t targets() { return std::stoul(db.scalar("SELECT count(*) FROM targets").value_or("0")); }
    // Normal ends of the workers so far.
    size_t worker_exits()
    {
        size_t count = 0;
        for (uint32_t i = 0; i < VORN_CORE_EVENT_MAX_SLAVE_THREADS; ++i)
            count += logged("event slave thread " + std::to_string(i) + ": exiting normally");
        return count;
    }

    std::optional<uint32_t> quiet;
};

// Stored targets: the event is recorded and handed on; what changed since the target was stored
// asks for a rediscovery (an address change is announced first).
TEST_F(EventManager, DeviceStatusOfAStoredTargetIsHandedOnAndAsksForWhatChanged)
{
    ASSERT_EQ(restart("1"), 0);
    struct status_case {
        const char *what;
        bool online;
        bool moved;
        bool other_firmware;
        int rediscoveries;
    };
    const std::vector<status_case> cases = {
        {"online where it is stored, the stored firmware", true, false, false, 0},
        {"another firmware than the stored one", true, false, true, 1},
        {"offline before", false, false, false, 1},
        {"at another address than the stored one", true, true, false, 1},
    };
    for (const status_case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t d = add_device({"1.13", c.moved ? 1 : 0});
        const std::string firmware = firmware_of(d);
        store_online(d, firmware);
        if (!c.online) {
            ASSERT_TRUE(sql("UPDATE targets SET online_status = 0 WHERE target_id = get_target_id(?, ?, ?)",
                            {Param::of(target(d).target_type), Param::of(target(d).mac_address), Param::of(uid(d))}));
        }
        if (c.moved) {
            ASSERT_TRUE(sql("UPDATE ip_addresses SET ip_address = '10.255.1.9' WHERE ip_address = ?",
                            {Param::of(address_of(d))}));
        }
        const int before = rediscoveries();
        const std::string version = c.other_firmware ? firmware + ".1" : firmware;
        send_status(d, version);
        ASSERT_TRUE(received.wait_count(kStatus, 1, uid(d))) << log_text();
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_EQ(rediscoveries() - before, c.rediscoveries);
        const std::vector<invocation> status = received.seen(kStatus, uid(d));
        ASSERT_EQ(status.size(), 1u);
        EXPECT_EQ(status[0].version, version);
        EXPECT_EQ(status[0].mac, target(d).mac_address);
        EXPECT_EQ(status[0].length, sizeof(valt_vorn_dalocl_device_status_event));
        EXPECT_EQ(received.last_source(), static_cast<int32_t>(VORN_CORE_MANAGER_EVENT));
        EXPECT_EQ(value(d, "ip_addresses", "ip_address"), address_of(d));
        EXPECT_EQ(value(d, "targets", "online_status"), "1");
        // an address change is announced before the event is handed on
        const std::vector<invocation> all = received.seen(0, uid(d));
        ASSERT_EQ(all.size(), c.moved ? 2u : 1u);
        if (c.moved) {
            EXPECT_EQ(all[0].bits, kNotice);
            EXPECT_EQ(all[0].mac, target(d).mac_address);
        }
    }
}

TEST_F(EventManager, AnEventFromAnUnknownDeviceAddsItAsATargetAndAsksForItsRediscovery)
{
    ASSERT_EQ(restart("1"), 0);
    const uint32_t host = add_device({"1.13", 1}, false);
    send_status(host, "4.2.0");
    ASSERT_TRUE(received.wait_count(kStatus, 1, uid(host))) << log_text();
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(value(host, "targets", "'stored'"), "stored");
    EXPECT_EQ(value(host, "targets", "online_status"), "1");
    EXPECT_EQ(value(host, "targets", "(update_requested IS NOT NULL)::int"), "1");
    EXPECT_EQ(value(host, "ip_addresses", "ip_address"), address_of(host));
    // the new target came online, and has no firmware version stored yet
    EXPECT_EQ(rediscoveries(), 2);
    EXPECT_EQ(received.count(kNotice), 0u) << "a new target did not move";
}

// Events whose head cannot be trusted or used are dropped, each with one line of the worker (and
// its cause), and change nothing in the database.
TEST_F(EventManager, EventsWithABlankOrForeignHeadAreDroppedAndLoggedOnce)
{
    ASSERT_EQ(restart("1"), 0);
    ASSERT_NO_FATAL_FAILURE(settle());
    const uint32_t other = add_device({});
    const uint32_t gone = add_device({});
    ASSERT_EQ(vorn_device_sim_set_present(sim, gone, false), VALT_OK);
    struct drop_case {
        const char *what;
        std::string member, value;
        std::string cause; // the line that says why
    };
    const std::string fake_mac = "02:00:00:00:00:99";
    std::vector<drop_case> cases = {
        {"blank address", "ipAddress", "", "vorn_core_event_process_dalo_event_common: blank IP address, ignoring event"},
        {"a MAC address the device does not have", "macAddr", fake_mac,
         "vorn_core_event_process_dalo_event_common: event from MAC " + fake_mac + " but the device at "},
        {"another device's address", "ipAddress", address_of(other),
         "but the device at " + address_of(other) + " has MAC " + target(other).mac_address + ", ignoring event"},
        {"a MAC address longer than one", "macAddr", "02:00:00:00:00:99:77",
         "vorn_core_event_process_dalo_event_common: too long MAC address string 20"},
        {"a host name in place of the address", "ipAddress", "device-7.example",
         "vorn_core_event_process_dalo_event_common: invalid IP address device-7.example, ignoring event"},
        {"the address of a device that does not answer", "ipAddress", address_of(gone), kHandlerFailed},
    };
    for (const drop_case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t d = add_device({}, false);
        ASSERT_NO_FATAL_FAILURE(set_event_id(d, c.member, c.value));
        const size_t targets_before = targets();
        const size_t failures = logged(kWorkerFailed), causes = logged(c.cause), handler = logged(kHandlerFailed);
        send_status(d, "4.2.0");
        ASSERT_TRUE(wait_logged(kWorkerFailed, failures + 1)) << log_text();
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_EQ(logged(kWorkerFailed), failures + 1);
        EXPECT_EQ(logged(c.cause), causes + 1) << c.cause;
        EXPECT_EQ(logged(kHandlerFailed), handler + 1);
        EXPECT_EQ(received.count(kStatus, uid(d)), 0u);
        EXPECT_EQ(targets(), targets_before) << "nothing stored";
        EXPECT_EQ(value(d, "targets", "'stored'"), "no row");
    }
    EXPECT_EQ(rediscoveries(), 0);
}

// One worker held in a callback: the queue takes a hundred more events and loses the next with one
// line; once the worker goes on it processes all that were queued.
TEST_F(EventManager, AHeldWorkerLeavesAHundredEventsQueuedAndTheNextIsLost)
{
    // the queue's room, written out: the test must not move with the constant
    constexpr uint32_t kRoom = 100;
    ASSERT_EQ(restart("1"), 0);
    const uint32_t d = add_device({});
    const std::string firmware = firmware_of(d);
    store_online(d, firmware);
    received.hold(kStatus);
    send_status(d, firmware);
    ASSERT_TRUE(received.wait_held(1)) << log_text();
    auto queued = [&] {
        uint32_t count = 0;
        EXPECT_EQ(valt_rtos_queue_num_msgs(manager()->queue, &count), 0);
        return count;
    };
    for (uint32_t i = 0; i < kRoom; ++i)
        send_status(d, firmware);
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return queued() == kRoom; })) << queued();
    EXPECT_EQ(logged(kLost), 0u);
    EXPECT_EQ(vorn_core_event_events_lost(manager()), 0u);
    send_status(d, firmware);
    ASSERT_TRUE(wait_logged(kLost, 1)) << log_text();
    EXPECT_EQ(vorn_core_event_events_lost(manager()), 1u) << "counted as well as logged";
    EXPECT_EQ(queued(), kRoom);
    received.release();
    // one worker, one reverse look-up, device request and database call after the other: minutes
    // on a loaded machine
    ASSERT_TRUE(wait_done(2 + kRoom)) << events_done() << " done\n" << log_text();
    EXPECT_EQ(vorn_core_event_events_finished(manager()), 1 + kRoom);
    EXPECT_EQ(logged(kWorkerFailed), 0u) << log_text();
    EXPECT_EQ(received.count(kStatus, uid(d)), 1 + kRoom);
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(received.count(kStatus, uid(d)), 1 + kRoom);
    EXPECT_EQ(logged(kLost), 1u);
    EXPECT_EQ(vorn_core_event_events_lost(manager()), 1u);
    // the only worker reports its 100th event
    EXPECT_EQ(logged("Event Manager slave thread 0: 100 messages, avg "), 1u);
}

// num_slave_threads: a count the workers' flag group cannot hold, or none at all, is refused;
// the configuration reader's number forms give their counts.  Every worker started stops with
// its normal line at the next reset.  A section of two rows, of another key or of none fails init.
TEST_F(EventManager, WorkerCountsOutsideOneToThirtyOneAreRefused)
{
    struct count_case {
        std::string value;
        uint32_t workers; // 0: refused
    };
    const std::vector<count_case> cases = {
        {"0", 0}, {"32", 0}, {"4294967296", 0}, {"-1", 0}, {"many", 0}, {"0x4", 4}, {"010", 8}, {"1", 1}, {"3", 3},
    };
    for (const count_case &c : cases) {
        SCOPED_TRACE(c.value);
        const size_t exits = worker_exits();
        const uint32_t running = manager() ? manager()->num_slave_threads : 0;
        const int rc = restart(c.value.c_str());
        // the reset stopped each worker that ran, with its normal line
        EXPECT_EQ(worker_exits() - exits, running);
        if (c.workers == 0) {
            EXPECT_EQ(rc, VALT_ERR_FAILURE);
            EXPECT_EQ(manager(), nullptr);
            EXPECT_EQ(logged("vorn_core_event_init_get_configuration: configuration parameter num_slave_threads has "
                             "invalid value " + c.value + "\n"),
                      1u);
            continue;
        }
        ASSERT_EQ(rc, 0);
        ASSERT_NE(manager(), nullptr);
        EXPECT_EQ(manager()->num_slave_threads, c.workers);
        // every worker cleared its bit
        EXPECT_TRUE(vorn_core_test::wait_until([&] {
            uint32_t seen = 0;
            valt_rtos_event_get(manager()->slave_state, (1u << c.workers) - 1, 0, &seen, VALT_RTOS_NO_WAIT);
            return seen == 0;
        }));
    }
    // a section of two rows, or with the key spelled otherwise
    ASSERT_TRUE(sql("INSERT INTO core_configuration (core_manager_id, name, value) VALUES (3, 'num_slave_threads2', '4')"));
    EXPECT_EQ(restart("4"), VALT_ERR_FAILURE);
    EXPECT_EQ(logged("vorn_core_event_init_get_configuration: expected 1 parameters, found 2"), 1u);
    ASSERT_TRUE(sql("DELETE FROM core_configuration WHERE core_manager_id = 3 AND name = 'num_slave_threads'"));
    EXPECT_EQ(restart(nullptr), VALT_ERR_FAILURE);
    EXPECT_EQ(logged("vorn_core_event_init_get_configuration: configuration parameter num_slave_threads2 not "
                     "recognized"),
              1u);
    // an empty section: the reader finds no row
    ASSERT_TRUE(sql("DELETE FROM core_configuration WHERE core_manager_id = 3"));
    EXPECT_EQ(restart(nullptr), VALT_ERR_FAILURE);
    EXPECT_EQ(logged("vorn_core_event_init_get_configuration: "
                     "valt_vorn_core_database_get_core_configuration_all_parameters failed"),
              1u);
    EXPECT_EQ(logged("vorn_core_event_init_get_configuration: expected 1 parameters, found 0"), 0u);
    ASSERT_TRUE(sql("INSERT INTO core_configuration (core_manager_id, name, value) VALUES (3, 'num_slave_threads', '4')"));
    EXPECT_EQ(restart("4"), 0);
}

// An init that cannot have a connection for every worker stops the workers it started (each with
// its normal line), gives every connection back and fails; a reset right after an init, before any
// start, stops every worker, also one just created.
TEST_F(EventManager, AFailedInitStopsTheWorkersItStartedAndAResetRightAfterInitStopsThemAll)
{
    ASSERT_EQ(valt_vorn_core_peering_reset(), 0); // its registration goes with the event manager
    ASSERT_EQ(valt_vorn_core_event_reset(), 0);
    ASSERT_TRUE(sql("UPDATE core_configuration SET value = '4' WHERE core_manager_id = 3 AND name = 'num_slave_threads'"));
    // takes every free connection of the pool
    auto drain = [] {
        std::vector<vorn_core_database_connection *> taken;
        vorn_core_database_connection *connection = nullptr;
        while (valt_vorn_core_database_get_connection(&connection) == 0)
            taken.push_back(connection);
        return taken;
    };
    auto give_back = [](std::vector<vorn_core_database_connection *> &taken, size_t count) {
        for (; count > 0 && !taken.empty(); --count) {
            EXPECT_EQ(valt_vorn_core_database_free_connection(taken.back()), 0);
            taken.pop_back();
        }
    };
    std::vector<vorn_core_database_connection *> held = drain();
    ASSERT_GE(held.size(), 3u);
    // the section's check and the manager's own connection take one each, two workers get theirs
    give_back(held, 3);
    const size_t exits = worker_exits();
    EXPECT_EQ(valt_vorn_core_event_init(), VALT_ERR_FAILURE);
    EXPECT_EQ(manager(), nullptr);
    EXPECT_EQ(logged("vorn_core_event_init_slaves: valt_vorn_core_database_get_connection() failed"), 2u)
        << log_text();
    EXPECT_EQ(worker_exits() - exits, 2u) << "the two workers started";
    std::vector<vorn_core_database_connection *> free_again = drain();
    EXPECT_EQ(free_again.size(), 3u) << "every connection is back";
    give_back(free_again, free_again.size());
    give_back(held, held.size());

    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const size_t before = worker_exits();
        ASSERT_EQ(valt_vorn_core_event_init(), 0);
        ASSERT_EQ(valt_vorn_core_event_reset(), 0);
        EXPECT_EQ(worker_exits() - before, 4u);
    }
    ASSERT_EQ(restart(nullptr), 0);
    ASSERT_EQ(valt_vorn_core_peering_init(), 0);
    ASSERT_EQ(valt_vorn_core_peering_start(), 0);
    ASSERT_NO_FATAL_FAILURE(settle());
}

// The address notices of other managers reach the registrants on the manager's thread, through the
// entry point and through the services record; none without a manager.
TEST_F(EventManager, AddressNoticesReachTheRegistrant)
{
    vorn_core_target_id moved{};
    moved.target_type = 1;
    snprintf(moved.unique_id_string, sizeof moved.unique_id_string, "%s", "moved-host-1");
    snprintf(moved.mac_address, sizeof moved.mac_address, "%s", "02:00:00:00:01:01");
    EXPECT_EQ(valt_vorn_core_event_target_ip_address_changed(&moved), 0);
    ASSERT_TRUE(received.wait_count(kNotice, 1, "moved-host-1"));
    const std::vector<invocation> notices = received.seen(kNotice, "moved-host-1");
    EXPECT_EQ(notices[0].mac, "02:00:00:00:01:01");
    EXPECT_EQ(notices[0].length, sizeof(vorn_core_target_id));
    EXPECT_EQ(received.last_source(), static_cast<int32_t>(VORN_CORE_MANAGER_EVENT));
    EXPECT_EQ(vorn_core_call_service(&vorn_core_event_services::target_ip_address_changed,
                                     static_cast<const vorn_core_target_id *>(&moved)),
              0);
    ASSERT_TRUE(received.wait_count(kNotice, 2, "moved-host-1"));
    EXPECT_EQ(received.count(kStatus), 0u);

    // a registrant of another bit is not invoked
    registrant other;
    ASSERT_EQ(valt_vorn_core_event_register_callback(registrant::callback, &other, kStatus), 0);
    EXPECT_EQ(valt_vorn_core_event_target_ip_address_changed(&moved), 0);
    ASSERT_TRUE(received.wait_count(kNotice, 3, "moved-host-1"));
    EXPECT_EQ(other.count(0), 0u);
    ASSERT_EQ(valt_vorn_core_event_register_callback(registrant::callback, &other, 0), 0);

    EXPECT_EQ(valt_vorn_core_event_target_ip_address_changed(nullptr), VALT_ERR_NULL);
    ASSERT_EQ(valt_vorn_core_event_reset(), 0);
    EXPECT_EQ(valt_vorn_core_event_target_ip_address_changed(&moved), VALT_ERR_STATE);
    EXPECT_EQ(vorn_core_call_service(&vorn_core_event_services::target_ip_address_changed,
                                     static_cast<const vorn_core_target_id *>(&moved)),
              VALT_ERR_STATE);
    EXPECT_EQ(valt_vorn_core_event_register_callback(registrant::callback, &other, kNotice), VALT_ERR_STATE);
    ASSERT_EQ(restart("4"), 0);
    EXPECT_EQ(valt_vorn_core_event_init(), VALT_ERR_STATE) << "a second record";
    EXPECT_EQ(valt_vorn_core_event_start(), VALT_ERR_STATE) << "started already";
}

// A burst of two thousand events (one thousand in the sanitizer builds) from twenty devices at
// once, with malformed ones among them: the library's event server answers every one (a fault for
// what it cannot read), and each event it took is handed on or logged as lost once by the
// manager's intake (what finds its queue full).
TEST_F(EventManager, BurstsOfThousandsAreAnsweredAndEachEventIsHandedOnOrLoggedLostOnce)
{
    constexpr uint32_t kDevices = 20, kEvents = VORN_CORE_EVENT_TEST_BURST, kSenders = 8;
    std::vector<uint32_t> devices;
    for (uint32_t i = 0; i < kDevices; ++i) {
        devices.push_back(add_device({}));
        store_online(devices.back(), firmware_of(devices.back()));
    }
    const vorn_device_sim_identity first = [&] {
        vorn_device_sim_identity id;
        EXPECT_EQ(vorn_device_sim_get_identity(sim, devices[0], &id), VALT_OK);
        return id;
    }();
    const std::string id_params = "<eventIdParams><uniqueId>" + first.unique_id + "</uniqueId><macAddr>" +
                                  first.mac_addr + "</macAddr><ipAddress>" + first.address +
                                  "</ipAddress><deviceType>client</deviceType></eventIdParams>";
    const std::string params = "<deviceStatusParams><version>1</version><versionMajor>1</versionMajor>"
                               "<versionMinor>0</versionMinor><buildId>b</buildId></deviceStatusParams>";
    // events the library cannot read: no head, no unique id, a MAC address of 300 characters, no
    // parameters
    const std::vector<std::string> malformed = {
        "<tamsu:eventDeviceStatus>" + params + "</tamsu:eventDeviceStatus>",
        "<tamsu:eventDeviceStatus><eventIdParams><macAddr>" + first.mac_addr +
            "</macAddr><deviceType>client</deviceType></eventIdParams>" + params + "</tamsu:eventDeviceStatus>",
        "<tamsu:eventDeviceStatus><eventIdParams><uniqueId>u</uniqueId><macAddr>" + std::string(300, 'm') +
            "</macAddr><deviceType>client</deviceType></eventIdParams>" + params + "</tamsu:eventDeviceStatus>",
        "<tamsu:eventDeviceStatus>" + id_params + "</tamsu:eventDeviceStatus>",
    };
    constexpr uint32_t kMalformedEvery = 20; // one in twenty
    const size_t lost_before = logged("vorn_core_event_dalocl_event_cback:");
    const uint32_t manager_lost_before = vorn_core_event_events_lost(manager());
    const uint32_t library_lost_before = library_lost();
    const uint32_t done_before = events_done();
    std::atomic<uint32_t> next{0}, answered{0}, faulted{0}, unanswered{0};
    // read once: the senders must not share the test's database connection
    const std::string url = event_url();
    std::vector<std::thread> senders;
    for (uint32_t t = 0; t < kSenders; ++t)
        senders.emplace_back([&] {
            for (uint32_t n = next++; n < kEvents; n = next++) {
                vorn_device_sim_event_result result;
                const uint32_t device = devices[n % kDevices];
                const int32_t rc = n % kMalformedEvery == 0
                                       ? vorn_device_sim_send_raw_event(
                                             sim, devices[0], url,
                                             malformed[(n / kMalformedEvery) % malformed.size()], &result)
                                       : vorn_device_sim_send_event(sim, device, url, "eventDeviceStatus", "", &result);
                if (rc != VALT_OK)
                    ++unanswered;
                else if (result.soap_error != 0)
                    ++faulted;
                else
                    ++answered;
            }
        });
    for (std::thread &t : senders)
        t.join();
    const uint32_t bad = kEvents / kMalformedEvery;
    EXPECT_EQ(unanswered.load(), 0u) << "the event server answered every event";
    EXPECT_EQ(faulted.load(), bad) << "with a fault for each malformed one";
    EXPECT_EQ(answered.load(), kEvents - bad);
    // every event the library took is accounted for once the workers are done: handed on, or lost
    // (counted, and logged once) by the manager's intake, whose queue was full, or by the library's
    // own queue
    auto handed_on = [&] {
        size_t count = 0;
        for (uint32_t d : devices)
            count += received.count(kStatus, uid(d));
        return count;
    };
    // the library counts what it loses before it answers
    const uint32_t taken = kEvents - bad - (library_lost() - library_lost_before);
    EXPECT_TRUE(wait_done(done_before + taken)) << events_done() - done_before << " done of " << taken;
    const size_t lost = vorn_core_event_events_lost(manager()) - manager_lost_before;
    EXPECT_EQ(handed_on() + lost, taken) << handed_on() << " handed on, " << lost << " lost";
    EXPECT_EQ(logged("vorn_core_event_dalocl_event_cback:") - lost_before, lost) << "each lost one logged once";
    EXPECT_EQ(logged(kLost) - lost_before, lost) << "a full queue, nothing else";
    EXPECT_EQ(logged("vorn_core_event_process_dalocl_event failed"), 0u);
    // and the server goes on taking events
    const size_t before = received.count(kStatus, uid(devices[1]));
    send_status(devices[1], firmware_of(devices[1]));
    EXPECT_TRUE(received.wait_count(kStatus, before + 1, uid(devices[1])));
}

// ---- the dispatcher on the test's thread, for every class ------------------------------------------

// An entry as the intake makes it, with the head of the device's events and room for the class's
// record (or the size given).
vorn_core_event_queue_entry *make_entry(const vorn_device_sim_identity &device, uint32_t class_id, uint32_t code_id,
                                        uint32_t size)
{
    auto *entry = static_cast<vorn_core_event_queue_entry *>(valt_rtos_mem_alloc(sizeof(vorn_core_event_queue_entry)));
    std::memset(entry, 0, sizeof *entry);
    entry->class_id = class_id;
    entry->code_id = code_id;
    entry->size = size;
    entry->data = valt_rtos_mem_alloc(size);
    std::memset(entry->data, 0, size);
    if (size >= sizeof(valt_vorn_dalocl_event_endpoint)) {
        auto *head = static_cast<valt_vorn_dalocl_event_endpoint *>(entry->data);
        snprintf(head->unique_id, sizeof head->unique_id, "%s", device.unique_id.c_str());
        snprintf(head->mac_addr, sizeof head->mac_addr, "%s", device.mac_addr.c_str());
        snprintf(head->ip_address, sizeof head->ip_address, "%s", device.address.c_str());
        head->device_type = static_cast<uint32_t>(device.device_type);
    }
    return entry;
}

class EventDispatcher : public EventManager {
public:
    vorn_device_sim_identity identity(uint32_t device)
    {
        vorn_device_sim_identity id;
        EXPECT_EQ(vorn_device_sim_get_identity(sim, device, &id), VALT_OK);
        return id;
    }
    int dispatch(vorn_core_event_queue_entry *entry)
    {
        return vorn_core_event_process_dalocl_event(manager(), entry, link.connection);
    }
    bool stored(uint32_t device) { return value(device, "targets", "'stored'") == "stored"; }
};

// The nine classes: an unknown sender becomes a target for six of them; the download status and
// the two on-screen query results of an unknown sender are dropped as handled.  Each known sender's
// event reaches the class's callback bit with the whole record.
TEST_F(EventDispatcher, EachClassReachesItsCallbackBitAndOnlySomeAddUnknownSenders)
{
    struct class_case {
        uint32_t class_id, code_id, size, bit;
        bool adds_unknown;
        const char *handler;
    };
    const std::vector<class_case> cases = {
        {0x1, 0, sizeof(valt_vorn_dalocl_download_status_event), 0x10000, false,
         "vorn_core_event_process_dalo_download_status_event"},
        {0x2, 1, sizeof(valt_vorn_dalocl_usb_auth_failure_event), 0x20000, true,
         "vorn_core_event_process_dalo_usb_authorization_failure_event"},
        {0x4, 2, sizeof(valt_vorn_dalocl_host_processor_power_status_event), 0x40000, true,
         "vorn_core_event_process_dalo_host_processor_power_status_event"},
        {0x8, 3, sizeof(valt_vorn_dalocl_session_status_event), 0x80000, true,
         "vorn_core_event_process_dalo_session_status_event"},
        {0x10, 4, sizeof(valt_vorn_dalocl_event_log_status_event), 0x100000, true,
         "vorn_core_event_process_dalo_event_log_status_event"},
        {0x20, 5, sizeof(valt_vorn_dalocl_osd_user_query_result_event), 0x200000, false,
         "vorn_core_event_process_dalo_osd_user_query_result_event"},
        {0x40, 6, sizeof(valt_vorn_dalocl_osd_text_list_query_result_event), 0x800000, false,
         "vorn_core_event_process_dalo_osd_text_list_query_result_event"},
        {0x80, 7, sizeof(valt_vorn_dalocl_device_status_event), 0x400000, true,
         "vorn_core_event_process_dalo_device_status_event"},
        {0x100, 8, sizeof(valt_vorn_dalocl_vorn_heartbeat_status_event), 0x1000000, true,
         "vorn_core_event_process_dalo_vorn_heartbeat_status_event"},
    };
    for (const class_case &c : cases) {
        SCOPED_TRACE(c.handler);
        const uint32_t d = add_device({}, false);
        const vorn_device_sim_identity id = identity(d);
        const std::string unknown_line =
            std::string(c.handler) + ": found unknown target with MAC " + id.mac_addr + " and type 0";
        EXPECT_EQ(dispatch(make_entry(id, c.class_id, c.code_id, c.size)), 0) << log_text();
        EXPECT_EQ(stored(d), c.adds_unknown);
        EXPECT_EQ(logged(unknown_line), c.adds_unknown ? 0u : 1u);
        EXPECT_EQ(received.count(c.bit, id.unique_id), c.adds_unknown ? 1u : 0u);
        if (!c.adds_unknown) {
            ASSERT_NO_FATAL_FAILURE(store_target(d));
            ASSERT_NO_FATAL_FAILURE(store_online(d, firmware_of(d)));
            EXPECT_EQ(dispatch(make_entry(id, c.class_id, c.code_id, c.size)), 0) << log_text();
            EXPECT_EQ(received.count(c.bit, id.unique_id), 1u);
        }
        const std::vector<invocation> seen = received.seen(0, id.unique_id);
        ASSERT_EQ(seen.size(), 1u) << "one bit, once";
        EXPECT_EQ(seen[0].bits, c.bit);
        EXPECT_EQ(seen[0].length, c.size);
    }
}

// A client's session that connected or whose inventories changed has its settings read again; a
// host's, or another state, does not.
TEST_F(EventDispatcher, SessionStatusAsksAClientsRediscoveryForConnectionsAndInventoryChanges)
{
    struct session_case {
        int32_t type;
        uint32_t status;
        int rediscoveries;
    };
    const std::vector<session_case> cases = {
        {0, VALT_VORN_DALOCL_SESSION_CONNECTED, 1},       {0, VALT_VORN_DALOCL_USB_INVENTORY_CHANGE, 1},
        {0, VALT_VORN_DALOCL_MONITOR_INVENTORY_CHANGE, 1}, {0, VALT_VORN_DALOCL_SESSION_DISCONNECTED, 0},
        {1, VALT_VORN_DALOCL_SESSION_CONNECTED, 0},       {1, VALT_VORN_DALOCL_USB_INVENTORY_CHANGE, 0},
    };
    for (const session_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.status));
        const uint32_t d = add_device({"1.13", c.type});
        store_online(d, firmware_of(d));
        vorn_core_event_queue_entry *entry =
            make_entry(identity(d), 0x8, 3, sizeof(valt_vorn_dalocl_session_status_event));
        static_cast<valt_vorn_dalocl_session_status_event *>(entry->data)->status = c.status;
        const int before = rediscoveries();
        EXPECT_EQ(dispatch(entry), 0) << log_text();
        EXPECT_EQ(rediscoveries() - before, c.rediscoveries);
        EXPECT_EQ(received.count(0x80000, uid(d)), 1u);
    }
}

// Entries the dispatcher refuses: each logged with its reason and freed (the sanitizer build
// shows a leak).
TEST_F(EventDispatcher, EntriesOfNoClassOrTheWrongCodeOrSizeAreRefusedAndFreed)
{
    const uint32_t d = add_device({});
    store_online(d, firmware_of(d));
    struct bad_case {
        uint32_t class_id, code_id, size;
        std::string reason;
    };
    const std::vector<bad_case> cases = {
        {0x200, 9, sizeof(valt_vorn_dalocl_network_interface_status_event),
         "received event with invalid class id 512"},
        {0, 0, sizeof(valt_vorn_dalocl_device_status_event), "received event with invalid class id 0"},
        {0x400, 10, sizeof(valt_vorn_dalocl_device_status_event), "received event with invalid class id 1024"},
        {0x8, 4, sizeof(valt_vorn_dalocl_session_status_event), "received event with class id 8 but invalid code id 4"},
        {0x80, 7, sizeof(valt_vorn_dalocl_event_endpoint),
         "received event with class id 128 of 772 bytes, 1796 expected"},
        {0x80, 7, 16, "received event with class id 128 of 16 bytes, 1796 expected"},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(dispatch(make_entry(identity(d), c.class_id, c.code_id, c.size)), VALT_ERR_FAILURE);
        EXPECT_EQ(logged("vorn_core_event_process_dalocl_event: " + c.reason), 1u);
    }
    EXPECT_EQ(received.count(0, uid(d)), 0u);
    EXPECT_EQ(requests(d).size(), 0u) << "the device was not asked";
}

// What a user typed into an on-screen login form travels in the query result event: it is
// handed on, never logged, at any level of the daemon's log.
TEST_F(EventDispatcher, TheAnswerOfAnOnScreenQueryIsHandedOnAndNeverLogged)
{
    const char *const typed = "TypedLoginSecret-61c7";
    const uint32_t d = add_device({});
    store_online(d, firmware_of(d));
    vorn_core_event_queue_entry *entry =
        make_entry(identity(d), 0x40, 6, sizeof(valt_vorn_dalocl_osd_text_list_query_result_event));
    auto *result = static_cast<valt_vorn_dalocl_osd_text_list_query_result_event *>(entry->data);
    result->osd_text_list_field_result_array_size = 2;
    snprintf(result->osd_text_list_field_result_array[0].tag, sizeof result->osd_text_list_field_result_array[0].tag,
             "%s", "user");
    snprintf(result->osd_text_list_field_result_array[0].value,
             sizeof result->osd_text_list_field_result_array[0].value, "%s", "ward7");
    snprintf(result->osd_text_list_field_result_array[1].tag, sizeof result->osd_text_list_field_result_array[1].tag,
             "%s", "password");
    snprintf(result->osd_text_list_field_result_array[1].value,
             sizeof result->osd_text_list_field_result_array[1].value, "%s", typed);
    EXPECT_EQ(dispatch(entry), 0) << log_text();
    EXPECT_EQ(received.count(0x800000, uid(d)), 1u);
    // and through the library's event server, where the manager does not take it, with every line
    // of the library's
    ASSERT_NO_FATAL_FAILURE(vorn_core_test::log_library_at_every_level());
    EXPECT_EQ(send(d, "eventOsdTextListQueryResult",
                   std::string("<p><osdTextListQueryResultArray><osdTextListFieldResultParams><type>"
                               "fieldTypeListOptionalText</type><tag>password</tag><label>l</label><value>") +
                       typed + "</value></osdTextListFieldResultParams></osdTextListQueryResultArray></p>"),
              "");
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(received.count(0x800000, uid(d)), 1u) << "the manager takes device status events only";
    EXPECT_EQ(log_text().find(typed), std::string::npos);
}

}  // namespace
}  // namespace vorn_core_event_test
