// The service over real TLS connections with hand-written requests: the input checks of the
// operations (one table: fault code, Sender or Receiver, text), the reading rules of the binding as
// a front end meets them, dispatch, faults and the connection's end, and who may connect.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vornci_test_support.h"

namespace {

using vornci_test::Answer;
using vornci_test::call;
using vornci_test::label;
using vornci_test::op;
using vornci_test::target;
using vornci_test::text;
using vornci_test::fault_of;
using vornci_test::material;
using vornci_test::Material;
using vornci_test::RawClient;
using vornci_test::Service;

const char kSender[] = "SOAP-ENV:Sender";
const char kReceiver[] = "SOAP-ENV:Receiver";

Service &service()
{
    static Service s;
    return s;
}

std::string rediscover(const std::string &target_xml)
{
    return op("discoveryRediscover", target_xml);
}

std::string file(const std::string &path, const std::string &name, const std::string &type)
{
    return "<file xsi:type=\"vorncore:downloadFtpFile\"><identifier xsi:type=\"vorncore:downloadFtpFileIdentifier\">" +
           text("path", path) + text("filename", name) + "</identifier>" +
           text("type", type, "vorncore:downloadFileType") + "</file>";
}

std::string discovery(const std::string &type, const std::string &attributes)
{
    return op("discoveryDoDiscovery", text("targetType", type, "vorncore:discoveryTargetType") +
                                          text("getAttributes", attributes, "xsd:boolean"));
}

struct Case {
    const char *what;
    std::string body;
    const char *code;
    std::string reason;
};

void expect_fault(const Case &c, const Answer &a)
{
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(a.ok()) << "no answer";
    // the HTTP status of a SOAP 1.2 fault follows its code
    EXPECT_EQ(a.status, std::string(c.code) == kSender ? 400 : 500) << a.headers;
    const vornci_test::Fault f = fault_of(a);
    EXPECT_EQ(f.code, c.code) << a.body;
    EXPECT_EQ(f.reason, c.reason) << a.body;
    EXPECT_EQ(a.body.find("Detail"), std::string::npos) << a.body;
}

const std::string k17(17, 'a'), k18(18, 'a'), k255(255, 'u'), k256(256, 'u');

// Managers that the program does not contain yet answer as absent (-503), so a request that passes
// every check reaches its first manager call and names it.
std::string absent(const char *call)
{
    return std::string("-503:") + call + " failed";
}

TEST(VornciRequests, InputChecksOfTheOperations)
{
    ASSERT_EQ(service().result(), 0);
    const std::vector<Case> cases = {
        {"type is checked before the MAC length", rediscover(target("target", "2", k18)), kSender,
         "-501:invalid value for target.targetType"},
        {"MAC of 17", rediscover(target("target", "1", k17)), kReceiver,
         absent("valt_vorn_core_rediscovery_rediscover_blocking")},
        {"MAC of 18", rediscover(target("target", "1", k18)), kSender, "-501:target.macAddress string is too long"},
        {"unique id of 255", rediscover(target("target", "0", k17, k255)), kReceiver,
         absent("valt_vorn_core_rediscovery_rediscover_blocking")},
        {"unique id of 256", rediscover(target("target", "0", k17, k256)), kSender,
         "-501:target.uniqueId string is too long"},
        {"discovery type 3", discovery("3", "true"), kSender, "-501:invalid value for targetType"},
        {"discovery type -1", discovery("-1", "true"), kSender, "-501:invalid value for targetType"},
        {"discovery type 2", discovery("targetTypeHostOnly", "true"), kReceiver, absent("valt_vorn_core_slp_do_discovery")},
        {"missing parameter element", "<vorncore:discoveryRediscover/>", kSender, "-501:RPC requires input parameter"},
        {"nil parameter element",
         "<vorncore:discoveryRediscover><discoveryRediscoverParams xsi:nil=\"true\"/></vorncore:discoveryRediscover>",
         kSender, "-501:RPC requires input parameter"},
        {"path too long with type 2", op("downloadRegisterFtpFile", file(k256, "f", "2")), kSender,
         "-501:file.identifier.path string is too long"},
        {"file name too long", op("downloadRegisterFtpFile", file("p", k256, "1")), kSender,
         "-501:file.identifier.filename string is too long"},
        {"file type 2", op("downloadRegisterFtpFile", file("p", "f", "2")), kSender, "-501:invalid value for file.type"},
        {"file of type 1", op("downloadRegisterFtpFile", file("p", "f", "downloadFileTypeOSDLogo")), kReceiver,
         absent("valt_vorn_core_download_register_ftp_file")},
        {"password too long", op("discoveryCheckPassword", target("target", "0") + text("password", k256)), kSender,
         "-501:password string is too long"},
        {"password check's target first", op("discoveryCheckPassword", target("target", "7") + text("password", k256)),
         kSender, "-501:invalid value for target.targetType"},
        {"password check", op("discoveryCheckPassword", target("target", "0") + text("password", "secret-1")), kReceiver,
         absent("valt_vorn_core_vornci_check_password")},
        {"peering target type 5", op("peeringWriteClientPeering", target("clientTarget", "5")), kSender,
         "-501:invalid value for target.targetType"},
        {"peering", op("peeringWriteClientPeering", target("clientTarget", "0")), kReceiver,
         absent("valt_vorn_core_peering_write_client_peering")},
        {"label text not set is not checked", op("lockdownSetTargetLabel", target("target", "1") + label(std::string(300, 'g'), "false")),
         kReceiver, absent("valt_vorn_core_lockdown_set_target_label")},
        {"label text set", op("lockdownSetTargetLabel", target("target", "1") + label(std::string(300, 'g'), "true")),
         kSender, "-501:label.genericTag string is too long"},
        {"first address too long", op("discoveryScanIPAddressRange", text("firstIpAddress", k256) + text("lastIpAddress", k256)),
         kSender, "-501:firstIpAddress string is too long"},
        {"last address too long", op("discoveryScanIPAddressRange", text("firstIpAddress", "10.0.0.1") + text("lastIpAddress", k256)),
         kSender, "-501:lastIpAddress string is too long"},
        {"scan", op("discoveryScanIPAddressRange", text("firstIpAddress", "10.0.0.1") + text("lastIpAddress", "10.0.0.9")),
         kReceiver, absent("valt_vorn_core_discovery_scan_ip_address_range")},
        {"address too long", op("discoveryAddTargetAtIP", text("ipAddress", k256)), kSender, "-501:ipAddress string is too long"},
        {"add at an address names -501", op("discoveryAddTargetAtIP", text("ipAddress", "10.0.0.1")), kReceiver,
         "-501:valt_vorn_core_discovery_add_target_at_ip failed"},
        {"name too long", op("discoveryAddTargetAtFQDN", text("fqdnAddress", k256)), kSender, "-501:fqdnAddress string is too long"},
        {"add by name names -501", op("discoveryAddTargetAtFQDN", text("fqdnAddress", "d.example")), kReceiver,
         "-501:valt_vorn_core_discovery_add_target_at_fqdn failed"},
        {"event log", op("logReadEventLog", target("target", "1")), kReceiver, absent("valt_vorn_core_log_read_event_log")},
        {"rediscovery pass", "<vorncore:discoveryDoRediscovery/>", kReceiver, absent("valt_vorn_core_rediscovery_do_rediscovery")},
        {"cancel scan", "<vorncore:discoveryCancelScanIPAddressRange/>", kReceiver,
         absent("valt_vorn_core_discovery_cancel_scan_ip_address_range")},
        {"DNS SRV update", "<vorncore:discoveryDoDNSSRVUpdate/>", kReceiver, absent("valt_vorn_core_dns_srv_do_dns_srv_update")},
        {"downloads", "<vorncore:downloadDoDownload/>", kReceiver, absent("valt_vorn_core_download_download_targets")},
        {"lockdown", "<vorncore:lockdownDoLockdown/>", kReceiver, absent("valt_vorn_core_lockdown_lockdown_targets")},
        {"resets", "<vorncore:lockdownDoResetTargets/>", kReceiver, absent("valt_vorn_core_lockdown_reset_targets")},
    };
    for (const Case &c : cases)
        expect_fault(c, call(service().port(), c.body));
    const std::string log = vornci_test::read_log();
    // a failed call is logged with the handler's name and the manager's own result; refused input is not
    EXPECT_NE(log.find("vorncore__discoveryAddTargetAtIP: valt_vorn_core_discovery_add_target_at_ip failed"), std::string::npos);
    EXPECT_EQ(log.find("string is too long"), std::string::npos);
    EXPECT_EQ(log.find("invalid value"), std::string::npos);
    // no password of a request reaches the log
    EXPECT_EQ(log.find("secret-1"), std::string::npos);
}

// What the binding makes of requests as a front end may write them: read as the rules say, a request
// reaches its handler (and names its first manager call) or its check; else the run time's fault.
TEST(VornciRequests, ReadingRules)
{
    ASSERT_EQ(service().result(), 0);
    const std::string reached = absent("valt_vorn_core_rediscovery_rediscover_blocking");
    const std::string type_refused = "-501:invalid value for target.targetType";
    const std::string mac_refused = "-501:target.macAddress string is too long";
    const std::vector<Case> cases = {
        {"members reversed",
         rediscover("<target xsi:type=\"vorncore:targetIdType\">" + text("uniqueId", "u") + text("macAddress", k17) +
                    text("targetType", "targetTypeHost", "vorncore:targetType") + "</target>"),
         kReceiver, reached},
        {"enumeration as a number", rediscover(target("target", "1")), kReceiver, reached},
        {"enumeration number out of range, read lax", rediscover(target("target", "5")), kSender, type_refused},
        {"boolean as a number", discovery("0", "1"), kReceiver, absent("valt_vorn_core_slp_do_discovery")},
        {"unknown child skipped",
         rediscover("<target xsi:type=\"vorncore:targetIdType\"><colour><deep>x</deep></colour>" +
                    text("targetType", "1", "vorncore:targetType") + "</target>"),
         kReceiver, reached},
        {"repeated member: the first wins (fits)",
         rediscover("<target>" + text("targetType", "0", "vorncore:targetType") + text("macAddress", k17) +
                    text("macAddress", k18) + "</target>"),
         kReceiver, reached},
        {"repeated member: the first wins (too long)",
         rediscover("<target>" + text("targetType", "0", "vorncore:targetType") + text("macAddress", k18) +
                    text("macAddress", k17) + "</target>"),
         kSender, mac_refused},
        {"another prefix for the service's namespace",
         "<v:discoveryRediscover xmlns:v=\"" + vornci_test::vorncore_ns() + "\"><discoveryRediscoverParams>" +
             target("target", "1") + "</discoveryRediscoverParams></v:discoveryRediscover>",
         kReceiver, reached},
        {"parameter element given by reference after the request element",
         "<vorncore:discoveryRediscover><discoveryRediscoverParams SOAP-ENC:ref=\"p1\"/></vorncore:discoveryRediscover>"
         "<vorncore:discoveryRediscoverParamsType SOAP-ENC:id=\"p1\">" +
             target("target", "3") + "</vorncore:discoveryRediscoverParamsType>",
         kSender, type_refused},
        {"a typed element after the request element is read and ignored",
         rediscover(target("target", "1")) + target("vorncore:spare", "0") , kReceiver, reached},
        {"an untyped unknown element after the request element", rediscover(target("target", "1")) + "<extra/>",
         kSender, "Validation constraint violation: tag name or namespace mismatch in element 'extra'"},
    };
    for (const Case &c : cases)
        expect_fault(c, call(service().port(), c.body));
}

// Requests the binding refuses: the run time's faults, no handler called.
TEST(VornciRequests, RefusedRequests)
{
    ASSERT_EQ(service().result(), 0);
    struct Refusal {
        const char *what;
        std::string xml;
        const char *code;
        const char *reason_start;
    };
    const std::string ns = vornci_test::vorncore_ns();
    const std::vector<Refusal> cases = {
        {"value name in another case", vornci_test::envelope(rediscover(target("target", "TargetTypeHost"))), kSender,
         "Validation constraint violation: type mismatch vorncore:targetType in element 'targetType'"},
        {"boolean yes", vornci_test::envelope(discovery("0", "yes")), kSender,
         "Validation constraint violation: type mismatch xsd:boolean in element 'getAttributes'"},
        {"unknown operation", vornci_test::envelope("<vorncore:discoveryDoEverything/>"), kSender,
         "Method 'vorncore:discoveryDoEverything' not implemented"},
        {"header entry that must be understood",
         vornci_test::envelope("<vorncore:discoveryDoRediscovery/>",
                               "<x:session xmlns:x=\"urn:x\" SOAP-ENV:mustUnderstand=\"true\">1</x:session>"),
         "SOAP-ENV:MustUnderstand", "The data in element 'x:session' must be understood but cannot be processed"},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.what);
        RawClient client(service().port(), material().ca, material().client, material().pass);
        const Answer a = client.post(c.xml);
        ASSERT_TRUE(a.ok());
        EXPECT_GE(a.status, 400) << a.headers;
        const vornci_test::Fault f = fault_of(a);
        EXPECT_EQ(f.code, c.code) << a.body;
        EXPECT_EQ(f.reason.rfind(c.reason_start, 0), 0u) << a.body;
        EXPECT_EQ(a.body.find(":failed"), std::string::npos);
    }
    // Messages the service cannot read: each is answered with a fault (VersionMismatch for an envelope of
    // another version, Sender for the rest) and the connection closed, also when the client asks to keep
    // it; nothing inside such a message is dispatched, not even a whole envelope of the service that
    // another root holds.
    const std::string scan =
        vornci_test::envelope(op("discoveryScanIPAddressRange", text("firstIpAddress", "10.0.0.1") +
                                                                 text("lastIpAddress", "10.0.0.9")));
    const std::string scan_body = scan.substr(scan.find("<SOAP-ENV:Envelope"));
    const char *const not_soap12 = "Not a SOAP 1.2 message: its root element is not the SOAP 1.2 Envelope";
    const struct Unreadable {
        const char *what;
        std::string xml;
        const char *code;
        const char *reason;
    } unreadable[] = {
        {"SOAP 1.1 envelope",
         "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
         " xmlns:vorncore=\"" + ns + "\"><SOAP-ENV:Body><vorncore:discoveryDoRediscovery/></SOAP-ENV:Body></SOAP-ENV:Envelope>",
         "SOAP-ENV:VersionMismatch", "Invalid SOAP message or SOAP version mismatch"},
        {"unqualified envelope", "<Envelope><Body><vorncore:discoveryDoRediscovery xmlns:vorncore=\"" + ns +
                                     "\"/></Body></Envelope>",
         "SOAP-ENV:VersionMismatch", "Invalid SOAP message or SOAP version mismatch"},
        {"another root", "<request><vorncore:discoveryDoRediscovery xmlns:vorncore=\"" + ns + "\"/></request>",
         kSender, not_soap12},
        {"an operation as the root", "<vorncore:discoveryDoRediscovery xmlns:vorncore=\"" + ns + "\"/>", kSender,
         not_soap12},
        {"an envelope inside another root", "<request>" + scan_body + "</request>", kSender, not_soap12},
        {"truncated", vornci_test::envelope(rediscover(target("target", "1"))).substr(0, 300), kSender,
         "End of file or no input: message transfer interrupted"},
        {"not XML", "this is not a message", kSender, "Validation constraint violation: SOAP message expected"},
    };
    const size_t log_before = vornci_test::read_log().size();
    for (const Unreadable &c : unreadable) {
        for (const bool keep_alive : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (keep_alive ? ", kept alive" : ""));
            RawClient client(service().port(), material().ca, material().client, material().pass);
            const Answer a = client.post(c.xml, keep_alive);
            ASSERT_TRUE(a.ok());
            EXPECT_EQ(a.status, std::string(c.code) == kSender ? 400 : 500) << a.headers;
            const vornci_test::Fault f = fault_of(a);
            EXPECT_EQ(f.code, c.code) << a.body;
            EXPECT_EQ(f.reason, c.reason) << a.body;
            // one answer, then the end of the connection
            EXPECT_TRUE(client.closed_by_peer());
        }
    }
    // the range scan inside another root never reached its handler, which logs the call that it fails
    EXPECT_EQ(vornci_test::read_log().find("discoveryScanIPAddressRange", log_before), std::string::npos);
    expect_fault({"the scan as a message of its own", "", kReceiver,
                  absent("valt_vorn_core_discovery_scan_ip_address_range")},
                 RawClient(service().port(), material().ca, material().client, material().pass).post(scan));
    EXPECT_NE(vornci_test::read_log().find("discoveryScanIPAddressRange", log_before), std::string::npos);
    // a header entry without mustUnderstand is skipped
    expect_fault({"header entry skipped", "", kReceiver, absent("valt_vorn_core_rediscovery_do_rediscovery")},
                 RawClient(service().port(), material().ca, material().client, material().pass)
                     .post(vornci_test::envelope("<vorncore:discoveryDoRediscovery/>",
                                                 "<x:session xmlns:x=\"urn:x\">1</x:session>")));
}

