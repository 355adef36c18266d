// The vornci manager on the frame, against a private database: its nine-key section (counts,
// repeats, values, TLS required), the vorncore service it hosts on the connection layer with client
// certificates verified unless the setting turns that off, and a password check served end to end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "vorn_core_system.h"
#include "vorn_core_test.h"
#include "vorn_core_vornci_manager.h"
#include "vornci_test_support.h"

namespace {

using vorn_core_test::read_file;
using vorn_db_test::Param;

// Drives the vornci manager by hand inside a running core system. The fixture starts the whole
// system, takes its vornci manager down, and leaves each test to write a configuration section,
// call init and start, and talk to the port. Rows go from working_rows, sometimes with a change,
// through write_section into the database, where init reads them, so the section has to be written
// before init. Tests judge the manager by its return codes, its answers on the port and the text
// of the log. TearDown then gives the system a started manager again, whatever state the test left
// behind.
struct Row {
    std::string name, value;
};

class VornciManager : public vorn_db_test::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        std::string error;
        // prepare returns an empty string when it fails and puts the cause in error.
        ASSERT_FALSE(vorn_core_test::prepare(db, error).empty()) << error;
        (void)vornci_test::material();  // made first: it opens a log of its own
        log_file = log_dir.file("core.log");
        ASSERT_TRUE(vorn_core_test::log_to(log_file));
        const vorn_core_database_credentials credentials = vorn_core_test::credentials();
        ASSERT_EQ(valt_vorn_core_system_init(&credentials), 0) << read_file(log_file);
        ASSERT_EQ(valt_vorn_core_system_start(), 0);
        // the system runs the manager; the tests make their own from here
        ASSERT_EQ(valt_vorn_core_vornci_reset(), 0);
        port = vorn_core_test::service_port();
        ASSERT_GT(port, 0);
    }
    void TearDown() override
    {
        uint32_t state = 0;
        // The variable belongs to the whole process, so it is cleared for later tests, and before
        // the manager may be initialised again below.
        unsetenv("VORN_CORE_VORNCI_SKIP_CLIENT_VERIFY");
        // A system that never came up, as when SetUp stopped early, answers VALT_ERR_STATE and is
        // not reset.
        if (valt_vorn_core_system_get_state(&state) != VALT_ERR_STATE) {
            // the system resets the manager with the others: it finds one started
            if (valt_vorn_core_vornci_get_state(&state) == VALT_ERR_STATE) {
                // The last section written may be one that init refuses (Configuration ends with a
                // wrong pass phrase), so working rows replace it first.
                write_section(working_rows());
                EXPECT_EQ(valt_vorn_core_vornci_init(), 0);
            }
            // State 0 means initialised but not started. It is reached through the init above, or
            // when an ASSERT ended a test between init and start. A manager that already runs is
            // left alone.
            if (valt_vorn_core_vornci_get_state(&state) == 0 && state == 0) {
                EXPECT_EQ(valt_vorn_core_vornci_start(), 0);
            }
            EXPECT_EQ(valt_vorn_core_system_reset(), 0);
        }
        DbTest::TearDown();
    }
    // The section with working values: the test material's service certificate, a port of its own.
    std::vector<Row> working_rows() const
    {
        const vornci_test::Material &m = vornci_test::material();
        // The backlog row has to stay last: Configuration drops the last row to get eight, then
        // adds a second port row in its place. The port comes from SetUp, so the rows are usable
        // only after it.
        return {{"soapcl.async_queue_length", "16"},       {"soapcl.max_soapcl_handles", "4"},
                {"soapcl.num_slave_server_threads", "2"}, {"soapcl.num_client_connections", "1"},
                {"soapcl.keyfile_path", m.server},        {"soapcl.keyfile_password", m.pass},
                {"soapcl.cacert_file_path", m.ca},        {"soapcl_server.port", std::to_string(port)},
                {"soapcl_server.backlog", "16"}};
    }
    void write_section(const std::vector<Row> &rows)
    {
        // The old rows of manager 7 go first, so the section holds exactly the rows given.
        // Repeated names are inserted as they come, because init is tested on refusing them.
        ASSERT_TRUE(vorn_core_test::sql(db, "DELETE FROM core_configuration WHERE core_manager_id = 7"));
        for (const Row &r : rows)
            ASSERT_TRUE(vorn_core_test::sql(db, "INSERT INTO core_configuration (core_manager_id, name, value) VALUES (7, ?, ?)",
                                            {Param::of(r.name), Param::of(r.value)}));
    }

    vorn_core_test::TempDir log_dir;
    std::string log_file;
    int port = 0;
};

