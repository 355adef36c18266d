/*
 * Exercises the step cost counters through their public functions, using real threads and sleeps.
 * The counter table belongs to the process and nothing here resets it, so entries and totals
 * outlive the threads and the tests that made them. Tests therefore give their worker threads
 * distinct names, join them and look the names up in a copy of the table. When all tests share one
 * process, the one that fills the table has to stay behind those that look for a named entry, as
 * threads that first count afterwards land in the shared last one.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "valt_vorn_cost.h"

namespace {

std::vector<valt_vorn_cost_thread> read_all()
{
    // The first call has no room and only answers the number of entries; the second fills them.
    // Callers let no new thread start counting in between, so both answers agree.
    std::vector<valt_vorn_cost_thread> threads(valt_vorn_cost_read(nullptr, 0));
    threads.resize(valt_vorn_cost_read(threads.data(), static_cast<uint32_t>(threads.size())));
    return threads;
}

// Gives the first match, or null. The pointer leads into the vector passed in, so that vector must
// outlive it.
const valt_vorn_cost_thread *named(const std::vector<valt_vorn_cost_thread> &threads, const char *name)
{
    for (const valt_vorn_cost_thread &t : threads)
        if (std::strcmp(t.name, name) == 0)
            return &t;
    return nullptr;
}

// A thread of that name that runs step `steps` times, each taking about `each`.
void run_named(const char *name, uint32_t step, int steps, std::chrono::microseconds each)
{
    std::thread([=] {
        // The name has to be set before the first scope, because the library copies it once, when
        // the thread takes its entry.
        pthread_setname_np(pthread_self(), name);
        for (int i = 0; i < steps; ++i) {
            valt_vorn_cost_scope scope(step);
            std::this_thread::sleep_for(each);
        }
    }).join();
}

TEST(StepCosts, NothingIsCountedWhileCountingIsOff)
{
    valt_vorn_cost_enable(0);
    EXPECT_EQ(valt_vorn_cost_start(VALT_VORN_COST_STATEMENT), 0u);
    run_named("cost-off", VALT_VORN_COST_STATEMENT, 3, std::chrono::microseconds(100));
    // A start that answers 0 takes no entry, so the thread must be absent altogether, not present
    // with zero counts.
    EXPECT_EQ(named(read_all(), "cost-off"), nullptr);
}

TEST(StepCosts, EachThreadCountsItsOwnStepsAndTheirWallTime)
{
    valt_vorn_cost_enable(1);
    run_named("cost-a", VALT_VORN_COST_STATEMENT, 5, std::chrono::microseconds(2000));
    run_named("cost-b", VALT_VORN_COST_DEVICE_REQUEST, 2, std::chrono::microseconds(1000));
    valt_vorn_cost_end(VALT_VORN_COST_STEPS, valt_vorn_cost_start(VALT_VORN_COST_STEPS)); // out of range: nowhere
    valt_vorn_cost_enable(0);

    const std::vector<valt_vorn_cost_thread> threads = read_all();
    const valt_vorn_cost_thread *a = named(threads, "cost-a");
    const valt_vorn_cost_thread *b = named(threads, "cost-b");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Both pointers lead into the same vector, so comparing them compares table positions.
    EXPECT_LT(a, b) << "in the order they first counted";
    EXPECT_EQ(a->count[VALT_VORN_COST_STATEMENT], 5u);
    // Five sleeps of 2 ms give at least 10,000,000 ns; the upper bound leaves 2 s for scheduling
    // delays.
    EXPECT_GE(a->ns[VALT_VORN_COST_STATEMENT], 5u * 2000000u);
    EXPECT_LT(a->ns[VALT_VORN_COST_STATEMENT], 5u * 2000000u + 2000000000u);
    EXPECT_EQ(b->count[VALT_VORN_COST_DEVICE_REQUEST], 2u);
    for (uint32_t step = 0; step < VALT_VORN_COST_STEPS; ++step) {
        if (step != VALT_VORN_COST_STATEMENT) {
            EXPECT_EQ(a->count[step], 0u) << valt_vorn_cost_step_name(step);
        }
        if (step != VALT_VORN_COST_DEVICE_REQUEST) {
            EXPECT_EQ(b->count[step], 0u) << valt_vorn_cost_step_name(step);
        }
    }
    EXPECT_EQ(valt_vorn_cost_read(nullptr, 0), threads.size());
}

TEST(StepCosts, AReadingCountsTheTimeSoFarOfAStepUnderWay)
{
    valt_vorn_cost_enable(1);
    std::atomic<int> phase{0};
    std::thread waiter([&] {
        pthread_setname_np(pthread_self(), "cost-open");
        valt_vorn_cost_scope idle(VALT_VORN_COST_IDLE);
        // Set only after the scope has opened its step, so the first reading is sure to find it
        // under way.
        phase = 1;
        while (phase != 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (phase != 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto first = read_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto second = read_all();
    phase = 2;
    waiter.join();
    valt_vorn_cost_enable(0);
    const auto ended = read_all();
    const valt_vorn_cost_thread *a = named(first, "cost-open");
    const valt_vorn_cost_thread *b = named(second, "cost-open");
    const valt_vorn_cost_thread *c = named(ended, "cost-open");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->count[VALT_VORN_COST_IDLE], 0u) << "counted once it ends";
    // Both readings subtract the same start time, so the difference is just the time between their
    // clock values, which the 50 ms sleep separates.
    EXPECT_GE(b->ns[VALT_VORN_COST_IDLE] - a->ns[VALT_VORN_COST_IDLE], 50000000u) << "the time in between";
    EXPECT_EQ(c->count[VALT_VORN_COST_IDLE], 1u);
    EXPECT_GE(c->ns[VALT_VORN_COST_IDLE], b->ns[VALT_VORN_COST_IDLE]);
    const auto later = read_all();
    // The end cleared the open start, so a later clock value adds nothing more.
    EXPECT_EQ(named(later, "cost-open")->ns[VALT_VORN_COST_IDLE], c->ns[VALT_VORN_COST_IDLE]) << "no longer open";
}

TEST(StepCosts, ThreadsBeyondTheTableShareItsLastEntry)
{
    valt_vorn_cost_enable(1);
    // Entries are not given back when a thread ends, so 522 threads run one after another still
    // overflow 512 entries. In a fresh process 511 get their own and the last 11 share one.
    for (uint32_t i = 0; i < VALT_VORN_COST_THREADS + 10; ++i)
        run_named("cost-many", VALT_VORN_COST_LOG_LINE, 1, std::chrono::microseconds(0));
    valt_vorn_cost_enable(0);
    const std::vector<valt_vorn_cost_thread> all = read_all();
    ASSERT_EQ(all.size(), VALT_VORN_COST_THREADS);
    EXPECT_STREQ(all.back().name, "(others)");
    uint64_t lines = 0;
    for (const valt_vorn_cost_thread &t : all)
        if (std::strcmp(t.name, "cost-many") == 0 || std::strcmp(t.name, "(others)") == 0)
            lines += t.count[VALT_VORN_COST_LOG_LINE];
    EXPECT_EQ(lines, VALT_VORN_COST_THREADS + 10u);
}

TEST(StepCosts, EveryStepHasAName)
{
    // The name table is sized by the step count, so a step added without a name would leave a null
    // pointer there.
    for (uint32_t step = 0; step < VALT_VORN_COST_STEPS; ++step)
        EXPECT_GT(std::strlen(valt_vorn_cost_step_name(step)), 0u) << step;
    EXPECT_STREQ(valt_vorn_cost_step_name(VALT_VORN_COST_STEPS), "");
}

} // namespace
