// Downloads against the real schema: file registration, the queue of downloads per target and
// file, its order and states, restarting after a stop, and the expiry of completed downloads.
#include "queue_ops_fixture.h"
#include "valt_vorn_core_database_download.h"

namespace queue_ops_test {
namespace {

// Takes downloads through their life in the queue: a file is registered, queued for a target with
// a due time, started, completed and at last expired. The calls do the steps, while cancellation
// and the passing of time are made by updating core_download_manager_targets directly. Two columns
// decide the state: neither started nor completed is waiting, started alone is active, both are
// completed, and completed alone is cancelled. The helpers state and next turn answers into short
// texts in which a result code can stand in place of an answer. Both targets and both file rows
// must exist before a download is added.
file_identifier file(const char *path, const char *name)
{
    auto f = zeroed<file_identifier>();
    std::snprintf(f.path, sizeof f.path, "%s", path);
    std::snprintf(f.filename, sizeof f.filename, "%s", name);
    return f;
}

// Two targets and two files give up to four separate downloads, enough to show that a call changes
// only the one it names.
class DownloadTest : public QueueOpsTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up before store and exec, which belong to it, are used.
        QueueOpsTest::SetUp();
        store(client1);
        store(client2);
        // Uploaded files: a firmware image and an OSD logo.
        exec("INSERT INTO core_ftp_files (ftp_file_type_id, path, filename) VALUES (1, 'fw', 'image.bin'), "
             "(2, 'logo', 'logo.bmp')");
    }
    // State of the download as "active,completed,cancelled", or the result code.
    std::string state(const vorn_core_target_id &t, const file_identifier &f)
    {
        auto s = zeroed<vorn_core_download_target_status>();
        int rc = valt_vorn_core_database_get_download_manager_target_state(connection, &t, &f, &s);
        // A failed call gives its code as the text, so a download that is not queued reads as
        // "-510" and cannot be mistaken for a waiting one, "0,0,0".
        if (rc != 0)
            return std::to_string(rc);
        return std::to_string(s.active) + "," + std::to_string(s.completed) + "," + std::to_string(s.cancelled);
    }
    // The next due download as "unique id path/name type reboot", or the result code.
    std::string next()
    {
        auto t = zeroed<vorn_core_target_id>();
        auto f = zeroed<vorn_core_download_ftp_file>();
        // No test queues a reboot flag of 9, so a flag the call did not write would show up in the
        // text.
        uint8_t reboot = 9;
        int rc = valt_vorn_core_database_get_download_manager_next_target(connection, &t, &f, &reboot);
        if (rc != 0)
            return std::to_string(rc);
        // std::to_string turns the uint8_t flag into a digit; appended to the string directly it
        // would become a control character.
        return std::string(t.unique_id_string) + " " + f.ftp_file_identifier.path + "/" +
               f.ftp_file_identifier.filename + " " + std::to_string(f.type) + " " + std::to_string(reboot);
    }
    // scheduled_sql is an SQL expression that goes into the query as it stands, so due times are
    // reckoned by the database's clock, the one the queue is compared with in these tests. A null
    // pointer queues the download without a time.
    void add(const vorn_core_target_id &t, const file_identifier &f, const char *scheduled_sql, uint8_t reboot = 0)
    {
        vorn_core_timestamp when = zeroed<vorn_core_timestamp>();
        const vorn_core_timestamp *scheduled = nullptr;
        if (scheduled_sql) {
            // The time arrives as text such as "2010 01 31 23 59 58" and is split into six
            // numbers. %d reads them as decimal, so a leading zero as in 08 does no harm.
            // Fractions of a second are dropped.
            std::string text = value(std::string("SELECT to_char(") + scheduled_sql + ", 'YYYY MM DD HH24 MI SS')");
            ASSERT_EQ(6, std::sscanf(text.c_str(), "%d %d %d %d %d %d", &when.year, &when.month, &when.day,
                                     &when.hour, &when.minute, &when.second));
            scheduled = &when;
        }
        // A failed ASSERT leaves only this helper and not the test that called it, so the test
        // goes on and its later checks fail too.
        ASSERT_EQ(0, valt_vorn_core_database_add_download_manager_target(connection, &t, &f, reboot, scheduled));
    }

