// The DNS SRV manager in the daemon's system, run inside a test world whose host is "a.b.c.d",
// against dnsmasq, a silent name server and one that answers malformed messages; its values are
// read from the test's private database.  The configuration check runs in this process.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vorn_core_dns_srv.h"
#include "vorn_core_system.h"
#include "vorn_core_test.h"
#include "vorn_test_world.h"

namespace {

using vorn_core_test::read_file;
using vorn_db_test::Param;
using vorn_test::test_world;
using vorn_test::world_run;

// A name server that answers every query with an answer cut short: a look-up error other than
// "not found" and "no answer".
const char *const kMalformedServer = R"(
import socket, struct, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 53))
print("ready", flush=True)
while True:
    q, peer = s.recvfrom(4096)
    s.sendto(q[:2] + b"\x81\x80" + struct.pack("!HHHH", 1, 1, 0, 0) + q[12:] + b"\xc0\x0c\x00\x21", peer)
)";

class DnsSrvManager : public vorn_db_test::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        std::string error;
        ASSERT_FALSE(vorn_core_test::prepare(db, error).empty()) << error;
        log_file = log_dir.file("core.log");
    }

    std::string status(const std::string &name)
    {
        return db.scalar("SELECT get_core_status_value('DNS SRV Manager', ?)", {Param::of(name)}).value_or("<unset>");
    }
    // Runs the program inside the world: its output, the status logged on failure.
    std::string run(test_world &world, const std::vector<std::string> &arguments, const std::string &resolv = "",
                    const std::vector<std::string> &environment = {})
    {
        std::vector<std::string> line{"/usr/bin/env", "VORN_DNSSRVLIB_TIMEOUT=1", "VORN_DNSSRVLIB_ATTEMPTS=1"};
        line.insert(line.end(), environment.begin(), environment.end());
        line.push_back(DNS_SRV_UPDATE_RUN);
        line.push_back(log_file);
        line.insert(line.end(), arguments.begin(), arguments.end());
        world_run r = world.run(line, resolv, 120000);
        EXPECT_EQ(r.status, 0) << r.output << read_file(log_file);
        return r.output;
    }
    vorn_core_test::TempDir log_dir;
    std::string log_file;
};

vorn_test::test_world_options world_options(std::vector<std::string> dns_records)
{
    vorn_test::test_world_options options;
    options.dns_records = std::move(dns_records);
    options.relay_database = true;
    return options;
}

#define NEED_ROOT()                                                                                                    \
    if (geteuid() != 0)                                                                                                \
    GTEST_SKIP() << "the test world needs root"

// The most specific domain that names a service gives its host: b.c.d names none of the tool's
// (its record is for the wrong name here), so c.d's first answer counts, and only d names the
// broker.  A second update gives the same values and moves the update time.
TEST_F(DnsSrvManager, HostsOfTheMostSpecificDomainAreStored)
{
    NEED_ROOT();
    std::vector<std::string> lines = {"srv-host=_tamsu-tool._tcp.c.d,tool.c.d,8443,10,5",
                                      "srv-host=_tamsu-tool._tcp.c.d,second.c.d,8443,20,5",
                                      "srv-host=_tamsu-tool._tcp.d,tool-less-specific.d,1,0,0",
                                      "srv-host=_tamsu-broker._tcp.d,broker.d,9000,0,0"};
    test_world world(world_options(lines));
    ASSERT_TRUE(world.started()) << world.error();
    EXPECT_EQ(run(world, {"1"}), "update 0\n");
    EXPECT_EQ(status("dns_srv_tamsu_tool"), "tool.c.d");
    EXPECT_EQ(status("dns_srv_tamsu_broker"), "broker.d");
    const std::string first = status("last_dns_srv_update");
    EXPECT_NE(first, "<unset>");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(run(world, {"1"}), "update 0\n");
    EXPECT_EQ(status("dns_srv_tamsu_tool"), "tool.c.d");
    EXPECT_NE(status("last_dns_srv_update"), first);
}

