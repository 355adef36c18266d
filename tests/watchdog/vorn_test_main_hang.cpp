// A test program for the watchdog of the tests' main: one test that ends, one that hangs on a
// second thread in a function whose name the stacks must show.
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

extern "C" __attribute__((noinline)) void vorn_test_main_hangs_here()
{
    for (;;)
        pause();
}

TEST(Hang, Ends)
{
    SUCCEED();
}

TEST(Hang, WaitsForever)
{
    std::thread waiter(vorn_test_main_hangs_here);
    waiter.join();
}