    vorn_core_target_id client1 = target(0, "00:11:22:33:44:01", "client-1");
    vorn_core_target_id client2 = target(0, "00:11:22:33:44:02", "client-2");
    // Must match the rows that SetUp inserts. Later queries also rely on the firmware image being
    // inserted first and so having core_ftp_file_id 1.
    file_identifier firmware = file("fw", "image.bin");
    file_identifier logo = file("logo", "logo.bmp");
};

TEST_F(DownloadTest, RegistrationOfFilesAndSubFiles)
{
    auto identity = zeroed<firmware_file_id>();
    std::snprintf(identity.version, sizeof identity.version, "4.1.2");
    identity.device_id = 2;
    uint32_t id = 0;
    ASSERT_EQ(0, valt_vorn_core_database_register_download_manager_ftp_file(connection, &firmware, &identity, &id));
    // Registration fills in the row the upload left behind and hands back the id of that row.
    EXPECT_EQ(value("SELECT core_ftp_file_id FROM core_ftp_files WHERE filename = 'image.bin'"), std::to_string(id));
    // In order: the version, the processor class taken from device_id, the file type given at the
    // upload, and whether a registration time is set. The cast to char cuts "true" down to "t".
    EXPECT_EQ("4.1.2 2 1 t",
              value("SELECT f.version || ' ' || c.enum_value || ' ' || f.ftp_file_type_id || ' ' || "
                    "(f.registered IS NOT NULL)::text::char FROM core_ftp_files f JOIN target_processor_class_type c "
                    "USING (target_processor_class_type_id) WHERE f.core_ftp_file_id = ?",
                    {Param::of(static_cast<int64_t>(id))}));

    // A file that was never uploaded has no row: a failure, logged.
    auto missing = file("fw", "missing.bin");
    log_mark();
    // A marker that has to survive, since a failed registration must not hand out an id.
    uint32_t untouched = 77;
    EXPECT_EQ(-500, valt_vorn_core_database_register_download_manager_ftp_file(connection, &missing, &identity,
                                                                               &untouched));
    EXPECT_EQ(77u, untouched);
    EXPECT_NE(std::string::npos, logged_since_mark().find("vorn_core_database_register_download_manager_ftp_file failed"));

    // A sub-file of the combined file: a firmware image with an empty description, registered now.
    auto part = file("fw", "part-1.bin");
    // Differs from the 2 given to the combined file, so the class read back below can only be the
    // sub-file's own.
    identity.device_id = 1;
    // Unlike the combined file, a sub-file needs no row beforehand: the call creates it, with the
    // id registered above as its parent.
    ASSERT_EQ(0, valt_vorn_core_database_register_download_manager_ftp_sub_firmware_file(connection, &part, &identity,
                                                                                         id));
    // The brackets make the empty description visible. A null description would have turned the
    // whole concatenated text into null.
    EXPECT_EQ("1 [] 4.1.2 1 " + std::to_string(id) + " t",
              value("SELECT f.ftp_file_type_id || ' [' || f.description || '] ' || f.version || ' ' || "
                    "c.enum_value || ' ' || f.parent_core_ftp_file_id || ' ' || (f.registered IS NOT NULL)::text::char "
                    "FROM core_ftp_files f JOIN target_processor_class_type c USING (target_processor_class_type_id) "
                    "WHERE f.filename = 'part-1.bin'"));

    // Texts that overrun their fields are refused.
    auto overrun = firmware;
    // No NUL is left in the field, so the name has no end within it.
    std::memset(overrun.filename, 'f', sizeof overrun.filename);
    EXPECT_EQ(-501, valt_vorn_core_database_register_download_manager_ftp_file(connection, &overrun, &identity, &id));
    std::memset(identity.version, '9', sizeof identity.version);
    EXPECT_EQ(-501, valt_vorn_core_database_register_download_manager_ftp_sub_firmware_file(connection, &part,
                                                                                          &identity, id));
    EXPECT_EQ(-502, valt_vorn_core_database_register_download_manager_ftp_file(connection, &firmware, nullptr, &id));
}