// A service that no domain names is stored empty while the other is found; a name server that
// never answers leaves both empty, each domain tried in turn, and the update still succeeds.
TEST_F(DnsSrvManager, ServicesNamedNowhereAreStoredEmpty)
{
    NEED_ROOT();
    test_world world(world_options({"srv-host=_tamsu-tool._tcp.b.c.d,tool.b.c.d,8443,0,0"}));
    ASSERT_TRUE(world.started()) << world.error();
    EXPECT_EQ(run(world, {"1"}), "update 0\n");
    EXPECT_EQ(status("dns_srv_tamsu_tool"), "tool.b.c.d");
    EXPECT_EQ(status("dns_srv_tamsu_broker"), "");

    const std::string before = read_file(world.get("SILENT_DNS_LOG"));
    EXPECT_EQ(run(world, {"1"}, world.get("SILENT_RESOLV_CONF")), "update 0\n");
    EXPECT_EQ(status("dns_srv_tamsu_tool"), "");
    EXPECT_EQ(status("dns_srv_tamsu_broker"), "");
    // three domains for each service, each asked once (one attempt of one second)
    const std::string after = read_file(world.get("SILENT_DNS_LOG")).substr(before.size());
    size_t queries = 0;
    for (size_t at = after.find("QUERY udp"); at != std::string::npos; at = after.find("QUERY udp", at + 1))
        ++queries;
    EXPECT_EQ(queries, 6u) << after;
}

// The server's own name gives the domains: a name with a trailing dot is the name without it, so
// a.b.c.d. asks b.c.d, c.d and d, in this order, for each service (and no empty domain); a name
// without a dot has no domain: nothing is asked, both services are stored empty and the update
// succeeds.
TEST_F(DnsSrvManager, AServerNameWithATrailingDotOrWithoutOne)
{
    NEED_ROOT();
    struct name_case {
        const char *hostname;
        const char *official;           // the name the hosts file gives for it, "" for the host name
        std::vector<std::string> asked; // the SRV names the name server was asked, in order
        const char *tool;
    };
    const std::vector<std::string> domains = {"b.c.d", "c.d", "d"};
    std::vector<std::string> every;
    for (const char *service : {"_tamsu-tool._tcp.", "_tamsu-broker._tcp."})
        for (const std::string &domain : domains)
            every.push_back(service + domain);
    const name_case cases[] = {
        {"a.b.c.d", "a.b.c.d.", every, "tool.d"},
        {"standalone", "", {}, ""},
    };
    for (const name_case &c : cases) {
        SCOPED_TRACE(c.hostname);
        vorn_test::test_world_options options = world_options({"srv-host=_tamsu-tool._tcp.d,tool.d,8443,0,0"});
        options.hostname = c.hostname;
        test_world world(options);
        ASSERT_TRUE(world.started()) << world.error();
        if (*c.official) {
            // rewritten in place: the world's programs see this file through a bind mount
            std::ofstream hosts(world.dir() + "/etc/hosts", std::ios::trunc);
            hosts << "127.0.0.1\tlocalhost\n" << world.get("ADDRESS") << "\t" << c.official << " " << c.hostname << "\n";
        }
        EXPECT_EQ(run(world, {"1"}), "update 0\n");
        EXPECT_EQ(status("dns_srv_tamsu_tool"), c.tool);
        EXPECT_EQ(status("dns_srv_tamsu_broker"), "");
        EXPECT_NE(status("last_dns_srv_update"), "<unset>");
        const std::string log = read_file(world.get("DNS_LOG"));
        std::vector<std::string> asked;
        const std::string query = "query[SRV] ";
        for (size_t at = log.find(query); at != std::string::npos; at = log.find(query, at + 1)) {
            const size_t name = at + query.size();
            asked.push_back(log.substr(name, log.find(' ', name) - name));
        }
        EXPECT_EQ(asked, c.asked) << log;
    }
}

