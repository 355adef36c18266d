/*
 * Sets up what a vorncore service test needs: TLS material, a service on the loopback address and
 * a client call to it. material() is made once per process and shared by Service, call() and
 * read_log(). A test makes a Service, checks result(), then passes port() to call(); port() stays
 * 0 when the start failed.
 */
#include "vornci_test_support.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "valt_vorn_log.h"
#include "valt_vornci_namespaces.h"

namespace vornci_test {

const Material &material()
{
    // Built on first use and not deleted here, so references to it stay valid until the process
    // ends.
    static const Material *m = [] {
        auto *made = new Material(soapcl_test::make_test_material("vornci-test", "service.log"));
        valt_vorn_log_set_level(VALT_LOG_MODULE_CORE, VALT_LOG_DEBUG + 1);
        return made;
    }();
    return *m;
}

std::string read_log()
{
    std::ifstream in(material().log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string golden(const std::string &name)
{
    return vorn_soap_io::read_fixture(std::string(VORNCI_GOLDEN_DIR) + "/" + name, "{{vorncore-ns}}", vorncore_ns());
}

valt_vorn_soapcl_options Service::default_options()
{
    valt_vorn_soapcl_options o{};
    o.version = VALT_VORN_SOAPCL_OPTIONS_VERSION;
    snprintf(o.bind_address, sizeof o.bind_address, "127.0.0.1");
    // Both limits are 5 seconds, half of the raw client's default of 10.
    o.server_recv_timeout_ms = 5000;
    o.server_send_timeout_ms = 5000;
    return o;
}

Service::Service(const valt_vorn_soapcl_options &options, uint32_t threads)
{
    // Fetched before the start, so the log level is already set when the service begins.
    const Material &m = material();
    // queue 16, 4 handles, the server threads, no client connections, serving on a port the system picks
    const valt_vorn_soapcl_config config = {16, 4, threads, 0, 1, 0, 16};
    valt_vorn_soapcl_ssl_config tls{};
    snprintf(tls.keyfile_path, sizeof tls.keyfile_path, "%s", m.server.c_str());
    snprintf(tls.keyfile_password, sizeof tls.keyfile_password, "%s", m.pass.c_str());
    snprintf(tls.cacert_file_path, sizeof tls.cacert_file_path, "%s", m.ca.c_str());
    // one name per process: test programs of other builds run their own instances
    char name[VALT_VORN_SOAPCL_NAME_SIZE];
    snprintf(name, sizeof name, "vornci-%d", static_cast<int>(getpid()));
    result_ = valt_vorn_soapcl_init_ex(name, &config, &tls, &options, valt_vornci__namespaces, valt_vornci__serve,
                                       [](struct soap *, const char *, uint32_t, void *, void *) { return -501; },
                                       &instance_);
    // The system picks the port, so it can be asked for only after a successful start.
    if (result_ == 0)
        port_ = valt_vorn_soapcl_get_status_config(instance_, VALT_VORN_SOAPCL_CONFIG_SERVER_PORT, 0);
}

Service::~Service()
{
    if (result_ == 0)
        valt_vorn_soapcl_reset(instance_);
}

Answer call(int port, const std::string &body)
{
    // The connection closes on return, while the answer keeps its own strings. A failed connection
    // gives an answer with status 0.
    RawClient client(port, material().ca, material().client, material().pass);
    return client.post(envelope(body));
}

Context::Context(bool strict) : vorn_soap_io::Context(valt_vornci__namespaces, strict) {}

}  // namespace vornci_test
