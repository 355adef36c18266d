// TLS session resumption of the library's client connections: a series of requests to one device
// resumes the first request's session, certificates are still verified in every full handshake, a
// device that resumes nothing, or cannot read the tickets it handed out, is served with full
// handshakes, and a failed request leaves the next one a clean start; and a standard TLS server
// that resumes by session tickets alone is resumed with, in TLS 1.2 and 1.3.
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "dalocl_standard_server.h"
#include "dalocl_test_fixture.h"

namespace {

using namespace dalocl_test;

int32_t get_identity(valt_vorn_dalocl_handle handle, const std::string &url)
{
    valt_vorn_dalocl_identity_params identity;
    return valt_vorn_dalocl_rpc_get_identity(handle, url.c_str(), &identity);
}

// One connection, so that the series goes over one context as a rediscovery's does; then four,
// where the cache serves whichever connection is free.
class Resumption : public LibraryTest, public ::testing::WithParamInterface<uint32_t> {
  protected:
    valt_vorn_soapcl_config config() const override { return test_config(GetParam()); }
};

TEST_P(Resumption, SeriesToOneDeviceResumesAfterTheFirstHandshake)
{
    OneDevice device(certs().device);
    ASSERT_NE(nullptr, device.sim);
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(VALT_OK, get_identity(handle_, device.url)) << i;
    EXPECT_EQ((std::vector<bool>{false, true, true, true, true, true}), device.resumed());
}

TEST_P(Resumption, DeviceThatResumesNothingIsServedWithFullHandshakes)
{
    OneDevice device(certs().device, SimOptions().without_resumption());
    ASSERT_NE(nullptr, device.sim);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(VALT_OK, get_identity(handle_, device.url)) << i;
    EXPECT_EQ(std::vector<bool>(4, false), device.resumed());
}

// The device's ticket is garbage to the device itself when it is offered back: it answers with a
// full handshake, the request succeeds, and so does every one after it.
TEST_P(Resumption, TicketTheDeviceCannotReadEndsInAFullHandshake)
{
    OneDevice device(certs().device, SimOptions().with_unreadable_tickets());
    ASSERT_NE(nullptr, device.sim);
    const size_t mark = log_mark();
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(VALT_OK, get_identity(handle_, device.url)) << i;
    EXPECT_EQ(std::vector<bool>(4, false), device.resumed());
    EXPECT_EQ(0u, count(log_since(mark), "failed")) << log_since(mark);
}

TEST_P(Resumption, CertificateChangedToAnUntrustedOneIsRefused)
{
    uint16_t port = 0;
    std::string url;
    {
        OneDevice trusted(certs().device);
        ASSERT_NE(nullptr, trusted.sim);
        ASSERT_EQ(VALT_OK, get_identity(handle_, trusted.url));
        ASSERT_EQ(VALT_OK, get_identity(handle_, trusted.url));
        ASSERT_EQ((std::vector<bool>{false, true}), trusted.resumed());
        port = trusted.port;
        url = trusted.url;
    }
    {
        // the same address now answers with a certificate of an authority the library does not trust
        OneDevice rogue(certs().rogue, SimOptions().on(port));
        ASSERT_NE(nullptr, rogue.sim);
        ASSERT_EQ(url, rogue.url);
        const size_t mark = log_mark();
        EXPECT_EQ(VALT_ERR_FAILURE, get_identity(handle_, url));
        EXPECT_EQ(VALT_ERR_FAILURE, get_identity(handle_, url));
        EXPECT_EQ(2u, count(log_since(mark), "soap_call_tamsu__getIdentity failed"));
        EXPECT_TRUE(rogue.resumed().empty());
    }
    OneDevice back(certs().device, SimOptions().on(port));
    ASSERT_NE(nullptr, back.sim);
    EXPECT_EQ(VALT_OK, get_identity(handle_, url));
    EXPECT_EQ(std::vector<bool>{false}, back.resumed());
}

// A device that ends the connection without an answer or mid-answer, answers garbage or stops answering: the codes of a
// full handshake, and the next request starts a new session.
TEST_P(Resumption, FailedRequestDropsTheSessionAndTheNextStartsClean)
{
    OneDevice device(certs().device);
    ASSERT_NE(nullptr, device.sim);
    for (const FailingAnswer &c : failing_answers()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(VALT_OK, vorn_device_sim_clear_requests(device.sim, 0));
        ASSERT_EQ(VALT_OK, get_identity(handle_, device.url));
        ASSERT_EQ(VALT_OK, get_identity(handle_, device.url));
        ASSERT_EQ(VALT_OK, vorn_device_sim_set_fault(device.sim, 0, "getIdentity", c.fault));
        EXPECT_EQ(c.expected, get_identity(handle_, device.url));
        EXPECT_EQ(VALT_OK, get_identity(handle_, device.url));
        EXPECT_EQ(VALT_OK, get_identity(handle_, device.url));
        // (the first request resumes the session of the case before)
        const std::vector<bool> resumed = device.resumed();
        ASSERT_EQ(5u, resumed.size());
        EXPECT_EQ((std::vector<bool>{true, true, false, true}), std::vector<bool>(resumed.begin() + 1, resumed.end()));
    }
}

INSTANTIATE_TEST_SUITE_P(Connections, Resumption, ::testing::Values(1u, 4u));

// ---- a standard TLS server ------------------------------------------------------------------

// The device's answer to getIdentity, as a standard server sends it.
std::string identity_answer()
{
    std::string body;
    const uint32_t device = add_device(0, nullptr);
    EXPECT_EQ(VALT_OK, vorn_device_sim_response_body(sim(), device, "getIdentity", "", &body));
    return http_answer(vorn_device_sim_envelope(body));
}

// A server that resumes by session tickets alone (s_server without its session cache), in either
// TLS version; the library keeps its connections open for the next request only briefly, and
// closes them itself in between, or the server closes them after each answer.
class StandardServerResumption : public LibraryTest,
                                 public ::testing::WithParamInterface<std::tuple<const char *, bool>> {
  protected:
    void adjust_settings() override { setenv("VORN_DALOCL_KEEP_ALIVE_IDLE_MS", "100", 1); }
    void TearDown() override
    {
        LibraryTest::TearDown();
        unsetenv("VORN_DALOCL_KEEP_ALIVE_IDLE_MS");
    }
    const char *version() const { return std::get<0>(GetParam()); }
    bool library_closes() const { return std::get<1>(GetParam()); }
};

TEST_P(StandardServerResumption, EveryNewConnectionResumesAndAnUntrustedCertificateIsStillRefused)
{
    std::string answer = identity_answer();
    if (!library_closes())
        answer.replace(answer.find("keep-alive"), 10, "close");
    int port = 0;
    std::string url;
    {
        StandardServer server(version(), certs().device, answer);
        ASSERT_TRUE(server.ready()) << server.output();
        port = server.port();
        url = server.url();
        for (size_t i = 1; i <= 4; ++i) {
            ASSERT_EQ(VALT_OK, get_identity(handle_, url)) << i << server.output();
            // each request on a connection of its own
            ASSERT_TRUE(server.closed(i)) << server.output();
        }
        EXPECT_EQ(3u, server.resumed_of(4)) << server.output();
    }
    // the same address now presents a certificate of an authority the library does not trust
    StandardServer rogue(version(), certs().rogue, answer, port);
    ASSERT_TRUE(rogue.ready()) << rogue.output();
    EXPECT_EQ(VALT_ERR_FAILURE, get_identity(handle_, url));
    EXPECT_EQ(VALT_ERR_FAILURE, get_identity(handle_, url));
    EXPECT_EQ(0u, rogue.requests()) << rogue.output();
}

INSTANTIATE_TEST_SUITE_P(VersionsAndClosers, StandardServerResumption,
                         ::testing::Combine(::testing::Values("-tls1_2", "-tls1_3"), ::testing::Bool()));

}  // namespace
