// The autoconfig manager running in a started system against simulated devices and the private
// database: the passwords each device is asked to check and in which order, the group or the status
// each target ends with, the lockdown it hands on, its tick, and the messages it refuses.  No
// password of the runs appears in the log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "valt_vorn_dalocl.h"
#include "vorn_core_autoconfig.h"
#include "vorn_core_autoconfig_services.h"
#include "vorn_core_frame.h"
#include "vorn_core_lockdown_services.h"
#include "vorn_core_system.h"
#include "vorn_core_test.h"
#include "vorn_core_test_sim.h"
#include "vorn_db_test.h"
#include "vorn_device_sim.h"

namespace {

using vorn_db_test::Param;

// The rule's passwords, tried in this order: distinct enough that a grep of the log finds them.
const char *const kFirst = "a-Rule-4c1e9f";
const char *const kSecond = "b-Rule-77d2a0";
const char *const kNobodysPassword = "DeviceOnly-5e08";

// A device's answer is awaited this long: one held longer counts as no answer.
constexpr uint32_t answer_patience_ms = 6000; // room for loaded sanitizer runs

// "127.<a>.<b>." from the process id: side by side test processes do not meet.
std::string address_prefix()
{
    const unsigned pid = static_cast<unsigned>(getpid());
    return "127." + std::to_string(60 + (pid >> 8) % 40) + "." + std::to_string(pid & 0xff) + ".";
}

int lockdown_requests = 0;
int record_lockdown_targets()
{
    ++lockdown_requests;
    return 0;
}
// In place of the lockdown manager where the daemon has none.
const vorn_core_lockdown_services recording_lockdown = {record_lockdown_targets, nullptr, nullptr};

class AutoconfigManager : public vorn_db_test::DbTest {
protected:
    // read when the system starts the device library
    AutoconfigManager() { setenv("VORN_DALOCL_RECV_TIMEOUT_MS", std::to_string(answer_patience_ms).c_str(), 1); }

