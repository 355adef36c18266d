// The lockdown manager and the download manager of a started system together inside a test world,
// on a scaled clock: a client's profile with an OSD logo and firmware goes through every status,
// its files fetched for real by the simulated device from the world's FTP server, the device's
// download-status events reaching the download manager through the daemon's event server and its
// completions reaching the lockdown manager through its callback.  A trigger of the test's
// database records each status as it is written, with the target's downloads at that moment.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "vorn_core_download_test_world.h"
#include "vorn_core_lockdown.h"
#include "vorn_core_lockdown_test.h"
#include "vorn_core_rediscovery_test.h"

namespace {

using vorn_core_lockdown_test::LockdownTest;
using vorn_db_test::Param;

const char *const kLogo = "ward.bmp";
const char *const kFirmware = "image.all";
const char *const kFirmwareBytes = "R2.5 P1 D1\nfirmware image of the test\n";

class LockdownDownloads : public LockdownTest {
public:
    LockdownDownloads()
    {
        manager_runs = true;
        time_scale = 100; // a tick every 0.6 s
        real_downloads = true;
    }

protected:
    void before_start() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "the test world needs root";
        download_test::download_section section;
        section.download_timeout = "3600"; // 36 s: no retry for a device that is slow under load
        ASSERT_NO_FATAL_FAILURE(ftp.enter(db, section));
        secrets.push_back(ftp.ftp_password);
        // a target waiting for its reboot after a firmware download is rediscovered one second
        // after it, not five minutes
        ASSERT_TRUE(sql("UPDATE core_configuration SET value = '1' WHERE core_manager_id = 13 AND "
                        "name = 'lockdown_firmware_pending_reboot_rediscovery_period'"));
        ASSERT_TRUE(sql("CREATE TABLE status_trail (n serial PRIMARY KEY, status integer, downloads text, "
                        "stored_again text)"));
        ASSERT_TRUE(sql(
            "CREATE FUNCTION record_status() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
            "INSERT INTO status_trail (status, downloads, stored_again) "
            "SELECT s.enum_value, "
            "  (SELECT coalesce(string_agg(f.filename || ' ' || CASE WHEN d.started IS NULL THEN 'due' "
            "     WHEN d.completed IS NULL THEN 'running' ELSE d.result_code::text END, ', ' ORDER BY f.filename), '') "
            "     FROM core_download_manager_targets d JOIN core_ftp_files f USING (core_ftp_file_id) "
            "    WHERE d.target_id = NEW.target_id), "
            "  CASE WHEN TG_OP = 'UPDATE' THEN (SELECT (t.last_updated > OLD.applied)::text FROM targets t "
            "    WHERE t.target_id = NEW.target_id) END "
            "FROM lockdown_target_status_type s "
            "WHERE s.lockdown_target_status_type_id = NEW.lockdown_target_status_type_id; "
            "RETURN NEW; END $$"));
        ASSERT_TRUE(sql("CREATE TRIGGER record_status AFTER INSERT OR UPDATE OF lockdown_target_status_type_id "
                        "ON lockdown_profile_assignments FOR EACH ROW EXECUTE FUNCTION record_status()"));
    }
    void after_stop() override { ftp.leave(); }

    // The statuses recorded, each "status | downloads | stored again since the status before".
    std::vector<std::string> trail()
    {
        std::vector<vorn_db_test::Row> rows;
        EXPECT_EQ(db.query("SELECT status::text || ' | ' || downloads || ' | ' || coalesce(stored_again, '-') "
                           "FROM status_trail ORDER BY n",
                           {}, rows),
                  SQL_SUCCESS)
            << db.diagnostics();
        std::vector<std::string> out;
        for (const vorn_db_test::Row &row : rows)
            out.push_back(row[0].value_or("NULL"));
        return out;
    }
    std::string download_row(uint32_t device, const std::string &filename)
    {
        return value("SELECT (d.started IS NOT NULL)::text || ' ' || (d.completed IS NOT NULL)::text || ' ' || "
                     "coalesce(d.result_code::text, '-') FROM core_download_manager_targets d "
                     "JOIN core_ftp_files f USING (core_ftp_file_id) WHERE d.target_id = " +
                         target_id_sql(device) + " AND f.filename = ?",
                     {Param::of(filename)});
    }

    download_test::ftp_world ftp;
};

