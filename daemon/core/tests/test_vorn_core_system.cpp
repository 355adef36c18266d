// The system manager in this process against a private database and the real device interface
// library: its section, its life cycle and undo, the core tick and the external-broker request.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "vorn_core_system_internal.h"
#include "vorn_core_test.h"

namespace {

using vorn_core_test::read_file;
using vorn_db_test::Param;

const vorn_core_database_credentials &credentials()
{
    // Filled on the first call and kept to the end of the program, so the pointer each test hands
    // to init stays valid however long a manager holds it.
    static const vorn_core_database_credentials c = vorn_core_test::credentials();
    return c;
}

// True when something listens on the loopback port. The probe is a real connection that is closed
// again at once, so a listener sees a client come and go without sending anything.
bool port_accepts(int port)
{
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool accepted = connect(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(sock);
    return accepted;
}

// Each test starts with a prepared database and a log file of its own, and may end with the
// manager still initialised: TearDown brings it down.
class SystemManager : public vorn_db_test::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        std::string error;
        // An empty return from prepare means failure, with the reason in error. The database is
        // prepared before any test calls init, which reads its section from there.
        ASSERT_FALSE(vorn_core_test::prepare(db, error).empty()) << error;
        log_file = log_dir.file("core.log");
        ASSERT_TRUE(vorn_core_test::log_to(log_file));
    }
    void TearDown() override
    {
        // A test that stops at a failed ASSERT, or that ends after its last init, leaves a live
        // manager behind. It is reset while the list it was initialised with is still in place and
        // before the base class takes the database down; the program's list comes back after that.
        if (vorn_core_system_get_manager()) {
            EXPECT_EQ(valt_vorn_core_system_reset(), 0);
        }
        vorn_core_system_manager_list = program_list;
        DbTest::TearDown();
    }
    std::string log() { return read_file(log_file); }
    // A missing row and an empty value both give "", so a caller cannot tell them apart.
    std::string section_value(const std::string &name)
    {
        return db.scalar("SELECT value FROM core_configuration WHERE core_manager_id = 0 AND name = ?",
                         {Param::of(name)})
            .value_or("");
    }

    vorn_core_test::TempDir log_dir;
    std::string log_file;
    // Taken when the fixture is constructed, thus before a test body can put the fake list in its
    // place.
    const vorn_core_frame_list *program_list = vorn_core_system_manager_list;
};

TEST_F(SystemManager, LifeCycleWritesTheCoreTickAtStart)
{
    // Before init the life cycle calls refuse with the state error, and a null credentials pointer
    // has an error of its own. None of the three may leave anything behind, since the init below
    // must still succeed.
    EXPECT_EQ(valt_vorn_core_system_start(), VALT_ERR_STATE);
    EXPECT_EQ(valt_vorn_core_system_reset(), VALT_ERR_STATE);
    EXPECT_EQ(valt_vorn_core_system_init(nullptr), VALT_ERR_NULL);
    // Shows that the prepared database holds no tick yet, so the value awaited after start can
    // only come from this run.
    ASSERT_FALSE(db.scalar("SELECT get_core_status_value('System Manager', 'core_tick')").has_value());

    ASSERT_EQ(valt_vorn_core_system_init(&credentials()), 0);
    EXPECT_EQ(valt_vorn_core_system_init(&credentials()), VALT_ERR_STATE);
    // 9 is neither of the two states expected here, so a call that returned 0 without writing the
    // state would be noticed.
    uint32_t state = 9;
    ASSERT_EQ(valt_vorn_core_system_get_state(&state), 0);
    EXPECT_EQ(state, 0u);
    ASSERT_EQ(valt_vorn_core_system_start(), 0);
    EXPECT_EQ(valt_vorn_core_system_start(), VALT_ERR_STATE);
    ASSERT_EQ(valt_vorn_core_system_get_state(&state), 0);
    EXPECT_EQ(state, 1u);
    // Written by the first tick, posted at start: long before the timer's first minute is over.
    EXPECT_TRUE(vorn_core_test::wait_until([&] {
        return db.scalar("SELECT get_core_status_value('System Manager', 'core_tick')").has_value();
    }));
    ASSERT_EQ(valt_vorn_core_system_reset(), 0);
    EXPECT_EQ(valt_vorn_core_system_reset(), VALT_ERR_STATE);
    // The database manager answers with the state error too: the system's reset has taken it down
    // as well.
    EXPECT_EQ(valt_vorn_core_database_get_state(&state), VALT_ERR_STATE);
    EXPECT_TRUE(vorn_core_test::in_order(log(), {"Core initialized", "Core started", "Core reset"})) << log();
}

