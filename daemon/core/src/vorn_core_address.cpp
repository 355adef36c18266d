/* Conversions between host names, numeric address texts and socket
 * addresses, and the host's own IPv4 address. */
#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "valt_vorn_cost.h"
#include "valt_vorn_log.h"
#include "vorn_core_target.h"

namespace {

// A unique_ptr calls its deleter only for a non-null pointer, so an empty addrinfo_list never
// reaches freeaddrinfo.
struct addrinfo_deleter {
    void operator()(addrinfo *list) const { freeaddrinfo(list); }
};
using addrinfo_list = std::unique_ptr<addrinfo, addrinfo_deleter>;

// The array and the names in it go in this one call, so entry pointers and if_name are valid only
// while the owner lives.
struct nameindex_deleter {
    void operator()(struct if_nameindex *list) const { if_freenameindex(list); }
};

/* getaddrinfo into an owned list; the resolver's code, 0 on success. */
int resolve(const char *node, const addrinfo *hints, addrinfo_list &list)
{
    addrinfo *result = nullptr;
    int rc = getaddrinfo(node, nullptr, hints, &result);
    // The list is taken over only on success; after an error the resolver's output pointer is not
    // relied on and the list stays empty.
    list.reset(rc == 0 ? result : nullptr);
    return rc;
}

} // namespace

// Cuts text to room - 1 bytes and fills the rest of the field with zeros, so the result is
// terminated in every case. With room 16, "eth0" gives 4 characters and 12 zero bytes. room must
// be at least 1, since 0 would wrap in room - 1.
void vorn_core_common_copy_text(char *field, size_t room, const char *text)
{
    size_t length = strnlen(text, room - 1);
    // The field is wiped before the copy, so text must not point into field.
    memset(field, 0, room);
    memcpy(field, text, length);
}

// Takes the first interface, in if_nameindex order, that is not loopback and has an IPv4 address.
// The result text is emptied up front, so it is an empty string whenever a non-null call fails.
int valt_vorn_core_common_get_host_ip_address(char ip_address[VORN_CORE_TARGET_TEXT_SIZE])
{
    const char *const function = "valt_vorn_core_common_get_host_ip_address";
    if (!ip_address)
        return VALT_ERR_NULL;
    ip_address[0] = '\0';
    // The socket is never connected; it only gives the interface ioctls below a descriptor to work
    // on.
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, errno, "%s: socket failed (%s)", function, strerror(errno));
        return VALT_ERR_NOT_FOUND;
    }
    /* Every interface, also past a gap in the index numbers. */
    std::unique_ptr<struct if_nameindex, nameindex_deleter> interfaces(if_nameindex());
    int result = VALT_ERR_NOT_FOUND;
    // An entry with index 0 ends the array. If if_nameindex failed, entry is null, the loop is
    // skipped and the result stays VALT_ERR_NOT_FOUND.
    for (const struct if_nameindex *entry = interfaces.get(); entry && entry->if_index != 0; ++entry) {
        const int cycle = static_cast<int>(entry->if_index);
        ifreq request;
        memset(&request, 0, sizeof request);
        vorn_core_common_copy_text(request.ifr_name, IFNAMSIZ, entry->if_name);
        if (ioctl(sock, SIOCGIFFLAGS, &request) != 0) {
            VORN_CORE_LOG(VALT_LOG_DEBUG, errno, "%s: cycle %d failed on SIOCGIFFLAGS", function, cycle);
            continue;
        }
        // Flags and address share a union inside ifreq, so the flags must be tested before
        // SIOCGIFADDR overwrites them. ifr_name lies outside it and still serves the second
        // request.
        if (request.ifr_flags & IFF_LOOPBACK) {
            VORN_CORE_LOG(VALT_LOG_DEBUG, 0, "%s: cycle %d is loopback", function, cycle);
            continue;
        }
        // An interface without an IPv4 address fails here, which is ordinary: it is logged at
        // debug level and the search goes on.
        if (ioctl(sock, SIOCGIFADDR, &request) != 0) {
            VORN_CORE_LOG(VALT_LOG_DEBUG, errno, "%s: cycle %d failed on SIOCGIFADDR", function, cycle);
            continue;
        }
        if (request.ifr_addr.sa_family != AF_INET) {
            VORN_CORE_LOG(VALT_LOG_DEBUG, 0, "%s: cycle %d family %d not AF_INET", function, cycle,
                          request.ifr_addr.sa_family);
            continue;
        }
        sockaddr_in address;
        memcpy(&address, &request.ifr_addr, sizeof address);
        // Room for the longest IPv4 text: four parts of three digits and three dots make 15
        // characters, plus the terminator.
        char text[INET_ADDRSTRLEN] = {};
        if (!inet_ntop(AF_INET, &address.sin_addr, text, sizeof text)) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, errno, "%s: cycle %d inet_ntop failed (%s)", function, cycle,
                          strerror(errno));
            continue;
        }
        VORN_CORE_LOG(VALT_LOG_DEBUG, 0, "%s: cycle %d found IP address %s", function, cycle, text);
        vorn_core_common_copy_text(ip_address, VORN_CORE_TARGET_TEXT_SIZE, text);
        result = 0;
        break;
    }
    if (result != 0)
        VORN_CORE_LOG(VALT_LOG_DEBUG, 0, "%s: no interface with an IPv4 address", function);
    // Failures inside the loop use continue, not return, so that each path after the socket was
    // opened comes through this close.
    close(sock);
    return result;
}

