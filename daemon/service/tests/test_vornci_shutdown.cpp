// The vorncore service while the daemon stops: the log, lockdown and download managers are reset
// before the service, so requests meet them on their way out.  A call that found a manager's
// services is answered by the running manager before its record goes; the daemon, reset under a
// stream of the service's requests and of the calls its handlers make, stops cleanly (the
// sanitizer builds watch every record).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "vorn_core_download_services.h"
#include "vorn_core_frame.h"
#include "vorn_core_lockdown.h"
#include "vorn_core_lockdown_services.h"
#include "vorn_core_log_services.h"
#include "vorn_core_system.h"
#include "vorn_core_test.h"
#include "vornci_raw_client.h"

namespace {

using vornci_test::op;
using vornci_test::target;
using vornci_test::text;

class VornciShutdown : public vorn_db_test::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        std::string error;
        tls = vorn_core_test::prepare(db, error);
        ASSERT_FALSE(tls.empty()) << error;
        port = vorn_core_test::service_port();
        ASSERT_GT(port, 0);
        log_file = dir.file("core.log");
        ASSERT_TRUE(vorn_core_test::log_to(log_file));
    }
    void TearDown() override
    {
        uint32_t state = 0;
        if (valt_vorn_core_system_get_state(&state) != VALT_ERR_STATE) {
            EXPECT_EQ(valt_vorn_core_system_reset(), 0) << log_text();
        }
        DbTest::TearDown();
    }
    void start()
    {
        const vorn_core_database_credentials credentials = vorn_core_test::credentials();
        ASSERT_EQ(valt_vorn_core_system_init(&credentials), 0) << log_text();
        ASSERT_EQ(valt_vorn_core_system_start(), 0) << log_text();
    }
    std::string log_text() { return vorn_core_test::read_file(log_file); }

    vorn_core_test::TempDir dir;
    std::string tls, log_file;
    int port = 0;
};

// ---- a call under way when its manager's reset begins ---------------------------------------------

std::atomic<bool> inside{false};
std::atomic<bool> record_there{false};
std::atomic<int> real_result{1};

// Stands in for the lockdown manager's entry point as a handler runs it: the started manager's
// record found, then (after a pause in which it waits a while, not for ever, for the record to go)
// the message sent to it.  A record that went meanwhile is not touched: the call fails instead.
int lockdown_targets_late()
{
    auto *held = vorn_core_frame_get_started<vorn_core_manager>(VORN_CORE_MANAGER_LOCKDOWN);
    inside = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (vorn_core_frame_record(VORN_CORE_MANAGER_LOCKDOWN) != nullptr && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    record_there = held != nullptr && vorn_core_frame_record(VORN_CORE_MANAGER_LOCKDOWN) == held;
    real_result = record_there ? vorn_core_common_post_event(held, VORN_CORE_LOCKDOWN_EVENT_LOCKDOWN) : VALT_ERR_STATE;
    return real_result;
}
const vorn_core_lockdown_services late_lockdown = {lockdown_targets_late, nullptr, nullptr};

// The reset takes the services back at once, so later calls find none, but waits for the call that
// found them: the manager is still there and started when that call makes its own, and answers it.
TEST_F(VornciShutdown, CallUnderWayWhenItsManagerResetsIsAnsweredFirst)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(vorn_core_frame_offer_services(VORN_CORE_MANAGER_LOCKDOWN, &late_lockdown), 0);
    inside = false;
    int call_result = 1;
    std::thread handler([&] { call_result = vorn_core_call_service(&vorn_core_lockdown_services::lockdown_targets); });
    while (!inside)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::atomic<bool> reset_done{false};
    std::thread resetting([&] {
        EXPECT_EQ(valt_vorn_core_lockdown_reset(), 0);
        reset_done = true;
    });
    ASSERT_TRUE(vorn_core_test::wait_until(
        [] { return vorn_core_frame_find_services(VORN_CORE_MANAGER_LOCKDOWN) == nullptr; }));
    EXPECT_EQ(vorn_core_call_service(&vorn_core_lockdown_services::lockdown_targets), VALT_ERR_STATE)
        << "a call after the reset began finds no services";
    handler.join();
    resetting.join();
    EXPECT_TRUE(record_there) << "the record went while a call was under way";
    EXPECT_EQ(real_result, 0);
    EXPECT_EQ(call_result, 0);
    EXPECT_TRUE(reset_done);
    EXPECT_EQ(vorn_core_frame_record(VORN_CORE_MANAGER_LOCKDOWN), nullptr);
    // back for the system's reset
    ASSERT_EQ(valt_vorn_core_lockdown_init(), 0) << log_text();
    ASSERT_EQ(valt_vorn_core_lockdown_start(), 0) << log_text();
}

