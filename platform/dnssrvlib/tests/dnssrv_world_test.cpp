// The DNS SRV library against real name servers in a test world whose host is "a.b.c.d":
// dnsmasq with a table of records, a silent server and a server that answers wrongly.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "vorn_test_world.h"

namespace {

using vorn_test::test_world;
using vorn_test::world_run;

// The build has to define DNSSRV_PROBE as the path of the probe program. The tests run it inside
// the world and compare what it prints, so its output format is part of what they check.
const char *const kProbe = DNSSRV_PROBE;

std::vector<std::string> records()
{
    // The fields of srv-host are name, target, port, priority and weight. The TXT record makes
    // nodata.test a name that exists without an SRV record, and the srv-host line with no target
    // is answered with the target ".". The _order records are listed out of order, and their ports
    // 1 to 6 tell them apart in the output.
    std::vector<std::string> lines{
        "srv-host=_tamsu-tool._tcp.c.d,tool.c.d,8443,10,5",
        "srv-host=_tamsu-broker._tcp.d,broker.d,9000,0,0",
        "txt-record=_tamsu-tool._tcp.nodata.test,none",
        "srv-host=_tamsu-tool._tcp.dot.test",
        "srv-host=_order._tcp.test,c.test,1,20,10",
        "srv-host=_order._tcp.test,a.test,2,20,10",
        "srv-host=_order._tcp.test,b.test,3,20,10",
        "srv-host=_order._tcp.test,y.test,5,10,5",
        "srv-host=_order._tcp.test,x.test,6,30,0",
        "srv-host=_order._tcp.test,z.test,4,10,50",
    };
    // Too many for a UDP answer: the resolver asks again over TCP.
    for (int i = 0; i < 60; ++i)
        lines.push_back("srv-host=_many._tcp.test,host-" + std::to_string(100 + i) +
                        ".with-a-label-long-enough-to-overflow.test," + std::to_string(1000 + i) + ",1,1");
    return lines;
}

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
size_t count_of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// One world serves the whole suite, so its logs hold the queries of earlier tests as well. A test
// that reads them has to look for a name of its own or compare the counts before and after.
class DnsSrv : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        // Without root the pointer stays null, which SetUp takes as the sign to skip.
        if (geteuid() == 0)
            world_ = new test_world({"", "", records(), {}, false});
    }
    static void TearDownTestSuite()
    {
        delete world_;
        // Cleared so that a repeated run of the suite does not meet a dangling pointer.
        world_ = nullptr;
    }
    void SetUp() override
    {
        // Must come before the next check, which goes through the pointer; GTEST_SKIP leaves SetUp
        // at once and the test body is not run.
        if (!world_)
            GTEST_SKIP() << "the test world needs root";
        ASSERT_TRUE(world_->started()) << world_->error();
    }

    // Asks through the probe for the protocol tcp; times is a string because it is passed on as a
    // command-line argument.
    static world_run find(const std::string &service, const std::string &domain, const std::string &times = "1")
    {
        return world_->run({kProbe, "find", service, "tcp", domain, times});
    }

    static test_world *world_;
};

test_world *DnsSrv::world_ = nullptr;

// From "a.b.c.d" the probe drops the first label and tries b.c.d, c.d and d, stopping at the first
// that answers. The tool is found at the second step, the broker at the third and the last service
// nowhere.
TEST_F(DnsSrv, DomainsOfTheHostNameAreTriedMostSpecificFirst)
{
    world_run tool = world_->run({kProbe, "search", "tamsu-tool", "tcp"});
    EXPECT_EQ(tool.status, 0) << tool.output;
    EXPECT_EQ(tool.output, "domain b.c.d result -510\ndomain c.d result 0\nfound tool.c.d\n");
    world_run broker = world_->run({kProbe, "search", "tamsu-broker", "tcp"});
    EXPECT_EQ(broker.output, "domain b.c.d result -510\ndomain c.d result -510\ndomain d result 0\nfound broker.d\n");
    world_run nowhere = world_->run({kProbe, "search", "tamsu-other", "tcp"});
    EXPECT_EQ(nowhere.output, "domain b.c.d result -510\ndomain c.d result -510\ndomain d result -510\nnone\n");

    // dnsmasq saw the questions in that order.
    const std::string log = test_world::read_file(world_->get("DNS_LOG"));
    // The broker is used because its search goes through all three domains and no other test asks
    // for it.
    const size_t b = log.find("query[SRV] _tamsu-broker._tcp.b.c.d");
    const size_t c = log.find("query[SRV] _tamsu-broker._tcp.c.d");
    // The space after the name marks its end, so a longer name that starts the same way does not
    // match.
    const size_t d = log.find("query[SRV] _tamsu-broker._tcp.d ");
    // These must be ASSERTs: npos is the largest size_t, so a missing query would otherwise pass
    // the comparisons below as a very late one.
    ASSERT_NE(b, std::string::npos) << log;
    ASSERT_NE(c, std::string::npos) << log;
    ASSERT_NE(d, std::string::npos) << log;
    EXPECT_LT(b, c);
    EXPECT_LT(c, d);
}

