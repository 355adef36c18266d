// Target identification against simulated devices over TLS, through the real library and a
// private database.  Devices A, B and C answer at addresses .2, .3 and .4 of a loopback /24 of
// this process's own; nothing answers at .9.  Host names come from a private /etc/hosts (a
// mount namespace of the test's own, as root).
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "valt_vorn_core_database_target_status.h"
#include "vorn_core_system.h"
#include "vorn_core_target.h"
#include "vorn_core_test.h"
#include "vorn_device_sim.h"

namespace {

using vorn_core_test::address_prefix;
using vorn_core_test::read_file;
using vorn_db_test::Param;

// The private /etc/hosts of this process and of the threads it starts later (a mount namespace
// of its own, made at the first call); "" when it cannot be had here.
std::string private_hosts()
{
    static vorn_core_test::TempDir dir;
    static const std::string file = [] {
        const std::string path = dir.file("hosts");
        std::ofstream(path) << read_file("/etc/hosts");
        bool mounted = geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
                       mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                       mount(path.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
        return mounted ? path : std::string();
    }();
    return file;
}

struct device_ref {
    char name;     // 'A', 'B', 'C'
    int address;   // last byte of its address
};

// One situation and what identifying target A must make of it.
struct identify_case {
    const char *what;
    int stored_address;              // A's stored address (last byte); 0: A is not stored
    const char *stored_name;         // A's stored host name
    bool online_before;              // A's stored status
    bool b_stored;                   // B is a known target (stored at .3, no name)
    std::map<int, std::string> hosts; // address byte -> host name
    bool a_refuses_identity;         // A answers getIdentity with the unknown-operation fault
    uint8_t skip;                    // skip-rediscovery argument
    // expected
    int result;
    int address_out;                 // last byte, 0 for none
    int a_online;                    // -1: A not stored
    int a_address;                   // A's stored address afterwards
    const char *a_name;
    int b_online;                    // -1: B not stored afterwards
    int b_address;
    bool c_known;
    std::vector<std::string> announced; // unique ids' owners, in order ("A", "B")
    int rediscovery_requests;
    // A answers with its unique id and MAC address followed by this (an illegal UTF-8 sequence
    // and more): the identity found is cut before it
    const char *a_text_tail = nullptr;
};

class Identify : public vorn_db_test::DbTest, public ::testing::WithParamInterface<identify_case> {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        hosts_file = private_hosts();
        if (!GetParam().hosts.empty() && hosts_file.empty())
            GTEST_SKIP() << "host names need a private /etc/hosts (root and a mount namespace)";
        std::string error;
        const std::string tls = vorn_core_test::prepare(db, error);
        ASSERT_FALSE(tls.empty()) << error;
        log_file = log_dir.file("core.log");
        ASSERT_TRUE(vorn_core_test::log_to(log_file));

        vorn_device_sim_config sim_config;
        sim_config.cert_file = tls + "/device.pem";
        ASSERT_EQ(vorn_device_sim_create(sim_config, &sim), VALT_OK);
        for (const device_ref &d : devices) {
            vorn_device_sim_identity identity;
            ASSERT_EQ(vorn_device_sim_default_identity(address(d.address), 0, &identity), VALT_OK);
            uint32_t index = 0;
            ASSERT_EQ(vorn_device_sim_add_device(sim, identity, &index), VALT_OK);
            ASSERT_EQ(vorn_device_sim_get_identity(sim, index, &identity), VALT_OK);
            vorn_core_target_id id{};
            id.target_type = identity.device_type;
            snprintf(id.unique_id_string, sizeof id.unique_id_string, "%s", identity.unique_id.c_str());
            snprintf(id.mac_address, sizeof id.mac_address, "%s", identity.mac_addr.c_str());
            ids[d.name] = id;
            sim_index[d.name] = index;
        }

        const vorn_core_database_credentials credentials = vorn_core_test::credentials();
        ASSERT_EQ(valt_vorn_core_system_init(&credentials), 0);
        ASSERT_EQ(valt_vorn_core_system_start(), 0);
        ASSERT_EQ(valt_vorn_core_database_get_connection(&connection), 0);
        ASSERT_EQ(valt_vorn_dalocl_open(&handle), 0);
        vorn_core_test::clear_calls();
    }
    void TearDown() override
    {
        if (handle)
            valt_vorn_dalocl_close(handle);
        if (connection)
            valt_vorn_core_database_free_connection(connection);
        uint32_t state = 0;
        if (valt_vorn_core_system_get_state(&state) != VALT_ERR_STATE) {
            EXPECT_EQ(valt_vorn_core_system_reset(), 0);
        }
        if (sim)
            vorn_device_sim_destroy(sim);
        DbTest::TearDown();
    }

    std::string address(int last) const { return prefix + std::to_string(last); }
    void store(char who, int at, const char *name, bool online)
    {
        valt_vorn_dalocl_provisioned_identity_params provisioned{};
        snprintf(provisioned.mac_addr, sizeof provisioned.mac_addr, "%s", ids[who].mac_address);
        ASSERT_EQ(valt_vorn_core_database_add_target(connection, &ids[who], &provisioned), 0);
        char ip[256] = {}, fqdn[256] = {};
        snprintf(ip, sizeof ip, "%s", address(at).c_str());
        snprintf(fqdn, sizeof fqdn, "%s", name);
        ASSERT_EQ(valt_vorn_core_database_set_target_ip_address(connection, &ids[who], ip, fqdn), 0);
        ASSERT_EQ(valt_vorn_core_database_set_target_status(connection, &ids[who], online ? 1 : 0, nullptr), 0);
    }
    // online_status, ip_address, fqdn of a stored target; empty when it is not stored.
    vorn_db_test::Row stored(char who)
    {
        std::vector<vorn_db_test::Row> rows;
        db.query("SELECT t.online_status, a.ip_address, a.fqdn FROM targets t LEFT JOIN ip_addresses a "
                 "USING (target_id) WHERE t.unique_id_string = ? AND t.mac_address = ?",
                 {Param::of(ids[who].unique_id_string), Param::of(ids[who].mac_address)}, rows);
        return rows.empty() ? vorn_db_test::Row{} : rows[0];
    }

    const device_ref devices[3] = {{'A', 2}, {'B', 3}, {'C', 4}};
    const std::string prefix = address_prefix();
    vorn_core_test::TempDir log_dir;
    std::string hosts_file;
    std::string log_file;
    vorn_device_sim *sim = nullptr;
    std::map<char, vorn_core_target_id> ids;
    std::map<char, uint32_t> sim_index;
    vorn_core_database_connection *connection = nullptr;
    valt_vorn_dalocl_handle handle = 0;
};

TEST_P(Identify, Case)
{
    const identify_case &c = GetParam();
    if (!hosts_file.empty()) {
        std::ofstream hosts(hosts_file, std::ios::trunc); // the mounted file, written in place
        hosts << "127.0.0.1 localhost\n";
        for (const auto &[at, name] : c.hosts)
            hosts << address(at) << " " << name << "\n";
    }
    if (c.stored_address)
        store('A', c.stored_address, c.stored_name, c.online_before);
    if (c.b_stored)
        store('B', 3, "", false);
    if (c.a_refuses_identity) {
        vorn_device_sim_fault fault;
        fault.kind = VORN_DEVICE_SIM_FAULT_UNKNOWN_OPERATION;
        ASSERT_EQ(vorn_device_sim_set_fault(sim, sim_index['A'], "getIdentity", fault), VALT_OK);
    }

    if (c.a_text_tail) {
        vorn_device_sim_identity identity;
        ASSERT_EQ(vorn_device_sim_get_identity(sim, sim_index['A'], &identity), VALT_OK);
        identity.unique_id += c.a_text_tail;
        identity.mac_addr += c.a_text_tail;
        ASSERT_EQ(vorn_device_sim_set_identity(sim, sim_index['A'], identity), VALT_OK);
    }

    char out[VORN_CORE_TARGET_TEXT_SIZE] = "untouched";
    vorn_core_target_id found;
    EXPECT_EQ(valt_vorn_core_common_identify_target(connection, handle, out, &ids['A'], &found, c.skip), c.result)
        << read_file(log_file);
    if (c.address_out) {
        EXPECT_EQ(std::string(out), address(c.address_out));
    }
    if (c.result == 0) {
        EXPECT_EQ(found.target_type, ids['A'].target_type);
        EXPECT_STREQ(found.unique_id_string, ids['A'].unique_id_string);
        EXPECT_STREQ(found.mac_address, ids['A'].mac_address);
    }

    auto expect_stored = [&](char who, int online, int at, const std::string &name) {
        SCOPED_TRACE(std::string("target ") + who);
        vorn_db_test::Row row = stored(who);
        if (online < 0) {
            EXPECT_TRUE(row.empty());
            return;
        }
        ASSERT_EQ(row.size(), 3u);
        EXPECT_EQ(row[0].value_or(""), std::to_string(online));
        EXPECT_EQ(row[1].value_or(""), address(at));
        EXPECT_EQ(row[2].value_or(""), name);
    };
    expect_stored('A', c.a_online, c.a_address, c.a_name ? c.a_name : "");
    expect_stored('B', c.b_online, c.b_address, c.b_online < 0 ? "" : c.hosts.count(3) ? c.hosts.at(3) : "");
    EXPECT_EQ(!stored('C').empty(), c.c_known);
    if (c.c_known) {
        EXPECT_EQ(stored('C')[1].value_or(""), address(4));
    }

    std::vector<std::string> announced;
    for (const std::string &uid : vorn_core_test::calls().address_changed)
        for (const auto &[who, id] : ids)
            if (uid == id.unique_id_string)
                announced.push_back(std::string(1, who));
    EXPECT_EQ(announced, c.announced);
    EXPECT_EQ(vorn_core_test::calls().rediscovery_requests, c.rediscovery_requests);
}

const std::string a_name = "a.vorn.test";

INSTANTIATE_TEST_SUITE_P(
    Targets, Identify,
    ::testing::Values(
        // A answers where it is stored, its name still resolves there: marked online, and, having
        // come online, queued for rediscovery; nothing else is written.
        identify_case{"answers at its address", 2, "a.vorn.test", false, false, {{2, a_name}}, false, 0, 0, 2, 1, 2,
                      "a.vorn.test", -1, 0, false, {}, 1},
        identify_case{"answers, already online", 2, "a.vorn.test", true, false, {{2, a_name}}, false, 0, 0, 2, 1, 2,
                      "a.vorn.test", -1, 0, false, {}, 0},
        identify_case{"answers, rediscovery skipped", 2, "", false, false, {}, false, 1, 0, 2, 1, 2, "", -1, 0, false,
                      {}, 0},
        identify_case{"answers with an illegal UTF-8 sequence", 2, "", true, false, {}, false, 0, 0, 2, 1, 2, "", -1,
                      0, false, {}, 0, "\xed\xa0\x80-tail"},
        // The stored name went elsewhere: the address's own name, which resolves back, is kept.
        identify_case{"answers, name moved", 2, "old.vorn.test", true, false, {{2, a_name}, {9, "old.vorn.test"}},
                      false, 0, 0, 2, 1, 2, "a.vorn.test", -1, 0, false, {}, 0},
        // Known B now answers at A's address: B is moved there and announced; A is found by its
        // name at its own new address, which is stored and announced.
        identify_case{"another known device at its address", 3, "a.vorn.test", true, true,
                      {{2, a_name}, {3, "b.vorn.test"}}, false, 0, 0, 2, 1, 2, "a.vorn.test", 1, 3, false, {"B", "A"},
                      2},
        // Unknown C answers at A's address: C is added with the address; A has no name to look
        // for and is offline.
        identify_case{"an unknown device at its address", 4, "", true, false, {}, false, 0, VALT_ERR_TIMEOUT, 0, 0, 4,
                      "", -1, 0, true, {}, 1},
        identify_case{"no answer and no host name", 9, "", true, false, {}, false, 0, VALT_ERR_TIMEOUT, 0, 0, 9, "",
                      -1, 0, false, {}, 0},
        identify_case{"host name resolved again", 9, "a.vorn.test", false, false, {{2, a_name}}, false, 0, 0, 2, 1, 2,
                      "a.vorn.test", -1, 0, false, {"A"}, 1},
        identify_case{"host name now of another device", 9, "b.vorn.test", true, true, {{3, "b.vorn.test"}}, false, 0,
                      VALT_ERR_NOT_FOUND, 0, 0, 9, "b.vorn.test", 1, 3, false, {"B"}, 1},
        // A device that does not know the identity request counts as not answering.
        identify_case{"identity request unknown", 2, "", true, false, {}, true, 0, VALT_ERR_TIMEOUT, 0, 0, 2, "", -1,
                      0, false, {}, 0},
        identify_case{"not stored", 0, "", false, false, {}, false, 0, VALT_ERR_NOT_FOUND, 0, -1, 0, "", -1, 0, false,
                      {}, 0}),
    [](const ::testing::TestParamInfo<identify_case> &info) {
        std::string name;
        for (const char *p = info.param.what; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

} // namespace