// Without hints the resolver may return several address families; the first IPv4 entry that
// converts to text wins. On failure ip_address is left as the caller passed it.
int valt_vorn_core_common_fqdn_to_ip_address(const char *host_name, char ip_address[VORN_CORE_TARGET_TEXT_SIZE])
{
    const char *const function = "valt_vorn_core_common_fqdn_to_ip_address";
    if (!host_name || !ip_address)
        return VALT_ERR_NULL;
    if (host_name[0] == '\0')
        return VALT_ERR_NOT_FOUND; /* the resolver would answer with the host itself */
    // Lives until the function returns, so it spans both the lookup and the conversion; the
    // argument checks above return before it exists.
    valt_vorn_cost_scope cost(VALT_VORN_COST_NAME_LOOKUP);
    addrinfo_list list;
    if (resolve(host_name, nullptr, list) != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_NOT_FOUND, "%s: getaddrinfo failed for %s", function, host_name);
        return VALT_ERR_NOT_FOUND;
    }
    for (const addrinfo *entry = list.get(); entry; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET)
            continue;
        char text[NI_MAXHOST] = {};
        if (getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: getnameinfo failed", function);
            continue;
        }
        vorn_core_common_copy_text(ip_address, VORN_CORE_TARGET_TEXT_SIZE, text);
        return 0;
    }
    return VALT_ERR_NOT_FOUND;
}

// Parses the numeric text first, then asks for the name of the resulting address. host_name is
// written only on success.
int valt_vorn_core_common_ip_address_to_fqdn(const char *ip_address, char host_name[VORN_CORE_TARGET_TEXT_SIZE])
{
    const char *const function = "valt_vorn_core_common_ip_address_to_fqdn";
    if (!ip_address || !host_name)
        return VALT_ERR_NULL;
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    /* one socket type: without it the list holds the address once per type, and an address
     * without a name would be asked of the name server once for each */
    hints.ai_socktype = SOCK_STREAM;
    // Only numeric text is accepted: a host name passed here fails in resolve without a name
    // server being asked.
    hints.ai_flags = AI_NUMERICHOST;
    valt_vorn_cost_scope cost(VALT_VORN_COST_NAME_LOOKUP);
    addrinfo_list list;
    if (resolve(ip_address, &hints, list) != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_NOT_FOUND, "%s: getaddrinfo failed for %s", function, ip_address);
        return VALT_ERR_NOT_FOUND;
    }
    for (const addrinfo *entry = list.get(); entry; entry = entry->ai_next) {
        char name[NI_MAXHOST] = {};
        // NI_NAMEREQD turns a missing name into EAI_NONAME; without it the numeric text would come
        // back as if it were the name. That case is skipped without a log line, other errors are
        // logged.
        int rc = getnameinfo(entry->ai_addr, entry->ai_addrlen, name, sizeof name, nullptr, 0, NI_NAMEREQD);
        if (rc == EAI_NONAME)
            continue;
        if (rc != 0) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: getnameinfo failed", function);
            continue;
        }
        vorn_core_common_copy_text(host_name, VORN_CORE_TARGET_TEXT_SIZE, name);
        return 0;
    }
    return VALT_ERR_NOT_FOUND;
}

// address must have room for a whole sockaddr_in, although it is typed as a plain sockaddr.
int vorn_core_common_parse_ip_address(const char *ip_address, struct sockaddr *address)
{
    const char *const function = "vorn_core_common_parse_ip_address";
    if (!ip_address || !address)
        return VALT_ERR_NULL;
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // The family stays unspecified, so IPv6 text still parses and is then refused as
    // VALT_ERR_NOT_SUPPORTED, while text that is no address gives VALT_ERR_FAILURE.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo_list list;
    int rc = resolve(ip_address, &hints, list);
    if (rc == EAI_FAMILY)
        return VALT_ERR_NOT_SUPPORTED;
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: getaddrinfo failed for %s", function, ip_address);
        return VALT_ERR_FAILURE;
    }
    /* The caller's room is an IPv4 socket address. */
    if (list->ai_family != AF_INET || list->ai_addrlen < sizeof(sockaddr_in))
        return VALT_ERR_NOT_SUPPORTED;
    memcpy(address, list->ai_addr, sizeof(sockaddr_in));
    return 0;
}

// The reverse of vorn_core_common_parse_ip_address. The family is checked first because
// getnameinfo is then told that a full sockaddr_in lies behind the pointer.
int vorn_core_common_ip_address_to_string(const struct sockaddr *address, char ip_address[VORN_CORE_TARGET_TEXT_SIZE])
{
    const char *const function = "vorn_core_common_ip_address_to_string";
    if (!address || !ip_address)
        return VALT_ERR_NULL;
    if (address->sa_family != AF_INET)
        return VALT_ERR_NOT_SUPPORTED;
    char text[NI_MAXHOST] = {};
    // NI_NUMERICHOST only formats the address, so no name lookup takes place.
    int rc = getnameinfo(address, sizeof(sockaddr_in), text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    if (rc == EAI_FAMILY)
        return VALT_ERR_NOT_SUPPORTED;
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: getnameinfo failed", function);
        return VALT_ERR_FAILURE;
    }
    vorn_core_common_copy_text(ip_address, VORN_CORE_TARGET_TEXT_SIZE, text);
    return 0;
}
