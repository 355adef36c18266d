// An SRV query round trip against dnsmasq in a test world: the library's find_service with its
// answer read, beside res_nquery alone on the same name in the same run.  Needs root (the
// program starts the world and runs itself inside it).
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "valt_vorn_dnssrvlib.h"
#include "vorn_test_world.h"

namespace {

// The first argument of the second start of this program, by which main knows that it already runs
// inside the world.
const char *const kInside = "--inside-the-world";

// The handle is opened before the timed loop and closed after it, so the figure covers look-ups
// and not the set-up.
void BM_LibraryFindService(benchmark::State &state)
{
    valt_vorn_dnssrvlib_handle handle = nullptr;
    if (valt_vorn_dnssrvlib_init(nullptr) != 0 || valt_vorn_dnssrvlib_open(&handle) != 0) {
        state.SkipWithError("the library did not open");
        return;
    }
    valt_vorn_dnssrvlib_service_result answer;
    for (auto _ : state) {
        uint32_t count = 0;
        // Fetching record 0 belongs to the timed work: the caller of the library gets its answer
        // in these two steps.
        if (valt_vorn_dnssrvlib_find_service(handle, "tamsu-tool", "tcp", "c.d", &count) != 0 ||
            valt_vorn_dnssrvlib_get_service_result(handle, 0, &answer) != 0) {
            state.SkipWithError("the look-up failed");
            break;
        }
        benchmark::DoNotOptimize(answer.target[0]);
    }
    valt_vorn_dnssrvlib_close(handle);
    valt_vorn_dnssrvlib_reset();
    // This produces the items_per_second counter that RateKeeper collects; without it the ratio
    // line would not be printed.
    state.SetItemsProcessed(state.iterations());
}

// The baseline asks for the name that the other benchmark passes as service, protocol and domain,
// and leaves the raw answer unread.
void BM_PlainResNquery(benchmark::State &state)
{
    struct __res_state resolver;
    // The resolver state has to be cleared before its first res_ninit.
    memset(&resolver, 0, sizeof resolver);
    if (res_ninit(&resolver) != 0) {
        state.SkipWithError("res_ninit failed");
        return;
    }
    // NS_MAXMSG is the largest size a DNS message can have, so an answer of any length fits.
    std::vector<unsigned char> answer(NS_MAXMSG);
    for (auto _ : state) {
        if (res_nquery(&resolver, "_tamsu-tool._tcp.c.d", ns_c_in, ns_t_srv, answer.data(),
                       static_cast<int>(answer.size())) < 0) {
            state.SkipWithError("res_nquery failed");
            break;
        }
        benchmark::DoNotOptimize(answer[0]);
    }
    res_nclose(&resolver);
    state.SetItemsProcessed(state.iterations());
}

// Much of a round trip is spent waiting on a socket, which CPU time would leave out; the rates are
// therefore taken per second of wall time.
BENCHMARK(BM_LibraryFindService)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainResNquery)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's rate for the ratio printed after the table.
class RateKeeper : public benchmark::ConsoleReporter {
  public:
    // The base class still prints the table. The key is the bare function name, without the
    // suffixes for minimum time and real time that the printed name carries.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (run.counters.count("items_per_second"))
                rate[run.run_name.function_name] = run.counters.at("items_per_second").value;
    }
    std::map<std::string, double> rate;
};

int run_inside(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RateKeeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    const double library = keeper.rate["BM_LibraryFindService"], plain = keeper.rate["BM_PlainResNquery"];
    // A benchmark that failed or was filtered out has no entry, and the look-up in the map then
    // yields 0; the test avoids dividing by it. Rates of 8000 and 10000 print as 80%.
    if (plain > 0)
        std::printf("SRV round trip, library / res_nquery alone: %.0f / %.0f queries/s = %.0f%%\n", library, plain,
                    100.0 * library / plain);
    benchmark::Shutdown();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Drops the marker before the benchmark library parses the arguments: {program, marker, flag}
    // becomes {program, flag} with argc 2.
    if (argc >= 2 && strcmp(argv[1], kInside) == 0) {
        argv[1] = argv[0];
        return run_inside(argc - 1, argv + 1);
    }
    // Exits with 0, so a run without root counts as skipped and not as failed.
    if (geteuid() != 0) {
        std::fprintf(stderr, "bench_dnssrv: the test world needs root; skipped\n");
        return 0;
    }
    // The owner name must stay the same as the one both benchmarks ask for.
    vorn_test::test_world world({"", "", {"srv-host=_tamsu-tool._tcp.c.d,tool-a.c.d,8443,10,5",
                                          "srv-host=_tamsu-tool._tcp.c.d,tool-b.c.d,8443,10,5",
                                          "srv-host=_tamsu-tool._tcp.c.d,tool-c.c.d,8443,20,0"},
                                 {}, false});
    if (!world.started()) {
        std::fprintf(stderr, "bench_dnssrv: %s\n", world.error().c_str());
        return 1;
    }
    // readlink writes no terminating zero; the cleared buffer and the size less one provide it.
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) < 0)
        return 1;
    std::vector<std::string> inside{self, kInside};
    // The caller's own flags follow the marker and so reach the benchmark library in the inner
    // run.
    inside.insert(inside.end(), argv + 1, argv + argc);
    vorn_test::world_run run = world.run(inside, "", 600000);
    std::fputs(run.output.c_str(), stdout);
    return run.status;
}
