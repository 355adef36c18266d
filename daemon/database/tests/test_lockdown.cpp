// Lockdown queues against the real schema: the next target to lock down and its status, and the
// queues of scheduled resets, power controls and power-downs with the record of each outcome.
#include "queue_ops_fixture.h"
#include "valt_vorn_core_database_lockdown.h"

namespace queue_ops_test {
namespace {

// Checks the lockdown queues from both ends: which target a call offers next, and what recording a
// status or an outcome then changes. LockdownTest stores a client and a host and can assign them a
// profile. ActionQueueTest builds on it and runs one test body over three queues, each described
// by its table and two functions. Rows go in by SQL, are offered by the calls, and are checked by
// SQL or by what is offered next. Action queues offer only what is due, oldest first; a caller can
// look past entries by a count, without finishing them.
class LockdownTest : public QueueOpsTest {
protected:
    void SetUp() override
    {
        QueueOpsTest::SetUp();
        // The row ids are kept for the direct inserts; the calls themselves name a target by its
        // vorn_core_target_id.
        client_id = store(client);
        host_id = store(host);
    }
    // Assigns a profile to the target in the given status.
    void assign(int64_t target_id, int status, const std::string &profile = "profile-1",
                const char *criteria = nullptr)
    {
        // A profile name that exists already keeps its row, so criteria passed with a second
        // assignment of the same profile have no effect.
        exec("INSERT INTO lockdown_profiles (name, reboot_after_application, apply_firmware, "
             "firmware_replacement_criteria) VALUES (?, 1, 1, ?) ON CONFLICT (name) DO NOTHING",
             {Param::of(profile), criteria ? Param::of(criteria) : Param::null(Param::Kind::Text)});
        // The status is an enumerated value that the select turns into a row id. An unknown status
        // or profile name matches nothing, and then no assignment is inserted and no error raised.
        exec("INSERT INTO lockdown_profile_assignments (target_id, lockdown_profile_id, "
             "lockdown_target_status_type_id) SELECT ?, p.lockdown_profile_id, s.lockdown_target_status_type_id "
             "FROM lockdown_profiles p, lockdown_target_status_type s WHERE p.name = ? AND s.enum_value = ?",
             {Param::of(target_id), Param::of(profile), Param::of(status)});
    }
    // Uses EXPECT because a function that returns a value cannot contain a fatal ASSERT. When the
    // call fails, the -1 it starts from is what the caller most likely sees.
    int32_t status_of(const vorn_core_target_id &t)
    {
        int32_t status = -1;
        EXPECT_EQ(0, valt_vorn_core_database_get_lockdown_manager_target_status(connection, &t, &status));
        return status;
    }