// A fault ends the connection's sequence of requests, even when the client asks to keep it.
TEST(VornciRequests, AFaultClosesTheConnection)
{
    ASSERT_EQ(service().result(), 0);
    RawClient client(service().port(), material().ca, material().client, material().pass);
    const Answer a = client.post(vornci_test::envelope("<vorncore:discoveryDoRediscovery/>"), true);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(fault_of(a).reason, absent("valt_vorn_core_rediscovery_do_rediscovery"));
    EXPECT_TRUE(client.closed_by_peer());
}

// Only clients holding a certificate of the service's authority are served, and only a client that
// trusts that authority reaches the service.
TEST(VornciRequests, WhoMayConnect)
{
    ASSERT_EQ(service().result(), 0);
    const vornci_test::Material &m = material();
    const std::string request = vornci_test::envelope("<vorncore:discoveryDoRediscovery/>");
    struct Peer {
        const char *what;
        std::string trust, certificate;
        bool served;
    };
    const std::vector<Peer> peers = {
        {"trusted client", m.ca, m.client, true},
        {"client that does not trust the service's authority", m.rogueca, m.client, false},
        {"client without a certificate", m.ca, "", false},
        {"client with a certificate of another authority", m.ca, m.rogue, false},
    };
    for (const Peer &p : peers) {
        SCOPED_TRACE(p.what);
        RawClient client(service().port(), p.trust, p.certificate, m.pass);
        const bool served = client.connected() && client.post(request).ok();
        EXPECT_EQ(served, p.served);
    }
}

