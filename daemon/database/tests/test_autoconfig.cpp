// Automatic configuration against the real schema: the next target, the rule passwords in trial
// order, adding a target to its group, its status, and marking it again.
#include "queue_ops_fixture.h"
#include "valt_vorn_core_database_autoconfig.h"

namespace queue_ops_test {
namespace {

// Runs the automatic configuration calls against a database and checks both their result codes and
// the rows they leave behind. A test first builds its state with SQL, in order: the client is
// stored, then add_rule makes a group and a rule that points at it, then add_passwords hangs
// passwords on that rule. The calls under test read or change that state, and status_of reads the
// outcome back by a query of its own. Two tests replace a schema function with a stub, to feed the
// calls rows chosen by the test. Across the tests 0 is success and -510 means there is nothing to
// hand out.
class AutoconfigTest : public QueueOpsTest {
protected:
    // A group, and a rule matching every client that adds to it (with the profile, when given).
    void add_rule(const char *profile = nullptr, int blank_password = 1)
    {
        exec("INSERT INTO target_groups (name) VALUES ('group-1')");
        // The profile has to exist before the rule is inserted: the rule looks its id up by name,
        // and a name that is not found gives a null id instead of an error.
        if (profile)
            exec("INSERT INTO lockdown_profiles (name) VALUES (?)", {Param::of(profile)});
        // One rule is inserted for each row of target_groups, so exactly one group must exist
        // here. A group left over from an earlier call would produce a second rule, also called
        // rule-1.
        exec("INSERT INTO autoconfig_rules (name, target_type_id, mac_address_pattern, "
             "add_device_with_blank_password, target_group_id, lockdown_profile_id) "
             "SELECT 'rule-1', 1, '00:11:%', ?, g.target_group_id, "
             "(SELECT p.lockdown_profile_id FROM lockdown_profiles p WHERE p.name = ?) FROM target_groups g",
             {Param::of(blank_password), profile ? Param::of(profile) : Param::null(Param::Kind::Text)});
    }
    // Needs a rule to be there already, as without one the select yields no rows and nothing is
    // inserted. With a count of 3, password-01 gets trial order 2 and password-03 gets 0, so
    // reading by trial order gives 03, 02, 01. Counts stay below 100, because lpad would cut '100'
    // to '10' and make it look like an earlier password.
    void add_passwords(int count)
    {
        // Trial order is the reverse of the insertion order, to tell the two apart.
        exec("INSERT INTO autoconfig_rule_passwords (autoconfig_rule_id, trial_order, device_password) "
             "SELECT r.autoconfig_rule_id, ? - n, 'password-' || lpad(n::text, 2, '0') "
             "FROM autoconfig_rules r, generate_series(1, ?) AS n",
             {Param::of(count), Param::of(count)});
    }
    // Gives the enumerated status as text, not the id of its row in the type table, so it compares
    // directly with the numbers passed to the calls.
    std::string status_of(const vorn_core_target_id &t)
    {
        return value("SELECT st.enum_value FROM autoconfig_status s JOIN autoconfig_target_status_type st "
                     "USING (autoconfig_target_status_type_id) WHERE s.target_id = get_target_id(?, ?, ?)",
                     id_params(t));
    }

