/* Tests of the operating-system abstraction against real threads and signals. */
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "valt_rtos.h"
#include "vorn_thread_state.h"

// Drives the valt_rtos_* calls with real threads, signals, timers and child processes, and checks
// return codes, wake-ups and object lifetimes. Event groups double as the handshake between a test
// and its helper threads: a helper sets a bit and the test collects it with wait_bits, which
// clears it so that the next round can use the same bit. Timer tests hand a timer_probe to an
// expiry function and read its counters once the bit has arrived. The time scale belongs to the
// whole process, so the tests that run at another scale use a fixture that puts it back to 1.
extern char **environ;

namespace {

// Counted on the abstraction's clock, so it shrinks as the scale grows: at scale 100 it is 100 ms
// of real time. The scaled tests therefore pass longer timeouts of their own.
constexpr int32_t kLongWait = 10000; /* ms: far beyond any honest wait on a loaded machine */

// Sleeps real time whatever the scale is, which lets the scaled tests compare the two clocks.
void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Unsigned subtraction stays right when the 32-bit clock wraps between the readings: a start of
// 0xfffffff0 and a present of 0x10 give 0x20, 32 ms.
uint32_t elapsed_since(uint32_t start)
{
    return valt_rtos_time_get() - start;
}

// The caller owns the group and deletes it. EXPECT is used because a gtest ASSERT returns without
// a value and does not compile in a function that has to return one.
valt_rtos_handle make_event()
{
    valt_rtos_handle event = 0;
    EXPECT_EQ(valt_rtos_event_create(&event, "test_event"), 0);
    return event;
}

// Waits for every bit in bits and clears them on success, so one bit can serve round after round.
// The code is returned, not asserted, which lets threads and plain functions decide what a timeout
// means to them.
int wait_bits(valt_rtos_handle event, uint32_t bits, int32_t timeout = kLongWait)
{
    uint32_t seen = 0;
    return valt_rtos_event_get(event, bits, VALT_RTOS_EVENT_CLEAR | VALT_RTOS_EVENT_ALL, &seen, timeout);
}

// Queues carry pointers; the tests hide plain numbers in them, and these must not be dereferenced.
void *as_item(uintptr_t value)
{
    return reinterpret_cast<void *>(value);
}

void no_expiry(void *) {}
void no_entry(void *) {}

TEST(RtosArguments, MissingPointersAndBadValuesAreRefused)
{
    valt_rtos_handle mutex = 0, queue = 0, event = 0;
    ASSERT_EQ(valt_rtos_mutex_create(&mutex, "m", 0), 0);
    ASSERT_EQ(valt_rtos_queue_create(&queue, "q", 4, 2), 0);
    ASSERT_EQ(valt_rtos_event_create(&event, "e"), 0);
    void *item = nullptr;
    uint32_t word = 0;
    uint8_t byte = 0;
    // The entry is null for the refusal in the table. The same record with its entry filled in is
    // accepted further down, which shows that nothing else in it caused the refusal.
    valt_rtos_thread_params thread_params{"t", 15, 16384, nullptr, nullptr, {0, 0}};
    valt_rtos_timer_params timer_params{"t", nullptr, nullptr, 1, 0, 0};
    // A null pointer or a zero handle answers -502; a value out of range or a handle of another
    // kind answers -501. The calls are kept as functions so that each runs inside the loop, where
    // a failure can be reported with its name.
    struct {
        const char *what;
        std::function<int()> call;
        int expected;
    } const cases[] = {
        {"mutex create, no handle out", [] { return valt_rtos_mutex_create(nullptr, "m", 0); }, -502},
        {"mutex get, no handle", [] { return valt_rtos_mutex_get(0, 0); }, -502},
        {"sem put, no handle", [] { return valt_rtos_sem_put(0); }, -502},
        {"queue create, capacity 0", [] { valt_rtos_handle h; return valt_rtos_queue_create(&h, "q", 4, 0); }, -501},
        {"queue put, no item", [&] { return valt_rtos_queue_put(queue, nullptr, 4, 0); }, -502},
        {"queue get, no item out", [&] { return valt_rtos_queue_get(queue, nullptr, 4, &word, 0); }, -502},
        {"queue get, no size out", [&] { return valt_rtos_queue_get(queue, &item, 4, nullptr, 0); }, -502},
        {"queue count, no out", [&] { return valt_rtos_queue_num_msgs(queue, nullptr); }, -502},
        {"event get, no seen out", [&] { return valt_rtos_event_get(event, 1, 0, nullptr, 0); }, -502},
        {"event get, no bits", [&] { return valt_rtos_event_get(event, 0, 0, &word, 0); }, -501},
        {"event get, unknown option", [&] { return valt_rtos_event_get(event, 1, 4, &word, 0); }, -501},
        {"mutex get, timeout -2", [&] { return valt_rtos_mutex_get(mutex, -2); }, -501},
        {"queue get, timeout -7", [&] { return valt_rtos_queue_get(queue, &item, 4, &word, -7); }, -501},
        {"queue handle as mutex", [&] { return valt_rtos_mutex_get(queue, 0); }, -501},
        {"mutex handle as event", [&] { return valt_rtos_event_set(mutex, 1, 0); }, -501},
        {"event handle as queue", [&] { return valt_rtos_queue_num_msgs(event, &word); }, -501},
        {"mutex handle as semaphore", [&] { return valt_rtos_sem_put(mutex); }, -501},
        {"thread create, no params", [] { valt_rtos_handle h; return valt_rtos_thread_create(&h, nullptr); }, -502},
        {"thread create, no entry", [&] { valt_rtos_handle h; return valt_rtos_thread_create(&h, &thread_params); }, -502},
        {"thread is_current, no out", [&] { return valt_rtos_thread_is_current(0, &byte); }, -502},
        {"timer create, no expiry", [&] { valt_rtos_handle h; return valt_rtos_timer_create(&h, &timer_params); }, -502},
        {"timer activate, no handle", [] { return valt_rtos_timer_activate(0); }, -502},
        {"timer handle from a queue", [&] { return valt_rtos_timer_delete(queue); }, -501},
        {"calc ticks, no record", [] { return valt_rtos_time_calc_ticks(nullptr); }, -502},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.call(), c.expected) << c.what;

    thread_params.entry = no_entry;
    valt_rtos_handle thread = 0;
    ASSERT_EQ(valt_rtos_thread_create(&thread, &thread_params), 0);
    EXPECT_EQ(valt_rtos_thread_is_current(thread, nullptr), -502);
    EXPECT_EQ(valt_rtos_thread_delete(thread), 0);
    timer_params.expiry = no_expiry;
    valt_rtos_handle timer = 0;
    ASSERT_EQ(valt_rtos_timer_create(&timer, &timer_params), 0);
    // The check of the handle's kind must cover timers too: a live timer is not accepted as a
    // mutex.
    EXPECT_EQ(valt_rtos_mutex_put(timer), -501);
    EXPECT_EQ(valt_rtos_timer_delete(timer), 0);

    EXPECT_EQ(valt_rtos_mutex_delete(mutex), 0);
    EXPECT_EQ(valt_rtos_queue_delete(queue), 0);
    EXPECT_EQ(valt_rtos_event_delete(event), 0);
}

TEST(RtosMutex, IsABinarySemaphoreThatAnotherThreadMayPut)
{
    valt_rtos_handle mutex = 0;
    ASSERT_EQ(valt_rtos_mutex_create(&mutex, "m", 0), 0);
    EXPECT_EQ(valt_rtos_mutex_put(mutex), -503) << "a free mutex cannot be put";
    ASSERT_EQ(valt_rtos_mutex_get(mutex, 0), 0);
    // There is no nesting: a second get by the thread that holds the mutex is treated like a get
    // by a stranger, and with a zero timeout it fails at once.
    EXPECT_EQ(valt_rtos_mutex_get(mutex, 0), -504) << "held by the caller still answers busy";

    std::thread other([mutex] { EXPECT_EQ(valt_rtos_mutex_put(mutex), 0); });
    other.join();
    ASSERT_EQ(valt_rtos_mutex_get(mutex, 0), 0) << "put by another thread frees it";

    /* A getter that waits forever takes it once another thread puts it, and
     * sees what was written before the put. */
    int shared = 0;
    // The waiter publishes its own thread id here so that the test can watch for it to block. It
    // has to be atomic because both threads use it without another lock.
    std::atomic<pid_t> getter{0};
    std::atomic<bool> got{false};
    std::thread waiter([mutex, &shared, &getter, &got] {
        getter = vorn_test::this_thread_id();
        EXPECT_EQ(valt_rtos_mutex_get(mutex, VALT_RTOS_WAIT_FOREVER), 0);
        got = true;
        // shared is a plain int, so this read is correct just because the put in the test happens
        // before the get that returned here. Without that ordering the two accesses would be a
        // data race.
        EXPECT_EQ(shared, 1);
        EXPECT_EQ(valt_rtos_mutex_put(mutex), 0);
    });
    EXPECT_TRUE(vorn_test::wait_until_blocked(getter, [&] { return got.load(); })) << "a held mutex blocks the getter";
    // Written while the test still holds the mutex; moving it below the put would let the waiter
    // read the old 0.
    shared = 1;
    ASSERT_EQ(valt_rtos_mutex_put(mutex), 0);
    waiter.join();
    EXPECT_EQ(valt_rtos_mutex_get(mutex, 0), 0);
    EXPECT_EQ(valt_rtos_mutex_put(mutex), 0);
    EXPECT_EQ(valt_rtos_mutex_delete(mutex), 0);
}

/* One object of each kind that makes a wait fail: a held mutex, an empty
 * semaphore, an empty and a full queue, an event group with bit 0x1 only;
 * wait(i, timeout) runs case i. */
struct unsatisfied_waits {
    valt_rtos_handle mutex = 0, sem = 0, empty = 0, full = 0, event = 0;
    // Read by the two put cases. The get case names it as its output too, but that queue stays
    // empty.
    void *item = as_item(1);
    uint32_t size = 0, seen = 0;
    struct wait_case {
        const char *what;
        std::function<int(int32_t)> wait;
    };
    // The stored functions capture this, so an object of this type must stay where it was built; a
    // copy would go on using the members of the first one.
    std::vector<wait_case> cases;