    void SetUp() override
    {
        DbTest::SetUp();
        log_file = dir.file("core.log");
        ASSERT_NO_FATAL_FAILURE(vorn_core_test::start_log_and_simulator(db, log_file, &sim));
        // one rule for the test's clients, adding them to one group, trying two passwords
        ASSERT_TRUE(sql("INSERT INTO target_groups (name) VALUES ('autoconfigured')"));
        ASSERT_TRUE(sql("INSERT INTO lockdown_profiles (name) VALUES ('autoconfig-profile')"));
        ASSERT_TRUE(sql("INSERT INTO autoconfig_rules (name, target_type_id, unique_id_pattern, "
                        "add_device_with_blank_password, target_group_id) "
                        "SELECT 'clients', t.target_type_id, 'sim-client-%', 1, g.target_group_id "
                        "FROM target_type t, target_groups g WHERE t.enum_value = 0"));
        set_rule_passwords({kFirst, kSecond});

        ASSERT_NO_FATAL_FAILURE(vorn_core_test::start_system(time_scale, [&] { return log_text(); }, &database_password));
        if (vorn_core_frame_record(VORN_CORE_MANAGER_LOCKDOWN) == nullptr) {
            ASSERT_EQ(vorn_core_frame_offer_services(VORN_CORE_MANAGER_LOCKDOWN, &recording_lockdown), 0);
            lockdown_standin = true;
        }
        lockdown_requests = 0;
    }
    void TearDown() override
    {
        std::vector<std::string> passwords = used_passwords;
        passwords.insert(passwords.end(), {kFirst, kSecond, kNobodysPassword, database_password});
        vorn_core_test::stop_system(sim, [&] { return log_text(); }, passwords);
        if (lockdown_standin)
            vorn_core_frame_offer_services(VORN_CORE_MANAGER_LOCKDOWN, nullptr);
        DbTest::TearDown();
    }

public:
    // A client device with that password, stored as a target waiting for autoconfiguration.
    uint32_t add_client(const std::string &password)
    {
        const uint32_t index = vorn_device_sim_device_count(sim);
        vorn_device_sim_identity identity;
        EXPECT_EQ(vorn_device_sim_default_identity(address_prefix() + std::to_string(2 + index), 0, &identity),
                  VALT_OK);
        identity.password = password;
        uint32_t device = 0;
        EXPECT_EQ(vorn_device_sim_add_device(sim, identity, &device), VALT_OK);
        vorn_core_target_id target{};
        snprintf(target.unique_id_string, sizeof target.unique_id_string, "%s", identity.unique_id.c_str());
        snprintf(target.mac_address, sizeof target.mac_address, "%s", identity.mac_addr.c_str());
        targets.push_back(target);
        const std::vector<Param> id = id_params(device);
        EXPECT_TRUE(sql("SELECT add_target(0, ?, ?, '1-rev-b')", id));
        EXPECT_TRUE(sql("SELECT set_target_ip_address(0, ?, ?, ?, '')", {id[0], id[1], Param::of(identity.address)}));
        return device;
    }
    std::vector<Param> id_params(uint32_t device) const
    {
        const vorn_core_target_id &t = targets.at(device);
        return {Param::of(std::string(t.mac_address)), Param::of(std::string(t.unique_id_string))};
    }
    void set_rule_passwords(const std::vector<std::string> &passwords)
    {
        ASSERT_TRUE(sql("TRUNCATE autoconfig_rule_passwords"));
        for (size_t i = 0; i < passwords.size(); ++i) {
            ASSERT_TRUE(sql("INSERT INTO autoconfig_rule_passwords (autoconfig_rule_id, trial_order, device_password) "
                            "SELECT autoconfig_rule_id, ?, ? FROM autoconfig_rules",
                            {Param::of(static_cast<int>(i)), Param::of(passwords[i])}));
        }
        used_passwords.insert(used_passwords.end(), passwords.begin(), passwords.end());
    }
    void allow_blank_password(bool allowed)
    {
        ASSERT_TRUE(sql("UPDATE autoconfig_rules SET add_device_with_blank_password = ?",
                        {Param::of(allowed ? 1 : 0)}));
    }
    // The target's autoconfiguration status, "NULL" without one.
    std::string status(uint32_t device)
    {
        return db.scalar("SELECT st.enum_value FROM autoconfig_status s JOIN autoconfig_target_status_type st "
                         "USING (autoconfig_target_status_type_id) WHERE s.target_id = get_target_id(0, ?, ?)",
                         id_params(device))
            .value_or("NULL");
    }
    // The password stored with the target's group membership, "NULL" when it is in no group.
    std::string group_password(uint32_t device)
    {
        return db.scalar("SELECT coalesce(device_password, '<null>') FROM target_group_members "
                         "WHERE target_id = get_target_id(0, ?, ?)",
                         id_params(device))
            .value_or("NULL");
    }
    // The passwords the device was asked to check, in order.
    std::vector<std::string> checked(uint32_t device)
    {
        std::vector<vorn_device_sim_request> log;
        EXPECT_EQ(vorn_device_sim_get_requests(sim, device, &log), VALT_OK);
        std::vector<std::string> passwords;
        for (const vorn_device_sim_request &r : log)
            if (r.operation == "checkPassword")
                passwords.push_back(vorn_device_sim_xml_text(r.xml, "password"));
        return passwords;
    }
    // Runs a step and waits until the target has left "pending" and the step is done.
    std::string configure(uint32_t device)
    {
        EXPECT_EQ(valt_vorn_core_autoconfig_autoconfig_target(), 0);
        EXPECT_TRUE(vorn_core_test::wait_until([&] { return status(device) != "0"; })) << log_text();
        drain();
        return status(device);
    }
    void fault(uint32_t device, const std::string &operation, vorn_device_sim_fault_kind kind,
               const std::string &text = "", uint32_t delay_ms = 0, uint32_t count = 0)
    {
        vorn_device_sim_fault f;
        f.kind = kind;
        f.text = text;
        f.delay_ms = delay_ms;
        f.count = count;
        ASSERT_EQ(vorn_device_sim_set_fault(sim, device, operation, f), VALT_OK);
    }
    // The manager's answer to a message of another source; drain: every message queued before it is done.
    int32_t send_blocking(int32_t manager_id, uint32_t event)
    {
        return vorn_core_test::send_blocking(VORN_CORE_MANAGER_AUTOCONFIG, manager_id, event);
    }
    void drain() { send_blocking(VORN_CORE_MANAGER_SYSTEM, 0); }
    bool sql(const std::string &text, const std::vector<Param> &params = {})
    {
        return vorn_core_test::sql(db, text, params);
    }
    std::string log_text() { return vorn_core_test::read_file(log_file); }
    bool logged(const std::string &line) { return log_text().find(line) != std::string::npos; }
    size_t times_logged(const std::string &line) { return vorn_core_test::times_in(log_text(), line); }

