#include "vorn_core_event_burst_bench.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "soapcl_plain_server.h"
#include "valt_dalo_H.h"
#include "valt_dalo_namespaces.h"
#include "valt_vorn_dalocl.h"
#include "vorn_bench_fleet.h"
#include "vorn_bench_sql.h"
#include "vorn_core_event.h"
#include "vorn_core_event_manager.h"
#include "vorn_core_frame.h"
#include "vorn_core_target.h"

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

// the MAC addresses of the devices whose events the manager handed on
std::mutex senders_mutex;
std::set<std::string> senders_handed_on;

int count_processed(void *, int32_t, uint32_t, const void *data, uint32_t size)
{
    ++processed;
    if (data != nullptr && size >= sizeof(valt_vorn_dalocl_event_endpoint)) {
        const auto *head = static_cast<const valt_vorn_dalocl_event_endpoint *>(data);
        std::lock_guard<std::mutex> lock(senders_mutex);
        senders_handed_on.insert(std::string(head->mac_addr, strnlen(head->mac_addr, sizeof head->mac_addr)));
    }
    return 0;
}

// Events the event server answered, those it did not answer or answered with a fault (which it did
// not take), and the connections the senders opened.
struct sent_burst {
    uint32_t answered = 0;
    uint32_t refused = 0;
    uint32_t connections = 0;
};

