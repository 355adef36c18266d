// Device calls against the simulated device over TLS: the identity reads with their copy and check
// rules, the mapping of SOAP errors to result codes, every RPC identifier through the client
// handler to the device and back, argument refusals and device URLs, and hostile device answers,
// also from a standard TLS server that frames its answers in any way.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "dalocl_standard_server.h"
#include "dalocl_test_fixture.h"
#include "standard_streams_as_pipes.h"
#include "valt_vorn_dalocl_rpc_table.h"

namespace {

using namespace dalocl_test;

class Rpc : public LibraryTest {
  protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        device_ = add_device(0, &url_);
        ASSERT_EQ(VALT_OK, vorn_device_sim_get_identity(sim(), device_, &identity_));
    }

    // The device's answer to a get as the body content, changed by edit.
    std::string body(const std::string &operation, const std::function<void(std::string *)> &edit)
    {
        std::string xml;
        EXPECT_EQ(VALT_OK, vorn_device_sim_response_body(sim(), device_, operation, "", &xml));
        edit(&xml);
        return xml;
    }

    uint32_t device_ = 0;
    std::string url_;
    vorn_device_sim_identity identity_;
};

template <typename Record>
Record filled()
{
    Record record;
    std::memset(&record, 0x5a, sizeof record);
    return record;
}

TEST_F(Rpc, GetIdentityRoundTrip)
{
    auto identity = filled<valt_vorn_dalocl_identity_params>();
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_get_identity(handle_, url_.c_str(), &identity));
    EXPECT_EQ(identity_.unique_id, identity.unique_id);

    // 255 characters fit the field, 256 do not
    vorn_device_sim_identity changed = identity_;
    changed.unique_id = std::string(255, 'u');
    ASSERT_EQ(VALT_OK, vorn_device_sim_set_identity(sim(), device_, changed));
    ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_get_identity(handle_, url_.c_str(), &identity));
    EXPECT_EQ(changed.unique_id, identity.unique_id);
    changed.unique_id = std::string(256, 'v');
    ASSERT_EQ(VALT_OK, vorn_device_sim_set_identity(sim(), device_, changed));
    const size_t mark = log_mark();
    EXPECT_EQ(VALT_ERR_FAILURE, valt_vorn_dalocl_rpc_get_identity(handle_, url_.c_str(), &identity));
    EXPECT_EQ(1u, count(log_since(mark), "vorn_dalocl_client_rpc_get_identity failed: received string too long (" +
                                             changed.unique_id + ")"));
}

TEST_F(Rpc, GetProvisionedIdentityRoundTrip)
{
    for (const int32_t type : {0, 1}) {
        SCOPED_TRACE(type);
        std::string url;
        const uint32_t device = add_device(type, &url);
        vorn_device_sim_identity expected;
        ASSERT_EQ(VALT_OK, vorn_device_sim_get_identity(sim(), device, &expected));
        auto p = filled<valt_vorn_dalocl_provisioned_identity_params>();
        ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_get_provisioned_identity(handle_, url.c_str(), &p));
        EXPECT_EQ(expected.mac_addr, p.mac_addr);
        EXPECT_EQ(expected.serial, p.serial);
        EXPECT_EQ(expected.hardware_version, p.version);
        EXPECT_EQ(expected.firmware_version, p.firmware_version);
        EXPECT_EQ(expected.firmware_build_id, p.firmware_build_id);
        EXPECT_EQ(expected.firmware_build_date, p.firmware_build_date);
        EXPECT_EQ(expected.firmware_build_time, p.firmware_build_time);
        EXPECT_EQ(expected.processor_rev, p.tamsu_processor_rev);
        EXPECT_EQ(static_cast<uint32_t>(type), p.device_type);
    }
}

