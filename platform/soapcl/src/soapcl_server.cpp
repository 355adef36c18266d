/* The server: one gatherer thread accepts connections and reads their
 * requests, all connections at once and without blocking (the TLS
 * handshake, the HTTP header and the body its framing announces).  Only a
 * complete request, or one whose bytes ended after its header, reaches a
 * server thread, which serves it from memory and sends the answer; a
 * kept-alive connection then goes back to the gatherer for its next request.
 *
 * Whatever its peers do, the gatherer keeps accepting and a valid request
 * is served at once:
 * - a connection being read holds its socket, its TLS state and its bytes,
 *   no gSOAP context (one is made for each complete request);
 * - the connections being read are bounded by the descriptor limit; when
 *   their table is full, or accept runs out of descriptors, the one that has
 *   waited longest without delivering a request is closed to make room: of
 *   those whose peers have sent nothing since their accept (or last answer)
 *   the oldest, else the one whose peer has sent nothing for longest, so
 *   that a peer busy with its handshake or request outlives those that only
 *   hold their connections;
 * - a TLS handshake has a deadline of its own, far shorter than the one a
 *   connection has to deliver its request (from its accept or last answer);
 * - the handshakes' steps (their key exchange, signature and the check of a
 *   client's certificate, the costliest part of a short connection) run on
 *   handshake threads, each step as soon as its bytes came, so that many
 *   handshakes go on at once while the gatherer goes on reading and
 *   accepting (a handshake thread that has no other step to run waits a
 *   moment for the peer's next flight and runs that step too, saving the
 *   hand-back and hand-in); a connection whose step runs is neither closed
 *   nor moved on until the step is back;
 * - the bytes held for requests not yet served are bounded across all
 *   connections: the longest waiting connection that holds bytes goes first
 *   (waiting as above);
 * - a request that is not plainly framed is refused with 400, one over the
 *   message bound with 413, at once and without reading the rest;
 * - a close is one-way (our TLS close, then the socket's): no thread waits
 *   for a peer to finish closing.
 * A served call reads only the message it was given, and a message that is
 * no SOAP 1.2 envelope is answered with a fault before anything in it is
 * dispatched (install_served_hooks). */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <new>
#include <string_view>

#include "soapcl_internal.h"

namespace soapcl {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

/* Connections accepted in one round of the gatherer. */
constexpr size_t kAcceptBurst = 64;
/* How long a round of the gatherer moves connections on before it takes
 * the new ones waiting. */
constexpr auto kAcceptEvery = std::chrono::microseconds(500);
/* Back-off after a failed accept with nothing to close (out of memory). */
constexpr auto kAcceptErrorPause = milliseconds(100);
/* Connections being read at once: a quarter of the descriptor limit, in
 * these bounds. */
constexpr size_t kMinGathering = 64;
constexpr size_t kMaxGathering = 1024;
/* The TLS handshake's deadline: a sixth of the request's, in these bounds
 * (never more than the request's). */
constexpr uint32_t kMinHandshakeMs = 250;
constexpr uint32_t kMaxHandshakeMs = 5000;
constexpr size_t kReadPiece = 16384;
/* How long a handshake thread with nothing else to do waits for the peer's
 * next flight before it hands the connection back to the gatherer: the
 * client's answer to the server's flight (its key exchange, certificate and
 * signature) takes well under this on a host that is not overloaded. */
constexpr int kStepWaitMs = 2;
/* Steps that one hand-in may run (a server's handshake takes two). */
constexpr int kStepsPerHandIn = 4;
/* Sessions the server keeps for peers to resume. */
constexpr long kSessionCacheSize = 4096;
/* Input read and dropped before a close, so that the close sends no reset
 * that could destroy the answer before the peer reads it. */
constexpr size_t kMaxDiscard = 256 * 1024;
/* Lines about single connections per second; more are counted. */
constexpr unsigned kLinesPerSecond = 20;

size_t gathering_room() {
    struct rlimit lim {};
    rlim_t soft = 1024;
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        soft = lim.rlim_cur == RLIM_INFINITY ? rlim_t{4 * kMaxGathering} : lim.rlim_cur;
    }
    return std::clamp(static_cast<size_t>(soft / 4), kMinGathering, kMaxGathering);
}

uint32_t handshake_ms(const Settings &s) {
    const uint32_t request = s.server_recv_timeout_ms;
    return std::min(request, std::clamp(request / 6, kMinHandshakeMs, kMaxHandshakeMs));
}

/* Room for one request of the message bound beside as much again. */
size_t held_budget(const Settings &s) {
    return std::max<size_t>(2 * size_t{s.max_message_length}, size_t{1} << 20) + kMaxRequestHeader;
}

/* Bytes a string holds on the heap. */
size_t heap_bytes(const std::string &s) {
    static const size_t local = std::string().capacity();
    return s.capacity() > local ? s.capacity() : 0;
}

void count_held(Instance &inst, size_t before, size_t after) {
    if (after >= before) {
        inst.held_bytes.fetch_add(after - before);
    } else {
        inst.held_bytes.fetch_sub(before - after);
    }
}

std::string tls_error_text() {
    char text[256] = "";
    const unsigned long e = ERR_get_error();
    if (e != 0) {
        ERR_error_string_n(e, text, sizeof text);
    }
    ERR_clear_error();
    return text[0] != '\0' ? text : "connection ended";
}

void discard_input(SOAP_SOCKET fd) {
    char buf[16384];
    size_t total = 0;
    while (total < kMaxDiscard) {
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) {
            return;
        }
        total += static_cast<size_t>(n);
    }
}