// Sends events device status events from the fleet's devices, round robin, on kBurstSenders threads,
// each over a connection it keeps open (from the address of a device of its own).
sent_burst send_burst(const burst_fleet &fleet, const std::string &url, uint32_t events)
{
    std::atomic<uint32_t> next{0}, answered{0}, refused{0}, connections{0};
    const auto devices = static_cast<uint32_t>(fleet.devices.size());
    std::vector<std::thread> senders;
    for (uint32_t t = 0; t < kBurstSenders; ++t)
        senders.emplace_back([&, t] {
            vorn_device_sim_event_sender *sender = nullptr;
            if (vorn_device_sim_open_event_sender(fleet.sim, fleet.devices[t % devices], url, &sender) != VALT_OK)
                sender = nullptr;
            for (uint32_t n = next++; n < events; n = next++) {
                const uint32_t d = n % devices;
                vorn_device_sim_event_result result;
                const std::string payload = "<p><version>" + fleet.firmware[d] +
                                            "</version><versionMajor>4</versionMajor><versionMinor>2</versionMinor>"
                                            "<buildId>b1</buildId></p>";
                if (sender != nullptr &&
                    vorn_device_sim_send_kept_event(sender, fleet.devices[d], "eventDeviceStatus", payload,
                                                    &result) == VALT_OK &&
                    result.soap_error == 0)
                    ++answered;
                else
                    ++refused;
            }
            connections += vorn_device_sim_event_sender_connections(sender);
            vorn_device_sim_close_event_sender(sender);
        });
    for (std::thread &t : senders)
        t.join();
    return {answered.load(), refused.load(), connections.load()};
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
int32_t measure(const burst_fleet &fleet, const std::string &url, uint32_t events, const std::function<uint64_t()> &done,
                const std::function<uint64_t()> &dropped, const char *standstill, burst_result *result,
                const std::function<void()> &senders_done = {})
{
    const auto start = std::chrono::steady_clock::now();
    const sent_burst sent = send_burst(fleet, url, events);
    if (senders_done)
        senders_done();
    const bool ended = wait_done(done, sent.answered);
    result->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result->dropped = dropped();
    result->unanswered = sent.refused;
    result->connections = sent.connections;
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

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The workers' statements again as the burst found the database: each worker's on a connection of
// its own, all at once, each after a pause as long as an event's other work in a worker (the time
// the server idles between two of one worker's statements in the burst).
void replay_as_found(const vorn_bench::sql_recording &statements, const std::set<uint32_t> &workers,
                     uint64_t finished, burst_result *result)
{
    const double other_s = std::max(0.0, result->busy_s - result->database_s);
    vorn_bench::replay_options options;
    options.pause = std::chrono::nanoseconds(static_cast<int64_t>(other_s * 1e9 / static_cast<double>(finished)));
    std::vector<std::unique_ptr<vorn_db_test::Connection>> connections;
    for (size_t i = 0; i < workers.size(); ++i) {
        connections.push_back(std::make_unique<vorn_db_test::Connection>());
        std::string error;
        if (!connections.back()->open(error)) {
            std::fprintf(stderr, "the burst's statements as found: %s\n", error.c_str());
            return;
        }
    }
    std::vector<vorn_bench::sql_recording::replayed> replays(workers.size());
    std::vector<std::thread> threads;
    size_t i = 0;
    for (const uint32_t worker : workers) {
        threads.emplace_back([&, i, worker] {
            vorn_bench::replay_options own = options;
            own.connections = {worker};
            replays[i] = statements.replay(connections[i]->handle(), own);
        });
        ++i;
    }
    for (std::thread &t : threads)
        t.join();
    for (const vorn_bench::sql_recording::replayed &r : replays) {
        result->found_replay_s += r.seconds;
        result->replay_failed += r.failed;
    }
    result->found_pause_s = std::chrono::duration<double>(options.pause).count();
}

// After the manager's burst: the devices' own time in its requests, the same reverse look-ups and
// requests one after another (the library's side of them is their time less the devices'), and
// the burst's statements run again one after another over the fleet's connection, and as the
// burst found the database.
void break_down(const burst_fleet &fleet, const vorn_bench::sql_recording &statements,
                const std::set<uint32_t> &workers, burst_result *result)
{
    const auto kind = [](uint32_t) { return int32_t{0}; };
    vorn_bench::fleet_requests requests;
    if (vorn_bench::read_requests(fleet.sim, fleet.devices, kind, &requests) != VALT_OK)
        return;
    result->devices_s = requests.service_s;
    result->requests = requests.requests;
    result->device_connections = requests.connections;
    result->resumed = requests.resumed;
    result->first_service_s = requests.first_service_s;
    result->statements = statements.statements();
    result->database_s = statements.stage_seconds();
    std::vector<std::string> addresses;
    for (const uint32_t d : fleet.devices) {
        vorn_device_sim_identity identity;
        if (vorn_device_sim_get_identity(fleet.sim, d, &identity) != VALT_OK)
            return;
        addresses.push_back(identity.address);
    }
    const uint64_t finished = result->handed_on + result->failed;
    const auto lookup_start = std::chrono::steady_clock::now();
    for (uint64_t n = 0; n < finished; ++n) {
        char name[VORN_CORE_TARGET_TEXT_SIZE] = {};
        (void)valt_vorn_core_common_ip_address_to_fqdn(addresses[n % addresses.size()].c_str(), name);
    }
    result->lookups_s = seconds_since(lookup_start);
    // and each after a pause as long as a worker's time on an event, as they come in the burst: the
    // name server, idle in between, has to wake for each
    const auto pause = std::chrono::nanoseconds(
        static_cast<int64_t>(finished != 0 ? result->busy_s * 1e9 / static_cast<double>(finished) : 0));
    for (uint64_t n = 0; n < finished; ++n) {
        std::this_thread::sleep_for(pause);
        char name[VORN_CORE_TARGET_TEXT_SIZE] = {};
        const auto one = std::chrono::steady_clock::now();
        (void)valt_vorn_core_common_ip_address_to_fqdn(addresses[n % addresses.size()].c_str(), name);
        result->paused_lookups_s += seconds_since(one);
    }
    for (const uint32_t d : fleet.devices)
        vorn_device_sim_clear_requests(fleet.sim, d);
    valt_vorn_dalocl_handle handle = 0;
    if (valt_vorn_dalocl_open(&handle) != 0)
        return;
    const auto serial_start = std::chrono::steady_clock::now();
    for (size_t n = 0; n < requests.requests; ++n) {
        const std::string url = "https://" + addresses[n % addresses.size()] + ":50000";
        valt_vorn_dalocl_provisioned_identity_params provisioned{};
        (void)valt_vorn_dalocl_rpc_get_provisioned_identity(handle, url.c_str(), &provisioned);
    }
    const double serial_s = seconds_since(serial_start);
    valt_vorn_dalocl_close(handle);
    vorn_bench::fleet_requests serial;
    if (vorn_bench::read_requests(fleet.sim, fleet.devices, kind, &serial) == VALT_OK)
        result->library_s = serial_s - serial.service_s;
    if (fleet.db != nullptr) {
        const vorn_bench::sql_recording::replayed replay = statements.replay(fleet.db->handle());
        result->replay_s = replay.seconds;
        result->replay_failed = replay.failed;
        if (replay.failed != 0)
            std::fprintf(stderr, "the burst's statements run again: %s\n", replay.first_failure.c_str());
        if (finished != 0)
            replay_as_found(statements, workers, finished, result);
    }
}

bool start_event_manager()
{
    return vorn_core_frame_record(VORN_CORE_MANAGER_EVENT) != nullptr ||
           (valt_vorn_core_event_init() == 0 && valt_vorn_core_event_start() == 0);
}

// The plainest TLS server of the device events: each connection's events read one after another the
// way the binding's skeleton reads them (the device certificates checked as the library's event server
// checks them), and counted.
class PlainEventServer {
public:
    PlainEventServer()
    {
        const char *certificate = std::getenv("VORN_DALOCL_CERT_FILE");
        const char *authority = std::getenv("VORN_DALOCL_CA_FILE");
        if (certificate != nullptr && authority != nullptr)
            server_ = std::make_unique<soapcl_test::PlainServer>(
                valt_dalo__namespaces, SOAP_C_UTFSTRING | SOAP_IO_KEEPALIVE,
                SOAP_SSL_REQUIRE_CLIENT_AUTHENTICATION | SOAP_SSL_NO_DEFAULT_CA_PATH, certificate, "", authority,
                kBurstSenders, [this](struct soap *conn) {
                    while (read_event(conn) && conn->keep_alive != 0 && !stopping_) {
                    }
                });
        if (server_ != nullptr && server_->port() != 0)
            url_ = "https://127.0.0.1:" + std::to_string(server_->port());
    }
    ~PlainEventServer() { stopping_ = true; }
    PlainEventServer(const PlainEventServer &) = delete;
    PlainEventServer &operator=(const PlainEventServer &) = delete;
    const std::string &url() const { return url_; }
    uint64_t received() const { return received_.load(); }

private:
    // One device status event, answered with the empty response of a one-way message.
    bool read_event(struct soap *conn)
    {
        struct tamsu__eventDeviceStatus event;
        soap_default_tamsu__eventDeviceStatus(conn, &event);
        const bool read = soap_begin_serve(conn) == SOAP_OK &&
                          soap_get_tamsu__eventDeviceStatus(conn, &event, "tamsu:eventDeviceStatus", nullptr) != nullptr &&
                          soap_body_end_in(conn) == SOAP_OK && soap_envelope_end_in(conn) == SOAP_OK &&
                          soap_end_recv(conn) == SOAP_OK;
        if (read)
            ++received_;
        const int sent = read ? soap_send_empty_response(conn, SOAP_OK) : conn->error;
        const bool answered = read && (sent == SOAP_OK || sent == SOAP_STOP);
        soap_destroy(conn);
        soap_end(conn);
        return answered;
    }

    std::atomic<uint64_t> received_{0};
    std::atomic<bool> stopping_{false};
    std::string url_;
    std::unique_ptr<soapcl_test::PlainServer> server_;  // last: its threads end before the counter goes
};

}  // namespace

int32_t plain_server_burst(const burst_fleet &fleet, uint32_t events, burst_result *result)
{
    *result = burst_result{};
    static PlainEventServer server;
    if (server.url().empty())
        return failed_with(result, "the plain event server did not start");
    const uint64_t before = server.received();
    const auto received = [&] { return server.received() - before; };
    const int32_t rc = measure(
        fleet, server.url(), events, received, [] { return uint64_t{0}; }, "the plain server stopped reading",
        result);
    result->handed_on = received();
    return rc;
}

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
            fleet, fleet.url, events, [&] { return delivered.load() + lost_since(); }, lost_since,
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
    {
        std::lock_guard<std::mutex> lock(senders_mutex);
        senders_handed_on.clear();
    }
    const uint64_t finished_before = vorn_core_event_events_finished(manager);
    const uint64_t lost_before = vorn_core_event_events_lost(manager);
    // dropped by the manager's intake or the library
    const auto dropped = [&] {
        uint64_t library = library_before;
        library_lost(&library);
        return vorn_core_event_events_lost(manager) - lost_before + library - library_before;
    };
    const auto finished = [&] { return vorn_core_event_events_finished(manager) - finished_before; };
    for (const uint32_t d : fleet.devices)
        vorn_device_sim_clear_requests(fleet.sim, d);
    std::set<uint32_t> workers;
    for (uint32_t i = 0; i < manager->num_slave_threads; ++i)
        if (manager->slaves[i].manager != nullptr)
            workers.insert(vorn_core_database_connection_number(manager->slaves[i].connection));
    const double busy_before = vorn_core_event_busy_seconds(manager);
    const double lookups_before = vorn_core_event_lookup_seconds(manager);
    vorn_bench::sql_recording statements;
    statements.start(workers);
    const vorn_bench::step_costs costs_before = vorn_bench::take_step_costs();
    vorn_bench::step_costs costs_sent;
    const auto start = std::chrono::steady_clock::now();
    const int32_t rc = measure(
        fleet, fleet.url, events, [&] { return finished() + dropped(); }, dropped, "the event manager stopped processing",
        result, [&] {
            costs_sent = vorn_bench::take_step_costs();
            result->sending_s = seconds_since(start);
        });
    const vorn_bench::step_costs costs_after = vorn_bench::take_step_costs();
    statements.stop();
    result->sending_costs = vorn_bench::costs_between(costs_before, costs_sent);
    result->draining_costs = vorn_bench::costs_between(costs_sent, costs_after);
    result->handed_on = processed.load();
    {
        std::lock_guard<std::mutex> lock(senders_mutex);
        result->devices_handed_on = senders_handed_on.size();
    }
    result->failed = finished() - result->handed_on;
    result->workers = static_cast<uint32_t>(workers.size());
    result->busy_s = vorn_core_event_busy_seconds(manager) - busy_before;
    result->stage_lookups_s = vorn_core_event_lookup_seconds(manager) - lookups_before;
    if (rc == VALT_OK)
        break_down(fleet, statements, workers, result);
    // the manager keeps running: its later events go to no counter
    valt_vorn_core_event_register_callback(count_processed, &key, 0);
    return rc;
}

