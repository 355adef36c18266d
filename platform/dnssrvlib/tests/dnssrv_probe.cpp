// Runs inside the test world: SRV look-ups through the library, printed for the test.
//   dnssrv_probe find SERVICE PROTOCOL DOMAIN [TIMES]
//       "result N", then "answer PRIORITY WEIGHT PORT TARGET" for each answer, TIMES times over
//   dnssrv_probe search SERVICE PROTOCOL
//       the domains of this host's own name, most specific first, until one answers:
//       "domain D result N" for each, then the first answer's target as "found T" (or "none")
#include <netdb.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "valt_vorn_dnssrvlib.h"
#include "valt_vorn_result.h"

namespace {

int find(valt_vorn_dnssrvlib_handle handle, const char *service, const char *protocol, const char *domain)
{
    uint32_t count = 0;
    int result = valt_vorn_dnssrvlib_find_service(handle, service, protocol, domain, &count);
    printf("result %d\n", result);
    for (uint32_t i = 0; result == 0 && i < count; ++i) {
        valt_vorn_dnssrvlib_service_result answer;
        if (valt_vorn_dnssrvlib_get_service_result(handle, i, &answer) != 0)
            return VALT_ERR_FAILURE;
        printf("answer %u %u %u %s\n", answer.priority, answer.weight, answer.port, answer.target);
    }
    return result;
}

int search(valt_vorn_dnssrvlib_handle handle, const char *service, const char *protocol)
{
    char host[64] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        return VALT_ERR_FAILURE;
    const hostent *entry = gethostbyname(host);
    if (!entry)
        return VALT_ERR_FAILURE;
    std::string name(entry->h_name, strnlen(entry->h_name, 63));
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    for (size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', dot + 1)) {
        const std::string domain = name.substr(dot + 1);
        uint32_t count = 0;
        int result = valt_vorn_dnssrvlib_find_service(handle, service, protocol, domain.c_str(), &count);
        printf("domain %s result %d\n", domain.c_str(), result);
        if (result == 0) {
            valt_vorn_dnssrvlib_service_result answer;
            if (valt_vorn_dnssrvlib_get_service_result(handle, 0, &answer) != 0)
                return VALT_ERR_FAILURE;
            printf("found %s\n", answer.target);
            return 0;
        }
        if (result != VALT_ERR_NOT_FOUND && result != VALT_ERR_TIMEOUT)
            return result;
    }
    printf("none\n");
    return VALT_ERR_NOT_FOUND;
}

} // namespace

int main(int argc, char **argv)
{
    const bool finding = (argc == 5 || argc == 6) && strcmp(argv[1], "find") == 0;
    const bool searching = argc == 4 && strcmp(argv[1], "search") == 0;
    if (!finding && !searching) {
        fprintf(stderr, "usage: dnssrv_probe find SERVICE PROTOCOL DOMAIN [TIMES] | search SERVICE PROTOCOL\n");
        return 2;
    }
    if (const char *log = getenv("DNSSRV_PROBE_LOG")) {
        valt_vorn_log_config config = {};
        config.version = VALT_LOG_CONFIG_VERSION;
        config.file_name = log;
        if (valt_vorn_dnssrvlib_log_init(&config) != 0 || valt_vorn_dnssrvlib_log_set_level(VALT_LOG_INFO) != 0)
            return 3;
    }
    valt_vorn_dnssrvlib_handle handle = nullptr;
    if (valt_vorn_dnssrvlib_init(nullptr) != 0 || valt_vorn_dnssrvlib_open(&handle) != 0)
        return 3;
    int result = 0;
    if (finding) {
        const int times = argc == 6 ? atoi(argv[5]) : 1;
        for (int i = 0; i < times; ++i)
            result = find(handle, argv[2], argv[3], argv[4]);
    } else {
        result = search(handle, argv[2], argv[3]);
    }
    valt_vorn_dnssrvlib_close(handle);
    valt_vorn_dnssrvlib_reset();
    return result == 0 ? 0 : 1;
}