// A look-up error other than "not found" or "no answer" fails the whole update: the front end
// keeps the previous hosts and the previous update time.
TEST_F(DnsSrvManager, AFailedLookUpLeavesThePreviousUpdate)
{
    NEED_ROOT();
    test_world world(world_options({"srv-host=_tamsu-tool._tcp.c.d,tool.c.d,8443,0,0",
                                    "srv-host=_tamsu-broker._tcp.d,broker.d,9000,0,0"}));
    ASSERT_TRUE(world.started()) << world.error();
    EXPECT_EQ(run(world, {"1"}), "update 0\n");
    const std::string first = status("last_dns_srv_update");

    const std::string address = "10.200.0.70";
    const std::string ready = world.dir() + "/malformed.out";
    world_run up = world.run({"/bin/sh", "-c",
                              "ip addr add " + address + "/32 dev vw0 && /usr/bin/python3 -c \"$1\" " + address + " >" +
                                  ready + " 2>&1 &",
                              "sh", kMalformedServer});
    ASSERT_EQ(up.status, 0) << up.output;
    for (int i = 0; i < 100 && read_file(ready).find("ready") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(read_file(ready).find("ready"), std::string::npos) << read_file(ready);
    const std::string resolv = world.dir() + "/malformed.conf";
    std::ofstream(resolv) << "nameserver " << address << "\n";

    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(run(world, {"1"}, resolv), "update -500\n");
    EXPECT_EQ(status("dns_srv_tamsu_tool"), "tool.c.d");
    EXPECT_EQ(status("dns_srv_tamsu_broker"), "broker.d");
    EXPECT_EQ(status("last_dns_srv_update"), first);
    const std::string log = read_file(log_file);
    EXPECT_NE(log.find("vorn_core_dns_srv_dns_srv_search_domains_for_service: valt_vorn_dnssrvlib_find_service "
                       "failed for tamsu-tool.tcp.b.c.d"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("vorn_core_dns_srv_do_dns_srv_update: vorn_core_dns_srv_dns_srv_search_domains_for_service "
                       "failed for tamsu-tool.tcp"),
              std::string::npos);
}

// On the scaled clock the minute timer asks the database whether an update is due: never run,
// it is; within the period after it, it is not.
TEST_F(DnsSrvManager, TheTimerUpdatesWhenDue)
{
    NEED_ROOT();
    test_world world(world_options({"srv-host=_tamsu-broker._tcp.c.d,broker.c.d,9000,0,0"}));
    ASSERT_TRUE(world.started()) << world.error();
    EXPECT_EQ(run(world, {"tick", "2000"}, "", {"VORN_RTOS_TIME_SCALE=200"}), "");
    EXPECT_EQ(status("dns_srv_tamsu_broker"), "broker.c.d");
    const std::string first = status("last_dns_srv_update");
    ASSERT_NE(first, "<unset>");

    ASSERT_TRUE(vorn_core_test::sql(db, "SELECT set_core_status_value('DNS SRV Manager', 'dns_srv_tamsu_broker', 'kept')"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(run(world, {"tick", "2000"}, "", {"VORN_RTOS_TIME_SCALE=200"}), "");
    EXPECT_EQ(status("last_dns_srv_update"), first);
    EXPECT_EQ(status("dns_srv_tamsu_broker"), "kept");
}

// The section must hold exactly its one key.
TEST_F(DnsSrvManager, Configuration)
{
    ASSERT_TRUE(vorn_core_test::log_to(log_file));
    const vorn_core_database_credentials credentials = vorn_core_test::credentials();
    ASSERT_EQ(valt_vorn_core_system_init(&credentials), 0) << read_file(log_file);
    ASSERT_EQ(valt_vorn_core_dns_srv_reset(), 0);
    struct Case {
        const char *what;
        std::vector<std::string> names;
        std::string logged;
    };
    const std::string prefix = "vorn_core_dns_srv_init_get_configuration: ";
    const Case cases[] = {
        {"no row", {}, prefix + "valt_vorn_core_database_get_core_configuration_all_parameters failed"},
        {"two rows", {"dns_srv_update_period", "dns_srv_update_delay"}, prefix + "expected 1 parameters, found 2"},
        {"another name", {"dns_srv_period"}, prefix + "configuration parameter dns_srv_period not recognized"},
        {"working", {"dns_srv_update_period"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const SQLRETURN deleted = db.exec("DELETE FROM core_configuration WHERE core_manager_id = 14");
        ASSERT_TRUE(SQL_SUCCEEDED(deleted) || deleted == SQL_NO_DATA) << db.diagnostics();
        for (const std::string &name : c.names)
            ASSERT_TRUE(vorn_core_test::sql(
                db, "INSERT INTO core_configuration (core_manager_id, name, value) VALUES (14, ?, '3600')",
                {Param::of(name)}));
        if (c.logged.empty()) {
            EXPECT_EQ(valt_vorn_core_dns_srv_init(), 0) << read_file(log_file);
        } else {
            EXPECT_EQ(valt_vorn_core_dns_srv_init(), -500);
            EXPECT_NE(read_file(log_file).find(c.logged), std::string::npos) << read_file(log_file);
        }
    }
    EXPECT_EQ(valt_vorn_core_dns_srv_do_dns_srv_update(), -503) << "not started";
    EXPECT_EQ(valt_vorn_core_system_reset(), 0);
}

}  // namespace
