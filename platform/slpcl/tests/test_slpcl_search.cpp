// The SLP client against the test service agent over loopback, configured as a directory agent
// on a port of its own, and against a hand-played agent that answers with bad datagrams.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "slp_test_support.h"
#include "slpcl_codec.h"
#include "valt_vorn_result.h"
#include "valt_vorn_slpcl.h"

namespace {

using slp_test::Agent;
using slp_test::Client;
using slp_test::TempDir;
using Descriptors = std::vector<valt_vorn_slpcl_service_descriptor>;

// The services of the agent's table: a URL with port and path, escaped values, a missing uuid, a
// keyword-only list, a device without attributes, a third service type and a concrete type.
const char *const kTable =
    "service:client.tamsu://10.9.0.1:8443/dalo/v1\t(mac-address=00:11:22:33:44:01),(uuid=id\\2C01\\5C\\28x\\29)\n"
    "service:client.tamsu://10.9.0.2\t(mac-address=00:11:22:33:44:02),(other=1)\n"
    "service:client.tamsu://10.9.0.3\n"
    "service:host.tamsu://10.9.0.4\t(uuid=host-4),(MAC-Address=00:11:22:33:44:04),secure\n"
    "service:host.tamsu:v2://10.9.0.5\t(mac-address=00:11:22:33:44:05),(uuid=host-5)\n"
    "service:monitor.tamsu://10.9.0.6:9000\t(mac-address=00:11:22:33:44:06),(uuid=mon-6)\n";

// Decodes one attribute of a descriptor and checks the return code on the way; callers compare the
// returned text, also after an expected failure.
std::string attribute(const Client &client, const valt_vorn_slpcl_service_descriptor &d, const char *name,
                      int expected_rc = VALT_OK)
{
    // Preset so that an empty result proves the parser wrote the terminator itself, even when it
    // refuses the list.
    char value[VALT_VORN_SLPCL_ATTRIBUTES_SIZE] = "garbage";
    EXPECT_EQ(valt_vorn_slpcl_parse_attributes(client.handle(), &d, name, value), expected_rc) << d.attributes;
    return value;
}

class SlpSearch : public ::testing::Test {
  protected:
    // Must stay the first member: the two log paths below are initialized from it, and members are
    // initialized in declaration order.
    TempDir dir;
    std::string agent_log = dir.file("agent.log");
    std::string client_log = dir.file("client.log");

