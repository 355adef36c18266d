// Runs the daemon's managers inside a test world and asks the DNS SRV manager for updates, as
// a front-end request does:
//   dns_srv_update_run LOG_FILE COUNT        COUNT blocking updates, each result on a line "update R"
//   dns_srv_update_run LOG_FILE tick MS      no request: waits MS real milliseconds for the timer
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "vorn_core_dns_srv.h"
#include "vorn_core_system.h"
#include "vorn_core_test.h"

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: dns_srv_update_run LOG_FILE COUNT | LOG_FILE tick MS\n");
        return 2;
    }
    if (!vorn_core_test::log_to(argv[1]))
        return 3;
    const vorn_core_database_credentials credentials = vorn_core_test::credentials();
    if (valt_vorn_core_system_init(&credentials) != 0 || valt_vorn_core_system_start() != 0) {
        printf("system failed\n");
        return 4;
    }
    if (strcmp(argv[2], "tick") == 0 && argc == 4) {
        std::this_thread::sleep_for(std::chrono::milliseconds(atoi(argv[3])));
    } else {
        for (int i = 0; i < atoi(argv[2]); ++i)
            printf("update %d\n", valt_vorn_core_dns_srv_do_dns_srv_update());
    }
    fflush(stdout);
    return valt_vorn_core_system_reset() == 0 ? 0 : 5;
}
