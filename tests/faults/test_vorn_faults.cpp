// Faults the running daemon must survive: the real valt_vorn_core program on a private database
// (a server of the test's own where the test stops it), simulated devices on loopback addresses
// of this test's own, and the manager ticks on a clock sixty times faster than real time.
//
// A pass is caught inside one target's settings transaction by holding that device's answer to a
// request late in its population (its last step's first request, when the rows of all earlier
// steps are written); the fault strikes while the answer is held.  Every target's settings rows
// are then checked against the row counts of a target fully written before: all rows of one
// complete write, or none.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vorn_core_rediscovery_test.h"
#include "vorn_core_test.h"
#include "vorn_core_test_sim.h"
#include "vorn_db_test.h"
#include "vorn_device_sim.h"

namespace {

using vorn_core_rediscovery_test::RediscoveryTest;
using vorn_core_test::read_file;
using vorn_core_test::times_in;
using vorn_core_test::wait_until;

// A pass over a whole fleet on a loaded machine.
constexpr std::chrono::minutes kPassPatience{5};
// Long enough for a server's stop and start; shorter than the library's receive time-out, so that
// the held request itself is answered.
constexpr uint32_t kHoldMs = 15000;
// The request held: the string attribute that the population's last step asks first.
const char kHeldOperation[] = "getSecondaryStringAttrib";
const char kHeldName[] = "snmpCommunityName";

std::string tick_line(uint32_t event)
{
    return "Rediscovery Manager thread: processing message from Rediscovery Manager with event 0x" +
           std::to_string(event) + " ";
}

// The rediscovery support's devices and targets (even devices clients, odd ones hosts, interface
// version 1.13), with the daemon program in place of the in-process system.  The order in which a
// pass takes the targets is the database's (other managers ask for rediscoveries too): the tests
// find out which targets a pass has taken, never assume it.
class DaemonUnderFaults : public RediscoveryTest {
protected:
    void SetUp() override
    {
        std::string error;
        if (own_server) {
            server = std::make_unique<vorn_db_test::OwnServer>();
            ASSERT_TRUE(server->run("start", error)) << error;
            // this process's first connection, so that its data source is the own server's
            for (const std::string &setting : server->environment()) {
                const size_t eq = setting.find('=');
                setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 1);
            }
            ASSERT_TRUE(db.open(error)) << error;
            database_password = read_file(server->dir() + "/password");
            database_password.erase(database_password.find_last_not_of("\r\n") + 1);
        } else {
            DbTest::SetUp();
            ASSERT_TRUE(vorn_db_test::read_password(database_password, error)) << error;
        }
        ASSERT_NO_FATAL_FAILURE(vorn_core_test::start_log_and_simulator(db, dir.file("test.log"), &sim));
        for (uint32_t i = 0; i < fleet; ++i)
            add_device({"1.13", static_cast<int32_t>(i % 2), 1});
    }
    void TearDown() override
    {
        stop_daemon();
        const std::string log = daemon_log();
        std::vector<std::string> passwords = vorn_core_rediscovery_test::device_passwords();
        passwords.push_back(database_password);
        for (const std::string &password : passwords)
            if (!password.empty()) {
                EXPECT_EQ(log.find(password), std::string::npos) << "a password in the daemon's log";
            }
        RediscoveryTest::TearDown();
    }

    // Each start logs to a file of its own, so that each waits for its own "Core started".
    void start_daemon()
    {
        // name look-ups of the devices' addresses give up at once where no name server answers
        std::vector<std::string> environment = {"VORN_RTOS_TIME_SCALE=60", "RES_OPTIONS=timeout:1 attempts:1"};
        if (server) {
            const std::vector<std::string> more = server->environment();
            environment.insert(environment.end(), more.begin(), more.end());
        }
        logs.push_back(dir.file("core-" + std::to_string(logs.size() + 1) + ".log"));
        std::string error;
        daemon = vorn_core_test::start_system_program(dir.path(), logs.back(), streams.path(), environment, error);
        ASSERT_GT(daemon, 0) << error;
    }
    void stop_daemon() { vorn_core_test::stop_started_system_program(daemon, [this] { return daemon_log(); }); }
    std::string daemon_log()
    {
        std::string text;
        for (const std::string &file : logs)
            text += read_file(file);
        return text;
    }

