/* Socket helpers of the SLP user agent and the test service agent: owned
 * descriptors, waits against a deadline, whole SLP messages over TCP, IPv4
 * address texts. */
#ifndef SLPCL_NET_H
#define SLPCL_NET_H

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_slp {

using Clock = std::chrono::steady_clock;

/* A socket descriptor closed with its owner. */
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd &&other) noexcept : fd_(other.release()) {}
    Fd &operator=(Fd &&other) noexcept;
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd();
    int get() const { return fd_; }
    int release();

  private:
    int fd_ = -1;
};

Clock::time_point deadline_after(int milliseconds);
/* 1 when fd is readable before the deadline, 0 at the deadline, -1 on error. */
int wait_readable(int fd, Clock::time_point deadline);
/* A connected TCP socket to peer, or an empty Fd at the deadline or on error. */
Fd connect_tcp(const sockaddr_in &peer, Clock::time_point deadline);
bool send_all(int fd, const std::vector<uint8_t> &data, Clock::time_point deadline);
/* Reads one whole message (its length from its header) from a stream:
 * nullptr, or why it failed. */
const char *receive_message(int fd, std::vector<uint8_t> &out, Clock::time_point deadline);

std::string address_text(const sockaddr_in &address);
/* "a.b.c.d" or "a.b.c.d:port" (port 1 .. 65535; default_port without one). */
bool parse_address(std::string_view text, uint16_t default_port, sockaddr_in &out);
bool same_peer(const sockaddr_in &a, const sockaddr_in &b);

}  // namespace vorn_slp

#endif
