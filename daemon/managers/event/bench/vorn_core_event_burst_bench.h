// A burst of device status events that simulated devices send, round robin on 16 threads at once,
// each over a connection it keeps open, to the library's event server of a started system: the
// event manager's processing of the burst (each event's reverse look-up, provisioned-identity
// request, database record and callbacks) and its limit, the library's own intake of the same
// burst when only a counting callback receives it; and what the same senders send to a plain gSOAP
// server, which shows whether they bound the intake.  Dropped events are counted where they are
// dropped (the manager's intake, the library's queue), so a burst ends when every answered event
// is handed on, failed or dropped.  Shared by the benchmarks that send such a burst.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vorn_bench_breakdown.h"
#include "vorn_db_test.h"
#include "vorn_device_sim.h"

namespace vorn_core_event_bench {

// The threads that send a burst, each one event after another over its own kept connection.
constexpr uint32_t kBurstSenders = 16;

// The senders: devices of the simulator, each stored as an online target with the firmware it
// reports (so that its events ask for no rediscovery), and the event server's URL.
struct burst_fleet {
    vorn_device_sim *sim = nullptr;
    std::vector<uint32_t> devices;
    std::vector<std::string> firmware;  // what each device reports, in the order of devices
    std::string url;                    // "https://127.0.0.1:<port>"
    // where the manager's burst's statements run again one after another (none: not run again)
    vorn_db_test::Connection *db = nullptr;
};

// What one burst came to.
struct burst_result {
    double seconds = 0;       // from the first event sent until the last answered one was done with
    uint64_t handed_on = 0;   // given to the counting callback (intake), handed on by the manager
    uint64_t dropped = 0;     // dropped by the library's queue or the manager's intake
    uint64_t failed = 0;      // the manager's: finished without being handed on
    uint64_t unanswered = 0;  // the event server did not answer them or answered with a fault
    uint64_t connections = 0; // the senders opened
    const char *failure = nullptr;  // what went wrong, when the result is not VALT_OK
    // the manager's burst only: its workers and their time, and where it went
    uint32_t workers = 0;
    double busy_s = 0;       // the workers' time on the events, summed
    size_t requests = 0;     // the devices' requests
    double devices_s = 0;    // their own service time
    size_t device_connections = 0;  // the connections the devices accepted for them
    size_t resumed = 0;             // of them, those that resumed a TLS session
    double first_service_s = 0;     // the devices' time of each one's first request, handshake in
    size_t statements = 0;   // the SQL statements of the workers
    double database_s = 0;   // their executions
    double replay_s = 0;     // the same one after another over one connection (burst_fleet::db)
    size_t replay_failed = 0;
    // and as the burst found the database: each worker's statements on a connection of its own, all
    // at once, each after a pause as long as an event's other work in a worker
    double found_replay_s = 0;
    double found_pause_s = 0;
    double library_s = 0;    // the library's side of the same requests one after another
    double stage_lookups_s = 0;  // the workers' reverse look-ups in the burst
    double lookups_s = 0;    // the same reverse look-ups one after another
    double paused_lookups_s = 0;  // and each after a pause as long as a worker's time on an event
    size_t devices_handed_on = 0; // the devices whose events the manager handed on
    // the step costs of the daemon's threads while the senders sent and after, until the last event
    double sending_s = 0;
    std::map<std::string, vorn_bench::thread_costs> sending_costs, draining_costs;
    double per_second() const { return seconds > 0 ? static_cast<double>(handed_on) / seconds : 0; }
};

// "https://127.0.0.1:<port>" of the library's event server the system on db started ("" when the
// port is not stored).
std::string event_server_url(vorn_db_test::Connection &db);

// The limit: the event manager is reset, the burst of events goes to the library with only a
// counting callback registered, and the manager is started again.  VALT_OK; VALT_ERR_TIMEOUT when
// the deliveries stood still (the figures say how far they came); VALT_ERR_FAILURE when the
// manager could not be reset or started again or the counting callback not registered.
int32_t library_intake(const burst_fleet &fleet, uint32_t events, burst_result *result);

// The senders' own pace: the same burst to a plain gSOAP TLS server of the events (the binding's
// reading of each event, the empty answer, nothing else), with the device certificate checked
// against VORN_DALOCL_CA_FILE and its own of VORN_DALOCL_CERT_FILE.  VALT_OK; VALT_ERR_TIMEOUT;
// VALT_ERR_FAILURE when that server could not start.
int32_t plain_server_burst(const burst_fleet &fleet, uint32_t events, burst_result *result);

// The measured figure: the running event manager (started when it is not) processes the burst of
// events with its workers.  VALT_OK; VALT_ERR_TIMEOUT when the processing stood still;
// VALT_ERR_FAILURE when the manager could not be started or its counting callback not registered.
int32_t event_manager_burst(const burst_fleet &fleet, uint32_t events, burst_result *result);

// The manager's burst beside its honest limit, the devices' own service time plus its statements one
// after another over one connection (against the workers' time, summed), and where an event's time
// in a worker goes.
void print_manager_breakdown(const burst_result &manager);

}  // namespace vorn_core_event_bench
