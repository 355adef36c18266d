// The simulated devices seen from outside: real TLS connections on loopback, requests written by the
// binding's client stubs, events received by a small one-way receiver of the same binding, and the
// program driven over its control socket.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "valt_dalo_H.h"
#include "valt_dalo_namespaces.h"
#include "valt_vorn_dalocl.h"
#include "valt_vorn_soapcl.h"
#include "ftp_test_server.h"
#include "sim_program.h"
#include "vorn_device_sim.h"
#include "vorn_temp_dir.h"
#include "vorn_test_addresses.h"

extern char **environ;

namespace {

// TLS material made once per test program with the openssl command, removed at exit.
struct Certs {
    std::string dir;
    std::string pass;
    Certs()
    {
        dir = vorn_test::make_temp_dir("vorn_device_sim_test");
        std::random_device rd;
        // A new pass phrase for every run. It reaches the certificate script through the
        // environment, set before the script starts, and stays out of the command line.
        pass = "pw" + std::to_string(rd()) + std::to_string(rd());
        setenv("SOAPCL_TEST_PASS", pass.c_str(), 1);
        const std::string cmd = std::string("sh ") + VORN_SIM_CERT_SCRIPT + " " + dir;
        // std::system waits for the script, so the files are there when this constructor returns.
        // An empty dir marks a failure, which the fixture checks before it uses a certificate.
        if (std::system(cmd.c_str()) != 0) {
            dir.clear();
        }
    }
    ~Certs()
    {
        if (!dir.empty()) {
            std::filesystem::remove_all(dir);
        }
    }
    std::string file(const char *name) const { return dir + "/" + name; }
};

const Certs &certs()
{
    // Built on the first call and shared by every test of the program, so the openssl work is done
    // once. The destructor removes the files when the program exits.
    static const Certs c;
    return c;
}

// A client of the binding over TLS that checks the device's certificate against the test CA.
class Client {
public:
    // An empty own_cert means that the client shows no certificate. With strict set, an answer
    // that lacks a required element is an error instead of being read as far as it goes.
    explicit Client(const std::string &own_cert = "", int recv_timeout_ms = 5000, bool strict = false)
    {
        const int mode = SOAP_IO_KEEPALIVE | SOAP_C_UTFSTRING | (strict ? SOAP_XML_STRICT : 0);
        soap = soap_new2(mode, mode);
        soap_set_namespaces(soap, valt_dalo__namespaces);
        soap->connect_timeout = 5;
        soap->send_timeout = 5;
        // gSOAP reads a positive timeout as seconds and a negative one as microseconds: 5000 ms
        // becomes 5, and 500 ms becomes -500000. Plain division would turn 500 ms into 0, which
        // means no timeout.
        soap->recv_timeout = recv_timeout_ms >= 1000 ? recv_timeout_ms / 1000 : -recv_timeout_ms * 1000;
        const std::string ca = certs().file("ca.pem");
        // The certificate chain is checked against the test CA, but not the host name, because the
        // devices of a simulator share one certificate while each has an address of its own.
        ok = soap_ssl_client_context(soap, SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION | SOAP_SSL_SKIP_HOST_CHECK,
                                     own_cert.empty() ? nullptr : own_cert.c_str(), certs().pass.c_str(), ca.c_str(),
                                     nullptr, nullptr) == SOAP_OK;
        // A call that timed out closes at once instead of waiting for the peer's close.
        if (ok && soap->ctx != nullptr) {
            SSL_CTX_set_quiet_shutdown(soap->ctx, 1);
        }
    }
    ~Client()
    {
        // The order gSOAP asks for: first the C++ objects it manages, then its other data, then
        // the context itself. Strings and records read from an answer live in this context, so
        // they must not be used after the Client is gone.
        soap_destroy(soap);
        soap_end(soap);
        soap_free(soap);
    }
    // The object owns a raw gSOAP context. A copy would free it a second time.
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    std::string fault() const
    {
        const char *f = soap_fault_string(soap);
        return f != nullptr ? f : "";
    }
    struct soap *soap;
    bool ok;
};

// An element missing from an answer is a null pointer, from which a std::string must not be built.
// This turns it into a readable value that fails the comparison.
std::string text(const char *s) { return s != nullptr ? s : "(null)"; }

// A loopback address of this process's own, ending in last, so that another test run's devices
// never take it.
std::string address(int last) { return vorn_test::address_prefix() + std::to_string(last); }

// A simulator inside the test process with three devices: two clients on the addresses ending in 2
// and 3, then a host on the one ending in 4. Derived fixtures change port_, ftp_port_ or
// keep_alive_ before SetUp copies them into the configuration, since later changes have no effect.
class DeviceSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(certs().dir.empty()) << "could not make the test certificates";
        vorn_device_sim_config config;
        config.cert_file = certs().file("server.pem");
        config.key_password = certs().pass;
        config.io_timeout_ms = 10000;
        config.port = port_;
        config.ftp_port = ftp_port_;
        config.keep_alive = keep_alive_;
        ASSERT_EQ(vorn_device_sim_create(config, &sim), VALT_OK);
        const int32_t types[] = {0, 0, 1};
        for (int i = 0; i < 3; ++i) {
            vorn_device_sim_identity id;
            id.address = address(2 + i);
            id.device_type = types[i];
            uint32_t index = 0;
            ASSERT_EQ(vorn_device_sim_add_device(sim, id, &index), VALT_OK);
            // Devices are numbered in the order they are added. The tests rely on it when they use
            // urls[2] as the host.
            ASSERT_EQ(index, static_cast<uint32_t>(i));
            ASSERT_EQ(vorn_device_sim_url(sim, index, &urls[i]), VALT_OK);
        }
    }
    void TearDown() override { vorn_device_sim_destroy(sim); }

    // Uses EXPECT and not ASSERT, as do requests and downloads: a fatal assertion needs a function
    // that returns void.
    vorn_device_sim_identity identity(uint32_t device)
    {
        vorn_device_sim_identity id;
        EXPECT_EQ(vorn_device_sim_get_identity(sim, device, &id), VALT_OK);
        return id;
    }
    std::vector<vorn_device_sim_request> requests(uint32_t device)
    {
        std::vector<vorn_device_sim_request> log;
        EXPECT_EQ(vorn_device_sim_get_requests(sim, device, &log), VALT_OK);
        return log;
    }
    // Runs one line of the language that the program takes on its control socket, but without a
    // process in between. The answer holds all its lines, each with its newline.
    std::string command(const std::string &line)
    {
        std::string answer;
        vorn_device_sim_command(sim, line, &answer);
        return answer;
    }

    vorn_device_sim *sim = nullptr;
    std::string urls[3];
    uint16_t port_ = 50000;
    uint16_t ftp_port_ = 21;
    bool keep_alive_ = false;
};

// The connection each of the device's requests came over.
std::vector<uint64_t> connections(const std::vector<vorn_device_sim_request> &log)
{
    std::vector<uint64_t> ids;
    for (const vorn_device_sim_request &r : log)
        ids.push_back(r.connection);
    return ids;
}

// Compares what every device says over TLS with what the simulator holds for it. The two sets at
// the end show that no unique id and no MAC address is shared between the three.
TEST_F(DeviceSim, EachDeviceAnswersItsOwnIdentity)
{
    std::set<std::string> unique_ids;
    std::set<std::string> macs;
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(urls[i]);
        const vorn_device_sim_identity id = identity(i);
        Client c;
        ASSERT_TRUE(c.ok);
        tamsu__getIdentityResponse ident;
        ASSERT_EQ(soap_call_tamsu__getIdentity(c.soap, urls[i].c_str(), "", &ident), SOAP_OK) << c.fault();
        ASSERT_NE(ident.identityParams, nullptr);
        EXPECT_EQ(text(ident.identityParams->uniqueId), id.unique_id);
        unique_ids.insert(text(ident.identityParams->uniqueId));

        tamsu__getProvisionedIdResponse prov;
        ASSERT_EQ(soap_call_tamsu__getProvisionedId(c.soap, urls[i].c_str(), "", &prov), SOAP_OK) << c.fault();
        ASSERT_NE(prov.provisionedIdParams, nullptr);
        EXPECT_EQ(text(prov.provisionedIdParams->macAddr), id.mac_addr);
        EXPECT_EQ(text(prov.provisionedIdParams->serial), id.serial);
        EXPECT_EQ(static_cast<int>(prov.provisionedIdParams->deviceType), id.device_type);
        macs.insert(text(prov.provisionedIdParams->macAddr));

        tamsu__getDaloProtocolVersionResponse version;
        ASSERT_EQ(soap_call_tamsu__getDaloProtocolVersion(c.soap, urls[i].c_str(), "", &version), SOAP_OK);
        ASSERT_NE(version.daloProtocolVersionParams, nullptr);
        EXPECT_EQ(text(version.daloProtocolVersionParams->version), "1.13");

        tamsu__getNetworkResponse net;
        ASSERT_EQ(soap_call_tamsu__getNetwork(c.soap, urls[i].c_str(), "", &net), SOAP_OK);
        ASSERT_NE(net.networkParams, nullptr);
        EXPECT_EQ(text(net.networkParams->ipAddress), id.address);

        // Only a host reports a host identity; a client answers the fault the library maps to "not found".
        tamsu__getHostIdentityResponse host;
        const int rc = soap_call_tamsu__getHostIdentity(c.soap, urls[i].c_str(), "", &host);
        if (id.device_type == 1) {
            ASSERT_EQ(rc, SOAP_OK);
            ASSERT_NE(host.hostIdentityParams, nullptr);
            EXPECT_EQ(text(host.hostIdentityParams->hostUniqueId), id.host_unique_id);
        } else {
            // A host identity asked of a client is a fault of the receiver, and its text is part
            // of what is checked, not just the failure.
            EXPECT_EQ(rc, SOAP_SVR_FAULT);
            EXPECT_EQ(c.fault(), "host unique id not available!");
        }
    }
    EXPECT_EQ(unique_ids.size(), 3u);
    EXPECT_EQ(macs.size(), 3u);
}

