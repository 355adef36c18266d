// The download manager in a started system inside a test world: simulated devices on the world's
// loopback fetch the files for real from the world's FTP server at the world's address, and send
// their download-status events to the daemon's event server.  The rows are read from the test's
// private database, the requests and downloads from the simulator, the retrievals from the FTP
// server's log.  No password of the run reaches the daemon's log.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "valt_vorn_dalocl.h"
#include "vorn_core_download.h"
#include "vorn_core_download_test_world.h"
#include "vorn_core_system.h"
#include "vorn_core_test.h"
#include "vorn_core_test_sim.h"
#include "vorn_db_test.h"
#include "vorn_device_sim.h"

namespace {

using vorn_db_test::Param;

const char *const kFirmware = "image.all";
const char *const kFirmwareBytes = "R2.5 P1 D1\nfirmware image of the test\n";
const char *const kLogo = "logo.bmp";

// The settings of one fixture: the clock's scale, the devices and the "Download Manager" section's
// numbers.
struct download_settings : download_test::download_section {
    uint32_t time_scale = 1;
    uint32_t devices = 1;
};

class DownloadManager : public vorn_db_test::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "the test world needs root";
        log_file = dir.file("core.log");
        ASSERT_NO_FATAL_FAILURE(ftp.enter(db, settings));
        ASSERT_NO_FATAL_FAILURE(vorn_core_test::start_log_and_simulator(db, log_file, &sim));
        for (uint32_t i = 0; i < settings.devices; ++i)
            ASSERT_NO_FATAL_FAILURE(add_device("127.0.0." + std::to_string(2 + i)));
        place_file("fw", kFirmware, kFirmwareBytes, 0);
    }

    // The system with the manager, and the test's callback for completed downloads.
    void start_system()
    {
        ASSERT_NO_FATAL_FAILURE(
            vorn_core_test::start_system(settings.time_scale, [this] { return log_text(); }, &database_password));
        ASSERT_EQ(valt_vorn_core_download_register_callback(record_complete, this, VORN_CORE_DOWNLOAD_EVENT_COMPLETE), 0);
    }

    void TearDown() override
    {
        vorn_core_test::stop_system(sim, [this] { return log_text(); }, {ftp.ftp_password, database_password});
        sim = nullptr;
        ftp.leave();
        DbTest::TearDown();
    }

    void add_device(const std::string &address)
    {
        vorn_device_sim_identity identity;
        ASSERT_EQ(vorn_device_sim_default_identity(address, 0, &identity), VALT_OK);
        uint32_t device = 0;
        ASSERT_EQ(vorn_device_sim_add_device(sim, identity, &device), VALT_OK);
        ASSERT_NO_FATAL_FAILURE(ftp.report_to_daemon(db, sim, device));
        vorn_core_target_id target{};
        snprintf(target.unique_id_string, sizeof target.unique_id_string, "%s", identity.unique_id.c_str());
        snprintf(target.mac_address, sizeof target.mac_address, "%s", identity.mac_addr.c_str());
        ASSERT_TRUE(sql("SELECT add_target(0, ?, ?, '1-rev-b')",
                        {Param::of(identity.mac_addr), Param::of(identity.unique_id)}));
        ASSERT_TRUE(sql("SELECT set_target_ip_address(0, ?, ?, ?, '')",
                        {Param::of(identity.mac_addr), Param::of(identity.unique_id), Param::of(address)}));
        devices.push_back(device);
        targets.push_back(target);
        addresses.push_back(address);
    }

    // A file under the download root with its row (type 0 firmware, 1 OSD logo).
    void place_file(const std::string &path, const std::string &name, const std::string &bytes, int type)
    {
        ftp.put_file(path, name, bytes);
        ASSERT_TRUE(sql("INSERT INTO core_ftp_files (ftp_file_type_id, path, filename) VALUES (?, ?, ?)",
                        {Param::of(type + 1), Param::of(path), Param::of(name)}));
    }
    static file_identifier file_of(const std::string &path, const std::string &name)
    {
        file_identifier file{};
        snprintf(file.path, sizeof file.path, "%s", path.c_str());
        snprintf(file.filename, sizeof file.filename, "%s", name.c_str());
        return file;
    }
    // A download row for the device, due now, as the lockdown manager's schedule leaves it.
    void schedule_row(size_t device, const std::string &name, int force_reboot = 0)
    {
        ASSERT_TRUE(sql("SELECT add_download_manager_target(0, ?, ?, 'fw', ?, ?, NULL)",
                        {Param::of(std::string(targets[device].mac_address)),
                         Param::of(std::string(targets[device].unique_id_string)), Param::of(name),
                         Param::of(force_reboot)}));
    }
    // "started completed result" of the device's row of the file, or "none".
    std::string row(size_t device, const std::string &name)
    {
        return db.scalar("SELECT (d.started IS NOT NULL)::text || ' ' || (d.completed IS NOT NULL)::text || ' ' || "
                         "coalesce(d.result_code::text, '-') FROM core_download_manager_targets d "
                         "JOIN core_ftp_files f USING (core_ftp_file_id) "
                         "WHERE d.target_id = get_target_id(0, ?, ?) AND f.filename = ?",
                         {Param::of(std::string(targets[device].mac_address)),
                          Param::of(std::string(targets[device].unique_id_string)), Param::of(name)})
            .value_or("none");
    }
    // Due downloads of the firmware to the first two devices, the first one's first in line and its
    // start command answered two seconds late.
    void first_of_two_answers_late()
    {
        vorn_device_sim_fault late;
        late.delay_ms = 2000;
        late.count = 1;
        ASSERT_EQ(vorn_device_sim_set_fault(sim, devices[0], "startFirmwareDownload", late), VALT_OK);
        schedule_row(0, kFirmware);
        schedule_row(1, kFirmware);
        ASSERT_TRUE(sql("UPDATE core_download_manager_targets SET scheduled = scheduled - interval '1 minute' "
                        "WHERE target_id = get_target_id(0, ?, ?)",
                        {Param::of(std::string(targets[0].mac_address)),
                         Param::of(std::string(targets[0].unique_id_string))}));
    }
    bool completed(size_t device, const std::string &name)
    {
        return vorn_core_test::wait_until([&] { return row(device, name).find("true true") == 0; });
    }

    // The operations the device received, in order, and when.
    std::vector<vorn_device_sim_request> requests(size_t device, const std::string &operation)
    {
        std::vector<vorn_device_sim_request> log, found;
        EXPECT_EQ(vorn_device_sim_get_requests(sim, devices[device], &log), VALT_OK);
        for (const vorn_device_sim_request &r : log)
            if (operation.empty() || r.operation == operation)
                found.push_back(r);
        return found;
    }
    std::string operations(size_t device)
    {
        std::string text;
        for (const vorn_device_sim_request &r : requests(device, ""))
            if (r.operation.find("Download") != std::string::npos || r.operation == "resetTamsuProcessor")
                text += (text.empty() ? "" : " ") + r.operation;
        return text;
    }
    std::vector<vorn_device_sim_download> downloads(size_t device)
    {
        std::vector<vorn_device_sim_download> list;
        EXPECT_EQ(vorn_device_sim_get_downloads(sim, devices[device], &list), VALT_OK);
        return list;
    }

    static int record_complete(void *key, int32_t, uint32_t, const void *data, uint32_t length)
    {
        auto *self = static_cast<DownloadManager *>(key);
        if (length == sizeof(vorn_core_download_complete_event)) {
            std::lock_guard<std::mutex> lock(self->completions_mutex);
            self->completions.push_back(*static_cast<const vorn_core_download_complete_event *>(data));
        }
        return 0;
    }
    std::vector<vorn_core_download_complete_event> completed_events()
    {
        std::lock_guard<std::mutex> lock(completions_mutex);
        return completions;
    }
    // The same once there are at least count: the callbacks hear of a download after its row is
    // written.
    std::vector<vorn_core_download_complete_event> completed_events(size_t count)
    {
        EXPECT_TRUE(vorn_core_test::wait_until([&] { return completed_events().size() >= count; }))
            << completed_events().size() << " of " << count << " completions heard";
        return completed_events();
    }

    // A timer expiry's message for the download of the key and turn, handled before it returns.
    int32_t step(uint64_t key, uint32_t turn)
    {
        const vorn_core_download_step ticket = {key, turn, VORN_CORE_DOWNLOAD_STEP_TIMER};
        return vorn_core_test::send_blocking(VORN_CORE_MANAGER_DOWNLOAD, VORN_CORE_MANAGER_DOWNLOAD,
                                             VORN_CORE_DOWNLOAD_EVENT_STATE_CHANGE, &ticket, sizeof ticket);
    }

    bool sql(const std::string &text, const std::vector<Param> &params = {})
    {
        return vorn_core_test::sql(db, text, params);
    }
    std::string log_text() { return vorn_core_test::read_file(log_file); }
    size_t times_logged(const std::string &line) { return vorn_core_test::times_in(log_text(), line); }

    download_settings settings;
    download_test::ftp_world ftp;
    vorn_device_sim *sim = nullptr;
    std::vector<uint32_t> devices;
    std::vector<vorn_core_target_id> targets;
    std::vector<std::string> addresses;
    std::string database_password;
    std::mutex completions_mutex;
    std::vector<vorn_core_download_complete_event> completions;

