// Multicast searches inside a test world: the test service agent joins the SLP group on the
// world's interface at port 427, and the command-line search finds it by multicast, converging
// with the agent among the previous responders and fetching the overflowing reply over TCP.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "slp_test_support.h"
#include "vorn_test_world.h"

namespace {

const char *const kTable =
    "service:client.tamsu://10.9.0.1:8443/dalo/v1\t(mac-address=00:11:22:33:44:01),(uuid=id\\2C01)\n"
    "service:client.tamsu://10.9.0.2\t(mac-address=00:11:22:33:44:02)\n"
    "service:host.tamsu://10.9.0.4\t(uuid=host-4),(mac-address=00:11:22:33:44:04)\n";

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(SlpMulticast, SearchesConvergeInsideTheWorld)
{
    slp_test::TempDir dir;
    slp_test::write_file(dir.file("table"), kTable);
    vorn_test::test_world world;
    ASSERT_TRUE(world.started()) << world.error();
    const std::string address = world.get("ADDRESS");
    const std::string log = dir.file("agent.log");
    slp_test::Agent agent(world.command({}), {"--multicast-interface", address, "--port", "427", "--table",
                                              dir.file("table"), "--generate", "1200:service:client.tamsu",
                                              "--log", log});
    ASSERT_EQ(agent.port(), 427u);

    const vorn_test::world_run clients =
        world.run({"env", "VORN_SLPCL_TIMEOUT_MS=300", VORN_SLP_FIND, "service:client.tamsu", "--attributes"});
    ASSERT_EQ(clients.status, 0) << clients.output;
    const std::vector<std::string> found = lines_of(clients.output);
    ASSERT_EQ(found.size(), 1203u) << clients.output.substr(0, 400);
    EXPECT_EQ(found[0], "count 1202");
    EXPECT_EQ(found[1], "service:client.tamsu://10.9.0.1:8443/dalo/v1\t(mac-address=00:11:22:33:44:01),(uuid=id\\2C01)");
    EXPECT_EQ(found[1202], "service:client.tamsu://10.0.4.176\t(mac-address=02:00:00:00:04:b0),"
                           "(uuid=00000000-0000-4000-8000-0000000004b0)");

    // First round, the overflowing reply again over TCP, then a round naming the agent, unanswered.
    const std::string agent_log = slp_test::read_file(log);
    EXPECT_EQ(slp_test::count_lines_with(agent_log, "udp service-request from " + address), 2u) << agent_log;
    EXPECT_EQ(slp_test::count_lines_with(agent_log, "previous-responders=" + address), 1u) << agent_log;
    EXPECT_EQ(slp_test::count_lines_with(agent_log, "tcp service-request"), 1u) << agent_log;
    EXPECT_EQ(slp_test::count_lines_with(agent_log, "udp attribute-request"), 1202u);

    // The interface named in the settings; hosts only.
    const vorn_test::world_run hosts = world.run({"env", "VORN_SLPCL_TIMEOUT_MS=300",
                                                  "VORN_SLPCL_MULTICAST_INTERFACE=" + address, VORN_SLP_FIND,
                                                  "service:host.tamsu", "--attributes"});
    ASSERT_EQ(hosts.status, 0) << hosts.output;
    EXPECT_EQ(hosts.output, "count 1\nservice:host.tamsu://10.9.0.4\t(uuid=host-4),(mac-address=00:11:22:33:44:04)\n");
}

}  // namespace
