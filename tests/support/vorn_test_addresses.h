// Loopback addresses and TCP ports of this test process alone, so that test runs side by side on
// one machine (two builds, two checkouts) never take each other's.
#ifndef VORN_TEST_ADDRESSES_H
#define VORN_TEST_ADDRESSES_H

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

namespace vorn_test {

// "127.<a>.<b>." from the process id: the loopback addresses of this process's simulated devices,
// which side by side test processes do not share.
inline std::string address_prefix()
{
    const unsigned pid = static_cast<unsigned>(getpid());
    return "127." + std::to_string(64 + (pid >> 8) % 128) + "." + std::to_string(pid & 0xff) + ".";
}

// Ports of the test processes below the system's ephemeral range and below the ports that the
// library's simulator tests derive from their process ids.
constexpr int kFirstReservedPort = 10000;
constexpr int kReservedPorts = 10000;

// Whether a listener could take the port now on every address (as a service binds it).
inline bool port_is_free(int port)
{
    int sock = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return false;
    int off = 0, on = 1;
    setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    const bool free = bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && listen(sock, 1) == 0;
    close(sock);
    return free;
}

// A port is reserved by the abstract socket named after it: the name is this network namespace's
// (like the port), no two processes hold it at once, and it goes with the process.
inline bool reserve(int port)
{
    int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const int length = snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "vorn-test-tcp-port-%d", port);
    if (bind(sock, reinterpret_cast<sockaddr *>(&address),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length)) != 0) {
        close(sock);
        return false;
    }
    return true;  // held (the descriptor stays open) until the process ends
}

// A TCP port taken by no listener now and by no other process that asks the same (a reservation
// held until the process ends), a new one on each call; 0 when none is left.
inline int reserve_port()
{
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    const int start = static_cast<int>(static_cast<unsigned>(getpid()) % kReservedPorts);
    for (int i = 0; i < kReservedPorts; ++i) {
        const int port = kFirstReservedPort + (start + i) % kReservedPorts;
        if (reserve(port) && port_is_free(port))
            return port;
    }
    return 0;
}

} // namespace vorn_test

#endif