// 0 -> 1 (logo scheduled) -> 5 (the logo fetched and reported done) -> 2 (firmware scheduled) -> 6
// (fetched and done) -> 7 (the target stored again after the download, on the tick) -> 3 (the
// profile applied).  The logo and the firmware are each fetched once over FTP by the device.
TEST_F(LockdownDownloads, ClientProfileWithLogoAndFirmwareGoesThroughEveryStatus)
{
    const uint32_t client = add_device({});
    // what a rediscovery reads from it, once it waits for its reboot into the new firmware
    vorn_core_rediscovery_test::seed_attributes(sim, client);
    ASSERT_NO_FATAL_FAILURE(ftp.report_to_daemon(db, sim, client));
    ftp.put_file("logos", kLogo, download_test::logo_bytes());
    ftp.put_file("fw", kFirmware, kFirmwareBytes);
    add_profile("P", {{"apply_firmware", "1"}, {"firmware_replacement_criteria", "!="}});
    add_profile_file("P", 1, "logos", kLogo, "", 1);
    add_profile_file("P", 0, "fw", kFirmware, "2.5.1", 1);
    // the firmware the target was last stored with, an hour ago: no rediscovery is due before its
    // firmware download (the database's times are whole seconds: a target stored in the second its
    // download ended would count as not stored since)
    ASSERT_TRUE(sql("INSERT INTO target_common_1_0 (target_id, firmware_version) VALUES (" + target_id_sql(client) +
                    ", '2.4.0')"));
    ASSERT_TRUE(sql("UPDATE targets SET last_updated = utc_timestamp() - interval '1 hour' WHERE target_id = " +
                    target_id_sql(client)));
    assign(client, "P");

    ASSERT_EQ(valt_vorn_core_lockdown_lockdown_targets(), 0);
    const bool ended = vorn_core_test::wait_until(
        [&] {
            const int status = status_of(client);
            return status == 3 || status == 4;
        },
        std::chrono::seconds(180));
    const std::vector<std::string> statuses = trail();
    ASSERT_TRUE(ended) << ::testing::PrintToString(statuses) << log_text();

    // the downloads at each status: none is due before its status asks for it, each has ended
    // with 0 when its done status is written; a logo or firmware scheduled may have started or not
    ASSERT_EQ(statuses.size(), 7u) << ::testing::PrintToString(statuses) << log_text();
    EXPECT_EQ(statuses[0], "0 |  | -");
    EXPECT_EQ(statuses[1].substr(0, 4), "1 | ");
    EXPECT_EQ(statuses[1].find("image.all"), std::string::npos) << statuses[1];
    EXPECT_EQ(statuses[2], "5 | ward.bmp 0 | false");
    EXPECT_EQ(statuses[3].substr(0, 4), "2 | ") << statuses[3];
    EXPECT_NE(statuses[3].find("ward.bmp 0"), std::string::npos) << statuses[3];
    EXPECT_EQ(statuses[4], "6 | image.all 0, ward.bmp 0 | false");
    EXPECT_EQ(statuses[5], "7 | image.all 0, ward.bmp 0 | true");
    EXPECT_EQ(statuses[6], "3 | image.all 0, ward.bmp 0 | false");

    EXPECT_EQ(download_row(client, kLogo), "true true 0");
    EXPECT_EQ(download_row(client, kFirmware), "true true 0");
    const std::string address = address_of(client);
    EXPECT_TRUE(ftp.retrieved(address, "logos", kLogo)) << ftp.ftp_log();
    EXPECT_TRUE(ftp.retrieved(address, "fw", kFirmware)) << ftp.ftp_log();
    EXPECT_EQ(vorn_core_test::times_in(ftp.ftp_log(), "RETR "), 2u) << ftp.ftp_log();

    // the device notes its report's answer after the daemon may have ended the download
    ASSERT_EQ(vorn_device_sim_wait_downloads(sim, client, 2, 30000), VALT_OK);
    std::vector<vorn_device_sim_download> fetched;
    ASSERT_EQ(vorn_device_sim_get_downloads(sim, client, &fetched), VALT_OK);
    ASSERT_EQ(fetched.size(), 2u);
    EXPECT_EQ(fetched[0].operation, "startOsdLogoDownload");
    EXPECT_EQ(fetched[0].filename, kLogo);
    EXPECT_EQ(fetched[0].bytes, download_test::logo_bytes().size());
    EXPECT_EQ(fetched[0].status, 2);
    EXPECT_EQ(fetched[1].operation, "startFirmwareDownload");
    EXPECT_EQ(fetched[1].filename, kFirmware);
    EXPECT_EQ(fetched[1].bytes, std::string(kFirmwareBytes).size());
    EXPECT_EQ(fetched[1].status, 0);
    for (const vorn_device_sim_download &d : fetched) {
        EXPECT_EQ(d.host, ftp.get("FTP_HOST"));
        EXPECT_EQ(d.username, ftp.get("FTP_USER"));
        EXPECT_EQ(d.ftp_error, "");
        EXPECT_EQ(d.event_rc, VALT_OK);
    }
    // the applied profile asks for the target's rediscovery, once status 3 is committed
    EXPECT_TRUE(vorn_core_test::wait_until([] { return vorn_core_test::calls().rediscovery_requests >= 1; },
                                           std::chrono::seconds(30)));
}

} // namespace
