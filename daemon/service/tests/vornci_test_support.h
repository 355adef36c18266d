// Support of the vorncore service tests: TLS material made at test time, the service served by a
// connection-layer instance of the test's own (loopback, a port the system picks), the raw client
// (vornci_raw_client.h) with that material, and in-memory reading and writing through the binding.
#ifndef VORNCI_TEST_SUPPORT_H
#define VORNCI_TEST_SUPPORT_H

#include <functional>
#include <string>

#include "soap_message_io.h"
#include "soapcl_test_material.h"
#include "valt_vorn_soapcl.h"
#include "valt_vornci_H.h"
#include "vornci_raw_client.h"

namespace vornci_test {

// Keys and certificates of one test process (removed at its end): ca trusted by the service, rogueca
// not; server and client issued by ca, rogue by rogueca; every key under the pass phrase.
using Material = soapcl_test::Material;
const Material &material();
// The log file's text (the service's module at every level).
std::string read_log();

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

// A request of a trusted client with a certificate: envelope(body) to a fresh connection.
Answer call(int port, const std::string &body);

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
