// The library's life cycle in one process: nothing reaches the connection layer or a device while
// it is not initialised, a second init is refused, and init, open, close, reset and a new init
// follow each other; the functions that need no init, and the build id.
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dalocl_test_fixture.h"
#include "valt_vorn_dalocl_rpc_table.h"

namespace {

using namespace dalocl_test;

// Every function that needs init, with arguments the connection layer would take.
std::vector<std::pair<const char *, std::function<int32_t()>>> frame_calls(valt_vorn_dalocl_handle handle)
{
    // The calls run after this function has returned, so the handle that open writes to needs
    // static storage; a plain local would be gone by then. Static storage also lets the open
    // lambda name it without a capture.
    static valt_vorn_dalocl_handle out;
    // Neither lambda captures anything, so each converts to the plain function pointer that the
    // register functions take.
    const auto cback = [](void *, uint32_t, uint32_t, uint32_t, void *, uint32_t) {};
    const auto rpc_cback = [](void *, uint32_t, uint32_t, int32_t) {};
    return {
        {"open", [] { return valt_vorn_dalocl_open(&out); }},
        {"close", [handle] { return valt_vorn_dalocl_close(handle); }},
        {"reset", [] { return valt_vorn_dalocl_reset(); }},
        {"register_event_cback", [=] { return valt_vorn_dalocl_register_event_cback(handle, 1, cback, nullptr); }},
        {"deregister_event_cback", [=] { return valt_vorn_dalocl_deregister_event_cback(handle); }},
        {"register_rpc_cback", [=] { return valt_vorn_dalocl_register_rpc_cback(handle, rpc_cback, nullptr); }},
        {"deregister_rpc_cback", [=] { return valt_vorn_dalocl_deregister_rpc_cback(handle); }},
        {"get_status_state", [] { return valt_vorn_dalocl_get_status_state(0, VALT_VORN_SOAPCL_STATE_RUNNING); }},
        {"get_status_config", [] { return valt_vorn_dalocl_get_status_config(0, VALT_VORN_SOAPCL_CONFIG_SERVER_PORT); }},
        {"enable_soap_debug_log", [] { return valt_vorn_dalocl_enable_soap_debug_log(1); }},
    };
}

// Every function that needs init refuses with -503, and no device hears of it.
void expect_not_initialised(valt_vorn_dalocl_handle handle, uint32_t device, const std::string &url)
{
    // Empties the device's log first, since a test may already have sent it requests; the check at
    // the end then covers only the calls made here.
    vorn_device_sim_clear_requests(sim(), device);
    for (const auto &call : frame_calls(handle))
        EXPECT_EQ(VALT_ERR_STATE, call.second()) << call.first;
    // One record buffer serves every identifier. The call is looked up by the row's id, not by its
    // place in the table.
    AnyRecord record;
    for (const vorn_dalocl_rpc_info &row : vorn_dalocl_rpc_table)
        EXPECT_EQ(VALT_ERR_STATE, rpc_calls[row.id](handle, url.c_str(), record.bytes)) << row.function;
    // The result codes alone would not show that nothing was sent; the device's empty log does.
    EXPECT_TRUE(requests(device).empty());
}

// Fills the record with 0x5a before the call, so an identifier the library left unwritten would
// not pass for the device's own. The caller's string is assigned only on VALT_OK and otherwise
// keeps its value.
int32_t get_identity(valt_vorn_dalocl_handle handle, const std::string &url, std::string *unique_id = nullptr)
{
    valt_vorn_dalocl_identity_params identity;
    std::memset(&identity, 0x5a, sizeof identity);
    const int32_t rc = valt_vorn_dalocl_rpc_get_identity(handle, url.c_str(), &identity);
    if (unique_id && rc == VALT_OK)
        *unique_id = identity.unique_id;
    return rc;
}

// Sets up the log, the settings and one simulated device but does not initialise the library: each
// test starts uninitialised and makes its own init calls.
class Lifecycle : public ::testing::Test {
  protected:
    void SetUp() override
    {
        start_log();
        set_default_tls_settings();
        set_test_timeouts();
        device_ = add_device(0, &url_);
        ASSERT_EQ(VALT_OK, vorn_device_sim_get_identity(sim(), device_, &identity_));
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test early with the library still running, which would make the
        // next test's init fail. The comparison with 1 matters: when not initialised this call
        // returns the non-zero VALT_ERR_STATE, which a plain truth test would take for running.
        if (valt_vorn_dalocl_get_status_state(0, VALT_VORN_SOAPCL_STATE_RUNNING) == 1)
            valt_vorn_dalocl_reset();
    }