    uint32_t time_scale = 1;
    vorn_device_sim *sim = nullptr;
    std::vector<vorn_core_target_id> targets;
    std::vector<std::string> used_passwords;
    std::string database_password;
    bool lockdown_standin = false;

private:
    vorn_core_test::TempDir dir;
    std::string log_file;
};

// One target per case, each case's device and rule as its arrange leaves them: the passwords the
// device is asked in order, the status the target ends with (3 configured) and the password its
// group membership keeps.  A device that answers malformed values, or a rule password that does
// not fit the room the database reads it into, ends with status 1 and the failure in the log; a
// rule without passwords ends in status 5 with one line naming the target.
TEST_F(AutoconfigManager, PasswordTestsDecideGroupOrStatus)
{
    const std::string too_long(300, 'L');
    struct autoconfig_case {
        const char *what;
        std::string device_password;
        std::function<void(uint32_t)> arrange;
        std::vector<std::string> checked;
        const char *status;
        std::string group_password; // "NULL": in no group
        const char *line;           // a line the case logs once, or ""; "{mac}" stands for the device's MAC
    } cases[] = {
        {"second rule password accepted", kSecond, [](uint32_t) {}, {"", kFirst, kSecond}, "3", kSecond, ""},
        {"blank accepted, the rule allows it", "", [](uint32_t) {}, {""}, "3", "", ""},
        {"blank accepted, the rule refuses it", "", [&](uint32_t) { allow_blank_password(false); }, {""}, "4", "NULL",
         ""},
        {"no rule password accepted", kNobodysPassword, [&](uint32_t) { allow_blank_password(true); },
         {"", kFirst, kSecond}, "5", "NULL", ""},
        {"no rule passwords", kNobodysPassword, [&](uint32_t) { set_rule_passwords({}); }, {""}, "5", "NULL",
         "vorn_core_autoconfig_autoconfig_target_test_rule_passwords: the rule of target with MAC {mac} and type 0 "
         "holds no password to try"},
        {"device does not answer", kSecond,
         [&](uint32_t d) {
             set_rule_passwords({kFirst, kSecond});
             ASSERT_EQ(vorn_device_sim_set_present(sim, d, false), VALT_OK);
         },
         {}, "2", "NULL", ""},
        // identification finds no address to ask the target at (-510)
        {"no address stored", kSecond,
         [&](uint32_t d) {
             ASSERT_TRUE(sql("DELETE FROM ip_addresses WHERE target_id = get_target_id(0, ?, ?)", id_params(d)));
         },
         {}, "2", "NULL", ""},
        {"device answers a malformed identity", kSecond,
         [&](uint32_t d) { fault(d, "getIdentity", VORN_DEVICE_SIM_FAULT_RAW_BODY, "<tamsu:getIdentityResponse>"); },
         {}, "1", "NULL",
         "vorn_core_autoconfig_autoconfig_target_test_rule_passwords: valt_vorn_core_common_identify_target failed"},
        {"device answers a malformed check", kSecond,
         [&](uint32_t d) {
             fault(d, "checkPassword", VORN_DEVICE_SIM_FAULT_RAW_BODY,
                   "<tamsu:checkPasswordResponse><unexpected>1</unexpected>");
         },
         {""}, "1", "NULL",
         "vorn_core_autoconfig_autoconfig_target_test_a_password: valt_vorn_dalocl_rpc_check_password failed"},
        {"rule password longer than the database reads", kSecond,
         [&](uint32_t) {
             ASSERT_TRUE(sql("ALTER TABLE autoconfig_rule_passwords ALTER COLUMN device_password TYPE varchar(400)"));
             set_rule_passwords({kFirst, too_long, kSecond});
         },
         {""}, "1", "NULL",
         "vorn_core_autoconfig_autoconfig_target_test_rule_passwords: "
         "valt_vorn_core_database_get_autoconfig_manager_rule_passwords failed"},
    };
    for (const autoconfig_case &c : cases) {
        const uint32_t device = add_client(c.device_password);
        ASSERT_NO_FATAL_FAILURE(c.arrange(device)) << c.what;
        EXPECT_EQ(configure(device), c.status) << c.what << "\n" << log_text();
        EXPECT_EQ(checked(device), c.checked) << c.what;
        EXPECT_EQ(group_password(device), c.group_password) << c.what;
        if (*c.line) {
            std::string line = c.line;
            const size_t mac = line.find("{mac}");
            if (mac != std::string::npos)
                line.replace(mac, 5, targets.at(device).mac_address);
            EXPECT_EQ(times_logged(line), 1u) << c.what << "\n" << log_text();
        }
    }
    EXPECT_EQ(lockdown_requests, 0) << "no group names a profile";
}

// A device that stops answering while its rule passwords are tried gets status 2, and the
// passwords after the unanswered one are not tried.
TEST_F(AutoconfigManager, DeviceThatStopsAnsweringIsUnreachable)
{
    const uint32_t device = add_client(kSecond);
    // the empty password's answer comes late enough for the next check to meet the silence
    fault(device, "checkPassword", VORN_DEVICE_SIM_FAULT_NONE, "", 300, 1);
    ASSERT_EQ(valt_vorn_core_autoconfig_autoconfig_target(), 0);
    ASSERT_EQ(vorn_device_sim_wait_requests(sim, device, "checkPassword", 1, 30000), VALT_OK);
    fault(device, "checkPassword", VORN_DEVICE_SIM_FAULT_NONE, "", 2 * answer_patience_ms);
    EXPECT_TRUE(vorn_core_test::wait_until([&] { return status(device) != "0"; })) << log_text();
    drain();
    EXPECT_EQ(status(device), "2");
    EXPECT_EQ(checked(device), (std::vector<std::string>{"", kFirst}));
    EXPECT_EQ(group_password(device), "NULL");
}

// A step whose outcome cannot be stored rolls it back (neither the group membership nor the status
// is kept) and schedules no next step: the second due target waits; the next tick resumes the run.
TEST_F(AutoconfigManager, DatabaseFailureInAStepRollsBackAndTheTickResumes)
{
    const uint32_t first = add_client(kFirst), second = add_client(kSecond);
    const std::string first_id = db.scalar("SELECT get_target_id(0, ?, ?)::text", id_params(first)).value_or("");
    ASSERT_FALSE(first_id.empty());
    ASSERT_TRUE(sql("CREATE FUNCTION refuse_status() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION "
                    "'status refused'; END $$"));
    ASSERT_TRUE(sql("CREATE TRIGGER refuse_status BEFORE UPDATE ON autoconfig_status FOR EACH ROW WHEN "
                    "(NEW.target_id = " + first_id + ") EXECUTE FUNCTION refuse_status()"));
    const std::string failed =
        "vorn_core_autoconfig_autoconfig_target: valt_vorn_core_database_add_autoconfig_manager_target_to_group failed";
    ASSERT_EQ(valt_vorn_core_autoconfig_autoconfig_target(), 0);
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return times_logged(failed) == 1; })) << log_text();
    drain();
    drain();
    EXPECT_EQ(status(first), "0");
    EXPECT_EQ(group_password(first), "NULL");
    EXPECT_EQ(checked(first), (std::vector<std::string>{"", kFirst}));
    EXPECT_EQ(status(second), "0");
    EXPECT_TRUE(checked(second).empty()) << "no step follows the failed one";

    ASSERT_TRUE(sql("DROP TRIGGER refuse_status ON autoconfig_status"));
    auto *header = static_cast<vorn_core_manager *>(vorn_core_frame_record(VORN_CORE_MANAGER_AUTOCONFIG));
    ASSERT_EQ(vorn_core_common_post_event(header, VORN_CORE_AUTOCONFIG_EVENT_TIMER), 0);
    EXPECT_TRUE(vorn_core_test::wait_until([&] { return status(first) == "3" && status(second) == "3"; }))
        << log_text();
    EXPECT_EQ(group_password(first), kFirst);
    EXPECT_EQ(group_password(second), kSecond);
}