/* The one-way close: our TLS close (when the session is up), the end of our
 * sending side, and what the peer sent meanwhile dropped; the caller then
 * frees the TLS state and closes the socket.  Nothing waits for the peer. */
void close_one_way(SSL *ssl, SOAP_SOCKET fd, bool session_up) {
    if (ssl != nullptr) {
        ERR_clear_error();
        if (session_up && SSL_is_init_finished(ssl)) {
            SSL_shutdown(ssl);
        }
        /* a later SSL_shutdown (the run time's) sends nothing more and
         * returns at once */
        SSL_set_quiet_shutdown(ssl, 1);
        ERR_clear_error();
    }
    if (soap_valid_socket(fd)) {
        shutdown(fd, SHUT_WR);
        discard_input(fd);
    }
}

void wake_gatherer(Instance &inst) {
    const uint64_t one = 1;
    (void)!write(inst.gatherer_wake, &one, sizeof one);
}

/* Ends a connection that has a context (handed over, served or returned). */
void end_connection(Instance &inst, struct soap *conn) {
    ContextTag *tag = tag_of(conn);
    if (tag != nullptr) {
        count_held(inst, heap_bytes(tag->request), 0);
    }
    soap_force_closesock(conn);
    free_context(conn);
    inst.busy_servers.fetch_sub(1);
}

const char *status_text(int status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 413:
        return "Content Too Large";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Error";
    }
}

/* ---- served contexts ------------------------------------------------- */

/* After the run time parsed a request's HTTP header: the method is kept out
 * of the status, where the run time would report it as the error of a
 * message that is no SOAP envelope (a code from 1000 up: no fault sent, and
 * the rest of the message read as the next one). */
int served_parse(struct soap *soap) {
    ContextTag *tag = tag_of(soap);
    const int rc = tag->served_next_fparse != nullptr ? tag->served_next_fparse(soap) : SOAP_OK;
    if (soap->status == SOAP_POST || soap->status == SOAP_PUT || soap->status == SOAP_PATCH) {
        soap->status = 0;
    }
    return rc;
}

/* After the SOAP header: a message whose root is not the SOAP 1.2 Envelope
 * is refused before any element of it is dispatched, an envelope of another
 * version with VersionMismatch, any other root with a Sender fault. */
int served_header(struct soap *soap) {
    ContextTag *tag = tag_of(soap);
    if (tag->served_next_fheader != nullptr) {
        const int rc = tag->served_next_fheader(soap);
        if (rc != SOAP_OK) {
            return rc;
        }
    }
    if (soap->version == 2) {
        return SOAP_OK;
    }
    soap->keep_alive = 0;
    /* an unqualified Envelope was taken as the envelope (level 1); a
     * qualified one of another namespace is the element peeked (level 0) */
    const char *colon = strrchr(soap->tag, ':');
    const char *local = colon != nullptr ? colon + 1 : soap->tag;
    const bool envelope = soap->level > 0 || strcmp(local, "Envelope") == 0;
    soap->version = 2; /* the fault goes out as SOAP 1.2 */
    if (envelope) {
        return soap->error = SOAP_VERSIONMISMATCH;
    }
    return soap_sender_fault(soap, "Not a SOAP 1.2 message: its root element is not the SOAP 1.2 Envelope",
                             nullptr);
}

/* Each serve call reads only the message it was given: a second message
 * begun within it could only be the rest of the first (what the run time
 * left unread of a refused message), so the call ends there. */
int served_begin(struct soap *soap) {
    ContextTag *tag = tag_of(soap);
    if (++tag->begun == 1) {
        return SOAP_OK;
    }
    soap->keep_alive = 0;
    return soap->error = SOAP_STOP;
}

int served_close(struct soap *soap) {
    close_one_way(soap->ssl, soap->socket, true);
    ContextTag *tag = tag_of(soap);
    return tag->served_next_fclose != nullptr ? tag->served_next_fclose(soap) : SOAP_OK;
}

/* ---- connections being read ------------------------------------------ */

struct Peer {
    struct sockaddr_storage addr {};
    socklen_t len = 0;
    char host[INET6_ADDRSTRLEN] = "";
    int port = 0;
};

void describe(Peer &p) {
    if (p.addr.ss_family == AF_INET6) {
        const auto *a = reinterpret_cast<const struct sockaddr_in6 *>(&p.addr);
        if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
            inet_ntop(AF_INET, &a->sin6_addr.s6_addr[12], p.host, sizeof p.host);
        } else {
            inet_ntop(AF_INET6, &a->sin6_addr, p.host, sizeof p.host);
        }
        p.port = ntohs(a->sin6_port);
    } else if (p.addr.ss_family == AF_INET) {
        const auto *a = reinterpret_cast<const struct sockaddr_in *>(&p.addr);
        inet_ntop(AF_INET, &a->sin_addr, p.host, sizeof p.host);
        p.port = ntohs(a->sin_port);
    }
}

/* A connection between its accept (or its last answer) and a complete
 * request. */
struct Pending {
    explicit Pending(size_t max_body) : framing(max_body) {}
    SOAP_SOCKET fd = SOAP_INVALID_SOCKET;
    SSL *ssl = nullptr;
    Peer peer;
    std::string request; /* its bytes, from the first of its request */
    size_t held = 0;     /* of them, counted in held_bytes */
    RequestFraming framing;
    Clock::time_point since; /* accept or last answer */
    Clock::time_point deadline;
    bool heard = false; /* its peer sent something since its accept or last answer */
    std::list<Pending *>::iterator place; /* in silent_ or heard_ */
    uint32_t messages = 0; /* served on this connection */
    bool handshaken = false;
    bool failed = false; /* its TLS session broke: no close to send */
    bool gone = false;
    bool due = true;      /* to be moved on in the next round */
    uint32_t events = 0;  /* what it waits for */
    uint32_t watched = 0; /* what the epoll set waits for */
    /* A handshake step runs on a handshake thread: until it is back, only
     * that thread touches the TLS state, and the connection stays. */
    bool stepping = false;
    uint64_t read_before = 0; /* bytes its peer had sent when the step began */
    int step_result = 0;      /* of SSL_do_handshake */
    int step_error = 0;       /* SSL_get_error of a step that did not finish */
    std::string step_failure; /* why a refused handshake failed */
};