    uint32_t device_ = 0;
    std::string url_;
    vorn_device_sim_identity identity_;
};

TEST_F(Lifecycle, InitOpenCloseResetAndInitAgain)
{
    // The handle is arbitrary. An initialised library answers a stale handle with
    // VALT_ERR_INVALID, so getting VALT_ERR_STATE here shows that the missing init is reported
    // ahead of the bad handle.
    expect_not_initialised(12345, device_, url_);

    const valt_vorn_soapcl_config config = test_config();
    size_t mark = log_mark();
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_init(&config));
    EXPECT_EQ(1u, count(log_since(mark), "DALOCL initialized"));
    // a second init is refused and the running instance stays
    EXPECT_EQ(VALT_ERR_STATE, valt_vorn_dalocl_init(&config));
    EXPECT_EQ(1, valt_vorn_dalocl_get_status_state(0, VALT_VORN_SOAPCL_STATE_RUNNING));

    valt_vorn_dalocl_handle first = 0;
    mark = log_mark();
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_open(&first));
    EXPECT_EQ(1u, count(log_since(mark), "DALOCL opened"));
    std::string unique_id;
    EXPECT_EQ(VALT_OK, get_identity(first, url_, &unique_id));
    EXPECT_EQ(identity_.unique_id, unique_id);
    mark = log_mark();
    EXPECT_EQ(VALT_OK, valt_vorn_dalocl_close(first));
    EXPECT_EQ(1u, count(log_since(mark), "DALOCL closed"));
    // the connection layer's own refusal of a closed handle comes back unchanged and unlogged
    EXPECT_EQ(VALT_ERR_INVALID, valt_vorn_dalocl_close(first));

    valt_vorn_dalocl_handle second = 0;
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_open(&second));
    mark = log_mark();
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_reset());
    EXPECT_EQ(1u, count(log_since(mark), "DALOCL reset"));
    // This handle was still open at the reset, and it too now gets VALT_ERR_STATE. After the next
    // init the same handle gets VALT_ERR_INVALID instead.
    expect_not_initialised(second, device_, url_);

    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_init(&config));
    // handles end with the instance
    EXPECT_EQ(VALT_ERR_INVALID, get_identity(second, url_));
    valt_vorn_dalocl_handle third = 0;
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_open(&third));
    EXPECT_EQ(VALT_OK, get_identity(third, url_));
    EXPECT_EQ(VALT_OK, valt_vorn_dalocl_close(third));
    EXPECT_EQ(VALT_OK, valt_vorn_dalocl_reset());
    EXPECT_EQ(VALT_ERR_STATE, valt_vorn_dalocl_reset());
}

// The failing inits follow each other with no reset between them, and each must give its own code.
// Had one left the library initialised, the next would return VALT_ERR_STATE, as a second init
// does.
TEST_F(Lifecycle, FailedInitLeavesTheLibraryUninitialised)
{
    // a layer refusal (no server threads for an enabled server) and a TLS failure (no CA setting)
    valt_vorn_soapcl_config bad = test_config();
    bad.num_slave_server_threads = 0;
    EXPECT_EQ(VALT_ERR_INVALID, valt_vorn_dalocl_init(&bad));
    EXPECT_EQ(VALT_ERR_NULL, valt_vorn_dalocl_init(nullptr));
    set_tls_settings("", certs().library, "", certs().pass_file);
    const valt_vorn_soapcl_config config = test_config();
    EXPECT_EQ(VALT_ERR_FAILURE, valt_vorn_dalocl_init(&config));
    // A timeout that is not a number. The default TLS settings are put back before the init, so
    // the code changes from VALT_ERR_FAILURE to VALT_ERR_INVALID and can only come from this
    // value.
    setenv("VORN_DALOCL_RECV_TIMEOUT_MS", "soon", 1);
    set_default_tls_settings();
    EXPECT_EQ(VALT_ERR_INVALID, valt_vorn_dalocl_init(&config));
    set_test_timeouts();
    expect_not_initialised(1, device_, url_);
    // and it still starts afterwards
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_init(&config));
    EXPECT_EQ(VALT_OK, valt_vorn_dalocl_reset());
}