void print_manager_breakdown(const burst_result &manager)
{
    const double finished = static_cast<double>(manager.handed_on + manager.failed);
    if (finished == 0 || manager.workers == 0)
        return;
    const double limit_s = manager.devices_s + manager.replay_s;
    std::printf("the event manager's %u workers: %.2f s of work for %.0f events, %.2f ms each\n", manager.workers,
                manager.busy_s, finished, manager.busy_s * 1000 / finished);
    std::printf("limit: the devices' own service time of the %zu requests %.2f s + the burst's %zu SQL statements one\n"
                "after another over one ODBC connection %.2f s = %.2f s, %.2f ms an event\n",
                manager.requests, manager.devices_s, manager.statements, manager.replay_s, limit_s,
                limit_s * 1000 / finished);
    std::printf("ratio (limit / the workers' time): %.2f%s\n", manager.busy_s > 0 ? limit_s / manager.busy_s : 0.0,
                manager.replay_failed != 0 ? " [statements failed when run again]" : "");
    const double per = 1000 / finished;
    if (manager.found_replay_s > 0) {
        const double found_s = manager.devices_s + manager.found_replay_s;
        std::printf("the database as the burst found it: each worker's statements on a connection of its own, all at\n"
                    "once, each after a pause as long as an event's other work in a worker (%.2f ms): %.2f ms a\n"
                    "statement (one after another without pauses %.2f ms); with it in the limit (%.2f s) the ratio\n"
                    "is %.2f\n",
                    manager.found_pause_s * 1000, manager.found_replay_s * 1000 / static_cast<double>(manager.statements),
                    manager.replay_s * 1000 / static_cast<double>(manager.statements), found_s,
                    manager.busy_s > 0 ? found_s / manager.busy_s : 0.0);
    }
    std::printf("where an event's %.2f ms in a worker go: the device %.2f ms; the database %.2f ms (%.1f statements);\n"
                "the library's side of the request (TLS client, building and reading messages) about %.2f ms; the reverse\n"
                "look-up %.2f ms (%.2f ms one after another, %.2f ms each after a pause as long as an event's time in a\n"
                "worker); the rest (the request's and the statement's waits beyond their own time, copies, callbacks,\n"
                "log) %.2f ms\n",
                manager.busy_s * per, manager.devices_s * per, manager.database_s * per,
                static_cast<double>(manager.statements) / finished, manager.library_s * per,
                manager.stage_lookups_s * per, manager.lookups_s * per, manager.paused_lookups_s * per,
                (manager.busy_s - manager.devices_s - manager.database_s - manager.library_s - manager.stage_lookups_s) *
                    per);
    // each step's count and mean time per thread name, while the senders sent (the library's intake
    // busy beside the workers) and after
    const auto steps = [](const char *phase, const std::map<std::string, vorn_bench::thread_costs> &costs) {
        for (const auto &[name, c] : costs) {
            std::printf("  %s, %s (%zu thread%s):", phase, name.c_str(), c.threads, c.threads == 1 ? "" : "s");
            for (uint32_t s = 0; s < VALT_VORN_COST_STEPS; ++s)
                if (c.count[s] != 0)
                    std::printf(" %s %llu x %.3f ms;", valt_vorn_cost_step_name(s),
                                static_cast<unsigned long long>(c.count[s]), c.seconds[s] * 1000 / c.count[s]);
            std::printf("\n");
        }
    };
    std::printf("  the steps' mean times while the senders sent (the first %.2f s) and after:\n", manager.sending_s);
    steps("while sent", manager.sending_costs);
    steps("after", manager.draining_costs);
    std::printf("  connections to the devices: %zu (%.1f requests each), %zu of them resumed a TLS session; the\n"
                "  devices' time in their first requests (TLS handshake included): %.2f s of %.2f s\n",
                manager.device_connections,
                manager.device_connections != 0 ? static_cast<double>(manager.requests) / manager.device_connections : 0.0,
                manager.resumed, manager.first_service_s, manager.devices_s);
}

}  // namespace vorn_core_event_bench
