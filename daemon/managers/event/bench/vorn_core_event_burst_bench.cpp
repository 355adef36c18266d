#include "vorn_core_event_burst_bench.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "valt_vorn_dalocl.h"
#include "vorn_core_event.h"
#include "vorn_core_event_manager.h"
#include "vorn_core_frame.h"

namespace vorn_core_event_bench {

namespace {

// A burst counts as done once every event is handed on, failed or dropped; it may take minutes on a
// loaded machine, but this long without one more is a standstill.
constexpr auto kStandstill = std::chrono::seconds(120);

std::atomic<uint64_t> delivered{0};  // device status events the library handed to the counting callback
std::atomic<uint64_t> processed{0};  // device status events the event manager handed on

void count_delivery(void *, uint32_t, uint32_t, uint32_t, void *, uint32_t)
{
    ++delivered;
}

int count_processed(void *, int32_t, uint32_t, const void *, uint32_t)
{
    ++processed;
    return 0;
}

// Events the library's event server answered, and those it did not answer or answered with a
// fault (which it did not take).
struct sent_burst {
    uint32_t answered = 0;
    uint32_t refused = 0;
};

// Sends events device status events from the fleet's devices, round robin, on kBurstSenders threads.
sent_burst send_burst(const burst_fleet &fleet, uint32_t events)
{
    std::atomic<uint32_t> next{0}, answered{0}, refused{0};
    const auto devices = static_cast<uint32_t>(fleet.devices.size());
    std::vector<std::thread> senders;
    for (uint32_t t = 0; t < kBurstSenders; ++t)
        senders.emplace_back([&] {
            for (uint32_t n = next++; n < events; n = next++) {
                const uint32_t d = n % devices;
                vorn_device_sim_event_result result;
                const std::string payload = "<p><version>" + fleet.firmware[d] +
                                            "</version><versionMajor>4</versionMajor><versionMinor>2</versionMinor>"
                                            "<buildId>b1</buildId></p>";
                if (vorn_device_sim_send_event(fleet.sim, fleet.devices[d], fleet.url, "eventDeviceStatus", payload,
                                               &result) == VALT_OK &&
                    result.soap_error == 0)
                    ++answered;
                else
                    ++refused;
            }
        });
    for (std::thread &t : senders)
        t.join();
    return {answered.load(), refused.load()};
}

// Events the library took but dropped because its own queue was full; it counts them before it
// answers the device.  False when the count could not be read.
bool library_lost(uint64_t *lost)
{
    const int32_t count = valt_vorn_dalocl_get_status_state(0, VALT_VORN_SOAPCL_STATE_LOST_EVENTS);
    if (count < 0)
        return false;
    *lost = static_cast<uint64_t>(count);
    return true;
}

// Waits until done() reaches target, for as long as it grows: false when it stood still for the
// patience (every event is counted as handed on, failed or dropped, so a standstill is a fault).
bool wait_done(const std::function<uint64_t()> &done, uint64_t target)
{
    uint64_t last = done();
    auto progress = std::chrono::steady_clock::now();
    while (last < target) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const uint64_t now = done();
        if (now != last) {
            last = now;
            progress = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - progress > kStandstill) {
            return false;
        }
    }
    return true;
}

// Sends the burst and waits until done() (events handed on, failed or dropped since the start)
// reaches the events the server answered: the burst's figures but for handed_on and failed, which
// only the caller knows.
int32_t measure(const burst_fleet &fleet, uint32_t events, const std::function<uint64_t()> &done,
                const std::function<uint64_t()> &dropped, const char *standstill, burst_result *result)
{
    const auto start = std::chrono::steady_clock::now();
    const sent_burst sent = send_burst(fleet, events);
    const bool ended = wait_done(done, sent.answered);
    result->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result->dropped = dropped();
    result->unanswered = sent.refused;
    if (ended)
        return VALT_OK;
    result->failure = standstill;
    return VALT_ERR_TIMEOUT;
}

int32_t failed_with(burst_result *result, const char *what)
{
    result->failure = what;
    return VALT_ERR_FAILURE;
}

bool start_event_manager()
{
    return vorn_core_frame_record(VORN_CORE_MANAGER_EVENT) != nullptr ||
           (valt_vorn_core_event_init() == 0 && valt_vorn_core_event_start() == 0);
}

}  // namespace

std::string event_server_url(vorn_db_test::Connection &db)
{
    const auto port =
        db.scalar("SELECT value FROM core_configuration WHERE core_manager_id = 0 AND name = 'dalocl_server.port'");
    return port ? "https://127.0.0.1:" + *port : "";
}

int32_t library_intake(const burst_fleet &fleet, uint32_t events, burst_result *result)
{
    *result = burst_result{};
    if (vorn_core_frame_record(VORN_CORE_MANAGER_EVENT) != nullptr && valt_vorn_core_event_reset() != 0)
        return failed_with(result, "the event manager did not reset");
    valt_vorn_dalocl_handle counting = 0;
    uint64_t lost_before = 0;
    int32_t rc = VALT_OK;
    if (valt_vorn_dalocl_open(&counting) != 0 ||
        valt_vorn_dalocl_register_event_cback(counting, VORN_CORE_EVENT_DALOCL_MASK, count_delivery, nullptr) != 0)
        rc = failed_with(result, "the counting registration failed");
    else if (!library_lost(&lost_before))
        rc = failed_with(result, "the library's lost event count");
    if (rc == VALT_OK) {
        delivered = 0;
        const auto lost_since = [&] {
            uint64_t lost = lost_before;
            library_lost(&lost);
            return lost - lost_before;
        };
        rc = measure(
            fleet, events, [&] { return delivered.load() + lost_since(); }, lost_since,
            "the library stopped delivering", result);
        result->handed_on = delivered.load();
    }
    if (counting != 0)
        valt_vorn_dalocl_close(counting);
    if (!start_event_manager())
        return failed_with(result, "the event manager did not start again");
    return rc;
}

int32_t event_manager_burst(const burst_fleet &fleet, uint32_t events, burst_result *result)
{
    *result = burst_result{};
    if (!start_event_manager())
        return failed_with(result, "the event manager did not start");
    static int key;
    if (valt_vorn_core_event_register_callback(count_processed, &key, VORN_CORE_EVENT_CALLBACK_DEVICE_STATUS) != 0)
        return failed_with(result, "the counting registration failed");
    const auto *manager = vorn_core_frame_get<vorn_core_event_manager>(VORN_CORE_MANAGER_EVENT);
    uint64_t library_before = 0;
    if (!library_lost(&library_before))
        return failed_with(result, "the library's lost event count");
    processed = 0;
    const uint64_t finished_before = vorn_core_event_events_finished(manager);
    const uint64_t lost_before = vorn_core_event_events_lost(manager);
    // dropped by the manager's intake or the library
    const auto dropped = [&] {
        uint64_t library = library_before;
        library_lost(&library);
        return vorn_core_event_events_lost(manager) - lost_before + library - library_before;
    };
    const auto finished = [&] { return vorn_core_event_events_finished(manager) - finished_before; };
    const int32_t rc = measure(
        fleet, events, [&] { return finished() + dropped(); }, dropped, "the event manager stopped processing",
        result);
    result->handed_on = processed.load();
    result->failed = finished() - result->handed_on;
    // the manager keeps running: its later events go to no counter
    valt_vorn_core_event_register_callback(count_processed, &key, 0);
    return rc;
}

}  // namespace vorn_core_event_bench
