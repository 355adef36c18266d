// The connection pool, statements and transactions, and connecting again after the link to the
// database broke (server processes ended under a running pool, and a real server restart).
#include "vorn_core_database_test.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using namespace vorn_core_database_test;
using vorn_db_test::Param;

// One line when the database went away (with its reason), one when it is back.
void expect_lost_and_back_once(const log_capture &log, const std::string &reason)
{
    // The counts are checked with ASSERT because the lines after them read element 0. A failed
    // ASSERT leaves only this helper, and the calling test goes on.
    auto lost = log.matching("the connection to the database was lost");
    ASSERT_EQ(lost.size(), 1u) << log.raw();
    EXPECT_EQ(lost[0].level, VALT_LOG_ERROR);
    EXPECT_NE(lost[0].text.find(reason), std::string::npos) << lost[0].text;
    auto back = log.matching("the connection to the database is back");
    ASSERT_EQ(back.size(), 1u) << log.raw();
    EXPECT_EQ(back[0].level, VALT_LOG_INFO);
}

// Helpers for the tests below. Writes go through the connection under test, while status() reads
// through the fixture's scalar(), which does not see what that connection has not yet committed.
// That makes status() the proof that a write was committed or rolled back.
class DatabasePool : public started_test {
protected:
    // A value that was never set, or whose write was rolled back, comes back as the text "<NULL>",
    // not as an empty string.
    std::string status(const char *name)
    {
        return scalar("SELECT get_core_status_value('Discovery Manager', ?)", {Param::of(name)});
    }
    int set_status(vorn_core_database_connection *c, const char *name, const char *value)
    {
        return valt_vorn_core_database_set_core_status_value(c, VORN_CORE_MANAGER_DISCOVERY, name, value);
    }
    uint8_t in_transaction(vorn_core_database_connection *c)
    {
        // 9 is neither of the two answers the tests expect, so a check that returns 0 without
        // filling in the result still fails the comparison.
        uint8_t open = 9;
        EXPECT_EQ(valt_vorn_core_database_check_transaction(c, &open), 0);
        return open;
    }
};

// Takes every spare connection, asks for one more, then gives one back to show that the refusal
// left the pool working.
TEST_F(DatabasePool, EmptyPoolFailsAtOnceAndRecovers)
{
    std::vector<vorn_core_database_connection *> held(spare_connections());
    // The loop variable is a reference, so each connection is stored in the vector; a copy would
    // lose the pointers needed to give them back.
    for (auto &c : held)
        ASSERT_EQ(valt_vorn_core_database_get_connection(&c), 0);
    vorn_core_database_connection *extra = nullptr;
    log.clear();
    EXPECT_EQ(valt_vorn_core_database_get_connection(&extra), VALT_ERR_FAILURE);
    EXPECT_EQ(extra, nullptr);
    auto refused = log.matching("valt_vorn_core_database_get_connection: could not get connection from queue");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].level, VALT_LOG_FAILURE);
    // The caller gets the general failure, while the log line carries the more exact cause, the
    // timeout from the queue.
    EXPECT_EQ(refused[0].code, VALT_ERR_TIMEOUT);

    // With one connection given back, the pool holds exactly one, so the next request can only
    // return that one.
    ASSERT_EQ(valt_vorn_core_database_free_connection(held.back()), 0);
    ASSERT_EQ(valt_vorn_core_database_get_connection(&extra), 0);
    EXPECT_EQ(extra, held.back()) << "the one given back";
    EXPECT_EQ(valt_vorn_core_database_connection_keep_alive(extra), 0);
    // extra is the same pointer as held.back(), so this loop gives it back too. Freeing extra
    // separately would be a second return of one connection, which the pool refuses.
    for (auto *c : held)
        EXPECT_EQ(valt_vorn_core_database_free_connection(c), 0);
}