/* The threads that run handshake steps: the gatherer hands a connection in
 * when its peer's bytes came and takes it back once the step is done (woken
 * by the instance's wake descriptor). */
class HandshakeSteps {
  public:
    explicit HandshakeSteps(Instance &inst) : inst_(inst) {}
    ~HandshakeSteps() { stop(); }
    HandshakeSteps(const HandshakeSteps &) = delete;
    HandshakeSteps &operator=(const HandshakeSteps &) = delete;

    /* false when not one thread could be started (the gatherer steps itself) */
    bool start(unsigned count) {
        try {
            for (unsigned i = 0; i < count; ++i) {
                threads_.emplace_back([this, i] { run(i); });
            }
        } catch (const std::exception &) {
        }
        return !threads_.empty();
    }
    /* Ends the threads once their running steps are done; the steps not
     * begun stay undone. */
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        for (std::thread &t : threads_) {
            t.join();
        }
        threads_.clear();
    }
    void hand_in(Pending *p) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(p);
        }
        cv_.notify_one();
    }
    /* The connections whose steps are done, in the order they ended. */
    std::deque<Pending *> take_done() {
        std::deque<Pending *> done;
        std::lock_guard<std::mutex> lock(mutex_);
        done.swap(done_);
        return done;
    }

  private:
    void run(unsigned index);
    bool idle() {
        std::lock_guard<std::mutex> lock(mutex_);
        return jobs_.empty() && !stopping_;
    }
    static bool readable_soon(SOAP_SOCKET fd) {
        struct pollfd one = {fd, POLLIN, 0};
        return poll(&one, 1, kStepWaitMs) == 1 && (one.revents & POLLIN) != 0;
    }

    Instance &inst_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Pending *> jobs_;
    std::deque<Pending *> done_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

/* One step of the handshake, on whichever thread runs it; its outcome stays
 * in the connection for the gatherer. */
void step_handshake(Pending &p) {
    ERR_clear_error();
    p.step_result = SSL_do_handshake(p.ssl);
    p.step_error = p.step_result == 1 ? SSL_ERROR_NONE : SSL_get_error(p.ssl, p.step_result);
    if (p.step_result != 1 && p.step_error != SSL_ERROR_WANT_READ && p.step_error != SSL_ERROR_WANT_WRITE) {
        p.step_failure = tls_error_text(); /* the error queue is this thread's */
    }
    ERR_clear_error();
}

void HandshakeSteps::run(unsigned index) {
    block_sigpipe_forever();
    name_thread(inst_, "h", index);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) {
            return;
        }
        Pending *p = jobs_.front();
        jobs_.pop_front();
        lock.unlock();
        step_handshake(*p);
        /* While no other connection waits for a step, the next flight of
         * this one is waited for here: a hand-back to the gatherer and its
         * hand-in again would cost two more wake-ups for each. */
        for (int steps = 1; steps < kStepsPerHandIn && p->step_result != 1 &&
                            p->step_error == SSL_ERROR_WANT_READ && idle() && readable_soon(p->fd);
             ++steps) {
            step_handshake(*p);
        }
        lock.lock();
        done_.push_back(p);
        wake_gatherer(inst_);
    }
}

/* Lines about single connections, at most kLinesPerSecond; the rest are
 * counted and reported once a second. */
class LineBudget {
  public:
    bool allow() {
        if (lines_ < kLinesPerSecond) {
            ++lines_;
            return true;
        }
        ++suppressed_;
        return false;
    }
    void tick(const Instance &inst, Clock::time_point now) {
        if (now - window_ < std::chrono::seconds(1)) {
            return;
        }
        if (suppressed_ != 0) {
            SOAPCL_LOG(VALT_LOG_INFO, 0, "soapcl %s: %u more lines about closed connections not logged",
                       inst.name.c_str(), suppressed_);
        }
        window_ = now;
        lines_ = 0;
        suppressed_ = 0;
    }

  private:
    Clock::time_point window_{};
    unsigned lines_ = 0;
    unsigned suppressed_ = 0;
};

/* Marks of the two descriptors in the epoll set that are no connection. */
char wake_mark;
char listen_mark;

class Gatherer {
  public:
    explicit Gatherer(Instance &inst)
        : inst_(inst), max_body_(inst.settings.max_message_length), room_(gathering_room()),
          budget_(held_budget(inst.settings)), handshake_(handshake_ms(inst.settings)),
          request_(inst.settings.server_recv_timeout_ms) {}
    ~Gatherer() {
        if (epoll_ >= 0) {
            ::close(epoll_);
        }
    }
    Gatherer(const Gatherer &) = delete;
    Gatherer &operator=(const Gatherer &) = delete;
    void run();

