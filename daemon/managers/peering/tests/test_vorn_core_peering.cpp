// The peering manager running in a started system against simulated devices and the private
// database: stored peerings, the peer a session request is given, the write of a peering into
// its client and host as the devices' request logs show it, the write state it records, the
// update chain on its tick and on a host's address change, and the messages it refuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "valt_vorn_dalocl.h"
#include "vorn_core_event.h"
#include "vorn_core_frame.h"
#include "vorn_core_peering.h"
#include "vorn_core_peering_manager.h"
#include "vorn_core_peering_services.h"
#include "vorn_core_system.h"
#include "vorn_core_target.h"
#include "vorn_core_test.h"
#include "vorn_core_test_sim.h"
#include "vorn_db_test.h"
#include "vorn_device_sim.h"

namespace {

using vorn_db_test::Param;

const char *const kDevicePassword = "PeeringDevicePw-31c7";

// "127.<a>.<b>." from the process id: side by side test processes do not meet.
std::string address_prefix()
{
    const unsigned pid = static_cast<unsigned>(getpid());
    return "127." + std::to_string(10 + (pid >> 8) % 50) + "." + std::to_string(pid & 0xff) + ".";
}

std::string text_of(const char *field)
{
    return std::string(field);
}

class PeeringManager : public vorn_db_test::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        log_file = dir.file("core.log");
        ASSERT_NO_FATAL_FAILURE(vorn_core_test::start_log_and_simulator(db, log_file, &sim));
        client = add_device(0);
        host = add_device(1);
        // rediscovery requests and address notices are recorded, not run
        ASSERT_NO_FATAL_FAILURE(vorn_core_test::start_system(time_scale, [&] { return log_text(); }, &database_password));
    }
    void TearDown() override
    {
        vorn_core_test::stop_system(sim, [&] { return log_text(); }, {kDevicePassword, database_password});
        DbTest::TearDown();
    }

public:
    // A device at the next address of the process's own, stored as a target at that address.
    uint32_t add_device(int32_t type, bool stored = true)
    {
        const uint32_t index = static_cast<uint32_t>(targets.size());
        vorn_device_sim_identity identity;
        EXPECT_EQ(vorn_device_sim_default_identity(address_of(index), type, &identity), VALT_OK);
        identity.password = kDevicePassword;
        uint32_t device = 0;
        EXPECT_EQ(vorn_device_sim_add_device(sim, identity, &device), VALT_OK);
        EXPECT_EQ(device, index);
        vorn_core_target_id target{};
        target.target_type = type;
        snprintf(target.unique_id_string, sizeof target.unique_id_string, "%s", identity.unique_id.c_str());
        snprintf(target.mac_address, sizeof target.mac_address, "%s", identity.mac_addr.c_str());
        targets.push_back(target);
        if (stored) {
            EXPECT_TRUE(sql("SELECT add_target(?, ?, ?, '1-rev-b')", id_params(index)));
            store_address(index, identity.address);
        }
        return index;
    }
    std::string address_of(uint32_t index) const { return address_prefix() + std::to_string(2 + index); }
    std::vector<Param> id_params(uint32_t index) const
    {
        const vorn_core_target_id &t = targets.at(index);
        return {Param::of(t.target_type), Param::of(text_of(t.mac_address)), Param::of(text_of(t.unique_id_string))};
    }
    void store_address(uint32_t index, const std::string &address)
    {
        std::vector<Param> params = id_params(index);
        params.push_back(Param::of(address));
        EXPECT_TRUE(sql("SELECT set_target_ip_address(?, ?, ?, ?, '')", params));
    }
    void forget_address(uint32_t index)
    {
        EXPECT_TRUE(sql("DELETE FROM ip_addresses WHERE target_id = get_target_id(?, ?, ?)", id_params(index)));
    }
    // One value of the target's row of a table keyed by its target id (the client's for peerings).
    std::string value(uint32_t index, const std::string &table, const std::string &key, const std::string &expression)
    {
        const auto v = db.scalar("SELECT " + expression + " FROM " + table + " WHERE " + key +
                                     " = get_target_id(?, ?, ?)",
                                 id_params(index));
        return v ? *v : "NULL";
    }
    std::string peering_of(uint32_t client_index)
    {
        return value(client_index, "client_peerings", "client_target_id",
                     "(SELECT t.unique_id_string FROM targets t WHERE t.target_id = host_target_id)");
    }
    bool sql(const std::string &text, const std::vector<Param> &params = {})
    {
        return vorn_core_test::sql(db, text, params);
    }
    std::string log_text() { return vorn_core_test::read_file(log_file); }
    bool logged(const std::string &line) { return log_text().find(line) != std::string::npos; }
    // The device's requests since the last clear, by operation name.
    std::vector<std::string> requests(uint32_t device)
    {
        std::vector<vorn_device_sim_request> log;
        EXPECT_EQ(vorn_device_sim_get_requests(sim, device, &log), VALT_OK);
        std::vector<std::string> names;
        for (const vorn_device_sim_request &r : log)
            names.push_back(r.operation);
        return names;
    }
    void clear_requests()
    {
        for (uint32_t i = 0; i < targets.size(); ++i)
            EXPECT_EQ(vorn_device_sim_clear_requests(sim, i), VALT_OK);
    }
    // Puts the device into a session, or out of it, as getSessionState answers.
    void set_in_session(uint32_t device, bool connected)
    {
        std::string xml;
        ASSERT_EQ(vorn_device_sim_get_setting(sim, device, "SessionState", &xml), VALT_OK);
        ASSERT_TRUE(vorn_device_sim_xml_replace(&xml, "connected", connected ? "true" : "false")) << xml;
        ASSERT_EQ(vorn_device_sim_set_setting(sim, device, "SessionState", xml), VALT_OK);
    }
    void fault(uint32_t device, const std::string &operation, vorn_device_sim_fault_kind kind,
               const std::string &text = "")
    {
        vorn_device_sim_fault f;
        f.kind = kind;
        f.text = text;
        ASSERT_EQ(vorn_device_sim_set_fault(sim, device, operation, f), VALT_OK);
    }
    // The manager's answer to a message of another source; drain: every message queued before it is done.
    int32_t send_blocking(int32_t manager_id, uint32_t event, const void *data = nullptr, uint32_t length = 0)
    {
        return vorn_core_test::send_blocking(VORN_CORE_MANAGER_PEERING, manager_id, event, data, length);
    }
    void drain() { send_blocking(VORN_CORE_MANAGER_SYSTEM, 0); }
    size_t times_logged(const std::string &line) { return vorn_core_test::times_in(log_text(), line); }

    uint32_t time_scale = 1;
    vorn_device_sim *sim = nullptr;
    std::vector<vorn_core_target_id> targets;
    uint32_t client = 0, host = 0;
    std::string database_password;

