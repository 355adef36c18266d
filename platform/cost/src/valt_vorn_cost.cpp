/* Step cost counters.  Each thread counts into an entry of its own, taken when it first counts, so
 * that counting never contends; a reader copies the entries while they count (each word is read
 * whole, a step's count and time may be one step apart).  A thread runs at most one step of a kind
 * at a time (steps of different kinds nest), so one start time per kind marks the open one. */
#include <pthread.h>
#include <string.h>
#include <time.h>

#include <atomic>

#pragma GCC visibility push(default)
#include "valt_vorn_cost.h"
#pragma GCC visibility pop

namespace {

struct Entry {
    char name[VALT_VORN_COST_NAME_SIZE];
    std::atomic<uint64_t> count[VALT_VORN_COST_STEPS];
    std::atomic<uint64_t> ns[VALT_VORN_COST_STEPS];
    std::atomic<uint64_t> open[VALT_VORN_COST_STEPS]; /* the start of the step under way, or 0 */
    std::atomic<bool> named;
};

Entry g_entries[VALT_VORN_COST_THREADS];
std::atomic<uint32_t> g_taken{0};
std::atomic<bool> g_on{false};
thread_local Entry *t_entry = nullptr;

uint64_t now_ns()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

Entry *own_entry()
{
    if (t_entry != nullptr)
        return t_entry;
    const uint32_t index = g_taken.fetch_add(1, std::memory_order_relaxed);
    Entry *entry = &g_entries[index < VALT_VORN_COST_THREADS ? index : VALT_VORN_COST_THREADS - 1];
    if (index < VALT_VORN_COST_THREADS - 1) {
        if (pthread_getname_np(pthread_self(), entry->name, sizeof entry->name) != 0)
            entry->name[0] = '\0';
        entry->named.store(true, std::memory_order_release);
    } else if (index == VALT_VORN_COST_THREADS - 1) {
        strcpy(entry->name, "(others)");
        entry->named.store(true, std::memory_order_release);
    }
    t_entry = entry;
    return entry;
}

constexpr const char *kStepNames[VALT_VORN_COST_STEPS] = {
    "manager message", "manager idle", "device request", "device connect", "device send", "device receive",
    "device close",    "name look-up", "SQL statement",  "transaction end", "log line",
};

} // namespace

void valt_vorn_cost_enable(uint8_t on)
{
    g_on.store(on != 0, std::memory_order_relaxed);
}

uint64_t valt_vorn_cost_start(uint32_t step)
{
    if (!g_on.load(std::memory_order_relaxed) || step >= VALT_VORN_COST_STEPS)
        return 0;
    const uint64_t now = now_ns();
    own_entry()->open[step].store(now, std::memory_order_relaxed);
    return now;
}

void valt_vorn_cost_end(uint32_t step, uint64_t started)
{
    if (started == 0 || step >= VALT_VORN_COST_STEPS)
        return;
    const uint64_t spent = now_ns() - started;
    Entry *entry = own_entry();
    entry->count[step].fetch_add(1, std::memory_order_relaxed);
    entry->ns[step].fetch_add(spent, std::memory_order_relaxed);
    entry->open[step].store(0, std::memory_order_relaxed);
}

uint32_t valt_vorn_cost_read(valt_vorn_cost_thread *threads, uint32_t room)
{
    const uint64_t now = now_ns();
    const uint32_t taken = g_taken.load(std::memory_order_relaxed);
    const uint32_t used = taken < VALT_VORN_COST_THREADS ? taken : VALT_VORN_COST_THREADS;
    for (uint32_t i = 0; i < used && i < room && threads != nullptr; ++i) {
        const Entry &entry = g_entries[i];
        valt_vorn_cost_thread &out = threads[i];
        memset(&out, 0, sizeof out);
        if (entry.named.load(std::memory_order_acquire))
            memcpy(out.name, entry.name, sizeof out.name);
        out.name[sizeof out.name - 1] = '\0';
        for (uint32_t s = 0; s < VALT_VORN_COST_STEPS; ++s) {
            out.count[s] = entry.count[s].load(std::memory_order_relaxed);
            const uint64_t open = entry.open[s].load(std::memory_order_relaxed);
            out.ns[s] = entry.ns[s].load(std::memory_order_relaxed) + (open != 0 && open < now ? now - open : 0);
        }
    }
    return used;
}

const char *valt_vorn_cost_step_name(uint32_t step)
{
    return step < VALT_VORN_COST_STEPS ? kStepNames[step] : "";
}