    std::string scalar(const std::string &sql) { return db.scalar(sql).value_or("(none)"); }
    int count(const std::string &sql) { return std::atoi(scalar(sql).c_str()); }
    // The database's clock, to compare the targets' times with.
    std::string now() { return scalar("SELECT utc_timestamp()::text"); }
    // Whether the target's settings were written (since the mark; "" for ever) and whether the
    // database handed it out for rediscovery since the mark.
    std::string since(const std::string &column, const std::string &mark)
    {
        return mark.empty() ? column + " IS NOT NULL" : column + " >= '" + mark + "'::timestamp";
    }
    bool written_after(uint32_t device, const std::string &mark)
    {
        return value(device, "targets", "(" + since("last_updated", mark) + ")::text") == "true";
    }
    bool taken_after(uint32_t device, const std::string &mark)
    {
        return value(device, "targets", "(" + since("last_rediscovery_attempt", mark) + ")::text") == "true";
    }
    int written_since(const std::string &mark)
    {
        return count("SELECT count(*) FROM targets WHERE " + since("last_updated", mark));
    }
    std::set<uint32_t> written_set(const std::string &mark)
    {
        std::set<uint32_t> found;
        for (uint32_t d = 0; d < fleet; ++d)
            if (written_after(d, mark))
                found.insert(d);
        return found;
    }

    // The first pass stores every target; the row counts of its first client and first host are
    // those of a complete write.
    void first_pass()
    {
        ASSERT_TRUE(wait_until([&] { return written_since("") == static_cast<int>(fleet); }, kPassPatience))
            << daemon_log();
        ASSERT_NO_FATAL_FAILURE(learn_complete({}));
        for (uint32_t d = 0; d < fleet; ++d)
            EXPECT_TRUE(whole(d)) << d;
    }
    // The row counts of a complete write of each kind, from the first client and host not left out.
    void learn_complete(const std::set<uint32_t> &left_out)
    {
        for (uint32_t d = 0; d < fleet && complete.size() < 2; ++d)
            if (!left_out.count(d) && !complete.count(d % 2))
                complete[d % 2] = row_counts(d);
        ASSERT_EQ(complete.size(), 2u);
        ASSERT_GT(complete[0].count("target_client_1_12"), 0u);
        ASSERT_GT(complete[1].count("target_common_1_13"), 0u);
    }
    // The target's settings rows are those of one complete write.
    bool whole(uint32_t device) { return row_counts(device) == complete.at(device % 2); }

    // Once the pass has written at least `written` targets since the mark, every target it has
    // not yet written keeps its device's answer to the held request back once; the one the pass
    // reaches first is held, the others are let go.  The held device, or fleet when the pass reached none.
    uint32_t hold_mid_pass(const std::string &mark, int written)
    {
        if (!wait_until([&] { return written_since(mark) >= written; }, kPassPatience))
            return fleet;
        vorn_device_sim_fault late;
        late.delay_ms = kHoldMs;
        late.count = 1;
        std::map<uint32_t, int64_t> armed; // device: wall clock (ms) once its hold was set
        for (uint32_t d = 0; d < fleet; ++d)
            if (!written_after(d, mark)) {
                EXPECT_EQ(vorn_device_sim_set_fault(sim, d, std::string(kHeldOperation) + "/" + kHeldName, late),
                          VALT_OK);
                armed[d] = wall_ms();
            }
        // a request logged later than its hold was set was held (one logged just before may have
        // been too: the pass then goes on to the next client after the hold)
        uint32_t caught = fleet;
        wait_until(
            [&] {
                for (const auto &[d, since] : armed) {
                    std::vector<vorn_device_sim_request> log;
                    EXPECT_EQ(vorn_device_sim_get_requests(sim, d, &log), VALT_OK);
                    for (const vorn_device_sim_request &r : log)
                        if (r.operation == kHeldOperation && vorn_device_sim_xml_text(r.xml, "name") == kHeldName &&
                            r.time_ms > since) {
                            caught = d;
                            return true;
                        }
                }
                return false;
            },
            kPassPatience);
        for (const auto &armed_client : armed)
            if (armed_client.first != caught) {
                EXPECT_EQ(vorn_device_sim_clear_faults(sim, armed_client.first), VALT_OK);
            }
        return caught;
    }
    static int64_t wall_ms()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    // Every target asked for again, and a period short enough that a target whose rediscovery left
    // no outcome is due again within the test (the database's clock, which decides that, runs at
    // the real pace).  The mark: the database's time of the request, in whole seconds (as the
    // targets' times of their writes), later than every write before.  The period is shortened
    // only once every target is asked for: before, a slow first pass (a sanitizer build on a busy
    // machine) leaves its first targets older than the period, and the one handed out for that
    // just before the mark is written after it without having been taken after it.
    std::string request_pass()
    {
        const std::string last = scalar("SELECT max(last_updated)::text FROM targets");
        EXPECT_TRUE(wait_until(
            [&] { return scalar("SELECT (utc_timestamp() > '" + last + "'::timestamp)::text") == "true"; }));
        const std::string mark = now();
        EXPECT_TRUE(sql("UPDATE targets SET update_requested = '" + mark + "'::timestamp"));
        EXPECT_TRUE(sql("UPDATE core_configuration SET value = '30' WHERE core_manager_id = 13 AND "
                        "name = 'rediscovery_period'"));
        return mark;
    }