TEST_F(DatabasePool, RefusesConnectionsThatAreNotHeld)
{
    vorn_core_database_connection *c = nullptr;
    EXPECT_EQ(valt_vorn_core_database_get_connection(nullptr), VALT_ERR_INVALID);
    EXPECT_EQ(valt_vorn_core_database_free_connection(nullptr), VALT_ERR_NULL);
    ASSERT_EQ(valt_vorn_core_database_get_connection(&c), 0);
    ASSERT_EQ(valt_vorn_core_database_free_connection(c), 0);
    EXPECT_EQ(valt_vorn_core_database_free_connection(c), VALT_ERR_INVALID) << "given back twice";
    EXPECT_TRUE(log.contains("valt_vorn_core_database_free_connection: connection is already in the pool"));

    // An object the pool never handed out. The refusal has to come from where the pointer points,
    // since the type is right.
    vorn_core_database_connection foreign;
    EXPECT_EQ(valt_vorn_core_database_free_connection(&foreign), VALT_ERR_INVALID);
    // Eight bytes into a real connection: asking only whether the address lies somewhere in the
    // pool's memory would accept it, so the pointer must match the start of a connection.
    auto *inside = reinterpret_cast<vorn_core_database_connection *>(reinterpret_cast<char *>(connection) + 8);
    EXPECT_EQ(valt_vorn_core_database_free_connection(inside), VALT_ERR_INVALID);
    EXPECT_TRUE(log.contains("valt_vorn_core_database_free_connection: not a connection of the pool"));

    // the pool still holds each spare connection once
    std::vector<vorn_core_database_connection *> held(spare_connections());
    for (auto &h : held)
        ASSERT_EQ(valt_vorn_core_database_get_connection(&h), 0);
    // Had the second return of c queued it again, the pool would have one entry more than spare
    // connections and this request would succeed.
    EXPECT_EQ(valt_vorn_core_database_get_connection(&c), VALT_ERR_FAILURE);
    for (auto *h : held)
        EXPECT_EQ(valt_vorn_core_database_free_connection(h), 0);
}

// An open transaction must not travel with the connection to its next holder, so giving it back
// ends the transaction and drops the uncommitted write.
TEST_F(DatabasePool, ConnectionGivenBackInATransactionIsRolledBack)
{
    vorn_core_database_connection *c = nullptr;
    ASSERT_EQ(valt_vorn_core_database_get_connection(&c), 0);
    ASSERT_EQ(valt_vorn_core_database_start_transaction(c), 0);
    ASSERT_EQ(set_status(c, "ip_address_scan_params", "left open"), 0);
    EXPECT_EQ(valt_vorn_core_database_free_connection(c), 0);
    EXPECT_TRUE(log.contains("given back with an open transaction, rolled back"));
    EXPECT_EQ(status("ip_address_scan_params"), "<NULL>");

    // whoever takes it next works outside a transaction, with autocommit
    std::vector<vorn_core_database_connection *> held(spare_connections());
    // Takes all the spares, so the one given back with the open transaction is surely among them,
    // whatever order the pool hands them out in.
    for (auto &h : held)
        ASSERT_EQ(valt_vorn_core_database_get_connection(&h), 0);
    for (auto *h : held) {
        EXPECT_EQ(in_transaction(h), 0);
        EXPECT_EQ(set_status(h, "ip_address_scan_progress", "committed"), 0);
        EXPECT_EQ(status("ip_address_scan_progress"), "committed");
        EXPECT_EQ(valt_vorn_core_database_free_connection(h), 0);
    }
}