private:
    vorn_core_test::TempDir dir;
    std::string log_file;
};

// Storing a peering makes the row; storing another for the same client replaces it; deleting it
// removes it, and deleting what is not there is no failure.  The service record offers the same.
TEST_F(PeeringManager, StoresReplacesAndDeletesPeerings)
{
    const uint32_t other_host = add_device(1);
    ASSERT_EQ(valt_vorn_core_peering_set_client_peering(&targets[client], &targets[host]), 0) << log_text();
    EXPECT_EQ(peering_of(client), text_of(targets[host].unique_id_string));
    EXPECT_EQ(value(client, "client_peerings", "client_target_id", "written"), "0");

    ASSERT_EQ(vorn_core_call_service(&vorn_core_peering_services::set_client_peering, &targets[client],
                                     &targets[other_host]),
              0);
    EXPECT_EQ(peering_of(client), text_of(targets[other_host].unique_id_string));
    EXPECT_EQ(db.scalar("SELECT count(*) FROM client_peerings"), "1");

    ASSERT_EQ(vorn_core_call_service(&vorn_core_peering_services::delete_client_peering, &targets[client]), 0);
    EXPECT_EQ(peering_of(client), "NULL");
    EXPECT_EQ(valt_vorn_core_peering_delete_client_peering(&targets[client]), 0);
    EXPECT_FALSE(logged("vorn_core_peering_handle_message:")) << log_text();
}

// A peering that names a target the database does not hold fails with the database's refusal in
// the log; one whose types are not a client and a host is refused before a message is sent.
TEST_F(PeeringManager, RefusesPeeringsOfMissingOrMistypedTargets)
{
    const uint32_t stranger = add_device(1, false);
    struct refused {
        const char *what;
        uint32_t client, host;
        int result;
        const char *line;
    } cases[] = {
        {"host not stored", client, stranger, VALT_ERR_FAILURE,
         "vorn_core_peering_set_client_peering: valt_vorn_core_database_set_client_peering failed"},
        {"client given as the host", host, client, VALT_ERR_INVALID,
         "valt_vorn_core_peering_set_client_peering: a peering pairs a client (type 0) with a host (type 1), "
         "not types 1 and 0"},
        {"two hosts", host, stranger, VALT_ERR_INVALID, "not types 1 and 1"},
        {"two clients", client, client, VALT_ERR_INVALID, "not types 0 and 0"},
    };
    for (const refused &c : cases) {
        EXPECT_EQ(valt_vorn_core_peering_set_client_peering(&targets[c.client], &targets[c.host]), c.result) << c.what;
        EXPECT_TRUE(logged(c.line)) << c.what << "\n" << log_text();
    }
    EXPECT_EQ(db.scalar("SELECT count(*) FROM client_peerings"), "0");

    EXPECT_EQ(valt_vorn_core_peering_delete_client_peering(&targets[host]), VALT_ERR_INVALID);
    EXPECT_EQ(valt_vorn_core_peering_write_client_peering(&targets[host]), VALT_ERR_INVALID);
    EXPECT_EQ(valt_vorn_core_peering_set_client_peering(nullptr, &targets[host]), VALT_ERR_NULL);
    EXPECT_EQ(valt_vorn_core_peering_set_client_peering(&targets[client], nullptr), VALT_ERR_NULL);
    EXPECT_EQ(valt_vorn_core_peering_delete_client_peering(nullptr), VALT_ERR_NULL);
    EXPECT_EQ(valt_vorn_core_peering_write_client_peering(nullptr), VALT_ERR_NULL);
    vorn_core_target_id peer{};
    EXPECT_EQ(valt_vorn_core_peering_get_client_peer(nullptr, &peer), VALT_ERR_NULL);
    EXPECT_EQ(valt_vorn_core_peering_get_client_peer(&targets[client], nullptr), VALT_ERR_NULL);
}

