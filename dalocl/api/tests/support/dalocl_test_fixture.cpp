/*
 * Runs the library under test against simulated TLS devices inside the test process, and talks to
 * its event server from the device's side. LibraryTest::SetUp keeps an order: log, TLS settings,
 * time-outs, the test's own adjustments, the shared simulator, then init and open, so the settings
 * are in place before the library starts. The shared simulator is started by the first call of
 * sim() and, once ended, is not started again; a mutex guards both states. Events come back on a
 * callback that copies each record into an EventRecorder, where the test's thread waits for them.
 */
#include "dalocl_test_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "valt_dalo_H.h"
#include "valt_dalo_namespaces.h"
#include "valt_vorn_log.h"

namespace dalocl_test {

// ---- log ----------------------------------------------------------------------------------------

const std::string &log_path()
{
    // Built on the first call, which also makes the certificates if they do not exist yet; the log
    // then goes away with their directory.
    static const std::string path = certs().dir + "/dalocl.log";
    return path;
}

void start_log()
{
    // The initialiser of a static runs once per process, however many tests call this. If it
    // throws, the static stays uninitialised and the next call tries again.
    static const bool started = [] {
        valt_vorn_log_config config{};
        config.version = VALT_LOG_CONFIG_VERSION;
        config.file_name = log_path().c_str();
        if (valt_vorn_dalocl_log_init(&config) != VALT_OK || valt_vorn_dalocl_log_set_level(4) != VALT_OK)
            throw std::runtime_error("log set-up failed");
        return true;
    }();
    (void)started;
}

size_t log_mark()
{
    // A byte offset, not a line count: with a mark of 120 and a log that has grown to 150 bytes,
    // log_since returns the last 30.
    return read_file(log_path()).size();
}

std::string log_since(size_t mark)
{
    const std::string text = read_file(log_path());
    // A mark at the end gives an empty string. The comparison also covers a mark past the end,
    // where substr would throw.
    return mark < text.size() ? text.substr(mark) : std::string();
}

size_t count(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    // The search resumes behind each hit, so matches do not overlap: "aa" is counted twice in
    // "aaaa". The needle needs at least one character, because its length is what moves the search
    // on.
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size()))
        ++n;
    return n;
}

// ---- simulated devices --------------------------------------------------------------------------

// Test programs run side by side: each takes a device port of its own.
vorn_device_sim *start_sim(const std::string &cert_file, const SimOptions &options)
{
    const Certs &c = certs();
    // Kept across calls, so ports that failed are not tried again. A successful try returns before
    // the increment, so the next call begins at the port just taken and moves on when creation
    // fails there.
    static int attempt = 0;
    for (int tries = 0; tries < 40; ++tries, ++attempt) {
        vorn_device_sim_config config;
        config.cert_file = cert_file;
        config.client_ca_file = c.ca;
        config.event_ca_file = c.ca;
        // Process 1000 tries 20000 + 7000 = 27000 first, then 27131. The remainder keeps the
        // result between 20000 and 49999, which fits 16 bits. A port given in the options is used
        // unchanged on each of the 40 tries.
        config.port = options.port != 0 ? options.port
                                        : static_cast<uint16_t>(20000 + (getpid() * 7 + attempt * 131) % 30000);
        config.io_timeout_ms = 10000;
        config.session_resumption = options.resumption;
        config.unreadable_tickets = options.unreadable_tickets;
        config.keep_alive = options.keep_alive;
        vorn_device_sim *s = nullptr;
        if (vorn_device_sim_create(config, &s) != VALT_OK)
            continue;
        vorn_device_sim_identity identity;
        uint32_t device = 0;
        if (vorn_device_sim_add_device(s, identity, &device) == VALT_OK)
            return s;
        // A simulator without its device is of no use to the caller, so it is released before the
        // next port is tried.
        vorn_device_sim_destroy(s);
    }
    throw std::runtime_error("the simulated device does not start");
}