    // Checks with EXPECT because an ASSERT cannot return from a constructor. None of the calls
    // here may wait, hence the zero timeouts.
    unsatisfied_waits()
    {
        EXPECT_EQ(valt_rtos_mutex_create(&mutex, "m", 0), 0);
        // A new mutex is free, so it has to be taken before a further get can fail.
        EXPECT_EQ(valt_rtos_mutex_get(mutex, 0), 0);
        EXPECT_EQ(valt_rtos_sem_create(&sem, "s", 0), 0);
        EXPECT_EQ(valt_rtos_queue_create(&empty, "q", 4, 1), 0);
        EXPECT_EQ(valt_rtos_queue_create(&full, "q", 4, 1), 0);
        // The capacity is 1, so a single item fills the queue and both kinds of put have to wait.
        EXPECT_EQ(valt_rtos_queue_put(full, &item, 4, 0), 0);
        EXPECT_EQ(valt_rtos_event_create(&event, "e"), 0);
        EXPECT_EQ(valt_rtos_event_set(event, 0x1, 0), 0);
        cases = {
            {"held mutex", [this](int32_t t) { return valt_rtos_mutex_get(mutex, t); }},
            {"empty semaphore", [this](int32_t t) { return valt_rtos_sem_get(sem, t); }},
            {"empty queue", [this](int32_t t) { return valt_rtos_queue_get(empty, &item, 4, &size, t); }},
            {"full queue, put", [this](int32_t t) { return valt_rtos_queue_put(full, &item, 4, t); }},
            {"full queue, front put", [this](int32_t t) { return valt_rtos_queue_front_put(full, &item, 4, t); }},
            {"event, any of absent bits", [this](int32_t t) { return valt_rtos_event_get(event, 0x6, 1, &seen, t); }},
            {"event, all of 0x3", [this](int32_t t) { return valt_rtos_event_get(event, 0x3, 3, &seen, t); }},
        };
    }
    ~unsatisfied_waits()
    {
        // The mutex is still held from the constructor. That this put succeeds also shows that
        // none of the failed gets released it.
        EXPECT_EQ(valt_rtos_mutex_put(mutex), 0);
        EXPECT_EQ(valt_rtos_mutex_delete(mutex), 0);
        EXPECT_EQ(valt_rtos_sem_delete(sem), 0);
        EXPECT_EQ(valt_rtos_queue_delete(empty), 0);
        EXPECT_EQ(valt_rtos_queue_delete(full), 0);
        EXPECT_EQ(valt_rtos_event_delete(event), 0);
    }
};

/* Every blocking call: 0 answers at once, N ms waits at least N ms. */
TEST(RtosTimeouts, UnsatisfiedWaitsAnswer504AfterTheirTimeout)
{
    unsatisfied_waits waits;
    for (const auto &c : waits.cases) {
        uint32_t start = valt_rtos_time_get();
        EXPECT_EQ(c.wait(0), -504) << c.what;
        // The upper bound is loose to allow for a loaded machine; it only has to tell an immediate
        // answer from a real wait.
        EXPECT_LT(elapsed_since(start), 1000u) << c.what;
        start = valt_rtos_time_get();
        EXPECT_EQ(c.wait(40), -504) << c.what;
        // The lower bound can be exact. Both readings drop their fraction of a millisecond, and
        // for 40 full ms the difference is still 40: from 7.9 to 47.9 reads as 7 and 47.
        EXPECT_GE(elapsed_since(start), 40u) << c.what;
    }
    // The wait for all of 0x3 found 0x1 set and 0x2 missing. Had it taken the bit it found, this
    // get would fail.
    EXPECT_EQ(valt_rtos_event_get(waits.event, 0x1, 0, &waits.seen, 0), 0) << "a failed wait clears nothing";
}

TEST(RtosSemaphore, CountsUnitsAcrossThreads)
{
    valt_rtos_handle sem = 0;
    // The group of three gets below spends the two initial units and then finds the count at zero,
    // so the threads start from an empty semaphore.
    ASSERT_EQ(valt_rtos_sem_create(&sem, "s", 2), 0);
    EXPECT_EQ(valt_rtos_sem_get(sem, 0), 0);
    EXPECT_EQ(valt_rtos_sem_get(sem, 0), 0);
    EXPECT_EQ(valt_rtos_sem_get(sem, 0), -504);

    constexpr int kThreads = 4, kPuts = 2000;
    std::vector<std::thread> putters;
    for (int t = 0; t < kThreads; t++)
        putters.emplace_back([sem] {
            for (int i = 0; i < kPuts; i++)
                EXPECT_EQ(valt_rtos_sem_put(sem), 0);
        });
    // Takes 4 * 2000 = 8000 units while the putters are still running, so some gets may find a
    // unit ready and others have to sleep. A lost unit shows up as a timeout here, a surplus one
    // in the last get after the join.
    for (int i = 0; i < kThreads * kPuts; i++)
        ASSERT_EQ(valt_rtos_sem_get(sem, kLongWait), 0) << "unit " << i;
    for (auto &t : putters)
        t.join();
    EXPECT_EQ(valt_rtos_sem_get(sem, 0), -504);
    EXPECT_EQ(valt_rtos_sem_delete(sem), 0);
}

TEST(RtosQueue, FifoWithFrontPutAndBounds)
{
    valt_rtos_handle queue = 0;
    ASSERT_EQ(valt_rtos_queue_create(&queue, "q", 4, 3), 0);
    void *item = nullptr;
    // count starts at a value the queue cannot hold, so a call that succeeds without writing it is
    // noticed.
    uint32_t size = 0, count = 99;
    EXPECT_EQ(valt_rtos_queue_get(queue, &item, 4, &size, 0), -504);

    /* Items are whole pointers, not the 4 bytes the callers name. */
    const uintptr_t a = static_cast<uintptr_t>(0x1122334455667788ull), b = 0xb, c = 0xc;
    for (int round = 0; round < 3; round++) { /* rounds move the ring's start past its end */
        void *pa = as_item(a), *pb = as_item(b), *pc = as_item(c);
        ASSERT_EQ(valt_rtos_queue_put(queue, &pa, 4, 0), 0);
        ASSERT_EQ(valt_rtos_queue_put(queue, &pb, 4, 0), 0);
        ASSERT_EQ(valt_rtos_queue_front_put(queue, &pc, 4, 0), 0);
        EXPECT_EQ(valt_rtos_queue_num_msgs(queue, &count), 0);
        EXPECT_EQ(count, 3u);
        EXPECT_EQ(valt_rtos_queue_put(queue, &pa, 4, 0), -504);
        // Both refused puts must leave the queue as it was; the three gets that follow would show
        // a stray item or a changed order.
        EXPECT_EQ(valt_rtos_queue_front_put(queue, &pa, 4, 0), -504);
        // c was put at the front after a and b had gone in, so it comes out first.
        for (uintptr_t expected : {c, a, b}) {
            ASSERT_EQ(valt_rtos_queue_get(queue, &item, 4, &size, 0), 0);
            // The value of a has bits set above the low 32, so a queue that carried just 4 bytes
            // per item would not give it back whole.
            EXPECT_EQ(item, as_item(expected));
            EXPECT_EQ(size, sizeof(void *));
        }
        EXPECT_EQ(valt_rtos_queue_get(queue, &item, 4, &size, 0), -504);
        ASSERT_EQ(valt_rtos_queue_put(queue, &pa, 4, 0), 0); /* shift the start by one */
        ASSERT_EQ(valt_rtos_queue_get(queue, &item, 4, &size, 0), 0);
    }
    EXPECT_EQ(valt_rtos_queue_num_msgs(queue, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(valt_rtos_queue_delete(queue), 0);
}

TEST(RtosQueue, ConcurrentGettersEachTakeADifferentItem)
{
    constexpr int kProducers = 3, kConsumers = 4, kPerProducer = 3000;
    valt_rtos_handle queue = 0;
    // Eight slots for 9000 items: the producers run into a full queue and the consumers into an
    // empty one, so both sorts of wait are exercised together.
    ASSERT_EQ(valt_rtos_queue_create(&queue, "q", 4, 8), 0);
    // One counter per item, indexed by the item's value. Index 0 stays unused, since a null item
    // is the end marker, hence the extra element.
    std::vector<std::atomic<int>> taken(kProducers * kPerProducer + 1);
    std::vector<std::thread> threads;
    for (int c = 0; c < kConsumers; c++)
        threads.emplace_back([&] {
            for (;;) {
                void *item = nullptr;
                uint32_t size = 0;
                // Waits without limit, so a consumer leaves its loop normally only through an end
                // marker. A failing ASSERT in a thread's function ends that function alone, not
                // the test.
                ASSERT_EQ(valt_rtos_queue_get(queue, &item, 4, &size, VALT_RTOS_WAIT_FOREVER), 0);
                if (item == nullptr)
                    return; /* end marker */
                taken[reinterpret_cast<uintptr_t>(item)]++;
            }
        });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; p++)
        producers.emplace_back([&, p] {
            for (int i = 1; i <= kPerProducer; i++) {
                // Gives each producer its own range and avoids 0: producer 0 sends 1 to 3000,
                // producer 1 sends 3001 to 6000, producer 2 sends 6001 to 9000.
                void *item = as_item(static_cast<uintptr_t>(p * kPerProducer + i));
                /* a full queue makes the producer wait for a getter */
                ASSERT_EQ(valt_rtos_queue_put(queue, &item, 4, VALT_RTOS_WAIT_FOREVER), 0);
            }
        });
    for (auto &t : producers)
        t.join();
    // The producers have been joined, so the markers queue up behind every real item. There is one
    // per consumer because a consumer returns on the first marker it takes.
    for (int c = 0; c < kConsumers; c++) {
        void *end = nullptr;
        ASSERT_EQ(valt_rtos_queue_put(queue, &end, 4, VALT_RTOS_WAIT_FOREVER), 0);
    }
    for (auto &t : threads)
        t.join();
    // A count of 0 would be a lost item, a count of 2 an item handed to two getters.
    for (size_t i = 1; i < taken.size(); i++)
        ASSERT_EQ(taken[i].load(), 1) << "item " << i;
    EXPECT_EQ(valt_rtos_queue_delete(queue), 0);
}

TEST(RtosEvent, AnyAllClearAndSeen)
{
    // seen is the whole group as the wait found it, before any clearing; left is what remains
    // afterwards. For 0x7 with all of 0x6 and CLEAR, seen is 0x7 and 0x7 without 0x6 leaves 0x1.
    // The failing rows expect seen to be filled in as well.
    struct {
        uint32_t initial, request, option;
        int rc;
        uint32_t seen, left;
    } const cases[] = {
        {0x5, 0x1, 0, 0, 0x5, 0x5},
        {0x5, 0x3, 0, 0, 0x5, 0x5},
        {0x5, 0x3, VALT_RTOS_EVENT_ALL, -504, 0x5, 0x5},
        {0x5, 0x5, VALT_RTOS_EVENT_ALL | VALT_RTOS_EVENT_CLEAR, 0, 0x5, 0x0},
        {0x7, 0x6, VALT_RTOS_EVENT_ALL | VALT_RTOS_EVENT_CLEAR, 0, 0x7, 0x1},
        {0x7, 0x9, VALT_RTOS_EVENT_CLEAR, 0, 0x7, 0x6}, /* only the bit that satisfied goes */
        {0x0, 0x1, VALT_RTOS_EVENT_CLEAR, -504, 0x0, 0x0},
        {0x80000000, 0x80000001, VALT_RTOS_EVENT_CLEAR, 0, 0x80000000, 0x0},
    };
    for (const auto &c : cases) {
        valt_rtos_handle event = make_event();
        ASSERT_EQ(valt_rtos_event_set(event, c.initial, 0), 0);
        // A marker that matches no expected value, so a get that leaves seen untouched is caught,
        // also in the rows that time out.
        uint32_t seen = 0xdead;
        EXPECT_EQ(valt_rtos_event_get(event, c.request, c.option, &seen, 0), c.rc) << std::hex << c.initial << " " << c.request;
        EXPECT_EQ(seen, c.seen) << std::hex << c.initial << " " << c.request;
        // Reads the remaining bits without changing them: any of the 32 bits will do and CLEAR is
        // not given. With nothing left the get fails, yet it still writes 0 to seen, so the return
        // code is ignored.
        valt_rtos_event_get(event, 0xffffffff, 0, &seen, 0);
        EXPECT_EQ(seen, c.left) << std::hex << c.initial << " " << c.request;
        EXPECT_EQ(valt_rtos_event_delete(event), 0);
    }
}

/* Many waiters sleep on one group at once, each for its own bit; and two
 * threads that wake each other thousands of times never lose a wake-up. */
TEST(RtosEvent, SetWakesEverySleepingWaiter)
{
    constexpr int kWaiters = 9; /* more than one block of waiter slots */
    valt_rtos_handle event = make_event();
    // A second group in which each waiter reports that it is about to sleep, kept apart from the
    // first so that the reports cannot satisfy any of the waits under test.
    valt_rtos_handle asleep = make_event();
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; i++)
        waiters.emplace_back([=] {
            uint32_t seen = 0;
            valt_rtos_event_set(asleep, 1u << i, 0);
            EXPECT_EQ(valt_rtos_event_get(event, 1u << i, VALT_RTOS_EVENT_CLEAR, &seen, kLongWait), 0);
            EXPECT_NE(seen & (1u << i), 0u);
        });
    // One bit per waiter: for nine waiters the mask is (1 << 9) - 1 = 0x1ff.
    ASSERT_EQ(wait_bits(asleep, (1u << kWaiters) - 1), 0);
    sleep_ms(20); /* let them reach their sleep: waking a waiter not yet asleep is also fine */
    // Each set satisfies exactly one waiter, so it has to find the right one among those asleep. A
    // waiter that was passed over would time out and fail its own check.
    for (int i = kWaiters - 1; i >= 0; i--)
        ASSERT_EQ(valt_rtos_event_set(event, 1u << i, 0), 0);
    for (auto &t : waiters)
        t.join();

    constexpr int kRounds = 20000;
    // The two sides alternate strictly: the partner answers on pong after it has consumed ping,
    // and the next ping follows that answer. So at most one signal is on its way in each
    // direction, and a lost one ends in a timeout instead of being hidden by the next.
    valt_rtos_handle ping = make_event(), pong = make_event();
    std::thread partner([=] {
        for (int i = 0; i < kRounds; i++) {
            ASSERT_EQ(wait_bits(ping, 0x1), 0) << "round " << i;
            ASSERT_EQ(valt_rtos_event_set(pong, 0x1, 0), 0);
        }
    });
    for (int i = 0; i < kRounds; i++) {
        ASSERT_EQ(valt_rtos_event_set(ping, 0x1, 0), 0);
        ASSERT_EQ(wait_bits(pong, 0x1), 0) << "round " << i;
    }
    partner.join();
    for (valt_rtos_handle h : {event, asleep, ping, pong})
        EXPECT_EQ(valt_rtos_event_delete(h), 0);
}

/* A thread's last act is often to signal an object that its waiter then
 * deletes at once: the signalling call must be done with the object by the
 * time the waiter can see the signal. */
TEST(RtosObjects, WaiterMayDeleteTheObjectAsSoonAsItIsSignalled)
{
    // Four operations for each kind of object. create must leave the object unsignalled, so that
    // wait can succeed only through the other thread's signal.
    struct {
        const char *what;
        int (*create)(valt_rtos_handle *);
        int (*signal)(valt_rtos_handle);
        int (*wait)(valt_rtos_handle);
        int (*destroy)(valt_rtos_handle);
    } const kinds[] = {
        {"event", [](valt_rtos_handle *h) { return valt_rtos_event_create(h, "e"); },
         [](valt_rtos_handle h) { return valt_rtos_event_set(h, 0x80000000, 0); },
         [](valt_rtos_handle h) { return wait_bits(h, 0x80000000); }, valt_rtos_event_delete},
        {"mutex",
         [](valt_rtos_handle *h) {
             // A fresh mutex would satisfy the wait at once, so creation also takes it, and the
             // put by the other thread becomes the signal.
             int rc = valt_rtos_mutex_create(h, "m", 0);
             return rc != 0 ? rc : valt_rtos_mutex_get(*h, 0);
         },
         valt_rtos_mutex_put, [](valt_rtos_handle h) { return valt_rtos_mutex_get(h, kLongWait); },
         valt_rtos_mutex_delete},
        {"semaphore", [](valt_rtos_handle *h) { return valt_rtos_sem_create(h, "s", 0); }, valt_rtos_sem_put,
         [](valt_rtos_handle h) { return valt_rtos_sem_get(h, kLongWait); }, valt_rtos_sem_delete},
        {"queue", [](valt_rtos_handle *h) { return valt_rtos_queue_create(h, "q", 4, 1); },
         [](valt_rtos_handle h) {
             void *item = as_item(1);
             return valt_rtos_queue_put(h, &item, 4, 0);
         },
         [](valt_rtos_handle h) {
             void *item = nullptr;
             uint32_t size = 0;
             return valt_rtos_queue_get(h, &item, 4, &size, kLongWait);
         },
         valt_rtos_queue_delete},
    };
    for (const auto &k : kinds)
        for (int i = 0; i < 300; i++) {
            valt_rtos_handle handle = 0;
            ASSERT_EQ(k.create(&handle), 0) << k.what;
            // handle and k are captured by reference; both outlive the thread because it is joined
            // before the round ends.
            std::thread signaller([&] { EXPECT_EQ(k.signal(handle), 0) << k.what; });
            ASSERT_EQ(k.wait(handle), 0) << k.what;
            // Deletes before the join on purpose: the signaller may not have returned from its
            // call yet. Joining first would remove the very overlap that is tested.
            ASSERT_EQ(k.destroy(handle), 0) << k.what;
            signaller.join();
        }
}

/* ---- event set from a signal handler ---- */
std::atomic<valt_rtos_handle> signal_event{0};
std::atomic<int> signals_handled{0};

// Runs on whichever thread the signal interrupts, possibly inside another valt_rtos call. The
// counter is raised after the set, so a thread that sees the new count knows that the bit has been
// set.
void on_signal(int)
{
    valt_rtos_event_set(signal_event.load(), 0x1, 0);
    signals_handled++;
}

/* ThreadSanitizer can drop a signal that reaches a thread shortly after it
 * started.  Signal each thread until one arrives, so that the rounds that
 * count run on threads that are settled. */
bool settle_for_signals(pthread_t thread)
{
    // Sends up to 100 signals and gives each about 100 ms to show in the counter. It proves that a
    // handler ran, and leaves bit 0x1 set in signal_event for the caller to clear.
    for (int attempt = 0; attempt < 100; attempt++) {
        // Read before the signal is sent; read afterwards, it could already include the handler's
        // increment and the loop below would wait for nothing.
        const int before = signals_handled.load();
        if (pthread_kill(thread, SIGUSR1) != 0)
            return false;
        for (int ms = 0; ms < 100; ms++) {
            if (signals_handled.load() != before)
                return true;
            sleep_ms(1);
        }
    }
    return false;
}

/* A real SIGUSR1, sent over and over while other threads keep the machine
 * busy, lands on the sleeping waiter itself, on a busy thread, or wherever
 * the kernel puts a process signal; the waiter must see every one. */
TEST(RtosEvent, SetFromSignalHandlerLosesNoWakeup)
{
    constexpr int kRounds = 3000, kLoadThreads = 6;
    valt_rtos_handle ack = make_event(), go = make_event();
    // The handler loads this handle, so it must be in place before the handler is installed, and
    // the handler must be installed before the first signal, since SIGUSR1 ends a process by
    // default.
    signal_event = make_event();
    struct sigaction action {}, previous {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; /* no restart: interrupted sleeps must cope */
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kLoadThreads; i++)
        threads.emplace_back([&stop] {
            // Each load thread works on objects of its own. Zero timeouts keep it from sleeping in
            // them, so signals can land in the middle of event, queue and memory calls, and stop
            // is noticed soon.
            valt_rtos_handle event = make_event(), queue = 0;
            valt_rtos_queue_create(&queue, "load", 4, 4);
            while (!stop.load()) {
                void *item = as_item(7);
                uint32_t size = 0, seen = 0;
                valt_rtos_event_set(event, 0x3, 0);
                valt_rtos_event_get(event, 0x3, VALT_RTOS_EVENT_CLEAR, &seen, 0);
                valt_rtos_queue_put(queue, &item, 4, 0);
                valt_rtos_queue_get(queue, &item, 4, &size, 0);
                valt_rtos_mem_free(valt_rtos_mem_alloc(64));
            }
            valt_rtos_queue_delete(queue);
            valt_rtos_event_delete(event);
        });
    std::atomic<int> received{0};
    threads.emplace_back([&] { /* the waiter, last */
        // Holds the waiter back until all threads have been settled, so that it does not count the
        // settling signals as rounds.
        if (wait_bits(go, 0x1) != 0)
            return;
        for (int i = 0; i < kRounds; i++) {
            uint32_t seen = 0;
            int rc = valt_rtos_event_get(signal_event.load(), 0x1, VALT_RTOS_EVENT_CLEAR, &seen, kLongWait);
            ASSERT_EQ(rc, 0) << "wake-up lost in round " << i;
            received++;
            valt_rtos_event_set(ack, 0x1, 0);
        }
    });
    for (auto &t : threads)
        ASSERT_TRUE(settle_for_signals(t.native_handle()));
    // The settling signals have left bit 0x1 set. If it stayed, round 0 would be satisfied before
    // its own signal was sent and every later round would be one signal ahead.
    uint32_t seen = 0;
    valt_rtos_event_get(signal_event.load(), 0x1, VALT_RTOS_EVENT_CLEAR, &seen, 0);
    ASSERT_EQ(valt_rtos_event_set(go, 0x1, 0), 0);

    // The waiter was added last and a load thread first, so back() is the sleeping thread and
    // front() a busy one.
    const pthread_t targets[] = {threads.back().native_handle(), threads.front().native_handle()};
    for (int i = 0; i < kRounds; i++) {
        // Rounds 0, 3, 6 hit the waiter, rounds 1, 4, 7 the load thread, and rounds 2, 5, 8 go to
        // the process, where the kernel chooses the thread.
        if (i % 3 == 2)
            ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
        else
            ASSERT_EQ(pthread_kill(targets[i % 3], SIGUSR1), 0);
        // The next signal must wait for this answer. Standard signals do not queue, and setting a
        // bit that is already set adds nothing, so two signals in a row could count as one.
        ASSERT_EQ(wait_bits(ack, 0x1), 0) << "round " << i;
    }
    stop = true;
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(received.load(), kRounds);
    // Restored after all threads have been joined and while signal_event still exists, so a late
    // signal does not reach the handler with a deleted group.
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(valt_rtos_event_delete(signal_event.load()), 0);
    EXPECT_EQ(valt_rtos_event_delete(ack), 0);
    EXPECT_EQ(valt_rtos_event_delete(go), 0);
}

/* ---- threads ---- */
struct thread_probe {
    // The thread can be running before the create call has returned its handle, so the test stores
    // the handle here afterwards and then sets 0x2.
    std::atomic<valt_rtos_handle> self{0};
    valt_rtos_handle event = 0; /* 0x1 started, 0x2 handle known, 0x4 done */
    uint8_t is_current = 0;
    size_t stack_size = 0;
    char name[16] = {};
    bool delete_itself = false;
    // Starts at 1, which the test does not accept, so a delete that was skipped cannot pass for a
    // success.
    int self_delete_rc = 1;
};

// Reports its start, waits until its handle has been published, and then records what it can learn
// about itself. It checks nothing on its own: the test reads the fields after bit 0x4, which is
// set last for that reason.
void probe_entry(void *argument)
{
    thread_probe *probe = static_cast<thread_probe *>(argument);
    valt_rtos_event_set(probe->event, 0x1, 0);
    if (wait_bits(probe->event, 0x2) != 0)
        return;
    valt_rtos_thread_is_current(probe->self.load(), &probe->is_current);
    pthread_attr_t attr;
    // Asks for the attributes of the running thread, so the size is the one it really got. If the
    // call fails, stack_size stays 0 and the test's lower bound fails.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &probe->stack_size);
        pthread_attr_destroy(&attr);
    }
    pthread_getname_np(pthread_self(), probe->name, sizeof probe->name);
    // Deleting itself does not stop the thread: it still has to return from the call, store the
    // code and set 0x4.
    if (probe->delete_itself)
        probe->self_delete_rc = valt_rtos_thread_delete(probe->self.load());
    valt_rtos_event_set(probe->event, 0x4, 0);
}

