/* Server threads: keep-alive, memory per message and the request-read
 * time-out; the gatherer under connections that deliver nothing: its
 * table, the handshake's deadline, the bound on the bytes it holds. */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "soapcl_fixture.h"
#include "soapcl_flood.h"

using namespace soapcl_test;

namespace {

/* A gSOAP peer outside the layer; its writes must not kill the test. */
class RawPeer {
  public:
    explicit RawPeer(bool keep_alive) {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, &old_);
        const Material &m = material();
        soap_ = soap_new1(SOAP_C_UTFSTRING | (keep_alive ? SOAP_IO_KEEPALIVE : 0));
        soap_ssl_client_context(soap_, SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION | SOAP_SSL_SKIP_HOST_CHECK |
                                           SOAP_SSL_NO_DEFAULT_CA_PATH,
                                m.client.c_str(), m.pass.c_str(), m.ca.c_str(), nullptr, nullptr);
        soap_->recv_timeout = 10;
    }
    ~RawPeer() {
        soap_destroy(soap_);
        soap_end(soap_);
        soap_free(soap_);
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    RawPeer(const RawPeer &) = delete;
    RawPeer &operator=(const RawPeer &) = delete;
    int echo(const std::string &url, const char *text) {
        t__echoResponse r{};
        return soap_call_t__echo(soap_, url.c_str(), "", const_cast<char *>(text), 0, &r);
    }

  private:
    struct soap *soap_;
    sigset_t old_{};
};

TEST(Server, KeptAliveConnectionServesEveryMessageAndReleasesEach) {
    reset_server_state();
    valt_vorn_soapcl_options opt = fast_options();
    opt.server_max_keep_alive = 3;
    TestInstance inst;
    ASSERT_EQ(inst.init("vornci", make_config(0, 1), server_tls(), opt), VALT_OK);
    RawPeer peer(true);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(peer.echo(inst.url(), "again"), SOAP_OK) << i;
    }
    std::lock_guard<std::mutex> lock(server_state().mutex);
    const std::vector<ContextInfo> &seen = server_state().seen;
    ASSERT_EQ(seen.size(), 5u);
    /* several messages share a connection, and its count is bounded */
    EXPECT_EQ(seen[0].peer_port, seen[1].peer_port);
    EXPECT_EQ(seen[1].peer_port, seen[2].peer_port);
    /* the third answer ended the connection */
    EXPECT_NE(seen[2].peer_port, seen[3].peer_port);
    EXPECT_EQ(seen[3].peer_port, seen[4].peer_port);
    for (const ContextInfo &c : seen) {
        EXPECT_TRUE(c.serveloop); /* releases what each message read */
    }
}

/* A connection that never sends its request does not hold the only server
 * thread longer than the receive time-out. */
TEST(Server, SilentConnectionIsDroppedAfterTheReceiveTimeOut) {
    reset_server_state();
    valt_vorn_soapcl_options opt = fast_options();
    opt.server_recv_timeout_ms = 300;
    opt.connect_timeout_ms = 20000;
    TestInstance inst;
    ASSERT_EQ(inst.init("vornci", make_config(1, 1), server_tls(), opt), VALT_OK);

    const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(inst.port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    /* connected first, so the only server thread takes it first */
    ASSERT_EQ(connect(silent, reinterpret_cast<struct sockaddr *>(&a), sizeof a), 0);

    std::string answer;
    EXPECT_EQ(echo(inst.open(), inst.url(), "next", 0, &answer), VALT_OK);
    EXPECT_EQ(answer, "next");
    char byte;
    EXPECT_EQ(recv(silent, &byte, 1, 0), 0); /* the server closed it */
    close(silent);
}

/* A TCP connection to the loopback port, connected (-1 when it failed). */
int tcp_connection(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* Whether the server closed the socket within the time (it sent nothing
 * but the end, or a TLS alert and the end). */
bool closed_within(int fd, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        struct pollfd p = {fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
            return true;
        }
    }
}

/* A client with the test's client certificate over a plain OpenSSL
 * connection: bytes as they are, no SOAP; it offers session to resume, if
 * any. */
class TlsPeer {
  public:
    explicit TlsPeer(int port, SSL_SESSION *session = nullptr) : fd_(tcp_connection(port)) {
        const Material &m = material();
        ctx_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_default_passwd_cb(ctx_, test_pass_cb);
        SSL_CTX_set_default_passwd_cb_userdata(ctx_, const_cast<char *>(m.pass.c_str()));
        if (fd_ < 0 || SSL_CTX_load_verify_locations(ctx_, m.ca.c_str(), nullptr) != 1 ||
            SSL_CTX_use_certificate_chain_file(ctx_, m.client.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, m.client.c_str(), SSL_FILETYPE_PEM) != 1) {
            return;
        }
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        if (session != nullptr) {
            SSL_set_session(ssl_, session);
            unsigned int length = 0;
            const unsigned char *id = SSL_SESSION_get_id(session, &length);
            offered_.assign(id, id + length);
        }
        if (SSL_connect(ssl_) != 1) {
            SSL_free(ssl_);
            ssl_ = nullptr;
        }
        ERR_clear_error();
    }
    ~TlsPeer() {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    TlsPeer(const TlsPeer &) = delete;
    TlsPeer &operator=(const TlsPeer &) = delete;
    bool connected() const { return ssl_ != nullptr; }
    bool send(const std::string &bytes) {
        return ssl_ != nullptr && SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
                                      static_cast<int>(bytes.size());
    }
    int fd() const { return fd_; }
    bool resumed() const { return ssl_ != nullptr && SSL_session_reused(ssl_) == 1; }
    /* The session the server's ticket lets the next connection resume (to
     * be freed by the caller); null when none came within a second. */
    SSL_SESSION *ticket() {
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (ssl_ != nullptr && std::chrono::steady_clock::now() < until) {
            SSL_SESSION *session = SSL_get1_session(ssl_);
            unsigned int length = 0;
            const unsigned char *id = session != nullptr ? SSL_SESSION_get_id(session, &length) : nullptr;
            /* a resumed connection holds the offered session until the new ticket came */
            const bool offered = id != nullptr && std::vector<unsigned char>(id, id + length) == offered_;
            if (session != nullptr && SSL_SESSION_has_ticket(session) == 1 && !offered) {
                /* a copy: the connection's end without a TLS close marks its own not resumable */
                SSL_SESSION *copy = SSL_SESSION_dup(session);
                SSL_SESSION_free(session);
                return copy;
            }
            SSL_SESSION_free(session);
            /* the ticket comes after the handshake: reading takes it in */
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 50) == 1) {
                char byte;
                if (SSL_read(ssl_, &byte, 1) <= 0 && SSL_get_error(ssl_, -1) != SSL_ERROR_WANT_READ) {
                    ERR_clear_error();
                }
            }
        }
        return nullptr;
    }

  private:
    int fd_;
    SSL_CTX *ctx_ = nullptr;
    SSL *ssl_ = nullptr;
    std::vector<unsigned char> offered_; /* the id of the session offered */
};