  private:
    bool watch(int fd, void *mark, uint32_t events, int op);
    void watch(Pending &p);
    void take_returned();
    void take_stepped();
    void advance(Pending &p);
    void begin_step(Pending &p);
    void end_step(Pending &p);
    bool handshake(Pending &p);
    void heard_from(Pending &p);
    void read_request(Pending &p);
    size_t grow_to(const Pending &p, size_t extra) const;
    bool hold(Pending &p, size_t extra);
    void expire(Pending &p);
    void refuse(Pending &p, int status, const char *reason);
    void hand_over(Pending &p, size_t end);
    void close(Pending &p);
    void leave(Pending &p);
    Pending *oldest(bool holding);
    void make_room();
    void accept_burst();
    bool accept_one();
    Pending &add(SOAP_SOCKET fd, SSL *ssl, const Peer &peer);
    void compact();
    void report(Clock::time_point now);

    Instance &inst_;
    HandshakeSteps steps_{inst_};
    bool stepped_elsewhere_ = false;
    size_t in_flight_ = 0; /* steps handed in and not yet taken back */
    const size_t max_body_;
    const size_t room_;
    const size_t budget_;
    const milliseconds handshake_;
    const milliseconds request_;
    int epoll_ = -1;
    std::vector<std::unique_ptr<Pending>> table_;
    /* the live connections in the order of waiting, the longest first: those
     * whose peers sent nothing since their accept or last answer, and the
     * others by the last time their peers sent something */
    std::list<Pending *> silent_;
    std::list<Pending *> heard_;
    size_t live_ = 0;
    LineBudget lines_;
    uint64_t evicted_ = 0;       /* closed for a new connection */
    uint64_t evicted_bytes_ = 0; /* closed for another's bytes */
    Clock::time_point reported_{};
    bool accept_reported_ = false;
    bool accept_paused_ = false;
    Clock::time_point accept_paused_until_{};
};

bool Gatherer::watch(int fd, void *mark, uint32_t events, int op) {
    struct epoll_event ev {};
    ev.events = events;
    ev.data.ptr = mark;
    return epoll_ctl(epoll_, op, fd, &ev) == 0;
}

/* The epoll set waits for what the connection waits for. */
void Gatherer::watch(Pending &p) {
    if (!p.gone && p.events != p.watched && watch(p.fd, &p, p.events, EPOLL_CTL_MOD)) {
        p.watched = p.events;
    }
}

void Gatherer::close(Pending &p) {
    close_one_way(p.ssl, p.fd, p.handshaken && !p.failed);
    if (p.ssl != nullptr && p.handshaken && p.messages == 0) {
        /* a connection that never delivered a request leaves no session in
         * the server's cache (a flood of them would fill it; TLS 1.2 caches
         * a session when the handshake ends) */
        SSL_CTX_remove_session(SSL_get_SSL_CTX(p.ssl), SSL_get_session(p.ssl));
    }
    if (p.ssl != nullptr) {
        SSL_free(p.ssl);
        p.ssl = nullptr;
    }
    if (soap_valid_socket(p.fd)) {
        ::close(p.fd); /* which also takes it out of the epoll set */
        p.fd = SOAP_INVALID_SOCKET;
    }
    count_held(inst_, p.held, 0);
    p.held = 0;
    std::string().swap(p.request);
    leave(p);
    inst_.busy_servers.fetch_sub(1);
}

void Gatherer::leave(Pending &p) {
    (p.heard ? heard_ : silent_).erase(p.place);
    p.gone = true;
    --live_;
}

/* The live connection that has waited longest (of those holding bytes,
 * whose peers all sent something). */
Pending *Gatherer::oldest(bool holding) {
    for (const std::list<Pending *> *order : {&silent_, &heard_}) {
        if (holding && order == &silent_) {
            continue; /* those whose peers sent nothing hold no bytes */
        }
        for (Pending *p : *order) {
            if (!p->stepping && (!holding || p->held != 0)) {
                return p;
            }
        }
    }
    return nullptr;
}

void Gatherer::make_room() {
    if (Pending *p = oldest(false)) {
        close(*p);
        ++evicted_;
    }
}

void Gatherer::expire(Pending &p) {
    if (lines_.allow()) {
        if (p.handshaken) {
            SOAPCL_LOG(VALT_LOG_FAILURE, VALT_ERR_TIMEOUT,
                       "soapcl %s: %s:%d sent no complete request within %u ms; connection closed",
                       inst_.name.c_str(), p.peer.host, p.peer.port, inst_.settings.server_recv_timeout_ms);
        } else {
            SOAPCL_LOG(VALT_LOG_FAILURE, VALT_ERR_TIMEOUT,
                       "soapcl %s: %s:%d did not complete its TLS handshake within %u ms; connection closed",
                       inst_.name.c_str(), p.peer.host, p.peer.port,
                       static_cast<unsigned>(handshake_.count()));
        }
    }
    close(p);
}

/* Answers the request with its HTTP status alone (one try: a peer that
 * does not read does not get it) and closes. */
void Gatherer::refuse(Pending &p, int status, const char *reason) {
    if (lines_.allow()) {
        SOAPCL_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID,
                   "soapcl %s: request from %s:%d refused with %d: %s; connection closed",
                   inst_.name.c_str(), p.peer.host, p.peer.port, status, reason);
    }
    char answer[160];
    const int n = snprintf(answer, sizeof answer,
                           "HTTP/1.1 %d %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status,
                           status_text(status));
    ERR_clear_error();
    if (SSL_write(p.ssl, answer, n) <= 0) {
        p.failed = true;
    }
    ERR_clear_error();
    close(p);
}

/* The connection goes to a server thread with a context of its own, its
 * request being the first end bytes of what it sent. */