TEST_F(Rpc, GetProvisionedIdentityChecks)
{
    // a device type outside client and host, after the eight strings are written
    set_fault(device_, "getProvisionedId", raw_body(body("getProvisionedId", [](std::string *xml) {
                  ASSERT_TRUE(vorn_device_sim_xml_replace(xml, "deviceType", "2"));
              })));
    auto p = filled<valt_vorn_dalocl_provisioned_identity_params>();
    size_t mark = log_mark();
    EXPECT_EQ(VALT_ERR_FAILURE, valt_vorn_dalocl_rpc_get_provisioned_identity(handle_, url_.c_str(), &p));
    EXPECT_EQ(1u, count(log_since(mark), "soap_call_tamsu__getProvisionedId returned invalid deviceType 2"));
    EXPECT_EQ(identity_.mac_addr, p.mac_addr);
    EXPECT_EQ(identity_.processor_rev, p.tamsu_processor_rev);

    // a string that does not fit stops the copy there: the fields before it are written, the ones
    // after it are not
    const std::string long_serial(300, 's');
    set_fault(device_, "getProvisionedId", raw_body(body("getProvisionedId", [&](std::string *xml) {
                  ASSERT_TRUE(vorn_device_sim_xml_replace(xml, "serial", long_serial));
              })));
    p = filled<valt_vorn_dalocl_provisioned_identity_params>();
    mark = log_mark();
    EXPECT_EQ(VALT_ERR_FAILURE, valt_vorn_dalocl_rpc_get_provisioned_identity(handle_, url_.c_str(), &p));
    EXPECT_EQ(1u, count(log_since(mark), "vorn_dalocl_client_rpc_get_provisioned_identity failed: "
                                         "received string too long (" + long_serial + ")"));
    EXPECT_EQ(identity_.mac_addr, p.mac_addr);
    EXPECT_EQ(0x5a5a5a5au, p.device_type);

    // an answer without its parameters
    set_fault(device_, "getProvisionedId", raw_body("<tamsu:getProvisionedIdResponse/>"));
    mark = log_mark();
    EXPECT_EQ(VALT_ERR_FAILURE, valt_vorn_dalocl_rpc_get_provisioned_identity(handle_, url_.c_str(), &p));
    EXPECT_EQ(1u, count(log_since(mark), "vorn_dalocl_client_rpc_get_provisioned_identity failed: the response has no "
                                         "provisionedIdParams"));
}

// One row of the result mapping: a fault on the device, the call, the result and the log.
struct Mapping {
    const char *name;
    const char *operation;                    // where the fault goes ("" for none)
    std::function<void(uint32_t device)> arrange;  // instead of a fault
    vorn_device_sim_fault fault;
    std::function<int32_t(valt_vorn_dalocl_handle, const char *url)> call;
    int32_t result;
    const char *failure_line;  // "" when no failure line may be logged
};

int32_t get_identity(valt_vorn_dalocl_handle h, const char *url)
{
    valt_vorn_dalocl_identity_params p;
    return valt_vorn_dalocl_rpc_get_identity(h, url, &p);
}
int32_t get_host_identity(valt_vorn_dalocl_handle h, const char *url)
{
    valt_vorn_dalocl_host_identity_params p;
    return valt_vorn_dalocl_rpc_get_host_identity(h, url, &p);
}
int32_t check_password(valt_vorn_dalocl_handle h, const char *url)
{
    valt_vorn_dalocl_password_params p{"not the device's"};
    return valt_vorn_dalocl_rpc_check_password(h, url, &p);
}
int32_t get_secondary_attrib(valt_vorn_dalocl_handle h, const char *url)
{
    valt_vorn_dalocl_secondary_attrib_params p{};
    return valt_vorn_dalocl_rpc_get_secondary_attrib(h, url, &p);
}
int32_t set_secondary_string_attrib(valt_vorn_dalocl_handle h, const char *url)
{
    valt_vorn_dalocl_secondary_string_attrib_params p{};
    return valt_vorn_dalocl_rpc_set_secondary_string_attrib(h, url, &p);
}

vorn_device_sim_fault unknown_operation()
{
    vorn_device_sim_fault fault;
    fault.kind = VORN_DEVICE_SIM_FAULT_UNKNOWN_OPERATION;
    return fault;
}

vorn_device_sim_fault silence()
{
    vorn_device_sim_fault fault;
    fault.delay_ms = 8000;  // beyond the library's 3 s receive time-out
    return fault;
}