// The peer a session request is given: 0 only when the peer's device answers and is not in a
// session; otherwise -510, with the peer found kept in the out record.  The session manager calls
// it through the service record; the host side finds its client the same way.
TEST_F(PeeringManager, GetClientPeerAnswersAnAvailablePeerOnly)
{
    const uint32_t lonely = add_device(0);
    ASSERT_EQ(valt_vorn_core_peering_set_client_peering(&targets[client], &targets[host]), 0);
    struct lookup {
        const char *what;
        uint32_t asked;
        std::function<void()> arrange;
        int result;
        int peer; // index of the peer expected in the out record, -1 none
        bool asks_peer;
    } cases[] = {
        {"host available", client, [] {}, 0, static_cast<int>(host), true},
        {"host in a session", client, [&] { set_in_session(host, true); }, VALT_ERR_NOT_FOUND,
         static_cast<int>(host), true},
        {"host not answering", client,
         [&] {
             set_in_session(host, false);
             ASSERT_EQ(vorn_device_sim_set_present(sim, host, false), VALT_OK);
         },
         VALT_ERR_NOT_FOUND, static_cast<int>(host), false},
        {"host without a stored address", client,
         [&] {
             ASSERT_EQ(vorn_device_sim_set_present(sim, host, true), VALT_OK);
             forget_address(host);
         },
         VALT_ERR_NOT_FOUND, static_cast<int>(host), false},
        {"host answering a fault", client,
         [&] {
             store_address(host, address_of(host));
             fault(host, "getSessionState", VORN_DEVICE_SIM_FAULT_SOAP_FAULT, "busy");
         },
         VALT_ERR_NOT_FOUND, static_cast<int>(host), true},
        {"the host's client available", host, [&] { ASSERT_EQ(vorn_device_sim_clear_faults(sim, host), VALT_OK); }, 0,
         static_cast<int>(client), true},
        {"the host's client in a session", host, [&] { set_in_session(client, true); }, VALT_ERR_NOT_FOUND,
         static_cast<int>(client), true},
        {"no peering", lonely, [] {}, VALT_ERR_NOT_FOUND, -1, false},
    };
    for (const lookup &c : cases) {
        ASSERT_NO_FATAL_FAILURE(c.arrange()) << c.what;
        clear_requests();
        vorn_core_target_id peer{};
        EXPECT_EQ(vorn_core_call_service(&vorn_core_peering_services::get_client_peer, &targets[c.asked], &peer),
                  c.result)
            << c.what << "\n" << log_text();
        if (c.peer < 0) {
            EXPECT_EQ(peer.mac_address[0], '\0') << c.what;
        } else {
            EXPECT_TRUE(vorn_core_common_compare_target_ids(&peer, &targets[c.peer])) << c.what;
            EXPECT_EQ(requests(c.peer),
                      c.asks_peer ? std::vector<std::string>{"getSessionState"} : std::vector<std::string>{})
                << c.what;
        }
    }
    EXPECT_EQ(times_logged("vorn_core_peering_get_client_peer: valt_vorn_dalocl_rpc_get_session_state failed. "
                           "Continuing.."),
              2u)
        << log_text();
    EXPECT_FALSE(logged("vorn_core_peering_handle_message:")) << log_text();
}

// What one write of a peering did, as the devices and the database saw it.
struct write_outcome {
    std::vector<std::string> client_requests, host_requests;
    std::string state; // "written,client_written,host_written"
    bool attempt_recorded = false;
    std::string reboot_required; // the client's
    bool client_update_requested = false, host_update_requested = false;
    int rediscovery_requests = 0;
};

