/* The server: one gatherer thread accepts connections and reads their
 * requests, all connections at once and without blocking (the TLS
 * handshake, the HTTP header and the body its header announces).  Only a
 * complete request, or one whose bytes ended, reaches a server thread, which
 * serves it from memory and sends the answer; a kept-alive connection then
 * goes back to the gatherer for its next request.  A connection that has not
 * delivered its request within the server's request time-out (counted from
 * its accept or its last answer) is closed, so slow or broken senders never
 * hold a server thread. */
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <string_view>

#include "soapcl_internal.h"

namespace soapcl {

namespace {

using Clock = std::chrono::steady_clock;

/* The master's own wait inside soap_accept, once poll saw a connection. */
constexpr uint32_t kAcceptWaitMs = 10;
/* Back-off after a failed accept (out of descriptors, for example). */
constexpr auto kAcceptErrorPause = std::chrono::milliseconds(100);
/* Connections whose requests are being read at once; beyond them new
 * connections wait in the listening backlog. */
constexpr size_t kMaxGathering = 128;
/* An HTTP header longer than this is handed over as it is (and refused). */
constexpr size_t kMaxHeader = 64 * 1024;

/* ---- HTTP framing ---------------------------------------------------- */

bool equals_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view trim(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) {
        v.remove_prefix(1);
    }
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) {
        v.remove_suffix(1);
    }
    return v;
}

/* The next line of data from pos (without its line end) and where the one
 * after it starts; false when the line has not ended yet. */
bool next_line(std::string_view data, size_t &pos, std::string_view &line) {
    const size_t end = data.find('\n', pos);
    if (end == std::string_view::npos) {
        return false;
    }
    line = data.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    pos = end + 1;
    return true;
}

bool parse_number(std::string_view text, int base, uint64_t &out) {
    if (text.empty() || text.size() > 15) {
        return false;
    }
    out = 0;
    for (char c : text) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                               : -1;
        if (digit < 0) {
            return false;
        }
        out = out * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    return true;
}

/* The end of a chunked body that starts at pos, 0 while it is incomplete. */
size_t chunked_end(std::string_view data, size_t pos, size_t max_body, bool &refused) {
    const size_t body = pos;
    std::string_view line;
    for (;;) {
        if (!next_line(data, pos, line)) {
            return 0;
        }
        uint64_t size = 0;
        if (!parse_number(trim(line.substr(0, line.find(';'))), 16, size) || size > max_body ||
            pos - body + size > max_body) {
            refused = true;
            return 0;
        }
        if (size == 0) {
            break;
        }
        if (data.size() < pos + size + 1) {
            return 0;
        }
        pos += size;
        if (!next_line(data, pos, line)) {
            return 0;
        }
    }
    /* trailer fields up to the empty line */
    do {
        if (!next_line(data, pos, line)) {
            return 0;
        }
    } while (!line.empty());
    return pos;
}

/* The length of the first request in data, or 0 while more bytes are
 * needed.  A request that cannot be framed, or whose header or body is
 * larger than allowed, is handed over whole, for the run time to refuse. */