void Gatherer::hand_over(Pending &p, size_t end) {
    struct soap *conn = copy_context(inst_, inst_.server_master);
    if (conn == nullptr) {
        SOAPCL_LOG(VALT_LOG_FAILURE, VALT_ERR_NO_MEMORY, "soapcl %s: no memory for a connection",
                   inst_.name.c_str());
        close(p);
        return;
    }
    watch(p.fd, &p, 0, EPOLL_CTL_DEL);
    prepare_served_connection(inst_, conn);
    conn->socket = p.fd;
    conn->ssl = p.ssl; /* freed with the connection */
    conn->imode |= SOAP_ENC_SSL;
    conn->omode |= SOAP_ENC_SSL;
    memcpy(&conn->peer, &p.peer.addr, std::min(sizeof conn->peer, size_t{p.peer.len}));
    conn->peerlen = p.peer.len;
    snprintf(conn->host, sizeof conn->host, "%s", p.peer.host);
    conn->port = p.peer.port;
    ContextTag &tag = *tag_of(conn);
    tag.request = std::move(p.request); /* its bytes stay counted */
    tag.request_pos = 0;
    tag.request_end = end;
    tag.messages = p.messages;
    p.fd = SOAP_INVALID_SOCKET;
    p.ssl = nullptr;
    p.held = 0;
    leave(p);
    {
        std::lock_guard<std::mutex> lock(inst_.server_mutex);
        inst_.ready.push_back(conn);
    }
    inst_.server_cv.notify_one();
}

/* true once the handshake is done; false while it waits or when it was
 * refused (the connection is then closed). */
bool Gatherer::handshake(Pending &p) {
    if (p.step_result != 1) {
        const int why = p.step_error;
        if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
            p.events = why == SSL_ERROR_WANT_READ ? EPOLLIN : EPOLLOUT;
            return false;
        }
        if (lines_.allow()) {
            SOAPCL_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "soapcl %s: TLS handshake with %s:%d refused: %s",
                       inst_.name.c_str(), p.peer.host, p.peer.port, p.step_failure.c_str());
        }
        p.failed = true;
        close(p);
        return false;
    }
    if (inst_.settings.verify_clients && SSL_get_verify_result(p.ssl) != X509_V_OK) {
        if (lines_.allow()) {
            SOAPCL_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "soapcl %s: TLS handshake with %s:%d refused: %s",
                       inst_.name.c_str(), p.peer.host, p.peer.port,
                       X509_verify_cert_error_string(SSL_get_verify_result(p.ssl)));
        }
        close(p);
        return false;
    }
    p.handshaken = true;
    p.deadline = p.since + request_;
    return true;
}

/* The capacity the request's bytes take with extra more: doubling, never
 * beyond what its header announced. */
size_t Gatherer::grow_to(const Pending &p, size_t extra) const {
    const size_t need = p.request.size() + extra;
    const size_t cap = p.request.capacity();
    if (need <= cap) {
        return cap;
    }
    size_t next = std::max(need, 2 * cap);
    const size_t announced = p.framing.announced();
    if (announced >= need) {
        next = std::min(next, announced);
    }
    return next;
}

/* Room in the budget for extra more bytes of p, made by closing the
 * connections that hold bytes and have waited longest; false when it is p
 * that had to go. */
bool Gatherer::hold(Pending &p, size_t extra) {
    const size_t cap = grow_to(p, extra);
    const size_t growth = cap > p.held ? cap - p.held : 0;
    while (inst_.held_bytes.load() + growth > budget_) {
        Pending *victim = oldest(true);
        ++evicted_bytes_;
        if (victim == nullptr || victim == &p) {
            close(p);
            return false;
        }
        close(*victim);
    }
    p.request.reserve(cap);
    count_held(inst_, p.held, heap_bytes(p.request));
    p.held = heap_bytes(p.request);
    return true;
}

void Gatherer::read_request(Pending &p) {
    char buf[kReadPiece];
    for (;;) {
        switch (p.framing.feed(p.request)) {
        case RequestFraming::State::complete:
            hand_over(p, p.framing.end());
            return;
        case RequestFraming::State::refused:
            refuse(p, p.framing.status(), p.framing.reason());
            return;
        case RequestFraming::State::incomplete:
            break;
        }
        ERR_clear_error();
        const int n = SSL_read(p.ssl, buf, sizeof buf);
        if (n > 0) {
            if (!hold(p, static_cast<size_t>(n))) {
                return;
            }
            p.request.append(buf, static_cast<size_t>(n));
            continue;
        }
        const int why = SSL_get_error(p.ssl, n);
        if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
            p.events = why == SSL_ERROR_WANT_READ ? EPOLLIN : EPOLLOUT;
            return;
        }
        ERR_clear_error();
        p.failed = why != SSL_ERROR_ZERO_RETURN;
        /* The peer ended its side.  A request whose header came is served as
         * far as it goes (the run time answers it with its fault); anything
         * else ends here. */
        if (p.framing.header_read()) {
            hand_over(p, p.request.size());
        } else {
            close(p);
        }
        return;
    }
}

/* The peer sent something since the connection's last move: it waits no
 * more. */
void Gatherer::heard_from(Pending &p) {
    if (p.gone) {
        return;
    }
    BIO *in = SSL_get_rbio(p.ssl);
    if (in != nullptr && BIO_number_read(in) != p.read_before) {
        heard_.splice(heard_.end(), p.heard ? heard_ : silent_, p.place);
        p.heard = true;
    }
}

void Gatherer::advance(Pending &p) {
    BIO *in = SSL_get_rbio(p.ssl);
    p.read_before = in != nullptr ? BIO_number_read(in) : 0;
    if (!p.handshaken) {
        begin_step(p);
        return;
    }
    read_request(p);
    heard_from(p);
}

/* The handshake's next step goes to a handshake thread (or runs here when
 * there is none). */
