// The watchdog of the tests' main, on a program of its own run with a short time limit.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

struct Outcome {
    int status = 0;     // as waitpid gives it; -1 when the program had to be killed
    std::string output; // its stdout and stderr
};

// The hang program with one test, VORN_TEST_TIME_LIMIT=limit, for at most patience.
Outcome run_hang_program(const std::string &test, const std::string &limit, std::chrono::seconds patience)
{
    Outcome run;
    int out[2];
    if (pipe(out) != 0)
        return run;
    const std::string filter = "--gtest_filter=" + test;
    const pid_t pid = fork();
    if (pid == 0) {
        // Both streams go into the one pipe, so output holds them in the order they were written.
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        setenv("VORN_TEST_TIME_LIMIT", limit.c_str(), 1);
        execl(VORN_TEST_MAIN_HANG, VORN_TEST_MAIN_HANG, filter.c_str(), static_cast<char *>(nullptr));
        // Reached only when execl fails; _exit skips the exit handlers and stdio buffers copied
        // from the parent, and status 127 fails both tests.
        _exit(127);
    }
    // The parent's copy of the write end must go, or the reader never sees end of file and the
    // join below hangs.
    close(out[1]);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // Drains the pipe while the loop below polls; a program that filled the pipe would otherwise
    // block in write and never end.
    std::thread reader([&] {
        char buffer[4096];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
            run.output.append(buffer, static_cast<size_t>(n));
    });
    while (waitpid(pid, &run.status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            // With -1 neither WIFSIGNALED nor WIFEXITED holds, so a killed program fails the first
            // assertion of either test.
            run.status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Only after the join is output complete and no longer written by the reader.
    reader.join();
    close(out[0]);
    return run;
}

TEST(TestMain, AHungTestAbortsBeforeItsLimitWithTheStacksOfItsThreads)
{
    const auto start = std::chrono::steady_clock::now();
    const Outcome run = run_hang_program("Hang.WaitsForever", "20", std::chrono::seconds(60));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status << "\n" << run.output;
    EXPECT_EQ(WTERMSIG(run.status), SIGABRT) << run.output;
    // The abort is due at 10 s of the limit of 20, which leaves 10 s for writing the stacks.
    EXPECT_LT(took, std::chrono::seconds(20)) << "after the limit";
    EXPECT_NE(run.output.find("vorn_test_main: Hang.WaitsForever still runs after 10 s, 10 s before its time limit"),
              std::string::npos)
        << run.output;
    // The function runs on a second thread and has C linkage, so its plain name shows that more
    // than the main thread's stack was written.
    EXPECT_NE(run.output.find("vorn_test_main_hangs_here"), std::string::npos) << "the hung thread's stack\n"
                                                                               << run.output;
}

TEST(TestMain, ATestThatEndsIsNotHeldByTheWatchdog)
{
    const auto start = std::chrono::steady_clock::now();
    const Outcome run = run_hang_program("Hang.Ends", "600", std::chrono::seconds(60));
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status << "\n" << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
    // Far below the limit of 600 s, so a watchdog that delayed the exit until its own deadline
    // would show here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