private:
    vorn_core_test::TempDir dir;
    std::string log_file;
};

// The firmware file registered through the service, scheduled as the lockdown manager schedules
// it with a forced reboot: the device fetches it over FTP from the world's address as the
// configured user, reports done, and is reset; its row is started, completed with result 0, the
// client's reboot-required mark is cleared and the callback hears of it.  A logo download left
// running by a daemon that stopped is made due again at start and runs first.
TEST_F(DownloadManager, DeviceFetchesTheFileOverFtpAndReportsDone)
{
    const std::string logo = download_test::logo_bytes();
    place_file("fw", kLogo, logo, 1);
    schedule_row(0, kLogo);
    ASSERT_TRUE(sql("UPDATE core_download_manager_targets SET started = utc_timestamp()"));
    ASSERT_TRUE(sql("SELECT set_target_reboot_required(0, ?, ?, 1)",
                    {Param::of(std::string(targets[0].mac_address)), Param::of(std::string(targets[0].unique_id_string))}));
    vorn_device_sim_download_config expect;
    expect.expected_file = ftp.root + "/fw/" + kLogo;
    ASSERT_EQ(vorn_device_sim_set_download(sim, devices[0], expect), VALT_OK);
    ASSERT_NO_FATAL_FAILURE(start_system());

    ASSERT_TRUE(completed(0, kLogo)) << row(0, kLogo) << log_text();
    EXPECT_EQ(row(0, kLogo), "true true 0");

    // registration through the manager's thread, with the results of the registration
    vorn_core_download_ftp_file request{};
    request.ftp_file_identifier = file_of("fw", kFirmware);
    EXPECT_EQ(vorn_core_call_service(&vorn_core_download_services::register_ftp_file, &request), 0) << log_text();
    vorn_core_download_ftp_file refused = request;
    refused.ftp_file_identifier = file_of("fw", "image.bin");
    EXPECT_EQ(vorn_core_call_service(&vorn_core_download_services::register_ftp_file, &refused), VALT_ERR_NOT_SUPPORTED);
    refused.ftp_file_identifier = file_of("../fw", kFirmware);
    EXPECT_EQ(vorn_core_call_service(&vorn_core_download_services::register_ftp_file, &refused), VALT_ERR_INVALID);
    EXPECT_EQ(db.scalar("SELECT version FROM core_ftp_files WHERE filename = ?", {Param::of(kFirmware)}).value_or(""),
              "2.5.1");

    expect.expected_file = ftp.root + "/fw/" + kFirmware;
    ASSERT_EQ(vorn_device_sim_set_download(sim, devices[0], expect), VALT_OK);
    const file_identifier file = file_of("fw", kFirmware);
    ASSERT_EQ(vorn_core_call_service(&vorn_core_download_services::schedule_target, &targets[0], &file, uint8_t{1},
                                     static_cast<const vorn_core_timestamp *>(nullptr)),
              0);
    ASSERT_TRUE(completed(0, kFirmware)) << row(0, kFirmware) << log_text();
    EXPECT_EQ(row(0, kFirmware), "true true 0");

    // the device notes its report's answer after the daemon may have ended the download
    ASSERT_EQ(vorn_device_sim_wait_downloads(sim, devices[0], 2, 30000), VALT_OK);
    const std::vector<vorn_device_sim_download> list = downloads(0);
    ASSERT_EQ(list.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const vorn_device_sim_download &d = list[i];
        SCOPED_TRACE(d.operation);
        EXPECT_EQ(d.host, ftp.get("FTP_HOST"));
        EXPECT_EQ(d.path, "fw");
        EXPECT_EQ(d.username, ftp.get("FTP_USER"));
        EXPECT_EQ(d.ftp_error, "");
        EXPECT_TRUE(d.matched);
        EXPECT_EQ(d.event_rc, VALT_OK);
    }
    EXPECT_EQ(list[0].operation, "startOsdLogoDownload");
    EXPECT_EQ(list[0].status, 2);
    EXPECT_EQ(list[1].operation, "startFirmwareDownload");
    EXPECT_EQ(list[1].filename, kFirmware);
    EXPECT_EQ(list[1].bytes, strlen(kFirmwareBytes));
    EXPECT_EQ(list[1].status, 0);
    // only the forced download resets the device, after its done
    EXPECT_EQ(operations(0), "startOsdLogoDownload startFirmwareDownload resetTamsuProcessor");
    EXPECT_EQ(db.scalar("SELECT reboot_required::text FROM targets WHERE target_id = get_target_id(0, ?, ?)",
                        {Param::of(std::string(targets[0].mac_address)),
                         Param::of(std::string(targets[0].unique_id_string))})
                  .value_or(""),
              "0");

    EXPECT_TRUE(ftp.retrieved(addresses[0], "fw", kFirmware)) << ftp.ftp_log();
    EXPECT_TRUE(ftp.retrieved(addresses[0], "fw", kLogo)) << ftp.ftp_log();

    const std::vector<vorn_core_download_complete_event> heard = completed_events(2);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_STREQ(heard[1].target.unique_id_string, targets[0].unique_id_string);
    EXPECT_EQ(heard[1].target.target_type, 0);
    EXPECT_STREQ(heard[1].file.filename, kFirmware);
    EXPECT_STREQ(heard[1].file.path, "fw");
    EXPECT_EQ(heard[1].result, 0);
    EXPECT_STREQ(heard[0].file.filename, kLogo);
    EXPECT_EQ(heard[0].result, 0);
}

