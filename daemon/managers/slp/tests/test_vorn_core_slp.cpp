// The SLP manager in the started system, against the test SLP agent as the client's directory
// agent, simulated devices on loopback addresses of this process's own and the test's private
// database: rounds over new, known, moved and dead devices, announcements that must be skipped,
// 2,500 results (inside a test world), the timer on the scaled clock and the configuration check.  The event and
// rediscovery managers are stood in for by the recording services of the test support.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "slp_test_support.h"
#include "valt_rtos.h"
#include "valt_vorn_slpcl.h"
#include "vorn_core_frame.h"
#include "vorn_core_rediscovery_manager.h"
#include "vorn_core_slp.h"
#include "vorn_core_system.h"
#include "vorn_core_test.h"
#include "vorn_core_test_sim.h"
#include "vorn_device_sim.h"
#include "vorn_test_world.h"

namespace {

using vorn_core_test::read_file;
using vorn_db_test::Param;

const std::string kClient = VORN_CORE_SLP_CLIENT_SERVICE_TYPE;
const std::string kHost = VORN_CORE_SLP_HOST_SERVICE_TYPE;

// "127.<a>.<b>." from the process id, apart from the ranges other test programs take.
std::string address_prefix()
{
    const unsigned pid = static_cast<unsigned>(getpid());
    return "127." + std::to_string(2 + (pid >> 8) % 60) + "." + std::to_string(pid & 0xff) + ".";
}

class SlpManager : public vorn_db_test::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        log_file = dir.file("core.log");
        agent_log = dir.file("agent.log");
        ASSERT_NO_FATAL_FAILURE(vorn_core_test::start_log_and_simulator(db, log_file, &sim));
        // what the SLP client drops is in the daemon's log too
        ASSERT_EQ(valt_vorn_log_set_level(VALT_VORN_SLPCL_LOG_MODULE, 4), 0);
    }
    void TearDown() override
    {
        vorn_core_test::stop_system(sim, [&] { return read_file(log_file); }, {database_password});
        agent.reset();
        unsetenv("VORN_SLPCL_DIRECTORY_AGENTS");
        DbTest::TearDown();
    }

    // The agent serving the table's lines, then the system with the client pointed at it.
    void start(const std::vector<std::string> &table, uint32_t time_scale = 1)
    {
        const std::string file = dir.file("services.table");
        std::ofstream out(file, std::ios::binary);
        for (const std::string &line : table)
            out << line << "\n";
        out.close();
        start_with({"--table", file}, time_scale);
    }
    // The agent with these services, then the system.
    void start_with(const std::vector<std::string> &services, uint32_t time_scale = 1)
    {
        std::vector<std::string> options = {"--address", "127.0.0.1", "--port", "0", "--log", agent_log};
        options.insert(options.end(), services.begin(), services.end());
        agent = std::make_unique<slp_test::Agent>(options);
        setenv("VORN_SLPCL_DIRECTORY_AGENTS", ("127.0.0.1:" + std::to_string(agent->port())).c_str(), 1);
        ASSERT_NO_FATAL_FAILURE(
            vorn_core_test::start_system(time_scale, [&] { return read_file(log_file); }, &database_password));
    }

    // A simulated device at prefix + last, its target identifier.
    vorn_core_target_id add_device(int last, int32_t type)
    {
        vorn_device_sim_identity identity;
        EXPECT_EQ(vorn_device_sim_default_identity(address(last), type, &identity), VALT_OK);
        uint32_t device = 0;
        EXPECT_EQ(vorn_device_sim_add_device(sim, identity, &device), VALT_OK);
        devices.push_back(device);
        return target_of(type, identity.mac_addr, identity.unique_id);
    }
    static vorn_core_target_id target_of(int32_t type, const std::string &mac, const std::string &unique_id)
    {
        vorn_core_target_id id{};
        id.target_type = type;
        snprintf(id.mac_address, sizeof id.mac_address, "%s", mac.c_str());
        snprintf(id.unique_id_string, sizeof id.unique_id_string, "%s", unique_id.c_str());
        return id;
    }
    static std::string address(int last) { return address_prefix() + std::to_string(last); }
    static std::string attributes(const vorn_core_target_id &t)
    {
        return "(mac-address=" + std::string(t.mac_address) + "),(uuid=" + t.unique_id_string + ")";
    }
    // The table line that announces the target at the address.
    static std::string announcement(const vorn_core_target_id &t, const std::string &at)
    {
        return (t.target_type == 0 ? kClient : kHost) + "://" + at + "\t" + attributes(t);
    }

    static std::string key(const vorn_core_target_id &t)
    {
        return "get_target_id(" + std::to_string(t.target_type) + ", '" + t.mac_address + "', '" +
               t.unique_id_string + "')";
    }
    void store(const vorn_core_target_id &t, const std::string &at, int online = 0)
    {
        const std::vector<Param> k = {Param::of(t.target_type), Param::of(t.mac_address),
                                      Param::of(t.unique_id_string)};
        ASSERT_TRUE(vorn_core_test::sql(db, "SELECT add_target(?, ?, ?, '1-rev-b')", k));
        std::vector<Param> with_address = k;
        with_address.push_back(Param::of(at));
        ASSERT_TRUE(vorn_core_test::sql(db, "SELECT set_target_ip_address(?, ?, ?, ?, '')", with_address));
        ASSERT_TRUE(vorn_core_test::sql(db, "UPDATE targets SET online_status = " + std::to_string(online) +
                                                " WHERE target_id = " + key(t)));
    }
    std::string scalar(const std::string &sql) { return db.scalar(sql).value_or("NULL"); }
    bool known(const vorn_core_target_id &t) { return scalar("SELECT " + key(t) + " IS NOT NULL") == "1"; }
    std::string stored_address(const vorn_core_target_id &t)
    {
        return scalar("SELECT ip_address FROM ip_addresses WHERE target_id = " + key(t));
    }
    std::string stored_attributes(const vorn_core_target_id &t)
    {
        return scalar("SELECT attributes FROM discovery_results WHERE target_id = " + key(t));
    }
    std::string online(const vorn_core_target_id &t)
    {
        return scalar("SELECT online_status FROM targets WHERE target_id = " + key(t));
    }
    std::string status(const std::string &name)
    {
        return scalar("SELECT value FROM core_status_values WHERE core_manager_id = 12 AND name = '" + name + "'");
    }

    // Discovery messages the manager has finished with, worked through or failed.
    size_t finished()
    {
        const std::string log = read_file(log_file);
        return vorn_core_test::times_in(log, "vorn_core_slp_do_discovery: discovery result processing complete") +
               vorn_core_test::times_in(log, "vorn_core_slp_handle_message: vorn_core_slp_do_discovery failed");
    }
    // Queues the discovery and waits until count more messages are finished.
    // With progress, waits as long as what it returns keeps changing.
    bool discover(int32_t type, uint8_t get_attributes, size_t count,
                  const std::function<std::string()> &progress = nullptr)
    {
        const size_t before = finished();
        vorn_core_slp_discovery_request request{type, get_attributes};
        EXPECT_EQ(valt_vorn_core_slp_do_discovery(&request), 0);
        EXPECT_EQ(request.discovery_target_type, type);
        auto done = [&] { return finished() >= before + count; };
        return progress ? vorn_core_test::wait_while_progressing(done, progress) : vorn_core_test::wait_until(done);
    }
    std::vector<std::string> searches()
    {
        std::vector<std::string> types;
        const std::string log = read_file(agent_log);
        for (size_t at = log.find("service-request"); at != std::string::npos; at = log.find("service-request", at + 1)) {
            const size_t type = log.find("service:", at);
            types.push_back(log.substr(type, log.find(' ', type) - type));
        }
        return types;
    }
    size_t requests_of(size_t device_index, const std::string &operation)
    {
        std::vector<vorn_device_sim_request> requests;
        EXPECT_EQ(vorn_device_sim_get_requests(sim, devices.at(device_index), &requests), VALT_OK);
        size_t n = 0;
        for (const auto &r : requests)
            n += r.operation == operation;
        return n;
    }

    vorn_core_test::TempDir dir;
    std::string log_file, agent_log, database_password;
    vorn_device_sim *sim = nullptr;
    std::unique_ptr<slp_test::Agent> agent;
    std::vector<uint32_t> devices;
};