    // Asks for port 0 so that the system picks a free one, which the agent then prints and port()
    // reports. The Agent is returned as a temporary because the class cannot be copied; it is
    // constructed directly in the caller's variable.
    Agent start_agent(const std::vector<std::string> &more)
    {
        slp_test::write_file(dir.file("table"), kTable);
        std::vector<std::string> options = {"--address", "127.0.0.1", "--port", "0", "--log", agent_log};
        options.insert(options.end(), more.begin(), more.end());
        return Agent(options);
    }
    // Naming the agent as a directory agent sends the search to its loopback port, so no multicast
    // is involved.
    std::vector<std::pair<std::string, std::string>> settings_for(unsigned port) const
    {
        return {{"VORN_SLPCL_DIRECTORY_AGENTS", "127.0.0.1:" + std::to_string(port)},
                {"VORN_SLPCL_TIMEOUT_MS", "500"},
                {"VORN_SLPCL_RETRIES", "1"}};
    }
};

TEST_F(SlpSearch, ResultsComeInChunksOfAThousandOverTcpWhenTheReplyOverflows)
{
    // The two generated groups share one running number: clients take 1 to 2500 and hosts 2501 to
    // 2503, which the addresses checked below depend on.
    Agent agent(std::vector<std::string>{"--address", "127.0.0.1", "--port", "0", "--log", agent_log, "--generate",
                                         "2500:service:client.tamsu", "--generate", "3:service:host.tamsu"});
    Client client(settings_for(agent.port()), client_log);
    Descriptors all;
    std::vector<uint32_t> chunks;
    ASSERT_EQ(client.find("service:client.tamsu", true, all, &chunks), VALT_OK);
    // Two full chunks and a remainder, as Client::find walks the first indexes 0, 1000 and 2000.
    EXPECT_EQ(chunks, (std::vector<uint32_t>{1000, 1000, 500}));
    ASSERT_EQ(all.size(), 2500u);
    // In the agent's order, each with its own attributes.
    EXPECT_STREQ(all[0].url, "service:client.tamsu://10.0.0.1");
    // The address holds the service's running number in its low bytes: index 1999 is number 2000 =
    // 7 * 256 + 208, thus 10.0.7.208. Index 2499 is number 2500 = 9 * 256 + 196, or 9c4 in
    // hexadecimal, which also ends its MAC address and uuid.
    EXPECT_STREQ(all[1999].url, "service:client.tamsu://10.0.7.208");
    EXPECT_STREQ(all[2499].url, "service:client.tamsu://10.0.9.196");
    EXPECT_EQ(attribute(client, all[2499], "mac-address"), "02:00:00:00:09:c4");
    EXPECT_EQ(attribute(client, all[2499], "uuid"), "00000000-0000-4000-8000-0000000009c4");
    // The datagram reply overflowed; the whole list came over TCP.
    const std::string log = slp_test::read_file(agent_log);
    // The counts are exact, so a request sent again after a timeout would show up here as well.
    EXPECT_EQ(slp_test::count_lines_with(log, "udp service-request"), 1u);
    EXPECT_EQ(slp_test::count_lines_with(log, "tcp service-request"), 1u);
    EXPECT_EQ(slp_test::count_lines_with(log, "udp attribute-request"), 2500u);

    // Indexes at and past the end, a null chunk; a search without attributes replaces the results.
    auto chunk = std::make_unique<valt_vorn_slpcl_service_result>();
    // A non-zero count beforehand shows that the call below really writes the 0.
    chunk->count = 7;
    // An index equal to the number of results is valid and yields an empty chunk; one further is
    // an error.
    EXPECT_EQ(valt_vorn_slpcl_get_service_result(client.handle(), 2500, chunk.get()), VALT_OK);
    EXPECT_EQ(chunk->count, 0u);
    EXPECT_EQ(valt_vorn_slpcl_get_service_result(client.handle(), 2501, chunk.get()), VALT_ERR_INVALID);
    EXPECT_EQ(valt_vorn_slpcl_get_service_result(client.handle(), -1, chunk.get()), VALT_ERR_INVALID);
    EXPECT_EQ(valt_vorn_slpcl_get_service_result(client.handle(), 0, nullptr), VALT_ERR_NULL);
    ASSERT_EQ(client.find("service:host.tamsu", false, all), VALT_OK);
    ASSERT_EQ(all.size(), 3u);
    // Number 2501 = 9 * 256 + 197, the first one after the clients.
    EXPECT_STREQ(all[0].url, "service:host.tamsu://10.0.9.197");
    EXPECT_STREQ(all[0].attributes, "");
    // Still the 2500 of the first search: searching without attributes sent no attribute request.
    EXPECT_EQ(slp_test::count_lines_with(slp_test::read_file(agent_log), "attribute-request"), 2500u);
}

TEST_F(SlpSearch, UrlsAndAttributesParseAsTheAgentSentThem)
{
    // The argument names the table before it exists; start_agent writes it before it launches the
    // agent.
    Agent agent = start_agent({"--table", dir.file("table")});
    Client client(settings_for(agent.port()), client_log);
    Descriptors clients;
    ASSERT_EQ(client.find("service:client.tamsu", true, clients), VALT_OK);
    ASSERT_EQ(clients.size(), 3u);

    valt_vorn_slpcl_service_url url;
    ASSERT_EQ(valt_vorn_slpcl_parse_service_url(client.handle(), &clients[0], &url), VALT_OK);
    EXPECT_STREQ(url.service_type, "service:client.tamsu");
    EXPECT_STREQ(url.host, "10.9.0.1");
    EXPECT_EQ(url.port, 8443u);
    EXPECT_STREQ(url.path, "/dalo/v1");
    // Stored as sent; decoded by the parser.  Only the two tags asked for are sent.
    EXPECT_STREQ(clients[0].attributes, "(mac-address=00:11:22:33:44:01),(uuid=id\\2C01\\5C\\28x\\29)");
    // \2C, \5C, \28 and \29 decode to comma, backslash and the two parentheses.
    EXPECT_EQ(attribute(client, clients[0], "uuid"), "id,01\\(x)");
    EXPECT_STREQ(clients[1].attributes, "(mac-address=00:11:22:33:44:02)");
    // A tag the service does not have is not an error: the call returns VALT_OK with an empty
    // value.
    EXPECT_EQ(attribute(client, clients[1], "uuid"), "");
    EXPECT_EQ(attribute(client, clients[1], "mac-address"), "00:11:22:33:44:02");
    EXPECT_STREQ(clients[2].attributes, "");
    EXPECT_EQ(attribute(client, clients[2], "mac-address"), "");

    // Concrete types of the abstract type searched come back with their own type.
    Descriptors hosts;
    ASSERT_EQ(client.find("service:host.tamsu", true, hosts), VALT_OK);
    ASSERT_EQ(hosts.size(), 2u);
    // The table spells this tag MAC-Address; the lookup ignores case.
    EXPECT_EQ(attribute(client, hosts[0], "mac-address"), "00:11:22:33:44:04");
    ASSERT_EQ(valt_vorn_slpcl_parse_service_url(client.handle(), &hosts[1], &url), VALT_OK);
    EXPECT_STREQ(url.service_type, "service:host.tamsu:v2");
    // The URL names no port, which the parser reports as 0.
    EXPECT_EQ(url.port, 0u);

    // A third service type is returned as such.
    Descriptors monitors;
    ASSERT_EQ(client.find("service:monitor.tamsu", true, monitors), VALT_OK);
    ASSERT_EQ(monitors.size(), 1u);
    ASSERT_EQ(valt_vorn_slpcl_parse_service_url(client.handle(), &monitors[0], &url), VALT_OK);
    EXPECT_STREQ(url.service_type, "service:monitor.tamsu");
    EXPECT_STREQ(url.host, "10.9.0.6");
    EXPECT_EQ(attribute(client, monitors[0], "uuid"), "mon-6");

    Descriptors none;
    // A search that matches nothing succeeds with zero results, unlike one whose agent does not
    // answer.
    ASSERT_EQ(client.find("service:printer", true, none), VALT_OK);
    EXPECT_TRUE(none.empty());
}

// The parsers on descriptors that no agent sent: malformed lists and URLs, values that do not fit.
TEST_F(SlpSearch, ParsersRefuseWhatCannotBeRead)
{
    // This test searches for nothing; the agent only supplies a valid address for the client's
    // settings.
    Agent agent = start_agent({});
    Client client(settings_for(agent.port()), client_log);
    valt_vorn_slpcl_service_descriptor d{};
    std::strcpy(d.attributes, "(uuid=a\\zz)");
    EXPECT_EQ(attribute(client, d, "uuid", VALT_ERR_INVALID), "");
    // Six characters of "(uuid=", SIZE - 8 of value and the closing parenthesis make SIZE - 1, so
    // with its NUL the list fills the field exactly.
    std::string longest = "(uuid=" + std::string(VALT_VORN_SLPCL_ATTRIBUTES_SIZE - 8, 'x') + ")";
    std::strcpy(d.attributes, longest.c_str());
    EXPECT_EQ(attribute(client, d, "uuid").size(), VALT_VORN_SLPCL_ATTRIBUTES_SIZE - 8);
    // An opaque value decodes byte for byte.
    std::string wide = "(uuid=\\FF";
    // Each step adds one escaped byte of three characters and leaves room for the closing
    // parenthesis and the NUL.
    while (wide.size() + 4 < VALT_VORN_SLPCL_ATTRIBUTES_SIZE - 1)
        wide += "\\41";
    wide += ")";
    std::strcpy(d.attributes, wide.c_str());
    // Ten characters are framing, "(uuid=\FF" and the closing parenthesis; each three of the rest
    // decode to one byte.
    EXPECT_EQ(attribute(client, d, "uuid").size(), (wide.size() - 10) / 3);
    std::memset(d.attributes, '(', sizeof d.attributes);  // no NUL: read within the record only
    EXPECT_EQ(attribute(client, d, "uuid", VALT_ERR_INVALID), "");

    valt_vorn_slpcl_service_url url;
    // Has a colon and an address but no "://", so there is no host to split off.
    std::strcpy(d.url, "service:client.tamsu:10.0.0.1");
    EXPECT_EQ(valt_vorn_slpcl_parse_service_url(client.handle(), &d, &url), VALT_ERR_INVALID);
    // Fills the whole field without a NUL, so the parser has to stop at the end of the record by
    // itself.
    std::memset(d.url, 'a', sizeof d.url);
    EXPECT_EQ(valt_vorn_slpcl_parse_service_url(client.handle(), &d, &url), VALT_ERR_INVALID);
    EXPECT_EQ(valt_vorn_slpcl_parse_service_url(client.handle(), nullptr, &url), VALT_ERR_NULL);
    // A number that open never gave out is refused before the URL matters.
    EXPECT_EQ(valt_vorn_slpcl_parse_service_url(client.handle() + 1, &d, &url), VALT_ERR_INVALID);
}

// Walks through the states in order: nothing works before init, a second init is refused, and
// reset is refused both before init and while a handle is open. The order of the calls is the
// test, so a new check has to go where its state holds.
TEST(SlpClient, LifeCycleAndArguments)
{
    valt_vorn_slpcl_handle handle = 0;
    // Not zero, so that the 0 expected after a refused type must have been written by the library.
    int32_t count = 5;
    EXPECT_EQ(valt_vorn_slpcl_open(&handle), VALT_ERR_STATE);
    EXPECT_EQ(valt_vorn_slpcl_reset(), VALT_ERR_STATE);
    ASSERT_EQ(valt_vorn_slpcl_init(nullptr), VALT_OK);
    EXPECT_EQ(valt_vorn_slpcl_init(nullptr), VALT_ERR_STATE);
    EXPECT_EQ(valt_vorn_slpcl_open(nullptr), VALT_ERR_NULL);
    ASSERT_EQ(valt_vorn_slpcl_open(&handle), VALT_OK);
    EXPECT_EQ(valt_vorn_slpcl_reset(), VALT_ERR_STATE);
    EXPECT_EQ(valt_vorn_slpcl_find_service(handle, nullptr, 1, &count), VALT_ERR_NULL);
    EXPECT_EQ(valt_vorn_slpcl_find_service(handle + 1, "service:x", 1, &count), VALT_ERR_INVALID);
    // In turn an empty type, one without the "service:" prefix, the prefix with nothing after it,
    // and a whole URL in place of a type.
    for (const char *bad : {"", "client.tamsu", "service:", "service:x://h"}) {
        EXPECT_EQ(valt_vorn_slpcl_find_service(handle, bad, 1, &count), VALT_ERR_INVALID) << bad;
        EXPECT_EQ(count, 0);
    }
    EXPECT_EQ(valt_vorn_slpcl_close(handle), VALT_OK);
    // Closing invalidates the handle, so the second close no longer knows it.
    EXPECT_EQ(valt_vorn_slpcl_close(handle), VALT_ERR_INVALID);
    EXPECT_EQ(valt_vorn_slpcl_reset(), VALT_OK);

    // Each value breaks one rule: port 0, trailing characters, a negative time, a port above
    // 65535, an empty list item, and an interface given by name instead of address.
    for (const auto &[name, value] :
         std::vector<std::pair<const char *, const char *>>{{"VORN_SLPCL_PORT", "0"},
                                                           {"VORN_SLPCL_PORT", "427x"},
                                                           {"VORN_SLPCL_TIMEOUT_MS", "-1"},
                                                           {"VORN_SLPCL_DIRECTORY_AGENTS", "10.0.0.1:99999"},
                                                           {"VORN_SLPCL_DIRECTORY_AGENTS", "10.0.0.1,,10.0.0.2"},
                                                           {"VORN_SLPCL_MULTICAST_INTERFACE", "eth0"}}) {
        setenv(name, value, 1);
        EXPECT_EQ(valt_vorn_slpcl_init(nullptr), VALT_ERR_INVALID) << name << "=" << value;
        // Cleared at once so that the next case fails because of its own setting alone.
        unsetenv(name);
    }
    // The refused inits left the library uninitialized, so open still reports a state error.
    EXPECT_EQ(valt_vorn_slpcl_open(&handle), VALT_ERR_STATE);
}

// A hand-played directory agent on a port of the test: it reads each request and answers with
// the datagrams the case gives, from its own socket or a second one.
class FakeAgent {
  public:
    // Both sockets are bound at once to ports of their own; the client only learns the first,
    // which makes the second a wrong sender.
    FakeAgent() : socket_(bound()), other_(bound()) {}
    ~FakeAgent()
    {
        close(socket_);
        close(other_);
    }
    unsigned port() const { return port_of(socket_); }
    // Reads one request: its XID and the sender.
    vorn_slp::Header receive(sockaddr_in &from) const
    {
        // Larger than the biggest UDP datagram, so a request is never cut short.
        std::vector<uint8_t> buffer(65536);
        socklen_t length = sizeof from;
        // Blocks until a request arrives, so the search must already be running in another thread.
        const ssize_t n = recvfrom(socket_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(&from),
                                   &length);
        vorn_slp::Header h;
        size_t body = 0;
        EXPECT_GT(n, 0);
        EXPECT_EQ(vorn_slp::decode_header(buffer.data(), static_cast<size_t>(n), h, body), nullptr);
        return h;
    }
    // Throws away the requests received so far.
    void drain() const
    {
        std::vector<uint8_t> buffer(65536);
        // Does not wait: once the queue is empty recv returns -1 and the loop ends.
        while (recv(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT) >= 0) {
        }
    }
    void send(const std::vector<uint8_t> &datagram, const sockaddr_in &to, bool from_other = false) const
    {
        sendto(from_other ? other_ : socket_, datagram.data(), datagram.size(), 0,
               reinterpret_cast<const sockaddr *>(&to), sizeof to);
    }

