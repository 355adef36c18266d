// Support of the rediscovery tests: a started system (database manager and device library) on a
// private database, simulated devices on loopback addresses of this process's own, the targets
// stored for them, and what a target's rows and a device's request log hold.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "vorn_core_rediscovery_population.h"
#include "vorn_core_test.h"
#include "vorn_core_test_sim.h"
#include "vorn_db_test.h"
#include "vorn_device_sim.h"

namespace vorn_core_rediscovery_test {

using vorn_core_test::device_spec;

// The numeric and string attributes every test device holds, with their values.
const std::map<std::string, uint32_t> &seeded_attributes();
const std::map<std::string, std::string> &seeded_string_attributes();

// Stores them on the device (failures are test failures of the caller).
void seed_attributes(vorn_device_sim *sim, uint32_t device);

// The passwords the test devices report (VDM logon, help desk, kiosk, 802.1X): never logged.
const std::vector<std::string> &device_passwords();

class RediscoveryTest : public vorn_db_test::DbTest {
protected:
    void SetUp() override;
    void TearDown() override;

public:
    // The helpers, public for the cases' lambdas.
    // A device answering at the next address (or at the address given), stored as a target at that
    // address; its index.
    uint32_t add_device(const device_spec &spec, bool stored = true, const std::string &address = "");
    std::string address_of(uint32_t device) const;
    const vorn_core_target_id &target(uint32_t device) const { return targets.at(device); }

    // Every row of the target in every settings and list table as "table: json", in table order,
    // ids included.
    std::vector<std::string> rows_of(uint32_t device);
    // Row count per settings or list table that holds rows of the target.
    std::map<std::string, int> row_counts(uint32_t device);
    // One value of the target's row of a version table (SQL expression over t), "NULL" for null.
    std::string value(uint32_t device, const std::string &table, const std::string &expression);
    // The enum_value of a lookup column.
    std::string enum_value(uint32_t device, const std::string &table, const std::string &lookup);
    // "last_failed_rediscovery IS NOT NULL" of the target, "" when not stored.
    std::string failed_mark(uint32_t device);

    // The device's requests since the last clear, as "operation" or "operation(name)" for the
    // keyed reads (attribute name, certificate index, option number).
    std::vector<std::string> requests(uint32_t device);
    void clear_requests(uint32_t device);

    void fault(uint32_t device, const std::string &operation, vorn_device_sim_fault_kind kind, uint32_t count = 0,
               const std::string &text = "");
    void drop_attribute(uint32_t device, const std::string &name);
    // SQL on the test's database; true when it succeeded.
    bool sql(const std::string &text, const std::vector<vorn_db_test::Param> &params = {})
    {
        return vorn_core_test::sql(db, text, params);
    }
    std::string log_text() { return vorn_core_test::read_file(log_file); }

    vorn_core_rediscovery_link link{};
    vorn_device_sim *sim = nullptr;

protected:
    // Set by a derived fixture's constructor: the manager's own passes run (its tick and its
    // services), on a clock this many times faster than real time.
    bool manager_runs = false;
    uint32_t time_scale = 1;
    // Called once the database and the simulator are there, before the system starts: a derived
    // fixture's own settings.
    virtual void configure() {}

private:
    vorn_core_test::TempDir dir;
    std::string log_file;
    std::map<uint32_t, vorn_core_target_id> targets;
};

}  // namespace vorn_core_rediscovery_test