const std::vector<std::string> kIdentify = {"getIdentity", "getProvisionedId"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A device's answer is awaited this long: one held longer counts as no answer.
constexpr uint32_t answer_patience_ms = 6000; // room for loaded sanitizer runs

class PeeringWrite : public PeeringManager {
public:
    // read when the system starts the device library
    PeeringWrite() { setenv("VORN_DALOCL_RECV_TIMEOUT_MS", std::to_string(answer_patience_ms).c_str(), 1); }

protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PeeringManager::SetUp());
        ASSERT_EQ(valt_vorn_core_peering_set_client_peering(&targets[client], &targets[host]), 0);
    }

public:
    // The client's host discovery, as getOperation answers it.
    void set_host_discovery(bool on)
    {
        std::string xml;
        ASSERT_EQ(vorn_device_sim_get_setting(sim, client, "Operation", &xml), VALT_OK);
        ASSERT_TRUE(vorn_device_sim_xml_replace(&xml, "enableHostDiscovery", on ? "true" : "false")) << xml;
        ASSERT_EQ(vorn_device_sim_set_setting(sim, client, "Operation", xml), VALT_OK);
    }
    // Everything as before a first write: devices present without faults, host discovery on, the
    // peering unwritten, no marks on the targets.
    void fresh()
    {
        for (uint32_t device : {client, host}) {
            ASSERT_EQ(vorn_device_sim_set_present(sim, device, true), VALT_OK);
            ASSERT_EQ(vorn_device_sim_clear_faults(sim, device), VALT_OK);
            store_address(device, address_of(device));
        }
        ASSERT_NO_FATAL_FAILURE(set_host_discovery(true));
        ASSERT_TRUE(sql("UPDATE client_peerings SET written = 0, client_written = 0, host_written = 0, "
                        "last_write_attempt = NULL"));
        ASSERT_TRUE(sql("UPDATE targets SET reboot_required = 0, update_requested = NULL"));
        clear_requests();
        vorn_core_test::clear_calls();
    }
    write_outcome outcome()
    {
        write_outcome o;
        o.client_requests = requests(client);
        o.host_requests = requests(host);
        o.state = value(client, "client_peerings", "client_target_id",
                        "concat(written, ',', client_written, ',', host_written)");
        o.attempt_recorded = value(client, "client_peerings", "client_target_id", "last_write_attempt") != "NULL";
        o.reboot_required = value(client, "targets", "target_id", "reboot_required");
        o.client_update_requested = value(client, "targets", "target_id", "update_requested") != "NULL";
        o.host_update_requested = value(host, "targets", "target_id", "update_requested") != "NULL";
        o.rediscovery_requests = vorn_core_test::calls().rediscovery_requests;
        return o;
    }
    // The member of the device's last request of that operation.
    std::string sent(uint32_t device, const std::string &operation, const std::string &member)
    {
        std::vector<vorn_device_sim_request> log;
        EXPECT_EQ(vorn_device_sim_get_requests(sim, device, &log), VALT_OK);
        std::string found = "(not sent)";
        for (const vorn_device_sim_request &r : log)
            if (r.operation == operation)
                found = vorn_device_sim_xml_text(r.xml, member);
        return found;
    }
};

