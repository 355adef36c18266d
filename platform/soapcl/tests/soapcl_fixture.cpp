/*
 * Test support that runs a SOAP client and server in one process. Tests start an instance through
 * TestInstance and call echo or notify, which go through valt_vorn_soapcl_do_rpc to
 * client_handler; that sends the request over gSOAP to the t__ service functions at the end. Those
 * functions note what they see in the shared ServerState, which tests reset, read under its mutex
 * and use to hold calls at a gate. Event records are tracked from allocation in t__notify to the
 * wrapped free, so a test can tell whether each one was freed exactly once.
 */
#include "soapcl_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "soapcl_test_.nsmap"
#include "soapcl_test_material.h"
#include "valt_rtos.h"
#include "valt_vorn_log.h"

/* The run time's default table (soap_new uses it before the layer sets the
 * instance's own). */
extern SOAP_NMAC struct Namespace namespaces[] __attribute__((alias("soapcl_test__namespaces")));

// With the linker's wrap option this name reaches the real free, while ordinary calls land in
// __wrap_valt_rtos_mem_free below.
extern "C" void __real_valt_rtos_mem_free(void *ptr);

namespace soapcl_test {

struct Namespace other_namespaces[] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", nullptr, nullptr},
    {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding", nullptr, nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"t", "http://soapcl.test/2006/t", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr}};

namespace {

// Guards the set and the counter below, which service threads, event threads and tests all touch.
std::mutex g_records_mutex;
std::set<void *> g_live_records;
// Counts non-null frees of pointers not in the live set, so a second free of a record shows up
// here too.
size_t g_foreign_frees = 0;

// Holds the files of the latest cback_tls call. The context callback reads them when it runs, so
// cback_tls must come before the instance is started.
struct CbackMaterial {
    std::string keyfile, cafile, pass;
} g_cback;


/* The set-up callback of the tests, shaped like the device library's: the
 * authorities into the store, then the certificate chain, then the key. */
int test_ssl_cback(struct soap *soap) {
    SSL_CTX *ctx = soap->ctx;
    if (X509_STORE_load_file(SSL_CTX_get_cert_store(ctx), g_cback.cafile.c_str()) != 1) {
        return soap_set_receiver_error(soap, "SSL error", "Can't read CA file", SOAP_SSL_ERROR);
    }
    if (SSL_CTX_use_certificate_chain_file(ctx, g_cback.keyfile.c_str()) != 1) {
        return soap_set_receiver_error(soap, "SSL error", "Can't read certificate key", SOAP_SSL_ERROR);
    }
    // The passphrase callback has to be set before the key is loaded, because OpenSSL asks for it
    // while decrypting the PEM file. The chain and the key come from the same file.
    SSL_CTX_set_default_passwd_cb(ctx, test_pass_cb);
    SSL_CTX_set_default_passwd_cb_userdata(ctx, const_cast<char *>(g_cback.pass.c_str()));
    if (SSL_CTX_use_PrivateKey_file(ctx, g_cback.keyfile.c_str(), SSL_FILETYPE_PEM) != 1) {
        return soap_set_receiver_error(soap, "SSL error", "Can't read key file", SOAP_SSL_ERROR);
    }
    return SOAP_OK;
}

ContextInfo inspect(struct soap *soap) {
    ContextInfo info;
    info.namespaces = soap->namespaces;
    // True only if the flag is set in all three mode words, since gSOAP keeps separate ones for
    // input and output.
    info.utf8 = (soap->mode & SOAP_C_UTFSTRING) != 0 && (soap->imode & SOAP_C_UTFSTRING) != 0 &&
                (soap->omode & SOAP_C_UTFSTRING) != 0;
    info.maxlevel = soap->maxlevel;
    info.maxlength = soap->maxlength;
    info.maxoccurs = soap->maxoccurs;
    info.recv_maxlength = soap->recv_maxlength;
    info.connect_timeout = soap->connect_timeout;
    info.send_timeout = soap->send_timeout;
    info.recv_timeout = soap->recv_timeout;
    info.keep_alive = (soap->imode & SOAP_IO_KEEPALIVE) != 0;
    info.serveloop = soap->fserveloop != nullptr;
    info.peer_port = soap->port;
    if (soap->ctx != nullptr) {
        info.verify_mode = SSL_CTX_get_verify_mode(soap->ctx);
    }
    return info;
}

// A text too long for the result becomes VALT_ERR_FAILURE, and a null one an empty string.
int copy_text(void *result, const char *text) {
    return valt_vorn_soapcl_copy_rpc_str_to_user(static_cast<TextResult *>(result)->text, text,
                                                 sizeof(TextResult::text)) == 0
               ? VALT_OK
               : VALT_ERR_FAILURE;
}

int soap_failure(struct soap *soap) {
    valt_vorn_soapcl_print_gsoap_fault(soap);
    return valt_vorn_soapcl_check_gsoap_unrecognized_method(soap) ? VALT_ERR_NOT_SUPPORTED
                                                                 : VALT_ERR_FAILURE;
}

} // namespace

// Built on the first call and never deleted, so the reference stays valid until the process ends.
const Material &material() {
    static Material *m = new Material(make_test_material("soapcl-test", "soapcl.log"));
    return *m;
}

std::string read_log() {
    std::ifstream in(material().log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

ServerState &server_state() {
    static ServerState *s = new ServerState;
    return *s;
}

// Also closes the gate, so echo calls in mode 2 wait again until the next open_gate.
void reset_server_state(int probe_limit, int probe_total) {
    ServerState &s = server_state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.concurrent = s.max_concurrent = s.started = 0;
    s.probe_limit = probe_limit;
    s.probe_total = probe_total;
    s.gate_open = false;
    s.in_gate = 0;
    s.seen.clear();
    s.refused_events = 0;
}

void open_gate() {
    ServerState &s = server_state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.gate_open = true;
    s.cv.notify_all();
}

size_t live_records() {
    std::lock_guard<std::mutex> lock(g_records_mutex);
    return g_live_records.size();
}

size_t foreign_frees() {
    std::lock_guard<std::mutex> lock(g_records_mutex);
    return g_foreign_frees;
}

// The rpc_id decides which structs request and result are cast to, so the caller must pass the
// matching pair. gSOAP errors are logged and turned into VALT codes by soap_failure.
int client_handler(struct soap *soap, const char *endpoint, uint32_t rpc_id, void *request,
                   void *result) {
    switch (rpc_id) {
    case kEcho: {
        auto *call = static_cast<EchoCall *>(request);
        t__echoResponse r{};
        if (soap_call_t__echo(soap, endpoint, "", call->text, call->mode, &r) != SOAP_OK) {
            return soap_failure(soap);
        }
        return copy_text(result, r.text);
    }
    case kLogin: {
        auto *call = static_cast<LoginCall *>(request);
        t__loginResponse r{};
        if (soap_call_t__login(soap, endpoint, "", call->user, call->password, &r) != SOAP_OK) {
            return soap_failure(soap);
        }
        return copy_text(result, r.token);
    }
    case kNotify: {
        auto *call = static_cast<NotifyCall *>(request);
        // A one-way message still gets an empty HTTP response, which must be read before the
        // connection can carry another call.
        if (soap_send_t__notify(soap, endpoint, "", call->code, call->seq, call->text) != SOAP_OK ||
            soap_recv_empty_response(soap) != SOAP_OK) {
            return soap_failure(soap);
        }
        return VALT_OK;
    }
    case kUnknown:
    case kFail: {
        auto *out = static_cast<FailResult *>(result);
        int rc;
        if (rpc_id == kUnknown) {
            t__unknownResponse r{};
            rc = soap_call_t__unknown(soap, endpoint, "", &r);
        } else {
            t__failResponse r{};
            rc = soap_call_t__fail(soap, endpoint, "", static_cast<char *>(request), &r);
        }
        // The raw gSOAP code is kept for the test beside the VALT code that the handler returns.
        out->error = rc;
        out->unrecognized = valt_vorn_soapcl_check_gsoap_unrecognized_method(soap);
        return rc == SOAP_OK ? VALT_OK : soap_failure(soap);
    }
    case kInspect:
        *static_cast<ContextInfo *>(result) = inspect(soap);
        return VALT_OK;
    case kReset:
        return valt_vorn_soapcl_reset(*static_cast<valt_vorn_soapcl_instance *>(request));
    default:
        return VALT_ERR_INVALID;
    }
}

valt_vorn_soapcl_config make_config(uint32_t clients, uint32_t servers, bool server) {
    valt_vorn_soapcl_config c = {};
    c.async_queue_length = 100;
    c.max_soapcl_handles = 16;
    c.num_slave_server_threads = servers;
    c.num_client_connections = clients;
    c.enable_server = server ? 1 : 0;
    // Port 0 lets the system pick a free port; TestInstance::port reads back the real one.
    c.server_port = 0;
    c.server_backlog = 16;
    return c;
}

// Strings longer than their field are cut, but always terminated.
valt_vorn_soapcl_ssl_config file_tls(const std::string &keyfile, const std::string &cafile,
                                     const std::string &pass) {
    valt_vorn_soapcl_ssl_config s = {};
    snprintf(s.keyfile_path, sizeof s.keyfile_path, "%s", keyfile.c_str());
    snprintf(s.keyfile_password, sizeof s.keyfile_password, "%s", pass.c_str());
    snprintf(s.cacert_file_path, sizeof s.cacert_file_path, "%s", cafile.c_str());
    return s;
}

valt_vorn_soapcl_ssl_config server_tls() {
    const Material &m = material();
    return file_tls(m.server, m.ca, m.pass);
}

valt_vorn_soapcl_ssl_config cback_tls(const std::string &keyfile, const std::string &cafile,
                                      const std::string &pass) {
    g_cback = CbackMaterial{keyfile, cafile, pass};
    valt_vorn_soapcl_ssl_config s = {};
    s.use_client_ctx_cback = 1;
    s.use_server_ctx_cback = 1;
    s.ssl_ctx_cback = test_ssl_cback;
    return s;
}

valt_vorn_soapcl_options fast_options() {
    valt_vorn_soapcl_options o = {};
    o.version = VALT_VORN_SOAPCL_OPTIONS_VERSION;
    // The same loopback address that TestInstance::url puts into its URLs.
    snprintf(o.bind_address, sizeof o.bind_address, "127.0.0.1");
    o.connect_timeout_ms = 5000;
    o.send_timeout_ms = 5000;
    o.recv_timeout_ms = 15000;
    o.server_recv_timeout_ms = 15000;
    o.server_send_timeout_ms = 5000;
    return o;
}

TestInstance::~TestInstance() { reset(); }

int TestInstance::init(const char *name, const valt_vorn_soapcl_config &config,
                       const valt_vorn_soapcl_ssl_config &ssl, const valt_vorn_soapcl_options &options,
                       const struct Namespace *ns) {
    material();
    return valt_vorn_soapcl_init_ex(name, &config, &ssl, &options, ns, soapcl_test__serve,
                                    client_handler, &word);
}

// The word is cleared even if the reset fails, so a second call, such as the one from the
// destructor, does nothing and returns VALT_OK.
int TestInstance::reset() {
    if (word == 0) {
        return VALT_OK;
    }
    const int rc = valt_vorn_soapcl_reset(word);
    word = 0;
    return rc;
}

// A failed open marks the test as failed but does not stop it.
valt_vorn_soapcl_handle TestInstance::open() {
    valt_vorn_soapcl_handle h = 0;
    EXPECT_EQ(valt_vorn_soapcl_open(word, &h), VALT_OK);
    return h;
}

int TestInstance::port() const {
    return valt_vorn_soapcl_get_status_config(word, VALT_VORN_SOAPCL_CONFIG_SERVER_PORT, 0);
}

std::string TestInstance::url() const { return "https://127.0.0.1:" + std::to_string(port()); }

// The answer is written only on success and may be null.
int echo(valt_vorn_soapcl_handle h, const std::string &url, const char *text, int mode,
         std::string *answer) {
    EchoCall call = {};
    snprintf(call.text, sizeof call.text, "%s", text);
    call.mode = mode;
    TextResult result = {};
    const int rc = valt_vorn_soapcl_do_rpc(h, url.c_str(), kEcho, &call, sizeof call, &result,
                                           sizeof result);
    if (rc == VALT_OK && answer != nullptr) {
        *answer = result.text;
    }
    return rc;
}

// Success means the server has answered, not that the event was delivered; tests wait for
// live_records to reach 0 for that.
int notify(valt_vorn_soapcl_handle h, const std::string &url, int code, int seq) {
    NotifyCall call = {code, seq, {}};
    snprintf(call.text, sizeof call.text, "event %d", seq);
    return valt_vorn_soapcl_do_rpc(h, url.c_str(), kNotify, &call, sizeof call, nullptr, 0);
}

// Checks the condition before the deadline, so it runs at least once even with a limit of 0. With
// 12 ms it is tried at about 0, 5, 10 and 15 ms before giving up.
bool wait_until(const std::function<bool()> &done, int limit_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Never accepts: the kernel completes connections from the backlog, but the peer gets no answer.
// The caller owns the returned socket; -1 means failure.
int silent_listener(int *port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || bind(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 || listen(s, 8) != 0) {
        return -1;
    }
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<struct sockaddr *>(&a), &len);
    *port = ntohs(a.sin_port);
    return s;
}

} // namespace soapcl_test

using namespace soapcl_test;

extern "C" void __wrap_valt_rtos_mem_free(void *ptr) {
    if (ptr != nullptr) {
        std::lock_guard<std::mutex> lock(g_records_mutex);
        // Taken out of the set before the real free. Afterwards the allocator could hand the same
        // address to another t__notify, and this erase would remove the new record.
        if (g_live_records.erase(ptr) == 0) {
            ++g_foreign_frees;
        }
    }
    __real_valt_rtos_mem_free(ptr);
}

/* Service functions of the test binding. */

int t__echo(struct soap *soap, char *text, int mode, struct t__echoResponse *r) {
    ServerState &s = server_state();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.seen.push_back(inspect(soap));
    ++s.started;
    // The caller counts itself before the maximum is taken.
    s.max_concurrent = std::max(s.max_concurrent, ++s.concurrent);
    s.cv.notify_all();
    // Waiting releases the mutex, so other callers can enter. With limit 2 and total 3, the second
    // caller reaches 2 and leaves, dropping the count to 1; the first then waits until the third
    // arrives and started reaches 3.
    if (mode == 1) {
        /* holds until as many callers run at once as the limit allows, or
         * every caller has come */
        s.cv.wait_for(lock, std::chrono::seconds(20),
                      [&s] { return s.concurrent >= s.probe_limit || s.started >= s.probe_total; });
    } else if (mode == 2) {
        // Announced so that a test can wait until callers stand at the gate. After 30 seconds the
        // call goes on even if it is closed.
        ++s.in_gate;
        s.cv.notify_all();
        s.cv.wait_for(lock, std::chrono::seconds(30), [&s] { return s.gate_open; });
    }
    --s.concurrent;
    r->text = text;
    return SOAP_OK;
}

int t__login(struct soap *, char *user, char *, struct t__loginResponse *r) {
    r->token = user;
    return SOAP_OK;
}

int t__notify(struct soap *soap, int code, int seq, char *text) {
    void *mem = valt_rtos_mem_alloc(sizeof(EventRecord));
    if (mem == nullptr) {
        return soap_receiver_fault(soap, "Out of memory", nullptr);
    }
    auto *rec = static_cast<EventRecord *>(memset(mem, 0, sizeof(EventRecord)));
    rec->code = code;
    rec->seq = seq;
    valt_vorn_soapcl_copy_rpc_str_to_user(rec->text, text, sizeof rec->text);
    {
        // Registered before queueing, because the event thread may deliver and free the record at
        // once. That free would otherwise count as foreign, and the late insert would leave a
        // record that never goes away.
        std::lock_guard<std::mutex> lock(g_records_mutex);
        g_live_records.insert(rec);
    }
    const uint32_t index = static_cast<uint32_t>(code);
    // Code 3 gives class 0x8. Code 40 or a negative one, which turns into a huge index, gives 0,
    // since a shift by 32 or more is undefined.
    const uint32_t event_class = index < 32 ? 1u << index : 0;
    // Once accepted, the record belongs to the queue and must not be touched here; a refused one
    // is still ours to free.
    if (valt_vorn_soapcl_server_queue_event(soap, event_class, index, rec, sizeof *rec) != VALT_OK) {
        {
            std::lock_guard<std::mutex> lock(server_state().mutex);
            ++server_state().refused_events;
        }
        valt_rtos_mem_free(rec);
    }
    return soap_send_empty_response(soap, SOAP_OK);
}

// The code gSOAP itself uses for an operation it does not know, so the client sees a real
// unknown-method fault.
int t__unknown(struct soap *, struct t__unknownResponse *) { return SOAP_NO_METHOD; }

// Sends the caller's text back as the fault string, which lets a test choose the wording that
// valt_vorn_soapcl_check_gsoap_unrecognized_method examines.
int t__fail(struct soap *soap, char *text, struct t__failResponse *) {
    return soap_receiver_fault(soap, text, nullptr);
}
