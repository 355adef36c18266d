/* Shared parts of the connection layer's tests: TLS material made at test
 * time, the service functions of the test binding, a client handler that
 * runs its operations, and small helpers. */
#ifndef SOAPCL_FIXTURE_H
#define SOAPCL_FIXTURE_H

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "soapcl_test_H.h"
#include "soapcl_test_material.h"
#include "valt_vorn_soapcl.h"

extern "C" struct Namespace soapcl_test__namespaces[];

namespace soapcl_test {

/* A second table with the same rows, so a test can tell which instance's
 * table a context carries. */
extern struct Namespace other_namespaces[];

/* Made once per test process: keys, certificates and the log file. */
const Material &material();
std::string read_log();

/* RPC ids of client_handler and their records. */
/* kReset resets the instance whose word the request holds. */
enum : uint32_t { kEcho = 0, kLogin = 1, kNotify = 2, kUnknown = 3, kFail = 4, kInspect = 5, kReset = 6 };
struct EchoCall {
    char text[256];
    int mode; /* 0 at once, 1 concurrency probe, 2 wait for the gate */
};
struct TextResult {
    char text[256];
};
struct LoginCall {
    char user[64];
    char password[64];
};
struct NotifyCall {
    int code;
    int seq;
    char text[64];
};
struct FailResult {
    int error;
    int unrecognized;
};
struct ContextInfo {
    const struct Namespace *namespaces = nullptr;
    bool utf8 = false;
    unsigned maxlevel = 0;
    long maxlength = 0;
    size_t maxoccurs = 0;
    unsigned long long recv_maxlength = 0;
    int connect_timeout = 0, send_timeout = 0, recv_timeout = 0;
    bool keep_alive = false;
    bool serveloop = false;
    int peer_port = 0;
    int verify_mode = -1; /* of the context's TLS context; -1 without one */
};

int client_handler(struct soap *soap, const char *endpoint, uint32_t rpc_id, void *request,
                   void *result);

/* What the service functions saw and how they behave. */
struct ServerState {
    std::mutex mutex;
    std::condition_variable cv;
    int concurrent = 0, max_concurrent = 0, started = 0;
    int probe_limit = 0, probe_total = 0;
    bool gate_open = false;
    int in_gate = 0;
    std::vector<ContextInfo> seen; /* one per echo served */
    int refused_events = 0;        /* queue_event said no */
};
ServerState &server_state();
void reset_server_state(int probe_limit = 0, int probe_total = 0);
void open_gate();

/* Event records: allocated by the notify service, freed by the layer. */
struct EventRecord {
    int code;
    int seq;
    char text[64];
};
size_t live_records();
size_t foreign_frees(); /* frees of pointers that are no live record */

/* Material and settings. */
valt_vorn_soapcl_config make_config(uint32_t clients, uint32_t servers, bool server = true);
valt_vorn_soapcl_ssl_config file_tls(const std::string &keyfile, const std::string &cafile,
                                     const std::string &pass);
/* The files of the server certificate, trusted by the test authority. */
valt_vorn_soapcl_ssl_config server_tls();
/* Both switches on, the test's set-up callback loading these. */
valt_vorn_soapcl_ssl_config cback_tls(const std::string &keyfile, const std::string &cafile,
                                      const std::string &pass);
valt_vorn_soapcl_options fast_options();

/* An instance that is reset when the test ends. */
class TestInstance {
  public:
    TestInstance() = default;
    ~TestInstance();
    TestInstance(const TestInstance &) = delete;
    TestInstance &operator=(const TestInstance &) = delete;
    int init(const char *name, const valt_vorn_soapcl_config &config,
             const valt_vorn_soapcl_ssl_config &ssl, const valt_vorn_soapcl_options &options,
             const struct Namespace *ns = soapcl_test__namespaces);
    int reset();
    valt_vorn_soapcl_handle open();
    int port() const;
    std::string url() const;
    valt_vorn_soapcl_instance word = 0;
};

/* One echo through the layer; fills *answer on success. */
int echo(valt_vorn_soapcl_handle h, const std::string &url, const char *text, int mode = 0,
         std::string *answer = nullptr);
int notify(valt_vorn_soapcl_handle h, const std::string &url, int code, int seq);
/* Waits (condition polling with a generous limit) until done() holds. */
bool wait_until(const std::function<bool()> &done, int limit_ms = 20000);
/* A listening TCP socket on loopback that never accepts or answers. */
int silent_listener(int *port);

} // namespace soapcl_test

#endif