  private:
    // The port is left at 0, so the system assigns a free one and tests can run side by side.
    static int bound()
    {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at);
        return fd;
    }
    // Asks the socket for the port the system assigned and converts it from network byte order.
    static unsigned port_of(int fd)
    {
        sockaddr_in at{};
        socklen_t length = sizeof at;
        getsockname(fd, reinterpret_cast<sockaddr *>(&at), &length);
        return ntohs(at.sin_port);
    }
    int socket_;
    int other_;
};

// Builds the reply for a given request: the XID has to be the one received, or the client drops
// the datagram. With an error code the entry list stays empty.
std::vector<uint8_t> service_reply(uint16_t xid, const std::string &url, uint16_t flags = 0, uint16_t error = 0)
{
    vorn_slp::Header h;
    h.function = vorn_slp::kServiceReply;
    h.xid = xid;
    h.flags = flags;
    vorn_slp::ServiceReply r;
    r.error = error;
    if (error == 0)
        r.entries.push_back({60, url});
    return vorn_slp::encode(h, r);
}

// Every bad datagram is dropped with one log line; the good reply after it is taken.
TEST(SlpClientBadInput, BadDatagramsAreDroppedWithOneLogLineEach)
{
    struct Case {
        const char *what;
        // Built only when the request has arrived, because most cases need its XID to be wrong in
        // just one respect.
        std::function<std::vector<uint8_t>(uint16_t xid)> bytes;
        bool from_other_port;
    };
    // Shortens the bytes but keeps the length field, so the two disagree.
    auto cut = [](std::vector<uint8_t> m, size_t n) {
        m.resize(m.size() - n);
        return m;
    };
    auto set = [](std::vector<uint8_t> m, size_t at, uint8_t v) {
        m[at] = v;
        return m;
    };
    // The patched offsets are those of the encoded reply: 0 version, 1 function, 2 the high byte
    // of the length, 19 the low byte of the URL count, 23 the high byte of the URL length. Writing
    // 1 at offset 2 adds 65536 to the length; writing 9 at offset 23 turns a URL length of 15 into
    // 9 * 256 + 15 = 2319.
    const std::vector<Case> cases = {
        {"wrong XID", [](uint16_t x) { return service_reply(static_cast<uint16_t>(x + 1), "service:bad://1"); }, false},
        {"wrong port", [](uint16_t x) { return service_reply(x, "service:bad://2"); }, true},
        {"truncated", [&](uint16_t x) { return cut(service_reply(x, "service:bad://3"), 4); }, false},
        {"length field too large", [&](uint16_t x) { return set(service_reply(x, "service:bad://4"), 2, 1); }, false},
        {"URL length past the end", [&](uint16_t x) { return set(service_reply(x, "service:bad://5"), 23, 9); }, false},
        {"URL count too large", [&](uint16_t x) { return set(service_reply(x, "service:bad://6"), 19, 200); }, false},
        {"not a reply", [&](uint16_t x) { return set(service_reply(x, "service:bad://7"), 1, 7); }, false},
        {"not version 2", [&](uint16_t x) { return set(service_reply(x, "service:bad://8"), 0, 1); }, false},
        {"a few bytes", [](uint16_t) { return std::vector<uint8_t>{2, 2, 0}; }, false},
    };
    TempDir dir;
    const std::string log = dir.file("client.log");
    FakeAgent fake;
    // The long timeout keeps a slow machine from repeating a request, which would stay queued and
    // be taken for the request of the next case.
    Client client({{"VORN_SLPCL_DIRECTORY_AGENTS", "127.0.0.1:" + std::to_string(fake.port())},
                   {"VORN_SLPCL_TIMEOUT_MS", "5000"}},
                  log);
    // One client and one log serve all cases, so each case is judged by the growth of the count.
    size_t dropped = 0;
    for (const Case &c : cases) {
        // The search blocks until it is answered, so it runs in its own thread while this one
        // plays the agent. It yields the URL found or the return code as text, which makes a
        // failure readable.
        auto search = std::async(std::launch::async, [&] {
            Descriptors out;
            const int rc = client.find("service:good", false, out);
            return rc == VALT_OK && out.size() == 1 ? std::string(out[0].url) : "failed " + std::to_string(rc);
        });
        sockaddr_in from;
        const vorn_slp::Header request = fake.receive(from);
        // The bad datagram goes first; sent after the good one, it could arrive when the search is
        // already over and never be looked at.
        fake.send(c.bytes(request.xid), from, c.from_other_port);
        fake.send(service_reply(request.xid, "service:good://10.0.0.1"), from);
        // Waiting for the result also ensures that the search is finished before its log is read.
        EXPECT_EQ(search.get(), "service:good://10.0.0.1") << c.what;
        const size_t now = slp_test::count_lines_with(slp_test::read_file(log), "dropped a datagram");
        EXPECT_EQ(now, dropped + 1) << c.what;
        dropped = now;
    }
}

