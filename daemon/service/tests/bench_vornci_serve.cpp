// Requests per second of a cheap vorncore operation (discoveryCancelScanIPAddressRange) from 1, 4 and
// 16 concurrent TLS clients, each request on a connection of its own with a full handshake (a fault
// ends a connection, and a front end's calls are short), each client with its TLS settings read once, with the whole system started on a private database so that the
// handler reaches the running discovery manager: through the daemon's own service (the vornci
// manager's instance in libvorn_core_vornci.so) and through a connection-layer instance of the
// service in this program, each beside a plain gSOAP TLS server loop (accept, handshake, the same serve
// function) on as many threads in the same run with the same certificates as it (the system's for the
// daemon, the connection layer's test material for the program's instance). Ratios are printed after
// the table.
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "soapcl_plain_server.h"
#include "valt_vornci_namespaces.h"
#include "vorn_bench_ratio.h"
#include "vorn_core_system.h"
#include "vorn_core_test.h"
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

// Whom a client trusts and the certificate it presents, with its key's pass phrase.
struct Peer {
    std::string trust, certificate, pass;
};

// One request on a new connection (a full handshake); true when the service answered it without a
// fault.
bool one_request(int port, const vornci_test::ClientContext &context)
{
    vornci_test::RawClient client(port, context);
    return client.connected() && client.post(request()).status == 200;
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

void run_clients(benchmark::State &state, int port, const Peer &peer)
{
    const int clients = static_cast<int>(state.range(0));
    std::atomic<int> failures{0};
    // each client reads its settings once, as a front end does, so that the clients' own set-up
    // does not bound the figure
    std::vector<std::unique_ptr<vornci_test::ClientContext>> contexts;
    for (int c = 0; c < clients; ++c)
        contexts.push_back(std::make_unique<vornci_test::ClientContext>(peer.trust, peer.certificate, peer.pass));
    for (auto _ : state) {
        std::atomic<int> next{0};
        on_threads(clients, [&] {
            const vornci_test::ClientContext &context = *contexts[next++];
            for (int i = 0; i < kBatch; ++i)
                failures += !one_request(port, context);
        });
    }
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
    run_clients(state, service.port(), {material().ca, material().client, material().pass});
}

// The TLS material of the started system (vorn_core_test::prepare): its service and front end.
std::string system_tls;

void BM_Daemon(benchmark::State &state)
{
    run_clients(state, vorn_core_test::service_port(),
                {system_tls + "/ca.pem", system_tls + "/frontend.pem", std::string()});
}

// The plainest TLS server of the same service (the run time's serve function on each connection)
// with certificate (its key unlocked by pass), trusting the callers that authority issued.
std::unique_ptr<soapcl_test::PlainServer> plain_server(const std::string &certificate, const std::string &pass,
                                                       const std::string &authority)
{
    return std::make_unique<soapcl_test::PlainServer>(
        valt_vornci__namespaces, SOAP_C_UTFSTRING, SOAP_SSL_REQUIRE_CLIENT_AUTHENTICATION, certificate, pass, authority,
        kServerThreads, [](struct soap *conn) { valt_vornci__serve(conn); });
}

void run_plain(benchmark::State &state, const soapcl_test::PlainServer &server, const Peer &peer)
{
    if (server.port() == 0) {
        state.SkipWithError("plain server did not start");
        return;
    }
    run_clients(state, server.port(), peer);
}

// Beside the program's instance: the test material of the connection layer.
void BM_PlainServer(benchmark::State &state)
{
    static const auto server = plain_server(material().server, material().pass, material().ca);
    run_plain(state, *server, {material().ca, material().client, material().pass});
}

// Beside the daemon's service: the started system's certificates, which its service presents and
// whose front ends' authority it trusts, and the same front end calling.
void BM_PlainServerSystemTls(benchmark::State &state)
{
    static const auto server = plain_server(system_tls + "/service.pem", "", system_tls + "/frontend-ca.pem");
    run_plain(state, *server, {system_tls + "/ca.pem", system_tls + "/frontend.pem", std::string()});
}

BENCHMARK(BM_Daemon)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Service)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainServer)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainServerSystemTls)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);

// The whole system on a private database, its service with as many server threads as the others.
bool start_system(vorn_db_test::PrivateDatabase &database, vorn_db_test::Connection &db)
{
    std::string error;
    if (!database.create(error) || !db.open(error) || (system_tls = vorn_core_test::prepare(db, error)).empty() ||
        !vorn_core_test::sql(db, "UPDATE core_configuration SET value = '" + std::to_string(kServerThreads) +
                                     "' WHERE core_manager_id = 7 AND name = 'soapcl.num_slave_server_threads'")) {
        fprintf(stderr, "bench_vornci_serve: no database: %s %s\n", error.c_str(), db.diagnostics().c_str());
        return false;
    }
    (void)material();  // the log of the program's own instance
    const vorn_core_database_credentials credentials = vorn_core_test::credentials();
    if (valt_vorn_core_system_init(&credentials) != 0 || valt_vorn_core_system_start() != 0) {
        fprintf(stderr, "bench_vornci_serve: the system did not start (see %s)\n", material().log.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    // gone before the exit handlers end the TLS library that the database's driver uses
    vorn_db_test::PrivateDatabase database;
    vorn_db_test::Connection db;
    if (!start_system(database, db))
        return 1;
    const int rc = vorn_bench::run_with_ratios(
        argc, argv,
        {{"daemon's service / plain gSOAP TLS server, clients", "BM_Daemon", "BM_PlainServerSystemTls", {"1", "4", "16"}},
         {"program's service instance / plain gSOAP TLS server, clients", "BM_Service", "BM_PlainServer",
          {"1", "4", "16"}}});
    valt_vorn_core_system_reset();
    db.close();
    return rc;
}