TEST(RtosThread, StartsAtOnceWithAtLeast256KiBAndKnowsItself)
{
    for (bool delete_itself : {false, true}) {
        thread_probe probe;
        probe.event = make_event();
        probe.delete_itself = delete_itself;
        valt_rtos_thread_params params{"rtos_probe_thread", 15, 16384, probe_entry, &probe, {0, 0}};
        valt_rtos_handle thread = 0;
        ASSERT_EQ(valt_rtos_thread_create(&thread, &params), 0);
        ASSERT_EQ(wait_bits(probe.event, 0x1), 0) << "started without being asked";
        probe.self = thread;
        ASSERT_EQ(valt_rtos_event_set(probe.event, 0x2, 0), 0);
        ASSERT_EQ(wait_bits(probe.event, 0x4), 0);
        EXPECT_EQ(probe.is_current, 1);
        EXPECT_GE(probe.stack_size, 256u * 1024u);
        // Linux keeps a thread name in 16 bytes including the terminator, so the 17 characters
        // given above are cut to 15.
        EXPECT_STREQ(probe.name, "rtos_probe_thre") << "the first 15 characters";
        if (delete_itself) {
            EXPECT_EQ(probe.self_delete_rc, 0); /* it frees itself as it leaves */
        } else {
            // Starts at neither 0 nor 1, so a call that writes nothing is noticed.
            uint8_t here = 9;
            EXPECT_EQ(valt_rtos_thread_is_current(thread, &here), 0);
            EXPECT_EQ(here, 0);
            EXPECT_EQ(valt_rtos_thread_delete(thread), 0); /* joins it */
        }
        EXPECT_EQ(valt_rtos_event_delete(probe.event), 0);
    }
}

