// Support of the event manager's tests: the rediscovery tests' started system with simulated
// devices, the manager restarted with a chosen worker count, events sent by the devices through
// the library's event server, and a registrant that records (and on request holds) every callback
// invocation of the manager.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "vorn_core_event.h"
#include "vorn_core_event_manager.h"
#include "vorn_core_rediscovery_test.h"

namespace vorn_core_event_test {

// One invocation of the manager's callbacks, as the registrant saw it.
struct invocation {
    uint32_t bits = 0;
    uint32_t length = 0;
    std::string unique_id; // of the event head, or of the target of an address notice
    std::string mac;
    std::string version;   // of a device status event
};

// Registered with the manager for every bit it invokes.
class registrant {
public:
    static int callback(void *key, int32_t source, uint32_t bits, const void *data, uint32_t length);
    // Invocations with any of these bits wait in the callback until release().
    void hold(uint32_t bits);
    void release();
    // Waits until this many invocations are held.
    bool wait_held(int count);
    // Invocations with all of these bits (and of this sender, unless empty).
    std::vector<invocation> seen(uint32_t bits, const std::string &unique_id = "");
    size_t count(uint32_t bits, const std::string &unique_id = "");
    bool wait_count(uint32_t bits, size_t count, const std::string &unique_id = "",
                    std::chrono::milliseconds patience = vorn_core_test::kPatience);
    int32_t last_source();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<invocation> seen_;
    uint32_t hold_bits_ = 0;
    int held_ = 0;
    int32_t source_ = -1;
};

class EventTest : public vorn_core_rediscovery_test::RediscoveryTest {
protected:
    void SetUp() override;
    void TearDown() override;

public:
    // Resets the manager (when it exists), sets num_slave_threads (unless null) and brings it up
    // again with the registrant: init's result, or start's when init succeeded.
    int restart(const char *num_slave_threads);
    vorn_core_event_manager *manager();

    // "https://127.0.0.1:<port>" of the library's event server.
    std::string event_url();
    // Sends a device status event from the device with that firmware version; the exchange must
    // complete and be answered without a fault.
    void send_status(uint32_t device, const std::string &version);
    // Sends an event of any kind; the server's fault text, "" when it answered without one.
    std::string send(uint32_t device, const std::string &element, const std::string &payload);
    // Changes one member of the identification the device puts at the head of its events.
    void set_event_id(uint32_t device, const std::string &member, const std::string &value);
    // The device's firmware version as its identity reports it.
    std::string firmware_of(uint32_t device);
    // Stores a device added unstored as a target at its address.
    void store_target(uint32_t device);
    // Stores the target as online with this firmware version (its interface-version 1.0 row).
    void store_online(uint32_t device, const std::string &firmware);
    // Device events the manager is done with: finished by its workers (handed on or failed) or
    // lost by its intake.
    uint32_t events_done();
    // Waits until the manager is done with this many device events in all, for as long as each
    // next one comes within the patience: a loaded machine may take minutes for a hundred, a
    // worker that stands still is seen within the patience.
    bool wait_done(uint32_t count);
    // Device events the library took but could not queue for its callbacks (its queue full).
    uint32_t library_lost();
    // Times the line occurs in the log.
    size_t logged(const std::string &line);
    bool wait_logged(const std::string &line, size_t times);

    registrant received;

private:
    int restart_event_manager(const char *num_slave_threads);
};

}  // namespace vorn_core_event_test