    // The rows of the target as its earlier write left them (ids included), unless a later
    // complete write has replaced them meanwhile.
    struct written {
        std::string last_updated;
        std::vector<std::string> rows;
    };
    written rows_now(uint32_t device) { return {value(device, "targets", "last_updated::text"), rows_of(device)}; }
    void expect_kept(uint32_t device, const written &before)
    {
        const written now = rows_now(device);
        if (now.last_updated == before.last_updated &&
            value(device, "targets", "last_updated::text") == before.last_updated) {
            EXPECT_EQ(now.rows, before.rows) << "the rows of the interrupted write's target";
        } else {
            EXPECT_TRUE(whole(device)) << "rewritten already";
        }
    }

    // The daemon's first pass, then a second one caught with a target in flight after some were
    // written: the mark of its request, the target in flight with its rows as committed (those of
    // the first pass), and the targets written so far.
    struct second_pass {
        std::string mark;
        uint32_t in_flight = 0;
        written before;
        std::set<uint32_t> done;
    };
    void catch_second_pass(second_pass *p)
    {
        ASSERT_NO_FATAL_FAILURE(start_daemon());
        ASSERT_NO_FATAL_FAILURE(first_pass());
        p->mark = request_pass();
        p->in_flight = hold_mid_pass(p->mark, 6);
        ASSERT_LT(p->in_flight, fleet) << daemon_log();
        p->before = rows_now(p->in_flight);
        p->done = written_set(p->mark);
    }

    // Where the pass that started at the mark stands while the held target is in flight: the
    // targets it wrote, that one taken but not written, the others not yet taken.
    void expect_pass_at(uint32_t held_device, const std::string &mark, const std::set<uint32_t> &done)
    {
        EXPECT_GE(done.size(), 1u);
        EXPECT_LT(done.size(), fleet - 1);
        for (uint32_t d = 0; d < fleet; ++d) {
            SCOPED_TRACE(d);
            EXPECT_EQ(written_after(d, mark), done.count(d) == 1);
            EXPECT_EQ(taken_after(d, mark), done.count(d) == 1 || d == held_device);
        }
    }
    // The end of every case: each target rediscovered since the mark, wholly, and none failed.
    void expect_all_rediscovered(const std::string &mark)
    {
        EXPECT_TRUE(wait_until([&] { return written_since(mark) == static_cast<int>(fleet); }, kPassPatience))
            << daemon_log();
        EXPECT_EQ(count("SELECT count(*) FROM targets"), static_cast<int>(fleet));
        for (uint32_t d = 0; d < fleet; ++d) {
            EXPECT_TRUE(whole(d)) << d;
            EXPECT_EQ(failed_mark(d), "false") << d;
        }
    }
    std::string failed_for(uint32_t device)
    {
        return "vorn_core_rediscovery_populate_target failed for unique ID: " +
               std::string(target(device).unique_id_string);
    }

    // Set by a derived fixture's constructor.
    bool own_server = false;
    uint32_t fleet = 24;

    std::unique_ptr<vorn_db_test::OwnServer> server;
    vorn_core_test::TempDir dir, streams;
    std::vector<std::string> logs;
    pid_t daemon = -1;
    std::string database_password;
    std::map<uint32_t, std::map<std::string, int>> complete; // by target type
};

class DatabaseRestart : public DaemonUnderFaults {
public:
    DatabaseRestart() { own_server = true; }
};

// The server stopped while a target's settings are being replaced, and started again some ticks
// later: that write is lost whole (its target keeps its earlier rows), the writes committed before
// stay, the pass goes on with the next targets once the server is back, and the target in flight
// is rediscovered on a later tick.
TEST_F(DatabaseRestart, PassGoesOnAndNoTargetIsHalfWritten)
{
    second_pass p;
    ASSERT_NO_FATAL_FAILURE(catch_second_pass(&p));
    const uint32_t in_flight = p.in_flight;
    const std::string &mark = p.mark;
    expect_pass_at(in_flight, mark, p.done);

    std::string error;
    ASSERT_TRUE(server->run("stop", error)) << error;
    // the write in flight fails, then the pass's next request and the ticks' find no database
    ASSERT_TRUE(wait_until([&] { return daemon_log().find(failed_for(in_flight)) != std::string::npos; },
                           kPassPatience))
        << daemon_log();
    const std::string refused =
        "vorn_core_rediscovery_get_next_rediscover_target: valt_vorn_core_database_get_target_to_rediscover failed";
    const size_t refusals = times_in(daemon_log(), refused);
    EXPECT_TRUE(wait_until([&] { return times_in(daemon_log(), refused) >= refusals + 2; }, kPassPatience))
        << daemon_log();
    ASSERT_TRUE(server->run("start", error)) << error;
    db.close();
    ASSERT_TRUE(db.open(error)) << error;
    for (uint32_t d : p.done)
        EXPECT_TRUE(written_after(d, mark)) << d << " was committed before the restart";
    expect_kept(in_flight, p.before);

    expect_all_rediscovered(mark);
    EXPECT_TRUE(vorn_core_test::in_order(daemon_log(), {"the connection to the database was lost",
                                                        "the connection to the database is back"}));
}