OneDevice::OneDevice(const std::string &cert, const SimOptions &options) : sim(start_sim(cert, options))
{
    vorn_device_sim_url(sim, 0, &url);
    // start_sim may have picked the port, so it is read back from the URL. The last colon is the
    // one before the port; the first belongs to "https:".
    port = static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

namespace {

// One field of each of the device's requests, in order.
template <typename T>
std::vector<T> request_field(vorn_device_sim *sim, T vorn_device_sim_request::*field)
{
    // The member pointer selects which field is copied, so resumed() and connections() share this
    // loop. A failed query gives an empty vector, not an error.
    std::vector<vorn_device_sim_request> log;
    std::vector<T> out;
    if (vorn_device_sim_get_requests(sim, 0, &log) == VALT_OK)
        for (const vorn_device_sim_request &r : log)
            out.push_back(r.*field);
    return out;
}

}  // namespace

std::vector<bool> OneDevice::resumed() const
{
    return request_field(sim, &vorn_device_sim_request::resumed);
}

std::vector<uint64_t> OneDevice::connections() const
{
    return request_field(sim, &vorn_device_sim_request::connection);
}

std::vector<FailingAnswer> failing_answers()
{
    std::vector<FailingAnswer> answers(4);
    answers[0] = {"connection closed", {}, VALT_ERR_FAILURE};
    answers[0].fault.kind = VORN_DEVICE_SIM_FAULT_CLOSE;
    answers[1] = {"answer cut short", {}, VALT_ERR_FAILURE};
    answers[1].fault.kind = VORN_DEVICE_SIM_FAULT_RAW_MESSAGE;
    // Announces 900 bytes but carries only the five of "<?xml", so the client runs out of input in
    // the middle of the body.
    answers[1].fault.text = "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\nContent-Length: 900\r\n\r\n<?xml";
    answers[2] = {"garbage answer", {}, VALT_ERR_FAILURE};
    answers[2].fault.kind = VORN_DEVICE_SIM_FAULT_RAW_MESSAGE;
    // Here the length is true, five bytes for five characters: the message arrives whole and fails
    // when it is parsed, not when it is read.
    answers[2].fault.text = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n<<<<<";
    answers[3] = {"no answer", {}, VALT_ERR_TIMEOUT};
    answers[3].fault.delay_ms = 4500;  // past the receive time-out of set_test_timeouts
    for (FailingAnswer &a : answers)
        a.fault.count = 1;
    return answers;
}

namespace {

// Guards the two variables below; sim() and end_sim() both hold it for their whole run.
std::mutex g_sim_mutex;
vorn_device_sim *g_sim = nullptr;
// Stays true once set, so that a late call of sim() gets null instead of starting a new simulator
// while the process is ending.
bool g_sim_ended = false;

// May run twice, from the environment's TearDown and again at exit; the second call finds a null
// pointer and destroys nothing.
void end_sim()
{
    std::lock_guard<std::mutex> lock(g_sim_mutex);
    if (g_sim)
        vorn_device_sim_destroy(g_sim);
    g_sim = nullptr;
    g_sim_ended = true;
}

// The simulator's threads end before the process's static objects go (a device may still be
// answering a delayed request): at the end of the tests, or at exit in a program without them.
class SimEnvironment : public ::testing::Environment {
  public:
    void TearDown() override { end_sim(); }
};
// Registered while static objects are initialised, before the tests run. googletest takes
// ownership of the environment and deletes it, so the pointer is not deleted here.
[[maybe_unused]] ::testing::Environment *const g_sim_environment =
    ::testing::AddGlobalTestEnvironment(new SimEnvironment);

}  // namespace

vorn_device_sim *sim()
{
    std::lock_guard<std::mutex> lock(g_sim_mutex);
    if (!g_sim && !g_sim_ended) {
        g_sim = start_sim(certs().device);
        // Exit handlers and static destructors run in reverse order. Registering after start_sim,
        // which has called certs(), ends the simulator before the statics completed by then are
        // destroyed.
        std::atexit(end_sim);
    }
    return g_sim;
}

// Devices are added to the shared simulator and stay there, so a test that needs a clean request
// log or no left-over fault takes a new device. url may be null when only the number is wanted.
uint32_t add_device(int32_t device_type, std::string *url)
{
    vorn_device_sim_identity identity;
    identity.device_type = device_type;
    uint32_t device = 0;
    if (vorn_device_sim_add_device(sim(), identity, &device) != VALT_OK)
        throw std::runtime_error("cannot add a device");
    if (url && vorn_device_sim_url(sim(), device, url) != VALT_OK)
        throw std::runtime_error("no device URL");
    return device;
}

std::vector<vorn_device_sim_request> requests(uint32_t device)
{
    std::vector<vorn_device_sim_request> log;
    // A fatal assertion needs a function returning void, so this one is non-fatal: a failed query
    // marks the test and the log is returned as it stands.
    EXPECT_EQ(VALT_OK, vorn_device_sim_get_requests(sim(), device, &log));
    return log;
}

void set_fault(uint32_t device, const std::string &operation, const vorn_device_sim_fault &fault)
{
    // A failure here leaves only this helper; the calling test goes on, marked as failed.
    ASSERT_EQ(VALT_OK, vorn_device_sim_set_fault(sim(), device, operation, fault));
}

vorn_device_sim_fault soap_fault(bool receiver, const std::string &text)
{
    vorn_device_sim_fault fault;
    fault.kind = VORN_DEVICE_SIM_FAULT_SOAP_FAULT;
    fault.receiver = receiver;
    fault.text = text;
    return fault;
}

vorn_device_sim_fault raw_body(const std::string &body)
{
    vorn_device_sim_fault fault;
    fault.kind = VORN_DEVICE_SIM_FAULT_RAW_BODY;
    fault.text = body;
    return fault;
}

// ---- the library ----------------------------------------------------------------------------

#define RPC_CALL_NONE(name, record_type) \
    [](valt_vorn_dalocl_handle h, const char *url, void *) { return valt_vorn_dalocl_rpc_##name(h, url); }
// The lambda captures nothing, so it converts to the plain function pointer RpcCall. The caller's
// void pointer must point to a record of exactly this row's type.
#define RPC_CALL_RECORD(name, record_type)                                              \
    [](valt_vorn_dalocl_handle h, const char *url, void *record) {                      \
        return valt_vorn_dalocl_rpc_##name(h, url, static_cast<record_type *>(record)); \
    }
// The three directions with a record share one body: a request function takes a pointer to const,
// to which the cast pointer converts by itself.
#define RPC_CALL_RESULT RPC_CALL_RECORD
#define RPC_CALL_REQUEST RPC_CALL_RECORD
#define RPC_CALL_BOTH RPC_CALL_RECORD
#define RPC_CALL_ENTRY(id, NAME, name, op, direction, record_type, size) RpcCall(RPC_CALL_##direction(name, record_type)),
// A row's place in the list becomes its index, so looking up by identifier relies on the list
// being dense and in identifier order.
const RpcCall rpc_calls[VALT_VORN_DALOCL_RPC_COUNT] = {VALT_VORN_DALOCL_RPC_LIST(RPC_CALL_ENTRY)};
#undef RPC_CALL_ENTRY
#undef RPC_CALL_BOTH
#undef RPC_CALL_REQUEST
#undef RPC_CALL_RESULT
#undef RPC_CALL_RECORD
#undef RPC_CALL_NONE

int32_t zero_record_result(valt_vorn_dalocl_rpc_id id)
{
    switch (id) {
    case VALT_VORN_DALOCL_RPC_GET_HOST_IDENTITY:
        return VALT_ERR_NOT_FOUND;
    case VALT_VORN_DALOCL_RPC_GET_SECONDARY_ATTRIB:
    case VALT_VORN_DALOCL_RPC_GET_SECONDARY_STRING_ATTRIB:
    case VALT_VORN_DALOCL_RPC_SET_SECONDARY_ATTRIB:
    case VALT_VORN_DALOCL_RPC_SET_SECONDARY_STRING_ATTRIB:
        return VALT_ERR_NOT_SUPPORTED;
    // An identifier without a case above is expected to succeed, the resets included; a new
    // function that refuses a zero record needs a case of its own.
    default:
        return VALT_OK;
    }
}

valt_vorn_soapcl_config test_config(uint32_t client_connections, uint32_t queue_length)
{
    valt_vorn_soapcl_config config{};
    config.async_queue_length = queue_length;
    config.max_soapcl_handles = 16;
    config.num_slave_server_threads = 4;
    config.num_client_connections = client_connections;
    config.enable_server = 1;
    config.server_port = 0;
    config.server_backlog = 16;
    return config;
}

void set_test_timeouts()
{
    // The last argument replaces a value that is already set, so each test starts from these
    // numbers whatever an earlier one changed. The receive time-out must stay below the 4500 ms
    // delay in failing_answers, or that case would get its answer.
    setenv("VORN_DALOCL_CONNECT_TIMEOUT_MS", "5000", 1);
    setenv("VORN_DALOCL_SEND_TIMEOUT_MS", "3000", 1);
    setenv("VORN_DALOCL_RECV_TIMEOUT_MS", "3000", 1);
}

std::string event_url()
{
    // test_config asks for port 0, so the number really in use has to be read from the running
    // library.
    const int32_t port = valt_vorn_dalocl_get_status_config(0, VALT_VORN_SOAPCL_CONFIG_SERVER_PORT);
    return "https://127.0.0.1:" + std::to_string(port);
}

void LibraryTest::SetUp()
{
    start_log();
    set_default_tls_settings();
    set_test_timeouts();
    // Called after the defaults and before init, so that an override wins and the library starts
    // with it.
    adjust_settings();
    (void)sim();
    const valt_vorn_soapcl_config c = config();
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_init(&c));
    // Set between init and open: if open fails, googletest still runs TearDown, which then resets
    // the library for the next test.
    initialised_ = true;
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_open(&handle_));
}

