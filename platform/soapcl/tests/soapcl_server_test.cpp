/* Server threads: keep-alive, memory per message and the request-read
 * time-out. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "soapcl_fixture.h"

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

} // namespace