// SIGKILL while a target's settings are being replaced, then the program started again on the
// same database: the database holds no part of the interrupted write, and the pass resumes on the
// new program's tick until every target is rediscovered.
TEST_F(DaemonUnderFaults, KilledMidPassThenStartedAgain)
{
    second_pass p;
    ASSERT_NO_FATAL_FAILURE(catch_second_pass(&p));
    const uint32_t in_flight = p.in_flight;
    const std::string &mark = p.mark;

    ASSERT_EQ(kill(daemon, SIGKILL), 0);
    EXPECT_EQ(vorn_core_test::wait_exit(daemon), 128 + SIGKILL);
    daemon = -1;
    expect_pass_at(in_flight, mark, p.done);
    EXPECT_EQ(rows_now(in_flight).rows, p.before.rows);
    for (uint32_t d = 0; d < fleet; ++d)
        EXPECT_TRUE(whole(d)) << d;

    ASSERT_NO_FATAL_FAILURE(start_daemon());
    expect_all_rediscovered(mark);
}

class DevicesDisappearing : public DaemonUnderFaults {
public:
    DevicesDisappearing() { fleet = 32; }
};

// Twenty devices gone in the middle of the first pass, the one in flight among them: the pass
// takes every target and ends; the devices gone before the pass reached them are marked
// offline, and they and the one in flight are marked failed with no settings stored; the others
// are rediscovered.
TEST_F(DevicesDisappearing, PassEndsWithTheGoneOnesMarkedFailed)
{
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    const uint32_t in_flight = hold_mid_pass("", 4);
    ASSERT_LT(in_flight, fleet) << daemon_log();
    std::set<uint32_t> gone = {in_flight};
    for (uint32_t d = 0; d < fleet && gone.size() < 20; ++d)
        if (!taken_after(d, ""))
            gone.insert(d);
    ASSERT_EQ(gone.size(), 20u);
    size_t staying = 0; // not taken yet, and not gone
    for (uint32_t d = 0; d < fleet; ++d)
        staying += !gone.count(d) && !taken_after(d, "");
    ASSERT_GE(staying, 1u);
    // the one in flight last: the pass stays where it is until all are gone
    for (uint32_t d : gone)
        if (d != in_flight) {
            ASSERT_EQ(vorn_device_sim_set_present(sim, d, false), VALT_OK);
        }
    ASSERT_EQ(vorn_device_sim_set_present(sim, in_flight, false), VALT_OK);

    EXPECT_TRUE(wait_until([&] { return count("SELECT count(*) FROM targets WHERE last_updated IS NOT NULL OR "
                                              "last_failed_rediscovery IS NOT NULL") == static_cast<int>(fleet); },
                           kPassPatience))
        << daemon_log();
    // and ends: three ticks in a row find nothing due.  (A target that another manager finds
    // online while it is stored offline is asked for again, so one may be taken twice.)
    size_t rediscoveries = 0, quiet_since = 0;
    EXPECT_TRUE(wait_until(
        [&] {
            const std::string log = daemon_log();
            const size_t taken = times_in(log, tick_line(1)), ticks = times_in(log, tick_line(2));
            if (taken != rediscoveries) {
                rediscoveries = taken;
                quiet_since = ticks;
            }
            return ticks >= quiet_since + 3;
        },
        kPassPatience));
    EXPECT_GE(rediscoveries, fleet);

    ASSERT_NO_FATAL_FAILURE(learn_complete(gone));
    for (uint32_t d = 0; d < fleet; ++d) {
        SCOPED_TRACE(d);
        if (gone.count(d)) {
            EXPECT_EQ(failed_mark(d), "true");
            EXPECT_TRUE(row_counts(d).empty());
            EXPECT_EQ(value(d, "targets", "last_updated"), "NULL");
            if (d != in_flight) {
                EXPECT_EQ(value(d, "targets", "online_status::text"), "0");
            }
        } else {
            EXPECT_EQ(failed_mark(d), "false");
            EXPECT_TRUE(whole(d));
            EXPECT_EQ(value(d, "targets", "online_status::text"), "1");
        }
    }
    EXPECT_NE(daemon_log().find(failed_for(in_flight)), std::string::npos);
}

} // namespace