TEST_F(DeviceSim, SetThenGetAnswersTheStoredValuesAndTheLogShowsBoth)
{
    Client c;
    tamsu__networkParamsType net;
    net.enableDhcp = true_;
    // The binding's fields are plain char pointers. The casts work because a request is only
    // written out from them, never into them.
    net.ipAddress = const_cast<char *>("10.1.2.3");
    net.subnetMask = const_cast<char *>("255.255.0.0");
    net.gateway = const_cast<char *>("10.1.0.1");
    net.primaryDns = const_cast<char *>("10.1.0.53");
    net.secondaryDns = const_cast<char *>("");
    net.vlanTag = 7;
    net.bandwidth = 100000;
    tamsu__setNetworkResponse set_response;
    ASSERT_EQ(soap_call_tamsu__setNetwork(c.soap, urls[0].c_str(), "", &net, &set_response), SOAP_OK) << c.fault();
    tamsu__getNetworkResponse got;
    ASSERT_EQ(soap_call_tamsu__getNetwork(c.soap, urls[0].c_str(), "", &got), SOAP_OK) << c.fault();
    ASSERT_NE(got.networkParams, nullptr);
    const tamsu__networkParamsType &g = *got.networkParams;
    EXPECT_EQ(g.enableDhcp, true_);
    EXPECT_EQ(text(g.ipAddress), "10.1.2.3");
    EXPECT_EQ(text(g.subnetMask), "255.255.0.0");
    EXPECT_EQ(text(g.gateway), "10.1.0.1");
    EXPECT_EQ(text(g.primaryDns), "10.1.0.53");
    EXPECT_EQ(text(g.secondaryDns), "");
    EXPECT_EQ(g.vlanTag, 7u);
    EXPECT_EQ(g.bandwidth, 100000u);

    // The other devices keep their own.
    tamsu__getNetworkResponse other;
    ASSERT_EQ(soap_call_tamsu__getNetwork(c.soap, urls[1].c_str(), "", &other), SOAP_OK);
    ASSERT_NE(other.networkParams, nullptr);
    // Device 1 was sent no setNetwork, so it still reports its default, the address it listens on.
    EXPECT_EQ(text(other.networkParams->ipAddress), address(3));

    const std::vector<vorn_device_sim_request> log = requests(0);
    ASSERT_EQ(log.size(), 2u);
    // Sequence numbers start at 1 and belong to one device: the getNetwork sent to device 1 does
    // not show in this log, and stands alone in its own.
    EXPECT_EQ(log[0].sequence, 1u);
    EXPECT_EQ(log[0].operation, "setNetwork");
    EXPECT_EQ(log[0].rpc_id, VALT_VORN_DALOCL_RPC_SET_NETWORK);
    EXPECT_EQ(vorn_device_sim_xml_text(log[0].xml, "ipAddress"), "10.1.2.3");
    EXPECT_EQ(vorn_device_sim_xml_text(log[0].xml, "vlanTag"), "7");
    EXPECT_EQ(log[0].peer.rfind("127.0.0.1:", 0), 0u) << log[0].peer;
    EXPECT_EQ(log[1].sequence, 2u);
    EXPECT_EQ(log[1].operation, "getNetwork");
    EXPECT_EQ(log[1].rpc_id, VALT_VORN_DALOCL_RPC_GET_NETWORK);
    EXPECT_GE(log[1].time_ms, log[0].time_ms);
    EXPECT_EQ(requests(1).size(), 1u);

    std::string stored;
    ASSERT_EQ(vorn_device_sim_get_setting(sim, 0, "Network", &stored), VALT_OK);
    EXPECT_EQ(vorn_device_sim_xml_text(stored, "gateway"), "10.1.0.1");
    ASSERT_EQ(vorn_device_sim_clear_setting(sim, 0, "Network"), VALT_OK);
    ASSERT_EQ(vorn_device_sim_get_setting(sim, 0, "Network", &stored), VALT_OK);
    // Clearing removes the stored record, and the default made from the device's own address
    // (ending in 2) shows again in place of 10.1.2.3.
    EXPECT_EQ(vorn_device_sim_xml_text(stored, "ipAddress"), address(2));
}

// The generated defaults are complete records: a strict reader takes every get's answer.
TEST_F(DeviceSim, EveryGetAnswersACompleteDefault)
{
    struct Get {
        const char *op;
        int (*call)(struct soap *, const char *);
    };
// One table entry: the operation's name and a function that calls its stub with a response of the
// matching type. The lambda captures nothing, so it converts to the plain function pointer that
// Get holds.
#define GET_RESULT(op) {#op, [](struct soap *s, const char *url) { tamsu__##op##Response r; return soap_call_tamsu__##op(s, url, "", &r); }},
#define GET_REQUEST(op)
#define GET_BOTH(op)
#define GET_NONE(op)
// Joins the row's direction to GET_, so only rows marked RESULT become entries, while REQUEST,
// BOTH and NONE expand to nothing. A direction without such a macro would not compile.
#define GET_ROW(id, NAME, name, op, direction, record, size) GET_##direction(op)
    static const Get gets[] = {VALT_VORN_DALOCL_RPC_LIST(GET_ROW)};
    // Strict reading, so a required element that is missing fails the call. The requests go to the
    // host, because a client device would answer getHostIdentity with a fault.
    Client c("", 5000, true);
    for (const Get &g : gets) {
        EXPECT_EQ(g.call(c.soap, urls[2].c_str()), SOAP_OK) << g.op << ": " << c.fault();
    }
    EXPECT_EQ(requests(2).size(), sizeof gets / sizeof gets[0]);
    // Keeps the table from shrinking unnoticed: an operation that moves to another direction in
    // the list would otherwise just drop out of this test.
    EXPECT_EQ(sizeof gets / sizeof gets[0], 48u);
}

TEST_F(DeviceSim, KeyedSettingsAndPassword)
{
    Client c;
    tamsu__secondaryAttribNameParamsType name;
    name.name = const_cast<char *>("brightness");
    tamsu__getSecondaryAttribResponse attr;
    // No attribute of that name has been stored on the device yet, which it reports as the
    // sender's mistake, with the name in the text.
    EXPECT_EQ(soap_call_tamsu__getSecondaryAttrib(c.soap, urls[0].c_str(), "", &name, &attr), SOAP_CLI_FAULT);
    EXPECT_EQ(c.fault(), "brightness not supported!");
    // For a setting with several records the key follows the slash. The simulator's own interface
    // and the binding's set call below write to the same record: the value 5 comes from here and 9
    // from the call.
    ASSERT_EQ(vorn_device_sim_set_setting(sim, 0, "SecondaryAttrib/brightness", "<p><name>brightness</name><value>5</value></p>"), VALT_OK);
    ASSERT_EQ(soap_call_tamsu__getSecondaryAttrib(c.soap, urls[0].c_str(), "", &name, &attr), SOAP_OK) << c.fault();
    ASSERT_NE(attr.secondaryAttribParams, nullptr);
    EXPECT_EQ(attr.secondaryAttribParams->value, 5u);
    tamsu__secondaryAttribParamsType change;
    change.name = name.name;
    change.value = 9;
    tamsu__setSecondaryAttribResponse set_attr;
    ASSERT_EQ(soap_call_tamsu__setSecondaryAttrib(c.soap, urls[0].c_str(), "", &change, &set_attr), SOAP_OK);
    ASSERT_EQ(soap_call_tamsu__getSecondaryAttrib(c.soap, urls[0].c_str(), "", &name, &attr), SOAP_OK);
    EXPECT_EQ(attr.secondaryAttribParams->value, 9u);

    tamsu__checkPasswordParamsType check;
    tamsu__checkPasswordResponse checked;
    tamsu__passwordParamsType password;
    tamsu__setPasswordResponse set_password;
    check.password = const_cast<char *>("s3cret");
    EXPECT_EQ(soap_call_tamsu__checkPassword(c.soap, urls[1].c_str(), "", &check, &checked), SOAP_CLI_FAULT);
    EXPECT_NE(c.fault().find("Password mismatch!"), std::string::npos);
    password.password = check.password;
    ASSERT_EQ(soap_call_tamsu__setPassword(c.soap, urls[1].c_str(), "", &password, &set_password), SOAP_OK);
    EXPECT_EQ(soap_call_tamsu__checkPassword(c.soap, urls[1].c_str(), "", &check, &checked), SOAP_OK) << c.fault();
    // setPassword changes the password in the device's identity, the same one that checkPassword
    // compares with.
    EXPECT_EQ(identity(1).password, "s3cret");

    // The certificate store answers its two values per slot.
    tamsu__setCertificateStoreRequest slot;
    slot.certificateIndex = 3;
    slot.usage = tamsu__certificateStoreUsageType__certificateStoreUsage8021x;
    slot.certificate = const_cast<char *>("-----BEGIN CERTIFICATE-----");
    tamsu__setCertificateStoreResponse set_slot;
    ASSERT_EQ(soap_call_tamsu__setCertificateStore(c.soap, urls[0].c_str(), "", &slot, &set_slot), SOAP_OK);
    tamsu__getCertificateStoreRequest which;
    tamsu__getCertificateStoreResponse got;
    which.certificateIndex = 3;
    ASSERT_EQ(soap_call_tamsu__getCertificateStore(c.soap, urls[0].c_str(), "", &which, &got), SOAP_OK);
    EXPECT_EQ(got.usage, tamsu__certificateStoreUsageType__certificateStoreUsage8021x);
    EXPECT_EQ(text(got.certificate), "-----BEGIN CERTIFICATE-----");
    // A slot that was never written answers with an empty certificate and not with a fault.
    which.certificateIndex = 4;
    ASSERT_EQ(soap_call_tamsu__getCertificateStore(c.soap, urls[0].c_str(), "", &which, &got), SOAP_OK);
    EXPECT_EQ(text(got.certificate), "");

    // A fault for one key of a keyed read leaves the other keys answering.
    vorn_device_sim_fault broken;
    broken.kind = VORN_DEVICE_SIM_FAULT_SOAP_FAULT;
    broken.receiver = true;
    broken.text = "slot 7 unreadable";
    // The key after the slash limits the fault to one slot. No count is set, so it stays in force
    // for each read of slot 7.
    ASSERT_EQ(vorn_device_sim_set_fault(sim, 0, "getCertificateStore/7", broken), VALT_OK);
    EXPECT_EQ(vorn_device_sim_set_fault(sim, 0, "getNothing/7", broken), VALT_ERR_INVALID);
    // Slot 7 is read twice to show that the fault lasts, and 8 between them to show that others
    // still answer. Slot 7 also comes last, so the fault text checked after the loop is its own.
    for (unsigned index : {6u, 7u, 8u, 7u}) {
        which.certificateIndex = index;
        const int expected = index == 7 ? SOAP_SVR_FAULT : SOAP_OK;
        EXPECT_EQ(soap_call_tamsu__getCertificateStore(c.soap, urls[0].c_str(), "", &which, &got), expected) << index;
    }
    EXPECT_EQ(c.fault(), "slot 7 unreadable");
    EXPECT_EQ(soap_call_tamsu__getSecondaryAttrib(c.soap, urls[0].c_str(), "", &name, &attr), SOAP_OK) << c.fault();
}