    vorn_core_target_id client = target(0, "00:11:22:33:44:01", "client-1");
    vorn_core_target_id host = target(1, "00:11:22:33:44:10", "host-1");
    int64_t client_id = 0, host_id = 0;
};

TEST_F(LockdownTest, NextTargetToLockDown)
{
    // One record serves all the calls of this test, so a field that a call leaves unwritten would
    // still show the value from the call before.
    auto assignment = zeroed<lockdown_profile_assignment>();
    log_mark();
    EXPECT_EQ(-510, valt_vorn_core_database_get_lockdown_manager_next_target(connection, &assignment));
    EXPECT_EQ("", logged_since_mark());

    // Without replacement criteria the field is empty, whatever it held.
    assign(client_id, 0);
    std::snprintf(assignment.firmware_replacement_criteria, sizeof assignment.firmware_replacement_criteria, "old");
    ASSERT_EQ(0, valt_vorn_core_database_get_lockdown_manager_next_target(connection, &assignment));
    EXPECT_STREQ("client-1", assignment.target_id.unique_id_string);
    EXPECT_STREQ(client.mac_address, assignment.target_id.mac_address);
    EXPECT_EQ(0, assignment.target_id.target_type);
    EXPECT_EQ(0, assignment.target_status);
    EXPECT_STREQ("profile-1", assignment.profile_name);
    EXPECT_EQ(1, assignment.reboot_after_application);
    // Nothing that assign inserts sets this flag, in contrast to the reboot and firmware flags
    // around it, which assign sets to 1.
    EXPECT_EQ(0, assignment.contains_reboot_property);
    EXPECT_EQ(1, assignment.apply_firmware);
    EXPECT_STREQ("", assignment.firmware_replacement_criteria);

    exec("UPDATE lockdown_profiles SET firmware_replacement_criteria = '< 4.1.2'");
    // The same assignment is offered again: asking for the next target does not take it out of the
    // queue, only its status can do that.
    ASSERT_EQ(0, valt_vorn_core_database_get_lockdown_manager_next_target(connection, &assignment));
    EXPECT_STREQ("< 4.1.2", assignment.firmware_replacement_criteria);

    // A profile name of 254 characters fits the 255 bytes offered; one of 255 is a failed fetch.
    exec("ALTER TABLE lockdown_profiles ALTER name TYPE varchar(300)");
    for (int64_t length : {254, 255}) {
        SCOPED_TRACE(length);
        // The table holds a single profile, so the update needs no condition.
        exec("UPDATE lockdown_profiles SET name = repeat('n', ?)", {Param::of(length)});
        int rc = valt_vorn_core_database_get_lockdown_manager_next_target(connection, &assignment);
        // With its terminating NUL the longer name needs 256 bytes. It is reported as a failure
        // and not as -510, since there is a row but it cannot be handed out whole.
        EXPECT_EQ(length == 254 ? 0 : -500, rc);
        if (rc == 0) {
            EXPECT_EQ(254u, strlen(assignment.profile_name));
        }
    }
}

TEST_F(LockdownTest, AssignmentStatus)
{
    log_mark();
    int32_t status = -1;
    EXPECT_EQ(-510, valt_vorn_core_database_get_lockdown_manager_target_status(connection, &client, &status));
    // With no assignment the caller's value is left as it was.
    EXPECT_EQ(-1, status);
    EXPECT_EQ("", logged_since_mark());

    assign(client_id, 0);
    ASSERT_EQ(0, valt_vorn_core_database_set_lockdown_manager_target_status(connection, &client, 2));
    EXPECT_EQ(2, status_of(client));
    // A status without a row of its own changes nothing and succeeds.
    ASSERT_EQ(0, valt_vorn_core_database_set_lockdown_manager_target_status(connection, &client, 99));
    EXPECT_EQ(2, status_of(client));

    // Firmware downloaded, and the settings stored again since: firmware done.
    ASSERT_EQ(0, valt_vorn_core_database_set_lockdown_manager_target_status(connection, &client, 6));
    ASSERT_EQ(0, valt_vorn_core_database_update_lockdown_manager_target_status_to_firmware_done(connection));
    // Still 6, because the target has not been stored again since the status was set.
    EXPECT_EQ(6, status_of(client));
    // One second ahead puts the update after the status change for certain, even when both happen
    // within the same instant.
    exec("UPDATE targets SET last_updated = utc_timestamp() + interval '1 second'");
    // Takes no target: the call itself finds the assignments whose settings have been stored since
    // the download.
    ASSERT_EQ(0, valt_vorn_core_database_update_lockdown_manager_target_status_to_firmware_done(connection));
    EXPECT_EQ(7, status_of(client));
}

// The three queues of scheduled actions behave alike.
struct ActionQueue {
    // Also picks out the power control queue in power() and supplies the name of the test
    // instance.
    const char *table;
    // The count says how many due actions to skip. The last pointer receives the power setting,
    // which only the power control queue has.
    int (*next)(vorn_core_database_connection *, uint32_t, vorn_core_target_id *, int32_t *);
    // Names the target but no particular action; the outcome goes to the oldest one due for that
    // target.
    int (*status)(vorn_core_database_connection *, const vorn_core_target_id *, int32_t);
};

// GoogleTest finds this function through the type of its argument and uses it to print the
// parameter. Without it the struct would be shown as raw bytes.
void PrintTo(const ActionQueue &queue, std::ostream *out)
{
    *out << queue.table;
}

// The reset queues have no setting, so this adapter drops the last pointer to fit the common
// function type. The caller's setting keeps its value, which is how next() recognises a reset.
int next_tamsu_reset(vorn_core_database_connection *c, uint32_t passed_over, vorn_core_target_id *t, int32_t *)
{
    return valt_vorn_core_database_get_lockdown_manager_next_tamsu_processor_reset_target(c, passed_over, t);
}
int next_host_reset(vorn_core_database_connection *c, uint32_t passed_over, vorn_core_target_id *t, int32_t *)
{
    return valt_vorn_core_database_get_lockdown_manager_next_host_processor_reset_target(c, passed_over, t);
}

// The power control function has the common form already and needs no adapter. Each table name has
// to begin with "lockdown_", since the names of the test instances are made by cutting that prefix
// off.
const ActionQueue action_queues[] = {
    {"lockdown_tamsu_processor_resets", next_tamsu_reset,
     valt_vorn_core_database_set_lockdown_manager_tamsu_processor_reset_target_status},
    {"lockdown_host_processor_resets", next_host_reset,
     valt_vorn_core_database_set_lockdown_manager_host_processor_reset_target_status},
    {"lockdown_host_processor_power_controls",
     valt_vorn_core_database_get_lockdown_manager_next_host_processor_power_control_target,
     valt_vorn_core_database_set_lockdown_manager_host_processor_power_control_target_status},
};

class ActionQueueTest : public LockdownTest, public ::testing::WithParamInterface<ActionQueue> {
protected:
    // Goes by the table name, so the text here has to stay the same as the one in action_queues;
    // otherwise power controls would be inserted without a setting.
    bool power() const { return std::string(GetParam().table) == "lockdown_host_processor_power_controls"; }
    // when is an SQL expression placed in the statement as it stands. The power setting is ignored
    // for the two reset queues.
    void schedule(int64_t target_id, const char *when, int power_setting)
    {
        if (!power()) {
            exec(std::string("INSERT INTO ") + GetParam().table + " (target_id, scheduled) VALUES (?, " + when + ")",
                 {Param::of(target_id)});
            return;
        }
        // The setting is looked up by its enumerated value, and one that does not exist inserts no
        // action at all.
        exec(std::string("INSERT INTO ") + GetParam().table +
                 " (target_id, scheduled, dalo_host_processor_power_control_type_id) SELECT ?, " + when +
                 ", dalo_host_processor_power_control_type_id FROM dalo_host_processor_power_control_type "
                 "WHERE enum_value = ?",
             {Param::of(target_id), Param::of(power_setting)});
    }
    // The next due action after the first passed_over as "unique id" (with "/setting" for power
    // control), or the result.
    std::string next(uint32_t passed_over = 0)
    {
        vorn_core_target_id t = zeroed<vorn_core_target_id>();
        int32_t setting = -1;
        int rc = GetParam().next(connection, passed_over, &t, &setting);
        if (rc != 0)
            return std::to_string(rc);
        // A setting of 0 is a real one and gives "client-1/0", so only the untouched -1 leaves the
        // setting out.
        return std::string(t.unique_id_string) + (setting >= 0 ? "/" + std::to_string(setting) : "");
    }
    std::string pending()
    {
        // Counts actions that are not due yet as well, unlike next(), which offers only due ones.
        return value(std::string("SELECT count(*) FROM ") + GetParam().table + " WHERE completed IS NULL");
    }
};

TEST_P(ActionQueueTest, DueActionsOneAtATime)
{
    const ActionQueue &queue = GetParam();
    // The new variable hides the member function of the same name from its own initialiser on,
    // hence the this->.
    const bool power = this->power();
    log_mark();
    EXPECT_EQ("-510", next());
    EXPECT_EQ("", logged_since_mark());

    // Tomorrow's action is not due; today's are, the older first.
    schedule(host_id, "utc_timestamp() + interval '1 day'", 5);
    EXPECT_EQ("-510", next());
    schedule(host_id, "utc_timestamp() - interval '1 minute'", 2);
    schedule(host_id, "utc_timestamp() - interval '2 minutes'", 6);
    // Inserted last but due longest, so it comes first. In the reset queues both actions read
    // "host-1", and only the run for power control can tell 6 from 2.
    EXPECT_EQ(power ? "host-1/6" : "host-1", next());
    // Passing over the first offers the second, and nothing after the last.
    EXPECT_EQ(power ? "host-1/2" : "host-1", next(1));
    // Two actions are due. Tomorrow's is not reached by passing over both.
    EXPECT_EQ("-510", next(2));

    // The outcome goes to that action alone: the second due one is offered next, and
    // tomorrow's stays pending after today's are recorded.
    ASSERT_EQ(0, queue.status(connection, &host, -504));
    // Three were scheduled and one is recorded, which leaves the second due one and tomorrow's.
    EXPECT_EQ("2", pending());
    EXPECT_EQ("-504", value(std::string("SELECT retcode FROM ") + queue.table + " WHERE completed IS NOT NULL"));
    EXPECT_EQ(power ? "host-1/2" : "host-1", next());
    ASSERT_EQ(0, queue.status(connection, &host, 0));
    EXPECT_EQ("1", pending());
    EXPECT_EQ("-510", next());
    // Nothing due: recording an outcome changes nothing.
    ASSERT_EQ(0, queue.status(connection, &host, -500));
    EXPECT_EQ("1", pending());
    // -504 is the lowest code recorded, so the minimum would rise if the latest call had
    // overwritten that first outcome.
    EXPECT_EQ("-504", value(std::string("SELECT min(retcode) FROM ") + queue.table));

    // Other targets' actions are their own.
    schedule(client_id, "utc_timestamp() - interval '1 minute'", 0);
    EXPECT_EQ(power ? "client-1/0" : "client-1", next());
    // The host has only tomorrow's action left, so this outcome finds nothing to go to and must
    // not land on the client's action.
    ASSERT_EQ(0, queue.status(connection, &host, 0));
    EXPECT_EQ(power ? "client-1/0" : "client-1", next());
    // A target passed over keeps its place: the one scheduled after it comes next.
    schedule(host_id, "utc_timestamp() - interval '30 seconds'", 3);
    // The client's action has been due for a minute and the host's for 30 seconds, so skipping one
    // entry leads from the client to the host.
    EXPECT_EQ(power ? "host-1/3" : "host-1", next(1));

    vorn_core_target_id t;
    int32_t setting = 0;
    // A null connection gives -501 and a null target -502, the same in all three queues; the
    // adapters pass the connection on as they get it.
    EXPECT_EQ(-501, queue.next(nullptr, 0, &t, &setting));
    EXPECT_EQ(-502, queue.status(connection, nullptr, 0));
}

INSTANTIATE_TEST_SUITE_P(Queues, ActionQueueTest, ::testing::ValuesIn(action_queues),
                         [](const ::testing::TestParamInfo<ActionQueue> &info) {
                             // Turns "lockdown_host_processor_resets" into
                             // "host_processor_resets". The names must differ from each other and
                             // hold only letters, digits and underscores, as GoogleTest requires.
                             return std::string(info.param.table).substr(std::strlen("lockdown_"));
                         });

TEST_F(LockdownTest, PowerDowns)
{
    // The outputs are references to the test's own variables, so they carry over from one call to
    // the next. The result is the unique id or, on failure, the code as text.
    auto next = [&](uint8_t &scheduled, uint8_t &in_session, int32_t &schedule_id, uint32_t passed_over = 0) {
        vorn_core_target_id t = zeroed<vorn_core_target_id>();
        int rc = valt_vorn_core_database_get_lockdown_manager_next_power_down_target(connection, passed_over, &t,
                                                                                    &scheduled, &in_session,
                                                                                    &schedule_id);
        return rc == 0 ? std::string(t.unique_id_string) : std::to_string(rc);
    };
    uint8_t scheduled = 9, in_session = 9;
    int32_t schedule_id = -1;
    log_mark();
    EXPECT_EQ("-510", next(scheduled, in_session, schedule_id));
    EXPECT_EQ("", logged_since_mark());

    // A one-off power-down that also takes devices in a session.
    exec("INSERT INTO lockdown_power_downs (target_id, scheduled, power_down_in_session_devices) "
         "VALUES (?, utc_timestamp() - interval '1 minute', 1)",
         {Param::of(client_id)});
    EXPECT_EQ("client-1", next(scheduled, in_session, schedule_id));
    // 0 marks a power-down that belongs to no schedule.
    EXPECT_EQ(0, scheduled);
    EXPECT_EQ(1, in_session);
    // Passed over, the client keeps its place before a later one.
    exec("INSERT INTO lockdown_power_downs (target_id, scheduled, power_down_in_session_devices) "
         "VALUES (?, utc_timestamp() - interval '30 seconds', 0)",
         {Param::of(host_id)});
    // The host's entry is offered with its own session flag, 0, which replaces the 1 left from the
    // client.
    EXPECT_EQ("host-1", next(scheduled, in_session, schedule_id, 1));
    EXPECT_EQ(0, in_session);
    EXPECT_EQ("-510", next(scheduled, in_session, schedule_id, 2));
    // Removed so that the client's power-down is the only one left and the queue is empty once
    // that one is recorded.
    exec("DELETE FROM lockdown_power_downs WHERE target_id = ?", {Param::of(host_id)});
    EXPECT_EQ("client-1", next(scheduled, in_session, schedule_id));
    // The arguments after the target are the scheduled flag, the schedule id and the status to
    // record. The 5 is stored and the entry counts as completed.
    ASSERT_EQ(0, valt_vorn_core_database_set_lockdown_manager_power_down_device_status(connection, &client, 0, 12, 5));
    EXPECT_EQ("5", value("SELECT status FROM lockdown_power_downs WHERE completed IS NOT NULL"));
    EXPECT_EQ("-510", next(scheduled, in_session, schedule_id));

    // What reaches the schema: the schedule id only when scheduled is not 0.
    exec("CREATE TABLE power_down_calls (scheduled integer, schedule_id integer, status integer)");
    // The stub only notes the last three arguments it is given. It has to come after the checks
    // above, which need the real function to complete an entry.
    replace_function("set_target_power_down_status(integer, text, text, integer, integer, integer)",
                     "RETURNS void LANGUAGE sql AS $$ INSERT INTO power_down_calls VALUES ($4, $5, $6) $$");
    ASSERT_EQ(0, valt_vorn_core_database_set_lockdown_manager_power_down_device_status(connection, &client, 0, 12, 1));
    // Both calls pass the schedule id 12 and differ in the scheduled flag; their statuses 1 and 2
    // serve to put the noted rows in order.
    ASSERT_EQ(0, valt_vorn_core_database_set_lockdown_manager_power_down_device_status(connection, &client, 1, 12, 2));
    std::vector<vorn_db_test::Row> rows;
    db.query("SELECT scheduled, schedule_id, status FROM power_down_calls ORDER BY status", rows);
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ("0", rows[0][0].value_or("<null>"));
    // The id 12 of the one-off call reaches the schema as null, neither as 12 nor as 0.
    EXPECT_FALSE(rows[0][1].has_value());
    EXPECT_EQ("12", rows[1][1].value_or("<null>"));
    EXPECT_EQ(-502, valt_vorn_core_database_set_lockdown_manager_power_down_device_status(connection, nullptr, 0, 0, 0));
}

} // namespace
} // namespace queue_ops_test