// Walks one connection through commit and rollback, checking the transaction flag, what others can
// see, and the life of the statement entries at each step.
TEST_F(DatabasePool, TransactionStates)
{
    EXPECT_EQ(valt_vorn_core_database_commit_transaction(nullptr), VALT_ERR_INVALID);
    EXPECT_EQ(valt_vorn_core_database_rollback_transaction(nullptr), VALT_ERR_INVALID);
    EXPECT_EQ(valt_vorn_core_database_start_transaction(nullptr), VALT_ERR_INVALID);
    EXPECT_EQ(valt_vorn_core_database_check_transaction(nullptr, nullptr), VALT_ERR_INVALID);
    // A valid connection with nothing open gets its own error code, apart from the one for a null
    // pointer.
    EXPECT_EQ(valt_vorn_core_database_commit_transaction(connection), VALT_ERR_TRANSACTION);
    EXPECT_EQ(valt_vorn_core_database_rollback_transaction(connection), VALT_ERR_TRANSACTION);

    // The order matters. The commit round goes from "<NULL>" to "kept"; the rollback round then
    // writes "dropped" and must read "kept" both before and after its end.
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        ASSERT_EQ(valt_vorn_core_database_start_transaction(connection), 0);
        // The refused second start must not disturb the first: the transaction is still open on
        // the next line.
        EXPECT_EQ(valt_vorn_core_database_start_transaction(connection), VALT_ERR_TRANSACTION);
        EXPECT_EQ(in_transaction(connection), 1);
        ASSERT_EQ(set_status(connection, "ip_address_scan_params", commit ? "kept" : "dropped"), 0);
        EXPECT_EQ(status("ip_address_scan_params"), commit ? "<NULL>" : "kept") << "not visible before the end";
        // the operation's statement lives until the transaction ends
        uint32_t in_use = 0;
        for (auto *s = connection->statements; s; s = s->next)
            in_use += s->in_use && s->handle != SQL_NULL_HSTMT;
        EXPECT_EQ(in_use, 1u);
        EXPECT_EQ(commit ? valt_vorn_core_database_commit_transaction(connection)
                         : valt_vorn_core_database_rollback_transaction(connection),
                  0);
        EXPECT_EQ(in_transaction(connection), 0);
        // Ending the transaction frees the statement handles but leaves the entries in the list,
        // marked unused, ready to be taken again.
        for (auto *s = connection->statements; s; s = s->next) {
            EXPECT_EQ(s->in_use, 0);
            EXPECT_TRUE(s->handle == SQL_NULL_HSTMT);
        }
        EXPECT_EQ(status("ip_address_scan_params"), "kept");
    }
    // statement entries are reused
    uint32_t made = connection->statement_count;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(valt_vorn_core_database_connection_keep_alive(connection), 0);
    EXPECT_EQ(connection->statement_count, made);
}

TEST_F(DatabasePool, CompositeOperationFinishesOnlyWhatItOpened)
{
    // Only this target is added. The second id below names one that does not exist, which is how
    // the tests make the operation fail.
    sql("SELECT add_target(0, '00:11:22:33:44:55', 'known', 'r1')");
    vorn_core_target_id known = make_target(0, "00:11:22:33:44:55", "known");
    vorn_core_target_id unknown = make_target(0, "00:11:22:33:44:66", "unknown");
    const std::string row = "SELECT attributes FROM discovery_results WHERE target_id = get_target_id(0, "
                            "'00:11:22:33:44:55', 'known')";

    // alone: its own transaction, replaced row; a failure leaves no transaction behind
    ASSERT_EQ(valt_vorn_core_database_set_target_discovery_attributes(connection, &known, "first"), 0);
    ASSERT_EQ(valt_vorn_core_database_set_target_discovery_attributes(connection, &known, "second"), 0);
    // The second write must replace the first: two calls for one target leave one row, holding
    // "second".
    EXPECT_EQ(scalar("SELECT count(*) FROM discovery_results"), "1");
    EXPECT_EQ(scalar(row), "second");
    log.clear();
    EXPECT_EQ(valt_vorn_core_database_set_target_discovery_attributes(connection, &unknown, "x"), VALT_ERR_FAILURE);
    EXPECT_TRUE(log.contains("valt_vorn_core_database_set_target_discovery_attributes: "
                             "vorn_core_database_set_target_discovery_attributes failed"));
    EXPECT_EQ(in_transaction(connection), 0);

    // inside the caller's transaction: neither commits nor rolls back
    ASSERT_EQ(valt_vorn_core_database_start_transaction(connection), 0);
    ASSERT_EQ(valt_vorn_core_database_set_target_discovery_attributes(connection, &known, "third"), 0);
    EXPECT_EQ(in_transaction(connection), 1);
    // Still the old value, because "third" waits in the caller's open transaction. Had the
    // operation committed by itself, it would show here.
    EXPECT_EQ(scalar(row), "second");
    EXPECT_EQ(valt_vorn_core_database_set_target_discovery_attributes(connection, &unknown, "x"), VALT_ERR_FAILURE);
    EXPECT_EQ(in_transaction(connection), 1) << "the caller decides";
    uint32_t held_statements = 0;
    // Adds up the entries used by the two calls since the transaction began; none may be released
    // before the commit below.
    for (auto *s = connection->statements; s; s = s->next)
        held_statements += s->in_use;
    EXPECT_EQ(held_statements, 4u) << "statements stay allocated until the transaction ends";
    ASSERT_EQ(valt_vorn_core_database_commit_transaction(connection), 0);
    // The failed call in between must not cost the caller the earlier write, so "third" is there
    // once the caller commits.
    EXPECT_EQ(scalar(row), "third");
}

