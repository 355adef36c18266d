// Runs inside the test world: the daemon's own look-ups, printed for the test.
//   testworld_probe host-address      the host's IPv4 address as the daemon finds it
//   testworld_probe name ADDRESS      the host name of an address (PTR)
//   testworld_probe database          the name of the database the data source reaches
#include <cstdio>
#include <cstring>
#include <string>

#include "vorn_core_target.h"
#include "vorn_db_test.h"

int main(int argc, char **argv)
{
    char text[VORN_CORE_TARGET_TEXT_SIZE] = {};
    int result = -1;
    if (argc == 2 && strcmp(argv[1], "host-address") == 0)
        result = valt_vorn_core_common_get_host_ip_address(text);
    else if (argc == 3 && strcmp(argv[1], "name") == 0)
        result = valt_vorn_core_common_ip_address_to_fqdn(argv[2], text);
    else if (argc == 2 && strcmp(argv[1], "database") == 0) {
        vorn_db_test::Connection db;
        std::string error;
        if (!db.open(error)) {
            printf("-1 %s\n", error.c_str());
            return 1;
        }
        snprintf(text, sizeof text, "%s", db.scalar("SELECT current_database()").value_or("").c_str());
        result = 0;
    } else {
        fprintf(stderr, "usage: testworld_probe host-address | name ADDRESS | database\n");
        return 2;
    }
    printf("%d %s\n", result, text);
    return result == 0 ? 0 : 1;
}