// Each injected fault is what the client sees, once (count 1), and the next answer is normal again.
TEST_F(DeviceSim, InjectedFaultsReachTheClient)
{
    // Several of the broken answers start from the device's normal one and have a single value
    // changed, so the outcome can only come from that value.
    std::string network_body;
    ASSERT_EQ(vorn_device_sim_response_body(sim, 0, "getNetwork", "", &network_body), VALT_OK);
    std::string long_string = network_body;
    ASSERT_TRUE(vorn_device_sim_xml_replace(&long_string, "ipAddress", std::string(300, 'a')));
    std::string capability_body;
    ASSERT_EQ(vorn_device_sim_response_body(sim, 0, "getCapability", "", &capability_body), VALT_OK);
    ASSERT_TRUE(vorn_device_sim_xml_replace(&capability_body, "audioSupported", "7"));
    std::string event_log_body = "<tamsu:getEventLogResponse><eventLogParams><numOutstanding>0</numOutstanding><eventLog>";
    // Eleven lines, one of the cases below: the client's reader takes them all, since its list
    // grows with the message.
    for (int i = 0; i < 11; ++i) {
        event_log_body += "<log><logString>line " + std::to_string(i) + "</logString></log>";
    }
    event_log_body += "</eventLog></eventLogParams></tamsu:getEventLogResponse>";
    const std::string envelope = vorn_device_sim_envelope(network_body);

    auto fault = [](vorn_device_sim_fault_kind kind, const std::string &t = "", bool receiver = false) {
        vorn_device_sim_fault f;
        f.kind = kind;
        f.text = t;
        f.receiver = receiver;
        // With a count of 1 the fault is used up by the first request, so the second call of each
        // case sees a normal answer.
        f.count = 1;
        return f;
    };
    // One fault and what the client must see of it. check gets the response without its type and
    // casts it to the one that belongs to op, so the two have to be kept in step.
    struct Case {
        const char *name;
        const char *op;
        vorn_device_sim_fault fault;
        std::function<void(Client &, int rc, void *response)> check;
    };
    const Case cases[] = {
        {"unknown operation", "getNetwork", fault(VORN_DEVICE_SIM_FAULT_UNKNOWN_OPERATION),
         [](Client &c, int rc, void *) {
             EXPECT_NE(rc, SOAP_OK);
             EXPECT_EQ(valt_vorn_soapcl_check_gsoap_unrecognized_method(c.soap), 1) << c.fault();
             EXPECT_NE(c.fault().find("tamsu:getNetwork"), std::string::npos) << c.fault();
         }},
        {"receiver fault", "getNetwork", fault(VORN_DEVICE_SIM_FAULT_SOAP_FAULT, "device busy", true),
         [](Client &c, int rc, void *) {
             EXPECT_EQ(rc, SOAP_SVR_FAULT);
             EXPECT_EQ(c.fault(), "device busy");
             EXPECT_EQ(valt_vorn_soapcl_check_gsoap_unrecognized_method(c.soap), 0);
         }},
        {"sender fault", "getNetwork", fault(VORN_DEVICE_SIM_FAULT_SOAP_FAULT, "bad request", false),
         [](Client &c, int rc, void *) {
             EXPECT_EQ(rc, SOAP_CLI_FAULT);
             EXPECT_EQ(c.fault(), "bad request");
         }},
        {"garbage body", "getNetwork", fault(VORN_DEVICE_SIM_FAULT_RAW_BODY, "<tamsu:getNetworkResponse><networkParams><ipAddress>1"),
         [](Client &, int rc, void *) { EXPECT_NE(rc, SOAP_OK); }},
        {"not XML", "getNetwork", fault(VORN_DEVICE_SIM_FAULT_RAW_MESSAGE, "this is not XML"),
         [](Client &, int rc, void *) { EXPECT_NE(rc, SOAP_OK); }},
        {"truncated message", "getNetwork", fault(VORN_DEVICE_SIM_FAULT_RAW_MESSAGE, envelope.substr(0, envelope.size() / 2)),
         [](Client &, int rc, void *) { EXPECT_NE(rc, SOAP_OK); }},
        {"closed without answer", "getNetwork", fault(VORN_DEVICE_SIM_FAULT_CLOSE),
         [](Client &, int rc, void *) { EXPECT_NE(rc, SOAP_OK); }},
        {"reset without answer", "getNetwork", fault(VORN_DEVICE_SIM_FAULT_DROP),
         [](Client &, int rc, void *) { EXPECT_NE(rc, SOAP_OK); }},
        {"missing member", "getNetwork", fault(VORN_DEVICE_SIM_FAULT_RAW_BODY, "<tamsu:getNetworkResponse/>"),
         [](Client &, int rc, void *r) {
             // An empty response element is still a valid message: the call succeeds and the
             // missing record shows only as a null pointer, which a caller has to test for.
             EXPECT_EQ(rc, SOAP_OK);
             EXPECT_EQ(static_cast<tamsu__getNetworkResponse *>(r)->networkParams, nullptr);
         }},
        {"oversized string", "getNetwork", fault(VORN_DEVICE_SIM_FAULT_RAW_BODY, long_string),
         [](Client &, int rc, void *r) {
             ASSERT_EQ(rc, SOAP_OK);
             EXPECT_EQ(text(static_cast<tamsu__getNetworkResponse *>(r)->networkParams->ipAddress), std::string(300, 'a'));
         }},
        {"enumeration out of range", "getCapability", fault(VORN_DEVICE_SIM_FAULT_RAW_BODY, capability_body),
         [](Client &, int rc, void *r) {
             // The reader stores a number outside the enumeration as it is. Whoever uses the value
             // has to check its range, as the call itself reports success.
             ASSERT_EQ(rc, SOAP_OK);
             EXPECT_EQ(static_cast<int>(static_cast<tamsu__getCapabilityResponse *>(r)->capabilityParams->audioSupported), 7);
         }},
        {"list longer than its room", "getEventLog", fault(VORN_DEVICE_SIM_FAULT_RAW_BODY, event_log_body),
         [](Client &, int rc, void *r) {
             ASSERT_EQ(rc, SOAP_OK);
             EXPECT_EQ(static_cast<tamsu__getEventLogResponse *>(r)->eventLogParams->eventLog->__sizelog, 11);
         }},
    };
    // Calls the stub that fits op, with getNetwork for all others. The response is made in the
    // client's context, so it outlives this function and is freed with the Client.
    auto call = [](Client &c, const std::string &url, const std::string &op, int *rc) -> void * {
        if (op == "getCapability") {
            auto *r = soap_new_tamsu__getCapabilityResponse(c.soap);
            *rc = soap_call_tamsu__getCapability(c.soap, url.c_str(), "", r);
            return r;
        }
        if (op == "getEventLog") {
            auto *r = soap_new_tamsu__getEventLogResponse(c.soap);
            *rc = soap_call_tamsu__getEventLog(c.soap, url.c_str(), "", r);
            return r;
        }
        auto *r = soap_new_tamsu__getNetworkResponse(c.soap);
        *rc = soap_call_tamsu__getNetwork(c.soap, url.c_str(), "", r);
        return r;
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(vorn_device_sim_set_fault(sim, 0, k.op, k.fault), VALT_OK);
        // A new client for each case, because several faults leave the connection closed or in the
        // middle of a message.
        Client c;
        int rc = 0;
        void *response = call(c, urls[0], k.op, &rc);
        k.check(c, rc, response);
        response = call(c, urls[0], k.op, &rc);
        EXPECT_EQ(rc, SOAP_OK) << "after the fault: " << c.fault();
    }
    // Every request was read and logged, faulted or not.
    EXPECT_EQ(requests(0).size(), 2 * (sizeof cases / sizeof cases[0]));
}

TEST_F(DeviceSim, DelayOutlastsTheClientTimeoutAndWildcardFaultsApplyToEveryOperation)
{
    // No kind is set, so the answer is a normal one that comes late.
    vorn_device_sim_fault slow;
    // the client gives up after 500 ms, long before the answer; the bound leaves a loaded
    // machine room for the connection and the TLS handshake
    slow.delay_ms = 20000;
    slow.count = 1;
    ASSERT_EQ(vorn_device_sim_set_fault(sim, 1, "getLabel", slow), VALT_OK);
    const auto start = std::chrono::steady_clock::now();
    {
        Client c("", 500);
        tamsu__getLabelResponse label;
        EXPECT_NE(soap_call_tamsu__getLabel(c.soap, urls[1].c_str(), "", &label), SOAP_OK);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15000));
    {
        // The device still answers other connections while one waits.
        Client c;
        tamsu__getLabelResponse label;
        // The count of 1 was used up by the request that timed out, so this one is answered at
        // once while the first may still be waiting.
        ASSERT_EQ(soap_call_tamsu__getLabel(c.soap, urls[1].c_str(), "", &label), SOAP_OK);
        EXPECT_EQ(text(label.labelParams->tamsuDeviceName), identity(1).host_name);
    }

    vorn_device_sim_fault busy;
    busy.kind = VORN_DEVICE_SIM_FAULT_SOAP_FAULT;
    busy.receiver = true;
    busy.text = "busy";
    ASSERT_EQ(vorn_device_sim_set_fault(sim, 2, "*", busy), VALT_OK);
    // An entry for an operation goes before the "*" entry. This one asks for no fault at all, so
    // getNtp keeps answering while everything else on the device says "busy".
    ASSERT_EQ(vorn_device_sim_set_fault(sim, 2, "getNtp", vorn_device_sim_fault{}), VALT_OK);
    Client c;
    tamsu__getLabelResponse label;
    tamsu__getNtpResponse ntp;
    EXPECT_EQ(soap_call_tamsu__getLabel(c.soap, urls[2].c_str(), "", &label), SOAP_SVR_FAULT);
    EXPECT_EQ(soap_call_tamsu__getNtp(c.soap, urls[2].c_str(), "", &ntp), SOAP_OK);
    // Removes the wildcard and the getNtp entry together.
    ASSERT_EQ(vorn_device_sim_clear_faults(sim, 2), VALT_OK);
    EXPECT_EQ(soap_call_tamsu__getLabel(c.soap, urls[2].c_str(), "", &label), SOAP_OK);
    EXPECT_EQ(vorn_device_sim_set_fault(sim, 2, "getNothing", busy), VALT_ERR_INVALID);
}