void LibraryTest::TearDown()
{
    if (initialised_) {
        EXPECT_EQ(VALT_OK, valt_vorn_dalocl_close(handle_));
        EXPECT_EQ(VALT_OK, valt_vorn_dalocl_reset());
    }
}

// ---- events -----------------------------------------------------------------------------------

DeviceConnection::DeviceConnection() : soap_(soap_new1(SOAP_C_UTFSTRING))
{
    soap_set_namespaces(soap_, valt_dalo__namespaces);
    // gSOAP reads positive time-outs as seconds, so a silent server holds a test for about ten
    // seconds per wait, not for ever.
    soap_->connect_timeout = soap_->recv_timeout = soap_->send_timeout = 10;
    ready_ = soap_ssl_client_context(
                 soap_, SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION | SOAP_SSL_SKIP_HOST_CHECK | SOAP_SSL_NO_DEFAULT_CA_PATH,
                 certs().device.c_str(), "", certs().ca.c_str(), nullptr, nullptr) == SOAP_OK;
}

DeviceConnection::~DeviceConnection()
{
    // The order matters: managed C++ objects go first, then the remaining data of the context, and
    // the context itself last.
    soap_destroy(soap_);
    soap_end(soap_);
    soap_free(soap_);
}

RawDeviceConnection::RawDeviceConnection(int port)
{
    ctx_ = SSL_CTX_new(TLS_client_method());
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // An early return leaves ssl_ null, which is how connected() reports the failure; the
    // destructor releases whatever had been made by then.
    if (!ctx_ || fd_ < 0 || SSL_CTX_use_certificate_chain_file(ctx_, certs().device.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, certs().device.c_str(), SSL_FILETYPE_PEM) != 1)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return;
    SSL *ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd_);
    // Only a finished handshake is kept in ssl_. SSL_free leaves a descriptor set with SSL_set_fd
    // open, so the socket remains the destructor's to close.
    if (SSL_connect(ssl) == 1)
        ssl_ = ssl;
    else
        SSL_free(ssl);
}

