// Support of the vorncore service tests: TLS material made at test time, the service served by a
// connection-layer instance of the test's own (loopback, a port the system picks), a raw TLS client
// that sends hand-written HTTP and XML, and in-memory reading and writing through the binding.
#ifndef VORNCI_TEST_SUPPORT_H
#define VORNCI_TEST_SUPPORT_H

#include <functional>
#include <string>

#include "soap_message_io.h"
#include "soapcl_test_material.h"
#include "valt_vorn_soapcl.h"
#include "valt_vornci_H.h"

namespace vornci_test {

// Keys and certificates of one test process (removed at its end): ca trusted by the service, rogueca
// not; server and client issued by ca, rogue by rogueca; every key under the pass phrase.
using Material = soapcl_test::Material;
const Material &material();
// The log file's text (the service's module at every level).
std::string read_log();

// The vorncore namespace URI of this build.
std::string vorncore_ns();
// A SOAP 1.2 envelope around the body content, declaring the service's prefixes.
std::string envelope(const std::string &body, const std::string &header = "");
using vorn_soap_io::normalise;
// A golden fixture; "{{vorncore-ns}}" in it is replaced by vorncore_ns().
std::string golden(const std::string &name);

// The service on an instance of the connection layer, reset at destruction.
class Service {
public:
    explicit Service(const valt_vorn_soapcl_options &options = default_options(), uint32_t threads = 4);
    ~Service();
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;
    static valt_vorn_soapcl_options default_options();
    int port() const { return port_; }
    int result() const { return result_; }

private:
    valt_vorn_soapcl_instance instance_ = 0;
    int result_ = -1;
    int port_ = 0;
};

// One HTTP answer.
struct Answer {
    int status = 0;        // HTTP status, 0 when none was read
    std::string headers;   // the header lines
    std::string body;      // the XML
    bool ok() const { return status != 0; }
};

// A TLS connection to the service (the CA file to trust, and the client certificate or "").
class RawClient {
public:
    RawClient(int port, const std::string &trust, const std::string &certificate);
    ~RawClient();
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;
    bool connected() const { return ssl_ != nullptr; }
    // Sends one POST with the XML and reads its answer; keep_alive asks to keep the connection.
    Answer post(const std::string &xml, bool keep_alive = false,
                const std::string &content_type = "application/soap+xml; charset=utf-8");
    // Sends raw bytes as they are.
    bool send_raw(const std::string &bytes);
    // True when the service closed the connection (reads end of stream within a few seconds).
    bool closed_by_peer();

private:
    int fd_ = -1;
    void *ctx_ = nullptr;
    void *ssl_ = nullptr;
};

// A request of a trusted client with a certificate: envelope(body) to a fresh connection.
Answer call(int port, const std::string &body);

// The fault of an answer: the code value ("SOAP-ENV:Sender"), the reason text; empty when none.
struct Fault {
    std::string code, reason;
};
Fault fault_of(const Answer &answer);

// A context of the binding with the service's namespace table, strict or lax; messages are read and
// written in memory as the skeletons and stubs do (soap_message_io.h).
class Context : public vorn_soap_io::Context {
public:
    explicit Context(bool strict = false);
};
using vorn_soap_io::read_message;
using vorn_soap_io::write_message;

}  // namespace vornci_test

#endif