// A fault set with after=N leaves that many answers of its operation normal and then replaces the
// next ones: a device that answers well for a while before it goes wrong.  Other operations'
// answers do not count.
TEST_F(DeviceSim, AFaultAfterNormalAnswersTakesTheNextOnes)
{
    // Two getLabel answers stay normal, the third is the fault, and count=1 makes the fourth
    // normal again. The getNtp in between does not use up one of the two.
    EXPECT_EQ(command("fault 0 getLabel fault text=late receiver=1 count=1 after=2"), "ok\n");
    Client c;
    tamsu__getLabelResponse label;
    tamsu__getNtpResponse ntp;
    EXPECT_EQ(soap_call_tamsu__getLabel(c.soap, urls[0].c_str(), "", &label), SOAP_OK) << c.fault();
    EXPECT_EQ(soap_call_tamsu__getNtp(c.soap, urls[0].c_str(), "", &ntp), SOAP_OK) << c.fault();
    EXPECT_EQ(soap_call_tamsu__getLabel(c.soap, urls[0].c_str(), "", &label), SOAP_OK) << c.fault();
    EXPECT_EQ(soap_call_tamsu__getLabel(c.soap, urls[0].c_str(), "", &label), SOAP_SVR_FAULT);
    EXPECT_EQ(c.fault(), "late");
    EXPECT_EQ(soap_call_tamsu__getLabel(c.soap, urls[0].c_str(), "", &label), SOAP_OK) << "count 1: " << c.fault();
    EXPECT_EQ(command("fault 0 getLabel fault after=x"), "error -501\n");
}

