/* Inner records of the SOAP connection layer. */
#ifndef SOAPCL_INTERNAL_H
#define SOAPCL_INTERNAL_H

#include <signal.h>
#include <stdsoap2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "valt_vorn_log.h"
#include "valt_vorn_soapcl.h"

#ifdef SOAP_DEBUG
#error "the gSOAP message log writes secrets in clear; never build with SOAP_DEBUG"
#endif

#define SOAPCL_LOG(level, code, ...) \
    valt_vorn_log_log_message(VALT_LOG_MODULE_SOAPCL, (level), __LINE__, (code), __VA_ARGS__)

namespace soapcl {

struct Instance;

/* Where a served connection's socket is announced, so that a reset can end
 * a connection that waits for its next message. */
struct ServerSlot {
    std::mutex mutex;
    SOAP_SOCKET socket = SOAP_INVALID_SOCKET;
};

/* The layer's data in each of its contexts (a gSOAP plugin, so that copies
 * made by soap_copy get their own). */
struct ContextTag {
    Instance *instance = nullptr;
    ServerSlot *slot = nullptr; /* served connections only */
    size_t (*next_frecv)(struct soap *, char *, size_t) = nullptr;
    int (*next_fsend)(struct soap *, const char *, size_t) = nullptr;
    int (*next_fclosesocket)(struct soap *, SOAP_SOCKET) = nullptr;
    SOAP_SOCKET (*next_fopen)(struct soap *, const char *, const char *, int) = nullptr;
    int (*next_fclose)(struct soap *) = nullptr;
    uint32_t recv_timeout_ms = 0;
    uint32_t send_timeout_ms = 0;
    bool timed_out = false; /* a send or receive stalled past its time-out */
    /* Served connections: the bytes the gatherer read, of which the run
     * time is given those of the message being served (from request_pos to
     * request_end, then the end of input); what follows is the next one. */
    bool served = false;
    std::string request;
    size_t request_pos = 0;
    size_t request_end = 0;
    uint32_t messages = 0;      /* served on this connection */
    bool keep_alive = false;    /* the last answer kept the connection open */
    /* Client connections: whether this request opened a connection, the
     * answer's bytes received, and the device ("host:port") whose connection
     * the context keeps open between requests ("" none), idle since when. */
    bool opened = false;
    size_t answer_bytes = 0;
    std::string kept_key;
    std::chrono::steady_clock::time_point kept_since{};
    int dump_direction = 0; /* 0 nothing held, 1 sent, 2 received */
    std::string dump;
    size_t dump_dropped = 0;
    /* Client connections: where the answer ends by its HTTP framing.  With
     * a Content-Length, the body bytes not yet received (nothing beyond
     * them is read); surplus: the peer sent more than the message. */
    int (*next_fparse)(struct soap *) = nullptr;
    int (*next_fparsehdr)(struct soap *, const char *, const char *) = nullptr;
    bool answer_length_given = false;
    bool answer_framed = false;
    bool answer_surplus = false;
    uint64_t answer_left = 0;
    /* Served connections: the run time's hooks under the layer's own
     * (install_served_hooks), and the messages the current serve call began
     * to read. */
    int (*served_next_fparse)(struct soap *) = nullptr;
    int (*served_next_fheader)(struct soap *) = nullptr;
    int (*served_next_fclose)(struct soap *) = nullptr;
    uint32_t begun = 0;
};

struct HandleSlot {
    uint32_t word = 0; /* 0: free */
    uint32_t mask = 0;
    valt_vorn_soapcl_event_cback event_cback = nullptr;
    void *event_user = nullptr;
    valt_vorn_soapcl_rpc_cback rpc_cback = nullptr;
    void *rpc_user = nullptr;
};

struct QueuedEvent {
    uint32_t event_class;
    uint32_t event_index;
    void *record;
    uint32_t size;
};

/* TLS sessions of the client connections by device address ("host:port"),
 * the least recently used dropped beyond the bound (soapcl_sessions.cpp). */
class SessionCache {
  public:
    static constexpr size_t kDefaultBound = 1024;
    explicit SessionCache(size_t bound = kDefaultBound);
    ~SessionCache();
    SessionCache(const SessionCache &) = delete;
    SessionCache &operator=(const SessionCache &) = delete;

    /* The device's session, out of the cache (the caller frees it or puts
     * it back), or null. */
    SSL_SESSION *take(const std::string &key);
    /* Keeps the session (its reference passes to the cache). */
    void put(const std::string &key, SSL_SESSION *session);
    void drop(const std::string &key);
    void clear();
    size_t size() const;
    bool contains(const std::string &key) const;