// The write of one peering, case by case: what each device is asked, the write state and the
// attempt recorded, the client's reboot mark, and which side is rediscovered.  A side that cannot
// be reached is left unwritten without failing the message; a device that refuses a request, or
// answers one with a malformed value, fails the write and records that nothing was written.
TEST_F(PeeringWrite, WritesThePeeringIntoClientAndHost)
{
    const std::vector<std::string> client_all =
        kIdentify + std::vector<std::string>{"setSessionType", "setPeer", "getOperation", "setOperation"};
    const std::vector<std::string> host_all = kIdentify + std::vector<std::string>{"setPeer"};
    const std::string handler_failed =
        "vorn_core_peering_handle_message: vorn_core_peering_write_peer_to_target failed";
    // the client holds its answer to that request past the library's patience (-504)
    auto silent_at = [&](const char *operation) {
        vorn_device_sim_fault silence;
        silence.delay_ms = 2 * answer_patience_ms;
        silence.count = 1;
        ASSERT_EQ(vorn_device_sim_set_fault(sim, client, operation, silence), VALT_OK);
    };
    struct write_case {
        const char *what;
        std::function<void()> arrange;
        std::vector<std::string> client_requests, host_requests;
        const char *state;
        const char *reboot_required;
        bool client_rediscovered, host_rediscovered;
        const char *line; // a failure's log line, or ""
    } cases[] = {
        {"both answer, host discovery on", [] {}, client_all, host_all, "1,1,1", "1", true, true, ""},
        {"host discovery already off", [&] { set_host_discovery(false); },
         kIdentify + std::vector<std::string>{"setSessionType", "setPeer", "getOperation"}, host_all, "1,1,1", "0",
         true, true, ""},
        {"client knows no session type", [&] { fault(client, "setSessionType", VORN_DEVICE_SIM_FAULT_UNKNOWN_OPERATION); },
         client_all, host_all, "1,1,1", "1", true, true, ""},
        {"client unreachable", [&] { ASSERT_EQ(vorn_device_sim_set_present(sim, client, false), VALT_OK); }, {},
         host_all, "0,0,1", "0", false, true, ""},
        {"host unreachable", [&] { ASSERT_EQ(vorn_device_sim_set_present(sim, host, false), VALT_OK); }, kIdentify, {},
         "0,0,0", "0", false, false, ""},
        // a client that stops answering at any of its requests is left unwritten; the host is written
        {"client stops answering at its session type", [&] { silent_at("setSessionType"); },
         kIdentify + std::vector<std::string>{"setSessionType"}, host_all, "0,0,1", "0", false, true, ""},
        {"client stops answering at its peer", [&] { silent_at("setPeer"); },
         kIdentify + std::vector<std::string>{"setSessionType", "setPeer"}, host_all, "0,0,1", "0", false, true, ""},
        {"client stops answering at its operation", [&] { silent_at("getOperation"); },
         kIdentify + std::vector<std::string>{"setSessionType", "setPeer", "getOperation"}, host_all, "0,0,1", "0",
         false, true, ""},
        {"client stops answering at host discovery off", [&] { silent_at("setOperation"); }, client_all, host_all,
         "0,0,1", "0", false, true, ""},
        {"client cuts the connection at its peer", [&] { fault(client, "setPeer", VORN_DEVICE_SIM_FAULT_CLOSE); },
         kIdentify + std::vector<std::string>{"setSessionType", "setPeer"}, kIdentify, "0,0,0", "0", false, false,
         "vorn_core_peering_write_client_peering_to_client: valt_vorn_dalocl_rpc_set_peer failed"},
        {"client refuses its peer", [&] { fault(client, "setPeer", VORN_DEVICE_SIM_FAULT_SOAP_FAULT, "no"); },
         kIdentify + std::vector<std::string>{"setSessionType", "setPeer"}, kIdentify, "0,0,0", "0", false, false,
         "vorn_core_peering_write_client_peering_to_client: valt_vorn_dalocl_rpc_set_peer failed"},
        {"client answers a malformed operation",
         [&] {
             fault(client, "getOperation", VORN_DEVICE_SIM_FAULT_RAW_BODY,
                   "<tamsu:getOperationResponse><operationParams><enableHostDiscovery>maybe"
                   "</enableHostDiscovery></operationParams></tamsu:getOperationResponse>");
         },
         kIdentify + std::vector<std::string>{"setSessionType", "setPeer", "getOperation"}, kIdentify, "0,0,0", "0",
         false, false, "vorn_core_peering_write_client_peering_to_client: valt_vorn_dalocl_rpc_get_operation failed"},
        {"host refuses its peer", [&] { fault(host, "setPeer", VORN_DEVICE_SIM_FAULT_SOAP_FAULT, "no"); }, client_all,
         host_all, "0,0,0", "1", false, false,
         "vorn_core_peering_write_peer_to_target: valt_vorn_dalocl_rpc_set_peer failed"},
    };
    for (const write_case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(fresh()) << c.what;
        ASSERT_NO_FATAL_FAILURE(c.arrange()) << c.what;
        const size_t failures = times_logged(handler_failed);
        ASSERT_EQ(valt_vorn_core_peering_write_client_peering(&targets[client]), 0) << c.what;
        drain();
        const write_outcome o = outcome();
        EXPECT_EQ(o.client_requests, c.client_requests) << c.what;
        EXPECT_EQ(o.host_requests, c.host_requests) << c.what;
        EXPECT_EQ(o.state, c.state) << c.what;
        EXPECT_TRUE(o.attempt_recorded) << c.what;
        EXPECT_EQ(o.reboot_required, c.reboot_required) << c.what;
        EXPECT_EQ(o.client_update_requested, c.client_rediscovered) << c.what;
        EXPECT_EQ(o.host_update_requested, c.host_rediscovered) << c.what;
        EXPECT_EQ(o.rediscovery_requests, int(c.client_rediscovered) + int(c.host_rediscovered)) << c.what;
        if (*c.line) {
            EXPECT_TRUE(logged(c.line)) << c.what << "\n" << log_text();
            EXPECT_EQ(times_logged(handler_failed), failures + 1) << c.what;
        } else {
            EXPECT_EQ(times_logged(handler_failed), failures) << c.what << "\n" << log_text();
        }
    }
}