/* ---- time ---- */
TEST(RtosTime, MonotonicMillisecondsAndTicks)
{
    // The system clock is read first, so the abstraction's reading can only be the same or later.
    // The comparison holds while the process has stayed at scale 1: a stretch at a higher scale
    // leaves the abstraction's clock ahead for good.
    timespec mono{};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    const uint32_t expected = static_cast<uint32_t>(mono.tv_sec * 1000ull + mono.tv_nsec / 1000000);
    const uint32_t start = valt_rtos_time_get();
    EXPECT_LE(start - expected, 100u) << "milliseconds of the monotonic clock, modulo 2^32";
    uint32_t last = start;
    for (int i = 0; i < 100000; i++) {
        const uint32_t now = valt_rtos_time_get();
        // A difference below 2^31 counts as a step forward, also across the wrap. One millisecond
        // backwards would give 0xffffffff.
        ASSERT_LT(now - last, 0x80000000u) << "went backwards";
        last = now;
    }
    sleep_ms(30);
    EXPECT_GE(elapsed_since(start), 30u);

    // Seconds become milliseconds in place. 4294967 * 1000 = 4294967000 still fits in 32 bits;
    // 4294968 * 1000 = 4294968000 is above 4294967295, so it is refused and the record keeps its
    // value.
    struct {
        uint32_t seconds;
        int rc;
        uint32_t value;
    } const cases[] = {
        {0, 0, 0}, {1, 0, 1000}, {60, 0, 60000}, {4294967, 0, 4294967000u},
        {4294968, -501, 4294968}, {UINT32_MAX, -501, UINT32_MAX},
    };
    for (const auto &c : cases) {
        valt_rtos_time_value time{c.seconds, 0};
        EXPECT_EQ(valt_rtos_time_calc_ticks(&time), c.rc) << c.seconds;
        EXPECT_EQ(time.value, c.value) << c.seconds;
    }
}

