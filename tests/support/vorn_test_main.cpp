// The main of the test programs: GoogleTest's, with a watchdog.  CTest ends a program that outlives
// its time limit with SIGKILL, which leaves no trace of where it hung.  When VORN_TEST_TIME_LIMIT
// gives that limit in seconds, the watchdog prints the stack of every thread (through gdb) shortly
// before it and aborts, so that a hang fails with the place it hung at.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

// How long before the limit the stacks are taken: gdb reads the symbols of a sanitizer build for
// many seconds.  Half of a short limit.
long margin_of(long limit_seconds)
{
    return limit_seconds >= 180 ? 45 : limit_seconds / 2;
}

// gdb attached to this process, its output on our stderr; waits for it at most until the deadline.
void print_stacks(Clock::time_point deadline)
{
    const std::string pid = std::to_string(getpid());
    std::fflush(stderr);
    const pid_t gdb = fork();
    if (gdb == 0) {
        dup2(2, 1);
        execlp("gdb", "gdb", "-nx", "-batch", "-p", pid.c_str(), "-ex", "set pagination off", "-ex",
               "set print frame-arguments none", "-ex", "thread apply all bt 40", static_cast<char *>(nullptr));
        _exit(127);
    }
    if (gdb < 0) {
        std::perror("vorn_test_main: fork");
        return;
    }
    int status = 0;
    while (waitpid(gdb, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            kill(gdb, SIGKILL);
            waitpid(gdb, &status, 0);
            std::fprintf(stderr, "vorn_test_main: gdb did not finish in time\n");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "vorn_test_main: gdb could not print the stacks (status %d)\n", status);
}

class Watchdog {
  public:
    explicit Watchdog(long limit_seconds) : thread_([this, limit_seconds] { watch(limit_seconds); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        woken_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

  private:
    void watch(long limit_seconds)
    {
        const long margin = margin_of(limit_seconds);
        const Clock::time_point start = Clock::now();
        const Clock::time_point fire = start + std::chrono::seconds(limit_seconds - margin);
        std::unique_lock<std::mutex> lock(mutex_);
        if (woken_.wait_until(lock, fire, [this] { return done_; }))
            return;
        const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
        std::fprintf(stderr,
                     "\nvorn_test_main: %s%s%s still runs after %ld s, %ld s before its time limit; "
                     "the stacks of its threads:\n",
                     test != nullptr ? test->test_suite_name() : "the program", test != nullptr ? "." : "",
                     test != nullptr ? test->name() : "", limit_seconds - margin, margin);
        print_stacks(start + std::chrono::seconds(limit_seconds) - std::chrono::seconds(margin) / 5);
        std::fprintf(stderr, "vorn_test_main: aborting the hung test\n");
        std::abort();
    }

    std::mutex mutex_;
    std::condition_variable woken_;
    bool done_ = false;
    std::thread thread_;
};

// The limit from the environment, 0 when there is none or it is too short to watch.
long time_limit()
{
    const char *text = std::getenv("VORN_TEST_TIME_LIMIT");
    if (text == nullptr)
        return 0;
    char *end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && seconds >= 8 ? seconds : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    const long limit = time_limit();
    if (limit == 0)
        return RUN_ALL_TESTS();
    Watchdog watchdog(limit);
    return RUN_ALL_TESTS();
}