size_t request_length(std::string_view data, size_t max_body) {
    size_t pos = 0;
    std::string_view line;
    bool chunked = false;
    bool has_length = false;
    bool refused = false;
    uint64_t length = 0;
    for (bool first = true;; first = false) {
        if (!next_line(data, pos, line)) {
            return data.size() > kMaxHeader ? data.size() : 0;
        }
        if (line.empty() && !first) {
            break;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string_view name = trim(line.substr(0, colon));
        const std::string_view value = trim(line.substr(colon + 1));
        if (equals_nocase(name, "Content-Length")) {
            has_length = true;
            refused = refused || !parse_number(value, 10, length);
        } else if (equals_nocase(name, "Transfer-Encoding")) {
            chunked = !equals_nocase(value, "identity");
        }
    }
    if (pos > kMaxHeader) {
        return data.size();
    }
    size_t end = pos; /* no body */
    if (chunked) {
        end = chunked_end(data, pos, max_body, refused);
    } else if (has_length && !refused) {
        refused = length > max_body;
        end = data.size() >= pos + length ? pos + static_cast<size_t>(length) : 0;
    }
    return refused ? data.size() : end;
}

/* ---- connections ----------------------------------------------------- */

/* A connection between its accept (or its last answer) and a complete
 * request. */
struct Gathering {
    struct soap *conn;
    Clock::time_point deadline;
    bool handshaken;
    short events;
};

std::string tls_error_text() {
    char text[256] = "";
    const unsigned long e = ERR_get_error();
    if (e != 0) {
        ERR_error_string_n(e, text, sizeof text);
    }
    ERR_clear_error();
    return text[0] != '\0' ? text : "connection ended";
}

/* Ends an accepted connection; quiet: without waiting for the peer's TLS
 * close (for one that did not deliver or that ended: the gatherer waits for
 * nobody). */
void end_connection(Instance &inst, struct soap *conn, bool quiet) {
    if (quiet && conn->ssl != nullptr) {
        SSL_set_quiet_shutdown(conn->ssl, 1);
    }
    soap_force_closesock(conn);
    free_context(conn);
    inst.busy_servers.fetch_sub(1);
}

void wake_gatherer(Instance &inst) {
    const uint64_t one = 1;
    (void)!write(inst.gatherer_wake, &one, sizeof one);
}

/* Where the request handed to a server thread ends; the bytes after it
 * stay for the next one. */
bool request_ready(Instance &inst, ContextTag &tag) {
    const size_t max_body = inst.settings.max_message_length;
    const size_t n = request_length(tag.request, max_body);
    if (n == 0) {
        return false;
    }
    tag.request_pos = 0;
    tag.request_end = n;
    return true;
}

enum class Step { wait, ready, drop };

/* Moves a connection on as far as its bytes go: handshake, then reading
 * until its request is complete. */
Step advance(Instance &inst, Gathering &g) {
    struct soap *conn = g.conn;
    ContextTag &tag = *tag_of(conn);
    SSL *ssl = conn->ssl;
    if (!g.handshaken) {
        ERR_clear_error();
        const int r = SSL_do_handshake(ssl);
        if (r != 1) {
            const int why = SSL_get_error(ssl, r);
            if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
                g.events = why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
                return Step::wait;
            }
            SOAPCL_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE,
                       "soapcl %s: TLS handshake with %s:%d refused: %s", inst.name.c_str(),
                       conn->host, conn->port, tls_error_text().c_str());
            return Step::drop;
        }
        if (inst.settings.verify_clients && SSL_get_verify_result(ssl) != X509_V_OK) {
            SOAPCL_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE,
                       "soapcl %s: TLS handshake with %s:%d refused: %s", inst.name.c_str(),
                       conn->host, conn->port,
                       X509_verify_cert_error_string(SSL_get_verify_result(ssl)));
            return Step::drop;
        }
        g.handshaken = true;
        conn->imode |= SOAP_ENC_SSL;
        conn->omode |= SOAP_ENC_SSL;
    }
    char buf[16384];
    while (!request_ready(inst, tag)) {
        ERR_clear_error();
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n > 0) {
            tag.request.append(buf, static_cast<size_t>(n));
            continue;
        }
        const int why = SSL_get_error(ssl, n);
        if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
            g.events = why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
            return Step::wait;
        }
        ERR_clear_error();
        /* the peer ended: what it sent is served as it is, and answered */
        if (tag.request.empty()) {
            return Step::drop;
        }
        tag.request_pos = 0;
        tag.request_end = tag.request.size();
        return Step::ready;
    }
    return Step::ready;
}

/* A new connection off the listening master, in the gathering set; false
 * when accept failed (logged once until an accept works again). */
bool accept_one(Instance &inst, std::vector<Gathering> &gathering, bool &reported) {
    struct soap *master = inst.server_master;
    const SOAP_SOCKET sk = soap_accept(master);
    if (!soap_valid_socket(sk)) {
        const bool failed = master->errnum != 0 && !inst.stopping.load();
        if (failed && !reported) {
            SOAPCL_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "soapcl %s: accept failed: %s",
                       inst.name.c_str(), fault_text(master).c_str());
        }
        reported = reported || failed;
        return !failed;
    }
    reported = false;
    struct soap *conn = copy_context(inst, master);
    master->socket = SOAP_INVALID_SOCKET; /* the copy owns it now */
    SSL *ssl = conn != nullptr ? SSL_new(conn->ctx) : nullptr;
    if (ssl == nullptr) {
        close(sk);
        if (conn != nullptr) {
            conn->socket = SOAP_INVALID_SOCKET;
            free_context(conn);
        }
        SOAPCL_LOG(VALT_LOG_FAILURE, VALT_ERR_NO_MEMORY, "soapcl %s: no memory for a connection",
                   inst.name.c_str());
        return true;
    }
    prepare_served_connection(inst, conn);
    conn->ssl = ssl; /* freed with the connection */
    /* a sender that ends its side without a TLS close still gets the answer
     * to what it sent */
    SSL_set_options(ssl, SSL_OP_IGNORE_UNEXPECTED_EOF);
    fcntl(sk, F_SETFL, fcntl(sk, F_GETFL) | O_NONBLOCK);
    SSL_set_fd(ssl, sk);
    SSL_set_accept_state(ssl);
    const auto bound = std::chrono::milliseconds(inst.settings.server_recv_timeout_ms);
    gathering.push_back(Gathering{conn, Clock::now() + bound, false, 0});
    inst.busy_servers.fetch_add(1);
    return true;
}

