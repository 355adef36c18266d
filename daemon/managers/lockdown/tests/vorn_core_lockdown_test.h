// Support of the lockdown manager's tests: a started system on a private database, simulated
// devices on loopback addresses of this process's own stored as targets, profiles and their
// assignments, the rows of the reset and power queues, and what the devices were asked.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "valt_vorn_core_database_download.h"
#include "vorn_core_database.h"
#include "vorn_core_test.h"
#include "vorn_core_test_sim.h"
#include "vorn_db_test.h"
#include "vorn_device_sim.h"

namespace vorn_core_lockdown_test {

using vorn_core_test::device_spec;

// The columns of one row, by name; a value "NULL" is stored as NULL.
using Columns = std::vector<std::pair<std::string, std::string>>;

// A download the recording download service was asked for.
struct scheduled_download {
    std::string unique_id;
    std::string path;
    std::string filename;
    int force_reboot;
};

class LockdownTest : public vorn_db_test::DbTest {
protected:
    void SetUp() override;
    void TearDown() override;

public:
    // A device answering at the next address, stored as a target there; its index.
    uint32_t add_device(const device_spec &spec);
    const vorn_core_target_id &target(uint32_t device) const { return targets.at(device); }
    std::string address_of(uint32_t device);

    // A profile row (columns of lockdown_profiles besides its name); its id.
    std::string add_profile(const std::string &name, const Columns &columns = {});
    // A row of a profile's version table ("1_0" ... "1_13"); its id.
    std::string add_section(const std::string &profile, const std::string &version, const Columns &columns);
    void set_child(const std::string &parent, const std::string &child);
    // A core_ftp_files row of type 0 firmware or 1 OSD logo, made the profile's file of that type.
    void add_profile_file(const std::string &profile, int type, const std::string &path, const std::string &filename,
                          const std::string &version, int processor_class);
    // Assigns the profile to the device's target in that status.
    void assign(uint32_t device, const std::string &profile, int status = 0);
    // The target's lockdown status, -1 without an assignment.
    int status_of(uint32_t device);
    // The target's reboot-required mark ("NULL" when unset).
    std::string reboot_required(uint32_t device);

    // The device's requests since the last clear: "operation" or "operation(key)" for the keyed
    // ones (secondary attributes, certificates).
    std::vector<std::string> requests(uint32_t device);
    void clear_requests(uint32_t device);

    // Asks for a lockdown pass and waits until the target's status is one of the given.
    bool lockdown_until(uint32_t device, const std::vector<int> &statuses);
    // Sends the lockdown thread a message of the system manager and waits until it has been handled:
    // every message queued before it is done.
    void drain();
    // Waits until the manager has handled this many messages of the event in total.
    bool handled(uint32_t event, size_t count);
    size_t times_handled(uint32_t event);

    bool sql(const std::string &text, const std::vector<vorn_db_test::Param> &params = {})
    {
        return vorn_core_test::sql(db, text, params);
    }
    std::string value(const std::string &text, const std::vector<vorn_db_test::Param> &params = {});
    std::string log_text() { return vorn_core_test::read_file(log_file); }
    bool logged(const std::string &text) { return log_text().find(text) != std::string::npos; }
    std::string target_id_sql(uint32_t device) const;

    // Passwords the test stored or the devices hold: none may reach the log.
    std::vector<std::string> secrets;
    // What the recording download service was asked (unless real_downloads).
    static std::vector<scheduled_download> downloads();
    static void set_download_result(int rc);

    vorn_device_sim *sim = nullptr;

protected:
    // Set by a derived fixture's constructor: the manager's tick runs, on a clock this many times
    // faster than real time; the download manager's own services are used (else a recorder's).
    bool manager_runs = false;
    uint32_t time_scale = 1;
    bool real_downloads = false;
    // A derived fixture's steps before the simulator and the system start (it may skip the test)
    // and after they stopped.
    virtual void before_start() {}
    virtual void after_stop() {}

private:
    vorn_core_test::TempDir dir;
    std::string log_file;
    std::map<uint32_t, vorn_core_target_id> targets;
    std::string database_password;
};

}  // namespace vorn_core_lockdown_test
