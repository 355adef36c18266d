// HTTP keep-alive of the library's client connections: a series of requests to a device that keeps
// connections open goes over one connection, and one to a device that does not over one connection
// per request; a kept connection closes once idle longer than the setting and at reset; a device
// that drops a kept connection silently still gets the next request (sent again on a new
// connection when it was already on its way, if it only reads; a command is sent once and fails);
// a request that fails on a kept connection gives the result code it gives on a new one and the
// next starts on a new connection; a device whose certificate changed to an untrusted one is
// refused; and the setting's values.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dalocl_test_fixture.h"
#include "valt_vorn_dalocl_rpc_table.h"

namespace {

using namespace dalocl_test;

constexpr char kSetting[] = "VORN_DALOCL_KEEP_ALIVE_IDLE_MS";

// A request whose answer is checked against the device's identity.
int32_t get_identity(valt_vorn_dalocl_handle handle, const OneDevice &device)
{
    valt_vorn_dalocl_identity_params identity;
    std::memset(&identity, 0, sizeof identity);
    const int32_t rc = valt_vorn_dalocl_rpc_get_identity(handle, device.url.c_str(), &identity);
    vorn_device_sim_identity expected;
    vorn_device_sim_get_identity(device.sim, 0, &expected);
    if (rc == VALT_OK && expected.unique_id != identity.unique_id)
        return VALT_ERR_FAILURE;
    return rc;
}

size_t distinct(const std::vector<uint64_t> &ids)
{
    return std::set<uint64_t>(ids.begin(), ids.end()).size();
}

// Whether the device has seen its first connection end (it times service only then), within a
// wait far shorter than its own idle time-out of 10 s.
bool first_connection_ended(const OneDevice &device)
{
    for (int i = 0; i < 100; ++i) {
        std::vector<vorn_device_sim_request> log;
        if (vorn_device_sim_get_requests(device.sim, 0, &log) == VALT_OK && !log.empty() && log[0].service_us != 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

vorn_device_sim_fault fault_of(vorn_device_sim_fault_kind kind, uint32_t count)
{
    vorn_device_sim_fault fault;
    fault.kind = kind;
    fault.count = count;
    return fault;
}

// One connection, as a rediscovery's series runs; then four, where the connection kept open to the
// device is the one a request to it is given.
class KeepAlive : public LibraryTest, public ::testing::WithParamInterface<uint32_t> {
  protected:
    valt_vorn_soapcl_config config() const override { return test_config(GetParam()); }
};

TEST_P(KeepAlive, SeriesGoesOverOneConnectionOnlyToADeviceThatKeepsIt)
{
    OneDevice kept(certs().device, SimOptions().with_keep_alive());
    OneDevice closing(certs().device);
    const size_t mark = log_mark();
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(VALT_OK, get_identity(handle_, kept)) << i;
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(VALT_OK, get_identity(handle_, closing)) << i;
    EXPECT_EQ(std::vector<uint64_t>(6, kept.connections().at(0)), kept.connections());
    EXPECT_EQ(6u, distinct(closing.connections()));
    // the device that closes resumes the session of its first connection
    EXPECT_EQ((std::vector<bool>{false, true, true, true, true, true}), closing.resumed());
    // the device that closes says so: no request meets a closed connection
    EXPECT_EQ(0u, count(log_since(mark), "request sent again")) << log_since(mark);
}

// Requests to two keep-alive devices in turn: with one connection each request needs the context
// the other device's connection is kept on (a new connection every time, resumed); with more, each
// device keeps its own.
TEST_P(KeepAlive, RequestsToTwoDevicesInTurn)
{
    OneDevice first(certs().device, SimOptions().with_keep_alive());
    OneDevice second(certs().device, SimOptions().with_keep_alive());
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(VALT_OK, get_identity(handle_, first)) << i;
        ASSERT_EQ(VALT_OK, get_identity(handle_, second)) << i;
    }
    const size_t expected = GetParam() == 1 ? 4u : 1u;
    EXPECT_EQ(expected, distinct(first.connections()));
    EXPECT_EQ(expected, distinct(second.connections()));
}

// The device resets the connection after an answer that said it stays open, or reads the next
// request on it and closes without an answer: the request succeeds on a new connection, which the
// requests after it keep.
TEST_P(KeepAlive, ConnectionTheDeviceDroppedSilentlyServesNoLongerAndTheRequestSucceeds)
{
    struct Case {
        const char *name;
        vorn_device_sim_fault_kind kind;
        size_t requests_seen;  // by the device, for the four requests
        size_t least_resent;   // requests sent again by the library
    };
    // (the next request may be on its way before the reset arrives: it meets the reset instead of
    // an answer and is sent again)
    const Case cases[] = {
        {"reset after its answer", VORN_DEVICE_SIM_FAULT_RESET_AFTER_ANSWER, 4, 0},
        {"closed when the next request came", VORN_DEVICE_SIM_FAULT_CLOSE, 5, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OneDevice device(certs().device, SimOptions().with_keep_alive());
        const size_t mark = log_mark();
        ASSERT_EQ(VALT_OK, get_identity(handle_, device));
        ASSERT_EQ(VALT_OK, vorn_device_sim_set_fault(device.sim, 0, "getIdentity", fault_of(c.kind, 1)));
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(VALT_OK, get_identity(handle_, device)) << i;
        const std::vector<uint64_t> ids = device.connections();
        ASSERT_EQ(c.requests_seen, ids.size());
        // the last two requests share the new connection, which is not the first one
        EXPECT_EQ(ids[ids.size() - 1], ids[ids.size() - 2]);
        EXPECT_NE(ids.front(), ids.back());
        EXPECT_EQ(2u, distinct(ids));
        const size_t resent = count(log_since(mark), "request sent again on a new connection");
        EXPECT_LE(c.least_resent, resent) << log_since(mark);
        EXPECT_GE(1u, resent) << log_since(mark);
    }
}

// A device that ends a kept connection mid-request (also when asked again), cuts its answer short,
// answers garbage or stops answering: the result code of a new connection; the next request opens a
// new connection, which the one after it keeps.
TEST_P(KeepAlive, FailedRequestOnAKeptConnectionGivesItsCodeAndTheNextStartsClean)
{
    OneDevice device(certs().device, SimOptions().with_keep_alive());
    for (FailingAnswer c : failing_answers()) {
        SCOPED_TRACE(c.name);
        // a close before any answer byte has the library send the request once more on a new
        // connection: the device closes that one too
        if (c.fault.kind == VORN_DEVICE_SIM_FAULT_CLOSE)
            c.fault.count = 2;
        ASSERT_EQ(VALT_OK, vorn_device_sim_clear_requests(device.sim, 0));
        ASSERT_EQ(VALT_OK, get_identity(handle_, device));
        ASSERT_EQ(VALT_OK, get_identity(handle_, device));
        ASSERT_EQ(VALT_OK, vorn_device_sim_set_fault(device.sim, 0, "getIdentity", c.fault));
        EXPECT_EQ(c.expected, get_identity(handle_, device));
        const std::vector<uint64_t> before = device.connections();
        ASSERT_EQ(VALT_OK, get_identity(handle_, device));
        ASSERT_EQ(VALT_OK, get_identity(handle_, device));
        const std::vector<uint64_t> ids = device.connections();
        ASSERT_EQ(before.size() + 2, ids.size());
        EXPECT_EQ(ids[0], ids[1]);
        EXPECT_EQ(ids[ids.size() - 1], ids[ids.size() - 2]);
        EXPECT_EQ(0u, std::set<uint64_t>(before.begin(), before.end()).count(ids.back()));
    }
}

// The device reads a request on the kept connection and closes it (or resets it) without an
// answer, as when it restarts or drops a connection it kept too long. A read, whose record comes
// back, and the password check are sent once more on a new connection and succeed; a command
// (reset, download start, power control, session start, every set) is sent once and fails, for
// the device may have carried it out before it closed. Every identifier, and what the device's
// log shows.
TEST_P(KeepAlive, KeptConnectionClosedBeforeTheAnswerRepeatsOnlyReads)
{
    OneDevice device(certs().device, SimOptions().with_keep_alive());
    for (const vorn_device_sim_fault_kind kind : {VORN_DEVICE_SIM_FAULT_CLOSE, VORN_DEVICE_SIM_FAULT_DROP}) {
        for (const vorn_dalocl_rpc_info &row : vorn_dalocl_rpc_table) {
            SCOPED_TRACE(std::string(row.function) + (kind == VORN_DEVICE_SIM_FAULT_CLOSE ? ", closed" : ", reset"));
            const bool reads = vorn_dalocl_rpc_receives_record(row.direction) || row.id == VALT_VORN_DALOCL_RPC_CHECK_PASSWORD;
            ASSERT_EQ(VALT_OK, get_identity(handle_, device));  // the connection the request goes out on
            ASSERT_EQ(VALT_OK, vorn_device_sim_clear_requests(device.sim, 0));
            ASSERT_EQ(VALT_OK, vorn_device_sim_set_fault(device.sim, 0, row.operation, fault_of(kind, 1)));
            const size_t mark = log_mark();
            AnyRecord record;
            const int32_t rc = rpc_calls[row.id](handle_, device.url.c_str(), record.bytes);
            std::vector<vorn_device_sim_request> log;
            ASSERT_EQ(VALT_OK, vorn_device_sim_get_requests(device.sim, 0, &log));
            ASSERT_EQ(reads ? 2u : 1u, log.size());
            for (const vorn_device_sim_request &r : log)
                EXPECT_EQ(row.operation, r.operation);
            if (reads) {
                EXPECT_EQ(zero_record_result(row.id), rc);
                EXPECT_NE(log[0].connection, log[1].connection);
                EXPECT_EQ(1u, count(log_since(mark), "request sent again on a new connection"));
            } else {
                EXPECT_TRUE(rc == VALT_ERR_FAILURE || rc == VALT_ERR_TIMEOUT) << rc;
                EXPECT_EQ(1u, count(log_since(mark), "the request is not sent again"));
            }
            ASSERT_EQ(VALT_OK, vorn_device_sim_clear_faults(device.sim, 0));
        }
    }
}

// The kept connection ends when the device restarts with a certificate of an authority the library
// does not trust: the next request opens a new connection, whose certificate is refused.
TEST_P(KeepAlive, CertificateChangedToAnUntrustedOneIsRefused)
{
    uint16_t port = 0;
    std::string url;
    {
        OneDevice trusted(certs().device, SimOptions().with_keep_alive());
        ASSERT_EQ(VALT_OK, get_identity(handle_, trusted));
        ASSERT_EQ(VALT_OK, get_identity(handle_, trusted));
        ASSERT_EQ(1u, distinct(trusted.connections()));
        port = trusted.port;
        url = trusted.url;
    }
    {
        OneDevice rogue(certs().rogue, SimOptions().on(port).with_keep_alive());
        ASSERT_EQ(url, rogue.url);
        const size_t mark = log_mark();
        valt_vorn_dalocl_identity_params identity;
        EXPECT_EQ(VALT_ERR_FAILURE, valt_vorn_dalocl_rpc_get_identity(handle_, url.c_str(), &identity));
        EXPECT_EQ(VALT_ERR_FAILURE, valt_vorn_dalocl_rpc_get_identity(handle_, url.c_str(), &identity));
        EXPECT_EQ(2u, count(log_since(mark), "soap_call_tamsu__getIdentity failed"));
        EXPECT_TRUE(rogue.connections().empty());
    }
    OneDevice back(certs().device, SimOptions().on(port).with_keep_alive());
    EXPECT_EQ(VALT_OK, get_identity(handle_, back));
    EXPECT_EQ(VALT_OK, get_identity(handle_, back));
    EXPECT_EQ(1u, distinct(back.connections()));
}

INSTANTIATE_TEST_SUITE_P(Connections, KeepAlive, ::testing::Values(1u, 4u));

// The library started with the idle setting of the test.
class IdleSetting : public LibraryTest {
  protected:
    void SetUp() override
    {
        setenv(kSetting, idle_ms(), 1);
        LibraryTest::SetUp();
    }
    void TearDown() override
    {
        LibraryTest::TearDown();
        unsetenv(kSetting);
    }
    virtual const char *idle_ms() const = 0;
};

class ShortIdle : public IdleSetting {
    const char *idle_ms() const override { return "500"; }
};

TEST_F(ShortIdle, KeptConnectionClosesOnceIdleLongerAndTheNextRequestOpensANewOne)
{
    OneDevice device(certs().device, SimOptions().with_keep_alive());
    ASSERT_EQ(VALT_OK, get_identity(handle_, device));
    ASSERT_EQ(VALT_OK, get_identity(handle_, device));
    std::vector<vorn_device_sim_request> log;
    ASSERT_EQ(VALT_OK, vorn_device_sim_get_requests(device.sim, 0, &log));
    EXPECT_EQ(0, log.at(0).service_us) << "closed before it was idle";
    // closed by the library, not by the device's own time-out
    EXPECT_TRUE(first_connection_ended(device));
    ASSERT_EQ(VALT_OK, get_identity(handle_, device));
    const std::vector<uint64_t> ids = device.connections();
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
    // the connection closed as the device keeps its session: the new one resumes it
    EXPECT_EQ((std::vector<bool>{false, false, true}), device.resumed());
}

class LongIdle : public IdleSetting {
    const char *idle_ms() const override { return "600000"; }
};

TEST_F(LongIdle, ResetClosesTheKeptConnections)
{
    OneDevice device(certs().device, SimOptions().with_keep_alive());
    ASSERT_EQ(VALT_OK, get_identity(handle_, device));
    EXPECT_EQ(VALT_OK, valt_vorn_dalocl_close(handle_));
    EXPECT_EQ(VALT_OK, valt_vorn_dalocl_reset());
    initialised_ = false;
    EXPECT_TRUE(first_connection_ended(device));
}

TEST(KeepAliveSetting, ValuesFromOneToTenMinutesAreTakenOthersRefusedForTheDefault)
{
    struct Case {
        const char *text;
        unsigned used;
        bool refused;
    };
    const Case cases[] = {
        {"", 3000, false},       {"1", 1, false},          {"250", 250, false},
        {"600000", 600000, false}, {"0", 3000, true},        {"600001", 3000, true},
        {"-1", 3000, true},      {"abc", 3000, true},      {"12ms", 3000, true},
        {" 5", 3000, true},      {"+5", 3000, true},       {"99999999999999999999", 3000, true},
    };
    start_log();
    set_default_tls_settings();
    set_test_timeouts();
    const valt_vorn_soapcl_config config = test_config(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("value \"") + c.text + "\"");
        setenv(kSetting, c.text, 1);
        const size_t mark = log_mark();
        ASSERT_EQ(VALT_OK, valt_vorn_dalocl_init(&config));
        EXPECT_EQ(VALT_OK, valt_vorn_dalocl_reset());
        const std::string log = log_since(mark);
        EXPECT_EQ(1u, count(log, "connections kept while idle up to " + std::to_string(c.used) + " ms")) << log;
        EXPECT_EQ(c.refused ? 1u : 0u, count(log, std::string("setting ") + kSetting + " has invalid value"))
            << log;
    }
    unsetenv(kSetting);
}

}  // namespace