TEST_F(Rpc, SoapErrorsMapToResultCodes)
{
    const vorn_device_sim_fault none;
    const auto absent = [](uint32_t device) { ASSERT_EQ(VALT_OK, vorn_device_sim_set_present(sim(), device, false)); };
    const Mapping cases[] = {
        {"unreachable device", "", absent, none, get_identity, VALT_ERR_TIMEOUT, "soap_call_tamsu__getIdentity failed"},
        {"device does not answer", "getIdentity", nullptr, silence(), get_identity, VALT_ERR_TIMEOUT,
         "soap_call_tamsu__getIdentity failed"},
        {"unknown operation", "getIdentity", nullptr, unknown_operation(), get_identity, VALT_ERR_NOT_SUPPORTED,
         "soap_call_tamsu__getIdentity failed"},
        // a client has no host: the device's answer, not a failure
        {"host identity not available", "", nullptr, none, get_host_identity, VALT_ERR_NOT_FOUND, ""},
        {"host identity text as a Sender fault", "getHostIdentity", nullptr,
         soap_fault(false, "host unique id not available!"), get_host_identity, VALT_ERR_FAILURE,
         "soap_call_tamsu__getHostIdentity failed"},
        {"host identity other Receiver fault", "getHostIdentity", nullptr, soap_fault(true, "host unique id not available"),
         get_host_identity, VALT_ERR_FAILURE, "soap_call_tamsu__getHostIdentity failed"},
        {"password mismatch", "", nullptr, none, check_password, VALT_ERR_PASSWORD, "soap_call_tamsu__checkPassword failed"},
        {"password mismatch within a text", "checkPassword", nullptr,
         soap_fault(true, "check failed: Password mismatch! (2 tries left)"), check_password, VALT_ERR_PASSWORD,
         "soap_call_tamsu__checkPassword failed"},
        {"attribute not supported", "", nullptr, none, get_secondary_attrib, VALT_ERR_NOT_SUPPORTED,
         "soap_call_tamsu__getSecondaryAttrib failed"},
        {"string attribute not supported", "setSecondaryStringAttrib", nullptr,
         soap_fault(false, "enableFoo not supported!"), set_secondary_string_attrib, VALT_ERR_NOT_SUPPORTED,
         "soap_call_tamsu__setSecondaryStringAttrib failed"},
        {"not supported as a Receiver fault", "getSecondaryAttrib", nullptr, soap_fault(true, "x not supported!"),
         get_secondary_attrib, VALT_ERR_FAILURE, "soap_call_tamsu__getSecondaryAttrib failed"},
        {"not supported elsewhere", "getIdentity", nullptr, soap_fault(false, "x not supported!"), get_identity,
         VALT_ERR_FAILURE, "soap_call_tamsu__getIdentity failed"},
        {"any other fault", "getIdentity", nullptr, soap_fault(true, "busy"), get_identity, VALT_ERR_FAILURE,
         "soap_call_tamsu__getIdentity failed"},
    };
    for (const Mapping &t : cases) {
        SCOPED_TRACE(t.name);
        std::string url;
        const uint32_t device = add_device(0, &url);
        if (t.arrange)
            t.arrange(device);
        if (*t.operation)
            set_fault(device, t.operation, t.fault);
        const size_t mark = log_mark();
        EXPECT_EQ(t.result, t.call(handle_, url.c_str()));
        const std::string log = log_since(mark);
        if (*t.failure_line) {
            EXPECT_EQ(1u, count(log, t.failure_line)) << log;
        } else {
            EXPECT_EQ(0u, count(log, "failed")) << log;
        }
    }
}

// Every identifier reaches the device under its operation and comes back through the handler.
TEST_F(Rpc, EveryIdentifierReachesTheDeviceAndComesBack)
{
    for (const vorn_dalocl_rpc_info &row : vorn_dalocl_rpc_table) {
        SCOPED_TRACE(row.function);
        ASSERT_EQ(VALT_OK, vorn_device_sim_clear_requests(sim(), device_));
        AnyRecord record;
        EXPECT_EQ(zero_record_result(row.id), rpc_calls[row.id](handle_, url_.c_str(), record.bytes));
        const std::vector<vorn_device_sim_request> log = requests(device_);
        ASSERT_EQ(1u, log.size());
        EXPECT_EQ(static_cast<int32_t>(row.id), log[0].rpc_id);
        EXPECT_EQ(row.operation, log[0].operation);
    }
}