// What the devices are told: the client its host at the host's address with the host's MAC
// address, the session type tamsuSession and host discovery off (the rest of its operation as it
// was); the host its client by MAC address only.
TEST_F(PeeringWrite, DevicesAreToldTheirPeers)
{
    ASSERT_NO_FATAL_FAILURE(fresh());
    const std::vector<std::pair<std::string, std::string>> kept = {
        {"lang", "fr"}, {"enableSlpDiscovery", "true"}, {"vornAddress", "https://10.1.2.3:8443"},
        {"enableAutoReconnect", "true"}, {"dnsBasedDiscoveryDelay", "17"}};
    std::string operation;
    ASSERT_EQ(vorn_device_sim_get_setting(sim, client, "Operation", &operation), VALT_OK);
    for (const auto &member : kept)
        ASSERT_TRUE(vorn_device_sim_xml_replace(&operation, member.first, member.second)) << member.first;
    ASSERT_EQ(vorn_device_sim_set_setting(sim, client, "Operation", operation), VALT_OK);
    ASSERT_EQ(valt_vorn_core_peering_write_client_peering(&targets[client]), 0);
    drain();
    EXPECT_EQ(sent(client, "setSessionType", "type"), "tamsuSession");
    EXPECT_EQ(sent(client, "setPeer", "address"), address_of(host));
    EXPECT_EQ(sent(client, "setPeer", "macAddr"), text_of(targets[host].mac_address));
    EXPECT_EQ(sent(host, "setPeer", "address"), "0.0.0.0");
    EXPECT_EQ(sent(host, "setPeer", "macAddr"), text_of(targets[client].mac_address));
    EXPECT_EQ(sent(client, "setOperation", "enableHostDiscovery"), "false");
    for (const auto &member : kept)
        EXPECT_EQ(sent(client, "setOperation", member.first), member.second) << member.first;
}

// A client without a peering: nothing is asked, nothing recorded, no failure.
TEST_F(PeeringWrite, ClientWithoutPeeringIsLeftAlone)
{
    const uint32_t lonely = add_device(0);
    clear_requests();
    ASSERT_EQ(valt_vorn_core_peering_write_client_peering(&targets[lonely]), 0);
    drain();
    EXPECT_TRUE(requests(lonely).empty());
    EXPECT_EQ(vorn_core_test::calls().rediscovery_requests, 0);
    EXPECT_FALSE(logged("vorn_core_peering_handle_message:")) << log_text();
}

class TickingPeering : public PeeringWrite {
public:
    TickingPeering() { time_scale = 600; } // a tick every 100 ms
};

// The tick works through every unwritten peering, one write each: a peering is never written twice
// (another queued update would write the one not yet recorded again), and a written one is not
// offered again.  One whose host does not answer is tried once and waits.
TEST_F(TickingPeering, TicksWriteEveryUnwrittenPeeringOnce)
{
    const uint32_t second = add_device(0), third = add_device(0);
    const uint32_t absent_host = add_device(1), fourth = add_device(0);
    ASSERT_EQ(vorn_device_sim_set_present(sim, absent_host, false), VALT_OK);
    for (uint32_t c : {second, third})
        ASSERT_EQ(valt_vorn_core_peering_set_client_peering(&targets[c], &targets[host]), 0);
    ASSERT_EQ(valt_vorn_core_peering_set_client_peering(&targets[fourth], &targets[absent_host]), 0);
    auto state = [&](uint32_t c) {
        return value(c, "client_peerings", "client_target_id", "concat(written, client_written, host_written)");
    };
    EXPECT_TRUE(vorn_core_test::wait_until([&] {
        return state(client) == "111" && state(second) == "111" && state(third) == "111" &&
               value(fourth, "client_peerings", "client_target_id", "last_write_attempt") != "NULL";
    })) << log_text();
    const std::string attempt = value(fourth, "client_peerings", "client_target_id", "last_write_attempt");
    // a few more ticks: nothing is written again
    const std::string tick = "Peering Manager thread: processing message from Peering Manager with event 0x10000 ";
    const size_t ticks = times_logged(tick);
    EXPECT_TRUE(vorn_core_test::wait_until([&] { return times_logged(tick) >= ticks + 5; }));
    drain();
    for (uint32_t c : {client, second, third}) {
        const std::vector<std::string> asked = requests(c);
        EXPECT_EQ(std::count(asked.begin(), asked.end(), "setPeer"), 1) << c;
    }
    const std::vector<std::string> asked = requests(host);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "setPeer"), 3);
    EXPECT_EQ(state(fourth), "000");
    EXPECT_EQ(value(fourth, "client_peerings", "client_target_id", "last_write_attempt"), attempt);
    const std::vector<std::string> fourth_asked = requests(fourth);
    EXPECT_EQ(std::count(fourth_asked.begin(), fourth_asked.end(), "setPeer"), 0);
    EXPECT_FALSE(logged("vorn_core_peering_handle_message:")) << log_text();
}

class PeeringAddressChange : public PeeringWrite {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PeeringWrite::SetUp());
        event_manager = static_cast<vorn_core_manager *>(vorn_core_frame_record(VORN_CORE_MANAGER_EVENT));
        ASSERT_NE(event_manager, nullptr);
    }