// A minute is 0.3 s; the download timeout of ten minutes 3 s, room enough for a device that
// fetches and reports under a sanitizer; two attempts per download.
class TimedDownloads : public DownloadManager {
public:
    TimedDownloads()
    {
        settings.time_scale = 200;
        settings.devices = 4;
        settings.download_timeout = "600";
        settings.max_retries = "2";
        settings.target_lifetime = "86400";
    }
};

// A firmware download the device never reports on is stopped, waits one more timeout, is tried
// again and ends with -504; a device that reports failure is tried again and ends with -500; a
// device that does not answer ends with -504 at once; a logo download without report has no stop
// command and ends with -504.  The tick deletes a finished row older than its lifetime.
TEST_F(TimedDownloads, TimeoutsRetriesAndUnreachableDevices)
{
    vorn_device_sim_download_config silent;
    silent.report = false;
    ASSERT_EQ(vorn_device_sim_set_download(sim, devices[0], silent), VALT_OK);
    vorn_device_sim_download_config other;
    other.expected_file = ftp.root + "/fw/" + kLogo; // the bytes fetched are not these
    place_file("fw", kLogo, download_test::logo_bytes(), 1);
    ASSERT_EQ(vorn_device_sim_set_download(sim, devices[1], other), VALT_OK);
    ASSERT_EQ(vorn_device_sim_set_present(sim, devices[2], false), VALT_OK);
    ASSERT_EQ(vorn_device_sim_set_download(sim, devices[3], silent), VALT_OK);
    for (size_t d = 0; d < 3; ++d)
        schedule_row(d, kFirmware);
    schedule_row(3, kLogo);
    // a row of long ago, past its lifetime
    place_file("fw", "old.all", "R1.0\n", 0);
    schedule_row(3, "old.all");
    ASSERT_TRUE(sql("UPDATE core_download_manager_targets SET completed = utc_timestamp() - interval '2 days', "
                    "result_code = 0 FROM core_ftp_files f WHERE f.core_ftp_file_id = "
                    "core_download_manager_targets.core_ftp_file_id AND f.filename = 'old.all'"));
    ASSERT_NO_FATAL_FAILURE(start_system());
    // a done report while the stopped attempt waits its last timeout (state 4) is dropped
    ASSERT_EQ(vorn_device_sim_wait_requests(sim, devices[0], "stopFirmwareDownload", 1, 30000), VALT_OK);
    vorn_device_sim_event_result result;
    ASSERT_EQ(vorn_device_sim_send_event(sim, devices[0], ftp.event_url, "eventDownloadStatus",
                                         "<params><status>fwDownloadDone</status></params>", &result),
              VALT_OK);
    EXPECT_TRUE(vorn_core_test::wait_until([&] {
        return times_logged("vorn_core_download_download_status_event: found valid target but wrong state") == 1;
    })) << log_text();

    for (size_t d = 0; d < 3; ++d)
        ASSERT_TRUE(completed(d, kFirmware)) << d << log_text();
    ASSERT_TRUE(completed(3, kLogo)) << log_text();
    EXPECT_EQ(row(0, kFirmware), "true true -504");
    EXPECT_EQ(row(1, kFirmware), "true true -500");
    EXPECT_EQ(row(2, kFirmware), "true true -504");
    EXPECT_EQ(row(3, kLogo), "true true -504");
    EXPECT_TRUE(vorn_core_test::wait_until([&] { return row(3, "old.all") == "none"; })) << row(3, "old.all");

    EXPECT_EQ(operations(0),
              "startFirmwareDownload stopFirmwareDownload startFirmwareDownload stopFirmwareDownload");
    EXPECT_EQ(operations(1), "startFirmwareDownload startFirmwareDownload");
    EXPECT_EQ(operations(2), "");
    EXPECT_EQ(operations(3), "startOsdLogoDownload startOsdLogoDownload");
    // after the stop command the attempt waits one more timeout (3 s here) before the retry
    const std::vector<vorn_device_sim_request> stops = requests(0, "stopFirmwareDownload");
    const std::vector<vorn_device_sim_request> starts = requests(0, "startFirmwareDownload");
    ASSERT_EQ(stops.size(), 2u);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_GE(starts[1].time_ms - stops[0].time_ms, 2990);
    EXPECT_EQ(vorn_device_sim_xml_text(stops[0].xml, "reason"), "The firmware download was stopped by the management server.");
    ASSERT_EQ(vorn_device_sim_wait_downloads(sim, devices[1], 2, 30000), VALT_OK);
    for (const vorn_device_sim_download &d : downloads(1))
        EXPECT_EQ(d.status, 1);
    EXPECT_EQ(completed_events(4).size(), 4u);
}