// What a request beyond the service's bounds gets: a fault with this code and reason, the connection
// closed without an answer, or the HTTP status in code alone (413: over the message bound), which the
// service sends at once, and which a client still sending may miss (status_or_closed): its write fails
// once the service has closed.
enum class End { fault, closed, status, status_or_closed };

struct Abuse {
    const char *what;
    std::string request;  // the HTTP request as sent, header and all
    End end;
    const char *code;
    std::string reason;
};

// The service answers a new caller as it always does.
void expect_still_serving(const char *after)
{
    expect_fault({after, "", kReceiver, absent("valt_vorn_core_discovery_cancel_scan_ip_address_range")},
                 call(service().port(), "<vorncore:discoveryCancelScanIPAddressRange/>"));
}

size_t open_descriptors()
{
    size_t count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr)
            ++count;
        closedir(dir);
    }
    return count;
}

// depth unknown elements, each inside the one before.
std::string nested(size_t depth)
{
    std::string xml;
    xml.reserve(depth * 7);
    for (size_t i = 0; i < depth; ++i)
        xml += "<n>";
    for (size_t i = 0; i < depth; ++i)
        xml += "</n>";
    return xml;
}

// The POST of an envelope around the body, header and all.
std::string posted(const std::string &body, const std::string &header = "")
{
    const std::string xml = vornci_test::envelope(body, header);
    return vornci_test::post_header(xml.size()) + xml;
}