// A commit the server refuses (a deferred check raising at commit) on a live link: the
// server ended the transaction, and so must the connection, or its next transaction fails.
TEST_F(DatabasePool, CommitRefusedByTheServerLeavesTheConnectionOutOfTheTransaction)
{
    sql("CREATE FUNCTION refuse_at_commit() RETURNS trigger LANGUAGE plpgsql AS "
        "$$BEGIN RAISE EXCEPTION 'refused at commit'; END$$");
    // INITIALLY DEFERRED moves the exception from the insert to the commit. Without it the write
    // itself would fail, and the refused commit would never be reached.
    sql("CREATE CONSTRAINT TRIGGER refuse_at_commit AFTER INSERT OR UPDATE ON discovery_results "
        "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION refuse_at_commit()");
    sql("SELECT add_target(0, '00:11:22:33:44:55', 'known', 'r1')");
    vorn_core_target_id known = make_target(0, "00:11:22:33:44:55", "known");

    // Who has to clean up differs: the composite operation rolls back its own transaction after
    // the refused commit, while a caller who started one must roll it back.
    const struct {
        const char *what;
        bool own_transaction; // the operation opens and commits its own transaction
    } cases[] = {{"composite operation", true}, {"caller's transaction", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        if (c.own_transaction) {
            EXPECT_EQ(valt_vorn_core_database_set_target_discovery_attributes(connection, &known, "x"),
                      VALT_ERR_FAILURE);
            EXPECT_TRUE(log.contains("valt_vorn_core_database_commit_transaction failed")) << log.raw();
        } else {
            ASSERT_EQ(valt_vorn_core_database_start_transaction(connection), 0);
            ASSERT_EQ(valt_vorn_core_database_set_target_discovery_attributes(connection, &known, "x"), 0);
            // On a live link a refused commit leaves the connection marked as in a transaction
            // until the rollback, which must still succeed although the server has already ended
            // its side.
            EXPECT_EQ(valt_vorn_core_database_commit_transaction(connection), VALT_ERR_FAILURE);
            EXPECT_EQ(in_transaction(connection), 1) << "the caller decides";
            EXPECT_EQ(valt_vorn_core_database_rollback_transaction(connection), 0);
        }
        EXPECT_TRUE(log.contains("could not commit transaction")) << log.raw();
        EXPECT_EQ(in_transaction(connection), 0);
        EXPECT_EQ(scalar("SELECT count(*) FROM discovery_results"), "0");

        // the next transaction starts and commits
        ASSERT_EQ(valt_vorn_core_database_start_transaction(connection), 0);
        // The trigger sits on discovery_results only, so this write can commit. Writing the case's
        // name gives each round its own value, so the second cannot pass on what the first left.
        ASSERT_EQ(set_status(connection, "ip_address_scan_params", c.what), 0);
        EXPECT_EQ(valt_vorn_core_database_commit_transaction(connection), 0);
        EXPECT_EQ(in_transaction(connection), 0);
        EXPECT_EQ(status("ip_address_scan_params"), c.what);
    }
}

TEST_F(DatabasePool, ConnectionsAreHandedToOneThreadAtATime)
{
    // Indexed by connection number, so the pool's numbers must stay below 16. Each slot counts the
    // threads now holding that connection.
    std::atomic<int> owners[16] = {};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Two threads more than spare connections, so that they compete and the pool can run empty.
    for (uint32_t t = 0; t < spare_connections() + 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                vorn_core_database_connection *c = nullptr;
                if (valt_vorn_core_database_get_connection(&c) != 0)
                    continue; /* more threads than spare connections: an empty pool is refused */
                // fetch_add returns the value before the addition: 0 means nobody else held the
                // connection, 1 means another thread has it at the same time.
                if (owners[c->number].fetch_add(1) != 0)
                    ++failures;
                if (valt_vorn_core_database_connection_keep_alive(c) != 0)
                    ++failures;
                // The mark must go before the connection does. After the free another thread may
                // take it at once, and would still find a 1 here and count a false failure.
                owners[c->number].fetch_sub(1);
                if (valt_vorn_core_database_free_connection(c) != 0)
                    ++failures;
            }
        });
    // The threads use this function's locals by reference, so they must all end before the total
    // is read and the locals go away.
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(DatabasePool, BrokenConnectionIsConnectedAgainAtItsNextUse)
{
    // A first use shows the link working, so the failure below comes from ending the server
    // processes.
    ASSERT_EQ(valt_vorn_core_database_connection_keep_alive(connection), 0);
    end_other_server_processes();
    log.clear();
    // The call that finds the dead link fails and is not repeated behind the caller's back;
    // connecting again is left to the next use.
    EXPECT_EQ(valt_vorn_core_database_connection_keep_alive(connection), VALT_ERR_FAILURE);
    // the driver tells of the server ending the link as such (57P01), or, for a statement kept
    // prepared on it, as the link lost (08S01) with the server's reason
    EXPECT_TRUE(log.contains("SQL state: 57P01") || log.contains("SQL state: 08S01")) << log.raw();
    EXPECT_TRUE(log.contains("terminating connection due to administrator command")) << log.raw();
    EXPECT_EQ(valt_vorn_core_database_connection_keep_alive(connection), 0) << log.raw();
    EXPECT_TRUE(log.contains("connected again"));
    EXPECT_EQ(set_status(connection, "ip_address_scan_params", "after"), 0);
    EXPECT_EQ(status("ip_address_scan_params"), "after") << "autocommit again";

    // the manager's own connection: its next periodic check fails, the one after works
    EXPECT_EQ(send_blocking(1, 1), VALT_ERR_FAILURE);
    EXPECT_EQ(send_blocking(1, 1), 0);
}