TEST_F(SystemManager, ExternalBrokerPresentIsReadOnEachRequest)
{
    // 7 is a value no successful request gives, which makes an untouched output visible.
    uint8_t present = 7;
    EXPECT_EQ(valt_vorn_core_system_get_external_broker_present(&present), VALT_ERR_STATE);
    ASSERT_EQ(valt_vorn_core_system_init(&credentials()), 0);
    EXPECT_EQ(valt_vorn_core_system_get_external_broker_present(&present), VALT_ERR_STATE); // not started
    ASSERT_EQ(valt_vorn_core_system_start(), 0);
    EXPECT_EQ(valt_vorn_core_system_get_external_broker_present(nullptr), VALT_ERR_NULL);
    // Any number other than zero reads as 1, so "0x10", which is 16, gives 1 and not 16. The last
    // value is refused, and the output then keeps the 7 it had.
    struct {
        const char *value;
        int result;
        uint8_t present;
    } cases[] = {{"0", 0, 0}, {"1", 0, 1}, {"0x10", 0, 1}, {"4294967295", VALT_ERR_FAILURE, 7}};
    for (const auto &c : cases) {
        // The row changes while the manager is running, without a new init, so a value remembered
        // from init or from the round before would fail the next case.
        ASSERT_TRUE(vorn_core_test::set_system_parameter(db, "external_broker_present", c.value));
        // Without this the refused case would find the 1 of the round before it and could not show
        // that the output is left alone.
        present = 7;
        EXPECT_EQ(valt_vorn_core_system_get_external_broker_present(&present), c.result) << c.value;
        EXPECT_EQ(present, c.present) << c.value;
    }
    EXPECT_NE(log().find("configuration parameter external_broker_present has invalid value 4294967295"),
              std::string::npos);
}

TEST_F(SystemManager, HexadecimalPortReachesTheLibrary)
{
    // With another listener on the port the first check after init would hold for the wrong
    // reason, and the one after reset would fail.
    if (port_accepts(8000))
        GTEST_SKIP() << "port 8000 is in use here";
    // 0x1F40 is 1*4096 + 15*256 + 4*16 = 8000, the port probed below.
    ASSERT_TRUE(vorn_core_test::set_system_parameter(db, "dalocl_server.port", "0x1F40"));
    ASSERT_EQ(valt_vorn_core_system_init(&credentials()), 0);
    EXPECT_TRUE(port_accepts(8000)); // the library's device event server
    ASSERT_EQ(valt_vorn_core_system_reset(), 0);
    EXPECT_FALSE(port_accepts(8000));
}