TEST_F(DownloadTest, StatesOfOneDownload)
{
    log_mark();
    // A download that was never queued is an ordinary answer, which is why the log must stay
    // empty.
    EXPECT_EQ("-510", state(client1, firmware));
    EXPECT_EQ("", logged_since_mark());

    add(client1, firmware, nullptr, 1); // no time: due now
    EXPECT_EQ("0,0,0", state(client1, firmware));
    // The 0 is the file type, one less than the row id 1 that SetUp uses for firmware; a logo
    // reads as 1 in the same way. The last 1 is the reboot flag given to add.
    EXPECT_EQ("client-1 fw/image.bin 0 1", next());
    ASSERT_EQ(0, valt_vorn_core_database_set_download_manager_target_started(connection, &client1, &firmware));
    EXPECT_EQ("1,0,0", state(client1, firmware));
    // A failed download counts as completed too. The failure is visible only in result_code, not
    // in the state.
    ASSERT_EQ(0, valt_vorn_core_database_set_download_manager_target_completed(connection, &client1, &firmware, -504));
    EXPECT_EQ("0,1,0", state(client1, firmware));
    EXPECT_EQ("-504", value("SELECT result_code FROM core_download_manager_targets"));

    // Cancelled outside the daemon: completed without having been started.
    exec("UPDATE core_download_manager_targets SET started = NULL");
    EXPECT_EQ("0,0,1", state(client1, firmware));
    // A cancelled download is still in the table but is no longer offered.
    EXPECT_EQ("-510", next());
}

TEST_F(DownloadTest, StartedAndCompletedOnlyChangeTheRowInThatState)
{
    // A cancelled download is not started again.
    add(client1, logo, nullptr);
    // Completed without a start time is how a cancelled download looks.
    exec("UPDATE core_download_manager_targets SET completed = utc_timestamp()");
    // The result 0 says only that the call went through. That nothing was changed can be seen from
    // the state alone.
    ASSERT_EQ(0, valt_vorn_core_database_set_download_manager_target_started(connection, &client1, &logo));
    EXPECT_EQ("0,0,1", state(client1, logo));

    // A waiting download is not completed (it would read as cancelled).
    add(client1, firmware, nullptr);
    ASSERT_EQ(0, valt_vorn_core_database_set_download_manager_target_completed(connection, &client1, &firmware, 0));
    EXPECT_EQ("0,0,0", state(client1, firmware));

    // A completed download keeps its times when "started" comes again.
    ASSERT_EQ(0, valt_vorn_core_database_set_download_manager_target_started(connection, &client1, &firmware));
    ASSERT_EQ(0, valt_vorn_core_database_set_download_manager_target_completed(connection, &client1, &firmware, 0));
    // Moves the times an hour back, so that a start or completion written again with the current
    // time would differ clearly from the ones kept. The cancelled logo row is moved as well, but
    // its null start stays null and the queries below do not read it.
    exec("UPDATE core_download_manager_targets SET started = started - interval '1 hour', "
         "completed = completed - interval '1 hour'");
    std::string times = value("SELECT started || ' ' || completed FROM core_download_manager_targets "
                              "WHERE core_ftp_file_id = 1");
    ASSERT_EQ(0, valt_vorn_core_database_set_download_manager_target_started(connection, &client1, &firmware));
    ASSERT_EQ(0, valt_vorn_core_database_set_download_manager_target_completed(connection, &client1, &firmware, -500));
    EXPECT_EQ(times, value("SELECT started || ' ' || completed FROM core_download_manager_targets "
                           "WHERE core_ftp_file_id = 1"));
    // The second completion brought -500; the 0 of the first one must still be there.
    EXPECT_EQ("0", value("SELECT result_code FROM core_download_manager_targets WHERE core_ftp_file_id = 1"));

    // A second waiting download of the same file, for another target, stays waiting while the
    // first is started and completed.
    exec("DELETE FROM core_download_manager_targets");
    add(client1, firmware, nullptr);
    add(client2, firmware, nullptr);
    ASSERT_EQ(0, valt_vorn_core_database_set_download_manager_target_started(connection, &client1, &firmware));
    ASSERT_EQ(0, valt_vorn_core_database_set_download_manager_target_completed(connection, &client1, &firmware, 0));
    EXPECT_EQ("0,1,0", state(client1, firmware));
    EXPECT_EQ("0,0,0", state(client2, firmware));
}