// However many connections find the database gone and however often connecting again is refused,
// the operator reads of the loss once, and of the return once; also when a connection left idle
// through the outage finds its dead link only after the database is back.
TEST_F(DatabasePool, LossAndReturnOfTheDatabaseAreLoggedOnceEach)
{
    // Starts from a working link, so the outage below is a change worth reporting.
    ASSERT_EQ(valt_vorn_core_database_connection_keep_alive(connection), 0);
    // A limit of 0 turns away new sessions but does not end existing ones, so the server processes
    // are ended as well. Setting the limit first leaves no gap in which a connection could get
    // back in.
    sql("ALTER DATABASE \"" + private_db.name() + "\" CONNECTION LIMIT 0");
    end_other_server_processes();
    log.clear();
    EXPECT_EQ(valt_vorn_core_database_connection_keep_alive(connection), VALT_ERR_FAILURE);
    EXPECT_EQ(valt_vorn_core_database_connection_keep_alive(connection), VALT_ERR_FAILURE) << "still refused";
    // -1 means no limit, so the next use can connect again.
    sql("ALTER DATABASE \"" + private_db.name() + "\" CONNECTION LIMIT -1");
    EXPECT_EQ(valt_vorn_core_database_connection_keep_alive(connection), 0);
    // This link was cut in the same outage but is found dead only now, after the return was
    // logged. Its failure must not be logged as a new loss.
    EXPECT_EQ(send_blocking(1, 1), VALT_ERR_FAILURE) << "the manager's own connection, idle meanwhile";
    EXPECT_EQ(send_blocking(1, 1), 0);
    vorn_core_database_connection *idle = nullptr;
    ASSERT_EQ(valt_vorn_core_database_get_connection(&idle), 0);
    EXPECT_EQ(valt_vorn_core_database_connection_keep_alive(idle), VALT_ERR_FAILURE) << "a spare one, idle meanwhile";
    EXPECT_EQ(valt_vorn_core_database_connection_keep_alive(idle), 0);
    EXPECT_EQ(valt_vorn_core_database_free_connection(idle), 0);
    expect_lost_and_back_once(log, "terminating connection due to administrator command");

    // and a second outage is reported again
    end_other_server_processes();
    // The log was not cleared after the first outage, so the totals below go from 1 to 2.
    EXPECT_EQ(valt_vorn_core_database_connection_keep_alive(connection), VALT_ERR_FAILURE);
    EXPECT_EQ(valt_vorn_core_database_connection_keep_alive(connection), 0);
    EXPECT_EQ(log.matching("the connection to the database was lost").size(), 2u) << log.raw();
    EXPECT_EQ(log.matching("the connection to the database is back").size(), 2u) << log.raw();
}

