// Requests per second of a cheap vorncore operation (discoveryCancelScanIPAddressRange) from 1, 4 and
// 16 concurrent TLS clients, each request on a connection of its own (a fault ends a connection, and
// a front end's calls are short): through the connection layer's instance of the service, beside a
// plain gSOAP TLS server loop (accept, handshake, the same serve function) on as many threads in the
// same run. Ratios are printed after the table.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "valt_vornci_namespaces.h"
#include "vorn_bench_ratio.h"
#include "vornci_test_support.h"

namespace {

using vornci_test::material;

constexpr int kBatch = 16;
constexpr uint32_t kServerThreads = 16;

const std::string &request()
{
    static const std::string xml = vornci_test::envelope("<vorncore:discoveryCancelScanIPAddressRange/>");
    return xml;
}

// One request on a new connection; true when the service answered it (response or fault).
bool one_request(int port)
{
    vornci_test::RawClient client(port, material().ca, material().client, material().pass);
    return client.connected() && client.post(request()).ok();
}

template <typename Body>
void on_threads(int n, Body body)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t)
        threads.emplace_back(body);
    for (std::thread &t : threads)
        t.join();
}

void run_clients(benchmark::State &state, int port)
{
    const int clients = static_cast<int>(state.range(0));
    std::atomic<int> failures{0};
    for (auto _ : state)
        on_threads(clients, [&] {
            for (int i = 0; i < kBatch; ++i)
                failures += !one_request(port);
        });
    if (failures)
        state.SkipWithError("requests failed");
    state.SetItemsProcessed(state.iterations() * clients * kBatch);
}

void BM_Service(benchmark::State &state)
{
    static vornci_test::Service service(vornci_test::Service::default_options(), kServerThreads);
    if (service.result() != 0) {
        state.SkipWithError("service did not start");
        return;
    }
    run_clients(state, service.port());
}

// The plainest TLS server of the same service: threads that take turns accepting on one listening
// context, complete the handshake on a copy and run the serve function on it.
class PlainServer {
public:
    PlainServer()
    {
        master_ = soap_new1(SOAP_C_UTFSTRING);
        soap_set_namespaces(master_, valt_vornci__namespaces);
        master_->bind_flags = SO_REUSEADDR;
        master_->accept_timeout = -200000;  // 200 ms, to notice the end
        const vornci_test::Material &m = material();
        if (soap_ssl_server_context(master_, SOAP_SSL_REQUIRE_CLIENT_AUTHENTICATION, m.server.c_str(), m.pass.c_str(),
                                    m.ca.c_str(), nullptr, nullptr, nullptr, nullptr) != SOAP_OK ||
            !soap_valid_socket(soap_bind(master_, "127.0.0.1", 0, 64)))
            return;
        struct sockaddr_in addr {};
        socklen_t len = sizeof addr;
        getsockname(master_->master, reinterpret_cast<struct sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        for (uint32_t t = 0; t < kServerThreads; ++t)
            threads_.emplace_back([this] { serve(); });
    }
    ~PlainServer()
    {
        stop_ = true;
        for (std::thread &t : threads_)
            t.join();
        soap_destroy(master_);
        soap_end(master_);
        soap_free(master_);
    }
    int port() const { return port_; }

private:
    void serve()
    {
        while (!stop_) {
            struct soap *conn = nullptr;
            {
                std::lock_guard<std::mutex> lock(accept_);
                if (soap_valid_socket(soap_accept(master_))) {
                    conn = soap_copy(master_);
                    master_->socket = SOAP_INVALID_SOCKET;
                }
            }
            if (conn == nullptr)
                continue;
            conn->recv_timeout = conn->send_timeout = 5;
            if (soap_ssl_accept(conn) == SOAP_OK)
                valt_vornci__serve(conn);
            soap_destroy(conn);
            soap_end(conn);
            soap_free(conn);
        }
    }
    struct soap *master_ = nullptr;
    int port_ = 0;
    std::mutex accept_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

void BM_PlainServer(benchmark::State &state)
{
    static PlainServer server;
    if (server.port() == 0) {
        state.SkipWithError("plain server did not start");
        return;
    }
    run_clients(state, server.port());
}

BENCHMARK(BM_Service)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainServer)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    return vorn_bench::run_with_ratios(
        argc, argv, {{"service / plain gSOAP TLS server, clients", "BM_Service", "BM_PlainServer", {"1", "4", "16"}}});
}
