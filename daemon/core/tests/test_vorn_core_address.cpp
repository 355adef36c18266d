// Address helpers and target id comparison against the real resolver and the kernel's
// interfaces (the host address also in network namespaces of the test's own).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vorn_core_system.h"
#include "vorn_core_target.h"

std::atomic<int> name_lookups{0};

// The reverse look-ups asked of the C library: this program's definition comes before the C
// library's, counts the calls that want a name (each a question to the name server unless the
// hosts file knows the address) and hands each on.
extern "C" int getnameinfo(const struct sockaddr *address, socklen_t length, char *host, socklen_t host_room,
                           char *service, socklen_t service_room, int flags)
{
    using resolver = int (*)(const struct sockaddr *, socklen_t, char *, socklen_t, char *, socklen_t, int);
    static const auto next = reinterpret_cast<resolver>(dlsym(RTLD_NEXT, "getnameinfo"));
    if (host != nullptr && (flags & NI_NUMERICHOST) == 0)
        ++name_lookups;
    return next(address, length, host, host_room, service, service_room, flags);
}

namespace {

vorn_core_target_id make_id(int32_t type, const char *mac, const char *unique_id, char filler)
{
    vorn_core_target_id id;
    memset(&id, filler, sizeof id); // bytes past the texts' ends differ between the two ids
    id.target_type = type;
    strcpy(id.mac_address, mac);
    strcpy(id.unique_id_string, unique_id);
    return id;
}

TEST(TargetIds, ComparedByTypeMacAndUniqueIdUpToTheirEnd)
{
    const vorn_core_target_id a = make_id(0, "02:00:7f:00:00:02", "uid-2", 'a');
    struct {
        vorn_core_target_id b;
        bool equal;
    } cases[] = {
        {make_id(0, "02:00:7f:00:00:02", "uid-2", 'z'), true},
        {make_id(1, "02:00:7f:00:00:02", "uid-2", 'a'), false},
        {make_id(0, "02:00:7f:00:00:03", "uid-2", 'a'), false},
        {make_id(0, "02:00:7f:00:00:02", "uid-22", 'a'), false},
    };
    for (auto &c : cases) {
        EXPECT_EQ(vorn_core_common_compare_target_ids(&a, &c.b), c.equal) << c.b.unique_id_string;
        EXPECT_EQ(vorn_core_common_compare_target_ids(&c.b, &a), c.equal) << c.b.unique_id_string;
    }
}

TEST(AddressHelpers, NameToAddress)
{
    char address[VORN_CORE_TARGET_TEXT_SIZE];
    strcpy(address, "unchanged");
    ASSERT_EQ(valt_vorn_core_common_fqdn_to_ip_address("localhost", address), 0);
    EXPECT_STREQ(address, "127.0.0.1");
    ASSERT_EQ(valt_vorn_core_common_fqdn_to_ip_address("127.0.0.9", address), 0);
    EXPECT_STREQ(address, "127.0.0.9");
    // An empty name is no address (the resolver would answer with this host).
    for (const char *name : {"", "no-such-host.invalid", "::1"})
        EXPECT_EQ(valt_vorn_core_common_fqdn_to_ip_address(name, address), VALT_ERR_NOT_FOUND) << name;
    EXPECT_EQ(valt_vorn_core_common_fqdn_to_ip_address(nullptr, address), VALT_ERR_NULL);
}

TEST(AddressHelpers, AddressToName)
{
    char name[VORN_CORE_TARGET_TEXT_SIZE] = {};
    ASSERT_EQ(valt_vorn_core_common_ip_address_to_fqdn("127.0.0.1", name), 0);
    char back[VORN_CORE_TARGET_TEXT_SIZE];
    ASSERT_EQ(valt_vorn_core_common_fqdn_to_ip_address(name, back), 0) << name;
    EXPECT_STREQ(back, "127.0.0.1");
    for (const char *address : {"::1", "localhost", "", "300.1.1.1"})
        EXPECT_EQ(valt_vorn_core_common_ip_address_to_fqdn(address, name), VALT_ERR_NOT_FOUND) << address;
}

// Every device event costs a reverse look-up of its sender: one question per address, also for an
// address without a name, where a slow name server makes each question cost its time-out.
TEST(AddressHelpers, AnAddressIsLookedUpOnce)
{
    // a lost question costs a second, not five
    setenv("RES_OPTIONS", "timeout:1 attempts:1", 1);
    struct {
        const char *address;
        int result;
    } cases[] = {
        {"127.0.0.1", 0},
        {"192.0.2.77", VALT_ERR_NOT_FOUND}, // documentation addresses have no name
    };
    for (const auto &c : cases) {
        char name[VORN_CORE_TARGET_TEXT_SIZE] = {};
        const int before = name_lookups;
        EXPECT_EQ(valt_vorn_core_common_ip_address_to_fqdn(c.address, name), c.result) << c.address;
        EXPECT_EQ(name_lookups - before, 1) << c.address;
    }
}

TEST(AddressHelpers, NumericTextAndSocketAddress)
{
    struct {
        const char *text;
        int result;
    } cases[] = {
        {"127.0.0.2", 0},
        {"192.0.2.255", 0},
        {"::1", VALT_ERR_NOT_SUPPORTED}, // the caller's room holds an IPv4 address only
        {"fe80::1", VALT_ERR_NOT_SUPPORTED},
        {"localhost", VALT_ERR_FAILURE},
        {"", VALT_ERR_FAILURE},
        {"1.2.3.4.5", VALT_ERR_FAILURE},
    };
    for (const auto &c : cases) {
        sockaddr_in address;
        memset(&address, 0xee, sizeof address);
        ASSERT_EQ(vorn_core_common_parse_ip_address(c.text, reinterpret_cast<sockaddr *>(&address)), c.result) << c.text;
        if (c.result != 0)
            continue;
        EXPECT_EQ(address.sin_family, AF_INET);
        char text[VORN_CORE_TARGET_TEXT_SIZE];
        ASSERT_EQ(vorn_core_common_ip_address_to_string(reinterpret_cast<sockaddr *>(&address), text), 0);
        EXPECT_STREQ(text, c.text);
        // the managers' names for the same conversions
        ASSERT_EQ(valt_vorn_core_common_get_str_from_addr(reinterpret_cast<sockaddr *>(&address), text), 0);
        EXPECT_STREQ(text, c.text);
    }
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    char text[VORN_CORE_TARGET_TEXT_SIZE];
    EXPECT_EQ(vorn_core_common_ip_address_to_string(reinterpret_cast<sockaddr *>(&v6), text), VALT_ERR_NOT_SUPPORTED);
}

TEST(AddressHelpers, HostAddressHereIsAnInterfaceAddressOrNone)
{
    char address[VORN_CORE_TARGET_TEXT_SIZE];
    strcpy(address, "unchanged");
    int rc = valt_vorn_core_common_get_host_ip_address(address);
    if (rc == VALT_ERR_NOT_FOUND) {
        EXPECT_STREQ(address, "");
        return;
    }
    ASSERT_EQ(rc, 0);
    in_addr parsed;
    ASSERT_EQ(inet_pton(AF_INET, address, &parsed), 1) << address;
    EXPECT_NE(strncmp(address, "127.", 4), 0) << address;
}

// Runs the shell commands in a network namespace of its own, then the host address search
// there; the child's exit code tells the outcome: 0 found expected, 1 none found ("" written),
// 2 another answer, 3 the namespace could not be set up.
int host_address_in_namespace(const char *commands, const char *expected)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNET) != 0 || (commands[0] && std::system(commands) != 0))
            _exit(3);
        char address[VORN_CORE_TARGET_TEXT_SIZE];
        strcpy(address, "unchanged");
        int rc = valt_vorn_core_common_get_host_ip_address(address);
        if (rc == VALT_ERR_NOT_FOUND && address[0] == '\0')
            _exit(1);
        _exit(rc == 0 && expected && strcmp(address, expected) == 0 ? 0 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}