// Status events that do not end a download: a logo's done for a firmware download (the download
// goes on and its own done ends it), an event of a device with no running download, and an event
// of an unknown device type.
TEST_F(DownloadManager, OnlyAStatusOfTheDownloadsOwnKindEndsIt)
{
    vorn_device_sim_download_config silent;
    silent.report = false;
    ASSERT_EQ(vorn_device_sim_set_download(sim, devices[0], silent), VALT_OK);
    schedule_row(0, kFirmware);
    ASSERT_NO_FATAL_FAILURE(start_system());
    ASSERT_EQ(vorn_device_sim_wait_downloads(sim, devices[0], 1, 30000), VALT_OK);

    auto send = [&](const char *status) {
        vorn_device_sim_event_result result;
        const std::string payload = std::string("<params><status>") + status + "</status></params>";
        EXPECT_EQ(vorn_device_sim_send_event(sim, devices[0], ftp.event_url, "eventDownloadStatus", payload, &result), VALT_OK);
        EXPECT_EQ(result.soap_error, 0) << result.fault;
    };
    // an event of a device type other than client or host is refused before any look-up (the
    // library refuses such a message from a device; here it comes as the callback's copy would)
    valt_vorn_dalocl_download_status_event odd{};
    snprintf(odd.endpoint.unique_id, sizeof odd.endpoint.unique_id, "%s", targets[0].unique_id_string);
    snprintf(odd.endpoint.mac_addr, sizeof odd.endpoint.mac_addr, "%s", targets[0].mac_address);
    odd.endpoint.device_type = 2;
    odd.status = 0;
    EXPECT_EQ(vorn_core_test::send_blocking(VORN_CORE_MANAGER_DOWNLOAD, VORN_CORE_MANAGER_DOWNLOAD,
                                            VORN_CORE_DOWNLOAD_EVENT_STATUS, &odd, sizeof odd),
              VALT_ERR_FAILURE);
    EXPECT_EQ(times_logged("vorn_core_download_download_status_event: received download event with invalid device type 2"),
              1u)
        << log_text();
    EXPECT_EQ(times_logged("vorn_core_download_download_status_event: could not find target"), 0u);
    EXPECT_EQ(row(0, kFirmware), "true false -");
    const std::string other_kind = "vorn_core_download_download_status_event: status 2 is not one of a firmware download";
    send("osdLogoDownloadDone");
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return times_logged(other_kind) == 1; })) << log_text();
    EXPECT_EQ(row(0, kFirmware), "true false -");
    // a timer's expiry of an earlier turn of the running download (the first download of the
    // manager's life has the key 1) changes nothing: no stop command follows
    EXPECT_EQ(step(1, 1), 0);
    EXPECT_EQ(times_logged("step 1 of download 1 dropped: overtaken"), 1u) << log_text();
    send("fwDownloadDone");
    ASSERT_TRUE(completed(0, kFirmware)) << log_text();
    EXPECT_EQ(row(0, kFirmware), "true true 0");

    send("fwDownloadDone");
    EXPECT_TRUE(vorn_core_test::wait_until(
        [&] { return times_logged("vorn_core_download_download_status_event: could not find target") == 1; }))
        << log_text();
    // and once it has ended, its timer's late expiry finds nothing to touch
    EXPECT_EQ(step(1, 3), 0);
    EXPECT_EQ(times_logged("step 3 of download 1 dropped: the download has ended"), 1u) << log_text();
    EXPECT_EQ(operations(0), "startFirmwareDownload");

    // messages of another manager, of no known event, and without their data are refused
    const struct {
        int32_t manager_id;
        uint32_t event;
        const char *line;
    } refused[] = {
        {VORN_CORE_MANAGER_EVENT, VORN_CORE_DOWNLOAD_EVENT_CHECK_DUE, "vorn_core_download_handle_message: invalid event manager 3"},
        {VORN_CORE_MANAGER_DOWNLOAD, 0x77, "vorn_core_download_handle_message: invalid event manager event 119"},
        {VORN_CORE_MANAGER_DOWNLOAD, VORN_CORE_DOWNLOAD_EVENT_STATUS,
         "vorn_core_download_handle_message: invalid event manager event 1048576"},
    };
    for (const auto &r : refused) {
        EXPECT_EQ(vorn_core_test::send_blocking(VORN_CORE_MANAGER_DOWNLOAD, r.manager_id, r.event), VALT_ERR_FAILURE)
            << r.line;
        EXPECT_EQ(times_logged(r.line), 1u) << r.line;
    }
    // and the entry points' own refusals
    const file_identifier file = file_of("fw", kFirmware);
    EXPECT_EQ(valt_vorn_core_download_schedule_target(nullptr, &file, 0, nullptr), VALT_ERR_NULL);
    EXPECT_EQ(valt_vorn_core_download_schedule_target(&targets[0], nullptr, 0, nullptr), VALT_ERR_NULL);
    EXPECT_EQ(valt_vorn_core_download_register_ftp_file(nullptr), VALT_ERR_NULL);
}

