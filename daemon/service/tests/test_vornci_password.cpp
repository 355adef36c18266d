// The vornci manager's device password check against a simulated device over TLS, through the real
// library and a private database: protection off, a device without the attribute, right and wrong
// passwords, unknown and unreachable targets, refused requests; no password in the log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "valt_vorn_core_database_target_status.h"
#include "vorn_core_system.h"
#include "vorn_core_test.h"
#include "vorn_core_test_sim.h"
#include "vorn_core_vornci_password.h"
#include "vorn_device_sim.h"

namespace {

using vorn_core_test::read_file;

// Calls the password check directly, on the test's own database connection and library handle, not
// through the SOAP service. The fixture sets up one simulated device and a running core system for
// each row of kCases; the test then stores the target or not, adjusts the device and runs the
// check once. The outcome is compared with the row in the two result codes and in the requests
// that the simulator recorded, and the log is searched for passwords. The device must be adjusted
// and its request list cleared before the check runs.
const char kDevicePassword[] = "dev-pass-7Qx";

struct password_case {
    const char *what;
    bool stored;             // the target is in the database
    int stored_at;           // last byte of its stored address (2: the device's own)
    int protection;          // -1: the device has no such attribute, else its value
    const char *password;
    const char *fault_on;    // operation answered with the unknown-operation fault, or null
    // What the check writes through its result pointer: 0 for an accepted password, -515 for a
    // wrong one, -504 when the target is unknown or does not answer.
    int result;
    // What the function itself returns. A wrong password or an unreachable device is still a
    // completed check and returns 0; only the device's unknown-operation fault makes it -500 here.
    int handler;
    bool password_sent;      // a checkPassword request reached the device
};

class PasswordCheck : public vorn_db_test::DbTest, public ::testing::WithParamInterface<password_case> {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        log_file = log_dir.file("core.log");
        // A failed ASSERT inside a helper ends only the helper; this wrapper ends SetUp as well.
        ASSERT_NO_FATAL_FAILURE(vorn_core_test::start_log_and_simulator(db, log_file, &sim));
        vorn_device_sim_identity identity;
        ASSERT_EQ(vorn_device_sim_default_identity(prefix + "2", 1, &identity), VALT_OK);
        identity.password = kDevicePassword;
        ASSERT_EQ(vorn_device_sim_add_device(sim, identity, &device), VALT_OK);
        // Read back after the add, so that the target below carries the identity the simulator
        // holds for this device.
        ASSERT_EQ(vorn_device_sim_get_identity(sim, device, &identity), VALT_OK);
        target.target_type = identity.device_type;
        snprintf(target.unique_id_string, sizeof target.unique_id_string, "%s", identity.unique_id.c_str());
        snprintf(target.mac_address, sizeof target.mac_address, "%s", identity.mac_addr.c_str());

        const vorn_core_database_credentials credentials = vorn_core_test::credentials();
        ASSERT_EQ(valt_vorn_core_system_init(&credentials), 0);
        ASSERT_EQ(valt_vorn_core_system_start(), 0);
        ASSERT_EQ(valt_vorn_core_database_get_connection(&connection), 0);
        ASSERT_EQ(valt_vorn_dalocl_open(&handle), 0);
    }
    void TearDown() override
    {
        // SetUp may have stopped at any ASSERT, so each resource is released only if it was
        // obtained. The handle and the connection go before the system is reset, and the simulator
        // after it.
        if (handle)
            valt_vorn_dalocl_close(handle);
        if (connection)
            valt_vorn_core_database_free_connection(connection);
        uint32_t state = 0;
        if (valt_vorn_core_system_get_state(&state) != VALT_ERR_STATE) {
            EXPECT_EQ(valt_vorn_core_system_reset(), 0);
        }
        if (sim)
            vorn_device_sim_destroy(sim);
        DbTest::TearDown();
    }
    void store(int at)
    {
        valt_vorn_dalocl_provisioned_identity_params provisioned{};
        snprintf(provisioned.mac_addr, sizeof provisioned.mac_addr, "%s", target.mac_address);
        ASSERT_EQ(valt_vorn_core_database_add_target(connection, &target, &provisioned), 0);
        char ip[256] = {}, fqdn[256] = {};
        // With at = 2 this is the address that SetUp gave the device; with at = 9 it is one where
        // the test put no device. The name stays empty, so the address is all that is stored for
        // reaching the target.
        snprintf(ip, sizeof ip, "%s%d", prefix.c_str(), at);
        ASSERT_EQ(valt_vorn_core_database_set_target_ip_address(connection, &target, ip, fqdn), 0);
        ASSERT_EQ(valt_vorn_core_database_set_target_status(connection, &target, 1, nullptr), 0);
    }