/* ---- timers ---- */
struct timer_probe {
    valt_rtos_handle event = 0; /* 0x1 fired, 0x2 entered, 0x4 release, 0x8 done */
    std::atomic<int> fired{0};
    std::atomic<pthread_t> thread{};
    // Lets an expiry, which receives just the probe, find its own timer. Atomic because the test
    // writes it and the timer thread reads it.
    std::atomic<valt_rtos_handle> timer{0};
    std::atomic<bool> finished{false};
    std::atomic<int> delete_rc{1};
};

// The bit is set last, so a test that has received it also sees the thread and the count of that
// expiry.
void count_expiry(void *argument)
{
    timer_probe *probe = static_cast<timer_probe *>(argument);
    probe->thread = pthread_self();
    probe->fired++;
    valt_rtos_event_set(probe->event, 0x1, 0);
}

valt_rtos_handle make_timer(timer_probe &probe, valt_rtos_timer_expiry expiry, uint32_t initial,
                            uint32_t period);

/* Lets a one-shot marker timer of ms fire: the one service thread runs expiries in the order
 * they fall due, so every expiry due before the marker has run by then. */
void let_timers_run_for(uint32_t ms)
{
    timer_probe marker;
    valt_rtos_handle timer = make_timer(marker, count_expiry, ms, 0);
    ASSERT_EQ(valt_rtos_timer_activate(timer), 0);
    ASSERT_EQ(wait_bits(marker.event, 0x1), 0);
    // The timer goes first: its expiry uses the marker and its event, and both must last until no
    // expiry can be running.
    EXPECT_EQ(valt_rtos_timer_delete(timer), 0);
    EXPECT_EQ(valt_rtos_event_delete(marker.event), 0);
}