    vorn_core_target_id client = target(0, "00:11:22:33:44:01", "client-1");
    // Never stored in any test. Its address starts with 00:11: like the client's, so the rule's
    // pattern is not what separates the two.
    vorn_core_target_id unknown = target(0, "00:11:22:33:44:99", "nobody");
};

TEST_F(AutoconfigTest, NextTarget)
{
    auto next = zeroed<vorn_core_autoconfig_next_target>();
    log_mark();
    // With nothing to configure the call answers -510, and the empty log shows that this counts as
    // an ordinary answer and not as a failure.
    EXPECT_EQ(-510, valt_vorn_core_database_get_autoconfig_manager_next_target(connection, &next));
    EXPECT_EQ("", logged_since_mark());

    store(client);
    // The client's address 00:11:22:33:44:01 matches the rule's pattern 00:11:%, which is what
    // makes it the next target.
    add_rule(nullptr, 1);
    ASSERT_EQ(0, valt_vorn_core_database_get_autoconfig_manager_next_target(connection, &next));
    EXPECT_EQ(1, next.target_found);
    EXPECT_EQ(0, next.lockdown_profile_application_scheduled);
    EXPECT_EQ(1, next.add_devices_with_blank_password);
    // The type comes back as its enumerated value, 0 for a client, while the rule names the same
    // type by its row id, 1.
    EXPECT_EQ(0, next.target_id.target_type);
    EXPECT_STREQ(client.mac_address, next.target_id.mac_address);
    EXPECT_STREQ(client.unique_id_string, next.target_id.unique_id_string);

    // A row that names no target: only the lockdown flag counts, the target fields keep what they held.
    replace_function("get_autoconfig_next_target()",
                     "RETURNS TABLE (lockdown_profile_assignment_scheduled smallint, target_type_enum integer, "
                     "mac_address varchar, unique_id_string varchar, add_device_with_blank_password smallint) "
                     "LANGUAGE sql AS "
                     "$$ SELECT 1::smallint, NULL::integer, NULL::varchar, NULL::varchar, NULL::smallint $$");
    next = zeroed<vorn_core_autoconfig_next_target>();
    // A marker in a field for which the stub's row has only a null. It tells a field left alone
    // from one that was cleared to an empty text.
    std::snprintf(next.target_id.unique_id_string, sizeof next.target_id.unique_id_string, "kept");
    ASSERT_EQ(0, valt_vorn_core_database_get_autoconfig_manager_next_target(connection, &next)) << logged_since_mark();
    EXPECT_EQ(0, next.target_found);
    EXPECT_EQ(1, next.lockdown_profile_application_scheduled);
    EXPECT_STREQ("kept", next.target_id.unique_id_string);

    // A null connection is refused with -501, a null output record with -502.
    EXPECT_EQ(-501, valt_vorn_core_database_get_autoconfig_manager_next_target(nullptr, &next));
    EXPECT_EQ(-502, valt_vorn_core_database_get_autoconfig_manager_next_target(connection, nullptr));
}

TEST_F(AutoconfigTest, RulePasswordsComeInTrialOrderOverSeveralFetches)
{
    store(client);
    add_rule();
    char(*passwords)[VORN_CORE_AUTOCONFIG_PASSWORD_SIZE] = nullptr;
    // Starts at a value that is not a valid answer here, so the 0 checked below must have been
    // written by the call, although the call returns -510.
    uint32_t count = 99;
    log_mark();
    EXPECT_EQ(-510, valt_vorn_core_database_get_autoconfig_manager_rule_passwords(connection, &client, &passwords,
                                                                                  &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(nullptr, passwords);
    EXPECT_EQ("", logged_since_mark());

    // 10, 20 and 23 passwords: one, two and three full fetches of 10 (the last one partial or empty).
    for (int total : {10, 20, 23}) {
        SCOPED_TRACE(total);
        // Each total starts from an empty table; otherwise the round for 20 would find the 10
        // passwords of the round before as well.
        exec("DELETE FROM autoconfig_rule_passwords");
        add_passwords(total);
        ASSERT_EQ(0, valt_vorn_core_database_get_autoconfig_manager_rule_passwords(connection, &client, &passwords,
                                                                                   &count));
        ASSERT_EQ(static_cast<uint32_t>(total), count);
        // For a total of 23, index 0 holds password-23 and index 22 holds password-01. The
        // sequence has to run on unbroken where one fetch ends and the next begins, at indexes 10
        // and 20.
        for (int i = 0; i < total; ++i) {
            char expected[32];
            std::snprintf(expected, sizeof expected, "password-%02d", total - i);
            EXPECT_STREQ(expected, passwords[i]);
        }
        // The call allocates the array and the caller owns it: one free releases all the passwords
        // together. The pointer goes back to null so that the null check for the 255 character
        // password below does not see an old address.
        valt_rtos_mem_free(passwords);
        passwords = nullptr;
    }

    // A password of 254 characters fits; one of 255 does not fit the 255 bytes offered: -500.
    for (size_t length : {254, 255}) {
        SCOPED_TRACE(length);
        exec("DELETE FROM autoconfig_rule_passwords");
        // Widened so that a password of 255 characters can be stored, and the limit that is met is
        // the one of the fetch.
        exec("ALTER TABLE autoconfig_rule_passwords ALTER device_password TYPE varchar(300)");
        exec("INSERT INTO autoconfig_rule_passwords (autoconfig_rule_id, device_password) "
             "SELECT autoconfig_rule_id, repeat('p', ?) FROM autoconfig_rules",
             {Param::of(static_cast<int64_t>(length))});
        // The stub ignores its arguments and returns the whole table, which holds a single
        // password in each round.
        replace_function("get_autoconfig_rule_passwords(integer, text, text)",
                         "RETURNS TABLE (device_password varchar) LANGUAGE sql AS "
                         "$$ SELECT p.device_password FROM autoconfig_rule_passwords p $$");
        // With its terminating NUL a password of 254 characters takes exactly 255 bytes, one of
        // 255 takes 256. The longer one fails the whole call instead of being cut, and since no
        // array is handed out there is nothing to free in that branch.
        int rc = valt_vorn_core_database_get_autoconfig_manager_rule_passwords(connection, &client, &passwords, &count);
        if (length == 254) {
            ASSERT_EQ(0, rc);
            EXPECT_EQ(254u, strlen(passwords[0]));
            valt_rtos_mem_free(passwords);
            passwords = nullptr;
        } else {
            EXPECT_EQ(-500, rc);
            EXPECT_EQ(nullptr, passwords);
        }
    }
}

TEST_F(AutoconfigTest, AddToGroupReportsAScheduledLockdown)
{
    auto password = zeroed<valt_vorn_dalocl_password_params>();
    std::snprintf(password.password, sizeof password.password, "secret");
    struct Case {
        const char *profile;
        uint8_t scheduled;
    };
    for (const Case &c : {Case{nullptr, 0}, Case{"profile-1", 1}}) {
        SCOPED_TRACE(c.scheduled);
        // The rules go before the groups they point to, and both must be gone before add_rule runs
        // again, as it makes a rule for every group it finds.
        exec("DELETE FROM autoconfig_rules");
        exec("DELETE FROM target_groups");
        store(client);
        add_rule(c.profile);
        // Neither 0 nor 1, so the flag passes the check only if the call has written it.
        uint8_t scheduled = 9;
        ASSERT_EQ(0, valt_vorn_core_database_add_autoconfig_manager_target_to_group(connection, &client, &scheduled,
                                                                                    &password));
        EXPECT_EQ(c.scheduled, scheduled);
        EXPECT_EQ("secret", value("SELECT device_password FROM target_group_members"));
        EXPECT_EQ("3", status_of(client));
    }
    // No row from the schema (target not stored) is a failure.
    uint8_t scheduled = 9;
    EXPECT_EQ(-500, valt_vorn_core_database_add_autoconfig_manager_target_to_group(connection, &unknown, &scheduled,
                                                                                   &password));
    // Filling every byte leaves no terminating NUL, so the text overruns its field and is refused
    // with -501.
    std::memset(password.password, 'x', sizeof password.password);
    EXPECT_EQ(-501, valt_vorn_core_database_add_autoconfig_manager_target_to_group(connection, &client, &scheduled,
                                                                                   &password));
    // The password still overruns its field here, yet the result is -502: the missing output
    // pointer is reported ahead of the bad text.
    EXPECT_EQ(-502, valt_vorn_core_database_add_autoconfig_manager_target_to_group(connection, &client, nullptr,
                                                                                   &password));
    EXPECT_EQ(-502, valt_vorn_core_database_add_autoconfig_manager_target_to_group(connection, &client, &scheduled,
                                                                                   nullptr));
}

TEST_F(AutoconfigTest, StatusAndReautoconfig)
{
    store(client);
    ASSERT_EQ(0, valt_vorn_core_database_set_autoconfig_manager_target_status(connection, &client, 4));
    // The number passed in is the enumerated status, the same one that status_of reads back.
    EXPECT_EQ("4", status_of(client));
    // A status without a row of its own, or a target without a status row, changes nothing.
    EXPECT_EQ(0, valt_vorn_core_database_set_autoconfig_manager_target_status(connection, &client, 99));
    EXPECT_EQ("4", status_of(client));
    EXPECT_EQ(0, valt_vorn_core_database_set_autoconfig_manager_target_status(connection, &unknown, 1));

    // Marked again after a failed attempt: pending (0).
    ASSERT_EQ(0, valt_vorn_core_database_set_target_reautoconfig_status(connection, &client));
    EXPECT_EQ("0", status_of(client));
    // No row from the schema (target not stored) is a failure, logged by the wrapper.
    log_mark();
    // Setting a status passes over a target that is not stored and returns 0, whereas this call
    // needs a row back and fails without one.
    EXPECT_EQ(-500, valt_vorn_core_database_set_target_reautoconfig_status(connection, &unknown));
    EXPECT_NE(std::string::npos, logged_since_mark().find("valt_vorn_core_database_set_target_reautoconfig_status: "
                                                          "vorn_core_database_set_target_reautoconfig_status failed"));
}

} // namespace
} // namespace queue_ops_test