  private:
    using Entry = std::pair<std::string, SSL_SESSION *>;
    size_t bound_;
    mutable std::mutex mutex_;
    std::list<Entry> lru_; /* most recently used first */
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

/* Settings resolved from the options (defaults filled in). */
struct Settings {
    std::string bind_address;
    uint32_t connect_timeout_ms, send_timeout_ms, recv_timeout_ms;
    uint32_t server_recv_timeout_ms, server_send_timeout_ms, server_max_keep_alive;
    uint32_t max_xml_depth, max_string_length, max_occurs, max_message_length;
    uint32_t keep_alive_idle_ms; /* 0: no kept client connections */
    bool verify_clients;
    bool require_client_usage; /* clientAuth named in the client's certificate */
};

struct Instance {
    std::string name;
    uint32_t word = 0;
    valt_vorn_soapcl_config config{};
    Settings settings{};
    const struct Namespace *namespaces = nullptr;
    valt_vorn_soapcl_serve_function serve = nullptr;
    valt_vorn_soapcl_client_handler handler = nullptr;
    std::atomic<bool> stopping{false};
    std::atomic<bool> debug{false};

    /* Client connections: copies of client_master, which holds the TLS
     * context they share. */
    struct soap *client_master = nullptr;
    std::mutex pool_mutex;
    std::condition_variable pool_cv;
    std::vector<struct soap *> clients;
    std::vector<struct soap *> free_clients;
    uint32_t active_rpcs = 0;
    SessionCache sessions;
    /* Closes kept connections once idle too long (soapcl_keepalive.cpp);
     * waits on reaper_cv under pool_mutex. */
    std::thread reaper;
    std::condition_variable reaper_cv;
    /* the reaper waits without a deadline (no connection is kept): only then
     * does a newly kept connection need to wake it, as every later one
     * expires after those it already waits for */
    bool reaper_unarmed = false;

    /* Handles and their registrations.  The event thread marks the slot
     * whose callback runs, so that close and deregister can wait for it. */
    std::mutex reg_mutex;
    std::condition_variable reg_cv;
    std::vector<HandleSlot> handles;
    int delivering_slot = -1;
    std::thread::id event_thread_id;

    std::mutex queue_mutex;
    std::condition_variable queue_cv;
    std::deque<QueuedEvent> queue;
    bool queue_open = false;
    std::thread event_thread;
    std::atomic<uint32_t> lost_events{0};

    /* Server: the listening master; the gatherer thread, which accepts
     * connections and reads their requests; the server threads, which serve
     * complete requests, and their slots.  ready holds connections whose
     * request is complete, returned kept-alive ones for the gatherer. */
    struct soap *server_master = nullptr;
    int bound_port = 0;
    std::thread gatherer;
    int gatherer_wake = -1;
    std::mutex server_mutex;
    std::condition_variable server_cv;
    std::deque<struct soap *> ready;
    std::deque<struct soap *> returned;
    std::vector<std::thread> server_threads;
    std::unique_ptr<ServerSlot[]> server_slots;
    std::atomic<uint32_t> busy_servers{0};
    /* Bytes held for requests read but not yet served, across all of the
     * server's connections (bounded by the gatherer). */
    std::atomic<size_t> held_bytes{0};

    bool is_own_thread() const;
};

/* Contexts (soapcl_context.cpp). */
struct soap *new_context(Instance &inst);
void free_context(struct soap *soap);
struct soap *copy_context(Instance &inst, struct soap *master);
ContextTag *tag_of(struct soap *soap);
/* keep_alive: the request asks the peer to keep the connection open. */
void prepare_client_call(Instance &inst, struct soap *soap, bool keep_alive);
void prepare_served_connection(Instance &inst, struct soap *soap);
void flush_dump(struct soap *soap);
int gsoap_timeout(uint32_t ms);
/* Blocks SIGPIPE on this thread for its lifetime and swallows one that the
 * guarded writes raised. */
class SigpipeGuard {
  public:
    SigpipeGuard();
    ~SigpipeGuard();
    SigpipeGuard(const SigpipeGuard &) = delete;
    SigpipeGuard &operator=(const SigpipeGuard &) = delete;

