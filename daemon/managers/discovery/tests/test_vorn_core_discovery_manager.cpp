// The discovery manager in a started system against simulated devices on this process's own
// loopback addresses and the private database: range scans step by step (their status values,
// cancel, a second scan), single probes of addresses and host names, and the refused arguments.
// The event and rediscovery managers are stood in for by the recording services of the test
// support, which show the address-change announcements and rediscovery requests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "vorn_core_discovery.h"
#include "vorn_core_discovery_manager.h"
#include "vorn_core_rediscovery_test.h"

namespace vorn_core_rediscovery_test {
namespace {

using vorn_db_test::Param;

// A device's answer is awaited this long: one held longer counts as no answer.
constexpr uint32_t answer_patience_ms = 2500;

class DiscoveryManager : public RediscoveryTest {
public:
    // read when the system starts the device library
    DiscoveryManager() { setenv("VORN_DALOCL_RECV_TIMEOUT_MS", std::to_string(answer_patience_ms).c_str(), 1); }
    std::string status(const std::string &name)
    {
        return db.scalar("SELECT value FROM core_status_values WHERE core_manager_id = 2 AND name = ?",
                         {Param::of(name)})
            .value_or("NULL");
    }
    // "<state>;<address>" of the progress value, the time stripped after checking it is there.
    std::string progress()
    {
        const std::string value = status("ip_address_scan_progress");
        const size_t stamp = value.rfind(';');
        if (stamp == std::string::npos || stamp + 1 == value.size())
            return value;
        return value.substr(0, stamp);
    }
    bool wait_progress(const std::string &expected)
    {
        return vorn_core_test::wait_until([&] { return progress() == expected; });
    }
    bool known(uint32_t device) { return value(device, "targets", "'yes'") == "yes"; }
    std::string stored_address(uint32_t device) { return value(device, "ip_addresses", "ip_address || '|' || fqdn"); }
    // The row version of the target's address: unchanged when nothing wrote it.
    std::string address_version(uint32_t device) { return value(device, "ip_addresses", "xmin::text"); }
    // Steps of scans the manager thread has taken.
    size_t steps()
    {
        const std::string line = "Discovery Manager thread: processing message from Discovery Manager with event 0x2 ";
        const std::string text = log_text();
        size_t count = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++count;
        return count;
    }
    void slow(uint32_t device, uint32_t ms)
    {
        vorn_device_sim_fault fault;
        fault.delay_ms = ms;
        fault.count = 1;
        ASSERT_EQ(vorn_device_sim_set_fault(sim, device, "getIdentity", fault), VALT_OK);
    }
    // A range of four addresses across the boundary of the address's /24 block and a neighbour
    // (the one below when the address's block is the highest under its /16).
    static std::pair<std::string, std::string> across_boundary(const std::string &address)
    {
        const size_t dot = address.rfind('.');
        const size_t before = address.rfind('.', dot - 1);
        const std::string head = address.substr(0, before + 1);
        const int third = std::stoi(address.substr(before + 1, dot - before - 1));
        const int low = third < 255 ? third : third - 1;
        return {head + std::to_string(low) + ".254", head + std::to_string(low + 1) + ".1"};
    }
    static std::string in_block(const std::string &address, int last)
    {
        return address.substr(0, address.rfind('.') + 1) + std::to_string(last);
    }
};

// Scans as a table: each row scans its range after the one before has ended, and shows what the
// status values say, the steps the thread took, which devices became targets and which were never
// asked.  Devices answer at the .255 and .0 addresses of the crossed boundary too (loopback takes
// any address): only the skip keeps them out.
TEST_F(DiscoveryManager, ScansStepThroughTheirRangesAndKeepTheStatusValues)
{
    const uint32_t first = add_device({}, false);
    const uint32_t second = add_device({}, false);
    const std::string a = address_of(first), b = address_of(second);
    const auto boundary = across_boundary(a);
    const uint32_t below = add_device({}, false, boundary.first);
    const uint32_t at_255 = add_device({}, false, in_block(boundary.first, 255));
    const uint32_t at_0 = add_device({}, false, in_block(boundary.second, 0));
    const uint32_t above = add_device({}, false, boundary.second);
    EXPECT_EQ(status("ip_address_scan_params"), "") << "emptied at start";

    struct scan_case {
        const char *what;
        std::string first, last;
        size_t steps;
        std::vector<uint32_t> added;
        std::vector<uint32_t> skipped; // answering, but never asked
    };
    const std::vector<scan_case> cases = {
        {"first equal to last", a, a, 1, {first}, {}},
        {"across a byte boundary, .255 and .0 skipped", boundary.first, boundary.second, 4, {below, above},
         {at_255, at_0}},
        {"the next devices' range", in_block(a, 1), in_block(b, std::stoi(b.substr(b.rfind('.') + 1)) + 1), 0,
         {second}, {}},
    };
    for (const scan_case &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = steps();
        const int rediscoveries = vorn_core_test::calls().rediscovery_requests;
        ASSERT_EQ(valt_vorn_core_discovery_scan_ip_address_range(c.first.c_str(), c.last.c_str()), 0);
        EXPECT_TRUE(wait_progress("done;" + c.last)) << progress() << log_text();
        // the next scan is accepted once the last step began
        EXPECT_TRUE(vorn_core_test::wait_until([&] { return steps() > before; }));
        const std::string params = status("ip_address_scan_params");
        EXPECT_EQ(params.rfind(c.first + ";" + c.last + ";", 0), 0u) << params;
        EXPECT_GT(params.size(), c.first.size() + c.last.size() + 2) << "with its UTC time";
        for (uint32_t d : c.added) {
            EXPECT_TRUE(vorn_core_test::wait_until([&] { return known(d); })) << d;
        }
        if (c.steps) {
            EXPECT_TRUE(vorn_core_test::wait_until([&] { return steps() == before + c.steps; }))
                << steps() - before;
        }
        // a device after them in the range is known by now: their steps are over
        for (uint32_t d : c.skipped) {
            EXPECT_FALSE(known(d)) << address_of(d);
            EXPECT_TRUE(requests(d).empty()) << address_of(d);
        }
        EXPECT_TRUE(vorn_core_test::wait_until([&] {
            return vorn_core_test::calls().rediscovery_requests == rediscoveries + static_cast<int>(c.added.size());
        }));
    }
    EXPECT_EQ(stored_address(first), a + "|" + "");
    EXPECT_EQ(valt_vorn_core_discovery_scan_ip_address_range(b.c_str(), a.c_str()), VALT_ERR_INVALID)
        << "first above last";
}

// A cancel takes effect at the next step, which records "cancelled" with its own address and
// probes nothing; a second scan meanwhile is refused, and a new one is accepted after the cancel.
TEST_F(DiscoveryManager, CancelStopsTheScanAtItsNextStepWhichIsNeverProbed)
{
    const uint32_t held = add_device({}, false);
    const uint32_t next = add_device({}, false);
    slow(held, answer_patience_ms / 2);
    const std::string a = address_of(held), b = address_of(next);
    ASSERT_EQ(valt_vorn_core_discovery_scan_ip_address_range(a.c_str(), b.c_str()), 0);
    ASSERT_EQ(vorn_device_sim_wait_requests(sim, held, "getIdentity", 1, 30000), VALT_OK);
    EXPECT_EQ(progress(), "active;" + a);
    EXPECT_EQ(valt_vorn_core_discovery_scan_ip_address_range(a.c_str(), b.c_str()), VALT_ERR_SCAN_BUSY);
    EXPECT_EQ(valt_vorn_core_discovery_cancel_scan_ip_address_range(), 0);
    EXPECT_TRUE(wait_progress("cancelled;" + b)) << progress() << log_text();
    EXPECT_TRUE(vorn_core_test::wait_until([&] { return known(held); })) << "the step under way ends";
    EXPECT_TRUE(requests(next).empty());
    EXPECT_FALSE(known(next));
    EXPECT_EQ(status("ip_address_scan_params").rfind(a + ";" + b + ";", 0), 0u);
    EXPECT_EQ(valt_vorn_core_discovery_cancel_scan_ip_address_range(), 0) << "no scan runs";
    ASSERT_EQ(valt_vorn_core_discovery_scan_ip_address_range(b.c_str(), b.c_str()), 0);
    EXPECT_TRUE(wait_progress("done;" + b));
    EXPECT_TRUE(vorn_core_test::wait_until([&] { return known(next); }));
}

// A cancel, then at once a new scan, while the cancelled scan's next step is still queued (the step
// before it waits on a slow device): that step belongs to the cancelled scan and drops out without
// probing, queueing, writing the progress value or touching the flag; the new scan probes its own
// range, writes its own progress and keeps its flag until its last step, so that another scan is
// refused while it runs.
TEST_F(DiscoveryManager, ACancelledScansQueuedStepLeavesTheNextScanAlone)
{
    const uint32_t held = add_device({}, false);
    const uint32_t dropped = add_device({}, false);
    const uint32_t first = add_device({}, false);
    const uint32_t second = add_device({}, false);
    slow(held, answer_patience_ms / 2);
    slow(first, answer_patience_ms / 2);
    const std::string a = address_of(held), b = address_of(dropped), c = address_of(first), d = address_of(second);
    ASSERT_EQ(valt_vorn_core_discovery_scan_ip_address_range(a.c_str(), b.c_str()), 0);
    ASSERT_EQ(vorn_device_sim_wait_requests(sim, held, "getIdentity", 1, 30000), VALT_OK);
    EXPECT_EQ(valt_vorn_core_discovery_cancel_scan_ip_address_range(), 0);
    ASSERT_EQ(valt_vorn_core_discovery_scan_ip_address_range(c.c_str(), d.c_str()), 0);
    ASSERT_EQ(vorn_device_sim_wait_requests(sim, first, "getIdentity", 1, 30000), VALT_OK) << log_text();
    EXPECT_EQ(progress(), "active;" + c);
    EXPECT_EQ(valt_vorn_core_discovery_scan_ip_address_range(a.c_str(), a.c_str()), VALT_ERR_SCAN_BUSY)
        << "the new scan runs";
    EXPECT_TRUE(wait_progress("done;" + d)) << progress() << log_text();
    for (uint32_t device : {held, first, second})
        EXPECT_TRUE(vorn_core_test::wait_until([&] { return known(device); })) << address_of(device);
    EXPECT_TRUE(vorn_core_test::wait_until([&] { return steps() == 4; })) << steps();
    EXPECT_TRUE(requests(dropped).empty()) << "the cancelled scan's step probed";
    EXPECT_FALSE(known(dropped));
    EXPECT_EQ(progress(), "done;" + d);
    EXPECT_EQ(status("ip_address_scan_params").rfind(c + ";" + d + ";", 0), 0u);
    ASSERT_EQ(valt_vorn_core_discovery_scan_ip_address_range(b.c_str(), b.c_str()), 0) << "the new scan ended";
    EXPECT_TRUE(wait_progress("done;" + b));
    EXPECT_TRUE(vorn_core_test::wait_until([&] { return known(dropped); }));
}

// Single probes: a new device, a known one where it is stored, a moved one, one that answers only
// its identity request, a host name, and names and addresses where no device answers.
TEST_F(DiscoveryManager, ProbesAddOnlyWhatAnswersAndCorrectMovedTargets)
{
    const uint32_t fresh = add_device({}, false);
    const uint32_t settled = add_device({});
    const uint32_t moved = add_device({"1.13", 1, 1});
    const uint32_t half = add_device({}, false);
    const uint32_t named = add_device({}, false);
    ASSERT_TRUE(sql("UPDATE ip_addresses SET ip_address = '10.255.1.9' WHERE ip_address = ?",
                    {Param::of(address_of(moved))}));
    vorn_device_sim_fault silent; // no answer to the second request
    silent.delay_ms = 2 * answer_patience_ms;
    ASSERT_EQ(vorn_device_sim_set_fault(sim, half, "getProvisionedId", silent), VALT_OK);

    EXPECT_EQ(valt_vorn_core_discovery_add_target_at_ip(address_of(fresh).c_str()), 0);
    EXPECT_TRUE(known(fresh));
    EXPECT_EQ(stored_address(fresh), address_of(fresh) + "|");
    EXPECT_EQ(vorn_core_test::calls().rediscovery_requests, 1);

    const std::string version = address_version(settled);
    EXPECT_EQ(valt_vorn_core_discovery_add_target_at_ip(address_of(settled).c_str()), 0);
    EXPECT_EQ(address_version(settled), version) << "no write";
    EXPECT_TRUE(vorn_core_test::calls().address_changed.empty());

    EXPECT_EQ(valt_vorn_core_discovery_add_target_at_ip(address_of(moved).c_str()), 0);
    EXPECT_EQ(stored_address(moved), address_of(moved) + "|");
    EXPECT_EQ(vorn_core_test::calls().address_changed, std::vector<std::string>{target(moved).unique_id_string});

    EXPECT_EQ(valt_vorn_core_discovery_add_target_at_ip(address_of(half).c_str()), VALT_ERR_TIMEOUT);
    EXPECT_FALSE(known(half));

    // the given name is stored, not the address's own name
    const std::string name = address_of(named);
    EXPECT_EQ(valt_vorn_core_discovery_add_target_at_fqdn(name.c_str()), 0);
    EXPECT_EQ(stored_address(named), address_of(named) + "|" + name);

    EXPECT_EQ(vorn_core_test::calls().rediscovery_requests, 2) << "known targets get none";
    for (const std::string &nothing : {in_block(name, 0), in_block(name, 255), in_block(name, 250)})
        EXPECT_EQ(valt_vorn_core_discovery_add_target_at_ip(nothing.c_str()), 0) << nothing;
    EXPECT_EQ(valt_vorn_core_discovery_add_target_at_fqdn("no-such-device.invalid"), 0);
}

// A known target found at its stored address under another host name than the stored one has
// moved all the same: its host name is rewritten and the move announced.  A new target whose
// address cannot be written stores nothing: its row is rolled back with the address.
TEST_F(DiscoveryManager, AHostNameAloneMovesATargetAndANewOneIsStoredWholeOrNotAtAll)
{
    const uint32_t renamed = add_device({});
    const uint32_t refused = add_device({}, false);
    ASSERT_TRUE(sql("UPDATE ip_addresses SET fqdn = 'old-name.example' WHERE ip_address = ?",
                    {Param::of(address_of(renamed))}));
    EXPECT_EQ(valt_vorn_core_discovery_add_target_at_ip(address_of(renamed).c_str()), 0);
    EXPECT_EQ(stored_address(renamed), address_of(renamed) + "|") << "the name the address has now";
    EXPECT_EQ(vorn_core_test::calls().address_changed, std::vector<std::string>{target(renamed).unique_id_string});
    EXPECT_EQ(vorn_core_test::calls().rediscovery_requests, 0) << "a known target";

    ASSERT_TRUE(sql("CREATE FUNCTION refuse_address() RETURNS trigger LANGUAGE plpgsql AS "
                    "$$BEGIN RAISE EXCEPTION 'address refused'; END$$"));
    ASSERT_TRUE(sql("CREATE TRIGGER refuse_address BEFORE INSERT OR UPDATE ON ip_addresses FOR EACH ROW "
                    "WHEN (NEW.ip_address = '" + address_of(refused) + "') EXECUTE FUNCTION refuse_address()"));
    EXPECT_EQ(valt_vorn_core_discovery_add_target_at_ip(address_of(refused).c_str()), VALT_ERR_FAILURE);
    EXPECT_FALSE(known(refused)) << "added, then rolled back with its address";
    EXPECT_EQ(vorn_core_test::times_in(log_text(), "vorn_core_discovery_probe_ip_address: "
                                                   "valt_vorn_core_database_set_target_ip_address failed, continuing"),
              1u);
    EXPECT_EQ(vorn_core_test::calls().rediscovery_requests, 0);
    EXPECT_EQ(vorn_core_test::calls().address_changed.size(), 1u);
}

TEST_F(DiscoveryManager, RefusesBadArgumentsWithoutQueueingAnything)
{
    struct bad {
        const char *first, *last;
        int expected;
    };
    const std::vector<bad> scans = {
        {nullptr, "10.0.0.1", VALT_ERR_NULL},        {"10.0.0.1", nullptr, VALT_ERR_NULL},
        {"10.0.0.1.5", "10.0.0.1", VALT_ERR_INVALID},    {"10.0.0.1", "ten", VALT_ERR_INVALID},
        {"::1", "::2", VALT_ERR_INVALID},            {"10.0.0.1", "::2", VALT_ERR_INVALID},
        {"10.0.0.2", "10.0.0.1", VALT_ERR_INVALID},
    };
    for (const bad &b : scans)
        EXPECT_EQ(valt_vorn_core_discovery_scan_ip_address_range(b.first, b.last), b.expected)
            << (b.first ? b.first : "null") << " " << (b.last ? b.last : "null");
    EXPECT_EQ(valt_vorn_core_discovery_add_target_at_ip(nullptr), VALT_ERR_NULL);
    EXPECT_EQ(valt_vorn_core_discovery_add_target_at_ip("300.1.1.1"), VALT_ERR_INVALID);
    EXPECT_EQ(valt_vorn_core_discovery_add_target_at_ip("::1"), VALT_ERR_INVALID);
    EXPECT_EQ(valt_vorn_core_discovery_add_target_at_fqdn(nullptr), VALT_ERR_NULL);
    EXPECT_EQ(steps(), 0u);
    EXPECT_EQ(progress(), "NULL") << "no scan ever ran";
    // a valid scan is still accepted: no refused one left the flag set
    const uint32_t device = add_device({}, false);
    EXPECT_EQ(valt_vorn_core_discovery_scan_ip_address_range(address_of(device).c_str(), address_of(device).c_str()),
              0);
    EXPECT_TRUE(wait_progress("done;" + address_of(device)));
}

// A scan whose next step cannot be queued has ended: its flag is cleared (a new scan is
// accepted) and "cancelled" is recorded with the step's address.  The manager thread is held on
// the scan flag after taking the second step, while its queue is filled with messages it ignores.
TEST_F(DiscoveryManager, AScanWhoseNextStepCannotBeQueuedEndsCancelled)
{
    const uint32_t held = add_device({}, false);
    const uint32_t second = add_device({}, false);
    const uint32_t third = add_device({}, false);
    slow(held, answer_patience_ms / 2);
    const std::string a = address_of(held), b = address_of(second), c = address_of(third);
    auto *manager = vorn_core_frame_get<vorn_core_discovery_manager>(VORN_CORE_MANAGER_DISCOVERY);
    ASSERT_NE(manager, nullptr);
    auto queued = [&] {
        uint32_t count = 0;
        EXPECT_EQ(valt_rtos_queue_num_msgs(manager->header.message_queue, &count), 0);
        return count;
    };
    ASSERT_EQ(valt_vorn_core_discovery_scan_ip_address_range(a.c_str(), c.c_str()), 0);
    ASSERT_EQ(vorn_device_sim_wait_requests(sim, held, "getIdentity", 1, 30000), VALT_OK);
    // the first step is being probed with the second queued behind it; the thread takes the
    // second and waits for the flag
    ASSERT_EQ(valt_rtos_mutex_get(manager->scan_mutex, VALT_RTOS_WAIT_FOREVER), 0);
    EXPECT_TRUE(vorn_core_test::wait_until([&] { return queued() == 0; })) << queued();
    size_t fillers = 0;
    for (;;) {
        auto *filler = static_cast<vorn_core_message *>(valt_rtos_mem_alloc(sizeof(vorn_core_message)));
        std::memset(filler, 0, sizeof *filler);
        filler->manager_id = VORN_CORE_MANAGER_SYSTEM;
        filler->asynchronous = 1;
        const int rc = valt_vorn_core_common_send_message(&manager->header, filler, 0, VORN_CORE_COMMON_MESSAGE_BIT);
        if (rc != 0) {
            valt_rtos_mem_free(filler);
            EXPECT_EQ(rc, VALT_ERR_TIMEOUT) << "a full queue";
            break;
        }
        ++fillers;
    }
    EXPECT_EQ(fillers, VORN_CORE_COMMON_QUEUE_LENGTH);
    ASSERT_EQ(valt_rtos_mutex_put(manager->scan_mutex), 0);
    EXPECT_TRUE(wait_progress("cancelled;" + b)) << progress() << log_text();
    EXPECT_NE(log_text().find("vorn_core_discovery_probe_ip_address: vorn_core_discovery_schedule_next_probe failed"),
              std::string::npos);
    EXPECT_TRUE(vorn_core_test::wait_until([&] { return queued() == 0; }));
    EXPECT_TRUE(requests(third).empty()) << "the step never queued is never probed";
    ASSERT_EQ(valt_vorn_core_discovery_scan_ip_address_range(c.c_str(), c.c_str()), 0) << "the flag is clear";
    EXPECT_TRUE(wait_progress("done;" + c)) << progress();
    EXPECT_TRUE(vorn_core_test::wait_until([&] { return known(third); }));
}

}  // namespace
}  // namespace vorn_core_rediscovery_test
