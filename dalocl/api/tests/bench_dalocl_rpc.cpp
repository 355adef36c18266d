// Device requests per second through the library over TLS against the simulated device: series of
// 100 requests to one device (the shape of a rediscovery) on 1, 4 and 16 client connections at once,
// beside a plain gSOAP client loop doing the same on as many threads: against a device that keeps
// connections open (HTTP keep-alive; the plain loop keeps its connection too), one that closes them
// but resumes TLS sessions (the plain loop makes a connection per request), and one that does
// neither (full handshakes); then the library's keep-alive beside its resumption only and beside
// full handshakes, its resumption beside full handshakes, and the plain loop keeping its connection
// beside one connection per request.  The two sides of each comparison run in alternating short
// rounds; the median of the rounds' ratios is printed with its spread.  The goal: the library
// reaches at least 80% of the plain loop.  Then device events per second into the library's event
// server.
//   VORN_BENCH_ROUNDS=<n> sets the rounds of each comparison (9).
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "dalocl_test_fixture.h"
#include "valt_dalo_H.h"
#include "valt_dalo_namespaces.h"
#include "vorn_bench_rounds.h"

namespace {

using namespace dalocl_test;

// Requests each thread makes per iteration of the events benchmark.
constexpr int kBatch = 32;
// Requests of one series: about what a rediscovery asks of one device.
constexpr int kSeries = 100;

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

// The library initialised with that many client connections.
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

    // A series from each of n threads; false when a request failed.
    bool series(const std::string &url, int n) const
    {
        std::atomic<int> failures{0};
        on_threads(n, [&](int) {
            valt_vorn_dalocl_identity_params identity;
            for (int i = 0; i < kSeries; ++i)
                if (valt_vorn_dalocl_rpc_get_identity(handle_, url.c_str(), &identity) != VALT_OK)
                    ++failures;
        });
        return failures == 0;
    }

  private:
    bool ok_ = false;
    valt_vorn_dalocl_handle handle_ = 0;
};

// The same requests from a gSOAP context per thread, without the library: a new TLS connection per
// request as the library makes them (gSOAP offers a context's last session to its next connection
// to the same device), or one connection kept open.
class PlainLoop {
  public:
    PlainLoop(int threads, bool keep_alive)
    {
        const int mode = SOAP_C_UTFSTRING | (keep_alive ? SOAP_IO_KEEPALIVE : 0);
        for (int t = 0; t < threads; ++t) {
            struct soap *soap = soap_new1(mode);
            soap_set_namespaces(soap, valt_dalo__namespaces);
            ok_ = soap_ssl_client_context(soap, SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION | SOAP_SSL_SKIP_HOST_CHECK,
                                          certs().library.c_str(), certs().pass.c_str(), certs().ca.c_str(), nullptr,
                                          nullptr) == SOAP_OK &&
                  ok_;
            contexts_.push_back(soap);
        }
    }
    ~PlainLoop()
    {
        for (struct soap *soap : contexts_) {
            soap_force_closesock(soap);
            soap_free(soap);
        }
    }
    PlainLoop(const PlainLoop &) = delete;
    PlainLoop &operator=(const PlainLoop &) = delete;
    bool ok() const { return ok_; }

    bool series(const std::string &url) const
    {
        std::atomic<int> failures{0};
        on_threads(static_cast<int>(contexts_.size()), [&](int t) {
            struct soap *soap = contexts_[t];
            for (int i = 0; i < kSeries; ++i) {
                tamsu__getIdentityResponse response;
                if (soap_call_tamsu__getIdentity(soap, url.c_str(), "", &response) != SOAP_OK ||
                    !response.identityParams)
                    ++failures;
                soap_destroy(soap);
                soap_end(soap);
            }
        });
        return failures == 0;
    }

  private:
    std::vector<struct soap *> contexts_;
    bool ok_ = true;
};

int rounds()
{
    const char *text = std::getenv("VORN_BENCH_ROUNDS");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 9;
}

// The URL of a simulator's device.
std::string url_of(vorn_device_sim *sim)
{
    std::string url;
    vorn_device_sim_url(sim, 0, &url);
    return url;
}

// The series comparisons, printed as they finish.
void compare_series()
{
    const std::string &resuming = device_url();
    vorn_device_sim *full_sim = start_sim(certs().device, SimOptions().without_resumption());
    vorn_device_sim *kept_sim = start_sim(certs().device, SimOptions().with_keep_alive());
    const std::string full = url_of(full_sim);
    const std::string kept_url = url_of(kept_sim);
    std::printf("series of %d requests per connection, %d rounds per comparison\n", kSeries, rounds());
    for (int n : {1, 4, 16}) {
        const double work = static_cast<double>(n) * kSeries;
        Library library(static_cast<uint32_t>(n));
        PlainLoop plain(n, false);
        PlainLoop kept(n, true);
        if (!library.ok() || !plain.ok() || !kept.ok()) {
            std::printf("%d connection(s): set-up failed\n", n);
            continue;
        }
        const std::string what = std::to_string(n) + " connection(s)";
        // one comparison: its two sides, its title, the names of the sides and the goal (0: none)
        const auto compare = [&](const std::string &title, const char *a_name, const char *b_name, double goal,
                                 const std::function<bool()> &a, const std::function<bool()> &b) {
            const vorn_bench::comparison result = vorn_bench::alternate(rounds(), work, a, b);
            vorn_bench::print((what + ", " + title).c_str(), a_name, b_name, "requests/s", result, goal);
        };
        const auto library_series = [&](const std::string &url) { return [&, url] { return library.series(url, n); }; };
        compare("device keeps connections", "library", "plain loop", 0.8, library_series(kept_url),
                [&] { return kept.series(kept_url); });
        compare("device resumes sessions", "library", "plain loop", 0.8, library_series(resuming),
                [&] { return plain.series(resuming); });
        compare("full handshakes", "library", "plain loop", 0.8, library_series(full),
                [&] { return plain.series(full); });
        compare("library: kept connection beside resumed sessions", "kept", "resumed", 0, library_series(kept_url),
                library_series(resuming));
        compare("library: kept connection beside full handshakes", "kept", "full", 0, library_series(kept_url),
                library_series(full));
        compare("library: resumed beside full handshakes", "resumed", "full", 0, library_series(resuming),
                library_series(full));
        compare("plain loop: connection kept open beside one per request", "kept", "per request", 0,
                [&] { return kept.series(kept_url); }, [&] { return plain.series(resuming); });
        std::fflush(stdout);
    }
    vorn_device_sim_destroy(kept_sim);
    vorn_device_sim_destroy(full_sim);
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

BENCHMARK(BM_EventsIntoTheEventServer)->Arg(1)->Arg(4)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    compare_series();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
