// The library under load: callers on many threads share its client connections (never more
// requests at once than there are connections), and many requests leave no memory behind.
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "dalocl_test_fixture.h"
#include "vorn_test_addresses.h"

namespace {

using namespace dalocl_test;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr uint32_t kConnections = 3;

class Load : public LibraryTest {
  protected:
    valt_vorn_soapcl_config config() const override { return test_config(kConnections); }
};

int32_t get_identity(valt_vorn_dalocl_handle handle, const std::string &url)
{
    valt_vorn_dalocl_identity_params identity;
    return valt_vorn_dalocl_rpc_get_identity(handle, url.c_str(), &identity);
}

TEST_F(Load, CallersShareTheClientConnections)
{
    std::string url;
    const uint32_t device = add_device(0, &url);
    // one request first: the device's TLS library fills what it caches of its certificates
    ASSERT_EQ(VALT_OK, get_identity(handle_, url));
    ASSERT_EQ(VALT_OK, vorn_device_sim_clear_requests(sim(), device));
    // each request holds its connection for a while at the device
    constexpr uint32_t kHoldMs = 400;
    vorn_device_sim_fault hold;
    hold.delay_ms = kHoldMs;
    set_fault(device, "getIdentity", hold);

    constexpr int kCallers = 4 * kConnections;
    std::atomic<int> failures{0};
    std::atomic<bool> running{true};
    std::atomic<int32_t> most_busy{0};
    std::thread sampler([&] {
        while (running) {
            const int32_t busy = valt_vorn_dalocl_get_status_state(0, VALT_VORN_SOAPCL_STATE_BUSY_CLIENTS);
            int32_t seen = most_busy;
            while (busy > seen && !most_busy.compare_exchange_weak(seen, busy)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&] {
            if (get_identity(handle_, url) != VALT_OK)
                ++failures;
        });
    for (std::thread &t : callers)
        t.join();
    running = false;
    sampler.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_LE(most_busy.load(), static_cast<int32_t>(kConnections));

    // At the device: the requests come in waves of at most one per connection.  Two requests that
    // arrive less than half a hold apart ran at the same time, so no window of half a hold may
    // hold more arrivals than there are connections, and the busiest one holds that many.
    std::vector<int64_t> arrivals;
    for (const vorn_device_sim_request &r : requests(device))
        arrivals.push_back(r.time_ms);
    ASSERT_EQ(static_cast<size_t>(kCallers), arrivals.size());
    std::sort(arrivals.begin(), arrivals.end());
    size_t busiest = 0;
    for (size_t i = 0; i < arrivals.size(); ++i) {
        size_t j = i;
        while (j < arrivals.size() && arrivals[j] - arrivals[i] < kHoldMs / 2)
            ++j;
        busiest = std::max(busiest, j - i);
    }
    EXPECT_EQ(size_t{kConnections}, busiest);
}

// Bytes the allocator holds for this process.
size_t heap_in_use()
{
    malloc_trim(0);
    return mallinfo2().uordblks;
}

// A simulated device in a process of its own, so that what it keeps (its TLS sessions, its request
// log) is not counted as this process's memory.
class DeviceProcess {
  public:
    DeviceProcess()
    {
        for (int attempt = 0; attempt < 20 && pid_ < 0; ++attempt)
            start(static_cast<uint16_t>(vorn_test::reserve_port()));
    }
    ~DeviceProcess()
    {
        if (pid_ > 0) {
            std::fputs("quit\n", to_);
            std::fclose(to_);
            std::fclose(from_);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    DeviceProcess(const DeviceProcess &) = delete;
    DeviceProcess &operator=(const DeviceProcess &) = delete;

    bool ready() const { return pid_ > 0; }
    const std::string &url() const { return url_; }

  private:
    void start(uint16_t port)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        const std::string port_text = std::to_string(port);
        // this process's address (the child's id is another)
        const std::string address = vorn_test::address_prefix() + "250";
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execl(VORN_SIM_PROGRAM, VORN_SIM_PROGRAM, "--cert", certs().device.c_str(), "--client-ca", certs().ca.c_str(),
                  "--port", port_text.c_str(), "--clients", "1", "--first-address", address.c_str(), nullptr);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
        setvbuf(to_, nullptr, _IOLBF, 0);
        char line[256] = "";
        if (pid > 0 && std::fgets(line, sizeof line, from_) && std::string(line).rfind("ready", 0) == 0) {
            pid_ = pid;
            url_ = "https://" + address + ":" + port_text;
            return;
        }
        std::fclose(to_);
        std::fclose(from_);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }

    pid_t pid_ = -1;
    FILE *to_ = nullptr;
    FILE *from_ = nullptr;
    std::string url_;
};

TEST_F(Load, ManyRequestsLeaveNoMemoryBehind)
{
    DeviceProcess device;
    ASSERT_TRUE(device.ready());
    const std::string url = device.url();
    const int requests_per_caller = kSanitized ? 100 : 3400;  // 10,200 in all
    constexpr int kRound = 100;
    const auto run = [&](int per_caller) {
        std::atomic<int> failures{0};
        for (int done = 0; done < per_caller; done += kRound) {
            std::vector<std::thread> callers;
            for (uint32_t c = 0; c < kConnections; ++c)
                callers.emplace_back([&] {
                    for (int i = 0; i < kRound; ++i)
                        if (get_identity(handle_, url) != VALT_OK)
                            ++failures;
                });
            for (std::thread &t : callers)
                t.join();
        }
        return failures.load();
    };
    ASSERT_EQ(0, run(200));
    const size_t before = heap_in_use();
    ASSERT_EQ(0, run(requests_per_caller));
    const size_t after = heap_in_use();
    if (!kSanitized) {
        // a leak of even a few bytes per request would show as hundreds of kilobytes
        EXPECT_LT(after, before + 256 * 1024) << "before " << before << " after " << after;
    }
}

}  // namespace
