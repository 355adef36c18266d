// What the library's tests share: the library's log in a file of the test, one simulated device
// process part per test program, the library initialised against it, and a recorder of the events
// that reach the library's callbacks.
#ifndef DALOCL_TEST_FIXTURE_H
#define DALOCL_TEST_FIXTURE_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "dalocl_test_certs.h"
#include "valt_vorn_dalocl.h"
#include "vorn_device_sim.h"

namespace dalocl_test {

// ---- log ----------------------------------------------------------------------------------------

// The library's and the connection layer's log (levels up to debug) goes to one file per process.
void start_log();
const std::string &log_path();
// The log's current length, to read what was written after it.
size_t log_mark();
std::string log_since(size_t mark);
size_t count(const std::string &text, const std::string &needle);

// ---- simulated devices --------------------------------------------------------------------------

// The process's simulator: devices present a certificate of the trusted authority, ask clients for
// one, and check the certificate of the event server they send to.
vorn_device_sim *sim();
// How another simulator's devices behave: on port 0 it takes a port of this process; without
// resumption its devices resume no TLS session; with unreadable tickets they hand out tickets that
// fail their own check when offered back; with keep-alive they keep a connection open for the next
// request when the client asks for it.
struct SimOptions {
    uint16_t port = 0;
    bool resumption = true;
    bool unreadable_tickets = false;
    bool keep_alive = false;

    SimOptions &on(uint16_t p) { return port = p, *this; }
    SimOptions &without_resumption() { return resumption = false, *this; }
    SimOptions &with_unreadable_tickets() { return unreadable_tickets = true, *this; }
    SimOptions &with_keep_alive() { return keep_alive = true, *this; }
};
// Another simulator whose devices present this certificate; its first device is device 0.
vorn_device_sim *start_sim(const std::string &cert_file, const SimOptions &options = SimOptions());
// Such a simulator for one test, with its device's URL and port and what its request log says.
struct OneDevice {
    vorn_device_sim *sim;
    uint16_t port = 0;
    std::string url;

    explicit OneDevice(const std::string &cert, const SimOptions &options = SimOptions());
    ~OneDevice() { vorn_device_sim_destroy(sim); }
    OneDevice(const OneDevice &) = delete;
    OneDevice &operator=(const OneDevice &) = delete;

    // Which of the device's requests came over a resumed session, in order.
    std::vector<bool> resumed() const;
    // The connection each of the device's requests came over, in order.
    std::vector<uint64_t> connections() const;
};
// Answers that fail a request, each for one request, with the result code the request gets: the
// connection closed without an answer, an answer cut short, garbage, no answer within the tests'
// receive time-out.
struct FailingAnswer {
    const char *name;
    vorn_device_sim_fault fault;
    int32_t expected;
};
std::vector<FailingAnswer> failing_answers();
// A new device of that type; its URL.
uint32_t add_device(int32_t device_type, std::string *url);
std::vector<vorn_device_sim_request> requests(uint32_t device);
// A fault on one operation of a device.
void set_fault(uint32_t device, const std::string &operation, const vorn_device_sim_fault &fault);
vorn_device_sim_fault soap_fault(bool receiver, const std::string &text);
vorn_device_sim_fault raw_body(const std::string &body);

// ---- the library ----------------------------------------------------------------------------

// Room for the record of any RPC function, zero-filled.
struct AnyRecord {
    alignas(8) unsigned char bytes[64 * 1024] = {};
};
// Every exported RPC function by identifier, called with a handle, a URL and a record of its type
// (which the resets do not take).
using RpcCall = int32_t (*)(valt_vorn_dalocl_handle, const char *, void *);
extern const RpcCall rpc_calls[VALT_VORN_DALOCL_RPC_COUNT];

// What a client device answers to a request of the operation with a zero record (which sets and
// checks the empty password, the device's own).
int32_t zero_record_result(valt_vorn_dalocl_rpc_id id);

// A configuration of the connection layer for the tests: the event server on a free port.
valt_vorn_soapcl_config test_config(uint32_t client_connections = 4, uint32_t queue_length = 64);
// Time-outs short enough for a test that waits on a silent device.
void set_test_timeouts();
// The library's event server as a device reaches it.
std::string event_url();

// Each test starts with the library initialised (TLS settings, log) and a handle open, and ends with
// it reset.
class LibraryTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    virtual valt_vorn_soapcl_config config() const { return test_config(); }
    // Changes the settings (environment) of the test's library after the defaults are set.
    virtual void adjust_settings() {}

    valt_vorn_dalocl_handle handle_ = 0;
    bool initialised_ = false;
};

// ---- events -----------------------------------------------------------------------------------

// A device's own connection to an event server (its certificate, the trusted authority), for
// messages the simulator does not send and for answers read in full.
class DeviceConnection {
  public:
    DeviceConnection();
    ~DeviceConnection();
    DeviceConnection(const DeviceConnection &) = delete;
    DeviceConnection &operator=(const DeviceConnection &) = delete;

    // Sends a message with body as its body content on a new connection and reads the answer: ""
    // for an empty one, else the fault string or what went wrong.
    std::string exchange(const std::string &url, const std::string &body);

  private:
    struct soap *soap_;
    bool ready_ = false;
};

// A device's connection to a server that sends bytes as they are: for messages cut short, stalled
// or not SOAP at all, which no SOAP client sends.  TLS with the device's certificate.
class RawDeviceConnection {
  public:
    explicit RawDeviceConnection(int port);
    ~RawDeviceConnection();
    RawDeviceConnection(const RawDeviceConnection &) = delete;
    RawDeviceConnection &operator=(const RawDeviceConnection &) = delete;

    bool connected() const { return ssl_ != nullptr; }
    bool send(const std::string &bytes);
    // Ends the sending side: the server reads the end of input, the answer can still come.
    void end_sending();
    // What the server sends until it closes the connection or timeout passes; closed tells which.
    std::string read_until_closed(std::chrono::milliseconds timeout, bool *closed);

  private:
    int fd_ = -1;
    SSL_CTX *ctx_ = nullptr;
    SSL *ssl_ = nullptr;
};

// An HTTP request that announces content_length bytes of body (the body's own size when npos) and
// carries body, to the event server.
std::string http_request(const std::string &body, size_t content_length = std::string::npos);

struct ReceivedEvent {
    uint32_t handle = 0;
    uint32_t event_class = 0;
    uint32_t index = 0;
    std::vector<unsigned char> record;  // a copy of what the callback was given
};

// An event callback registration that ends with its scope, waiting for a callback of it that
// runs, so that what the callback uses outlives every call of it.
class Registration {
  public:
    Registration(valt_vorn_dalocl_handle handle, uint32_t mask, valt_vorn_dalocl_event_cback cback, void *user)
        : handle_(handle), result_(valt_vorn_dalocl_register_event_cback(handle, mask, cback, user))
    {
    }
    ~Registration() { valt_vorn_dalocl_deregister_event_cback(handle_); }
    Registration(const Registration &) = delete;
    Registration &operator=(const Registration &) = delete;
    int32_t result() const { return result_; }

  private:
    valt_vorn_dalocl_handle handle_;
    int32_t result_;
};

// Collects the events of one registration.
class EventRecorder {
  public:
    static void callback(void *user, uint32_t handle, uint32_t event_class, uint32_t index, void *record,
                         uint32_t size);
    // Waits until at least n events arrived.
    bool wait_for(size_t n, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
    std::vector<ReceivedEvent> events();
    size_t size();

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<ReceivedEvent> events_;
};

}  // namespace dalocl_test

#endif
