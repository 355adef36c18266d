/*
 * Starts a whole daemon for each test and gives the test ways to feed it and look at it. SetUp
 * brings up the database, the log, the simulator and the system in that order, then puts a
 * recorder in place of the download services; TearDown undoes this, with the database last. The
 * helpers write targets, profiles and assignments straight into the tables, and the index that
 * add_device returns selects the device in the other calls. A test then runs a pass with
 * lockdown_until and reads back the status, the device's requests or the recorded downloads. The
 * recorder's state is global to the process, so SetUp empties it for each test.
 */
#include "vorn_core_lockdown_test.h"
#include "vorn_core_lockdown_test_devices.h"

#include <unistd.h>

#include <cstring>
#include <mutex>

#include "valt_vorn_dalocl.h"
#include "valt_vorn_log.h"
#include "vorn_core_download_services.h"
#include "vorn_core_frame.h"
#include "vorn_core_lockdown.h"
#include "vorn_core_lockdown_internal.h"
#include "vorn_core_system.h"
#include "vorn_core_test_sim.h"

namespace vorn_core_lockdown_test {

using vorn_db_test::Param;

namespace {

// "127.<a>.<b>." from the process id, apart from the ranges other test programs take, so that side
// by side runs never meet.
std::string address_prefix()
{
    const unsigned pid = static_cast<unsigned>(getpid());
    // Process id 4660 is 0x1234: the high part 18 gives 160 + 18 = 178 and the low byte 0x34 gives
    // 52, so the prefix is "127.178.52.". The remainder keeps the second number within 160 to 189.
    return "127." + std::to_string(160 + (pid >> 8) % 30) + "." + std::to_string(pid & 0xff) + ".";
}

// Guards both the list and the result code. They live outside the fixture because the service is a
// plain function pointer, which has no fixture object to reach.
std::mutex recorded_mutex;
std::vector<scheduled_download> recorded;
int download_result = 0;

// Notes the call before returning the preset code, so a download that is made to fail still
// appears in the list. The timestamp is ignored.
int record_download(const vorn_core_target_id *target, const file_identifier *file, uint8_t force_reboot,
                    const vorn_core_timestamp *)
{
    std::lock_guard<std::mutex> lock(recorded_mutex);
    recorded.push_back({target->unique_id_string, file->path, file->filename, force_reboot});
    return download_result;
}
// The address of this table also serves as its identity: TearDown compares it with the services on
// offer.
const vorn_core_download_services recording_download = {record_download, nullptr, nullptr};

// For columns a and b this gives "a", "b" with the names in double quotes, or ?, ? for the values.
// Both forms follow the order of the columns, which params_of keeps too, so each placeholder meets
// its own value.
std::string quoted_list(const Columns &columns, bool names)
{
    std::string out;
    for (const auto &c : columns)
        out += std::string(out.empty() ? "" : ", ") + (names ? "\"" + c.first + "\"" : "?");
    return out;
}
std::vector<Param> params_of(const Columns &columns)
{
    std::vector<Param> out;
    for (const auto &c : columns) {
        Param p = Param::of(c.second);
        // Only the exact text NULL counts; "null" in small letters is bound as ordinary text.
        p.is_null = c.second == "NULL";
        out.push_back(p);
    }
    return out;
}

} // namespace

// Returns a copy made under the lock, so the caller can walk through it while further downloads
// are recorded.
std::vector<scheduled_download> LockdownTest::downloads()
{
    std::lock_guard<std::mutex> lock(recorded_mutex);
    return recorded;
}

// Applies to later calls only. SetUp sets the code back to 0, so a test has to call this from its
// body and not from before_start.
void LockdownTest::set_download_result(int rc)
{
    std::lock_guard<std::mutex> lock(recorded_mutex);
    download_result = rc;
}

void LockdownTest::SetUp()
{
    DbTest::SetUp();
    // A fatal assertion leaves only the function it stands in, so a failure in the base's SetUp
    // has to be asked for here. The same holds after before_start, which may also have skipped the
    // test.
    if (HasFatalFailure())
        return;
    before_start();
    if (HasFatalFailure() || IsSkipped())
        return;
    log_file = dir.file("core.log");
    ASSERT_NO_FATAL_FAILURE(vorn_core_test::start_log_and_simulator(db, log_file, &sim));
    // The log is passed as a function rather than as text, so that it is read at the moment it is
    // needed and not before the system has written to it.
    ASSERT_NO_FATAL_FAILURE(vorn_core_test::start_system(time_scale, [this] { return log_text(); }, &database_password));
    auto *manager = vorn_core_frame_get<vorn_core_lockdown_manager>(VORN_CORE_MANAGER_LOCKDOWN);
    ASSERT_NE(manager, nullptr);
    // Done after the start because the timer belongs to the manager's record, which is fetched
    // from the frame just above.
    if (!manager_runs) {
        ASSERT_EQ(valt_rtos_timer_deactivate(manager->timer), 0);
    }
    {
        // Entries and a failure code left by an earlier test of the same process would otherwise
        // show up in this one.
        std::lock_guard<std::mutex> lock(recorded_mutex);
        recorded.clear();
        download_result = 0;
    }
    // in place of the download manager's own services: these tests end the downloads themselves
    if (!real_downloads) {
        ASSERT_EQ(vorn_core_frame_offer_services(VORN_CORE_MANAGER_DOWNLOAD, &recording_download), 0);
    }
}

// Also runs when SetUp failed or skipped the test, as GoogleTest calls it either way, so sim may
// still be null here.
void LockdownTest::TearDown()
{
    // The list of secrets is built at once by the lambda called in place, while the log lambda is
    // handed over uncalled. The database password joins the test's own secrets so that it is
    // covered as well.
    vorn_core_test::stop_system(sim, [this] { return log_text(); },
                                [this] {
                                    std::vector<std::string> all = secrets;
                                    all.push_back(database_password);
                                    return all;
                                }());
    sim = nullptr;
    // Withdraws the recorder only if it is the one on offer; with real_downloads, or after a setup
    // that ended early, whatever is there stays.
    if (vorn_core_frame_find_services(VORN_CORE_MANAGER_DOWNLOAD) == &recording_download)
        vorn_core_frame_offer_services(VORN_CORE_MANAGER_DOWNLOAD, nullptr);
    after_stop();
    DbTest::TearDown();
}

// Takes the address from the number of devices already simulated: the first ends in 2, the third
// in 4. The target row is stored before its status is set, since the status call names the target
// by type, MAC address and unique id.
uint32_t LockdownTest::add_device(const device_spec &spec)
{
    static const std::string prefix = address_prefix();
    const std::string address = prefix + std::to_string(2 + vorn_device_sim_device_count(sim));
    vorn_device_sim_identity identity;
    vorn_core_target_id id{};
    const uint32_t device = vorn_core_test::add_simulated_device(sim, address, spec, &identity, &id);
    EXPECT_TRUE(seed_attributes(sim, device));
    targets[device] = id;
    EXPECT_TRUE(vorn_core_test::store_target(db, identity)) << db.diagnostics();
    // online already: its identification asks for no rediscovery of its own
    EXPECT_TRUE(sql("SELECT set_target_status(?, ?, ?, 1)",
                    {Param::of(spec.type), Param::of(identity.mac_addr), Param::of(identity.unique_id)}))
        << db.diagnostics();
    // Drops what the device has logged so far, so that requests() starts empty for the test.
    clear_requests(device);
    return device;
}

std::string LockdownTest::address_of(uint32_t device)
{
    vorn_device_sim_identity identity;
    vorn_device_sim_get_identity(sim, device, &identity);
    return identity.address;
}

// Returns an SQL expression, not an id; the database resolves it inside the statement it is pasted
// into. An index that add_device did not return makes at() throw.
std::string LockdownTest::target_id_sql(uint32_t device) const
{
    const vorn_core_target_id &t = targets.at(device);
    return "get_target_id(" + std::to_string(t.target_type) + ", '" + t.mac_address + "', '" + t.unique_id_string +
           "')";
}

std::string LockdownTest::value(const std::string &text, const std::vector<Param> &params)
{
    std::vector<vorn_db_test::Row> rows;
    EXPECT_EQ(db.query(text, params, rows), SQL_SUCCESS) << text << ": " << db.diagnostics();
    if (rows.empty() || rows[0].empty())
        return "<none>";
    return rows[0][0].value_or("NULL");
}

// The name is put in front of the given columns, so these must not contain it again. Names,
// placeholders and parameters all come from the same extended list.
std::string LockdownTest::add_profile(const std::string &name, const Columns &columns)
{
    Columns all = columns;
    all.insert(all.begin(), {"name", name});
    return value("INSERT INTO lockdown_profiles (" + quoted_list(all, true) + ") VALUES (" + quoted_list(all, false) +
                     ") RETURNING lockdown_profile_id",
                 params_of(all));
}

std::string LockdownTest::add_section(const std::string &profile, const std::string &version, const Columns &columns)
{
    Columns all = columns;
    all.insert(all.begin(), {"lockdown_profile_id", value("SELECT lockdown_profile_id FROM lockdown_profiles WHERE "
                                                          "name = ?",
                                                          {Param::of(profile)})});
    const std::string table = "lockdown_profile_" + version;
    return value("INSERT INTO " + table + " (" + quoted_list(all, true) + ") VALUES (" + quoted_list(all, false) +
                     ") RETURNING " + table + "_id",
                 params_of(all));
}

// Both profiles must exist first: an unknown child makes the subquery null and an unknown parent
// matches no row, and SQL treats neither as an error in itself.
void LockdownTest::set_child(const std::string &parent, const std::string &child)
{
    EXPECT_TRUE(sql("UPDATE lockdown_profiles SET child_lockdown_profile_id = (SELECT lockdown_profile_id FROM "
                    "lockdown_profiles WHERE name = ?) WHERE name = ?",
                    {Param::of(child), Param::of(parent)}));
}

// The type and the processor class are enum values, which the subqueries turn into row ids. The
// second statement links the new file to the profile: type 0 fills the firmware column, any other
// type the logo column.
void LockdownTest::add_profile_file(const std::string &profile, int type, const std::string &path,
                                    const std::string &filename, const std::string &version, int processor_class)
{
    const std::string id = value(
        "INSERT INTO core_ftp_files (ftp_file_type_id, path, filename, version, target_processor_class_type_id, "
        "registered) VALUES ((SELECT ftp_file_type_id FROM ftp_file_type WHERE enum_value = ?), ?, ?, ?, "
        "(SELECT target_processor_class_type_id FROM target_processor_class_type WHERE enum_value = ?), "
        "utc_timestamp()) RETURNING core_ftp_file_id",
        {Param::of(type), Param::of(path), Param::of(filename), Param::of(version), Param::of(processor_class)});
    EXPECT_TRUE(sql(std::string("UPDATE lockdown_profiles SET ") +
                        (type == 0 ? "firmware_core_ftp_file_id" : "osd_logo_core_ftp_file_id") + " = ? WHERE name = ?",
                    {Param::of(id), Param::of(profile)}))
        << db.diagnostics();
}

// A target has one assignment, so a second call replaces its profile and status instead of adding
// a row. That lets a test put a device back into an earlier status.
void LockdownTest::assign(uint32_t device, const std::string &profile, int status)
{
    EXPECT_TRUE(sql("INSERT INTO lockdown_profile_assignments (target_id, lockdown_profile_id, "
                    "lockdown_target_status_type_id) VALUES (" + target_id_sql(device) +
                        ", (SELECT lockdown_profile_id FROM lockdown_profiles WHERE name = ?), (SELECT "
                        "lockdown_target_status_type_id FROM lockdown_target_status_type WHERE enum_value = ?)) "
                        "ON CONFLICT (target_id) DO UPDATE SET lockdown_profile_id = EXCLUDED.lockdown_profile_id, "
                        "lockdown_target_status_type_id = EXCLUDED.lockdown_target_status_type_id",
                    {Param::of(profile), Param::of(status)}))
        << db.diagnostics();
}

int LockdownTest::status_of(uint32_t device)
{
    const std::string v = value("SELECT s.enum_value FROM lockdown_profile_assignments a JOIN "
                                "lockdown_target_status_type s USING (lockdown_target_status_type_id) WHERE a.target_id = " +
                                target_id_sql(device));
    return v == "<none>" ? -1 : std::stoi(v);
}

std::string LockdownTest::reboot_required(uint32_t device)
{
    return value("SELECT reboot_required FROM targets WHERE target_id = " + target_id_sql(device));
}

std::vector<std::string> LockdownTest::requests(uint32_t device)
{
    std::vector<vorn_device_sim_request> log;
    EXPECT_EQ(vorn_device_sim_get_requests(sim, device, &log), VALT_OK);
    std::vector<std::string> out;
    for (const vorn_device_sim_request &r : log) {
        std::string key;
        // Both names are needed, as "SecondaryStringAttrib" does not contain "SecondaryAttrib". A
        // request for mtuSize is listed as its operation followed by (mtuSize); if no key is
        // found, the bare operation is listed.
        if (r.operation.find("SecondaryAttrib") != std::string::npos ||
            r.operation.find("SecondaryStringAttrib") != std::string::npos)
            key = vorn_device_sim_xml_text(r.xml, "name");
        else if (r.operation.find("CertificateStore") != std::string::npos)
            key = vorn_device_sim_xml_text(r.xml, "certificateIndex");
        out.push_back(key.empty() ? r.operation : r.operation + "(" + key + ")");
    }
    return out;
}

void LockdownTest::clear_requests(uint32_t device)
{
    EXPECT_EQ(vorn_device_sim_clear_requests(sim, device), VALT_OK);
}

void LockdownTest::drain()
{
    vorn_core_test::send_blocking(VORN_CORE_MANAGER_LOCKDOWN, VORN_CORE_MANAGER_SYSTEM, 0);
}

// Counts lines in the log, so it depends on the exact wording of that message. The space after the
// number keeps event 0x1 from matching 0x10.
size_t LockdownTest::times_handled(uint32_t event)
{
    char line[160];
    snprintf(line, sizeof line, "Lockdown Manager thread: processing message from Lockdown Manager with event 0x%x ",
             event);
    return vorn_core_test::times_in(log_text(), line);
}

// The count runs from the start of the log. To wait for one more message, take times_handled first
// and pass that number plus one.
bool LockdownTest::handled(uint32_t event, size_t count)
{
    return vorn_core_test::wait_until([&] { return times_handled(event) >= count; });
}

// A status that is already among the wanted ones ends the wait at once, so name statuses the
// target does not have before the pass. False means that the request was refused or the wait ran
// out.
bool LockdownTest::lockdown_until(uint32_t device, const std::vector<int> &statuses)
{
    if (valt_vorn_core_lockdown_lockdown_targets() != 0)
        return false;
    const bool reached = vorn_core_test::wait_until([&] {
        const int s = status_of(device);
        for (int wanted : statuses)
            if (s == wanted)
                return true;
        return false;
    });
    // The status can appear while its message is still being handled. The first drain waits for
    // that message to finish; the second gets behind any follow-up which that message queued after
    // the first drain was already waiting.
    drain();
    drain();
    return reached;
}

}  // namespace vorn_core_lockdown_test