// More rule passwords than one fetch of the database brings: all are read and tried in order, the
// last one accepted.
TEST_F(AutoconfigManager, LongPasswordListIsTriedToTheEnd)
{
    std::vector<std::string> passwords;
    for (int i = 0; i < 23; ++i)
        passwords.push_back("ListPassword-" + std::to_string(100 + i));
    set_rule_passwords(passwords);
    const uint32_t device = add_client(passwords.back());
    EXPECT_EQ(configure(device), "3") << log_text();
    std::vector<std::string> expected = {""};
    expected.insert(expected.end(), passwords.begin(), passwords.end());
    EXPECT_EQ(checked(device), expected);
    EXPECT_EQ(group_password(device), passwords.back());
}

// A group addition that assigns a lockdown profile hands the lockdown manager its targets; the
// run goes on to the next due target, one step after another, until none is left.
TEST_F(AutoconfigManager, ScheduledLockdownIsHandedOnAndTheRunGoesOn)
{
    ASSERT_TRUE(sql("UPDATE target_groups SET lockdown_profile_id = "
                    "(SELECT lockdown_profile_id FROM lockdown_profiles WHERE name = 'autoconfig-profile')"));
    const uint32_t first = add_client(kFirst), second = add_client(kSecond), third = add_client("");
    ASSERT_EQ(vorn_core_call_service(&vorn_core_autoconfig_services::autoconfig_target), 0);
    EXPECT_TRUE(vorn_core_test::wait_until([&] {
        return status(first) != "0" && status(second) != "0" && status(third) != "0";
    })) << log_text();
    drain();
    EXPECT_EQ(status(first), "3");
    EXPECT_EQ(status(second), "3");
    EXPECT_EQ(status(third), "3");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM lockdown_profile_assignments"), "3");
    if (lockdown_standin) {
        EXPECT_EQ(lockdown_requests, 3);
    } else {
        // the lockdown manager takes the assignments up: none stays "not started"
        EXPECT_TRUE(vorn_core_test::wait_until([&] {
            return db.scalar("SELECT count(*) FROM lockdown_profile_assignments a JOIN lockdown_target_status_type s "
                             "USING (lockdown_target_status_type_id) WHERE s.enum_value = 0") == "0";
        })) << log_text();
    }
    EXPECT_FALSE(logged("vorn_core_autoconfig_handle_message:")) << log_text();
}