TEST_F(DownloadTest, QueueOrder)
{
    log_mark();
    EXPECT_EQ("-510", next());
    EXPECT_EQ("", logged_since_mark());

    // Queued first but due later than the firmware image, one minute ago against two, so the order
    // seen below comes from the scheduled time and not from the order of insertion.
    add(client2, logo, "utc_timestamp() - interval '1 minute'");
    add(client1, firmware, "utc_timestamp() - interval '2 minutes'", 1);
    add(client1, logo, "utc_timestamp() + interval '1 day'");
    // Earliest scheduled first.
    EXPECT_EQ("client-1 fw/image.bin 0 1", next());
    // A target with a running download is passed over.
    ASSERT_EQ(0, valt_vorn_core_database_set_download_manager_target_started(connection, &client2, &logo));
    EXPECT_EQ("client-1 fw/image.bin 0 1", next());
    ASSERT_EQ(0, valt_vorn_core_database_set_download_manager_target_started(connection, &client1, &firmware));
    // Both due downloads are running, and the one still waiting is a day away.
    EXPECT_EQ("-510", next());
    // Restarted: every running download is waiting again.
    ASSERT_EQ(0, valt_vorn_core_database_set_download_manager_active_targets_inactive(connection));
    EXPECT_EQ("0,0,0", state(client1, firmware));
    // Going back to waiting keeps the scheduled time, so the firmware image due two minutes ago is
    // first again.
    EXPECT_EQ("client-1 fw/image.bin 0 1", next());
    ASSERT_EQ(0, valt_vorn_core_database_set_download_manager_target_started(connection, &client1, &firmware));
    ASSERT_EQ(0, valt_vorn_core_database_set_download_manager_target_completed(connection, &client1, &firmware, 0));
    // The logo of client 2 was made waiting by the same restart and is now the oldest one due.
    EXPECT_EQ("client-2 logo/logo.bmp 1 0", next());
    // The future one comes once its time has come.
    exec("UPDATE core_download_manager_targets SET scheduled = utc_timestamp() - interval '1 hour' "
         "WHERE scheduled > utc_timestamp()");
    // Now due for an hour, this download goes ahead of the one for client 2, which still waits but
    // has been due for only about a minute.
    EXPECT_EQ("client-1 logo/logo.bmp 1 0", next());
}

TEST_F(DownloadTest, ExpiredDownloadsAreDeleted)
{
    // The lifetime is in seconds: one hour.
    configure("Download Manager", "target_lifetime", "3600");
    add(client1, firmware, nullptr);
    add(client1, logo, nullptr);
    add(client2, firmware, nullptr);
    add(client2, logo, nullptr);
    // Every download is now scheduled 30 days back, so the schedule cannot be what separates those
    // deleted from those kept.
    exec("UPDATE core_download_manager_targets SET scheduled = scheduled - interval '30 days'");
    // client 1: completed two hours ago (expired) and half an hour ago; client 2: running and waiting, old.
    exec("UPDATE core_download_manager_targets SET started = scheduled, completed = utc_timestamp() - "
         "CASE core_ftp_file_id WHEN 1 THEN interval '2 hours' ELSE interval '30 minutes' END "
         "WHERE target_id = get_target_id(0, '00:11:22:33:44:01', 'client-1')");
    // Has a start but no completion, so it is still running, however old it is.
    exec("UPDATE core_download_manager_targets SET started = scheduled WHERE core_ftp_file_id = 1 "
         "AND target_id = get_target_id(0, '00:11:22:33:44:02', 'client-2')");
    ASSERT_EQ(0, valt_vorn_core_database_delete_download_manager_expired_targets(connection));
    // Completed 7200 seconds ago, beyond the lifetime of 3600, so it is gone. The logo at 1800
    // seconds stays, and the two downloads of client 2 have no completion time to expire by.
    EXPECT_EQ("-510", state(client1, firmware));
    EXPECT_EQ("0,1,0", state(client1, logo));
    EXPECT_EQ("1,0,0", state(client2, firmware));
    EXPECT_EQ("0,0,0", state(client2, logo));
}

} // namespace
} // namespace queue_ops_test