TEST_F(Lifecycle, ResetRefusedByTheLayerKeepsTheLibraryUsable)
{
    const valt_vorn_soapcl_config config = test_config();
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_init(&config));
    valt_vorn_dalocl_handle handle = 0;
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_open(&handle));
    // a reset from the layer's own event thread is refused by the layer
    struct Attempt {
        // Written in the event callback and read by the test's thread, hence atomic. The initial 1
        // differs from the expected -503, so a callback that never ran cannot pass.
        std::atomic<int32_t> result{1};
        EventRecorder done;
    } attempt;
    // Captures nothing, so that it can be passed as a function pointer; the attempt arrives
    // through the user argument. The result is stored before the recorder is told of the event, so
    // it is already set once wait_for returns true.
    const auto cback = [](void *user, uint32_t handle, uint32_t event_class, uint32_t index, void *record, uint32_t size) {
        auto *a = static_cast<Attempt *>(user);
        a->result = valt_vorn_dalocl_reset();
        EventRecorder::callback(&a->done, handle, event_class, index, record, size);
    };
    // Declared after attempt and so destroyed before it, as the callback writes through that
    // pointer.
    const Registration registration(handle, VALT_VORN_DALOCL_EVENT_ALL, cback, &attempt);
    ASSERT_EQ(VALT_OK, registration.result());
    vorn_device_sim_event_result sent;
    ASSERT_EQ(VALT_OK, vorn_device_sim_send_event(sim(), device_, event_url(), "eventVornHeartbeatStatus", "", &sent));
    ASSERT_TRUE(attempt.done.wait_for(1));
    EXPECT_EQ(VALT_ERR_STATE, attempt.result.load());
    // A request that still succeeds on the same handle shows that the refused reset tore nothing
    // down; the close and reset below then work as usual.
    EXPECT_EQ(VALT_OK, get_identity(handle, url_));
    EXPECT_EQ(VALT_OK, valt_vorn_dalocl_close(handle));
    EXPECT_EQ(VALT_OK, valt_vorn_dalocl_reset());
}

TEST_F(Lifecycle, FunctionsThatNeedNoInit)
{
    EXPECT_STREQ("timed out, busy, queue full or unreachable", valt_vorn_dalocl_get_error_string(VALT_ERR_TIMEOUT, 0));
    // A value that is no known result code gets the fallback text.
    EXPECT_STREQ("unknown error", valt_vorn_dalocl_get_error_string(12345, 0));
    EXPECT_EQ(VALT_OK, valt_vorn_dalocl_log_set_level(4));

    EXPECT_EQ(VALT_ERR_NULL, valt_vorn_dalocl_get_build_id(nullptr));
    char buffer[VALT_VORN_DALOCL_BUILD_ID_SIZE];
    // Non-zero fill, so that any terminator found below was written by the library.
    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_get_build_id(buffer));
    valt_vorn_dalocl_build_id id;
    std::memcpy(&id, buffer, sizeof id);
    // strnlen returns the full field size when it finds no zero byte, so a smaller result shows
    // that the field is terminated within its own bounds.
    for (const char *field : {id.version_tag, id.build_date, id.build_time})
        EXPECT_LT(strnlen(field, VALT_VORN_DALOCL_BUILD_ID_FIELD_SIZE), size_t{VALT_VORN_DALOCL_BUILD_ID_FIELD_SIZE});
    EXPECT_LE(std::strlen(id.version_tag), 28u);
    EXPECT_EQ(nullptr, std::strchr(id.version_tag, '$'));
    // These are the lengths of the standard __DATE__ and __TIME__ forms, "Mmm dd yyyy" and
    // "hh:mm:ss"; the latter has its first colon at index 2.
    EXPECT_EQ(11u, std::strlen(id.build_date));
    EXPECT_EQ(8u, std::strlen(id.build_time));
    EXPECT_EQ(':', id.build_time[2]);
}

}  // namespace