RawDeviceConnection::~RawDeviceConnection()
{
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    if (fd_ >= 0)
        close(fd_);
}

bool RawDeviceConnection::send(const std::string &bytes)
{
    return ssl_ && SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

void RawDeviceConnection::end_sending()
{
    // Closes the sending half of the TCP connection underneath TLS, without a TLS closing message;
    // reading goes on.
    shutdown(fd_, SHUT_WR);
}

std::string RawDeviceConnection::read_until_closed(std::chrono::milliseconds timeout, bool *closed)
{
    *closed = false;
    std::string got;
    // One deadline for the whole call: with 1000 ms and a first chunk after 700, the next wait
    // lasts at most 300.
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (ssl_) {
        // Bytes that OpenSSL has already decrypted no longer show on the socket, so poll could
        // wait in vain for them; it is asked only when none are pending.
        if (SSL_pending(ssl_) == 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
            pollfd p{fd_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
                return got;
        }
        char buffer[4096];
        const int n = SSL_read(ssl_, buffer, sizeof buffer);
        // An orderly end and a read error both count as closed. Only the return above, on a
        // time-out or a failed poll, and a missing TLS session leave closed false.
        if (n <= 0) {
            *closed = true;
            return got;
        }
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

std::string http_request(const std::string &body, size_t content_length)
{
    // With a five-byte body and a content_length of 900 the server is left waiting for 895 bytes
    // that do not come.
    const size_t announced = content_length == std::string::npos ? body.size() : content_length;
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
           "Content-Length: " +
           std::to_string(announced) + "\r\n\r\n" + body;
}

std::string DeviceConnection::exchange(const std::string &url, const std::string &body)
{
    if (!ready_)
        return "(no TLS context)";
    const std::string message = vorn_device_sim_envelope(body);
    soap_begin(soap_);
    // While this flag is set gSOAP counts a message's bytes instead of sending them.
    soap_->mode &= ~SOAP_IO_LENGTH;
    if (soap_connect(soap_, url.c_str(), "") || soap_send_raw(soap_, message.data(), message.size()) ||
        soap_end_send(soap_)) {
        soap_closesock(soap_);
        return "(not sent)";
    }
    std::string fault;
    const int received = soap_begin_recv(soap_);
    if (received == 202 || received == SOAP_NO_DATA) {
        // the empty answer (the run time reports its HTTP status)
    } else if (received != SOAP_OK && received != 500) {
        // a fault comes with HTTP status 500, its envelope still to be read
        fault = "(no answer)";
    } else if (soap_envelope_begin_in(soap_) == SOAP_OK && soap_recv_header(soap_) == SOAP_OK &&
               soap_body_begin_in(soap_) == SOAP_OK && soap_recv_fault(soap_, 1) != SOAP_OK) {
        // The text belongs to the context, so it is copied into the string before soap_destroy and
        // soap_end release it.
        const char *text = soap_fault_string(soap_);
        fault = text ? text : "(a fault without a text)";
    } else {
        // A readable answer that holds no fault ends here too, because soap_recv_fault then
        // returns SOAP_OK.
        fault = "(an answer that does not read)";
    }
    soap_closesock(soap_);
    soap_destroy(soap_);
    soap_end(soap_);
    return fault;
}

void EventRecorder::callback(void *user, uint32_t handle, uint32_t event_class, uint32_t index, void *record,
                             uint32_t size)
{
    // user must be the recorder handed over at registration, and it must outlive the registration.
    auto *self = static_cast<EventRecorder *>(user);
    ReceivedEvent event;
    event.handle = handle;
    event.event_class = event_class;
    event.index = index;
    const auto *bytes = static_cast<const unsigned char *>(record);
    // Copied before the lock is taken, so a large record does not hold up a thread that reads the
    // events.
    event.record.assign(bytes, bytes + size);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->events_.push_back(std::move(event));
    self->cv_.notify_all();
}

bool EventRecorder::wait_for(size_t n, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before the first wait, so events that arrived earlier count. False
    // means the time ran out with fewer than n.
    return cv_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
}

std::vector<ReceivedEvent> EventRecorder::events()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

size_t EventRecorder::size()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
}

}  // namespace dalocl_test
