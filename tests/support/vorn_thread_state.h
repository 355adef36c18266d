// Whether a thread of this process is blocked: what a test checks before it asserts that a call
// has not returned yet, instead of sleeping a fixed time and hoping the call got that far.
#ifndef VORN_THREAD_STATE_H
#define VORN_THREAD_STATE_H

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace vorn_test {

// The kernel's id of the calling thread.
inline pid_t this_thread_id()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Whether thread tid of this process sleeps in a blocking call (state S of its stat line).
inline bool thread_asleep(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t name_end = line.rfind(')'); // the thread's name may hold spaces and brackets
    return name_end != std::string::npos && line.size() > name_end + 2 && line[name_end + 2] == 'S';
}

// Waits until the thread whose id *tid receives (0 until it is known) sleeps in a blocking call,
// or until done() holds (the call returned: the caller's assertion then fails), at most limit.
// True when the thread was seen asleep.
template <typename Done>
bool wait_until_blocked(const std::atomic<pid_t> &tid, Done done,
                        std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return false;
        const pid_t id = tid.load();
        if (id != 0 && thread_asleep(id))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace vorn_test

#endif
