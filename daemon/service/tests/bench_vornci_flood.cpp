// Latency of a valid vorncore call (discoveryCancelScanIPAddressRange, answered by its handler) on a
// quiet service and under a flood of connections that deliver no call (1,000 TCP connections that
// send nothing, 100 TLS handshakes and 100 front ends that stall within a request's body, each opened
// again as soon as the service closes it): the distributions side by side and their ratio. The limit
// is the quiet service's latency; the flood may add to it, but every call is answered well within the
// request deadline (30 s).
//   VORN_BENCH_CALLS=<n> calls on each side (200), one every 20 ms.
#include <cstdio>
#include <cstdlib>

#include "soapcl_flood.h"
#include "vornci_test_support.h"

int main()
{
    if (soapcl_test::raise_descriptor_limit(8192) < 4096) {
        std::printf("bench_vornci_flood: the flood needs 4096 descriptors\n");
        return 1;
    }
    valt_vorn_soapcl_options options = vornci_test::Service::default_options();
    options.server_recv_timeout_ms = 30000;
    vornci_test::Service service(options);
    if (service.result() != 0) {
        std::printf("bench_vornci_flood: the service did not start\n");
        return 1;
    }
    const std::string cancel = "<vorncore:discoveryCancelScanIPAddressRange/>";
    const auto call = [&] {
        return vornci_test::fault_of(vornci_test::call(service.port(), cancel)).reason ==
               "-503:valt_vorn_core_discovery_cancel_scan_ip_address_range failed";
    };
    const char *calls = std::getenv("VORN_BENCH_CALLS");
    const int count = calls != nullptr && std::atoi(calls) > 0 ? std::atoi(calls) : 200;
    for (int i = 0; i < 5; ++i)
        call();
    const vornci_test::Material &m = vornci_test::material();
    soapcl_test::FloodSpec spec;
    spec.port = service.port();
    spec.ca = m.ca;
    spec.certificate = m.client;
    spec.pass = m.pass;
    const std::string request = vornci_test::envelope(cancel);
    spec.stall = vornci_test::post_header(request.size()) + request.substr(0, request.size() / 2);
    return soapcl_test::compare_under_flood("vorncore calls", spec, std::chrono::milliseconds(20), count, call) ? 0
                                                                                                                : 1;
}