size_t count_of(const std::string &text, const std::string &needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

/* A connection that does not finish its TLS handshake is closed at a
 * deadline of its own (a sixth of the request's, here 500 ms), one that did
 * finish it at the request's. */
TEST(Gatherer, AHandshakeHasADeadlineOfItsOwn) {
    valt_vorn_soapcl_options opt = fast_options();
    opt.server_recv_timeout_ms = 3000;
    TestInstance inst;
    ASSERT_EQ(inst.init("vornci", make_config(1, 1), server_tls(), opt), VALT_OK);
    const size_t log_before = read_log().size();
    const auto start = std::chrono::steady_clock::now();
    const int silent = tcp_connection(inst.port());
    ASSERT_GE(silent, 0);
    TlsPeer shaken(inst.port());
    ASSERT_TRUE(shaken.connected());
    EXPECT_TRUE(closed_within(silent, std::chrono::milliseconds(2000)));
    const auto closed_after = std::chrono::steady_clock::now() - start;
    EXPECT_GE(closed_after, std::chrono::milliseconds(400));
    EXPECT_LT(closed_after, std::chrono::milliseconds(2000));
    /* the connection that shook hands is still open, and is closed at the request's deadline */
    EXPECT_FALSE(closed_within(shaken.fd(), std::chrono::milliseconds(1000)));
    EXPECT_TRUE(closed_within(shaken.fd(), std::chrono::milliseconds(3000)));
    close(silent);
    const std::string log = read_log().substr(log_before);
    EXPECT_EQ(count_of(log, "did not complete its TLS handshake within 500 ms; connection closed"), 1u) << log;
    EXPECT_EQ(count_of(log, "sent no complete request within 3000 ms; connection closed"), 1u) << log;
}

/* A peer that delivers its requests resumes its session on its next
 * connections: each handshake the server completes leaves a ticket that
 * names the session it keeps.  A connection that delivers none leaves no
 * session to resume, so that a flood of handshakes keeps nothing. */
TEST(Server, APeerResumesItsSessionWithTheTicketOfItsLastHandshake) {
    TestInstance inst;
    ASSERT_EQ(inst.init("vornci", make_config(1, 1), server_tls(), fast_options()), VALT_OK);
    const std::string request = "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\n<x/>";
    /* whether a connection offering session resumed, and the next session (or null) */
    const auto connect = [&](SSL_SESSION *session, SSL_SESSION **next) {
        TlsPeer peer(inst.port(), session);
        SSL_SESSION_free(session);
        *next = peer.connected() && peer.send(request) ? peer.ticket() : nullptr;
        return peer.resumed();
    };
    SSL_SESSION *session = nullptr;
    EXPECT_FALSE(connect(nullptr, &session));
    for (int n = 0; n < 2; ++n) {
        ASSERT_NE(session, nullptr) << "connection " << n + 1;
        EXPECT_TRUE(connect(session, &session)) << "connection " << n + 2;
    }
    ASSERT_NE(session, nullptr);
    SSL_SESSION *silent = nullptr;
    {
        TlsPeer peer(inst.port(), session);
        SSL_SESSION_free(session);
        EXPECT_TRUE(peer.resumed());
        silent = peer.ticket();
    }
    ASSERT_NE(silent, nullptr);
    /* the server drops it once it has seen the connection end */
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    SSL_SESSION *after = nullptr;
    EXPECT_FALSE(connect(silent, &after)) << "the session of a connection without a request resumed";
    SSL_SESSION_free(after);
}

/* When the table of connections being read is full, each new connection
 * closes the one that has waited longest; the table's room is a quarter of
 * the descriptor limit, at most 1024, and a valid request still goes. */
TEST(Gatherer, AFullTableClosesTheLongestWaiting) {
    ASSERT_GE(raise_descriptor_limit(8192), 4096u) << "the test needs 4096 descriptors";
    constexpr size_t kRoom = 1024;
    constexpr size_t kMore = 8;
    valt_vorn_soapcl_options opt = fast_options();
    opt.server_recv_timeout_ms = 60000; /* a handshake deadline of 5 s */
    TestInstance inst;
    ASSERT_EQ(inst.init("vornci", make_config(1, 1), server_tls(), opt), VALT_OK);
    const size_t log_before = read_log().size();
    std::vector<int> idle;
    for (size_t i = 0; i < kRoom + kMore; ++i) {
        idle.push_back(tcp_connection(inst.port()));
        ASSERT_GE(idle.back(), 0);
        /* one at a time into the table, so that its order is theirs */
        const int32_t expected = static_cast<int32_t>(std::min(i + 1, kRoom));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (valt_vorn_soapcl_get_status_state(inst.word, VALT_VORN_SOAPCL_STATE_BUSY_SERVERS) != expected &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        ASSERT_EQ(valt_vorn_soapcl_get_status_state(inst.word, VALT_VORN_SOAPCL_STATE_BUSY_SERVERS), expected) << i;
    }
    for (size_t i = 0; i < idle.size(); ++i) {
        EXPECT_EQ(closed_within(idle[i], std::chrono::milliseconds(i < kMore ? 1000 : 0)), i < kMore) << i;
    }
    /* a request still goes, and it closes the longest waiting in turn */
    std::string answer;
    EXPECT_EQ(echo(inst.open(), inst.url(), "through", 0, &answer), VALT_OK);
    EXPECT_EQ(answer, "through");
    EXPECT_TRUE(closed_within(idle[kMore], std::chrono::milliseconds(1000)));
    for (int fd : idle) {
        close(fd);
    }
    EXPECT_TRUE(wait_until([&] { return read_log().find("closed to make room", log_before) != std::string::npos; }))
        << read_log().substr(log_before);
}

/* The bytes held for requests not yet complete are bounded across the
 * connections (here twice the message bound of 1 MiB): senders that stop
 * within their bodies are closed, the longest waiting first, so that the
 * newer ones can go on; a valid request still goes. */
TEST(Gatherer, BytesHeldForRequestsAreBoundedAcrossConnections) {
    valt_vorn_soapcl_options opt = fast_options();
    opt.max_message_length = 1 << 20;
    TestInstance inst;
    ASSERT_EQ(inst.init("vornci", make_config(1, 1), server_tls(), opt), VALT_OK);
    const size_t log_before = read_log().size();
    const std::string part = "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(1000 * 1000) +
                             "\r\n\r\n" + std::string(900 * 1000, ' ');
    std::vector<std::unique_ptr<TlsPeer>> senders;
    for (int i = 0; i < 4; ++i) {
        senders.push_back(std::make_unique<TlsPeer>(inst.port()));
        ASSERT_TRUE(senders.back()->connected());
        ASSERT_TRUE(senders.back()->send(part));
        /* read whole before the next one comes */
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    /* 4 x 900 kB do not fit in 2 MiB: the first two went, the last two stay */
    EXPECT_TRUE(closed_within(senders[0]->fd(), std::chrono::milliseconds(1000)));
    EXPECT_TRUE(closed_within(senders[1]->fd(), std::chrono::milliseconds(1000)));
    EXPECT_FALSE(closed_within(senders[2]->fd(), std::chrono::milliseconds(0)));
    EXPECT_FALSE(closed_within(senders[3]->fd(), std::chrono::milliseconds(0)));
    std::string answer;
    EXPECT_EQ(echo(inst.open(), inst.url(), "small", 0, &answer), VALT_OK);
    EXPECT_EQ(answer, "small");
    /* the sender that stays completes its request, and is answered */
    EXPECT_TRUE(senders[3]->send(std::string(100 * 1000, ' ')));
    EXPECT_TRUE(closed_within(senders[3]->fd(), std::chrono::milliseconds(5000)));
    EXPECT_TRUE(wait_until([&] { return read_log().find("for the bytes of others", log_before) != std::string::npos; }))
        << read_log().substr(log_before);
}

} // namespace
