// The start of a benchmark that runs inside a test world of its own (a fleet on 127.0.1.0/22 at the
// device port of the world's own loopback, the world's name service): outside, the program runs
// itself again inside a world and passes on what that run printed and its status; inside, it may
// open as many files as the machine allows (every simulated device listens on a socket of its
// own). Needs the test world's support library.
#ifndef VORN_BENCH_WORLD_H
#define VORN_BENCH_WORLD_H

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vorn_test_world.h"

namespace vorn_bench {

// True inside the world (the environment holds inside). Outside, *status receives the status of
// the run inside (0 without root: the benchmark is skipped with a note naming program).
inline bool inside_world(int argc, char **argv, const char *inside, const char *program, int *status)
{
    if (std::getenv(inside) != nullptr) {
        rlimit files{};
        if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            setrlimit(RLIMIT_NOFILE, &files);
        }
        return true;
    }
    if (geteuid() != 0) {
        std::printf("%s: skipped, the test world needs root\n", program);
        *status = 0;
        return false;
    }
    const vorn_test::world_run run =
        vorn_test::run_self_in_world(inside, std::vector<std::string>(argv + 1, argv + argc), 3600000);
    std::fputs(run.output.c_str(), stdout);
    *status = run.status;
    return false;
}

}  // namespace vorn_bench

#endif
