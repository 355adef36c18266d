// The log manager in the started system, against simulated devices on loopback addresses of this
// process's own and the test's private database: a front-end read, an unreachable device, devices
// whose log never ends (lines reported and never sent, lines without end, empty and one-line
// answers by turns) and the system's stop meanwhile, and a periodic pass on the scaled clock.
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "valt_rtos.h"
#include "vorn_core_log.h"
#include "vorn_core_system.h"
#include "vorn_core_test.h"
#include "vorn_core_test_sim.h"
#include "vorn_device_sim.h"

namespace {

using vorn_core_test::read_file;
using vorn_db_test::Param;

class LogManager : public vorn_db_test::DbTest {
protected:
    void start(uint32_t time_scale)
    {
        log_file = dir.file("core.log");
        ASSERT_NO_FATAL_FAILURE(vorn_core_test::start_log_and_simulator(db, log_file, &sim));
        ASSERT_EQ(valt_rtos_time_set_scale(time_scale), 0);
        const vorn_core_database_credentials credentials = vorn_core_test::credentials();
        ASSERT_EQ(valt_vorn_core_system_init(&credentials), 0) << read_file(log_file);
        ASSERT_EQ(valt_vorn_core_system_start(), 0) << read_file(log_file);
    }
    void TearDown() override
    {
        vorn_core_test::stop_system_and_simulator(sim);
        DbTest::TearDown();
    }

    // A device at the next address, stored as a target there with event-log polling in the mode.
    uint32_t add_device(int filter_mode)
    {
        vorn_device_sim_identity identity;
        vorn_core_target_id id;
        const uint32_t device = vorn_core_test::add_stored_client(db, sim, &identity, &id);
        targets.push_back(id);
        std::vector<Param> with_mode = {Param::of(0), Param::of(identity.mac_addr), Param::of(identity.unique_id)};
        with_mode.push_back(Param::of(filter_mode));
        EXPECT_TRUE(vorn_core_test::sql(
            db, "INSERT INTO log_polling (target_id, enabled, dalo_event_log_filter_mode_type_id) "
                "SELECT get_target_id(?, ?, ?), 1, dalo_event_log_filter_mode_type_id "
                "FROM dalo_event_log_filter_mode_type WHERE enum_value = ?",
            with_mode));
        EXPECT_EQ(vorn_device_sim_clear_requests(sim, device), VALT_OK);
        return device;
    }
    static std::vector<std::string> lines(int count, const std::string &tag)
    {
        std::vector<std::string> made;
        for (int i = 0; i < count; ++i)
            made.push_back(tag + " line " + std::to_string(i));
        return made;
    }
    // The lines as one poll stores them: "index:line", the indexes from 0.
    static std::vector<std::string> indexed(const std::vector<std::string> &polled)
    {
        std::vector<std::string> rows;
        for (size_t i = 0; i < polled.size(); ++i)
            rows.push_back(std::to_string(i) + ":" + polled[i]);
        return rows;
    }
    std::vector<std::string> operations(uint32_t device)
    {
        std::vector<vorn_device_sim_request> requests;
        EXPECT_EQ(vorn_device_sim_get_requests(sim, device, &requests), VALT_OK);
        std::vector<std::string> names;
        for (const auto &r : requests)
            names.push_back(r.operation);
        return names;
    }
    static size_t count(const std::vector<std::string> &names, const std::string &name)
    {
        size_t n = 0;
        for (const auto &s : names)
            n += s == name;
        return n;
    }
    std::string target_key(uint32_t device) const
    {
        return "get_target_id(0, '" + std::string(targets[device].mac_address) + "', '" +
               targets[device].unique_id_string + "')";
    }
    // "index:line" of the target's stored lines in the order they were stored.
    std::vector<std::string> stored(uint32_t device)
    {
        std::vector<vorn_db_test::Row> rows;
        db.query("SELECT polled_index || ':' || log_string FROM event_log WHERE target_id = " + target_key(device) +
                     " ORDER BY event_log_id",
                 rows);
        std::vector<std::string> texts;
        for (const auto &r : rows)
            texts.push_back(r[0].value_or("NULL"));
        return texts;
    }
    std::string scalar(const std::string &sql) { return db.scalar(sql).value_or("NULL"); }