// Gives the probe a new event and an inactive timer. The handle is stored in the probe before the
// caller can activate the timer, so the expiry finds it there. The probe must outlive the timer,
// and the caller deletes the timer first and the event second.
valt_rtos_handle make_timer(timer_probe &probe, valt_rtos_timer_expiry expiry, uint32_t initial,
                            uint32_t period)
{
    probe.event = make_event();
    valt_rtos_timer_params params{"test_timer", expiry, &probe, initial, period, 0};
    valt_rtos_handle timer = 0;
    EXPECT_EQ(valt_rtos_timer_create(&timer, &params), 0);
    probe.timer = timer;
    return timer;
}

TEST(RtosTimer, CreatedInactiveAndPeriodZeroFiresOnce)
{
    timer_probe probe;
    valt_rtos_handle timer = make_timer(probe, count_expiry, 10, 0);
    // Five times the timer's 10 ms, so a timer that had started by itself would have fired by now.
    let_timers_run_for(50);
    EXPECT_EQ(probe.fired.load(), 0) << "a new timer is inactive";
    ASSERT_EQ(valt_rtos_timer_activate(timer), 0);
    EXPECT_EQ(valt_rtos_timer_activate(timer), -503) << "already active";
    ASSERT_EQ(wait_bits(probe.event, 0x1), 0);
    EXPECT_FALSE(pthread_equal(probe.thread.load(), pthread_self())) << "runs on the timer thread";
    let_timers_run_for(80);
    EXPECT_EQ(probe.fired.load(), 1);
    /* a one-shot that fired is inactive again: it may be changed and re-armed */
    EXPECT_EQ(valt_rtos_timer_change(timer, 1, 0), 0);
    ASSERT_EQ(valt_rtos_timer_activate(timer), 0);
    // The earlier wait cleared the bit and no expiry came in between, so this one can be satisfied
    // only by the re-armed timer.
    ASSERT_EQ(wait_bits(probe.event, 0x1), 0);
    EXPECT_EQ(probe.fired.load(), 2);
    EXPECT_EQ(valt_rtos_timer_delete(timer), 0);
    EXPECT_EQ(valt_rtos_event_delete(probe.event), 0);
}