void Gatherer::begin_step(Pending &p) {
    /* the only connection's step runs here: a hand-over would only add two
     * wake-ups */
    if (!stepped_elsewhere_ || (live_ == 1 && in_flight_ == 0)) {
        step_handshake(p);
        end_step(p);
        return;
    }
    /* out of the epoll set, which would report a hang-up even for no events */
    watch(p.fd, &p, 0, EPOLL_CTL_DEL);
    p.stepping = true;
    ++in_flight_;
    steps_.hand_in(&p);
}

void Gatherer::end_step(Pending &p) {
    if (handshake(p)) {
        read_request(p);
    }
    heard_from(p);
}

/* Connections whose handshake steps are done. */
void Gatherer::take_stepped() {
    for (Pending *p : steps_.take_done()) {
        p->stepping = false;
        --in_flight_;
        end_step(*p);
        if (!p->gone && watch(p->fd, p, p->events, EPOLL_CTL_ADD)) {
            p->watched = p->events;
        }
    }
}

/* A connection in the table and the epoll set, moved on in the next round. */
Pending &Gatherer::add(SOAP_SOCKET fd, SSL *ssl, const Peer &peer) {
    table_.push_back(std::make_unique<Pending>(max_body_));
    Pending &p = *table_.back();
    p.fd = fd;
    p.ssl = ssl;
    p.peer = peer;
    p.since = Clock::now();
    p.events = EPOLLIN;
    if (watch(fd, &p, p.events, EPOLL_CTL_ADD)) {
        p.watched = p.events;
    }
    p.place = silent_.insert(silent_.end(), &p);
    ++live_;
    return p;
}

/* A new connection off the listening socket; false when there is none
 * more to take in this round. */
bool Gatherer::accept_one() {
    Peer peer;
    peer.len = sizeof peer.addr;
    const int fd = accept4(inst_.server_master->master, reinterpret_cast<struct sockaddr *>(&peer.addr),
                           &peer.len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        if (e == EAGAIN || e == EWOULDBLOCK) {
            return false;
        }
        if (e == EINTR || e == ECONNABORTED || e == EPROTO) {
            return true;
        }
        if ((e == EMFILE || e == ENFILE) && live_ > 0) {
            make_room(); /* its descriptor is the new connection's */
            return true;
        }
        if (!accept_reported_ && !inst_.stopping.load()) {
            SOAPCL_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "soapcl %s: accept failed: %s", inst_.name.c_str(),
                       strerror(e));
        }
        accept_reported_ = true;
        /* no new connection until the pause ends */
        accept_paused_ = true;
        accept_paused_until_ = Clock::now() + kAcceptErrorPause;
        watch(inst_.server_master->master, &listen_mark, 0, EPOLL_CTL_MOD);
        return false;
    }
    accept_reported_ = false;
    SSL *ssl = SSL_new(inst_.server_master->ctx);
    if (ssl == nullptr) {
        ::close(fd);
        SOAPCL_LOG(VALT_LOG_FAILURE, VALT_ERR_NO_MEMORY, "soapcl %s: no memory for a connection",
                   inst_.name.c_str());
        return true;
    }
    /* a sender that ends its side without a TLS close still gets the answer
     * to what it sent; an idle connection keeps no TLS buffers */
    SSL_set_options(ssl, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_set_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
    SSL_set_fd(ssl, fd);
    SSL_set_accept_state(ssl);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    describe(peer);
    if (live_ >= room_) {
        make_room();
    }
    Pending &p = add(fd, ssl, peer);
    p.deadline = p.since + handshake_;
    inst_.busy_servers.fetch_add(1);
    return true;
}

void Gatherer::accept_burst() {
    for (size_t n = 0; n < kAcceptBurst && !inst_.stopping.load(); ++n) {
        if (!accept_one()) {
            return;
        }
    }
}

/* Kept-alive connections back from their server threads: their contexts
 * go, their sockets, TLS sessions and any bytes of their next request stay. */
void Gatherer::take_returned() {
    std::deque<struct soap *> returned;
    {
        std::lock_guard<std::mutex> lock(inst_.server_mutex);
        returned.swap(inst_.returned);
    }
    for (struct soap *conn : returned) {
        ContextTag &tag = *tag_of(conn);
        Peer peer;
        peer.len = static_cast<socklen_t>(std::min(conn->peerlen, sizeof peer.addr));
        memcpy(&peer.addr, &conn->peer, peer.len);
        snprintf(peer.host, sizeof peer.host, "%.*s", static_cast<int>(sizeof peer.host - 1), conn->host);
        peer.port = conn->port;
        Pending &p = add(conn->socket, conn->ssl, peer);
        conn->socket = SOAP_INVALID_SOCKET;
        conn->ssl = nullptr;
        p.request = std::move(tag.request);
        p.held = heap_bytes(p.request);
        p.messages = tag.messages;
        p.handshaken = true;
        p.deadline = p.since + request_;
        free_context(conn);
        if (live_ > room_) {
            make_room();
        }
    }
}

void Gatherer::compact() {
    table_.erase(std::remove_if(table_.begin(), table_.end(),
                                [](const std::unique_ptr<Pending> &p) { return p->gone; }),
                 table_.end());
}

void Gatherer::report(Clock::time_point now) {
    lines_.tick(inst_, now);
    if ((evicted_ == 0 && evicted_bytes_ == 0) || now - reported_ < std::chrono::seconds(1)) {
        return;
    }
    SOAPCL_LOG(VALT_LOG_INFO, 0,
               "soapcl %s: closed to make room: %llu connections for new ones, %llu for the bytes of "
               "others (the longest waiting without delivering a request); %zu connections being read",
               inst_.name.c_str(), static_cast<unsigned long long>(evicted_),
               static_cast<unsigned long long>(evicted_bytes_), live_);
    evicted_ = 0;
    evicted_bytes_ = 0;
    reported_ = now;
}

