// Device requests per second through the library over TLS against the simulated device, with 1, 4
// and 16 client connections, beside a plain gSOAP client loop doing the same request on as many
// threads; and device events per second into the library's event server.  The goal: the library
// reaches at least 80% of the plain loop.  Ratios are printed after the table.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "vorn_bench_ratio.h"

#include "dalocl_test_fixture.h"
#include "valt_dalo_H.h"
#include "valt_dalo_namespaces.h"

namespace {

using namespace dalocl_test;

// Requests each thread makes per iteration (long enough that starting threads does not count).
constexpr int kBatch = 32;

const std::string &device_url()
{
    static const std::string url = [] {
        start_log();
        std::string u;
        add_device(0, &u);
        return u;
    }();
    return url;
}

// Runs body(thread) on n threads and waits for them.
template <typename Body>
void on_threads(int n, Body body)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t)
        threads.emplace_back(body, t);
    for (std::thread &t : threads)
        t.join();
}

// The library initialised with that many client connections, for one benchmark.
class Library {
  public:
    explicit Library(uint32_t connections)
    {
        set_default_tls_settings();
        const valt_vorn_soapcl_config config = test_config(connections, 4096);
        ok_ = valt_vorn_dalocl_init(&config) == VALT_OK && valt_vorn_dalocl_open(&handle_) == VALT_OK;
    }
    ~Library()
    {
        valt_vorn_dalocl_close(handle_);
        valt_vorn_dalocl_reset();
    }
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;
    bool ok() const { return ok_; }
    valt_vorn_dalocl_handle handle() const { return handle_; }

  private:
    bool ok_ = false;
    valt_vorn_dalocl_handle handle_ = 0;
};

void BM_LibraryGetIdentity(benchmark::State &state)
{
    const int connections = static_cast<int>(state.range(0));
    const std::string &url = device_url();
    Library library(static_cast<uint32_t>(connections));
    if (!library.ok()) {
        state.SkipWithError("library init failed");
        return;
    }
    std::atomic<int> failures{0};
    for (auto _ : state) {
        on_threads(connections, [&](int) {
            valt_vorn_dalocl_identity_params identity;
            for (int i = 0; i < kBatch; ++i)
                if (valt_vorn_dalocl_rpc_get_identity(library.handle(), url.c_str(), &identity) != VALT_OK)
                    ++failures;
        });
    }
    if (failures)
        state.SkipWithError("requests failed");
    state.SetItemsProcessed(state.iterations() * connections * kBatch);
}

// The same request from a gSOAP context per thread, without the library: a new TLS connection per
// request, as the library's client connections make.
void BM_PlainGetIdentity(benchmark::State &state)
{
    const int threads = static_cast<int>(state.range(0));
    const std::string &url = device_url();
    std::vector<struct soap *> contexts;
    for (int t = 0; t < threads; ++t) {
        struct soap *soap = soap_new1(SOAP_C_UTFSTRING);
        soap_set_namespaces(soap, valt_dalo__namespaces);
        if (soap_ssl_client_context(soap, SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION | SOAP_SSL_SKIP_HOST_CHECK,
                                    certs().library.c_str(), certs().pass.c_str(), certs().ca.c_str(), nullptr,
                                    nullptr) != SOAP_OK)
            state.SkipWithError("TLS context failed");
        contexts.push_back(soap);
    }
    std::atomic<int> failures{0};
    for (auto _ : state) {
        on_threads(threads, [&](int t) {
            struct soap *soap = contexts[t];
            for (int i = 0; i < kBatch; ++i) {
                tamsu__getIdentityResponse response;
                if (soap_call_tamsu__getIdentity(soap, url.c_str(), "", &response) != SOAP_OK || !response.identityParams)
                    ++failures;
                soap_destroy(soap);
                soap_end(soap);
            }
        });
    }
    for (struct soap *soap : contexts)
        soap_free(soap);
    if (failures)
        state.SkipWithError("requests failed");
    state.SetItemsProcessed(state.iterations() * threads * kBatch);
}

// Events from that many devices at once, each on a new TLS connection as devices send them, counted
// when a callback has them.
void BM_EventsIntoTheEventServer(benchmark::State &state)
{
    const int senders = static_cast<int>(state.range(0));
    (void)device_url();
    Library library(4);
    if (!library.ok()) {
        state.SkipWithError("library init failed");
        return;
    }
    struct Counter {
        std::mutex mutex;
        std::condition_variable cv;
        long delivered = 0;
    } counter;
    const auto cback = [](void *user, uint32_t, uint32_t, uint32_t, void *, uint32_t) {
        auto *c = static_cast<Counter *>(user);
        std::lock_guard<std::mutex> lock(c->mutex);
        ++c->delivered;
        c->cv.notify_all();
    };
    const Registration registration(library.handle(), VALT_VORN_DALOCL_EVENT_ALL, cback, &counter);
    const std::string url = event_url();
    const std::string event =
        "<tamsu:eventSessionStatus><eventIdParams><macAddr>02:00:00:00:00:01</macAddr><uniqueId>bench</uniqueId>"
        "<ipAddress>127.0.0.1</ipAddress><deviceType>client</deviceType></eventIdParams>"
        "<sessionStatusParams><status>sessionConnected</status></sessionStatusParams></tamsu:eventSessionStatus>";
    std::vector<std::unique_ptr<DeviceConnection>> devices;
    for (int t = 0; t < senders; ++t)
        devices.emplace_back(new DeviceConnection);
    long sent = 0;
    std::atomic<int> failures{0};
    for (auto _ : state) {
        on_threads(senders, [&](int t) {
            for (int i = 0; i < kBatch; ++i)
                if (!devices[t]->exchange(url, event).empty())
                    ++failures;
        });
        sent += senders * kBatch;
        std::unique_lock<std::mutex> lock(counter.mutex);
        counter.cv.wait_for(lock, std::chrono::seconds(10), [&] { return counter.delivered >= sent - failures; });
    }
    if (failures)
        state.SkipWithError("events failed");
    state.SetItemsProcessed(state.iterations() * senders * kBatch);
}

// A second of each, so that the other work of a loaded machine evens out.
BENCHMARK(BM_LibraryGetIdentity)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainGetIdentity)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventsIntoTheEventServer)->Arg(1)->Arg(4)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    return vorn_bench::run_with_ratios(
        argc, argv, {{"library / plain loop, connections", "BM_LibraryGetIdentity", "BM_PlainGetIdentity", {"1", "4", "16"}}});
}