TEST(RtosTimer, PeriodicUntilDeactivatedAndChangedOnlyWhenInactive)
{
    timer_probe probe;
    valt_rtos_handle timer = make_timer(probe, count_expiry, 5, 5);
    ASSERT_EQ(valt_rtos_timer_activate(timer), 0);
    // Expiries that run close together merge into one bit, so three waits prove at least three
    // expiries, not exactly three.
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(wait_bits(probe.event, 0x1), 0) << "expiry " << i;
    EXPECT_EQ(valt_rtos_timer_change(timer, 5, 50), -503);
    ASSERT_EQ(valt_rtos_timer_deactivate(timer), 0);
    // Deactivating does not wait for an expiry that has already begun, so one more increment may
    // follow this reading.
    const int after = probe.fired.load();
    // The same kind of change was refused while the timer was active. It must not start the timer
    // either, which the quiet 50 ms below check.
    EXPECT_EQ(valt_rtos_timer_change(timer, 1, 0), 0);
    let_timers_run_for(50);
    EXPECT_LE(probe.fired.load(), after + 1) << "at most the expiry already running";
    EXPECT_EQ(valt_rtos_timer_delete(timer), 0);
    EXPECT_EQ(valt_rtos_event_delete(probe.event), 0);
}

// Stays inside the expiry until the test sets 0x4, and with it holds up the single timer thread.
// finished is stored last, so a true value means the expiry had done its work.
void blocking_expiry(void *argument)
{
    timer_probe *probe = static_cast<timer_probe *>(argument);
    probe->fired++;
    valt_rtos_event_set(probe->event, 0x2, 0);
    wait_bits(probe->event, 0x4);
    probe->finished = true;
}

TEST(RtosTimer, DeleteWaitsForTheRunningExpiryAndNothingRunsAfter)
{
    timer_probe probe;
    // With a period of 1 ms, further expiries fall due while the first one is blocked. None of
    // them may run once the delete is through, so the final count must be exactly 1.
    valt_rtos_handle timer = make_timer(probe, blocking_expiry, 1, 1);
    ASSERT_EQ(valt_rtos_timer_activate(timer), 0);
    ASSERT_EQ(wait_bits(probe.event, 0x2), 0);
    std::atomic<bool> returned{false};
    std::atomic<pid_t> deleting{0};
    // A plain bool is enough: the deleter writes it and the test reads it after the join.
    bool finished_at_return = false;
    std::thread deleter([&] {
        deleting = vorn_test::this_thread_id();
        EXPECT_EQ(valt_rtos_timer_delete(timer), 0);
        finished_at_return = probe.finished.load();
        returned = true;
    });
    EXPECT_TRUE(vorn_test::wait_until_blocked(deleting, [&] { return returned.load(); }));
    EXPECT_FALSE(returned.load()) << "delete returned while its expiry ran";
    ASSERT_EQ(valt_rtos_event_set(probe.event, 0x4, 0), 0);
    deleter.join();
    EXPECT_TRUE(finished_at_return);
    const int fired = probe.fired.load();
    let_timers_run_for(50);
    EXPECT_EQ(probe.fired.load(), fired) << "an expiry ran after delete";
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(valt_rtos_event_delete(probe.event), 0);
}

// Runs on the timer thread, so the delete must not wait for the running expiry as it does for
// other threads; it would wait for itself. The probe belongs to the test and stays usable after
// the timer is gone.
void self_deleting_expiry(void *argument)
{
    timer_probe *probe = static_cast<timer_probe *>(argument);
    probe->fired++;
    probe->delete_rc = valt_rtos_timer_delete(probe->timer.load());
    valt_rtos_event_set(probe->event, 0x8, 0);
}

TEST(RtosTimer, ExpiryMayDeleteItsOwnTimer)
{
    timer_probe probe;
    valt_rtos_handle timer = make_timer(probe, self_deleting_expiry, 1, 1);
    ASSERT_EQ(valt_rtos_timer_activate(timer), 0);
    ASSERT_EQ(wait_bits(probe.event, 0x8), 0);
    EXPECT_EQ(probe.delete_rc.load(), 0);
    /* the service goes on: another timer still fires */
    timer_probe next;
    valt_rtos_handle other = make_timer(next, count_expiry, 1, 0);
    ASSERT_EQ(valt_rtos_timer_activate(other), 0);
    ASSERT_EQ(wait_bits(next.event, 0x1), 0);
    let_timers_run_for(20);
    // The timer had a period of 1 ms, and the marker let many periods pass after the delete.
    EXPECT_EQ(probe.fired.load(), 1);
    EXPECT_EQ(valt_rtos_timer_delete(other), 0);
    EXPECT_EQ(valt_rtos_event_delete(probe.event), 0);
    EXPECT_EQ(valt_rtos_event_delete(next.event), 0);
}

/* ---- time scale ---- */
using real_clock = std::chrono::steady_clock;

// Reads the steady clock directly, so the scale does not touch it. The fraction of a millisecond
// is dropped.
int64_t real_ms_since(real_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(real_clock::now() - start).count();
}

/* A test at another scale; 1 again afterwards, on every path. */
class RtosScaled : public ::testing::Test {
  protected:
    // gtest calls this even after a failed ASSERT has left the test body. A scale left behind
    // would change every timeout in the tests that follow.
    void TearDown() override { EXPECT_EQ(valt_rtos_time_set_scale(1), 0); }
};

TEST(RtosTimeScale, OneByDefaultAndOnlyValidScalesAreTaken)
{
    if (std::getenv("VORN_RTOS_TIME_SCALE") == nullptr) {
        EXPECT_EQ(valt_rtos_time_get_scale(), 1u);
    }
    // Zero has to be refused because real_duration divides by the scale.
    EXPECT_EQ(valt_rtos_time_set_scale(0), -501);
    EXPECT_EQ(valt_rtos_time_set_scale(VALT_RTOS_TIME_SCALE_MAX + 1), -501);
    EXPECT_EQ(valt_rtos_time_get_scale(), 1u);
}