TEST_F(VornciManager, Configuration)
{
    // logged is a piece of text that the log has to contain after a refusal; it is not looked at
    // when result is 0.
    struct Case {
        const char *what;
        std::vector<Row> rows;
        int result;
        std::string logged;
    };
    const std::vector<Row> ok = working_rows();
    // Copies the working rows and changes the value of the one named, so a case differs from a
    // good section in a single point. A name that matches no row would give the working section
    // back unchanged.
    auto with = [&](const char *name, const std::string &value) {
        std::vector<Row> rows = ok;
        for (Row &r : rows)
            if (r.name == name)
                r.value = value;
        return rows;
    };
    std::vector<Row> eight(ok.begin(), ok.end() - 1);
    std::vector<Row> ten = ok;
    ten.push_back({"soapcl.extra", "1"});
    // Eight rows and a second port make nine, so the count is right and only the repeat can be
    // reported. The ten-row case, by contrast, is stopped by the count.
    std::vector<Row> repeated = eight;
    repeated.push_back({"soapcl_server.port", "8443"});
    const std::string prefix = "vorn_core_vornci_init_get_configuration: ";
    // Ports 0 and 65536 lie just outside the range 1 to 65535. The last two cases have nine
    // well-formed rows and fail later, when init sets up the connection layer, so their message
    // carries init's name and not the prefix of the section's reader.
    const std::vector<Case> cases = {
        {"working", ok, 0, ""},
        {"hexadecimal and octal numbers", with("soapcl.num_client_connections", "0x10"), 0, ""},
        {"eight rows", eight, -500, prefix + "expected 9 parameters, found 8"},
        {"ten rows", ten, -500, prefix + "expected 9 parameters, found 10"},
        {"a key given twice", repeated, -500, prefix + "configuration parameter soapcl_server.port given more than once"},
        {"port 0", with("soapcl_server.port", "0"), -500, prefix + "configuration parameter soapcl_server.port has invalid value 0"},
        {"port 65536", with("soapcl_server.port", "65536"), -500,
         prefix + "configuration parameter soapcl_server.port has invalid value 65536"},
        {"size -1", with("soapcl.max_soapcl_handles", "-1"), -500,
         prefix + "configuration parameter soapcl.max_soapcl_handles has invalid value -1"},
        {"size without digits", with("soapcl.async_queue_length", "many"), -500,
         prefix + "configuration parameter soapcl.async_queue_length has invalid value many"},
        {"no key file: TLS is required", with("soapcl.keyfile_path", ""), -500,
         "valt_vorn_core_vornci_init: valt_vorn_soapcl_init failed"},
        {"wrong pass phrase", with("soapcl.keyfile_password", "not-the-pass-phrase"), -500,
         "valt_vorn_core_vornci_init: valt_vorn_soapcl_init failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_section(c.rows);
        EXPECT_EQ(valt_vorn_core_vornci_init(), c.result) << read_file(log_file);
        // Only a manager that init accepted is reset. After a refusal the next case calls init
        // again with nothing in between.
        if (c.result == 0) {
            EXPECT_EQ(valt_vorn_core_vornci_reset(), 0);
        } else {
            EXPECT_NE(read_file(log_file).find(c.logged), std::string::npos) << read_file(log_file);
        }
    }
    const std::string log = read_file(log_file);
    // Each section above carried a pass phrase, and refusals do log values ("invalid value many"),
    // so the log is searched for the right phrase and the wrong one.
    EXPECT_EQ(log.find(vornci_test::material().pass), std::string::npos);
    EXPECT_EQ(log.find("not-the-pass-phrase"), std::string::npos);
}

// The started manager serves the vorncore service on its port; a password check of a target the
// database does not know runs on its thread and answers that the device cannot be reached.
TEST_F(VornciManager, ServesThePasswordCheck)
{
    write_section(working_rows());
    ASSERT_EQ(valt_vorn_core_vornci_init(), 0) << read_file(log_file);
    // before start: the service answers, the check is refused as the manager is not started
    const std::string check =
        "<vorncore:discoveryCheckPassword><discoveryCheckPasswordParams><target><targetType>0</targetType>"
        "<macAddress>02:00:00:00:00:99</macAddress><uniqueId>nowhere</uniqueId></target>"
        "<password>served-secret</password></discoveryCheckPasswordParams></vorncore:discoveryCheckPassword>";
    EXPECT_EQ(vornci_test::fault_of(vornci_test::call(port, check)).reason, "-503:valt_vorn_core_vornci_check_password failed");
    ASSERT_EQ(valt_vorn_core_vornci_start(), 0) << read_file(log_file);
    const vornci_test::Fault f = vornci_test::fault_of(vornci_test::call(port, check));
    EXPECT_EQ(f.code, "SOAP-ENV:Receiver");
    EXPECT_EQ(f.reason, "-504:valt_vorn_core_vornci_check_password failed");
    // client certificates are verified
    vornci_test::RawClient anonymous(port, vornci_test::material().ca, "");
    // Either step may fail. Under TLS 1.3 a client can finish its side of the handshake before the
    // server refuses the missing certificate, so being connected does not yet mean being accepted;
    // an answer would.
    EXPECT_FALSE(anonymous.connected() && anonymous.post(vornci_test::envelope(check)).ok());
    EXPECT_EQ(valt_vorn_core_vornci_reset(), 0);
    const std::string log = read_file(log_file);
    EXPECT_NE(log.find("client certificates verified"), std::string::npos) << log;
    EXPECT_EQ(log.find("served-secret"), std::string::npos);
}

TEST_F(VornciManager, ClientVerificationTurnedOffIsLogged)
{
    // Set ahead of init, so the setting is there from the manager's first step. TearDown removes
    // it even when an ASSERT ends the test early.
    setenv("VORN_CORE_VORNCI_SKIP_CLIENT_VERIFY", "1", 1);
    write_section(working_rows());
    ASSERT_EQ(valt_vorn_core_vornci_init(), 0) << read_file(log_file);
    ASSERT_EQ(valt_vorn_core_vornci_start(), 0);
    vornci_test::RawClient anonymous(port, vornci_test::material().ca, "");
    ASSERT_TRUE(anonymous.connected());
    // This fault comes from the operation's own input check, so it shows that a client without a
    // certificate got as far as the service's handler. No target or device is needed for that.
    EXPECT_EQ(vornci_test::fault_of(anonymous.post(vornci_test::envelope("<vorncore:discoveryRediscover/>"))).reason,
              "-501:RPC requires input parameter");
    EXPECT_NE(read_file(log_file).find("client certificates of the vorncore service are not verified"), std::string::npos);
}

}  // namespace