TEST_F(DnsSrv, NotOfferedIsNotFound)
{
    struct Case {
        const char *what, *service, *domain;
    };
    // The whole output is compared, which also shows that no answer line follows the result.
    for (const Case &c : {Case{"NXDOMAIN", "tamsu-tool", "b.c.d"}, Case{"NODATA", "tamsu-tool", "nodata.test"},
                          Case{"target \".\"", "tamsu-tool", "dot.test"}}) {
        world_run run = find(c.service, c.domain);
        EXPECT_EQ(run.output, "result -510\n") << c.what;
    }
}

TEST_F(DnsSrv, AnswersComeInTheSameOrderEveryRun)
{
    // Lower priorities come first, and within priority 10 the weight 50 goes before 5. The three
    // records with 20 and 10 are equal in both, so the target decides: a, b, c, though the table
    // lists c, a, b.
    const std::string order = "result 0\n"
                              "answer 10 50 4 z.test\n"
                              "answer 10 5 5 y.test\n"
                              "answer 20 10 2 a.test\n"
                              "answer 20 10 3 b.test\n"
                              "answer 20 10 1 c.test\n"
                              "answer 30 0 6 x.test\n";
    // The five look-ups share one probe process and one handle, so results left over from an
    // earlier look-up would show up as extra or misplaced lines.
    world_run run = find("order", "test", "5");
    EXPECT_EQ(run.status, 0) << run.output;
    std::string five;
    for (int i = 0; i < 5; ++i)
        five += order;
    EXPECT_EQ(run.output, five);
}

TEST_F(DnsSrv, AnswerTooLongForUdpIsFetchedOverTcp)
{
    world_run run = find("many", "test");
    EXPECT_EQ(run.status, 0) << run.output;
    // The newline anchors the match at the start of a line; the first answer has one before it
    // too, from the "result 0" line.
    EXPECT_EQ(count_of(run.output, "\nanswer 1 1 "), 60u) << run.output;
    // The first and the last of the 60 records, ports 1000 and 1059, show that neither end of the
    // long answer was lost.
    EXPECT_NE(run.output.find("answer 1 1 1000 host-100.with-a-label-long-enough-to-overflow.test\n"),
              std::string::npos);
    EXPECT_NE(run.output.find("answer 1 1 1059 host-159.with-a-label-long-enough-to-overflow.test\n"),
              std::string::npos);
}

TEST_F(DnsSrv, SilentServerGivesNoAnswerWithinTheConfiguredTimeOut)
{
    // The silent server's resolv.conf keeps the resolver's defaults (5 s, 2 rounds); the library's
    // settings make it one round of one second.
    const std::string before = test_world::read_file(world_->get("SILENT_DNS_LOG"));
    const auto start = std::chrono::steady_clock::now();
    // env sets the two variables for the probe alone, and the second argument gives this run the
    // resolv.conf that points at the silent server.
    world_run run = world_->run({"/usr/bin/env", "VORN_DNSSRVLIB_TIMEOUT=1", "VORN_DNSSRVLIB_ATTEMPTS=1", kProbe,
                                 "find", "tamsu-tool", "tcp", "c.d"},
                                world_->get("SILENT_RESOLV_CONF"));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.output, "result -504\n");
    // The lower bound sits a little under the one second set, to leave room for timer inaccuracy.
    // The upper bound is below the default of 5 s, so a run that ignored the setting would fail.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(4)) << "the time-out setting was not applied";
    const std::string after = test_world::read_file(world_->get("SILENT_DNS_LOG"));
    // One new query in the log shows that a single round was made; the time alone would not tell
    // one round from several quick ones.
    EXPECT_EQ(count_of(after, "QUERY udp") - count_of(before, "QUERY udp"), 1u) << after;
}