// ---- the daemon reset under a stream of calls ----------------------------------------------------

// The daemon started, then reset while front-end clients keep calling the operations of the log,
// lockdown and download managers over the service, and threads keep making the calls its handlers
// make, as fast as they are answered; three times.  Every answer is one a running or a stopped
// manager gives, and the reset ends.
TEST_F(VornciShutdown, ResetUnderAStreamOfCalls)
{
    const std::string unknown = target("target", "targetTypeClient", "02:00:00:00:00:77", "no-such-device");
    const std::string label = "<label xsi:type=\"vorncore:targetLabel\">" + text("setTamsuDeviceName", "false", "xsd:boolean") +
                              text("setTamsuDeviceDescription", "false", "xsd:boolean") + text("genericTag", "t") +
                              text("setGenericTag", "true", "xsd:boolean") + "</label>";
    const std::string file = "<file xsi:type=\"vorncore:downloadFtpFile\"><identifier "
                             "xsi:type=\"vorncore:downloadFtpFileIdentifier\">" +
                             text("path", "no-such-dir") + text("filename", "image.all") + "</identifier>" +
                             text("type", "downloadFileTypeFirmware", "vorncore:downloadFileType") + "</file>";
    const std::vector<std::string> bodies = {
        "<vorncore:lockdownDoLockdown/>",
        "<vorncore:lockdownDoResetTargets/>",
        op("lockdownSetTargetLabel", unknown + label),
        "<vorncore:downloadDoDownload/>",
        op("downloadRegisterFtpFile", file),
        op("logReadEventLog", unknown),
    };
    vorn_core_target_id nobody{};
    snprintf(nobody.mac_address, sizeof nobody.mac_address, "%s", "02:00:00:00:00:77");
    snprintf(nobody.unique_id_string, sizeof nobody.unique_id_string, "%s", "no-such-device");
    vorn_core_target_label change{};
    change.set_generic_tag = 1;
    vorn_core_download_ftp_file request{};
    snprintf(request.ftp_file_identifier.path, sizeof request.ftp_file_identifier.path, "%s", "no-such-dir");
    snprintf(request.ftp_file_identifier.filename, sizeof request.ftp_file_identifier.filename, "%s", "image.all");
    // The calls of the handlers, as they make them.
    const std::vector<std::function<int()>> calls = {
        [] { return vorn_core_call_service(&vorn_core_lockdown_services::lockdown_targets); },
        [] { return vorn_core_call_service(&vorn_core_lockdown_services::reset_targets); },
        [&] { return vorn_core_call_service(&vorn_core_lockdown_services::set_target_label, &nobody, &change); },
        [] { return vorn_core_call_service(&vorn_core_download_services::check_target_is_due); },
        [&] { return vorn_core_call_service(&vorn_core_download_services::register_ftp_file, &request); },
        [&] { return vorn_core_call_service(&vorn_core_log_services::read_event_log, &nobody); },
    };

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(start());
        std::atomic<bool> stop{false};
        std::atomic<int> answered{0}, unexpected{0}, served{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&, i] {
                for (size_t n = static_cast<size_t>(i); !stop; ++n) {
                    vornci_test::RawClient client(port, tls + "/ca.pem", tls + "/frontend.pem", "", 20);
                    if (!client.connected())
                        continue; // the service has gone
                    const vornci_test::Answer a = client.post(vornci_test::envelope(bodies[n % bodies.size()]));
                    if (a.ok() && a.status != 200 && a.status != 500)
                        ++unexpected;
                    served += a.ok();
                }
            });
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&, i] {
                for (size_t n = static_cast<size_t>(i); !stop; ++n) {
                    const int rc = calls[n % calls.size()]();
                    // a running manager's answers, or a stopped one's (-503)
                    if (rc > 0 || rc < -515)
                        ++unexpected;
                    ++answered;
                }
            });
        // the stream has begun on both sides before the reset
        EXPECT_TRUE(vorn_core_test::wait_until([&] { return answered > 50 && served > 5; })) << log_text();
        EXPECT_EQ(valt_vorn_core_system_reset(), 0) << log_text();
        stop = true;
        for (std::thread &t : threads)
            t.join();
        EXPECT_EQ(unexpected, 0);
        for (const auto &call : calls)
            EXPECT_EQ(call(), VALT_ERR_STATE) << "after the reset no manager is there";
    }
}

}  // namespace