    // Waits for work that a device's endless log must not keep going: done() true, or the device
    // asked more than a poll's bound allows (then a failure that says so, and the device taken
    // away so that the poll ends with -504 and the test can go on).
    void wait_bounded(uint32_t device, const std::function<bool()> &done, const std::string &what)
    {
        const size_t allowed = VORN_CORE_LOG_POLL_REQUEST_LIMIT + 20;
        const bool ended = vorn_core_test::wait_until(
            [&] { return done() || count(operations(device), "getEventLog") > allowed; }, std::chrono::minutes(5));
        if (ended && done())
            return;
        ADD_FAILURE() << what << " did not end: the device was asked " << count(operations(device), "getEventLog")
                      << " times for its log";
        EXPECT_EQ(vorn_device_sim_set_present(sim, device, false), VALT_OK);
        EXPECT_TRUE(vorn_core_test::wait_until(done, std::chrono::minutes(5))) << what << " hangs";
    }
    // A front-end read of the device that must end (wait_bounded): its result.
    int read_bounded(uint32_t device)
    {
        std::future<int> read =
            std::async(std::launch::async, [&] { return valt_vorn_core_log_read_event_log(&targets[device]); });
        wait_bounded(
            device, [&] { return read.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            "the read of the device's log");
        return read.get();
    }
    // The device's log answer as a record of lines with that many outstanding.
    static std::string log_answer(const std::vector<std::string> &sent, uint32_t outstanding)
    {
        std::string xml = "<params><numOutstanding>" + std::to_string(outstanding) + "</numOutstanding><eventLog>";
        for (const std::string &line : sent)
            xml += "<log><logString>" + line + "</logString></log>";
        return xml + "</eventLog></params>";
    }

    vorn_core_test::TempDir dir;
    std::string log_file;
    vorn_device_sim *sim = nullptr;
    std::vector<vorn_core_target_id> targets;
};

// A front-end read of a device holding 25 lines: three requests (10, 10, 5 with 15, 5, 0
// outstanding), the lines stored with the indexes 0 to 24 and one poll time, last_polled set,
// and the device's filter mode left alone.
TEST_F(LogManager, FrontEndReadStoresEveryLineOfOnePoll)
{
    start(1);
    const uint32_t device = add_device(1);
    ASSERT_EQ(vorn_device_sim_add_event_log(sim, device, lines(25, "boot")), VALT_OK);
    ASSERT_EQ(valt_vorn_core_log_read_event_log(&targets[device]), 0) << read_file(log_file);
    const std::vector<std::string> names = operations(device);
    EXPECT_EQ(count(names, "getEventLog"), 3u);
    EXPECT_EQ(count(names, "setEventLogFilterMode"), 0u);
    EXPECT_EQ(stored(device), indexed(lines(25, "boot")));
    EXPECT_EQ(scalar("SELECT count(DISTINCT polled_at) FROM event_log WHERE target_id = " + target_key(device)), "1");
    EXPECT_EQ(scalar("SELECT last_polled IS NOT NULL FROM log_polling WHERE target_id = " + target_key(device)), "1");

    // an empty log: one request, nothing stored, success
    ASSERT_EQ(vorn_device_sim_clear_requests(sim, device), VALT_OK);
    ASSERT_EQ(valt_vorn_core_log_read_event_log(&targets[device]), 0);
    EXPECT_EQ(count(operations(device), "getEventLog"), 1u);
    EXPECT_EQ(stored(device).size(), 25u);
    EXPECT_EQ(valt_vorn_core_log_read_event_log(nullptr), -502);
}

// An answer of more lines than the record's room of ten: the ten that fit are stored (a line of
// 255 characters, its room full, unchanged) and the others are cut, the next poll's indexes go
// on from ten.
TEST_F(LogManager, LinesPastTheirRoomAreCut)
{
    start(1);
    const uint32_t device = add_device(0);
    std::vector<std::string> sent = lines(12, "burst");
    sent[1] = std::string(255, 'x');
    ASSERT_EQ(vorn_device_sim_set_setting(sim, device, "EventLog", log_answer(sent, 0)), VALT_OK);
    ASSERT_EQ(valt_vorn_core_log_read_event_log(&targets[device]), 0) << read_file(log_file);
    EXPECT_EQ(count(operations(device), "getEventLog"), 1u);
    EXPECT_EQ(stored(device), indexed({sent.begin(), sent.begin() + 10}));
}

// A device that does not answer: last_polled is set all the same and the read answers -504.
TEST_F(LogManager, UnreachableDeviceIsMarkedPolled)
{
    start(1);
    const uint32_t device = add_device(0);
    ASSERT_EQ(vorn_device_sim_set_present(sim, device, false), VALT_OK);
    EXPECT_EQ(valt_vorn_core_log_read_event_log(&targets[device]), -504) << read_file(log_file);
    EXPECT_EQ(scalar("SELECT last_polled IS NOT NULL FROM log_polling WHERE target_id = " + target_key(device)), "1");
    EXPECT_TRUE(stored(device).empty());
}

// A device that answers no line while it reports lines outstanding ends the poll after a bounded
// number of answers instead of holding the manager for ever, also after it sent lines first; the
// lines stored before stay.  Its empty answers report 7 outstanding.
TEST_F(LogManager, LinesReportedButNeverSentEndThePoll)
{
    start(1);
    struct Case {
        const char *what;
        int queued;      // lines the device holds
        uint32_t normal; // answers it gives from them before the empty ones
        size_t kept;     // lines those answers bring
    };
    const Case cases[] = {
        {"no line first", 0, 0, 0},
        {"ten lines first", 15, 1, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t device = add_device(0);
        std::string body;
        ASSERT_EQ(vorn_device_sim_response_body(sim, device, "getEventLog", "", &body), VALT_OK);
        ASSERT_TRUE(vorn_device_sim_xml_replace(&body, "numOutstanding", "7")) << body;
        vorn_device_sim_fault fault;
        fault.kind = VORN_DEVICE_SIM_FAULT_RAW_BODY;
        fault.text = body;
        fault.after = c.normal;
        ASSERT_EQ(vorn_device_sim_set_fault(sim, device, "getEventLog", fault), VALT_OK);
        const std::vector<std::string> held = lines(c.queued, "held");
        if (!held.empty()) {
            ASSERT_EQ(vorn_device_sim_add_event_log(sim, device, held), VALT_OK);
        }
        EXPECT_EQ(read_bounded(device), -500);
        EXPECT_EQ(count(operations(device), "getEventLog"), c.normal + VORN_CORE_LOG_EMPTY_ANSWER_LIMIT);
        const std::vector<std::string> kept = indexed({held.begin(), held.begin() + c.kept});
        EXPECT_EQ(stored(device), kept);
        EXPECT_EQ(vorn_core_test::times_in(read_file(log_file),
                                           "vorn_core_log_poll_target: 3 answers in a row sent no line with 7 "
                                           "outstanding, poll ended after " + std::to_string(c.kept) + " lines"),
                  1u)
            << read_file(log_file);
        // the manager goes on: a later read of the mended device brings what it still holds
        ASSERT_EQ(vorn_device_sim_clear_faults(sim, device), VALT_OK);
        const std::vector<std::string> after = lines(2, "after");
        ASSERT_EQ(vorn_device_sim_add_event_log(sim, device, after), VALT_OK);
        EXPECT_EQ(valt_vorn_core_log_read_event_log(&targets[device]), 0);
        std::vector<std::string> rest(held.begin() + c.kept, held.end());
        rest.insert(rest.end(), after.begin(), after.end());
        std::vector<std::string> expected = kept;
        for (const std::string &row : indexed(rest))
            expected.push_back(row);
        EXPECT_EQ(stored(device), expected);
    }
}

// Every poll ends after its bound of requests, whatever the device answers, with -500; the lines it
// stored stay, and the device's next poll reads on where it stopped, its lines numbered from 0 as
// every poll's.  A device that sends a line with more outstanding for ever; one whose
// answers are empty and one line by turns (never three empty ones in a row); and one whose log is
// longer than a poll may read.
TEST_F(LogManager, EveryPollEndsAfterItsBoundOfRequests)
{
    start(1);
    const uint32_t limit = VORN_CORE_LOG_POLL_REQUEST_LIMIT;
    struct Case {
        const char *what;
        bool endless;      // every normal answer is one line with 7 outstanding
        bool by_turns;     // an empty answer after each normal one
        int queued;        // lines the device holds (when not endless)
        std::vector<std::string> next; // what the next poll stores, "index:line"
    };
    const std::vector<std::string> rest = lines(5, "long");
    const Case cases[] = {
        {"lines without end", true, false, 0, indexed(lines(2, "after"))},
        {"empty and one-line answers by turns", true, true, 0, indexed(lines(2, "after"))},
        {"a log longer than a poll reads", false, false, static_cast<int>(limit) * 10 + 5, indexed(rest)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t device = add_device(0);
        // the body of an answer without lines, as the device gives it before it holds any
        std::string empty_body;
        ASSERT_EQ(vorn_device_sim_response_body(sim, device, "getEventLog", "", &empty_body), VALT_OK);
        ASSERT_TRUE(vorn_device_sim_xml_replace(&empty_body, "numOutstanding", "7")) << empty_body;
        if (c.endless) {
            ASSERT_EQ(vorn_device_sim_set_setting(sim, device, "EventLog", log_answer({"endless"}, 7)), VALT_OK);
        } else {
            std::vector<std::string> held = lines(c.queued - 5, "long");
            held.insert(held.end(), rest.begin(), rest.end());
            ASSERT_EQ(vorn_device_sim_add_event_log(sim, device, held), VALT_OK);
        }
        std::atomic<bool> reading{true};
        std::thread turns;
        if (c.by_turns) {
            // each fault answers one empty record after one normal answer: armed again once used
            vorn_device_sim_fault empty;
            empty.kind = VORN_DEVICE_SIM_FAULT_RAW_BODY;
            empty.text = empty_body;
            empty.count = 1;
            empty.after = 1;
            ASSERT_EQ(vorn_device_sim_set_fault(sim, device, "getEventLog", empty), VALT_OK);
            turns = std::thread([&, empty, device] {
                size_t armed = 0;
                while (reading) {
                    const size_t asked = count(operations(device), "getEventLog");
                    if (asked >= armed + 2) {
                        vorn_device_sim_set_fault(sim, device, "getEventLog", empty);
                        armed = asked;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        }
        const int result = read_bounded(device);
        reading = false;
        if (turns.joinable())
            turns.join();
        EXPECT_EQ(result, -500);
        EXPECT_EQ(count(operations(device), "getEventLog"), limit);
        const std::vector<std::string> kept = stored(device);
        if (c.by_turns) {
            EXPECT_GE(kept.size(), limit / 2 - 1) << "one line in every other answer at least";
            EXPECT_LT(kept.size(), limit) << "empty answers among them";
        } else {
            EXPECT_EQ(kept.size(), c.endless ? limit : limit * 10);
        }
        for (size_t i = 0; i < kept.size(); ++i)
            EXPECT_EQ(kept[i].substr(0, kept[i].find(':')), std::to_string(i));
        EXPECT_EQ(vorn_core_test::times_in(read_file(log_file),
                                           "vorn_core_log_poll_target: " + std::to_string(limit) + " requests brought " +
                                               std::to_string(kept.size()) + " lines and "),
                  1u)
            << read_file(log_file);
        // the manager goes on, and the device's next poll reads on
        if (c.endless) {
            ASSERT_EQ(vorn_device_sim_clear_faults(sim, device), VALT_OK);
            ASSERT_EQ(vorn_device_sim_clear_setting(sim, device, "EventLog"), VALT_OK);
            ASSERT_EQ(vorn_device_sim_add_event_log(sim, device, lines(2, "after")), VALT_OK);
        }
        ASSERT_EQ(vorn_device_sim_clear_requests(sim, device), VALT_OK);
        EXPECT_EQ(read_bounded(device), 0);
        std::vector<std::string> expected = kept;
        expected.insert(expected.end(), c.next.begin(), c.next.end());
        EXPECT_EQ(stored(device), expected);
    }
}

// A periodic pass that meets a device sending lines for ever: the system is stopped while the poll
// runs and its stop ends, once the poll has reached its bound.
TEST_F(LogManager, TheSystemStopsWhileADeviceKeepsSendingLines)
{
    start(600);
    const uint32_t device = add_device(0);
    ASSERT_EQ(vorn_device_sim_set_setting(sim, device, "EventLog", log_answer({"endless"}, 7)), VALT_OK);
    ASSERT_EQ(vorn_device_sim_wait_requests(sim, device, "getEventLog", 5, 60000), VALT_OK) << read_file(log_file);
    std::future<int> reset = std::async(std::launch::async, [] { return valt_vorn_core_system_reset(); });
    wait_bounded(
        device, [&] { return reset.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        "the system's stop");
    EXPECT_EQ(reset.get(), 0);
    EXPECT_LE(count(operations(device), "getEventLog"), VORN_CORE_LOG_POLL_REQUEST_LIMIT);
    EXPECT_EQ(stored(device).size(), count(operations(device), "getEventLog"));
}

// On the scaled clock a tick starts a pass over the due targets: each gets its stored filter mode
// first, then its lines are read; an unreachable one does not stop the pass.
TEST_F(LogManager, PeriodicPassPollsEveryDueTarget)
{
    start(600);
    const uint32_t verbose = add_device(1);
    const uint32_t unreachable = add_device(0);
    const uint32_t configurable = add_device(2);
    ASSERT_EQ(vorn_device_sim_set_present(sim, unreachable, false), VALT_OK);
    ASSERT_EQ(vorn_device_sim_add_event_log(sim, verbose, lines(12, "verbose")), VALT_OK);
    ASSERT_EQ(vorn_device_sim_add_event_log(sim, configurable, lines(3, "configurable")), VALT_OK);
    ASSERT_TRUE(vorn_core_test::wait_until([&] {
        return stored(verbose).size() == 12 && stored(configurable).size() == 3 &&
               scalar("SELECT count(*) FROM log_polling WHERE last_polled IS NOT NULL") == "3";
    })) << read_file(log_file);
    for (auto [device, mode] : {std::pair<uint32_t, const char *>{verbose, "eventLogFilterModeVerbose"},
                                {configurable, "eventLogFilterModeConfigurable"}}) {
        std::vector<vorn_device_sim_request> requests;
        ASSERT_EQ(vorn_device_sim_get_requests(sim, device, &requests), VALT_OK);
        size_t set_at = requests.size(), first_read = requests.size();
        for (size_t i = 0; i < requests.size(); ++i) {
            if (requests[i].operation == "setEventLogFilterMode" && set_at == requests.size()) {
                set_at = i;
                EXPECT_NE(requests[i].xml.find(mode), std::string::npos) << requests[i].xml;
            }
            if (requests[i].operation == "getEventLog" && first_read == requests.size())
                first_read = i;
        }
        EXPECT_LT(set_at, first_read) << "the filter mode is set before the log is read";
    }
}

// The section must have its two rows, of the two names.
TEST_F(LogManager, Configuration)
{
    start(1);
    ASSERT_EQ(valt_vorn_core_log_reset(), 0);
    struct Case {
        const char *what;
        std::vector<std::string> names;
        std::string logged;
    };
    const std::string prefix = "vorn_core_log_init_get_configuration: ";
    const Case cases[] = {
        {"only the period", {"log_polling_period"}, prefix + "expected 2 parameters, found 1"},
        {"another name", {"log_polling_period", "log_polling_devices"},
         prefix + "configuration parameter log_polling_devices not recognized"},
        {"three rows", {"log_polling_period", "log_polling_max_devices", "other"}, prefix + "expected 2 parameters, found 3"},
        {"working", {"log_polling_period", "log_polling_max_devices"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const SQLRETURN deleted = db.exec("DELETE FROM core_configuration WHERE core_manager_id = 11");
        ASSERT_TRUE(SQL_SUCCEEDED(deleted) || deleted == SQL_NO_DATA) << db.diagnostics();
        for (const std::string &name : c.names)
            ASSERT_TRUE(vorn_core_test::sql(
                db, "INSERT INTO core_configuration (core_manager_id, name, value) VALUES (11, ?, '10')",
                {Param::of(name)}));
        if (c.logged.empty()) {
            EXPECT_EQ(valt_vorn_core_log_init(), 0) << read_file(log_file);
        } else {
            EXPECT_EQ(valt_vorn_core_log_init(), -500);
            EXPECT_NE(read_file(log_file).find(c.logged), std::string::npos) << read_file(log_file);
        }
    }
    EXPECT_EQ(valt_vorn_core_log_read_event_log(&targets.emplace_back()), -503) << "not started";
}

}  // namespace
