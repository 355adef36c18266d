/* Throughput of asynchronous messages through one manager and the round trip
 * of a blocking message, with logging off. */
#include <benchmark/benchmark.h>

#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "vorn_core_commit_standin.h"
#include "vorn_core_common.h"

namespace {

// The header comes first, as the framework requires of a manager record. `handled` is shared: the
// manager's thread raises it and the benchmark thread reads it.
struct bench_manager {
    vorn_core_manager header;
    vorn_core_database_connection connection;
    std::atomic<uint64_t> handled{0};
};

// Runs on the manager's thread and finds its record through `header->owner`, which
// `running_manager` sets at init.
int bench_handler(vorn_core_manager *header, vorn_core_message *message,
                  vorn_core_database_connection **connection)
{
    auto *m = static_cast<bench_manager *>(header->owner);
    *connection = &m->connection;
    // Asynchronous messages carry a null result; a blocking one points at the sender's local
    // variable.
    if (message->result != nullptr) {
        *message->result = VALT_OK;
    }
    // The release pairs with the acquire load in `BM_AsyncMessages`.
    m->handled.fetch_add(1, std::memory_order_release);
    return VALT_OK;
}

// Uses `valt_rtos_mem_alloc` because the manager thread frees the message once it is queued.
// Zeroing leaves `data`, `out` and `api_event` null.
vorn_core_message *make_message(bool asynchronous, int32_t *result)
{
    auto *message = static_cast<vorn_core_message *>(valt_rtos_mem_alloc(sizeof(vorn_core_message)));
    memset(message, 0, sizeof *message);
    message->manager_id = VORN_CORE_MANAGER_DISCOVERY;
    message->event = 1;
    message->asynchronous = asynchronous ? 1 : 0;
    message->result = result;
    return message;
}

/* A started manager for the length of one benchmark. */
class running_manager {
public:
    running_manager()
    {
        // The `&&` attempts the start only after a successful init.
        ok_ = valt_vorn_core_common_manager_init(&m_.header, VORN_CORE_MANAGER_DISCOVERY, &m_,
                                                 VORN_CORE_COMMON_START_BIT, VORN_CORE_COMMON_RESET_BIT,
                                                 VORN_CORE_COMMON_EXIT_BIT, VORN_CORE_COMMON_MESSAGE_BIT,
                                                 VORN_CORE_COMMON_WAIT_MASK, bench_handler) == VALT_OK &&
              valt_vorn_core_common_manager_start(&m_.header) == VALT_OK;
    }
    ~running_manager() { valt_vorn_core_common_manager_reset(&m_.header); }
    // A copy would hold a header whose `owner` still points into the source object.
    running_manager(const running_manager &) = delete;
    running_manager &operator=(const running_manager &) = delete;

    bool ok(benchmark::State &state) const
    {
        if (!ok_) {
            state.SkipWithError("manager did not start");
        }
        return ok_;
    }
    bench_manager &get() { return m_; }

private:
    bench_manager m_;
    bool ok_ = false;
};

/* Messages per second from one sender; a full queue makes the sender retry
 * the same message, as it still owns it. */
void BM_AsyncMessages(benchmark::State &state)
{
    running_manager running;
    if (!running.ok(state)) {
        return;
    }
    bench_manager &m = running.get();
    uint64_t sent = 0;
    for (auto _ : state) {
        vorn_core_message *message = make_message(true, nullptr);
        int rc;
        // The timeout must be 0, so a full queue (250 messages) is waited out here by yielding.
        while ((rc = valt_vorn_core_common_send_message(&m.header, message, 0, VORN_CORE_COMMON_MESSAGE_BIT)) ==
               VALT_ERR_TIMEOUT) {
            std::this_thread::yield();
        }
        // A failed send leaves the message with the sender, so it is freed here.
        if (rc != VALT_OK) {
            valt_rtos_mem_free(message);
            state.SkipWithError("send failed");
            break;
        }
        // Counts queued messages only, so the wait below can be met; leaving earlier would let the
        // reset free messages unhandled.
        sent++;
    }
    /* Count the time until the last message was handled. */
    while (m.handled.load(std::memory_order_acquire) < sent) {
        std::this_thread::yield();
    }
    state.SetItemsProcessed(static_cast<int64_t>(sent));
}
// Wall time is used because the handling happens on another thread.
BENCHMARK(BM_AsyncMessages)->UseRealTime()->Iterations(2000000);

/* One blocking round trip per iteration; the median is reported as well. */
void BM_BlockingRoundTrip(benchmark::State &state)
{
    running_manager running;
    if (!running.ok(state)) {
        return;
    }
    bench_manager &m = running.get();
    std::vector<double> micros;
    // Room for more than the 100000 iterations, so the vector never reallocates between samples.
    micros.reserve(200000);
    for (auto _ : state) {
        // Starts at a value other than `VALT_OK`, so a result the handler never wrote counts as a
        // failure.
        int32_t result = 1;
        vorn_core_message *message = make_message(false, &result);
        const auto begin = std::chrono::steady_clock::now();
        const int rc = valt_vorn_core_common_send_message(&m.header, message, 0, VORN_CORE_COMMON_MESSAGE_BIT);
        const auto end = std::chrono::steady_clock::now();
        if (rc != VALT_OK || result != VALT_OK) {
            // When the send succeeded but the result is bad, the manager thread already owns the
            // message, and freeing it here would free it twice.
            if (rc != VALT_OK) {
                valt_rtos_mem_free(message);
            }
            state.SkipWithError("blocking send failed");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
    }
    if (!micros.empty()) {
        // Partial ordering is enough for one rank: 100000 samples give index 50000, the upper of
        // the two middle values.
        std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
        state.counters["median_us"] = micros[micros.size() / 2];
    }
}
BENCHMARK(BM_BlockingRoundTrip)->UseRealTime()->Iterations(100000);

} // namespace

BENCHMARK_MAIN();