    const std::string prefix = vorn_core_test::address_prefix();
    vorn_core_test::TempDir log_dir;
    std::string log_file;
    vorn_device_sim *sim = nullptr;
    uint32_t device = 0;
    vorn_core_target_id target{};
    vorn_core_database_connection *connection = nullptr;
    valt_vorn_dalocl_handle handle = 0;
};

TEST_P(PasswordCheck, Case)
{
    const password_case &c = GetParam();
    if (c.stored)
        store(c.stored_at);
    // With -1 nothing is set, and the device keeps lacking the attribute.
    if (c.protection >= 0) {
        ASSERT_EQ(vorn_device_sim_set_attrib(sim, device, "enablePasswordProtection", static_cast<uint32_t>(c.protection)),
                  VALT_OK);
    }
    if (c.fault_on) {
        vorn_device_sim_fault fault;
        fault.kind = VORN_DEVICE_SIM_FAULT_UNKNOWN_OPERATION;
        ASSERT_EQ(vorn_device_sim_set_fault(sim, device, c.fault_on, fault), VALT_OK);
    }
    // Forgets requests made so far, so that the list read after the check holds only what came
    // later.
    ASSERT_EQ(vorn_device_sim_clear_requests(sim, device), VALT_OK);

    vorn_core_check_password_request request{};
    request.target = target;
    snprintf(request.password, sizeof request.password, "%s", c.password);
    // A value that no case expects, so a check that leaves the result unwritten fails the
    // comparison, even where 0 is expected.
    int32_t result = 12345;
    EXPECT_EQ(vorn_core_vornci_check_password(connection, handle, &request, &result), c.handler) << read_file(log_file);
    EXPECT_EQ(result, c.result);

    std::vector<vorn_device_sim_request> requests;
    ASSERT_EQ(vorn_device_sim_get_requests(sim, device, &requests), VALT_OK);
    // Other requests may come with the check, so only the operation's name counts. With protection
    // off the password must not leave the service at all, even though the check succeeds.
    bool sent = false;
    for (const vorn_device_sim_request &r : requests)
        sent = sent || r.operation == "checkPassword";
    EXPECT_EQ(sent, c.password_sent);
    const std::string log = read_file(log_file);
    // Both are searched for: the password asked about and the device's own, which differ in the
    // cases with a wrong password.
    EXPECT_EQ(log.find(c.password), std::string::npos);
    EXPECT_EQ(log.find(kDevicePassword), std::string::npos);
}

// Cases come in pairs that differ in one point, such as right and wrong password on a protected
// device. For the target that is not stored, stored_at has no effect, as store is never called.
const password_case kCases[] = {
    {"no protection: any password, none sent", true, 2, 0, "anything", nullptr, 0, 0, false},
    {"protected, right password", true, 2, 1, kDevicePassword, nullptr, 0, 0, true},
    {"protected, wrong password", true, 2, 1, "wrong-pass-1", nullptr, -515, 0, true},
    {"no such attribute counts as protected", true, 2, -1, "wrong-pass-2", nullptr, -515, 0, true},
    {"no such attribute, right password", true, 2, -1, kDevicePassword, nullptr, 0, 0, true},
    {"target not stored", false, 2, 0, "not-stored-3", nullptr, -504, 0, false},
    {"nothing answers at the stored address", true, 9, 1, "unreachable-4", nullptr, -504, 0, false},
    {"password request unknown to the device", true, 2, 1, "unknown-op-5", "checkPassword", -500, -500, true},
};

INSTANTIATE_TEST_SUITE_P(Vornci, PasswordCheck, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<password_case> &info) {
                             // Test names may hold only letters, digits and underscores, so
                             // everything else becomes an underscore: "protected, right password"
                             // gives protected__right_password. The descriptions must stay
                             // distinct after this change, as names may not repeat within the
                             // suite.
                             std::string name;
                             // The cast matters because isalnum is undefined for negative values,
                             // which a plain char can hold.
                             for (const char *p = info.param.what; *p; ++p)
                                 name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

}  // namespace