// A name server inside the world that answers every query in one wrong way.
const char *const kRogueServer = R"(
import socket, struct, sys
address, mode = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((address, 53))
other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
other.bind((address, 0))
print("ready", flush=True)
while True:
    q, peer = s.recvfrom(4096)
    qid, question = q[:2], q[12:]
    answer_at = 12 + len(question)
    if mode == "loop":
        target = struct.pack("!BB", 0xC0, answer_at + 12 + 6)  # a pointer to itself
    else:
        target = b"\x04good\x04test\x00"
    rdata = struct.pack("!HHH", 1, 1, 80) + target
    rr = b"\xc0\x0c" + struct.pack("!HHIH", 33, 1, 60, len(rdata)) + rdata
    def message(ident): return ident + b"\x81\x80" + struct.pack("!HHHH", 1, 1, 0, 0) + question + rr
    if mode == "wrong-id":
        s.sendto(message(bytes([qid[0] ^ 0xFF, qid[1]])), peer)
    elif mode == "wrong-port":
        other.sendto(message(qid), peer)
    elif mode == "short":
        s.sendto(message(qid)[:-5], peer)
    elif mode == "servfail":
        s.sendto(qid + b"\x81\x82" + struct.pack("!HHHH", 1, 0, 0, 0) + question, peer)
    elif mode == "bad-length":
        m = bytearray(message(qid)); m[answer_at + 10 + 1] += 3; s.sendto(bytes(m), peer)
    else:
        s.sendto(message(qid), peer)
)";

// The mode "right" is the control: it shows that the server and the route to it work, so the
// failures of the other modes come from the altered answer.
TEST_F(DnsSrv, WrongAnswersAreDroppedWithOneLogLine)
{
    struct Case {
        const char *mode;
        const char *result;
    };
    // A reply with another id or from another port does not match the query, so the resolver goes
    // on waiting until the time-out, -504. The short, bad-length and loop replies do match and are
    // refused for their content, -500.
    const Case cases[] = {{"right", "result 0\nanswer 1 1 80 good.test\n"},
                          {"wrong-id", "result -504\n"},
                          {"wrong-port", "result -504\n"},
                          {"short", "result -500\n"},
                          {"bad-length", "result -500\n"},
                          // The resolver passes a server failure on as no answer, like a time-out.
                          {"servfail", "result -504\n"},
                          {"loop", "result -500\n"}};
    int n = 0;
    for (const Case &c : cases) {
        const std::string address = "10.200.0." + std::to_string(60 + n++);
        const std::string dir = world_->dir();
        const std::string resolv = dir + "/resolv-" + c.mode + ".conf";
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before the probe reads it.
        std::ofstream(resolv) << "nameserver " << address << "\n";
        const std::string ready = dir + "/rogue-" + c.mode + ".out";
        // The script travels as "$1", with "sh" filling $0, so the shell does not interpret the
        // quotes in it. The "&" puts both commands in the background; the status checked below
        // therefore says nothing about whether the server came up.
        world_run up = world_->run({"/bin/sh", "-c",
                                    "ip addr add " + address + "/32 dev vw0 && /usr/bin/python3 -c \"$1\" " + address +
                                        " " + c.mode + " >" + ready + " 2>&1 &",
                                    "sh", kRogueServer});
        ASSERT_EQ(up.status, 0) << up.output;
        // Waits up to 100 x 50 ms = 5 s. The server prints "ready" after binding its port, so the
        // query cannot come too early.
        for (int i = 0; i < 100 && test_world::read_file(ready).find("ready") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The file also receives the server's error output, so the failure message shows why it
        // did not start.
        ASSERT_NE(test_world::read_file(ready).find("ready"), std::string::npos) << test_world::read_file(ready);

        // A log for each mode, so the count below covers one run of the probe.
        const std::string log = dir + "/probe-" + c.mode + ".log";
        world_run run = world_->run({"/usr/bin/env", "VORN_DNSSRVLIB_TIMEOUT=1", "VORN_DNSSRVLIB_ATTEMPTS=1",
                                     "DNSSRV_PROBE_LOG=" + log, kProbe, "find", "tamsu-tool", "tcp", "c.d"},
                                    resolv);
        EXPECT_EQ(run.output, c.result) << c.mode;
        const std::string lines = test_world::read_file(log);
        // A good answer must leave no line naming the function, and a bad one exactly one: neither
        // silence nor a line for each step.
        EXPECT_EQ(count_of(lines, "valt_vorn_dnssrvlib_find_service"), std::string(c.mode) == "right" ? 0u : 1u)
            << c.mode << ":\n" << lines;
    }
}

}  // namespace