// Ten due downloads and three slots.
class ManyDevices : public DownloadManager {
public:
    ManyDevices()
    {
        settings.devices = 10;
        settings.max_simultaneous_updates = "3";
    }
};

// Never more than three downloads run at once, and three do: from the simulator's log, each
// download runs from the device's start command to the reset that ends it.
TEST_F(ManyDevices, NoMoreDownloadsRunThanThereAreSlots)
{
    vorn_device_sim_download_config slow;
    slow.delay_ms = 1500; // long enough for three starts also under a sanitizer
    for (size_t d = 0; d < devices.size(); ++d) {
        ASSERT_EQ(vorn_device_sim_set_download(sim, devices[d], slow), VALT_OK);
        schedule_row(d, kFirmware, 1);
    }
    ASSERT_NO_FATAL_FAILURE(start_system());
    std::vector<std::pair<int64_t, int>> edges; // (time, +1 start / -1 end), ends first at a tie
    for (size_t d = 0; d < devices.size(); ++d) {
        ASSERT_TRUE(completed(d, kFirmware)) << d << log_text();
        EXPECT_EQ(row(d, kFirmware), "true true 0");
        const std::vector<vorn_device_sim_request> starts = requests(d, "startFirmwareDownload");
        const std::vector<vorn_device_sim_request> resets = requests(d, "resetTamsuProcessor");
        ASSERT_EQ(starts.size(), 1u);
        ASSERT_EQ(resets.size(), 1u);
        edges.push_back({starts[0].time_ms, +1});
        edges.push_back({resets[0].time_ms, -1});
    }
    std::sort(edges.begin(), edges.end());
    int running = 0, most = 0;
    for (const auto &edge : edges)
        most = std::max(most, running += edge.second);
    EXPECT_EQ(most, 3);
    EXPECT_EQ(completed_events(devices.size()).size(), devices.size());
}

// A completion whose record in the database fails still frees its slot: all ten downloads run on
// the three slots, and every completion is told to the callbacks.
TEST_F(ManyDevices, CompletionThatCannotBeRecordedLosesNoSlot)
{
    ASSERT_TRUE(sql("CREATE FUNCTION refuse_completion() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                    "IF NEW.completed IS NOT NULL THEN RAISE EXCEPTION 'completion refused'; END IF; RETURN NEW; END $$"));
    ASSERT_TRUE(sql("CREATE TRIGGER refuse_completion BEFORE UPDATE ON core_download_manager_targets "
                    "FOR EACH ROW EXECUTE FUNCTION refuse_completion()"));
    for (size_t d = 0; d < devices.size(); ++d)
        schedule_row(d, kFirmware);
    ASSERT_NO_FATAL_FAILURE(start_system());
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return completed_events().size() == devices.size(); }))
        << log_text();
    for (size_t d = 0; d < devices.size(); ++d) {
        EXPECT_EQ(operations(d), "startFirmwareDownload") << d;
        EXPECT_EQ(row(d, kFirmware), "true false -") << "the row stays as it was";
    }
    EXPECT_EQ(times_logged("vorn_core_download_target_complete: "
                           "valt_vorn_core_database_set_download_manager_target_completed failed"),
              devices.size());
    for (const vorn_core_download_complete_event &event : completed_events())
        EXPECT_EQ(event.result, 0);
}