// An agent that never answers fails the search with -504 once its retries are spent, leaving no
// results.
TEST(SlpClientBadInput, SilentAgentsFailTheSearch)
{
    TempDir dir;
    FakeAgent fake;
    Client client({{"VORN_SLPCL_DIRECTORY_AGENTS", "127.0.0.1:" + std::to_string(fake.port())},
                   {"VORN_SLPCL_TIMEOUT_MS", "100"},
                   {"VORN_SLPCL_RETRIES", "2"}},
                  dir.file("client.log"));
    Descriptors out;
    EXPECT_EQ(client.find("service:good", false, out), VALT_ERR_TIMEOUT);
    // Starts at -1 so that the 0 below shows the failed search wrote the count.
    int32_t count = -1;
    EXPECT_EQ(valt_vorn_slpcl_find_service(client.handle(), "service:good", 0, &count), VALT_ERR_TIMEOUT);
    EXPECT_EQ(count, 0);
    auto chunk = std::make_unique<valt_vorn_slpcl_service_result>();
    // With no results left, index 0 would still be the valid end position; index 1 is the first
    // one out of range.
    EXPECT_EQ(valt_vorn_slpcl_get_service_result(client.handle(), 1, chunk.get()), VALT_ERR_INVALID);

    // An overflowing reply without a TCP listener behind it, and a reply with an SLP error
    // (scope not supported), fail the search.
    for (const auto &[flags, error] : {std::pair<uint16_t, uint16_t>{vorn_slp::kFlagOverflow, 0}, {0, 4}}) {
        // The timed-out searches left their unanswered requests in the socket. Without this,
        // receive would return one of them, and the answer would carry an old XID.
        fake.drain();
        auto search = std::async(std::launch::async, [&] {
            int32_t n = -1;
            const int rc = valt_vorn_slpcl_find_service(client.handle(), "service:good", 0, &n);
            return std::make_pair(rc, n);
        });
        sockaddr_in from;
        const vorn_slp::Header request = fake.receive(from);
        fake.send(service_reply(request.xid, "service:good://1", flags, error), from);
        // The overflow flag sends the client to TCP, where nobody listens, and that ends as a
        // timeout; the SLP error code ends as a failure. Both report zero results.
        EXPECT_EQ(search.get(), std::make_pair(error ? VALT_ERR_FAILURE : VALT_ERR_TIMEOUT, 0)) << error;
    }
}

}  // namespace