TEST_F(RtosScaled, SixtySecondTimerFiresWithinASecondAtScale60)
{
    ASSERT_EQ(valt_rtos_time_set_scale(60), 0);
    EXPECT_EQ(valt_rtos_time_get_scale(), 60u);
    timer_probe probe;
    valt_rtos_handle timer = make_timer(probe, count_expiry, 60000, 0);
    const real_clock::time_point real_start = real_clock::now();
    const uint32_t start = valt_rtos_time_get();
    ASSERT_EQ(valt_rtos_timer_activate(timer), 0);
    /* 20 real seconds at most: a minute is far off */
    ASSERT_EQ(wait_bits(probe.event, 0x1, 60 * 20000), 0);
    // 60000 ms of the clock at scale 60 are 60000 / 60 = 1000 ms of real time; the lower bound
    // below leaves 10 ms of slack.
    const int64_t real = real_ms_since(real_start);
    EXPECT_GE(elapsed_since(start), 60000u) << "the clock moved on by the timer's minute";
    EXPECT_GE(real, 990) << "a sixtieth of the minute";
    EXPECT_LT(real, 30000) << "the timer ran on real time";
    EXPECT_EQ(valt_rtos_timer_delete(timer), 0);
    EXPECT_EQ(valt_rtos_event_delete(probe.event), 0);
}

/* Every kind of wait: 30 s of the abstraction's time are 300 ms at scale 100. */
TEST_F(RtosScaled, TimeoutsAndPeriodsFollowTheScale)
{
    // Built at scale 1, which is harmless because its setup uses zero timeouts. It is a local, so
    // it is gone before TearDown runs.
    unsatisfied_waits waits;
    ASSERT_EQ(valt_rtos_time_set_scale(100), 0);
    for (const auto &c : waits.cases) {
        const real_clock::time_point real_start = real_clock::now();
        const uint32_t start = valt_rtos_time_get();
        EXPECT_EQ(c.wait(30000), -504) << c.what;
        const int64_t real = real_ms_since(real_start);
        EXPECT_GE(elapsed_since(start), 30000u) << c.what;
        EXPECT_GE(real, 299) << c.what;
        // A wait that ignored the scale would take the full 30 s; 15 s lies far from both that and
        // the expected 300 ms.
        EXPECT_LT(real, 15000) << c.what << ": the wait ran on real time";
    }

    /* a periodic timer of 6 s: ten expiries take a minute of the clock, 600 ms of real time */
    timer_probe probe;
    valt_rtos_handle timer = make_timer(probe, count_expiry, 6000, 6000);
    const real_clock::time_point real_start = real_clock::now();
    const uint32_t start = valt_rtos_time_get();
    ASSERT_EQ(valt_rtos_timer_activate(timer), 0);
    // Loops on the counter, not on the bits, because two expiries may merge into one bit. The
    // timeout is 2000000 ms of the clock, 20 s of real time at scale 100.
    while (probe.fired.load() < 10)
        ASSERT_EQ(wait_bits(probe.event, 0x1, 100 * 20000), 0);
    EXPECT_GE(elapsed_since(start), 60000u);
    EXPECT_LT(real_ms_since(real_start), 30000);
    EXPECT_EQ(valt_rtos_timer_delete(timer), 0);
    EXPECT_EQ(valt_rtos_event_delete(probe.event), 0);
}

TEST_F(RtosScaled, ClockStaysMonotonicAcrossScaleChanges)
{
    const uint32_t before = valt_rtos_time_get();
    ASSERT_EQ(valt_rtos_time_set_scale(1000), 0);
    const uint32_t fast = valt_rtos_time_get();
    // The clock must continue from its old value. Were the new scale applied to all the time since
    // the start, an hour of uptime, 3600000 ms, would suddenly read 3600000000.
    EXPECT_LT(fast - before, 1000u) << "no jump at the change";
    sleep_ms(20);
    const uint32_t later = valt_rtos_time_get();
    EXPECT_GE(later - fast, 20000u) << "20 real ms are 20 s at scale 1000";
    ASSERT_EQ(valt_rtos_time_set_scale(1), 0);
    const uint32_t slow = valt_rtos_time_get();
    // Going back to 1 must keep the time gained at scale 1000: the elapsed stretch is added up at
    // the old scale before the new one takes effect.
    EXPECT_LT(slow - later, 1000u) << "no jump back at the change";
    sleep_ms(20);
    const uint32_t last = valt_rtos_time_get();
    EXPECT_GE(last - slow, 20u);
    EXPECT_LT(last - slow, 20000u) << "real time again";
}

/* The first scale comes from the environment: the test runs itself in a child process with each
 * value and the scale that value must give. */
TEST(RtosTimeScale, EnvironmentGivesTheFirstScale)
{
    // This branch is the child's part: the variable is set only for the spawned runs. Returning
    // here also keeps the child from spawning children of its own.
    if (const char *expected = std::getenv("VORN_RTOS_TEST_EXPECTED_SCALE")) {
        EXPECT_EQ(valt_rtos_time_get_scale(), static_cast<uint32_t>(std::strtoul(expected, nullptr, 10)));
        return;
    }
    // Each value must be a plain decimal number within the range, or the scale stays 1. "-5" fails
    // on its first character, which matters because strtoull itself accepts a minus sign; "60s"
    // fails on what follows the digits; "0" and "100001" are outside the range.
    const struct {
        const char *value;
        const char *scale;
    } cases[] = {{"60", "60"}, {"1", "1"}, {"0", "1"}, {"-5", "1"}, {"60s", "1"}, {"100001", "1"}, {"", "1"}};
    // Names the running program through its process entry, so the child is the same binary
    // whatever path or directory it was started from.
    const std::string self = "/proc/" + std::to_string(getpid()) + "/exe";
    std::string filter = "--gtest_filter=RtosTimeScale.EnvironmentGivesTheFirstScale";
    for (const auto &c : cases) {
        std::vector<std::string> env;
        // Drops inherited variables of this family, 10 being the length of the prefix. A second
        // definition of the same name in the list could hide the one added below.
        for (char **e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "VORN_RTOS_", 10) != 0)
                env.push_back(*e);
        env.push_back(std::string("VORN_RTOS_TIME_SCALE=") + c.value);
        env.push_back(std::string("VORN_RTOS_TEST_EXPECTED_SCALE=") + c.scale);
        // The pointers refer into the strings of env, so they are gathered after the last
        // push_back; growing the vector later could move the strings.
        std::vector<char *> envp;
        for (std::string &e : env)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);
        std::string arg0 = self;
        char *argv[] = {&arg0[0], &filter[0], nullptr};
        pid_t pid = 0;
        // A new process is needed for each value because the variable is read once, when the time
        // base is first used.
        ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // gtest exits with a non-zero code when a check fails. A child killed by a signal has no
        // exit code, so WIFEXITED is tested first.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "VORN_RTOS_TIME_SCALE=" << c.value;
    }
}

} // namespace