TEST(AddressHelpers, HostAddressInNamespaces)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    // Only the loopback interface: none qualifies, the output is the empty text.
    int rc = host_address_in_namespace("", nullptr);
    if (rc == 3)
        GTEST_SKIP() << "no network namespace could be made here";
    EXPECT_EQ(rc, 1);
    // Interfaces 2 and 3 are gone: the search goes on past the gap, skips the interface without
    // an address and finds the one with it.
    EXPECT_EQ(host_address_in_namespace("ip link add v1 type veth peer name v2 && "
                                        "ip link add v3 type veth peer name v4 && ip link del v1 && "
                                        "ip addr add 192.0.2.7/24 dev v4",
                                        "192.0.2.7"),
              0);
}

TEST(BuildId, VersionFromTheNameKeyword)
{
    struct {
        const char *keyword;
        const char *version;
    } cases[] = {
        {"$Name: vorn-1-2 $", "vorn-1-2 "},
        {"$Name: $", ""},
        {"$Name:  $", " "},
        {"", ""}, // no delimiter to drop
        {"plain", "plain"},
        {"$Name: a-tag-of-forty-characters-1234567890 $", "a-tag-of-forty-characters-123"},
    };
    for (const auto &c : cases) {
        char version[VORN_CORE_BUILD_ID_FIELD_SIZE];
        memset(version, 'x', sizeof version);
        vorn_core_system_version_from_keyword(c.keyword, version);
        EXPECT_STREQ(version, c.version) << c.keyword;
    }
    EXPECT_EQ(valt_vorn_core_system_get_build_id(nullptr), VALT_ERR_NULL);
    vorn_core_build_id id;
    ASSERT_EQ(valt_vorn_core_system_get_build_id(reinterpret_cast<char *>(&id)), 0);
    EXPECT_EQ(strlen(id.build_date), 11u) << id.build_date; // "Aug 15 2012"
    EXPECT_EQ(strlen(id.build_time), 8u) << id.build_time;  // "13:37:21"
}

} // namespace