// The entry points of a manager that is not started, and the messages the handler refuses or
// ignores.
TEST_F(AutoconfigManager, RefusesWhatItCannotHandle)
{
    vorn_core_test::expect_foreign_messages_answered(
        VORN_CORE_MANAGER_AUTOCONFIG,
        {
            {VORN_CORE_MANAGER_SYSTEM, 0x77, ""},
            {VORN_CORE_MANAGER_EVENT, VORN_CORE_AUTOCONFIG_EVENT_STEP,
             "vorn_core_autoconfig_handle_message: invalid event manager 3"},
            {VORN_CORE_MANAGER_AUTOCONFIG, 0x2,
             "vorn_core_autoconfig_handle_message: invalid autoconfig manager event 2"},
        },
        [&] { return log_text(); });

    ASSERT_EQ(valt_vorn_core_autoconfig_reset(), 0);
    EXPECT_EQ(valt_vorn_core_autoconfig_autoconfig_target(), VALT_ERR_STATE);
    EXPECT_EQ(vorn_core_call_service(&vorn_core_autoconfig_services::autoconfig_target), VALT_ERR_STATE);
    uint32_t state = 0;
    EXPECT_EQ(valt_vorn_core_autoconfig_get_state(&state), VALT_ERR_STATE);
    EXPECT_EQ(valt_vorn_core_autoconfig_register_callback(nullptr, nullptr, 1), VALT_ERR_STATE);
    ASSERT_EQ(valt_vorn_core_autoconfig_init(), 0);
    EXPECT_EQ(valt_vorn_core_autoconfig_autoconfig_target(), VALT_ERR_STATE) << "not started";
    ASSERT_EQ(valt_vorn_core_autoconfig_start(), 0);
    EXPECT_EQ(valt_vorn_core_autoconfig_get_state(&state), 0);
    EXPECT_EQ(state, VORN_CORE_COMMON_STATE_STARTED);
}

class TickingAutoconfigManager : public AutoconfigManager {
public:
    TickingAutoconfigManager() { time_scale = 600; } // a tick every 100 ms
};

// The tick keeps the connection alive and starts a run: a target stored later is configured
// without being asked for.
TEST_F(TickingAutoconfigManager, TickStartsARun)
{
    const uint32_t device = add_client(kFirst);
    EXPECT_TRUE(vorn_core_test::wait_until([&] { return status(device) == "3"; })) << log_text();
    EXPECT_EQ(checked(device), (std::vector<std::string>{"", kFirst}));
    EXPECT_FALSE(logged("vorn_core_autoconfig_timer_expired")) << log_text();
}

} // namespace