TEST_F(Rpc, NullArgumentsSendNothing)
{
    for (const vorn_dalocl_rpc_info &row : vorn_dalocl_rpc_table) {
        SCOPED_TRACE(row.function);
        AnyRecord record;
        EXPECT_EQ(VALT_ERR_NULL, rpc_calls[row.id](handle_, nullptr, record.bytes));
        if (row.direction != VALT_VORN_DALOCL_RPC_DIRECTION_NONE) {
            EXPECT_EQ(VALT_ERR_NULL, rpc_calls[row.id](handle_, url_.c_str(), nullptr));
        }
    }
    EXPECT_TRUE(requests(device_).empty());
}

// Answers no device should send: each gives a result code and a line in the log, never a crash.
struct Hostile {
    const char *name;
    const char *operation;
    std::function<vorn_device_sim_fault(Rpc &)> fault;
    std::function<int32_t(valt_vorn_dalocl_handle, const char *)> call;
    int32_t result;
    const char *line;
};

vorn_device_sim_fault raw_message(const std::string &text)
{
    vorn_device_sim_fault fault;
    fault.kind = VORN_DEVICE_SIM_FAULT_RAW_MESSAGE;
    fault.text = text;
    return fault;
}

int32_t get_inventory(valt_vorn_dalocl_handle h, const char *url)
{
    static valt_vorn_dalocl_inventory_params p;
    return valt_vorn_dalocl_rpc_get_inventory(h, url, &p);
}

std::string identity_body(const std::string &unique_id)
{
    return "<tamsu:getIdentityResponse><identityParams><uniqueId>" + unique_id +
           "</uniqueId></identityParams></tamsu:getIdentityResponse>";
}

std::string nested(size_t depth)
{
    std::string open, close;
    for (size_t i = 0; i < depth; ++i) {
        open += "<junk>";
        close += "</junk>";
    }
    return "<tamsu:getIdentityResponse><identityParams>" + open + close +
           "<uniqueId>x</uniqueId></identityParams></tamsu:getIdentityResponse>";
}

std::string huge_inventory(size_t entries)
{
    std::string items;
    for (size_t i = 0; i < entries; ++i)
        items += "<usbDeviceAttached><portNum>1</portNum></usbDeviceAttached>";
    return "<tamsu:getInventoryResponse><inventoryParams><usbDevicesAttached>" + items +
           "</usbDevicesAttached></inventoryParams></tamsu:getInventoryResponse>";
}

