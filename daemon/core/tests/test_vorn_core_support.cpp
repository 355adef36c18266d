// The ports that the shared test start hands out: free, distinct, and held against other processes
// that ask the same until this one ends.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "vorn_core_test.h"

namespace {

TEST(TestPorts, ReservedOncePerProcessAndAgainstOthers)
{
    const int service = vorn_core_test::service_port();
    ASSERT_GT(service, 0);
    EXPECT_EQ(vorn_core_test::service_port(), service);
    const int second = vorn_core_test::reserve_port();
    ASSERT_GT(second, 0);
    EXPECT_NE(second, service);

    // Another process that asks gets neither port: a child gives back what it was handed.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int port = vorn_core_test::reserve_port();
        (void)!write(pipe_fds[1], &port, sizeof port);
        _exit(0);
    }
    int port = -1;
    ASSERT_EQ(read(pipe_fds[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_GT(port, 0);
    EXPECT_NE(port, service);
    EXPECT_NE(port, second);
}

}  // namespace