  private:
    sigset_t old_{};
    bool was_pending_ = false;
};
void block_sigpipe_forever();
void name_thread(const Instance &inst, const char *role, unsigned index);

/* Session resumption around one request (soapcl_sessions.cpp).  The key of
 * an https URL with a plain host ("host:port", host and port out), or "" for
 * any other URL, which always gets a full handshake. */
std::string session_key(const char *url, std::string *host, int *port);
/* The device a URL names, as the session cache and kept connections know it. */
struct DeviceAddress {
    std::string key; /* session_key's; "" none */
    std::string host;
    int port = 0;
};
DeviceAddress device_address(const char *url);
/* Before the request: the device's cached session offered to the context. */
void offer_session(Instance &inst, struct soap *soap, const DeviceAddress &device);
/* After it (the connection closed): the session the connection ended with is
 * kept when the request succeeded, else the device's session is dropped. */
void keep_session(Instance &inst, struct soap *soap, const std::string &key, bool succeeded);
/* Closes the context's client connection, if open, leaving its TLS session in
 * the context for keep_session. */
void end_client_connection(struct soap *soap);

/* Kept client connections (soapcl_keepalive.cpp). */
/* Under pool_mutex, with a free context: takes the one whose connection is
 * kept open to key, else one without a kept connection, else the one idle
 * longest. */
struct soap *take_client(Instance &inst, const std::string &key);
/* Whether the context's kept connection serves a request to key (kept to
 * it, not idle too long, not closed or spoken on by the peer); when it does
 * not, it is closed. */
bool reuse_kept(Instance &inst, struct soap *soap, const std::string &key);
/* Closes the context's kept connection, if any; its TLS session goes to the
 * cache for the next connection to the device. */
void close_kept(Instance &inst, struct soap *soap);
/* After a request that succeeded with the connection left open by the peer:
 * keeps it for key (true), or false when there is nothing to keep; the
 * caller puts the context back with give_back. */
bool keep_connection(Instance &inst, struct soap *soap, const std::string &key);
/* Whether a failed request on a reused connection met that connection
 * already closed by the peer: no answer byte, no time-out, the connection
 * ended. */
bool found_closed(struct soap *soap);
/* Returns a context to the pool (under pool_mutex), waking the reaper
 * when it is the first kept one. */
void give_back(Instance &inst, struct soap *soap);
int start_reaper(Instance &inst);
void stop_reaper(Instance &inst);

/* TLS (soapcl_tls.cpp): 0 or a result code; logs its failures. */
int setup_tls(Instance &inst, const valt_vorn_soapcl_ssl_config &ssl, struct soap *master,
              bool server);

/* Server (soapcl_server.cpp). */
int start_server(Instance &inst);
void stop_server(Instance &inst);

/* Events (soapcl_events.cpp). */
int start_events(Instance &inst);
void stop_events(Instance &inst);
int queue_event(Instance &inst, uint32_t event_class, uint32_t event_index, void *record,
                uint32_t size);

/* Log helper: the context's fault as one line. */
std::string fault_text(struct soap *soap);

/* HTTP framing of served requests (soapcl_framing.cpp). */
constexpr size_t kMaxRequestHeader = 64 * 1024;
enum class NumberText { number, not_a_number, out_of_range };
/* A length in base 10 or 16: digits only, within 64 bits. */
NumberText parse_length(std::string_view text, int base, uint64_t &out);
/* Where the first request of a connection's bytes ends, fed the bytes as
 * they grow (each call parses only what it has not seen), or why it is
 * refused: 400 for a request line, field, length or chunk that is not
 * plainly framed, 413 for a body over max_body, 431 for a header over
 * kMaxRequestHeader. */
class RequestFraming {
  public:
    enum class State { incomplete, complete, refused };
    explicit RequestFraming(size_t max_body);
    State feed(std::string_view data);
    State state() const { return state_; }
    bool header_read() const { return header_done_; }
    /* complete: the request's length in bytes */
    size_t end() const { return end_; }
    /* the request's whole length when its header announced a length, else 0 */
    size_t announced() const { return header_done_ && !chunked_ ? body_start_ + length_ : 0; }
    int status() const { return status_; }
    const char *reason() const { return reason_; }

  private:
    State parse_header(std::string_view data);
    State parse_chunks(std::string_view data);
    State refuse(int status, const char *reason);

    size_t max_body_;
    State state_ = State::incomplete;
    int status_ = 0;
    const char *reason_ = "";
    size_t scanned_ = 0; /* where the search for the header's end goes on */
    bool header_done_ = false;
    bool chunked_ = false;
    size_t body_start_ = 0;
    uint64_t length_ = 0;
    size_t next_ = 0; /* chunked: the next chunk-size or trailer line */
    uint64_t body_total_ = 0;
    bool in_trailer_ = false;
    size_t trailer_start_ = 0;
    size_t end_ = 0;
};

/* Served contexts (soapcl_server.cpp): the hooks that keep one served call
 * to the one message it was given, refuse a message that is no SOAP 1.2
 * envelope with a fault, and close without waiting for the peer. */
void install_served_hooks(struct soap *soap);

} // namespace soapcl

#endif