TEST_F(Rpc, HostileAnswersGiveAResultAndALogLine)
{
    const Hostile cases[] = {
        {"string beyond the field", "getIdentity", [](Rpc &) { return raw_body(identity_body(std::string(5000, 'x'))); },
         get_identity, VALT_ERR_FAILURE, "vorn_dalocl_client_rpc_get_identity failed: received string too long"},
        {"string beyond the context's limit", "getIdentity",
         [](Rpc &) { return raw_body(identity_body(std::string(300 * 1024, 'x'))); }, get_identity, VALT_ERR_FAILURE,
         "soap_call_tamsu__getIdentity failed"},
        {"array beyond the context's limit", "getInventory", [](Rpc &) { return raw_body(huge_inventory(9000)); },
         get_inventory, VALT_ERR_FAILURE, "soap_call_tamsu__getInventory failed"},
        {"message beyond the context's limit", "getIdentity",
         [](Rpc &) { return raw_body(identity_body("x") + "<!--" + std::string(5 * 1024 * 1024, '-') + "-->"); },
         get_identity, VALT_ERR_FAILURE, "soap_call_tamsu__getIdentity failed"},
        {"garbage instead of XML", "getIdentity",
         [](Rpc &) {
             return raw_message("HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\nContent-Length: 9\r\n\r\n<<<garbage");
         },
         get_identity, VALT_ERR_FAILURE, "soap_call_tamsu__getIdentity failed"},
        {"a closed connection", "getIdentity",
         [](Rpc &) {
             vorn_device_sim_fault fault;
             fault.kind = VORN_DEVICE_SIM_FAULT_CLOSE;
             return fault;
         },
         get_identity, VALT_ERR_FAILURE, "soap_call_tamsu__getIdentity failed"},
        {"no answer at all", "getInventory", [](Rpc &) { return silence(); }, get_inventory, VALT_ERR_TIMEOUT,
         "soap_call_tamsu__getInventory failed"},
    };
    for (const Hostile &t : cases) {
        SCOPED_TRACE(t.name);
        set_fault(device_, t.operation, t.fault(*this));
        const size_t mark = log_mark();
        EXPECT_EQ(t.result, t.call(handle_, url_.c_str()));
        EXPECT_EQ(1u, count(log_since(mark), t.line));
        ASSERT_EQ(VALT_OK, vorn_device_sim_clear_faults(sim(), device_));
    }
    // unknown elements nested deeper than anything the schema has are skipped, not recursed into
    set_fault(device_, "getIdentity", raw_body(nested(100000)));
    auto identity = filled<valt_vorn_dalocl_identity_params>();
    EXPECT_EQ(VALT_OK, valt_vorn_dalocl_rpc_get_identity(handle_, url_.c_str(), &identity));
    EXPECT_STREQ("x", identity.unique_id);
    ASSERT_EQ(VALT_OK, vorn_device_sim_clear_faults(sim(), device_));
    // and the device is still served normally
    EXPECT_EQ(VALT_OK, get_identity(handle_, url_.c_str()));
}

// ---- endpoint addresses and requests refused before sending -----------------------------------

TEST_F(Rpc, OnlyHttpsAddressesOfAHostAreUsed)
{
    const std::string port = url_.substr(url_.rfind(':'));
    const std::string refused[] = {
        "",
        "http://127.0.0.5:50000",
        "ftp://127.0.0.5:50000",
        "https://",
        "https://:50000",
        "https://:50000/",
        "https://127.0.0.5:",
        "https://127.0.0.5:/",
        "https://127.0.0.5:0",
        "https://127.0.0.5:65536",
        "https://127.0.0.5:50000?x",
        "https://256.0.0.5:50000",
        "https://127.0.0:50000",
        "https://-device.example:50000",
        "https://device..example:50000",
        "https://device_1.example:50000",
        "https://admin:hunter2@127.0.0.5:50000",
        "https://admin:hunter2@127.0.0.5:50000/path",
        "https://[::1]:50000",
        // a path that would change the request line or its header
        "https://127.0.0.5:50000/a b",
        "https://127.0.0.5:50000/a\r\nHost: elsewhere",
        "https://127.0.0.5:50000/a\tb",
        "https://127.0.0.5:50000/<a>",
        "https://127.0.0.5:50000/a#fragment",
        "https://127.0.0.5:50000/%zz",
        "https://127.0.0.5:50000/%4",
        "https://127.0.0.5:50000/" + std::string(1100, 'a'),
    };
    std::vector<int32_t> results;
    const size_t mark = log_mark();
    {
        StandardStreamsAsPipes streams;
        for (const std::string &url : refused) {
            results.push_back(get_identity(handle_, url.c_str()));
            AnyRecord record;
            results.push_back(valt_vorn_dalocl_rpc_set_password(handle_, url.c_str(),
                                                                reinterpret_cast<valt_vorn_dalocl_password_params *>(record.bytes)));
        }
        EXPECT_TRUE(streams.untouched());
    }
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(VALT_ERR_INVALID, results[i]) << '"' << refused[i / 2] << '"';
    EXPECT_TRUE(requests(device_).empty());
    const std::string log = log_since(mark);
    EXPECT_EQ(std::size(refused), count(log, "vorn_dalocl_client_rpc_get_identity: endpoint address refused"));
    EXPECT_EQ(std::size(refused), count(log, "vorn_dalocl_client_rpc_set_password: endpoint address refused"));
    EXPECT_EQ(0u, count(log, "hunter2")) << log;

    // the device's own address, in any case of the scheme, also with a path (and a query); a name
    // is taken and looked up
    const std::string taken[] = {url_, "HTTPS" + url_.substr(5), url_ + "/", url_ + "/some/path",
                                 url_ + "/some/path?x=1&y=%41"};
    for (const std::string &url : taken)
        EXPECT_EQ(VALT_OK, get_identity(handle_, url.c_str())) << url;
    const size_t before_name = log_mark();
    EXPECT_EQ(VALT_ERR_TIMEOUT, get_identity(handle_, ("https://no-such-device.invalid" + port + "/").c_str()));
    EXPECT_EQ(1u, count(log_since(before_name), "soap_call_tamsu__getIdentity failed"));
    EXPECT_EQ(std::size(taken), requests(device_).size());
}