// One round of clients, then hosts.  A new client and a new host are added; a known host that
// announces its stored address is only marked; a moved client answers at its new address as
// itself and gets it stored; a new device that does not answer, a known one that does not answer
// at its announced address and one whose announced address is another device's are skipped, each
// rolled back, and the announcements after them are still worked.
TEST_F(SlpManager, RoundOverNewKnownMovedAndDeadDevices)
{
    const vorn_core_target_id fresh = add_device(2, 0);
    const vorn_core_target_id stay = add_device(3, 1);
    const vorn_core_target_id moved = add_device(4, 0);
    const vorn_core_target_id silent = add_device(5, 0);
    const vorn_core_target_id other = add_device(6, 0);
    const vorn_core_target_id late = add_device(7, 1);
    const vorn_core_target_id ghost = target_of(0, "02:00:7f:aa:bb:cc", "ghost-unique-id");
    const vorn_core_target_id claimed = target_of(0, "02:00:7f:aa:bb:cd", "claimed-unique-id");
    ASSERT_EQ(vorn_device_sim_set_present(sim, devices[3], false), VALT_OK);
    store(stay, address(3), 1);
    store(moved, address(200));
    store(silent, address(5));
    store(claimed, address(201));
    start({announcement(ghost, address(202)),    // new, nothing answers
           announcement(silent, address(203)),   // known, moved where nothing answers
           announcement(claimed, address(6)),    // known, moved where another device answers
           announcement(fresh, address(2)), announcement(moved, address(4)),
           announcement(stay, address(3)), announcement(late, address(7))});

    ASSERT_TRUE(discover(0, 1, 2)) << read_file(log_file);
    EXPECT_EQ(searches(), (std::vector<std::string>{kClient, kHost}));
    EXPECT_NE(status("last_slp_discovery"), "NULL");

    for (const vorn_core_target_id *t : {&fresh, &late}) {
        SCOPED_TRACE(t->unique_id_string);
        EXPECT_TRUE(known(*t));
        EXPECT_EQ(stored_attributes(*t), attributes(*t)) << "stored as announced";
        EXPECT_EQ(online(*t), "1");
        EXPECT_EQ(scalar("SELECT update_requested IS NOT NULL FROM targets WHERE target_id = " + key(*t)), "1");
    }
    EXPECT_EQ(scalar("SELECT enum_value FROM targets JOIN target_type USING (target_type_id) WHERE target_id = " +
                     key(late)),
              "1");
    EXPECT_EQ(stored_address(fresh), address(2));
    EXPECT_EQ(stored_address(late), address(7));

    EXPECT_EQ(stored_address(moved), address(4));
    EXPECT_EQ(requests_of(2, "getIdentity"), 1u) << "identified at its new address";
    EXPECT_EQ(stored_attributes(moved), attributes(moved));

    EXPECT_EQ(stored_address(stay), address(3));
    EXPECT_EQ(stored_attributes(stay), attributes(stay));
    EXPECT_EQ(requests_of(1, "getIdentity") + requests_of(1, "getProvisionedId"), 0u) << "its address is not new";

    EXPECT_FALSE(known(ghost)) << "its transaction was rolled back";
    EXPECT_EQ(scalar("SELECT count(*) FROM discovery_results WHERE target_id IS NULL"), "0");
    EXPECT_EQ(stored_address(silent), address(5));
    EXPECT_EQ(stored_attributes(silent), "NULL");
    EXPECT_EQ(stored_address(claimed), address(201));
    EXPECT_EQ(stored_attributes(claimed), "NULL");
    EXPECT_FALSE(known(other)) << "the device that answered is not taken for the announced one";

    // two requests for each new target (in its transaction, and as it came online), one for the move
    const vorn_core_test::service_calls calls = vorn_core_test::calls();
    EXPECT_EQ(calls.address_changed, (std::vector<std::string>{moved.unique_id_string}));
    EXPECT_EQ(calls.rediscovery_requests, 5);
    const std::string log = read_file(log_file);
    EXPECT_NE(log.find("valt_vorn_dalocl_rpc_get_provisioned_identity failed to https://" + address(202) +
                       ":50000, continuing"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("target " + std::string(silent.unique_id_string) + " does not answer at its announced address " +
                       address(203) + ", continuing"),
              std::string::npos);
    EXPECT_NE(log.find(std::string(other.unique_id_string) + " answers at " + address(6) +
                       ", not the announced target " + claimed.unique_id_string),
              std::string::npos);

    // A second round: the known and now online targets are marked again and nothing more is asked.
    ASSERT_TRUE(vorn_core_test::sql(db, "UPDATE discovery_results SET attributes = 'old'"));
    ASSERT_TRUE(discover(0, 1, 2));
    EXPECT_EQ(stored_attributes(fresh), attributes(fresh));
    EXPECT_EQ(vorn_core_test::calls().rediscovery_requests, 5);
    EXPECT_EQ(vorn_core_test::calls().address_changed.size(), 1u);
}

// An announcement naming a MAC address that the device at its address does not have adds no
// target (one line says so) and the list goes on; a known target announced at its stored address
// under another host name than the stored one has moved: its host name is rewritten, the move
// announced and its rediscovery asked for, without a request to the device.
TEST_F(SlpManager, AnAnnouncementOfAnotherMacAddsNothingAndAHostNameAloneIsAMove)
{
    const vorn_core_target_id real = add_device(2, 0);
    const vorn_core_target_id renamed = add_device(3, 1);
    const vorn_core_target_id good = add_device(4, 0);
    const vorn_core_target_id impostor = target_of(0, "02:00:7f:00:00:99", real.unique_id_string);
    store(renamed, address(3), 1);
    ASSERT_TRUE(vorn_core_test::sql(db, "UPDATE ip_addresses SET fqdn = 'old-name.example' WHERE target_id = " +
                                            key(renamed)));
    start({announcement(impostor, address(2)), announcement(renamed, address(3)), announcement(good, address(4))});
    ASSERT_TRUE(discover(0, 1, 2)) << read_file(log_file);

    EXPECT_FALSE(known(impostor));
    EXPECT_FALSE(known(real)) << "nor the device that answered";
    EXPECT_EQ(vorn_core_test::times_in(read_file(log_file), "announcement of MAC 02:00:7f:00:00:99 from host " +
                                                                 address(2) + " but the device there has MAC " +
                                                                 real.mac_address + ", continuing"),
              1u)
        << read_file(log_file);
    EXPECT_TRUE(known(good)) << "the list goes on";

    EXPECT_EQ(scalar("SELECT ip_address || '|' || fqdn FROM ip_addresses WHERE target_id = " + key(renamed)),
              address(3) + "|");
    EXPECT_EQ(requests_of(1, "getIdentity") + requests_of(1, "getProvisionedId"), 0u) << "its address is the same";
    const vorn_core_test::service_calls calls = vorn_core_test::calls();
    EXPECT_EQ(calls.address_changed, (std::vector<std::string>{renamed.unique_id_string}));
    // the good target twice (in its transaction, and as it came online), the renamed one once
    EXPECT_EQ(calls.rediscovery_requests, 3);
}

// A search without attributes writes last_slp_discovery and stores nothing; clients and hosts are
// asked for by their own service types.
TEST_F(SlpManager, SearchWithoutAttributesStoresNothing)
{
    const vorn_core_target_id client = add_device(2, 0);
    const vorn_core_target_id host = add_device(3, 1);
    start({announcement(client, address(2)), announcement(host, address(3))});
    vorn_core_slp_discovery_request request{1, 0};
    ASSERT_EQ(valt_vorn_core_slp_do_discovery(&request), 0);
    ASSERT_TRUE(discover(2, 1, 1)) << read_file(log_file);  // queued behind it
    EXPECT_EQ(searches(), (std::vector<std::string>{kClient, kHost}));
    EXPECT_FALSE(known(client));
    EXPECT_TRUE(known(host));
    EXPECT_NE(status("last_slp_discovery"), "NULL");
}

// Announcements that must not become targets are skipped with a log line, and the list goes on:
// URLs and attribute lists that are not UTF-8 (also through an escape), a URL without an IPv4
// address, values too long for a target, a URL or list too long for its room (the client drops
// or empties those), a missing attribute.
TEST_F(SlpManager, BadAnnouncementsAreSkipped)
{
    const vorn_core_target_id good = add_device(2, 0);
    const std::string mac = "(mac-address=02:00:00:00:00:01)";
    struct Bad {
        std::string line;
        std::string logged;
    };
    const std::vector<Bad> bad = {
        {kClient + "://10.9.0.1/\xff\xfe\t" + mac + ",(uuid=u1)", "bytes is not UTF-8, continuing"},
        {kClient + "://device.example\t" + mac + ",(uuid=u2)", "url " + kClient + "://device.example carries no IPv4"},
        {kClient + "://[::1]\t" + mac + ",(uuid=u3)", "url " + kClient + "://[::1] carries no IPv4 address"},
        {kClient + "://10.9.0.4\t" + mac + ",(uuid=ab\xff)", "the attribute list from host 10.9.0.4 is not UTF-8"},
        {kClient + "://10.9.0.5\t" + mac + ",(uuid=ab\\FF)", "Unique ID String from host 10.9.0.5 is longer than"},
        {kClient + "://10.9.0.6\t(mac-address=02:00:00:00:00:01:02),(uuid=u6)",
         "MAC address from host 10.9.0.6 is longer than 17 bytes"},
        {kClient + "://10.9.0.7\t" + mac + ",(uuid=" + std::string(256, 'u') + ")",
         "Unique ID String from host 10.9.0.7 is longer than 255 bytes"},
        {kClient + "://10.9.0.8\t" + mac + ",(uuid=" + std::string(500, 'u') + ")",
         "found empty MAC address from host 10.9.0.8"},
        {kClient + "://10.9.0.9/" + std::string(250, 'p') + "\t" + mac + ",(uuid=u9)",
         "valt_vorn_slpcl: dropped a URL of"},
        {kClient + "://10.9.0.10\t" + mac, "found empty Unique ID String from host 10.9.0.10"},
    };
    std::vector<std::string> table;
    for (const Bad &b : bad)
        table.push_back(b.line);
    table.push_back(announcement(good, address(2)));
    start(table);
    ASSERT_TRUE(discover(1, 1, 1)) << read_file(log_file);
    EXPECT_TRUE(known(good));
    EXPECT_EQ(scalar("SELECT count(*) FROM targets"), "1");
    const std::string log = read_file(log_file);
    for (const Bad &b : bad)
        EXPECT_NE(log.find(b.logged), std::string::npos) << b.logged << "\n" << log;
}

// Inside a test world, whose name server answers every look-up at once from its own tables: a
// round of 2,500 announcements asks for 2,500 reverse look-ups, which must not wait on the
// machine's name servers.
class SlpManagerInWorld : public SlpManager {
protected:
    void SetUp() override
    {
        if (std::getenv("VORN_SLP_TEST_INSIDE_WORLD") == nullptr)
            GTEST_SKIP() << "runs inside the test world of SlpManagerWorld";
        SlpManager::SetUp();
    }
};

// 2,500 results of known targets at their stored addresses: fetched in chunks of 1,000 and each
// worked with its own attribute list.
TEST_F(SlpManagerInWorld, TwoThousandFiveHundredResults)
{
    // the agent's generated devices: 10.0.<n / 256>.<n % 256>, with n from 1, none due for a
    // rediscovery of its own
    ASSERT_TRUE(vorn_core_test::sql(
        db, "SELECT add_target(0, format('02:00:00:%s:%s:%s', lpad(to_hex(n >> 16), 2, '0'), "
            "lpad(to_hex((n >> 8) & 255), 2, '0'), lpad(to_hex(n & 255), 2, '0')), "
            "format('00000000-0000-4000-8000-%s', lpad(to_hex(n), 12, '0')), '1-rev-b') "
            "FROM generate_series(1, 2500) n"));
    ASSERT_TRUE(vorn_core_test::sql(
        db, "INSERT INTO ip_addresses (target_id, ip_address, fqdn) SELECT target_id, "
            "format('10.0.%s.%s', ('x' || substr(mac_address, 13, 2))::bit(8)::int, "
            "('x' || substr(mac_address, 16, 2))::bit(8)::int), '' FROM targets"));
    ASSERT_TRUE(vorn_core_test::sql(db, "UPDATE targets SET last_rediscovery_attempt = utc_timestamp(), "
                                        "last_updated = utc_timestamp()"));
    start_with({"--generate", "2500:" + kClient});
    auto *rediscovery = vorn_core_frame_get<vorn_core_rediscovery_manager>(VORN_CORE_MANAGER_REDISCOVERY);
    ASSERT_NE(rediscovery, nullptr);
    ASSERT_EQ(valt_rtos_timer_deactivate(rediscovery->timer), 0);

    // 2,500 descriptors take long in a sanitized build: wait while their results grow
    ASSERT_TRUE(discover(1, 1, 1, [&] { return scalar("SELECT count(*) FROM discovery_results"); }))
        << read_file(log_file);
    EXPECT_EQ(scalar("SELECT count(*) FROM discovery_results d JOIN targets t USING (target_id) "
                     "WHERE d.attributes = '(mac-address=' || t.mac_address || '),(uuid=' || t.unique_id_string || ')'"),
              "2500");
    EXPECT_EQ(scalar("SELECT count(*) FROM targets WHERE online_status = 1"), "2500");
    EXPECT_EQ(vorn_core_test::calls().rediscovery_requests, 2500) << "each came online";
    EXPECT_TRUE(vorn_core_test::calls().address_changed.empty());
}

// Runs the tests of SlpManagerInWorld inside a test world with the private database relayed.
TEST(SlpManagerWorld, TestsInsideTheWorld)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the test world needs root";
    const vorn_test::world_run run =
        vorn_test::run_self_in_world("VORN_SLP_TEST_INSIDE_WORLD", {"--gtest_filter=SlpManagerInWorld.*"}, 500000);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

// On the scaled clock the minute timer asks the database whether a discovery is due: never while
// slp_discovery_enabled is 0 (a request still runs); once enabled, clients then hosts, and not
// again within the period.
TEST_F(SlpManager, TheTimerDiscoversWhenDue)
{
    const vorn_core_target_id client = add_device(2, 0);
    ASSERT_TRUE(vorn_core_test::sql(
        db, "UPDATE core_configuration SET value = '0' WHERE core_manager_id = 12 AND name = 'slp_discovery_enabled'"));
    start({announcement(client, address(2))}, 600);
    const std::string tick = "SLP Manager thread: processing message from SLP Manager with event 0x2 ";
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return vorn_core_test::times_in(read_file(log_file), tick) >= 3; }));
    EXPECT_TRUE(searches().empty());
    EXPECT_EQ(status("last_slp_discovery"), "NULL");
    ASSERT_TRUE(discover(1, 1, 1));
    EXPECT_TRUE(known(client));

    ASSERT_TRUE(vorn_core_test::sql(db, "DELETE FROM core_status_values WHERE core_manager_id = 12"));
    ASSERT_TRUE(vorn_core_test::sql(
        db, "UPDATE core_configuration SET value = '1' WHERE core_manager_id = 12 AND name = 'slp_discovery_enabled'"));
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return searches().size() >= 3; })) << read_file(log_file);
    const size_t ticks = vorn_core_test::times_in(read_file(log_file), tick);
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return vorn_core_test::times_in(read_file(log_file), tick) >= ticks + 3; }));
    EXPECT_EQ(searches(), (std::vector<std::string>{kClient, kClient, kHost})) << "due once within the period";
}

