// The library's TLS: devices are verified against the configured authority (and must present a
// certificate of it to send events), the library presents its certificate with its chain, a wrong
// pass phrase fails init, and the pass phrase never reaches the log.
#include <cstring>
#include <string>

#include "dalocl_test_fixture.h"

namespace {

using namespace dalocl_test;

int32_t get_identity(valt_vorn_dalocl_handle handle, const std::string &url)
{
    valt_vorn_dalocl_identity_params identity;
    return valt_vorn_dalocl_rpc_get_identity(handle, url.c_str(), &identity);
}

// A simulator whose devices present a certificate of an authority the library does not trust.
class RogueDevices : public LibraryTest {
  protected:
    static void SetUpTestSuite() { rogue_ = start_sim(certs().rogue); }
    static void TearDownTestSuite()
    {
        vorn_device_sim_destroy(rogue_);
        rogue_ = nullptr;
    }
    static vorn_device_sim *rogue_;
};
vorn_device_sim *RogueDevices::rogue_ = nullptr;

TEST_F(RogueDevices, UntrustedDeviceCertificateIsRefused)
{
    std::string url;
    ASSERT_EQ(VALT_OK, vorn_device_sim_url(rogue_, 0, &url));
    const size_t mark = log_mark();
    EXPECT_EQ(VALT_ERR_FAILURE, get_identity(handle_, url));
    EXPECT_EQ(1u, count(log_since(mark), "soap_call_tamsu__getIdentity failed"));
    std::vector<vorn_device_sim_request> log;
    ASSERT_EQ(VALT_OK, vorn_device_sim_get_requests(rogue_, 0, &log));
    EXPECT_TRUE(log.empty());
}

TEST_F(RogueDevices, UntrustedDeviceCannotSendEvents)
{
    EventRecorder recorder;
    const Registration registration(handle_, VALT_VORN_DALOCL_EVENT_ALL, EventRecorder::callback, &recorder);
    ASSERT_EQ(VALT_OK, registration.result());
    vorn_device_sim_event_result result;
    const int32_t rc = vorn_device_sim_send_event(rogue_, 0, event_url(), "eventVornHeartbeatStatus", "", &result);
    EXPECT_TRUE(rc != VALT_OK || result.soap_error != 0);
    // a trusted device is heard
    const uint32_t device = add_device(0, nullptr);
    ASSERT_EQ(VALT_OK, vorn_device_sim_send_event(sim(), device, event_url(), "eventVornHeartbeatStatus", "", &result));
    EXPECT_EQ(0, result.soap_error);
    ASSERT_TRUE(recorder.wait_for(1));
    EXPECT_EQ(1u, recorder.size());
}

// Init with other TLS settings than the working set.
class Settings : public ::testing::Test {
  protected:
    void SetUp() override
    {
        start_log();
        set_test_timeouts();
        device_ = add_device(0, &url_);
    }
    void TearDown() override
    {
        if (valt_vorn_dalocl_get_status_state(0, VALT_VORN_SOAPCL_STATE_RUNNING) == 1) {
            EXPECT_EQ(VALT_OK, valt_vorn_dalocl_reset());
        }
        set_default_tls_settings();
    }
    int32_t init()
    {
        const valt_vorn_soapcl_config config = test_config();
        return valt_vorn_dalocl_init(&config);
    }

    uint32_t device_ = 0;
    std::string url_;
};

TEST_F(Settings, WrongPassPhraseFailsInit)
{
    const std::string wrong = "wrong-" + certs().pass;
    const std::string wrong_file = write_file("wrong-pass", wrong + "\n");
    set_tls_settings(certs().ca, certs().library, "", wrong_file);
    const size_t mark = log_mark();
    EXPECT_EQ(VALT_ERR_FAILURE, init());
    valt_vorn_dalocl_handle handle = 0;
    EXPECT_EQ(VALT_ERR_STATE, valt_vorn_dalocl_open(&handle));
    const std::string log = log_since(mark);
    EXPECT_NE(std::string::npos, log.find("Can't read key file")) << log;
    EXPECT_EQ(0u, count(log, wrong));
}

TEST_F(Settings, CertificateWithItsChainIsPresented)
{
    // the devices know the root only: the intermediate must come with the library's certificate
    set_tls_settings(certs().ca, certs().chain, "", certs().pass_file);
    ASSERT_EQ(VALT_OK, init());
    valt_vorn_dalocl_handle handle = 0;
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_open(&handle));
    EXPECT_EQ(VALT_OK, get_identity(handle, url_));
}

TEST_F(Settings, PassPhraseNeverReachesTheLog)
{
    set_default_tls_settings();
    ASSERT_EQ(VALT_OK, init());
    valt_vorn_dalocl_handle handle = 0;
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_open(&handle));
    // with every message dumped as well
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_enable_soap_debug_log(1));
    EXPECT_EQ(VALT_OK, get_identity(handle, url_));
    valt_vorn_dalocl_provisioned_identity_params provisioned;
    EXPECT_EQ(VALT_OK, valt_vorn_dalocl_rpc_get_provisioned_identity(handle, url_.c_str(), &provisioned));
    vorn_device_sim_event_result result;
    EXPECT_EQ(VALT_OK, vorn_device_sim_send_event(sim(), device_, event_url(), "eventDeviceStatus", "", &result));
    EXPECT_EQ(VALT_OK, valt_vorn_dalocl_reset());
    const std::string log = read_file(log_path());
    EXPECT_NE(std::string::npos, log.find("getIdentity")) << "the dump was written";
    EXPECT_EQ(0u, count(log, certs().pass));
}

}  // namespace
