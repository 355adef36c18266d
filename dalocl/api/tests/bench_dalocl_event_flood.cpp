// Latency of a valid device event into the library's event server, on a quiet server and under a flood
// of connections that deliver no event (1,000 TCP connections that send nothing, 100 TLS handshakes
// and 100 devices that stall within an event's body, each opened again as soon as the server closes
// it): the distributions side by side and their ratio. The limit is the quiet server's latency; the
// flood may add to it, but every event is answered well within the request deadline (30 s).
//   VORN_BENCH_CALLS=<n> events on each side (200), one every 20 ms.
#include <cstdio>
#include <cstdlib>

#include "dalocl_test_fixture.h"
#include "soapcl_flood.h"

using namespace dalocl_test;

int main()
{
    if (soapcl_test::raise_descriptor_limit(8192) < 4096) {
        std::printf("bench_dalocl_event_flood: the flood needs 4096 descriptors\n");
        return 1;
    }
    start_log();
    set_default_tls_settings();
    (void)sim();
    const valt_vorn_soapcl_config config = test_config();
    valt_vorn_dalocl_handle handle = 0;
    if (valt_vorn_dalocl_init(&config) != VALT_OK || valt_vorn_dalocl_open(&handle) != VALT_OK) {
        std::printf("bench_dalocl_event_flood: the library did not start\n");
        return 1;
    }
    const uint32_t device = add_device(1, nullptr);
    vorn_device_sim_identity identity;
    vorn_device_sim_get_identity(sim(), device, &identity);
    const std::string url = event_url();
    const auto event = [&] {
        vorn_device_sim_event_result result;
        const int rc = vorn_device_sim_send_event(sim(), device, url, "eventVornHeartbeatStatus",
                                                  "<p><upTimeSeconds>1</upTimeSeconds></p>", &result);
        if (rc != VALT_OK || result.soap_error != 0) {
            std::printf("  an event failed: %d, %d %s\n", rc, result.soap_error, result.fault.c_str());
            return false;
        }
        return true;
    };
    const char *calls = std::getenv("VORN_BENCH_CALLS");
    const int count = calls != nullptr && std::atoi(calls) > 0 ? std::atoi(calls) : 200;
    for (int i = 0; i < 5; ++i)
        event();
    soapcl_test::FloodSpec spec;
    spec.port = valt_vorn_dalocl_get_status_config(0, VALT_VORN_SOAPCL_CONFIG_SERVER_PORT);
    spec.ca = certs().ca;
    spec.certificate = certs().device;
    spec.stall = http_request(std::string(300, ' '), 1000);
    const bool ok = soapcl_test::compare_under_flood("device events into the event server", spec,
                                                     std::chrono::milliseconds(20), count, event);
    valt_vorn_dalocl_close(handle);
    valt_vorn_dalocl_reset();
    return ok ? 0 : 1;
}