void Gatherer::run() {
    block_sigpipe_forever();
    name_thread(inst_, "g", 0);
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0 || !watch(inst_.gatherer_wake, &wake_mark, EPOLLIN, EPOLL_CTL_ADD) ||
        !watch(inst_.server_master->master, &listen_mark, EPOLLIN, EPOLL_CTL_ADD)) {
        SOAPCL_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "soapcl %s: the server cannot wait for its connections: %s",
                   inst_.name.c_str(), strerror(errno));
        return;
    }
    /* as many at once as the machine runs, at most one for each server thread */
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    stepped_elsewhere_ = steps_.start(std::min(cores, std::max(1u, inst_.config.num_slave_server_threads)));
    struct epoll_event events[256];
    while (!inst_.stopping.load()) {
        take_returned();
        take_stepped();
        const Clock::time_point now = Clock::now();
        /* connections move on as their bytes come (new and returned ones at
         * once: a returned one may hold its next request already), or end at
         * their deadline */
        Clock::time_point accepted = now;
        for (size_t i = 0; i < table_.size(); ++i) {
            Pending &p = *table_[i];
            if (!p.gone && p.due && !p.stepping) {
                p.due = false;
                advance(p);
                watch(p);
                /* handshakes take time: the listening queue (as short as its
                 * backlog) is emptied meanwhile too, so that no new
                 * connection is dropped by the kernel while a round runs */
                const Clock::time_point t = Clock::now();
                if (t - accepted >= kAcceptEvery && !accept_paused_) {
                    accept_burst();
                    accepted = t;
                }
            }
            if (!p.gone && !p.stepping && now >= p.deadline) {
                expire(p);
            }
        }
        compact();
        report(now);
        if (accept_paused_ && now >= accept_paused_until_ &&
            watch(inst_.server_master->master, &listen_mark, EPOLLIN, EPOLL_CTL_MOD)) {
            accept_paused_ = false;
        }
        Clock::time_point wake = now + std::chrono::seconds(1);
        if (accept_paused_) {
            wake = std::min(wake, accept_paused_until_);
        }
        for (const std::unique_ptr<Pending> &p : table_) {
            wake = std::min(wake, p->deadline);
        }
        const auto wait = std::chrono::duration_cast<milliseconds>(wake - now).count();
        const int n = epoll_wait(epoll_, events, 256, static_cast<int>(std::max<long long>(wait, 0) + 1));
        for (int i = 0; i < n; ++i) {
            void *mark = events[i].data.ptr;
            if (mark == &wake_mark) {
                uint64_t count;
                (void)!read(inst_.gatherer_wake, &count, sizeof count);
            } else if (mark == &listen_mark) {
                accept_burst();
            } else {
                /* moved on next round (a connection closed meanwhile is
                 * still in the table, marked gone) */
                static_cast<Pending *>(mark)->due = true;
            }
        }
    }
    steps_.stop();
    for (const std::unique_ptr<Pending> &p : table_) {
        if (!p->gone) {
            close(*p);
        }
    }
}

void gatherer_thread(Instance *inst) {
    Gatherer gatherer(*inst);
    gatherer.run();
}

/* Serves the connection's complete request on this server thread; a
 * connection kept alive goes back to the gatherer. */
void serve_request(Instance &inst, ServerSlot &slot, struct soap *conn) {
    ContextTag &tag = *tag_of(conn);
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        slot.socket = conn->socket;
    }
    tag.slot = &slot;
    /* a reset that came before the slot held the socket did not see it */
    if (inst.stopping.load()) {
        shutdown(conn->socket, SHUT_RDWR);
    }
    const uint32_t most = inst.settings.server_max_keep_alive;
    /* the serve loop counts down the messages the connection has left; the
     * last one is answered as the connection's last */
    conn->max_keep_alive = static_cast<int>(most - tag.messages);
    if (tag.messages + 1 >= most) {
        soap_clr_imode(conn, SOAP_IO_KEEPALIVE);
        soap_clr_omode(conn, SOAP_IO_KEEPALIVE);
    }
    tag.keep_alive = false;
    tag.begun = 0;
    const int rc = inst.serve(conn);
    ++tag.messages;
    /* what follows the served request stays for the next one, in a string
     * of its own size */
    const size_t before = heap_bytes(tag.request);
    std::string rest = tag.request.substr(std::min(tag.request_end, tag.request.size()));
    tag.request.swap(rest);
    std::string().swap(rest);
    count_held(inst, before, heap_bytes(tag.request));
    tag.request_pos = tag.request_end = 0;
    tag.slot = nullptr;
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        slot.socket = SOAP_INVALID_SOCKET;
    }
    if (rc == SOAP_OK && tag.keep_alive && tag.messages < most && soap_valid_socket(conn->socket) &&
        !inst.stopping.load()) {
        {
            std::lock_guard<std::mutex> lock(inst.server_mutex);
            inst.returned.push_back(conn);
        }
        wake_gatherer(inst);
        return;
    }
    end_connection(inst, conn);
}

void server_thread(Instance *inst, unsigned index) {
    block_sigpipe_forever();
    name_thread(*inst, "s", index);
    ServerSlot &slot = inst->server_slots[index];
    for (;;) {
        struct soap *conn;
        {
            std::unique_lock<std::mutex> lock(inst->server_mutex);
            inst->server_cv.wait(lock, [inst] { return !inst->ready.empty() || inst->stopping.load(); });
            if (inst->stopping.load()) {
                return;
            }
            conn = inst->ready.front();
            inst->ready.pop_front();
        }
        serve_request(*inst, slot, conn);
    }
}

} // namespace