// The path of a device's URL is the path of the request, as given; without one the request goes
// to "/".
TEST_F(Rpc, PathOfTheUrlIsThePathOfTheRequest)
{
    std::string body;
    ASSERT_EQ(VALT_OK, vorn_device_sim_response_body(sim(), device_, "getIdentity", "", &body));
    StandardServer server("-tls1_3", certs().device, http_answer(vorn_device_sim_envelope(body)));
    ASSERT_TRUE(server.ready()) << server.output();
    for (const char *path : {"", "/", "/some/path", "/some/path?x=1&y=%41"})
        EXPECT_EQ(VALT_OK, get_identity(handle_, (server.url() + path).c_str())) << path;
    const std::string seen = server.output();
    EXPECT_EQ(2u, count(seen, "POST / HTTP/1.1\r\n")) << seen;
    EXPECT_EQ(1u, count(seen, "POST /some/path HTTP/1.1\r\n")) << seen;
    EXPECT_EQ(1u, count(seen, "POST /some/path?x=1&y=%41 HTTP/1.1\r\n")) << seen;
}

// One client connection, so that every call runs on the connection whose connect failed before.
class OneConnection : public Rpc {
  protected:
    valt_vorn_soapcl_config config() const override { return test_config(1); }
};

TEST_F(OneConnection, ARequestRefusedAfterAFailedConnectIsRefusedAsSuch)
{
    std::string down_url;
    const uint32_t down = add_device(0, &down_url);
    ASSERT_EQ(VALT_OK, vorn_device_sim_set_present(sim(), down, false));

    valt_vorn_dalocl_authentication_8021x_params authentication{};
    authentication.enable = 2;
    valt_vorn_dalocl_osd_user_query_params query{};
    query.osd_field_descriptor_array_size = VALT_VORN_DALOCL_OSD_FIELDS + 1;
    valt_vorn_dalocl_label_params unterminated{};
    std::memset(unterminated.generic_tag, 'x', sizeof unterminated.generic_tag);
    valt_vorn_dalocl_label_params not_utf8{};
    std::strcpy(not_utf8.tamsu_device_name, "lobby \xff");
    valt_vorn_dalocl_certificate_store_params slot{};
    slot.certificate_index = VALT_VORN_DALOCL_CERTIFICATE_STORE_SLOTS;
    valt_vorn_dalocl_dhcp_option_value_params option{};
    option.option_number = 256;
    const std::pair<const char *, std::function<int32_t(const char *)>> refused[] = {
        {"enumeration out of range",
         [&](const char *url) { return valt_vorn_dalocl_rpc_set_authentication_8021x(handle_, url, &authentication); }},
        {"list count above its room",
         [&](const char *url) { return valt_vorn_dalocl_rpc_set_osd_user_query(handle_, url, &query); }},
        {"unterminated string", [&](const char *url) { return valt_vorn_dalocl_rpc_set_label(handle_, url, &unterminated); }},
        {"not UTF-8", [&](const char *url) { return valt_vorn_dalocl_rpc_set_label(handle_, url, &not_utf8); }},
        {"certificate slot beyond the store",
         [&](const char *url) { return valt_vorn_dalocl_rpc_get_certificate_store(handle_, url, &slot); }},
        {"DHCP option beyond one byte",
         [&](const char *url) { return valt_vorn_dalocl_rpc_get_dhcp_option_value(handle_, url, &option); }},
        {"plain HTTP address", [&](const char *) { return get_identity(handle_, "http://127.0.0.5:50000"); }},
    };
    for (const auto &[name, call] : refused) {
        SCOPED_TRACE(name);
        ASSERT_EQ(VALT_ERR_TIMEOUT, get_identity(handle_, down_url.c_str()));
        EXPECT_EQ(VALT_ERR_INVALID, call(down_url.c_str()));
        EXPECT_EQ(VALT_ERR_INVALID, call(url_.c_str()));
    }
    // and the connection still carries requests
    EXPECT_EQ(VALT_OK, get_identity(handle_, url_.c_str()));
    EXPECT_EQ(1u, requests(device_).size());
}

}  // namespace

