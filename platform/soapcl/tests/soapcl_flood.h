/* A flood of connections that never deliver a request, against a TLS
 * server of the connection layer on the loopback address, for the tests and
 * benchmarks of the servers on the layer: TCP connections that send
 * nothing, TLS handshakes that stall, and TLS connections that stall in the
 * middle of a request's body.  Each connection the server closes is opened
 * again at once, so the flood holds its size for as long as it runs. */
#ifndef SOAPCL_FLOOD_H
#define SOAPCL_FLOOD_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace soapcl_test {

struct FloodSpec {
    int port = 0;
    /* the mid-body stallers' TLS: the authority they trust, the certificate
     * (with its key) they present and the key's pass phrase ("" none) */
    std::string ca, certificate, pass;
    /* what a mid-body staller sends after its handshake: a request cut short */
    std::string stall;
    int idle = 1000;       /* TCP connections that send nothing */
    int handshakes = 100;  /* TLS handshakes that stop (half after the whole
                              ClientHello, half within it) */
    int stalled = 100;     /* TLS connections that stop within a body */
};

class Flood {
  public:
    explicit Flood(const FloodSpec &spec);
    ~Flood();
    Flood(const Flood &) = delete;
    Flood &operator=(const Flood &) = delete;

    /* Until every connection of the flood was open at least once, or the
     * limit passed. */
    bool wait_until_open(std::chrono::milliseconds limit);
    /* Closes every connection of the flood and ends its thread. */
    void stop();
    /* Connections of each kind the server closed (and the flood opened
     * again). */
    uint64_t reopened_idle() const { return reopened_[0]; }
    uint64_t reopened_handshakes() const { return reopened_[1]; }
    uint64_t reopened_stalled() const { return reopened_[2]; }
    bool failed() const { return failed_; } /* its own set-up failed */

  private:
    void run();

    FloodSpec spec_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> all_open_{false};
    std::atomic<bool> failed_{false};
    std::atomic<uint64_t> reopened_[3] = {};
    std::thread thread_;
};

/* Raises this process's soft limit of descriptors to at least n when its
 * hard limit allows; the soft limit it then has. */
uint64_t raise_descriptor_limit(uint64_t n);
size_t open_descriptors();
/* Bytes the allocator holds for this process (after giving back what it can). */
size_t heap_in_use();

/* Calls call() every interval, count times; the seconds each took, and how
 * many failed. */
struct Timed {
    std::vector<double> seconds;
    int failures = 0;
    double longest() const;
};
Timed call_every(std::chrono::milliseconds interval, int count, const std::function<bool()> &call);
/* The value at or below which that fraction of the values lie (0 when there are none). */
double percentile(std::vector<double> values, double fraction);

/* Calls call() every interval, count times, while a flood of spec runs:
 * whether the flood opened, what the calls took, and how many connections
 * of each kind the server closed meanwhile. */
struct FloodRun {
    bool opened = false;
    Timed timed;
    uint64_t reopened_idle = 0, reopened_handshakes = 0, reopened_stalled = 0;
    /* "" when every call succeeded within limit seconds while the server
     * closed silent connections and stalled handshakes (which the flood then
     * opened again), else what fell short. */
    std::string shortfall(double limit) const;
};
FloodRun calls_under_flood(const FloodSpec &spec, std::chrono::milliseconds interval, int count,
                           const std::function<bool()> &call);
/* Waits, up to the limit, until this process holds no more descriptors than
 * before; whether it came to that. */
bool descriptors_back_to(size_t before, std::chrono::milliseconds limit);

/* For the benchmarks: the same calls on the quiet server, then under the
 * flood, count of each every interval; prints both latency distributions
 * and their ratios (flooded over quiet), and returns false when a call
 * failed or the flood did not open. */
bool compare_under_flood(const char *what, const FloodSpec &spec, std::chrono::milliseconds interval, int count,
                         const std::function<bool()> &call);

} // namespace soapcl_test

#endif