// Each bad section fails init with its message; the database manager is reset again and the
// corrected section then initialises.
TEST_F(SystemManager, BadSectionsFailInitAndAreUndone)
{
    // The section must hold exactly 11 rows. Deleting one gives 10 and adding one gives 12, which
    // the count catches. The two renames keep 11 rows, so they get past the count and reach the
    // check of the names, which tells upper from lower case.
    struct {
        const char *change; // SQL on the section
        std::vector<Param> params;
        const char *message;
    } cases[] = {
        {"DELETE FROM core_configuration WHERE core_manager_id = 0 AND name = 'labels_as_names'", {},
         "vorn_core_system_init_get_configuration: expected 11 parameters, found 10"},
        {"INSERT INTO core_configuration (core_manager_id, name, value) VALUES (0, 'extra', '1')", {},
         "vorn_core_system_init_get_configuration: expected 11 parameters, found 12"},
        {"UPDATE core_configuration SET name = 'labels_as_names' WHERE core_manager_id = 0 AND "
         "name = 'web_ui_advanced_mode'",
         {}, "configuration parameter labels_as_names given more than once"},
        {"UPDATE core_configuration SET name = 'Labels_As_Names' WHERE core_manager_id = 0 AND "
         "name = 'labels_as_names'",
         {}, "configuration parameter Labels_As_Names not recognized"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        std::string fresh;
        // Every case gets a new database, because the changes would otherwise add up: after the
        // deletion of the first case, the row added by the second would bring the count back to
        // 11.
        ASSERT_TRUE(private_db.create(fresh)) << fresh;
        db.close();
        ASSERT_TRUE(db.open(fresh)) << fresh;
        ASSERT_TRUE(vorn_core_test::use_free_event_port(db));
        ASSERT_TRUE(vorn_core_test::sql(db, c.change, c.params)) << db.diagnostics();
        EXPECT_EQ(valt_vorn_core_system_init(&credentials()), VALT_ERR_FAILURE);
        // The log keeps growing over the cases. The four messages differ, so a line from an
        // earlier case cannot satisfy a later one.
        EXPECT_NE(log().find(c.message), std::string::npos) << log();
        uint32_t state = 0;
        // The database manager refuses a state request, so the failed init has not left it
        // running.
        EXPECT_EQ(valt_vorn_core_database_get_state(&state), VALT_ERR_STATE);
    }
}

TEST_F(SystemManager, NumbersOfTheSection)
{
    // The cases lie at the edges of each parameter: zero and negative numbers, text, and values
    // beyond 32 bits such as 4294967296, which is 2^32. Hexadecimal and a leading zero are
    // accepted forms, and the password may be empty.
    struct {
        const char *name;
        const char *value;
        bool accepted;
    } cases[] = {
        {"dalocl_server.port", "0", false},      {"dalocl_server.port", "-1", false},
        {"dalocl_server.port", "text", false},   {"dalocl_server.port", "99999999999", false},
        {"dalocl_server.backlog", "-1", false},  {"dalocl_server.backlog", "010", true},
        {"dalocl.async_queue_length", "0", false}, {"dalocl.async_queue_length", "0xffffffff", false},
        {"dalocl.async_queue_length", "4294967296", false}, {"dalocl.num_client_connections", "0x4", true},
        {"web_ui_password", "", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        // Saved and written back after the case, so the next init can fail only because of its own
        // value.
        const std::string before = section_value(c.name);
        ASSERT_TRUE(vorn_core_test::set_system_parameter(db, c.name, c.value));
        if (c.accepted) {
            EXPECT_EQ(valt_vorn_core_system_init(&credentials()), 0);
            EXPECT_EQ(valt_vorn_core_system_reset(), 0);
        } else {
            // No reset follows a refused init. The next case would get the state error instead of
            // its own result if the failure had left the manager initialised.
            EXPECT_EQ(valt_vorn_core_system_init(&credentials()), VALT_ERR_FAILURE);
            // The log repeats the value as it was written in the row, not as a converted number.
            EXPECT_NE(log().find(std::string("configuration parameter ") + c.name + " has invalid value " + c.value),
                      std::string::npos);
        }
        ASSERT_TRUE(vorn_core_test::set_system_parameter(db, c.name, before));
        // The port cases end with a free port chosen anew instead of the one saved before, so the
        // following init can listen.
        if (std::string(c.name) == "dalocl_server.port") {
            ASSERT_TRUE(vorn_core_test::use_free_event_port(db));
        }
    }
}

// Managers of the init list, recording what the system manager asks of them.
std::vector<std::string> journal;
// Id of the manager whose fake_init fails. The count itself is no manager's id, so with that value
// none fails.
uint32_t failing_init = VORN_CORE_MANAGER_COUNT;

int fake_handler(vorn_core_manager *, vorn_core_message *message, vorn_core_database_connection **)
{
    // A sender that waits gives a place for the result; one that does not leaves it null.
    if (message->result)
        *message->result = 0;
    return 0;
}
int fake_init(void *record)
{
    const uint32_t id = static_cast<vorn_core_manager *>(record)->manager_id;
    // Written before the outcome is decided, so a failing init appears in the journal as well.
    journal.push_back(std::string("init ") + vorn_core_manager_name_array[id]);
    return id == failing_init ? VALT_ERR_FAILURE : 0;
}
int fake_start(void *record)
{
    journal.push_back(std::string("start ") + vorn_core_manager_name_array[static_cast<vorn_core_manager *>(record)->manager_id]);
    return 0;
}
int fake_reset(void *record)
{
    journal.push_back(std::string("reset ") + vorn_core_manager_name_array[static_cast<vorn_core_manager *>(record)->manager_id]);
    return 0;
}
// Each a manager of the frame whose hooks only write the journal.
#define FAKE(symbol, name)                                                                                       \
    const vorn_core_manager_descriptor vorn_core_##name##_descriptor = {                                         \
        VORN_CORE_MANAGER_##symbol, #name, sizeof(vorn_core_manager), fake_handler,                              \
        {nullptr, fake_init, fake_start, fake_reset, nullptr}, nullptr, 0, VORN_CORE_FRAME_NO_CONNECTION, 0,     \
        VORN_CORE_FRAME_NO_TIMER, VORN_CORE_FRAME_REGISTERS, nullptr, nullptr, VORN_CORE_FRAME_OWN_MESSAGES};
// Defines vorn_core_discovery_descriptor with the id VORN_CORE_MANAGER_DISCOVERY. The rows below
// find each descriptor by this name pattern, so a list row with an init needs a line here or the
// table does not compile. The unnamed namespace keeps the names private to this test.
FAKE(DISCOVERY, discovery)
FAKE(REDISCOVERY, rediscovery)
FAKE(SLP, slp)
FAKE(DNS_SRV, dns_srv)
FAKE(EVENT, event)
FAKE(PEERING, peering)
FAKE(QUERY, query)
FAKE(SESSION, session)
FAKE(VORNCI, vornci)
FAKE(DOWNLOAD, download)
FAKE(LOCKDOWN, lockdown)
FAKE(LOG, log)
FAKE(AUTOCONFIG, autoconfig)
FAKE(MONITORING, monitoring)
FAKE(SYSTEM, system)
FAKE(DATABASE, database)
#undef FAKE
// The program's list with every manager of the lists present.
#define VORN_CORE_FRAME_DESCRIPTOR_FAKE(name) &vorn_core_##name##_descriptor
#define VORN_CORE_MANAGER_ROW(symbol, name, section, built, init, start, reset, undo) \
    {VORN_CORE_MANAGER_##symbol, #name, (init) ? VORN_CORE_FRAME_DESCRIPTOR_FAKE(name) : nullptr, init, start, reset, undo},
const vorn_core_frame_row fake_rows[] = {
#include "vorn_core_manager_list.h"
};
#undef VORN_CORE_MANAGER_ROW
// Including the manager list with the row macro above turns each of its rows into one array entry.
// The macro ignores the built column, so the expected orders do not depend on which managers a
// build contains. A row without an init gets a null descriptor.
const vorn_core_frame_list fake_managers = {fake_rows, sizeof fake_rows / sizeof fake_rows[0]};

TEST_F(SystemManager, ManagersComeUpAndDownInTheirOrders)
{
    vorn_core_system_manager_list = &fake_managers;
    // The journal is shared by the tests of this process, so what an earlier one recorded is
    // dropped first.
    journal.clear();
    failing_init = VORN_CORE_MANAGER_COUNT;
    ASSERT_EQ(valt_vorn_core_system_init(&credentials()), 0);
    ASSERT_EQ(valt_vorn_core_system_start(), 0);
    ASSERT_EQ(valt_vorn_core_system_reset(), 0);
    // Init and start use this same order, and all inits come before the first start. Monitoring,
    // System and Database have fakes too but must not show up in the journal.
    const std::vector<std::string> order = {"Discovery", "Rediscovery", "SLP",      "DNS SRV",  "Event",
                                            "Peering",   "Query",       "Session",  "VORNCI",   "Download",
                                            "Lockdown",  "Log",         "AutoConfig"};
    std::vector<std::string> expected;
    for (const char *step : {"init ", "start "})
        for (const std::string &name : order)
            expected.push_back(step + name + " Manager");
    // Not simply the order above turned round: Peering goes down before Query although it also
    // came up before it.
    for (const char *name : {"AutoConfig", "Log", "Lockdown", "Download", "VORNCI", "Session", "Peering", "Query",
                             "Event", "DNS SRV", "SLP", "Rediscovery", "Discovery"})
        expected.push_back(std::string("reset ") + name + " Manager");
    EXPECT_EQ(journal, expected);
}

// A failed init undoes in the order of its own and leaves nothing initialised, the device
// interface library included: a second init succeeds.
TEST_F(SystemManager, FailedManagerInitIsUndoneAndInitCanBeRepeated)
{
    vorn_core_system_manager_list = &fake_managers;
    journal.clear();
    failing_init = VORN_CORE_MANAGER_QUERY;
    EXPECT_EQ(valt_vorn_core_system_init(&credentials()), VALT_ERR_FAILURE);
    // Query's own init failed, so it gets no reset, and the managers after it are never reached.
    // The six that did come up are undone in an order that is neither the reverse of their init
    // nor the one of a normal reset.
    const std::vector<std::string> expected = {
        "init Discovery Manager",   "init Rediscovery Manager", "init SLP Manager",       "init DNS SRV Manager",
        "init Event Manager",       "init Peering Manager",     "init Query Manager",     "reset Peering Manager",
        "reset Event Manager",      "reset Discovery Manager",  "reset Rediscovery Manager", "reset SLP Manager",
        "reset DNS SRV Manager",
    };
    EXPECT_EQ(journal, expected);
    EXPECT_NE(log().find("valt_vorn_core_system_init: valt_vorn_core_query_init failed"), std::string::npos);
    EXPECT_EQ(vorn_core_system_get_manager(), nullptr);

    // Were anything left initialised, this init would fail. TearDown resets the manager it brings
    // up.
    failing_init = VORN_CORE_MANAGER_COUNT;
    EXPECT_EQ(valt_vorn_core_system_init(&credentials()), 0);
}

// Every running manager answers a blocking message of its own id with an event it does not take
// with -500, and says so in its log.
TEST_F(SystemManager, EveryManagerAnswersAnEventItDoesNotTakeWithFailure)
{
    ASSERT_EQ(valt_vorn_core_system_init(&credentials()), 0);
    ASSERT_EQ(valt_vorn_core_system_start(), 0);
    // 0x7000 is 7*4096 = 28672, the number looked for in the log below.
    const uint32_t unknown = 0x7000;
    size_t asked = 0;
    for (uint32_t id = 0; id < VORN_CORE_MANAGER_COUNT; ++id) {
        // A manager without a record is not running and could not answer a blocking message.
        if (vorn_core_frame_record(id) == nullptr)
            continue;
        SCOPED_TRACE(vorn_core_manager_name_array[id]);
        // The id serves as receiver and as the message's manager id, so the message is refused for
        // its event and not for a foreign id.
        EXPECT_EQ(vorn_core_test::send_blocking(id, static_cast<int32_t>(id), unknown), VALT_ERR_FAILURE);
        ++asked;
    }
    // Guards the loop itself: if records were missing, the checks inside it would be skipped
    // without a failure.
    EXPECT_EQ(asked, 15u) << "the system and database managers and the thirteen the system runs";
    EXPECT_EQ(vorn_core_test::times_in(log(), " event 28672\n"), asked) << log();
}

TEST_F(SystemManager, HandlerRefusesForeignMessages)
{
    ASSERT_EQ(valt_vorn_core_system_init(&credentials()), 0);
    ASSERT_EQ(valt_vorn_core_system_start(), 0);
    vorn_core_system_manager *manager = vorn_core_system_get_manager();
    // Each case has one thing wrong: the first a foreign manager id with a known event, the second
    // the system manager's id 0 with an event it does not know.
    struct {
        int32_t manager_id;
        uint32_t event;
        const char *message;
    } cases[] = {{3, VORN_CORE_SYSTEM_EVENT_TIMER, "vorn_core_system_handle_message: invalid event manager 3"},
                 {0, 7, "vorn_core_system_handle_message: invalid system manager event 7"}};
    for (const auto &c : cases) {
        auto *message = static_cast<vorn_core_message *>(valt_rtos_mem_alloc(sizeof(vorn_core_message)));
        memset(message, 0, sizeof *message);
        // Starts as success, so the failure seen afterwards must have been written by the handler.
        // It lives on this stack, which requires that the send returns only after the handler has
        // answered.
        int32_t result = 0;
        message->manager_id = c.manager_id;
        message->event = c.event;
        message->result = &result;
        ASSERT_EQ(valt_vorn_core_common_send_message(&manager->header, message, 0, VORN_CORE_COMMON_MESSAGE_BIT), 0);
        EXPECT_EQ(result, VALT_ERR_FAILURE);
        EXPECT_NE(log().find(c.message), std::string::npos) << c.message;
    }
}

} // namespace