// The request's refusals, and a type 0 request that leaves the caller's record as it was.
TEST_F(SlpManager, Requests)
{
    vorn_core_slp_discovery_request request{1, 1};
    EXPECT_EQ(valt_vorn_core_slp_do_discovery(&request), -503) << "no manager";
    start({});
    EXPECT_EQ(valt_vorn_core_slp_do_discovery(nullptr), -502);
    for (int32_t type : {-1, 3}) {
        request.discovery_target_type = type;
        EXPECT_EQ(valt_vorn_core_slp_do_discovery(&request), -501) << type;
    }
    request.discovery_target_type = 0;
    EXPECT_EQ(valt_vorn_core_slp_do_discovery(&request), 0);
    EXPECT_EQ(request.discovery_target_type, 0);
    EXPECT_TRUE(vorn_core_test::wait_until([&] { return searches().size() == 2; }));
    EXPECT_EQ(searches(), (std::vector<std::string>{kClient, kHost}));
    EXPECT_EQ(vorn_core_call_service(&vorn_core_slp_services::do_discovery, &request), 0) << "offered";
}

// The section must have its two rows, of the two names.
TEST_F(SlpManager, Configuration)
{
    start({});
    ASSERT_EQ(valt_vorn_core_slp_reset(), 0);
    struct Case {
        const char *what;
        std::vector<std::string> names;
        std::string logged;
    };
    const std::string prefix = "vorn_core_slp_init_get_configuration: ";
    const Case cases[] = {
        {"only the period", {"slp_discovery_period"}, prefix + "expected 2 parameters, found 1"},
        {"another name", {"slp_discovery_period", "slp_discovery"},
         prefix + "configuration parameter slp_discovery not recognized"},
        {"three rows", {"slp_discovery_period", "slp_discovery_enabled", "other"},
         prefix + "expected 2 parameters, found 3"},
        {"working", {"slp_discovery_period", "slp_discovery_enabled"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const SQLRETURN deleted = db.exec("DELETE FROM core_configuration WHERE core_manager_id = 12");
        ASSERT_TRUE(SQL_SUCCEEDED(deleted) || deleted == SQL_NO_DATA) << db.diagnostics();
        for (const std::string &name : c.names)
            ASSERT_TRUE(vorn_core_test::sql(
                db, "INSERT INTO core_configuration (core_manager_id, name, value) VALUES (12, ?, '1')",
                {Param::of(name)}));
        if (c.logged.empty()) {
            EXPECT_EQ(valt_vorn_core_slp_init(), 0) << read_file(log_file);
        } else {
            EXPECT_EQ(valt_vorn_core_slp_init(), -500);
            EXPECT_NE(read_file(log_file).find(c.logged), std::string::npos) << read_file(log_file);
        }
    }
    vorn_core_slp_discovery_request request{1, 1};
    EXPECT_EQ(valt_vorn_core_slp_do_discovery(&request), -503) << "not started";
}

}  // namespace