// Work done before the link broke is gone with the server's session, so the commit must fail
// rather than let the caller believe it was stored.
TEST_F(DatabasePool, TransactionLostWithTheLinkIsNotReportedCommitted)
{
    ASSERT_EQ(valt_vorn_core_database_start_transaction(connection), 0);
    ASSERT_EQ(set_status(connection, "ip_address_scan_params", "lost"), 0);
    end_other_server_processes();
    EXPECT_EQ(set_status(connection, "ip_address_scan_progress", "lost too"), VALT_ERR_FAILURE);
    // Unlike a commit refused on a live link, this one also closes the transaction on the
    // connection, as there is no session left to roll back. Hence the different error from the
    // second commit.
    EXPECT_EQ(valt_vorn_core_database_commit_transaction(connection), VALT_ERR_FAILURE);
    EXPECT_TRUE(log.contains("could not commit transaction, connection")) << log.raw();
    EXPECT_EQ(in_transaction(connection), 0);
    EXPECT_EQ(valt_vorn_core_database_commit_transaction(connection), VALT_ERR_TRANSACTION)
        << "the framework's commit after the message finds nothing open";
    // The first use outside the lost transaction connects again and commits by itself; only "next"
    // reaches the database.
    EXPECT_EQ(set_status(connection, "ip_address_scan_progress", "next"), 0);
    EXPECT_EQ(status("ip_address_scan_params"), "<NULL>");
    EXPECT_EQ(status("ip_address_scan_progress"), "next");
}

TEST_F(DatabasePool, BrokenConnectionStaysUsableWhileTheDatabaseRefuses)
{
    sql("ALTER DATABASE \"" + private_db.name() + "\" CONNECTION LIMIT 0");
    end_other_server_processes();
    // This call only finds the dead link. Clearing the log after it ties the message checked below
    // to the second call, which tries to connect and is refused.
    EXPECT_EQ(valt_vorn_core_database_connection_keep_alive(connection), VALT_ERR_FAILURE);
    log.clear();
    EXPECT_EQ(valt_vorn_core_database_connection_keep_alive(connection), VALT_ERR_FAILURE);
    EXPECT_TRUE(log.contains("vorn_core_database_reconnect: SQLConnect failed using dsn vorn_core_db, username "
                             "vorn_core for connection " +
                             std::to_string(connection->number)))
        << log.raw();
    sql("ALTER DATABASE \"" + private_db.name() + "\" CONNECTION LIMIT -1");
    // A refused attempt must leave the connection fit for another try, without the holder giving
    // it back first.
    EXPECT_EQ(valt_vorn_core_database_connection_keep_alive(connection), 0);
}

