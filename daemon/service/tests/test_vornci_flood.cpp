// The vorncore service under a flood of connections that deliver no call: 1,000 TCP connections that
// send nothing, 100 TLS handshakes that stall and 100 front ends that stall within a request's body,
// more than the service reads at once, each opened again as soon as the service closes it. The
// service keeps accepting: one valid call a second is answered in well under its request deadline
// (30 s), and once the flood ends the service holds no more descriptors or memory than before.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "soapcl_flood.h"
#include "vornci_test_support.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(VornciFlood, ValidCallsAreAnsweredPromptlyAndTheFloodLeavesNothingBehind)
{
    // the flood's ends and the service's, with room: the service sizes its table of connections being
    // read from the limit it starts with
    ASSERT_GE(soapcl_test::raise_descriptor_limit(8192), 4096u) << "the flood needs 4096 descriptors";
    valt_vorn_soapcl_options options = vornci_test::Service::default_options();
    options.server_recv_timeout_ms = 30000;
    vornci_test::Service service(options);
    ASSERT_EQ(service.result(), 0);
    const vornci_test::Material &m = vornci_test::material();
    // the managers are not there: a call that reaches its handler is answered with the fault naming
    // the first manager call
    std::string failed;  // what the last valid call that failed got
    const auto valid_call = [&] {
        const vornci_test::Answer a = vornci_test::call(service.port(), "<vorncore:discoveryCancelScanIPAddressRange/>");
        if (vornci_test::fault_of(a).reason == "-503:valt_vorn_core_discovery_cancel_scan_ip_address_range failed")
            return true;
        failed = std::to_string(a.status) + " " + a.headers + a.body;
        return false;
    };
    // what the first calls leave (TLS and certificate caches) is not the flood's
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(valid_call());
    const size_t descriptors = soapcl_test::open_descriptors();
    const size_t heap = soapcl_test::heap_in_use();
    const size_t log_before = vornci_test::read_log().size();
    // past the handshake deadline (5 s)
    constexpr int kCalls = 8;
    soapcl_test::FloodSpec spec;
    spec.port = service.port();
    spec.ca = m.ca;
    spec.certificate = m.client;
    spec.pass = m.pass;
    const std::string request = vornci_test::envelope("<vorncore:discoveryCancelScanIPAddressRange/>");
    spec.stall = vornci_test::post_header(request.size()) + request.substr(0, request.size() / 2);
    // Meanwhile the service closes the silent connections to make room and the stalled handshakes at their
    // deadline (5 s), and they come back; the stalled bodies, which delivered bytes, outlive the silent
    // ones until their request deadline (30 s).
    const soapcl_test::FloodRun run =
        soapcl_test::calls_under_flood(spec, std::chrono::seconds(1), kCalls, valid_call);
    EXPECT_EQ("", run.shortfall(3.0)) << failed;
    const std::string log = vornci_test::read_log().substr(log_before);
    EXPECT_NE(std::string::npos, log.find("closed to make room")) << log.substr(0, 4000);
    // the service lets go of the flood's connections once their peers are gone
    EXPECT_TRUE(soapcl_test::descriptors_back_to(descriptors, std::chrono::seconds(30)))
        << soapcl_test::open_descriptors() << " descriptors, " << descriptors << " before";
    if (!kSanitized) {
        const size_t after = soapcl_test::heap_in_use();
        EXPECT_LT(after, heap + (2 << 20)) << "before " << heap << " after " << after;
    }
    EXPECT_TRUE(valid_call());
}

}  // namespace