// Two due downloads and one slot, the first one's start command answered late.
class FtpServerGone : public DownloadManager {
public:
    FtpServerGone()
    {
        settings.devices = 2;
        settings.max_simultaneous_updates = "1";
    }

    // Ends the world's FTP server (the process the world recorded for it) and waits until its port
    // refuses connections.
    void stop_ftp_server()
    {
        std::istringstream record(vorn_test::test_world::read_file(ftp.dir() + "/pids/ftp"));
        pid_t pid = 0;
        ASSERT_TRUE(record >> pid) << "no FTP server recorded";
        const std::string command = vorn_test::test_world::read_file("/proc/" + std::to_string(pid) + "/cmdline");
        ASSERT_NE(command.find("testworld_servers.py"), std::string::npos) << command;
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        EXPECT_TRUE(vorn_core_test::wait_until([&] { return !ftp_answers(); }));
    }
    // A connection to the world's FTP port is accepted (the thread is inside the world).
    bool ftp_answers()
    {
        const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(std::stoi(ftp.get("FTP_PORT"))));
        inet_pton(AF_INET, ftp.get("FTP_HOST").c_str(), &address.sin_addr);
        const bool answered = connect(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        close(sock);
        return answered;
    }
};

// The FTP server stops while a download runs: the device cannot fetch the file and reports the
// failure, each of the three attempts fails alike, and the download ends with the failed result;
// its slot goes to the download that waited, which starts only then.
TEST_F(FtpServerGone, DownloadEndsFailedAfterItsAttemptsAndFreesItsSlot)
{
    ASSERT_NO_FATAL_FAILURE(first_of_two_answers_late());
    ASSERT_TRUE(ftp_answers());
    ASSERT_NO_FATAL_FAILURE(start_system());
    ASSERT_EQ(vorn_device_sim_wait_requests(sim, devices[0], "startFirmwareDownload", 1, 30000), VALT_OK);
    ASSERT_NO_FATAL_FAILURE(stop_ftp_server());

    ASSERT_TRUE(completed(0, kFirmware)) << log_text();
    EXPECT_EQ(row(0, kFirmware), "true true -500");
    EXPECT_EQ(operations(0), "startFirmwareDownload startFirmwareDownload startFirmwareDownload");
    ASSERT_EQ(vorn_device_sim_wait_downloads(sim, devices[0], 3, 30000), VALT_OK);
    for (const vorn_device_sim_download &d : downloads(0)) {
        EXPECT_NE(d.ftp_error, "");
        EXPECT_EQ(d.status, 1);
    }
    ASSERT_TRUE(completed(1, kFirmware)) << log_text();
    EXPECT_EQ(row(1, kFirmware), "true true -500");
    EXPECT_EQ(db.scalar("SELECT (s.started >= f.completed)::text FROM core_download_manager_targets s, "
                        "core_download_manager_targets f WHERE s.target_id = get_target_id(0, ?, ?) AND "
                        "f.target_id = get_target_id(0, ?, ?)",
                        {Param::of(std::string(targets[1].mac_address)),
                         Param::of(std::string(targets[1].unique_id_string)),
                         Param::of(std::string(targets[0].mac_address)),
                         Param::of(std::string(targets[0].unique_id_string))})
                  .value_or(""),
              "true")
        << "the second download waited for the slot";
    const std::vector<vorn_core_download_complete_event> heard = completed_events(2);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_STREQ(heard[0].target.unique_id_string, targets[0].unique_id_string);
    for (const vorn_core_download_complete_event &event : heard)
        EXPECT_EQ(event.result, VALT_ERR_FAILURE);
}

// Two due downloads; the first one's start command is answered late.
class TwoDownloads : public DownloadManager {
public:
    TwoDownloads() { settings.devices = 2; }
};

// While the thread waits for the first device's start command, the second download's first step
// is queued; a done report of the second device queued behind it meets that download starting its
// attempt (state 1) and is dropped: the download goes on, gets its start command, and its own
// report ends it.
TEST_F(TwoDownloads, ReportOfADownloadStartingItsAttemptIsDropped)
{
    ASSERT_NO_FATAL_FAILURE(first_of_two_answers_late());
    ASSERT_NO_FATAL_FAILURE(start_system());
    ASSERT_EQ(vorn_device_sim_wait_requests(sim, devices[0], "startFirmwareDownload", 1, 30000), VALT_OK);
    vorn_device_sim_event_result result;
    ASSERT_EQ(vorn_device_sim_send_event(sim, devices[1], ftp.event_url, "eventDownloadStatus",
                                         "<params><status>fwDownloadDone</status></params>", &result),
              VALT_OK);
    for (size_t d = 0; d < 2; ++d) {
        ASSERT_TRUE(completed(d, kFirmware)) << d << log_text();
        EXPECT_EQ(row(d, kFirmware), "true true 0");
        EXPECT_EQ(operations(d), "startFirmwareDownload") << d;
    }
    EXPECT_EQ(times_logged("vorn_core_download_download_status_event: found valid target but wrong state"), 1u)
        << log_text();
}

// A device that takes the start command but does not answer it in time (the library waits 1 s
// here): the download ends with -504 at once, without another attempt.
class UnansweredStart : public DownloadManager {
protected:
    void SetUp() override
    {
        setenv("VORN_DALOCL_RECV_TIMEOUT_MS", "1000", 1);
        DownloadManager::SetUp();
    }
    void TearDown() override
    {
        DownloadManager::TearDown();
        unsetenv("VORN_DALOCL_RECV_TIMEOUT_MS");
    }
};