public:
    void address_changed(uint32_t index)
    {
        ASSERT_EQ(valt_vorn_core_common_manager_invoke_callbacks(event_manager, VORN_CORE_MANAGER_EVENT,
                                                                 VORN_CORE_PEERING_EVENT_TARGET_IP_ADDRESS_CHANGED,
                                                                 &targets[index], sizeof targets[index]),
                  0);
    }
    // The client's peering written a while ago, as the database's choice of the next write wants
    // it, and the devices' requests forgotten.
    void written_a_while_ago()
    {
        ASSERT_NO_FATAL_FAILURE(fresh());
        ASSERT_EQ(valt_vorn_core_peering_write_client_peering(&targets[client]), 0);
        drain();
        ASSERT_EQ(outcome().state, "1,1,1") << log_text();
        ASSERT_TRUE(sql("UPDATE client_peerings SET last_write_attempt = last_write_attempt - interval '1 hour'"));
        clear_requests();
    }
    // The peering manager, started again, writes the peering the host's address notice asks for.
    void started_again_follows_the_addresses()
    {
        ASSERT_EQ(valt_vorn_core_peering_init(), 0);
        ASSERT_EQ(valt_vorn_core_peering_start(), 0);
        ASSERT_NO_FATAL_FAILURE(fresh());
        ASSERT_NO_FATAL_FAILURE(address_changed(host));
        EXPECT_TRUE(vorn_core_test::wait_until([&] { return outcome().state == "1,1,1"; })) << log_text();
        EXPECT_FALSE(logged("vorn_core_peering_callback_handler")) << log_text();
    }
    // The host's device answers at a new address from now on; the database holds it when stored.
    std::string move_host(bool stored = true)
    {
        vorn_device_sim_identity identity;
        EXPECT_EQ(vorn_device_sim_get_identity(sim, host, &identity), VALT_OK);
        identity.address = address_prefix() + "200";
        uint32_t moved = 0;
        EXPECT_EQ(vorn_device_sim_add_device(sim, identity, &moved), VALT_OK);
        EXPECT_EQ(vorn_device_sim_set_present(sim, host, false), VALT_OK);
        moved_host = moved;
        if (stored)
            store_address(host, identity.address);
        return identity.address;
    }

    vorn_core_manager *event_manager = nullptr;
    uint32_t moved_host = 0;
};

// A host that moved has its peerings written again, the client told the new address; a client
// that moved changes nothing (its host knows it by MAC address), even with a peering unwritten.
TEST_F(PeeringAddressChange, HostsNewAddressIsWrittenIntoItsClients)
{
    ASSERT_NO_FATAL_FAILURE(written_a_while_ago());
    ASSERT_NO_FATAL_FAILURE(address_changed(client));
    drain();
    drain();
    EXPECT_TRUE(requests(client).empty());
    EXPECT_TRUE(requests(host).empty());
    EXPECT_EQ(outcome().state, "1,1,1");

    const std::string new_address = move_host();
    ASSERT_NO_FATAL_FAILURE(address_changed(host));
    EXPECT_TRUE(vorn_core_test::wait_until([&] { return sent(client, "setPeer", "address") == new_address; }))
        << log_text();
    EXPECT_TRUE(vorn_core_test::wait_until([&] { return outcome().state == "1,1,1"; })) << log_text();
    EXPECT_EQ(sent(moved_host, "setPeer", "macAddr"), text_of(targets[client].mac_address));
    EXPECT_FALSE(logged("vorn_core_peering_handle_message:")) << log_text();
}

// The whole road: the host's device, moved, reports its status from its new address; the event
// manager stores the address and announces it, and the client is told the host's new address.
TEST_F(PeeringAddressChange, HostsStatusFromANewAddressIsWrittenIntoItsClients)
{
    ASSERT_NO_FATAL_FAILURE(written_a_while_ago());
    const std::string new_address = move_host(false);
    const auto port = db.scalar("SELECT value FROM core_configuration WHERE core_manager_id = 0 AND "
                                "name = 'dalocl_server.port'");
    ASSERT_TRUE(port.has_value());
    vorn_device_sim_event_result answer;
    ASSERT_EQ(vorn_device_sim_send_event(sim, moved_host, "https://127.0.0.1:" + *port, "eventDeviceStatus", "",
                                         &answer),
              VALT_OK);
    EXPECT_EQ(answer.soap_error, 0) << answer.fault;
    EXPECT_TRUE(vorn_core_test::wait_until([&] { return sent(client, "setPeer", "address") == new_address; }))
        << log_text();
    EXPECT_EQ(value(host, "ip_addresses", "target_id", "ip_address"), new_address);
    EXPECT_TRUE(vorn_core_test::wait_until([&] { return outcome().state == "1,1,1"; })) << log_text();
}