void install_served_hooks(struct soap *soap) {
    ContextTag *tag = tag_of(soap);
    if (soap->fparse != served_parse) {
        tag->served_next_fparse = soap->fparse;
        soap->fparse = served_parse;
    }
    if (soap->fheader != served_header) {
        tag->served_next_fheader = soap->fheader;
        soap->fheader = served_header;
    }
    if (soap->fclose != served_close) {
        tag->served_next_fclose = soap->fclose;
        soap->fclose = served_close;
    }
    soap->fprepareinitrecv = served_begin;
}

int start_server(Instance &inst) {
    struct soap *master = inst.server_master;
    master->bind_flags = SO_REUSEADDR;
    const bool any = inst.settings.bind_address.empty();
    /* every address: "::" takes IPv6 and IPv4 alike; a host without IPv6
     * gets every IPv4 address */
    const char *host = any ? "::" : inst.settings.bind_address.c_str();
    /* The listening queue takes at least as many connections as the table of
     * connections being read: the kernel drops what does not fit (the peer
     * tries again a second later), while the gatherer would have taken it. */
    const int backlog = std::max(inst.config.server_backlog, static_cast<int32_t>(gathering_room()));
    SOAP_SOCKET sk = soap_bind(master, host, inst.config.server_port, backlog);
    if (!soap_valid_socket(sk) && any) {
        host = nullptr;
        sk = soap_bind(master, host, inst.config.server_port, backlog);
    }
    if (!soap_valid_socket(sk)) {
        SOAPCL_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "soapcl %s: cannot listen on %s port %d: %s",
                   inst.name.c_str(), host != nullptr ? host : "any address", inst.config.server_port,
                   fault_text(master).c_str());
        return VALT_ERR_FAILURE;
    }
    /* the gatherer takes every connection waiting, until there is none */
    fcntl(master->master, F_SETFL, fcntl(master->master, F_GETFL) | O_NONBLOCK);
    /* Sessions resume from the server's own cache, the ticket a peer keeps
     * (TLS 1.3 tickets go out right after the handshake) naming its entry.
     * A ticket that carried the session itself would cost every handshake
     * an encoding, a decoding and another encoding of the session with the
     * peer's certificate, a fifth of a short connection's time on the
     * server.  The cache is bounded (the oldest entries go first) and a
     * connection that delivered no request leaves no entry (Gatherer::close),
     * so that a flood of handshakes cannot grow it; a peer whose entry went
     * makes a full handshake again. */
    SSL_CTX_set_options(master->ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_session_cache_mode(master->ctx, SSL_SESS_CACHE_SERVER);
    SSL_CTX_sess_set_cache_size(master->ctx, kSessionCacheSize);
    /* a session of a verified peer resumes only in the context it began in */
    static const unsigned char session_context[] = "soapcl server";
    SSL_CTX_set_session_id_context(master->ctx, session_context, sizeof session_context - 1);
    /* One ticket for each handshake: a client resumes with one, and each
     * resumed handshake brings it the next. */
    SSL_CTX_set_num_tickets(master->ctx, 1);
    struct sockaddr_storage addr {};
    socklen_t len = sizeof addr;
    if (getsockname(master->master, reinterpret_cast<struct sockaddr *>(&addr), &len) == 0) {
        inst.bound_port = addr.ss_family == AF_INET6
                              ? ntohs(reinterpret_cast<struct sockaddr_in6 *>(&addr)->sin6_port)
                              : ntohs(reinterpret_cast<struct sockaddr_in *>(&addr)->sin_port);
    }
    inst.gatherer_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (inst.gatherer_wake < 0) {
        return VALT_ERR_NO_MEMORY;
    }
    const unsigned count = inst.config.num_slave_server_threads;
    inst.server_slots.reset(new (std::nothrow) ServerSlot[count]);
    if (!inst.server_slots) {
        return VALT_ERR_NO_MEMORY;
    }
    try {
        inst.gatherer = std::thread(gatherer_thread, &inst);
        for (unsigned i = 0; i < count; ++i) {
            inst.server_threads.emplace_back(server_thread, &inst, i);
        }
    } catch (const std::exception &) {
        SOAPCL_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "soapcl %s: cannot start server threads",
                   inst.name.c_str());
        return VALT_ERR_FAILURE;
    }
    return VALT_OK;
}

/* Caller has set inst.stopping. */
void stop_server(Instance &inst) {
    if (inst.gatherer_wake >= 0) {
        wake_gatherer(inst);
    }
    {
        /* a server thread between its test of stopping and its wait would
         * miss a notification sent without the lock */
        std::lock_guard<std::mutex> lock(inst.server_mutex);
    }
    inst.server_cv.notify_all();
    /* ends the sends of the connections being served at once */
    if (inst.server_slots) {
        for (uint32_t i = 0; i < inst.server_threads.size(); ++i) {
            ServerSlot &slot = inst.server_slots[i];
            std::lock_guard<std::mutex> lock(slot.mutex);
            if (soap_valid_socket(slot.socket)) {
                shutdown(slot.socket, SHUT_RDWR);
            }
        }
    }
    if (inst.gatherer.joinable()) {
        inst.gatherer.join();
    }
    for (std::thread &t : inst.server_threads) {
        t.join();
    }
    inst.server_threads.clear();
    for (struct soap *conn : inst.ready) {
        end_connection(inst, conn);
    }
    for (struct soap *conn : inst.returned) {
        end_connection(inst, conn);
    }
    inst.ready.clear();
    inst.returned.clear();
    if (inst.gatherer_wake >= 0) {
        close(inst.gatherer_wake);
        inst.gatherer_wake = -1;
    }
}

} // namespace soapcl