namespace {

// ---- answers complete by their framing but not well-formed -----------------------------------

// Answers of a standard server, which keeps each connection open until the library closes it; a
// receive time-out far longer than the test allows a failure to take.
class AnswerFraming : public LibraryTest {
  protected:
    void adjust_settings() override { setenv("VORN_DALOCL_RECV_TIMEOUT_MS", "20000", 1); }
    void TearDown() override
    {
        LibraryTest::TearDown();
        set_test_timeouts();
    }
};

// The server keeps the connection open after its answer: the library learns that the answer has
// ended from its framing alone, by Content-Length or chunks.
TEST_F(AnswerFraming, MalformedCompleteAnswerFailsAtOnce)
{
    const std::string envelope = vorn_device_sim_envelope(
        "<tamsu:getIdentityResponse><identityParams><uniqueId>x</uniqueId></identityParams></tamsu:getIdentityResponse>");
    const std::string unclosed = envelope.substr(0, envelope.find("</tamsu:getIdentityResponse>"));
    struct Case {
        const char *name;
        std::string body;
    };
    const Case cases[] = {
        {"elements left open", unclosed},
        {"not XML", "<<<<<"},
        {"an attribute value left open", unclosed + "<a b=\""},
        {"a comment left open", unclosed + "<!-- "},
        {"a CDATA section left open", unclosed + "<![CDATA[ "},
        {"the XML declaration cut short", "<?xml version"},
        {"an empty body", ""},
    };
    for (const bool chunked : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (chunked ? ", chunked" : ", with its length"));
            if (chunked && c.body.empty())
                continue;  // (one chunk of nothing would be the last chunk)
            StandardServer server("-tls1_3", certs().device, http_answer(c.body, chunked));
            ASSERT_TRUE(server.ready()) << server.output();
            const auto start = std::chrono::steady_clock::now();
            valt_vorn_dalocl_identity_params identity;
            EXPECT_EQ(VALT_ERR_FAILURE, valt_vorn_dalocl_rpc_get_identity(handle_, server.url().c_str(), &identity));
            const auto took = std::chrono::steady_clock::now() - start;
            EXPECT_LT(took, std::chrono::seconds(5))
                << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
            // an answer came: the request is not sent again
            EXPECT_EQ(1u, server.requests());
        }
    }
}

// Bytes beyond the answer's framing, which no request asked for (here a second answer): the answer
// is taken and its connection not kept, so that nothing a device sent unasked waits for the next
// request.
TEST_F(AnswerFraming, ConnectionWithBytesBeyondTheAnswerIsNotKept)
{
    auto answer = [](const char *unique_id) {
        return http_answer(vorn_device_sim_envelope(std::string("<tamsu:getIdentityResponse><identityParams><uniqueId>") +
                                                    unique_id + "</uniqueId></identityParams></tamsu:getIdentityResponse>"));
    };
    StandardServer server("-tls1_3", certs().device, answer("first") + answer("second"));
    ASSERT_TRUE(server.ready()) << server.output();
    for (size_t i = 1; i <= 3; ++i) {
        valt_vorn_dalocl_identity_params identity{};
        ASSERT_EQ(VALT_OK, valt_vorn_dalocl_rpc_get_identity(handle_, server.url().c_str(), &identity)) << i;
        EXPECT_STREQ("first", identity.unique_id) << i;
        EXPECT_TRUE(server.closed(i)) << i << server.output();
    }
}

}  // namespace