// A reset manager is no longer called by the event manager, which outlives it: a notice after the
// reset reaches nothing, and a manager started again follows the addresses anew.
TEST_F(PeeringAddressChange, ResetTakesBackTheRegistration)
{
    ASSERT_EQ(valt_vorn_core_peering_reset(), 0);
    ASSERT_NO_FATAL_FAILURE(address_changed(host));
    ASSERT_NO_FATAL_FAILURE(started_again_follows_the_addresses());
}

// An event manager reset and started again holds no registration any more: the peering manager's
// reset that takes its registration back still succeeds, and started again it follows the
// addresses the new event manager announces.
TEST_F(PeeringAddressChange, ResetAfterTheEventManagerStartedAgain)
{
    ASSERT_EQ(valt_vorn_core_event_reset(), 0) << log_text();
    ASSERT_EQ(valt_vorn_core_event_init(), 0) << log_text();
    ASSERT_EQ(valt_vorn_core_event_start(), 0) << log_text();
    event_manager = static_cast<vorn_core_manager *>(vorn_core_frame_record(VORN_CORE_MANAGER_EVENT));
    ASSERT_NE(event_manager, nullptr);
    EXPECT_EQ(valt_vorn_core_peering_reset(), 0) << log_text();
    ASSERT_NO_FATAL_FAILURE(started_again_follows_the_addresses());
}

// The messages the handler refuses or ignores, each with its line.
TEST_F(PeeringManager, RefusesMessagesItCannotHandle)
{
    struct foreign {
        int32_t manager_id;
        uint32_t event;
        bool with_target;
        const char *line; // "" when it is ignored
    } cases[] = {
        {VORN_CORE_MANAGER_SYSTEM, 0x77, false, ""},
        {VORN_CORE_MANAGER_EVENT, 0x1, true, "vorn_core_peering_handle_message: invalid event manager event 1"},
        {VORN_CORE_MANAGER_EVENT, VORN_CORE_PEERING_EVENT_TARGET_IP_ADDRESS_CHANGED, false,
         "vorn_core_peering_handle_message: invalid event manager event 33554432"},
        {VORN_CORE_MANAGER_QUERY, 0x1, true, "vorn_core_peering_handle_message: invalid event manager 9"},
        {VORN_CORE_MANAGER_PEERING, 0x20, false, "vorn_core_peering_handle_message: invalid peering manager event 32"},
        {VORN_CORE_MANAGER_PEERING, VORN_CORE_PEERING_EVENT_DELETE_CLIENT_PEERING, false,
         "vorn_core_peering_handle_message: invalid peering manager event 4"},
    };
    for (const foreign &c : cases) {
        const int32_t result = c.with_target ? send_blocking(c.manager_id, c.event, &targets[client], sizeof targets[client])
                                             : send_blocking(c.manager_id, c.event);
        if (*c.line) {
            EXPECT_EQ(result, VALT_ERR_FAILURE) << c.line;
            EXPECT_TRUE(logged(c.line)) << c.line << "\n" << log_text();
        } else {
            EXPECT_EQ(result, 0) << "ignored, answered 0";
        }
    }
    EXPECT_FALSE(logged("invalid event manager 0")) << log_text();
}

// The entry points of a manager that is not started; a reset manager offers no services.
TEST_F(PeeringManager, RefusesCallsWhileNotStarted)
{
    ASSERT_EQ(valt_vorn_core_peering_reset(), 0);
    vorn_core_target_id peer{};
    EXPECT_EQ(valt_vorn_core_peering_get_client_peer(&targets[client], &peer), VALT_ERR_STATE);
    EXPECT_EQ(valt_vorn_core_peering_set_client_peering(&targets[client], &targets[host]), VALT_ERR_STATE);
    EXPECT_EQ(valt_vorn_core_peering_delete_client_peering(&targets[client]), VALT_ERR_STATE);
    EXPECT_EQ(valt_vorn_core_peering_write_client_peering(&targets[client]), VALT_ERR_STATE);
    uint32_t state = 0;
    EXPECT_EQ(valt_vorn_core_peering_get_state(&state), VALT_ERR_STATE);
    EXPECT_EQ(valt_vorn_core_peering_register_callback(nullptr, nullptr, 1), VALT_ERR_STATE);
    EXPECT_EQ(vorn_core_call_service(&vorn_core_peering_services::get_client_peer, &targets[client], &peer),
              VALT_ERR_STATE);

    ASSERT_EQ(valt_vorn_core_peering_init(), 0);
    EXPECT_EQ(valt_vorn_core_peering_get_client_peer(&targets[client], &peer), VALT_ERR_STATE) << "not started";
    ASSERT_EQ(valt_vorn_core_peering_start(), 0);
    EXPECT_EQ(valt_vorn_core_peering_get_state(&state), 0);
    EXPECT_EQ(state, VORN_CORE_COMMON_STATE_STARTED);
    EXPECT_EQ(valt_vorn_core_peering_get_client_peer(&targets[client], &peer), VALT_ERR_NOT_FOUND);
}

} // namespace