TEST_F(DeviceSim, TheLogGivesEachRequestItsOwnServiceTimeOnceItsConnectionEnds)
{
    vorn_device_sim_fault slow;
    slow.delay_ms = 300;
    slow.count = 1;
    ASSERT_EQ(vorn_device_sim_set_fault(sim, 0, "getLabel", slow), VALT_OK);
    // The client is built inside the loop, so each pass ends by closing its connection, which is
    // what lets the device fill in the service time.
    for (int i = 0; i < 2; ++i) {
        Client c;
        tamsu__getLabelResponse label;
        ASSERT_EQ(soap_call_tamsu__getLabel(c.soap, urls[0].c_str(), "", &label), SOAP_OK) << c.fault();
    }
    // The device learns that a connection ended only after the client has closed it.
    std::vector<vorn_device_sim_request> log;
    // service_us stays 0 until the device has seen the connection end, which happens on another
    // thread. The loop looks every 10 ms for up to 5 seconds and leaves the verdict to the
    // assertions after it.
    for (int tries = 0; tries < 500; ++tries) {
        log = requests(0);
        if (log.size() == 2 && log[0].service_us > 0 && log[1].service_us > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(log.size(), 2u);
    // The delay of 300 ms is 300,000 microseconds. The second request must be shorter, so the
    // delay was not counted for it as well.
    EXPECT_GE(log[0].service_us, 300000) << "the delayed answer";
    EXPECT_GT(log[1].service_us, 0);
    EXPECT_LT(log[1].service_us, log[0].service_us) << "the prompt answer";
}

// A client that asks for keep-alive: told that the connection closes, and a new connection per
// request; each connection has its own number.
TEST_F(DeviceSim, WithoutKeepAliveEachAnswerClosesItsConnection)
{
    Client c;
    for (int i = 0; i < 3; ++i) {
        tamsu__getLabelResponse label;
        ASSERT_EQ(soap_call_tamsu__getLabel(c.soap, urls[0].c_str(), "", &label), SOAP_OK) << c.fault();
        // The client asked for keep-alive, and the answer told it that the connection ends. gSOAP
        // then clears this flag and connects anew for the next call.
        EXPECT_EQ(c.soap->keep_alive, 0) << i;
    }
    const std::vector<uint64_t> ids = connections(requests(0));
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(std::set<uint64_t>(ids.begin(), ids.end()).size(), 3u);
}

class DeviceSimKeepingConnections : public DeviceSim {
protected:
    // Runs before SetUp, which hands the value to the simulator.
    DeviceSimKeepingConnections() { keep_alive_ = true; }
};

// Requests over one connection until a fault resets it after its answer; the next request takes a
// new connection, the connection numbers tell which.
TEST_F(DeviceSimKeepingConnections, ConnectionServesTheNextRequestsUntilAResetAfterAnAnswer)
{
    Client c;
    vorn_device_sim_fault reset;
    reset.kind = VORN_DEVICE_SIM_FAULT_RESET_AFTER_ANSWER;
    reset.count = 1;
    for (int i = 0; i < 5; ++i) {
        // The fault is set before the third request. Requests 0 to 2 therefore share the first
        // connection, which is reset once the third answer is out, and 3 and 4 share the second.
        if (i == 2) {
            ASSERT_EQ(vorn_device_sim_set_fault(sim, 0, "getLabel", reset), VALT_OK);
        }
        tamsu__getLabelResponse label;
        ASSERT_EQ(soap_call_tamsu__getLabel(c.soap, urls[0].c_str(), "", &label), SOAP_OK) << i << c.fault();
        ASSERT_NE(label.labelParams, nullptr);
        EXPECT_NE(c.soap->keep_alive, 0) << "the reset comes unannounced";
        // (a plain client would send the next request into the reset when it is that fast)
        for (int tries = 0; i == 2 && tries < 500 && requests(0)[0].service_us == 0; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::vector<uint64_t> ids = connections(requests(0));
    ASSERT_EQ(ids.size(), 5u);
    // The numbers themselves are not known beforehand, so the list is compared with a pattern made
    // from its own entries: three times the first, then twice the fourth. The next line makes sure
    // that the two differ.
    EXPECT_EQ(ids, (std::vector<uint64_t>{ids[0], ids[0], ids[0], ids[3], ids[3]}));
    EXPECT_NE(ids[0], ids[3]);
    // another device's connection is another one
    tamsu__getLabelResponse label;
    ASSERT_EQ(soap_call_tamsu__getLabel(c.soap, urls[1].c_str(), "", &label), SOAP_OK) << c.fault();
    const std::vector<uint64_t> other = connections(requests(1));
    ASSERT_EQ(other.size(), 1u);
    // Connection numbers are not repeated between devices either, so one number names one
    // connection of the whole simulator.
    EXPECT_EQ(std::set<uint64_t>({ids[0], ids[3], other[0]}).size(), 3u);
}

TEST_F(DeviceSim, AbsentDeviceIsNotListening)
{
    Client kept;
    tamsu__getIdentityResponse r;
    ASSERT_EQ(soap_call_tamsu__getIdentity(kept.soap, urls[1].c_str(), "", &r), SOAP_OK);
    ASSERT_EQ(vorn_device_sim_set_present(sim, 1, false), VALT_OK);
    {
        Client c;
        // The connection itself is refused because nothing listens on that address any more. The
        // neighbour on the same port is not affected.
        EXPECT_EQ(soap_call_tamsu__getIdentity(c.soap, urls[1].c_str(), "", &r), SOAP_TCP_ERROR);
        EXPECT_EQ(soap_call_tamsu__getIdentity(c.soap, urls[0].c_str(), "", &r), SOAP_OK);
    }
    // The connection kept alive before was cut as well.
    EXPECT_NE(soap_call_tamsu__getIdentity(kept.soap, urls[1].c_str(), "", &r), SOAP_OK);
    // The device listens again on its old address, so the URL from SetUp is still right.
    ASSERT_EQ(vorn_device_sim_set_present(sim, 1, true), VALT_OK);
    Client c;
    EXPECT_EQ(soap_call_tamsu__getIdentity(c.soap, urls[1].c_str(), "", &r), SOAP_OK) << c.fault();
}

TEST_F(DeviceSim, ClientCertificatesAreCheckedWhenAsked)
{
    vorn_device_sim_config config;
    config.cert_file = certs().file("server.pem");
    config.key_password = certs().pass;
    config.client_ca_file = certs().file("ca.pem");
    const int port = vorn_test::reserve_port(); // beside, not on, the port of the devices above
    ASSERT_NE(port, 0);
    config.port = static_cast<uint16_t>(port);
    vorn_device_sim *checking = nullptr;
    // A second simulator in the same process, on the same address as device 0 but on another port.
    ASSERT_EQ(vorn_device_sim_create(config, &checking), VALT_OK);
    vorn_device_sim_identity id;
    id.address = address(2);
    uint32_t index = 0;
    ASSERT_EQ(vorn_device_sim_add_device(checking, id, &index), VALT_OK);
    const std::string url = "https://" + address(2) + ":" + std::to_string(port);
    // No certificate, one issued under the test CA, and one that is not. Only the second may get
    // an answer.
    const struct {
        const char *cert;
        bool accepted;
    } cases[] = {{"", false}, {"client.pem", true}, {"rogue.pem", false}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.cert);
        Client c(*k.cert ? certs().file(k.cert) : "");
        ASSERT_TRUE(c.ok);
        tamsu__getIdentityResponse r;
        // Compares success with success, because a refused handshake can show up in the client as
        // different error codes.
        EXPECT_EQ(soap_call_tamsu__getIdentity(c.soap, url.c_str(), "", &r) == SOAP_OK, k.accepted) << c.fault();
    }
    vorn_device_sim_destroy(checking);

    // Without a CA to check against, a client's certificate is taken unchecked.
    Client c(certs().file("rogue.pem"));
    tamsu__getIdentityResponse r;
    EXPECT_EQ(soap_call_tamsu__getIdentity(c.soap, urls[0].c_str(), "", &r), SOAP_OK) << c.fault();
}

// A one-way receiver of the binding: reads each message's event element through the binding's
// reading dispatcher and answers with an empty response or the planned fault.  One that keeps
// connections serves up to keep messages on each.
class Receiver {
public:
    // What is kept of one received event. The download status stays -1 for events of another type
    // and for one that came without its parameters.
    struct Message {
        int type = 0;
        std::string peer;
        int peer_port = 0;
        std::string unique_id;
        int download_status = -1;
    };

    // url is set only once the TLS context and the port are ready, so an empty url tells a test
    // that the receiver did not start. With keep at 0 no keep-alive is offered, and every message
    // has a connection of its own.
    explicit Receiver(int keep = 0) : keep_(keep)
    {
        const soap_mode mode = SOAP_C_UTFSTRING | (keep > 0 ? SOAP_IO_KEEPALIVE : 0);
        soap_ = soap_new2(mode, mode);
        soap_set_namespaces(soap_, valt_dalo__namespaces);
        // Lets the port be bound again while connections of an earlier use are still closing.
        soap_->bind_flags = SO_REUSEADDR;
        const std::string cert = certs().file("server.pem");
        // The devices show their certificate: the receiver requires one issued under the test CA.
        const std::string ca = certs().file("ca.pem");
        if (soap_ssl_server_context(soap_, SOAP_SSL_DEFAULT | SOAP_SSL_REQUIRE_CLIENT_AUTHENTICATION, cert.c_str(),
                                    certs().pass.c_str(), ca.c_str(), nullptr, nullptr, nullptr, "receiver") != SOAP_OK ||
            !soap_valid_socket(soap_bind(soap_, "127.0.0.1", 0, 16))) {
            return;
        }
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        // The receiver binds port 0, which lets the system choose a free one, and asks here which
        // it was.
        getsockname(soap_->master, reinterpret_cast<sockaddr *>(&sa), &len);
        url = "https://127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
        // Started last, when every member that run uses has been built.
        thread_ = std::thread([this] { run(); });
    }
    ~Receiver()
    {
        if (thread_.joinable()) {
            // Wakes the thread from its wait in soap_accept, and the join must come before the
            // context is freed, as the thread still uses it. If the constructor gave up early
            // there is no thread to stop.
            shutdown(soap_->master, SHUT_RDWR);
            thread_.join();
        }
        soap_destroy(soap_);
        soap_end(soap_);
        soap_free(soap_);
    }
    void answer_next_with_fault(const std::string &fault)
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Applies to one message: serve_one takes the text out when it uses it.
        fault_ = fault;
    }
    std::vector<Message> messages()
    {
        // Returns a copy made under the lock, because the receiving thread may add a message at
        // any moment.
        std::lock_guard<std::mutex> lock(mu_);
        return messages_;
    }
    std::string url;

private:
    // Serves one connection after the other, so a second sender waits in the listen queue until
    // the first is done. Each connection gets a copy of the context, which leaves the listening
    // one free for the next accept.
    void run()
    {
        for (;;) {
            if (!soap_valid_socket(soap_accept(soap_))) {
                return;
            }
            struct soap *c = soap_copy(soap_);
            if (c == nullptr) {
                return;
            }
            if (soap_ssl_accept(c) == SOAP_OK) {
                // served counts from 1. With keep_ at 3 the third call is told that it is the
                // last, clears keep_alive and so ends the loop. With keep_ at 0 last is never set,
                // and the loop ends because keep-alive was not asked for.
                for (int served = 1; serve_one(c, keep_ > 0 && served == keep_) && c->keep_alive != 0; ++served) {
                    // Frees what the last message allocated while the connection stays open, so a
                    // long series does not pile up.
                    soap_destroy(c);
                    soap_end(c);
                }
            }
            soap_destroy(c);
            soap_end(c);
            soap_free(c);
        }
    }
    // false when the connection ends here; last: the answer ends it
    bool serve_one(struct soap *c, bool last)
    {
        Message m;
        m.peer = c->host;
        m.peer_port = c->port;
        void *element = nullptr;
        // The steps must run in this order, and the first one that fails skips the rest and leaves
        // element null. The element's type is not known beforehand: soap_getelement finds it out
        // and stores it in m.type.
        if (soap_begin_recv(c) == SOAP_OK && soap_envelope_begin_in(c) == SOAP_OK && soap_recv_header(c) == SOAP_OK &&
            soap_body_begin_in(c) == SOAP_OK) {
            element = soap_getelement(c, nullptr, &m.type);
        }
        // The whole message has to be read to its end before an answer is sent. Anything that
        // cannot be read gets a fault, is not recorded, and ends the connection.
        if (element == nullptr || soap_body_end_in(c) != SOAP_OK || soap_envelope_end_in(c) != SOAP_OK || soap_end_recv(c) != SOAP_OK) {
            soap_send_fault(c);
            return false;
        }
// Expands to one if for each event in the binding's list. The event structs are unrelated types
// that each have an eventIdParams member, so the cast has to follow the type that was found.
#define RECEIVER_ID(index, NAME, Thing, thing, record, size)                          \
    if (m.type == SOAP_TYPE_tamsu__event##Thing) {                                    \
        const tamsu__eventIdParamsType *id = static_cast<struct tamsu__event##Thing *>(element)->eventIdParams; \
        m.unique_id = id != nullptr ? text(id->uniqueId) : "(none)";                  \
    }
        VALT_VORN_DALOCL_EVENT_LIST(RECEIVER_ID)
        if (m.type == SOAP_TYPE_tamsu__eventDownloadStatus) {
            const auto *e = static_cast<struct tamsu__eventDownloadStatus *>(element);
            m.download_status = e->downloadStatusParams != nullptr ? static_cast<int>(e->downloadStatusParams->status) : -1;
        }
        std::string fault;
        {
            // Recording the message and taking the planned fault under one lock ties them
            // together. swap leaves fault_ empty, so the next message is answered normally, and
            // the faulted message is recorded like the others.
            std::lock_guard<std::mutex> lock(mu_);
            messages_.push_back(m);
            fault.swap(fault_);
        }
        if (last) {
            // Has to be set before the answer is sent, since the answer's header tells the device
            // whether the connection stays open.
            c->keep_alive = 0;
        }
        if (fault.empty()) {
            soap_send_empty_response(c, SOAP_OK);
            return true;
        }
        soap_receiver_fault(c, fault.c_str(), nullptr);
        soap_send_fault(c);
        // A fault ends the connection, even when more messages would have been allowed on it.
        return false;
    }

    int keep_;
    struct soap *soap_;
    std::thread thread_;
    std::mutex mu_;
    std::vector<Message> messages_;
    std::string fault_;
};

TEST_F(DeviceSim, EventsReachAnEventServerFromTheDevicesAddress)
{
    Receiver receiver;
    ASSERT_FALSE(receiver.url.empty());
    struct Sent {
        const char *element;
        int type;
    };
// Puts the element's name and the type number the receiver should find side by side, one row for
// each event of the binding.
#define SENT_ROW(index, NAME, Thing, thing, record, size) {"event" #Thing, SOAP_TYPE_tamsu__event##Thing},
    const Sent events[] = {VALT_VORN_DALOCL_EVENT_LIST(SENT_ROW)};
    for (const Sent &e : events) {
        vorn_device_sim_event_result result;
        // Sent by device 2 with no content given, so the simulator fills in the event itself.
        ASSERT_EQ(vorn_device_sim_send_event(sim, 2, receiver.url, e.element, "", &result), VALT_OK) << e.element;
        EXPECT_EQ(result.soap_error, SOAP_OK) << e.element << ": " << result.fault;
    }
    vorn_device_sim_event_result result;
    // An event can be named by its number, by its element name or by the part after "event":
    // number 0 here and "DownloadStatus" below both arrive as download status events.
    ASSERT_EQ(vorn_device_sim_send_event(sim, 0, receiver.url, "0", "<p><status>osdLogoDownloadDone</status></p>", &result), VALT_OK);
    receiver.answer_next_with_fault("Invalid data");
    ASSERT_EQ(vorn_device_sim_send_event(sim, 1, receiver.url, "DownloadStatus", "", &result), VALT_OK);
    // The call still returns VALT_OK when the server answers with a fault. What the server said is
    // found only in the result.
    EXPECT_EQ(result.soap_error, SOAP_SVR_FAULT);
    EXPECT_EQ(result.fault, "Invalid data");
    ASSERT_EQ(vorn_device_sim_send_raw_event(sim, 0, receiver.url, "<tamsu:eventDownloadStatus/>", &result), VALT_OK);
    EXPECT_EQ(result.soap_error, SOAP_OK) << result.fault;
    // An unknown event and content that is not complete XML are refused before anything is sent,
    // so neither appears in the receiver's count below.
    EXPECT_EQ(vorn_device_sim_send_event(sim, 0, receiver.url, "eventNothing", "", &result), VALT_ERR_INVALID);
    EXPECT_EQ(vorn_device_sim_send_event(sim, 0, receiver.url, "0", "<p><status>", &result), VALT_ERR_INVALID);

    const std::vector<Receiver::Message> got = receiver.messages();
    // The three more are the event with the logo status, the one answered with a fault and the raw
    // one without an id.
    ASSERT_EQ(got.size(), sizeof events / sizeof events[0] + 3);
    for (size_t i = 0; i < sizeof events / sizeof events[0]; ++i) {
        EXPECT_EQ(got[i].type, events[i].type) << events[i].element;
        // The events come from the address of the device that sends them, the one ending in 4 for
        // device 2, and not from 127.0.0.1.
        EXPECT_EQ(got[i].peer, address(4));
        EXPECT_EQ(got[i].unique_id, identity(2).unique_id);
    }
    const size_t n = sizeof events / sizeof events[0];
    EXPECT_EQ(got[n].download_status, tamsu__downloadStatusType__osdLogoDownloadDone);
    EXPECT_EQ(got[n].peer, address(2));
    EXPECT_EQ(got[n + 1].peer, address(3));
    EXPECT_EQ(got[n + 2].unique_id, "(none)");

    // A device sent an event is not an event server: it refuses it like an operation it does not know.
    Client c;
    tamsu__eventIdParamsType id;
    tamsu__downloadStatusParamsType status;
    id.uniqueId = const_cast<char *>("x");
    // This stub only sends, as events are one-way, so its success says nothing about the answer.
    // The answer is read by hand in the next statement.
    ASSERT_EQ(soap_send_tamsu__eventDownloadStatus(c.soap, urls[0].c_str(), "", &id, &status), SOAP_OK);
    // Each step returns nonzero on failure, and then the context's error is taken. If all succeed,
    // the body is read as a fault. Either way the value must not be SOAP_OK, for the device has to
    // refuse.
    EXPECT_NE(soap_begin_recv(c.soap) || soap_envelope_begin_in(c.soap) || soap_recv_header(c.soap) || soap_body_begin_in(c.soap)
                  ? c.soap->error
                  : soap_recv_fault(c.soap, 1),
              SOAP_OK);
    EXPECT_EQ(valt_vorn_soapcl_check_gsoap_unrecognized_method(c.soap), 1) << c.fault();
    EXPECT_EQ(requests(0).back().operation, "eventDownloadStatus");
}

TEST_F(DeviceSim, AKeptSenderSendsEventsOfAnyDeviceOverOneConnectionUntilTheServerEndsIt)
{
    // Three messages on a connection, then the receiver ends it. The sender has to notice that and
    // connect again.
    Receiver receiver(3);
    ASSERT_FALSE(receiver.url.empty());
    vorn_device_sim_event_sender *sender = nullptr;
    ASSERT_EQ(vorn_device_sim_open_event_sender(sim, 2, receiver.url, &sender), VALT_OK);
    vorn_device_sim_event_result result;
    for (uint32_t n = 0; n < 7; ++n) {
        // The sender was opened for device 2, while the events are those of devices 0, 1, 2, 0 and
        // so on. Their ids change, but the address they come from stays that of device 2.
        ASSERT_EQ(vorn_device_sim_send_kept_event(sender, n % 3, "eventVornHeartbeatStatus", "", &result), VALT_OK) << n;
        EXPECT_EQ(result.soap_error, SOAP_OK) << n << ": " << result.fault;
    }
    // a fault ends the connection: the next event goes over a new one
    receiver.answer_next_with_fault("Invalid data");
    ASSERT_EQ(vorn_device_sim_send_kept_event(sender, 0, "eventVornHeartbeatStatus", "", &result), VALT_OK);
    EXPECT_EQ(result.soap_error, SOAP_SVR_FAULT);
    ASSERT_EQ(vorn_device_sim_send_kept_event(sender, 1, "eventVornHeartbeatStatus", "", &result), VALT_OK);
    EXPECT_EQ(result.soap_error, SOAP_OK) << result.fault;
    EXPECT_EQ(vorn_device_sim_send_kept_event(sender, 0, "eventNothing", "", &result), VALT_ERR_INVALID);
    // Events 0 to 2 and 3 to 5 fill two connections. Event 6 and the faulted event 7 share the
    // third, and event 8 needs a fourth. The refused eventNothing opens none.
    EXPECT_EQ(vorn_device_sim_event_sender_connections(sender), 4u);
    vorn_device_sim_close_event_sender(sender);

    const std::vector<Receiver::Message> got = receiver.messages();
    ASSERT_EQ(got.size(), 9u);
    for (size_t n = 0; n < got.size(); ++n) {
        EXPECT_EQ(got[n].type, SOAP_TYPE_tamsu__eventVornHeartbeatStatus) << n;
        EXPECT_EQ(got[n].peer, identity(2).address) << n;
        // The first seven events went round the devices, so event 5 is from device 2. The last two
        // were sent for devices 0 and 1, which n - 7 gives for 7 and 8.
        EXPECT_EQ(got[n].unique_id, identity(n < 7 ? n % 3 : n - 7).unique_id) << n;
    }
    // three messages a connection, as the receiver keeps them; the fault ended the third early
    for (size_t n : {1, 2, 4, 5}) {
        EXPECT_EQ(got[n].peer_port, got[n - 1].peer_port) << n;
    }
    for (size_t n : {3, 6, 8}) {
        EXPECT_NE(got[n].peer_port, got[n - 1].peer_port) << n;
    }
}

TEST_F(DeviceSim, CommandLanguage)
{
    // Each command's answer ends in a line that starts with "ok" or "error", after which a client
    // of the control socket can stop reading.
    EXPECT_EQ(command("count"), "ok 3\n");
    EXPECT_EQ(command("fault 0 getLabel fault text=\"Bad thing\" receiver=1 count=1"), "ok\n");
    EXPECT_EQ(command("identity 1 host_name=\"lab host\" type=host"), "ok\n");
    EXPECT_NE(command("identity 1").find("type=host address=\"" + address(3) + "\""), std::string::npos);
    EXPECT_NE(command("identity 1").find("host_name=\"lab host\""), std::string::npos);
    // The fault set above is still waiting, so the first getLabel gets "Bad thing" and only the
    // second shows this stored name.
    EXPECT_EQ(command("setting 0 Label \"<p><tamsuDeviceName>front desk</tamsuDeviceName></p>\""), "ok\n");
    {
        Client c;
        tamsu__getLabelResponse label;
        EXPECT_EQ(soap_call_tamsu__getLabel(c.soap, urls[0].c_str(), "", &label), SOAP_SVR_FAULT);
        EXPECT_EQ(c.fault(), "Bad thing");
        ASSERT_EQ(soap_call_tamsu__getLabel(c.soap, urls[0].c_str(), "", &label), SOAP_OK);
        EXPECT_EQ(text(label.labelParams->tamsuDeviceName), "front desk");
    }
    const std::string log = command("log 0 getLabel");
    EXPECT_EQ(log.rfind("request 1 69 getLabel ", 0), 0u) << log;
    // The closing line counts the requests listed: the faulted one and the normal one.
    EXPECT_NE(log.find("\nok 2\n"), std::string::npos) << log;
    // Two getLabel requests are in the log already, so this returns without waiting. The next
    // command asks for a third request of any operation, which does not come within its 10 ms.
    EXPECT_EQ(command("wait 0 getLabel 2 1000"), "ok\n");
    EXPECT_EQ(command("wait 0 - 3 10"), "error -504\n");
    EXPECT_EQ(command("bogus"), "error -501\n");
    EXPECT_EQ(command("setting 0 NoSuchSetting"), "error -501\n");
    EXPECT_EQ(command("setting 0 Label \"<p><unclosed>\""), "error -501\n");
    // Only devices 0 to 2 exist at this point.
    EXPECT_EQ(command("present 7 0"), "error -501\n");
    // The new device gets the next index, 3. It is added as a host, so the getHostIdentity body
    // asked for after it exists.
    EXPECT_EQ(command("add address=" + address(9) + " type=host").rfind("ok 3 " + address(9), 0), 0u);
    EXPECT_EQ(command("body 3 getHostIdentity").rfind("ok \"<tamsu:getHostIdentityResponse", 0), 0u);
    // the request is read (and logged), the connection reset without an answer
    EXPECT_EQ(command("fault 0 getLabel drop count=1"), "ok\n");
    Client c;
    tamsu__getLabelResponse label;
    EXPECT_NE(soap_call_tamsu__getLabel(c.soap, urls[0].c_str(), "", &label), SOAP_OK);
    // The count goes from 2 to 3 although the client got no answer.
    EXPECT_NE(command("log 0 getLabel").find("\nok 3\n"), std::string::npos);
}

// The program, in a process of its own, driven over its control socket.
TEST(DeviceSimProgram, ServesDevicesAndTakesCommandsOverItsControlSocket)
{
    ASSERT_FALSE(certs().dir.empty());
    // The program is given only the name of this variable and reads the pass phrase from the
    // environment it inherits, so the variable has to be set before the program starts.
    setenv("VORN_SIM_TEST_PASS", certs().pass.c_str(), 1);
    SimProgram program({VORN_SIM_PROGRAM, "--cert", certs().file("server.pem"), "--key-password-env", "VORN_SIM_TEST_PASS",
                        "--clients", "1", "--hosts", "1", "--first-address", address(2), "--keep-alive"},
                       certs().file("control.sock"));
    EXPECT_EQ(program.ready_line(), "ready 2\n");
    ASSERT_TRUE(program.ready());
    const std::string who = program.ask("identity 1");
    EXPECT_EQ(who.rfind("ok type=host address=\"" + address(3) + "\"", 0), 0u) << who;
    // Without receiver=1 the fault blames the sender, which the client below sees as
    // SOAP_CLI_FAULT.
    EXPECT_EQ(program.ask("fault 1 getIdentity fault text=nope count=1"), "ok\n");
    {
        Client c;
        tamsu__getIdentityResponse r;
        // No --port was given, so the devices listen on the configuration's default port.
        const std::string host = "https://" + address(3) + ":50000";
        EXPECT_EQ(soap_call_tamsu__getIdentity(c.soap, host.c_str(), "", &r), SOAP_CLI_FAULT);
        ASSERT_EQ(soap_call_tamsu__getIdentity(c.soap, host.c_str(), "", &r), SOAP_OK) << c.fault();
        EXPECT_NE(who.find("unique_id=\"" + text(r.identityParams->uniqueId) + "\""), std::string::npos);
    }
    EXPECT_NE(program.ask("log 1").find("ok 2\n"), std::string::npos);
    // with --keep-alive a series goes over one connection, the log's connection field says so
    EXPECT_EQ(program.ask("clear-log 1"), "ok\n");
    {
        // One client for both calls, since keep-alive can only be seen when the same context sends
        // again.
        Client c;
        tamsu__getIdentityResponse r;
        const std::string host = "https://" + address(3) + ":50000";
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(soap_call_tamsu__getIdentity(c.soap, host.c_str(), "", &r), SOAP_OK) << c.fault();
    }
    std::vector<std::string> connection_fields;
    std::istringstream lines(program.ask("log 1"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        // Splits the log line at white space. The seventh word is the number of the connection,
        // and the length is checked before it is read.
        std::vector<std::string> w{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
        if (w.size() > 6 && w[0] == "request")
            connection_fields.push_back(w[6]);
    }
    ASSERT_EQ(connection_fields.size(), 2u);
    EXPECT_EQ(connection_fields[0], connection_fields[1]);
    EXPECT_EQ(program.ask("quit"), "ok\n");
    // A zero status shows that "quit" led through the normal end of main.
    EXPECT_EQ(program.wait(), 0);
}

// ---- what the managers need of a device --------------------------------------------------------

// Devices on a reserved port of this test process's own instead of the device port.
class DeviceSimForManagers : public DeviceSim {
protected:
    void SetUp() override
    {
        // The port has to be chosen before the base class's SetUp, which creates the simulator
        // with it. Tests of this fixture can then run while something else holds the usual device
        // port.
        const int port = vorn_test::reserve_port();
        ASSERT_NE(port, 0) << "no reserved port was left";
        port_ = static_cast<uint16_t>(port);
        DeviceSim::SetUp();
    }

    // The device's event target: the Operation setting's vornAddress.
    void send_events_to(uint32_t device, const std::string &url)
    {
        // Reads the whole record, changes one element and writes it back, because setting a record
        // replaces all of it and the other values should stay as they were.
        std::string operation;
        ASSERT_EQ(vorn_device_sim_get_setting(sim, device, "Operation", &operation), VALT_OK);
        ASSERT_TRUE(vorn_device_sim_xml_replace(&operation, "vornAddress", url));
        ASSERT_EQ(vorn_device_sim_set_setting(sim, device, "Operation", operation), VALT_OK);
    }
};

TEST_F(DeviceSimForManagers, SessionsFollowStartStopAndProcessorReset)
{
    Client c;
    ASSERT_TRUE(c.ok);
    const char *url = urls[0].c_str();
    auto state = [&] {
        tamsu__getSessionStateResponse r;
        EXPECT_EQ(soap_call_tamsu__getSessionState(c.soap, url, "", &r), SOAP_OK) << c.fault();
        // A missing record counts as "not connected", so a broken answer cannot pass for a running
        // session.
        return r.sessionStateParams != nullptr && r.sessionStateParams->connected == true_;
    };
    auto peer = [&] {
        tamsu__getConnectedSessionInfoResponse r;
        EXPECT_EQ(soap_call_tamsu__getConnectedSessionInfo(c.soap, url, "", &r), SOAP_OK) << c.fault();
        if (r.connectedSessionInfoParams == nullptr || r.connectedSessionInfoParams->peer == nullptr) {
            return std::string("(none)");
        }
        const tamsu__connectedSessionInfoParamsType *info = r.connectedSessionInfoParams;
        // Gives "awake" or "asleep", the peer's address and its MAC address. Without a session
        // both are empty and only the separating spaces are left, which is the "awake  " expected
        // below.
        return std::string(info->sleeping == true_ ? "asleep " : "awake ") + text(info->peer->address) + " " +
               text(info->peer->macAddr);
    };
    EXPECT_FALSE(state()) << "no session before one is started";
    EXPECT_EQ(peer(), "awake  ");

    tamsu__peerParamsType host;
    std::string peer_address = address(4);
    // The binding wants a writable pointer, which a std::string's own buffer gives. The string
    // must live as long as host is used, and the session is started twice from it.
    host.address = &peer_address[0];
    host.macAddr = const_cast<char *>("02:00:7f:00:00:04");
    tamsu__startSessionParamsType start;
    start.peer = &host;
    start.enableAudio = true_;
    start.enableDualMonitor = true_;
    tamsu__startSessionResponse started;
    ASSERT_EQ(soap_call_tamsu__startSession(c.soap, url, "", &start, &started), SOAP_OK) << c.fault();
    EXPECT_TRUE(state());
    EXPECT_EQ(peer(), "awake " + peer_address + " 02:00:7f:00:00:04");
    {  // the other devices keep their own state
        tamsu__getSessionStateResponse r;
        ASSERT_EQ(soap_call_tamsu__getSessionState(c.soap, urls[1].c_str(), "", &r), SOAP_OK);
        EXPECT_EQ(r.sessionStateParams->connected, false_);
    }

    tamsu__stopSessionParamsType stop;
    stop.reason = const_cast<char *>("no peer configured");
    tamsu__stopSessionResponse stopped;
    ASSERT_EQ(soap_call_tamsu__stopSession(c.soap, url, "", &stop, &stopped), SOAP_OK) << c.fault();
    EXPECT_FALSE(state());
    EXPECT_EQ(peer(), "awake  ");
    std::string reason;
    for (const vorn_device_sim_request &r : requests(0)) {
        // Keeps the reason of the last stopSession in the log, and stays empty if there was none.
        reason = r.operation == "stopSession" ? vorn_device_sim_xml_text(r.xml, "reason") : reason;
    }
    EXPECT_EQ(reason, "no peer configured") << "the reason is logged";

    // A sleeping session (as a test sets it) is ended by a processor reset like any other.
    ASSERT_EQ(soap_call_tamsu__startSession(c.soap, url, "", &start, &started), SOAP_OK);
    std::string info;
    // The session has to be started first: the record changed here then holds the peer, and only
    // its sleeping value is replaced.
    ASSERT_EQ(vorn_device_sim_get_setting(sim, 0, "ConnectedSessionInfo", &info), VALT_OK);
    ASSERT_TRUE(vorn_device_sim_xml_replace(&info, "sleeping", "true"));
    ASSERT_EQ(vorn_device_sim_set_setting(sim, 0, "ConnectedSessionInfo", info), VALT_OK);
    EXPECT_EQ(peer(), "asleep " + peer_address + " 02:00:7f:00:00:04");
    tamsu__resetTamsuProcessorResponse reset;
    ASSERT_EQ(soap_call_tamsu__resetTamsuProcessor(c.soap, url, "", &reset), SOAP_OK) << c.fault();
    // The reset ends the session and clears its peer just as stopSession did above, sleeping or
    // not.
    EXPECT_FALSE(state());
    EXPECT_EQ(peer(), "awake  ");
}

TEST_F(DeviceSimForManagers, HostPowerControlSetsThePowerStatusAndPowerCommandsAreLogged)
{
    Client c;
    ASSERT_TRUE(c.ok);
    const char *host = urls[2].c_str();
    // Which power status the host reports after each command. The soft and the hard form of S5
    // give the same status. No two neighbouring rows expect the same status, so one left over from
    // the row before would be noticed.
    const struct {
        tamsu__hostProcessorPowerControlType control;
        tamsu__hostProcessorPowerStatusType status;
    } cases[] = {
        {tamsu__hostProcessorPowerControlType__hostPowerControlS3, tamsu__hostProcessorPowerStatusType__hostPowerStatusS3},
        {tamsu__hostProcessorPowerControlType__hostPowerControlS5Soft, tamsu__hostProcessorPowerStatusType__hostPowerStatusS5},
        {tamsu__hostProcessorPowerControlType__hostPowerControlS0, tamsu__hostProcessorPowerStatusType__hostPowerStatusS0},
        {tamsu__hostProcessorPowerControlType__hostPowerControlS5Hard, tamsu__hostProcessorPowerStatusType__hostPowerStatusS5},
        {tamsu__hostProcessorPowerControlType__hostPowerControlS1, tamsu__hostProcessorPowerStatusType__hostPowerStatusS1},
    };
    for (const auto &k : cases) {
        tamsu__hostProcessorPowerControlParamsType control;
        control.setting = k.control;
        tamsu__setHostProcessorPowerControlResponse set;
        ASSERT_EQ(soap_call_tamsu__setHostProcessorPowerControl(c.soap, host, "", &control, &set), SOAP_OK) << c.fault();
        tamsu__getHostProcessorPowerStatusResponse status;
        ASSERT_EQ(soap_call_tamsu__getHostProcessorPowerStatus(c.soap, host, "", &status), SOAP_OK) << c.fault();
        ASSERT_NE(status.hostProcessorPowerStatusParams, nullptr);
        EXPECT_EQ(status.hostProcessorPowerStatusParams->status, k.status) << k.control;
    }
    tamsu__clientPowerControlParamsType off;
    off.setting = tamsu__clientPowerControlType__clientPowerControlOff;
    tamsu__setClientPowerControlResponse powered;
    ASSERT_EQ(soap_call_tamsu__setClientPowerControl(c.soap, urls[0].c_str(), "", &off, &powered), SOAP_OK) << c.fault();
    tamsu__resetHostProcessorResponse reset;
    ASSERT_EQ(soap_call_tamsu__resetHostProcessor(c.soap, host, "", &reset), SOAP_OK) << c.fault();
    // For these two commands the test looks only at the log: that they arrived, and for the first
    // one with which setting.
    EXPECT_EQ(requests(0).back().operation, "setClientPowerControl");
    EXPECT_EQ(vorn_device_sim_xml_text(requests(0).back().xml, "setting"), "clientPowerControlOff");
    EXPECT_EQ(requests(2).back().operation, "resetHostProcessor");
}

TEST_F(DeviceSimForManagers, SecondaryAttributesPerDeviceAndPasswordProtection)
{
    Client c;
    ASSERT_TRUE(c.ok);
    // The largest value that 32 bits hold, which would come back changed if it passed through a
    // signed or narrower type on its way.
    ASSERT_EQ(vorn_device_sim_set_attrib(sim, 0, "sessionLostTimeout", 4294967295u), VALT_OK);
    // The characters <, > and & have to be escaped in the stored XML and in the answer. The client
    // must get back exactly the original text.
    ASSERT_EQ(vorn_device_sim_set_string_attrib(sim, 0, "snmpCommunityName", "a <b> & c"), VALT_OK);
    EXPECT_EQ(vorn_device_sim_set_attrib(sim, 7, "x", 1), VALT_ERR_INVALID);
    tamsu__secondaryAttribNameParamsType name;
    name.name = const_cast<char *>("sessionLostTimeout");
    tamsu__getSecondaryAttribResponse numeric;
    ASSERT_EQ(soap_call_tamsu__getSecondaryAttrib(c.soap, urls[0].c_str(), "", &name, &numeric), SOAP_OK) << c.fault();
    EXPECT_EQ(numeric.secondaryAttribParams->value, 4294967295u);
    EXPECT_EQ(soap_call_tamsu__getSecondaryAttrib(c.soap, urls[1].c_str(), "", &name, &numeric), SOAP_CLI_FAULT)
        << "another device does not know it";
    EXPECT_EQ(c.fault(), "sessionLostTimeout not supported!");
    tamsu__secondaryStringAttribNameParamsType string_name;
    string_name.name = const_cast<char *>("snmpCommunityName");
    tamsu__getSecondaryStringAttribResponse string_value;
    ASSERT_EQ(soap_call_tamsu__getSecondaryStringAttrib(c.soap, urls[0].c_str(), "", &string_name, &string_value), SOAP_OK);
    EXPECT_EQ(text(string_value.secondaryStringAttribParams->value), "a <b> & c");

    // Protected (also without the attribute): only the device's password passes.
    vorn_device_sim_identity id = identity(1);
    // The identity is read, changed and written back whole, so the device keeps its other values.
    id.password = "right";
    ASSERT_EQ(vorn_device_sim_set_identity(sim, 1, id), VALT_OK);
    auto check = [&](const char *password) {
        tamsu__checkPasswordParamsType p;
        p.password = const_cast<char *>(password);
        tamsu__checkPasswordResponse r;
        return soap_call_tamsu__checkPassword(c.soap, urls[1].c_str(), "", &p, &r);
    };
    // The rows depend on their order: the two without the attribute come first, as it is never
    // removed once set. With protection 1 the password is compared, and with 0 any password
    // passes, even an empty one.
    const struct {
        int protection;  // -1: no attribute
        const char *password;
        int rc;
    } cases[] = {{-1, "right", SOAP_OK}, {-1, "wrong", SOAP_CLI_FAULT}, {1, "wrong", SOAP_CLI_FAULT},
                 {1, "right", SOAP_OK},  {0, "wrong", SOAP_OK},         {0, "", SOAP_OK}};
    for (const auto &k : cases) {
        if (k.protection >= 0) {
            ASSERT_EQ(vorn_device_sim_set_attrib(sim, 1, "enablePasswordProtection", static_cast<uint32_t>(k.protection)), VALT_OK);
        }
        EXPECT_EQ(check(k.password), k.rc) << "protection " << k.protection << ", password " << k.password;
        if (k.rc != SOAP_OK) {
            EXPECT_EQ(c.fault(), "Password mismatch!");
        }
    }
    EXPECT_EQ(command("attrib 2 clientSupportsRemotePowerOff 0"), "ok\n");
    EXPECT_EQ(command("string-attrib 2 versionRevision \"r 7\""), "ok\n");
    // Attribute values are unsigned, so a negative number is refused and not wrapped.
    EXPECT_EQ(command("attrib 2 x -1"), "error -501\n");
    EXPECT_EQ(vorn_device_sim_xml_text(command("setting 2 SecondaryStringAttrib/versionRevision"), "value"), "r 7");
}

// Downloads fetch from a real FTP server of the test and report to a real event receiver.
class DeviceSimDownloads : public DeviceSimForManagers {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ftp.ok()) << "the FTP test server (/usr/bin/python3 with pyftpdlib) did not start";
        // Has to be set before the base class's SetUp, which passes it to the simulator. The start
        // commands themselves name only a host, not a port.
        ftp_port_ = ftp.port;
        // A failed ASSERT inside the called SetUp returns from that function alone. This wrapper
        // stops here too, before the devices that were not created are used.
        ASSERT_NO_FATAL_FAILURE(DeviceSimForManagers::SetUp());
        ASSERT_FALSE(receiver.url.empty());
        for (uint32_t d = 0; d < 3; ++d) {
            send_events_to(d, receiver.url);
        }
        // 200,003 bytes, the size checked in the device's record and in the server's log. put
        // gives back a path that the tests use as the file to compare with.
        image = ftp.put("firmware/image.bin", std::string(200000, 'f') + "end");
        logo = ftp.put("logos/logo.bmp", "BM logo bytes");
    }

    // Sends a start command to the device; the SOAP result.
    int start(uint32_t device, bool firmware, const std::string &path, const std::string &file, const std::string &password,
              std::string host = "127.0.0.1", std::string user = "")
    {
        Client c;
        // host and user are taken by value so that their buffers can be handed to the binding as
        // writable pointers. An empty user means the server's own.
        user = user.empty() ? ftp.user : user;
        // The order is that of both generated constructors below: host, path, file name, user and
        // password. SOAP_OK means only that the device took the command, so tests wait for the
        // download's end separately.
        char *fields[] = {&host[0], const_cast<char *>(path.c_str()), const_cast<char *>(file.c_str()), &user[0],
                          const_cast<char *>(password.c_str())};
        if (firmware) {
            tamsu__startFirmwareDownloadResponse r;
            return soap_call_tamsu__startFirmwareDownload(
                c.soap, urls[device].c_str(), "",
                soap_new_set_tamsu__startFirmwareDownloadParamsType(c.soap, fields[0], fields[1], fields[2], fields[3], fields[4]), &r);
        }
        tamsu__startOsdLogoDownloadResponse r;
        return soap_call_tamsu__startOsdLogoDownload(
            c.soap, urls[device].c_str(), "",
            soap_new_set_tamsu__startOsdLogoDownloadParamsType(c.soap, fields[0], fields[1], fields[2], fields[3], fields[4]), &r);
    }
    std::vector<vorn_device_sim_download> downloads(uint32_t device)
    {
        std::vector<vorn_device_sim_download> list;
        EXPECT_EQ(vorn_device_sim_get_downloads(sim, device, &list), VALT_OK);
        return list;
    }

    FtpTestServer ftp;
    Receiver receiver;
    std::string image;
    std::string logo;
};

TEST_F(DeviceSimDownloads, FetchedFilesAreComparedAndReportedWithTheDownloadStatusEvent)
{
    // In these cases 0 stands for firmware fetched, 1 for firmware failed, 2 for a logo fetched
    // and 3 for a logo failed. A file with the wrong bytes is fetched without an FTP error and
    // still reported as failed.
    const struct {
        const char *what;
        bool firmware;
        const char *path;
        const char *file;
        bool right_password;
        std::string expected;  // the file the device compares with; "" for none
        int status;
        const char *ftp_error;  // the start of what failed in the fetch
        std::string user = "";  // "" for the server's user
    } cases[] = {
        {"firmware as expected", true, "firmware", "image.bin", true, image, 0, ""},
        {"logo as expected, path with a slash", false, "logos/", "logo.bmp", true, logo, 2, ""},
        {"firmware with other bytes", true, "firmware", "image.bin", true, logo, 1, ""},
        {"logo with no expected file", false, "logos", "logo.bmp", true, "", 2, ""},
        {"firmware not on the server", true, "firmware", "missing.bin", true, image, 1, "RETR firmware/missing.bin: 550"},
        {"logo with a wrong password", false, "logos", "logo.bmp", false, logo, 3, "login: 530"},
        // a user name that would smuggle a command to the server is refused before anything is sent
        {"firmware for a user with a line break", true, "firmware", "image.bin", true, image, 1, "a line break",
         ftp.user + "\r\nDELE firmware/image.bin"},
    };
    size_t sent = 0;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        vorn_device_sim_download_config config;
        config.expected_file = k.expected;
        ASSERT_EQ(vorn_device_sim_set_download(sim, 1, config), VALT_OK);
        // Counted before the command is sent. The same device runs every case, so the test waits
        // for one more download than it had and then looks at the last.
        const size_t n = downloads(1).size();
        ASSERT_EQ(start(1, k.firmware, k.path, k.file, k.right_password ? ftp.password : "not-it", "127.0.0.1", k.user), SOAP_OK);
        ASSERT_EQ(vorn_device_sim_wait_downloads(sim, 1, n + 1, 20000), VALT_OK);
        const vorn_device_sim_download d = downloads(1).back();
        EXPECT_EQ(d.operation, k.firmware ? "startFirmwareDownload" : "startOsdLogoDownload");
        // Ties the download to the request that started it in the device's log.
        EXPECT_EQ(d.sequence, requests(1).back().sequence);
        EXPECT_EQ(d.host, "127.0.0.1");
        EXPECT_EQ(d.filename, k.file);
        EXPECT_EQ(d.username, k.user.empty() ? ftp.user : k.user);
        // Only the start is compared, as the rest is the server's wording. For cases with an empty
        // ftp_error this holds for any text, so those rest on the status alone.
        EXPECT_EQ(d.ftp_error.rfind(k.ftp_error, 0), 0u) << d.ftp_error;
        EXPECT_EQ(d.status, k.status);
        // A fetch with no expected file set counts as matched, which is why the logo without one
        // is reported as done.
        EXPECT_EQ(d.matched, k.status == 0 || k.status == 2);
        EXPECT_EQ(d.event_rc, VALT_OK);
        EXPECT_EQ(d.event.soap_error, SOAP_OK) << d.event.fault;
        EXPECT_FALSE(d.stopped);
        ++sent;
        const std::vector<Receiver::Message> got = receiver.messages();
        // Exactly one event for each start command, whether the download succeeded or not.
        ASSERT_EQ(got.size(), sent);
        EXPECT_EQ(got.back().type, SOAP_TYPE_tamsu__eventDownloadStatus);
        EXPECT_EQ(got.back().download_status, k.status);
        EXPECT_EQ(got.back().peer, address(3)) << "from the device's own address";
        EXPECT_EQ(got.back().unique_id, identity(1).unique_id);
    }
    // The first case fetched the image: 200,000 bytes and "end".
    EXPECT_EQ(downloads(1)[0].bytes, 200003u);
    // The server saw the device log in from its own address and fetch the file; never the password.
    const std::string log = ftp.log();
    EXPECT_NE(log.find(address(3)), std::string::npos) << log;
    EXPECT_NE(log.find("RETR " + ftp.root + "/firmware/image.bin completed=1 bytes=200003"), std::string::npos) << log;
    EXPECT_EQ(log.find(ftp.password), std::string::npos);
}

TEST_F(DeviceSimDownloads, UnreportedStoppedAndUnreachableDownloads)
{
    // A device that never reports: the download is fetched and recorded, and no event comes.
    vorn_device_sim_download_config silent;
    silent.report = false;
    ASSERT_EQ(vorn_device_sim_set_download(sim, 0, silent), VALT_OK);
    ASSERT_EQ(start(0, true, "firmware", "image.bin", ftp.password), SOAP_OK);
    ASSERT_EQ(vorn_device_sim_wait_downloads(sim, 0, 1, 20000), VALT_OK);
    EXPECT_TRUE(downloads(0)[0].matched);
    // The status records what was reported, so it stays -1 when nothing is sent, although the file
    // came through and matched.
    EXPECT_EQ(downloads(0)[0].status, -1);

    // A stop command during the device's wait before its report: nothing is reported.
    vorn_device_sim_download_config slow;
    // Longer than the 20 seconds the test waits below, so a wait that succeeds proves that the
    // stop command ended the delay.
    slow.delay_ms = 60000;
    ASSERT_EQ(vorn_device_sim_set_download(sim, 2, slow), VALT_OK);
    ASSERT_EQ(start(2, true, "firmware", "image.bin", ftp.password), SOAP_OK);
    {
        Client c;
        tamsu__stopFirmwareDownloadParamsType stop;
        stop.reason = const_cast<char *>("timed out");
        tamsu__stopFirmwareDownloadResponse r;
        ASSERT_EQ(soap_call_tamsu__stopFirmwareDownload(c.soap, urls[2].c_str(), "", &stop, &r), SOAP_OK) << c.fault();
    }
    ASSERT_EQ(vorn_device_sim_wait_downloads(sim, 2, 1, 20000), VALT_OK) << "the stop cuts the wait short";
    EXPECT_TRUE(downloads(2)[0].stopped);
    EXPECT_EQ(downloads(2)[0].status, -1);

    // An address where no FTP server listens: the fetch fails and the device reports a failed logo.
    ASSERT_EQ(command("download 1 expected=" + logo), "ok\n");
    // Nothing listens on the FTP port at the address ending in 99, so the connection is refused at
    // once and no timeout has to pass.
    ASSERT_EQ(start(1, false, "logos", "logo.bmp", ftp.password, address(99)), SOAP_OK);
    ASSERT_EQ(vorn_device_sim_wait_downloads(sim, 1, 1, 20000), VALT_OK);
    EXPECT_EQ(downloads(1)[0].ftp_error, "connect: Connection refused");
    // One event in all: neither the silent device nor the stopped one has sent any.
    ASSERT_EQ(receiver.messages().size(), 1u);
    EXPECT_EQ(receiver.messages()[0].download_status, 3);
    const std::string listed = command("downloads 1");
    // After the operation come finished 1, no bytes, not matched, not stopped, status 3 for a
    // failed logo, the event's return code and the error. The final line counts the downloads
    // listed.
    EXPECT_EQ(listed, "download " + std::to_string(requests(1).back().sequence) +
                          " startOsdLogoDownload 1 0 0 0 3 0 \"connect: Connection refused\"\nok 1\n");
    EXPECT_EQ(command("download 1 delay=x"), "error -501\n");

    // Event log lines queued by command are served by getEventLog.
    EXPECT_EQ(command("event-log 1 \"first line\" second"), "ok\n");
    Client c;
    tamsu__getEventLogResponse log;
    ASSERT_EQ(soap_call_tamsu__getEventLog(c.soap, urls[1].c_str(), "", &log), SOAP_OK) << c.fault();
    ASSERT_NE(log.eventLogParams, nullptr);
    ASSERT_NE(log.eventLogParams->eventLog, nullptr);
    // The quotes keep "first line" together, so the command queued two entries and not three.
    ASSERT_EQ(log.eventLogParams->eventLog->__sizelog, 2);
    EXPECT_EQ(text(log.eventLogParams->eventLog->log[0].logString), "first line");
}

}  // namespace