// A TCP connection to the loopback port that never starts TLS, its connect under way (-1 when none).
int tcp_connection(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

// Requests beyond the service's bounds (the message's size, a string's length, nesting) and more
// connections than it reads at once: each request ends in a fault or a close, and afterwards the
// service answers new callers and holds no descriptor of the connections that went.
TEST(VornciRequests, OversizedNestedAndFloods)
{
    ASSERT_EQ(service().result(), 0);
    const Material &m = material();
    const int port = service().port();
    const size_t descriptors = open_descriptors();
    const std::string deep = nested(100000);
    const std::string reached = absent("valt_vorn_core_rediscovery_rediscover_blocking");
    // The first line of an envelope without its end: the announced length never arrives.
    const std::string begun = vornci_test::envelope("").substr(0, 200);
    const std::vector<Abuse> cases = {
        // beyond the message bound (16 MiB): refused with 413 once the header is read, the body not gathered
        {"string member of 16 MiB",
         posted(op("discoveryAddTargetAtFQDN", text("fqdnAddress", std::string(16 << 20, 'a')))), End::status_or_closed,
         "413", ""},
        {"2 GiB announced, 200 bytes sent", vornci_test::post_header(size_t(2) << 30) + begun, End::status, "413", ""},
        // within it: the string bound (1 MiB) refuses the member
        {"string member of 2 MiB", posted(op("discoveryAddTargetAtFQDN", text("fqdnAddress", std::string(2 << 20, 'a')))),
         End::fault, kSender,
         "Validation constraint violation: value range or content length violation in element 'fqdnAddress'"},
        // a length within the bound whose bytes never come: closed at the receive time-out
        {"1 MiB announced, 200 bytes sent", vornci_test::post_header(size_t(1) << 20) + begun, End::closed, "", ""},
        // unknown content is skipped by counting its levels, without recursion: the request is served
        {"100000 levels in a parameter",
         posted(rediscover("<target xsi:type=\"vorncore:targetIdType\">" + deep +
                           text("targetType", "1", "vorncore:targetType") + "</target>")),
         End::fault, kReceiver, reached},
        {"100000 levels as the request", posted(deep), End::fault, kSender,
         "Method 'n' not implemented: method name or namespace not recognized"},
        {"100000 levels in the header", posted("<vorncore:discoveryDoRediscovery/>", deep), End::fault, kReceiver,
         absent("valt_vorn_core_rediscovery_do_rediscovery")},
    };
    for (const Abuse &c : cases) {
        SCOPED_TRACE(c.what);
        RawClient client(port, m.ca, m.client, m.pass);
        ASSERT_TRUE(client.connected());
        const bool sent = client.send_raw(c.request);
        const Answer a = client.read_answer();
        const bool closed = !a.ok() && (!sent || client.closed_by_peer());
        if (c.end == End::closed) {
            EXPECT_TRUE(closed) << a.headers << a.body;
        } else if (c.end == End::status || c.end == End::status_or_closed) {
            if (c.end == End::status || !closed) {
                EXPECT_EQ(std::to_string(a.status), c.code) << a.headers;
                EXPECT_EQ(a.body, "");
                EXPECT_TRUE(client.closed_by_peer());
            }
        } else {
            EXPECT_TRUE(a.ok());
            EXPECT_EQ(fault_of(a).code, c.code) << a.body;
            EXPECT_EQ(fault_of(a).reason, c.reason) << a.body;
        }
        expect_still_serving(c.what);
    }

    // A flood held at once: TLS connections that only shake hands, TLS connections that send half a
    // request, and TCP connections that never start TLS (see test_vornci_flood.cpp for more of them than
    // the service reads at once, held as they are closed).
    {
        std::vector<std::unique_ptr<RawClient>> tls;
        for (int i = 0; i < 100; ++i)
            tls.push_back(std::make_unique<RawClient>(port, m.ca, m.client, m.pass));
        const std::string request = vornci_test::envelope(rediscover(target("target", "1")));
        const std::string half = posted(rediscover(target("target", "1"))).substr(0, request.size() / 2);
        for (int i = 0; i < 20; ++i) {
            tls.push_back(std::make_unique<RawClient>(port, m.ca, m.client, m.pass));
            EXPECT_TRUE(tls.back()->send_raw(half));
        }
        std::vector<int> tcp;
        for (int i = 0; i < 180; ++i)
            tcp.push_back(tcp_connection(port));
        EXPECT_EQ(std::count(tcp.begin(), tcp.end(), -1), 0);
        // a new caller is answered while the flood is held
        RawClient late(port, m.ca, m.client, m.pass);
        EXPECT_TRUE(late.connected());
        expect_fault({"a caller during the flood", "", kReceiver, reached}, late.post(request));
        for (int fd : tcp)
            if (fd >= 0)
                close(fd);
    }
    expect_still_serving("after the flood");
    // the service lets go of every connection of the flood, those still queued included
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (open_descriptors() > descriptors + 4 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(open_descriptors(), descriptors + 4);
}

}  // namespace

namespace {

// The generated client stubs, as a program calls the service: requests written by the binding, faults
// read back with their code and text; without a response record a stub only sends.
TEST(VornciRequests, ClientStubs)
{
    ASSERT_EQ(service().result(), 0);
    const vornci_test::Material &m = material();
    vornci_test::Context ctx;
    struct soap *soap = ctx.get();
    ASSERT_EQ(soap_ssl_client_context(soap, SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION | SOAP_SSL_SKIP_HOST_CHECK,
                                      m.client.c_str(), m.pass.c_str(), m.ca.c_str(), nullptr, nullptr),
              SOAP_OK);
    const std::string endpoint = "https://127.0.0.1:" + std::to_string(service().port());
    // the run time tells a Receiver fault (SOAP_SVR_FAULT) from a Sender fault (SOAP_CLI_FAULT)

    struct vorncore__discoveryCheckPasswordParamsType check{};
    check.target.targetType = vorncore__targetType__targetTypeHost;
    check.target.macAddress = const_cast<char *>("00:11:22:33:44:55");
    check.password = const_cast<char *>("stub-secret");
    struct vorncore__discoveryCheckPasswordResponse verified{};
    EXPECT_EQ(soap_call_vorncore__discoveryCheckPassword(soap, endpoint.c_str(), "", &check, &verified), SOAP_SVR_FAULT);
    EXPECT_STREQ(*soap_faultcode(soap), "SOAP-ENV:Receiver");
    EXPECT_STREQ(*soap_faultstring(soap), "-503:valt_vorn_core_vornci_check_password failed");
    EXPECT_EQ(verified.verified, valt_vornci_bool__false);
    ctx.clear();

    struct vorncore__discoveryRediscoverResponse rediscovered{};
    EXPECT_EQ(soap_call_vorncore__discoveryRediscover(soap, endpoint.c_str(), "", nullptr, &rediscovered), SOAP_CLI_FAULT);
    EXPECT_STREQ(*soap_faultcode(soap), "SOAP-ENV:Sender");
    EXPECT_STREQ(*soap_faultstring(soap), "-501:RPC requires input parameter");
    ctx.clear();

    EXPECT_EQ(soap_call_vorncore__lockdownDoLockdown(soap, endpoint.c_str(), "", nullptr), SOAP_OK);
    ctx.clear();
    EXPECT_EQ(vornci_test::read_log().find("stub-secret"), std::string::npos);
}

}  // namespace