TEST_F(UnansweredStart, EndsTimedOutWithoutRetry)
{
    vorn_device_sim_fault late;
    late.delay_ms = 3000;
    ASSERT_EQ(vorn_device_sim_set_fault(sim, devices[0], "startFirmwareDownload", late), VALT_OK);
    schedule_row(0, kFirmware);
    ASSERT_NO_FATAL_FAILURE(start_system());
    ASSERT_TRUE(completed(0, kFirmware)) << log_text();
    EXPECT_EQ(row(0, kFirmware), "true true -504");
    EXPECT_EQ(operations(0), "startFirmwareDownload");
    const std::vector<vorn_core_download_complete_event> heard = completed_events(1);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].result, VALT_ERR_TIMEOUT);
}

// With download_ftp_root set, the device is told the root, a slash and the file's path, and fetches
// the file there; a joined path longer than 255 characters fails the start command (-500).
class FtpRoot : public DownloadManager {
public:
    FtpRoot()
    {
        settings.devices = 2;
        settings.ftp_root = "pub";
    }
};

TEST_F(FtpRoot, DeviceIsToldTheRootAndThePath)
{
    ftp.put_file("pub/fw", kFirmware, kFirmwareBytes);
    vorn_device_sim_download_config expect;
    expect.expected_file = ftp.root + "/pub/fw/" + kFirmware;
    ASSERT_EQ(vorn_device_sim_set_download(sim, devices[0], expect), VALT_OK);
    schedule_row(0, kFirmware);
    const std::string long_path(252, 'p'); // "pub/" and 252: 256 characters
    ASSERT_TRUE(sql("INSERT INTO core_ftp_files (ftp_file_type_id, path, filename) VALUES (1, ?, ?)",
                    {Param::of(long_path), Param::of(kFirmware)}));
    ASSERT_TRUE(sql("SELECT add_download_manager_target(0, ?, ?, ?, ?, 0, NULL)",
                    {Param::of(std::string(targets[1].mac_address)), Param::of(std::string(targets[1].unique_id_string)),
                     Param::of(long_path), Param::of(kFirmware)}));
    ASSERT_NO_FATAL_FAILURE(start_system());

    ASSERT_TRUE(completed(0, kFirmware)) << log_text();
    EXPECT_EQ(row(0, kFirmware), "true true 0");
    ASSERT_EQ(vorn_device_sim_wait_downloads(sim, devices[0], 1, 30000), VALT_OK);
    const std::vector<vorn_device_sim_download> list = downloads(0);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, "pub/fw");
    EXPECT_TRUE(list[0].matched);
    EXPECT_TRUE(ftp.retrieved(addresses[0], "pub/fw", kFirmware)) << ftp.ftp_log();

    EXPECT_TRUE(vorn_core_test::wait_until([&] { return completed_events().size() == 2; })) << log_text();
    EXPECT_EQ(db.scalar("SELECT result_code::text FROM core_download_manager_targets WHERE target_id = "
                        "get_target_id(0, ?, ?)",
                        {Param::of(std::string(targets[1].mac_address)),
                         Param::of(std::string(targets[1].unique_id_string))})
                  .value_or(""),
              "-500");
    EXPECT_EQ(operations(1), "");
    EXPECT_EQ(times_logged("vorn_core_download_get_file_ftp_host_and_path: complete pathname is too long"), 1u)
        << log_text();
}

// The section: exactly its eight keys, each once, the numbers within their bounds.
class DownloadConfiguration : public vorn_db_test::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        log_file = dir.file("core.log");
        std::string error;
        ASSERT_FALSE(vorn_core_test::prepare(db, error).empty()) << error;
        ASSERT_TRUE(vorn_core_test::log_to(log_file));
        const vorn_core_database_credentials credentials = vorn_core_test::credentials();
        ASSERT_EQ(valt_vorn_core_system_init(&credentials), 0) << vorn_core_test::read_file(log_file);
    }
    void TearDown() override
    {
        EXPECT_EQ(valt_vorn_core_system_reset(), 0);
        DbTest::TearDown();
    }
    vorn_core_test::TempDir dir;
    std::string log_file;
};