// A server of the test's own, stopped and started again with pg.sh.  unixODBC reads its data
// sources once per process, so the pool runs in a child process pointed at that server.
TEST(DatabaseRestart, ServerRestartedUnderARunningPool)
{
    vorn_db_test::OwnServer server;
    std::string error;
    ASSERT_TRUE(server.run("start", error)) << error;
    pid_t child = fork();
    if (child == 0) {
        // The child program registers its test only when this variable is set, and reads the
        // server's directory from it.
        setenv("VORN_RESTART_PG_DIR", server.dir().c_str(), 1);
        // putenv keeps the pointer instead of copying the text, so each string is duplicated to
        // outlive the loop. Nothing frees the copies, as exec replaces the process image.
        for (const std::string &setting : server.environment())
            putenv(strdup(setting.c_str()));
        // Runs this same test program afresh, so unixODBC reads its data sources under the new
        // environment; the filter leaves only the child's test to run.
        execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=DatabaseRestartChild.*", nullptr);
        // Reached only when exec fails. _exit keeps the forked copy from running on into the
        // parent's tests and exit handlers, and 127 makes the parent's check fail.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The child's test program exits with a nonzero status if an expectation in it failed, so this
    // one check carries its result over.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The child's part, a test only in the child process: ctest never lists it.
class DatabaseRestartChild : public ::testing::Test {
    void TestBody() override;
};

// Set during static initialization, before main runs the tests, as registration must come before
// that. Without the variable, && stops at the null pointer and nothing is registered; otherwise
// the comma expression registers the test and yields true.
const bool child_registered =
    std::getenv("VORN_RESTART_PG_DIR") &&
    (::testing::RegisterTest("DatabaseRestartChild", "Run", nullptr, nullptr, __FILE__, __LINE__,
                             []() -> ::testing::Test * { return new DatabaseRestartChild; }),
     true);

// Runs the whole life of a pool, from init and start to reset, with a server restart while one
// connection is held.
void DatabaseRestartChild::TestBody()
{
    const char *dir = std::getenv("VORN_RESTART_PG_DIR");
    log_capture log;
    vorn_core_database_credentials c = credentials();
    ASSERT_TRUE(ensure_system_registrar());
    ASSERT_EQ(valt_vorn_core_database_init(&c), 0);
    ASSERT_EQ(valt_vorn_core_database_start(), 0);
    vorn_core_database_connection *connection = nullptr;
    ASSERT_EQ(valt_vorn_core_database_get_connection(&connection), 0);
    // Shows the link working before the restart, so the next failure can only come from the
    // restart.
    EXPECT_EQ(valt_vorn_core_database_set_core_tick(connection), 0);
    std::string pg_sh = VORN_PG_SH;
    // The && chain gives 0 only if both the stop and the start succeeded, so the server is up
    // again before the connection is next used.
    ASSERT_EQ(std::system((pg_sh + " stop " + dir + " && " + pg_sh + " start " + dir + " >/dev/null 2>&1").c_str()),
              0);
    // The server is already back, yet the old link died with the stop: this use finds that out,
    // and the next one connects again.
    EXPECT_EQ(valt_vorn_core_database_set_core_tick(connection), VALT_ERR_FAILURE) << "the link is gone";
    EXPECT_EQ(valt_vorn_core_database_set_core_tick(connection), 0) << log.raw();
    expect_lost_and_back_once(log, "terminating connection due to administrator command");
    EXPECT_EQ(valt_vorn_core_database_free_connection(connection), 0);
    EXPECT_EQ(valt_vorn_core_database_reset(), 0);
    // Searches all that was logged since before init, so neither the lost link nor connecting
    // again may put the password in the log.
    EXPECT_EQ(log.raw().find(password()), std::string::npos);
}

} // namespace
