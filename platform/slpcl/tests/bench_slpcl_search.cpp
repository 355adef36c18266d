// SLP search with attributes over the test service agent (as a directory agent on loopback), for
// 1,000 and 2,500 devices, in results per second.  Each iteration also does the same exchanges the
// plainest way, from messages encoded beforehand: the service request over TCP and one attribute
// request per result over UDP, each waited for in turn.  The counters give both rates and the
// library's share of the plain loop.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "slp_test_support.h"
#include "slpcl_codec.h"
#include "slpcl_net.h"

namespace {

using namespace vorn_slp;
using Seconds = std::chrono::duration<double>;

// The plain loop: the same requests, encoded once, sent on bare sockets.
class PlainSearch {
  public:
    PlainSearch(unsigned port, int devices) : udp_(socket(AF_INET, SOCK_DGRAM, 0))
    {
        parse_address("127.0.0.1", static_cast<uint16_t>(port), agent_);
        Header h;
        h.function = kServiceRequest;
        request_ = encode(h, ServiceRequest{"", "service:client.tamsu", "DEFAULT", "", ""});
        std::vector<uint8_t> reply;
        ServiceReply listed;
        size_t body = 0;
        if (!fetch(reply) || decode_header(reply.data(), reply.size(), h, body) != nullptr ||
            decode(reply.data(), reply.size(), body, listed) != nullptr ||
            listed.entries.size() != static_cast<size_t>(devices))
            throw std::runtime_error("the agent did not list every device");
        h.function = kAttributeRequest;
        for (const UrlEntry &e : listed.entries)
            attribute_requests_.push_back(encode(h, AttributeRequest{"", e.url, "DEFAULT", "mac-address,uuid", ""}));
    }
    // One search; the number of attribute replies.
    size_t run()
    {
        std::vector<uint8_t> reply;
        fetch(reply);
        std::vector<uint8_t> buffer(65536);
        size_t answered = 0;
        for (const std::vector<uint8_t> &m : attribute_requests_) {
            sendto(udp_.get(), m.data(), m.size(), 0, reinterpret_cast<const sockaddr *>(&agent_), sizeof agent_);
            if (wait_readable(udp_.get(), deadline_after(2000)) == 1 &&
                recv(udp_.get(), buffer.data(), buffer.size(), 0) > 0)
                ++answered;
        }
        return answered;
    }

  private:
    // The service reply over TCP.
    bool fetch(std::vector<uint8_t> &reply) const
    {
        const Clock::time_point deadline = deadline_after(5000);
        const Fd tcp = connect_tcp(agent_, deadline);
        return tcp.get() >= 0 && send_all(tcp.get(), request_, deadline) &&
               receive_message(tcp.get(), reply, deadline) == nullptr;
    }
    Fd udp_;
    sockaddr_in agent_{};
    std::vector<uint8_t> request_;
    std::vector<std::vector<uint8_t>> attribute_requests_;
};

void BM_SearchWithAttributes(benchmark::State &state)
{
    const int devices = static_cast<int>(state.range(0));
    slp_test::TempDir dir;
    slp_test::Agent agent(std::vector<std::string>{"--address", "127.0.0.1", "--port", "0", "--generate",
                                                   std::to_string(devices) + ":service:client.tamsu"});
    slp_test::Client client({{"VORN_SLPCL_DIRECTORY_AGENTS", "127.0.0.1:" + std::to_string(agent.port())}},
                            dir.file("client.log"));
    PlainSearch plain(agent.port(), devices);
    std::vector<valt_vorn_slpcl_service_descriptor> results;
    Seconds library_time{0}, plain_time{0};
    double library_results = 0, plain_results = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (client.find("service:client.tamsu", true, results) != 0 || results.size() != static_cast<size_t>(devices)) {
            state.SkipWithError("the search failed");
            break;
        }
        auto t1 = std::chrono::steady_clock::now();
        const size_t answered = plain.run();
        auto t2 = std::chrono::steady_clock::now();
        library_time += t1 - t0;
        plain_time += t2 - t1;
        library_results += static_cast<double>(results.size());
        plain_results += static_cast<double>(answered);
    }
    if (library_time.count() > 0 && plain_time.count() > 0) {
        const double library_rate = library_results / library_time.count();
        const double plain_rate = plain_results / plain_time.count();
        state.counters["library_results/s"] = library_rate;
        state.counters["plain_results/s"] = plain_rate;
        state.counters["library/plain"] = library_rate / plain_rate;
    }
}

BENCHMARK(BM_SearchWithAttributes)->Arg(1000)->Arg(2500)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