TEST_F(DownloadConfiguration, KeysAndValues)
{
    ASSERT_EQ(valt_vorn_core_download_reset(), 0);
    const std::string prefix = "vorn_core_download_init_get_configuration: ";
    struct change {
        const char *what;
        std::string sql;
        std::string logged; // "" when the section is accepted
    };
    auto value = [](const char *key, const char *text) {
        return std::string("UPDATE core_configuration SET value = '") + text + "' WHERE core_manager_id = 6 AND name = '" +
               key + "'";
    };
    const change changes[] = {
        {"a row missing", "DELETE FROM core_configuration WHERE core_manager_id = 6 AND name = 'download_ftp_root'",
         prefix + "expected 8 parameters, found 7"},
        {"a key twice",
         "UPDATE core_configuration SET name = 'max_retries' WHERE core_manager_id = 6 AND name = 'download_ftp_root'",
         prefix + "configuration parameter max_retries given more than once"},
        {"an unknown key",
         "UPDATE core_configuration SET name = 'download_ftp_port' WHERE core_manager_id = 6 AND name = 'download_ftp_root'",
         prefix + "configuration parameter download_ftp_port not recognized"},
        {"no slot", value("max_simultaneous_updates", "0"),
         prefix + "configuration parameter max_simultaneous_updates has invalid value 0"},
        {"all bits", value("max_simultaneous_updates", "4294967295"), "has invalid value 4294967295"},
        {"no number", value("max_retries", "three"), "configuration parameter max_retries has invalid value three"},
        {"no attempt", value("max_retries", "0"), "configuration parameter max_retries has invalid value 0"},
        {"beyond 32 bits", value("download_timeout", "4294967296"), "has invalid value 4294967296"},
        // a timeout whose milliseconds no timer holds
        {"too long a timeout", value("download_timeout", "4294968"),
         "configuration parameter download_timeout has invalid value 4294968"},
        {"hexadecimal", value("max_simultaneous_updates", "0x10"), ""},
        {"the longest timeout", value("download_timeout", "4294967"), ""},
    };
    for (const change &c : changes) {
        SCOPED_TRACE(c.what);
        const std::string before = vorn_core_test::read_file(log_file);
        ASSERT_TRUE(vorn_core_test::sql(db, c.sql));
        const int rc = valt_vorn_core_download_init();
        const std::string logged = vorn_core_test::read_file(log_file).substr(before.size());
        if (c.logged.empty()) {
            EXPECT_EQ(rc, 0) << logged;
            EXPECT_EQ(valt_vorn_core_download_reset(), 0);
        } else {
            EXPECT_EQ(rc, VALT_ERR_FAILURE);
            EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
            uint32_t state = 0;
            EXPECT_EQ(valt_vorn_core_download_get_state(&state), VALT_ERR_STATE) << "no record stays";
        }
        // the seed's section again
        ASSERT_TRUE(vorn_core_test::sql(db, "DELETE FROM core_configuration WHERE core_manager_id = 6"));
        ASSERT_TRUE(vorn_core_test::sql(
            db, "INSERT INTO core_configuration (core_manager_id, name, value) VALUES "
                "(6, 'max_simultaneous_updates', '10'), (6, 'download_timeout', '600'), (6, 'max_retries', '3'), "
                "(6, 'target_lifetime', '604800'), (6, 'download_local_root', '/srv/ftp'), "
                "(6, 'download_ftp_root', ''), (6, 'download_ftp_username', 'anonymous'), "
                "(6, 'download_ftp_password', 'Secret-Ftp-7e2')"));
    }
    ASSERT_EQ(valt_vorn_core_download_init(), 0);
    EXPECT_EQ(vorn_core_test::read_file(log_file).find("Secret-Ftp-7e2"), std::string::npos);
    // initialised but not started: the entry points refuse, and without a record so do the services
    const vorn_core_target_id target{};
    const file_identifier file{};
    vorn_core_download_ftp_file request{};
    EXPECT_EQ(valt_vorn_core_download_schedule_target(&target, &file, 0, nullptr), VALT_ERR_STATE);
    EXPECT_EQ(valt_vorn_core_download_register_ftp_file(&request), VALT_ERR_STATE);
    EXPECT_EQ(valt_vorn_core_download_check_target_is_due(), VALT_ERR_STATE);
    ASSERT_EQ(valt_vorn_core_download_reset(), 0);
    EXPECT_EQ(vorn_core_call_service(&vorn_core_download_services::check_target_is_due), VALT_ERR_STATE);
    uint32_t state = 0;
    EXPECT_EQ(valt_vorn_core_download_get_state(&state), VALT_ERR_STATE);
    ASSERT_EQ(valt_vorn_core_download_init(), 0); // back for the system's reset
}

// The key that checks combined firmware files is named at start by its fingerprint, the one an
// operator gets from its PEM file with the openssl command; this build's own test key is also
// named as such, in the log and on the console (a terminal: a pipe of a test gets no such line).
TEST_F(DownloadConfiguration, FirmwareKeyIsNamedAtStart)
{
    const std::string command = std::string("'") + VORN_OPENSSL_COMMAND + "' rsa -pubin -in '" +
                                VORN_DOWNLOAD_TEST_PUBLIC_KEY + "' -RSAPublicKey_out -outform DER 2>/dev/null | sha256sum";
    std::string fingerprint;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char line[128] = {};
        if (std::fgets(line, sizeof line, pipe))
            fingerprint = std::string(line).substr(0, 64);
        pclose(pipe);
    }
    ASSERT_EQ(fingerprint.size(), 64u) << command;

    // the console: standard error on a terminal of the test's own
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const int console_side = open(ptsname(terminal), O_RDWR | O_NOCTTY);
    ASSERT_GE(console_side, 0);
    ASSERT_EQ(valt_vorn_core_download_reset(), 0);
    const std::string before = vorn_core_test::read_file(log_file);
    fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    ASSERT_GE(dup2(console_side, STDERR_FILENO), 0);
    const int rc = valt_vorn_core_download_init();
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(console_side);
    std::string console;
    char buffer[1024];
    fcntl(terminal, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;)
        console.append(buffer, static_cast<size_t>(n));
    close(terminal);
    ASSERT_EQ(rc, 0);
    const std::string logged = vorn_core_test::read_file(log_file).substr(before.size());
    EXPECT_NE(logged.find("valt_vorn_core_download_init: firmware signature key SHA256:" + fingerprint), std::string::npos)
        << logged;
    const std::string warning = "THE FIRMWARE SIGNATURE KEY IS THIS BUILD'S OWN TEST KEY";
    EXPECT_NE(logged.find("valt_vorn_core_download_init: " + warning), std::string::npos) << logged;
    EXPECT_NE(console.find("WARNING: " + warning), std::string::npos) << console;
    EXPECT_NE(console.find("(SHA256:" + fingerprint + ")"), std::string::npos) << console;
    EXPECT_NE(console.find("-DVORN_FIRMWARE_PUBLIC_KEY="), std::string::npos) << console;
}

} // namespace