void hand_over(Instance &inst, struct soap *conn) {
    {
        std::lock_guard<std::mutex> lock(inst.server_mutex);
        inst.ready.push_back(conn);
    }
    inst.server_cv.notify_one();
}

void gatherer_thread(Instance *inst) {
    block_sigpipe_forever();
    name_thread(*inst, "g", 0);
    const auto bound = std::chrono::milliseconds(inst->settings.server_recv_timeout_ms);
    std::vector<Gathering> gathering;
    std::vector<struct pollfd> fds;
    bool reported = false;
    Clock::time_point accept_paused_until{};
    while (!inst->stopping.load()) {
        {
            std::lock_guard<std::mutex> lock(inst->server_mutex);
            for (struct soap *conn : inst->returned) {
                gathering.push_back(Gathering{conn, Clock::now() + bound, true, 0});
            }
            inst->returned.clear();
        }
        const Clock::time_point now = Clock::now();
        /* connections move on as their bytes come (events 0: new, returned
         * or woken by poll; a returned one may hold its next request
         * already), or end at their deadline */
        for (size_t i = 0; i < gathering.size();) {
            Gathering &g = gathering[i];
            Step step = Step::wait;
            if (g.events == 0) {
                step = advance(*inst, g);
            }
            if (step == Step::wait && now >= g.deadline) {
                SOAPCL_LOG(VALT_LOG_FAILURE, VALT_ERR_TIMEOUT,
                           "soapcl %s: %s:%d sent no complete request within %u ms; connection closed",
                           inst->name.c_str(), g.conn->host, g.conn->port,
                           inst->settings.server_recv_timeout_ms);
                step = Step::drop;
            }
            if (step == Step::wait) {
                ++i;
                continue;
            }
            if (step == Step::ready) {
                hand_over(*inst, g.conn);
            } else {
                end_connection(*inst, g.conn, true);
            }
            g = gathering.back();
            gathering.pop_back();
        }
        fds.clear();
        fds.push_back({inst->gatherer_wake, POLLIN, 0});
        const bool can_accept = gathering.size() < kMaxGathering && now >= accept_paused_until;
        fds.push_back({can_accept ? inst->server_master->master : -1, POLLIN, 0});
        Clock::time_point wake = now + std::chrono::seconds(1);
        for (const Gathering &g : gathering) {
            fds.push_back({g.conn->socket, g.events, 0});
            wake = std::min(wake, g.deadline);
        }
        if (!can_accept && gathering.size() < kMaxGathering) {
            wake = std::min(wake, accept_paused_until);
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
        if (poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait, 0) + 1)) < 0) {
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            uint64_t count;
            (void)!read(inst->gatherer_wake, &count, sizeof count);
        }
        if ((fds[1].revents & POLLIN) != 0 && !accept_one(*inst, gathering, reported)) {
            accept_paused_until = Clock::now() + kAcceptErrorPause;
        }
        /* connections with bytes (or a closed end) are advanced next round */
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents != 0) {
                gathering[i - 2].events = 0;
            }
        }
    }
    for (Gathering &g : gathering) {
        end_connection(*inst, g.conn, true);
    }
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
    const int rc = inst.serve(conn);
    ++tag.messages;
    tag.request.erase(0, tag.request_end);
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
    end_connection(inst, conn, false);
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

int start_server(Instance &inst) {
    struct soap *master = inst.server_master;
    master->bind_flags = SO_REUSEADDR;
    master->accept_timeout = gsoap_timeout(kAcceptWaitMs);
    const bool any = inst.settings.bind_address.empty();
    /* every address: "::" takes IPv6 and IPv4 alike; a host without IPv6
     * gets every IPv4 address */
    const char *host = any ? "::" : inst.settings.bind_address.c_str();
    SOAP_SOCKET sk = soap_bind(master, host, inst.config.server_port, inst.config.server_backlog);
    if (!soap_valid_socket(sk) && any) {
        host = nullptr;
        sk = soap_bind(master, host, inst.config.server_port, inst.config.server_backlog);
    }
    if (!soap_valid_socket(sk)) {
        SOAPCL_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "soapcl %s: cannot listen on %s port %d: %s",
                   inst.name.c_str(), host != nullptr ? host : "any address", inst.config.server_port,
                   fault_text(master).c_str());
        return VALT_ERR_FAILURE;
    }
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
        end_connection(inst, conn, true);
    }
    for (struct soap *conn : inst.returned) {
        end_connection(inst, conn, true);
    }
    inst.ready.clear();
    inst.returned.clear();
    if (inst.gatherer_wake >= 0) {
        close(inst.gatherer_wake);
        inst.gatherer_wake = -1;
    }
}

} // namespace soapcl
