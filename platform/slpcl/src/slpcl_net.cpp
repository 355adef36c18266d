/* Socket helpers of the SLP user agent and the test service agent. */
#include "slpcl_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "slpcl_codec.h"

namespace vorn_slp {

namespace {

// Milliseconds left for poll: 0 once the deadline has passed, at most 3600000, so the cast to int
// cannot overflow. Fractions are cut off, so 0 can also mean less than a millisecond is left.
int remaining_ms(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left > 3600000 ? 3600000 : left);
}

/* 1 when fd shows events before the deadline, 0 at the deadline, -1 on error. */
int wait_for(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, remaining_ms(deadline));
        // poll reports an error or a hang-up even though it was not asked for. That counts as
        // ready too; the caller's next recv, send or getsockopt finds the cause.
        if (n > 0)
            return 1;
        // A poll that ran out is not yet the deadline, because its time is capped and rounded
        // down, so the clock decides. A deadline already passed still gets one poll, which finds
        // data that is waiting.
        if (n == 0 && Clock::now() >= deadline)
            return 0;
        if (n < 0 && errno != EINTR)
            return -1;
    }
}

/* Reads exactly size bytes into out from offset on. */
bool read_exactly(int fd, std::vector<uint8_t> &out, size_t offset, size_t size, Clock::time_point deadline)
{
    // Bytes before offset are kept, which lets receive_message append the body behind the header
    // bytes it has read.
    out.resize(offset + size);
    while (size > 0) {
        if (wait_for(fd, POLLIN, deadline) != 1)
            return false;
        const ssize_t n = recv(fd, out.data() + offset, size, 0);
        // 0 means the peer closed the stream: a message cut short is a failure. EINTR and EAGAIN
        // only lead back to the wait.
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            return false;
        if (n > 0) {
            offset += static_cast<size_t>(n);
            size -= static_cast<size_t>(n);
        }
    }
    return true;
}

}  // namespace

Fd &Fd::operator=(Fd &&other) noexcept
{
    // Without this check a self-assignment would close the descriptor it is meant to keep.
    if (this != &other) {
        if (fd_ >= 0)
            close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Fd::~Fd()
{
    if (fd_ >= 0)
        close(fd_);
}

int Fd::release()
{
    const int fd = fd_;
    // The -1 left behind keeps the destructor from closing a descriptor that now has another
    // owner.
    fd_ = -1;
    return fd;
}

Clock::time_point deadline_after(int milliseconds)
{
    return Clock::now() + std::chrono::milliseconds(milliseconds);
}

int wait_readable(int fd, Clock::time_point deadline)
{
    return wait_for(fd, POLLIN, deadline);
}

Fd connect_tcp(const sockaddr_in &peer, Clock::time_point deadline)
{
    Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return Fd();
    if (connect(fd.get(), reinterpret_cast<const sockaddr *>(&peer), sizeof peer) == 0)
        return fd;
    if (errno != EINPROGRESS || wait_for(fd.get(), POLLOUT, deadline) != 1)
        return Fd();
    // The socket turns writable when the connection attempt has ended, well or badly; only
    // SO_ERROR tells which.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
        return Fd();
    return fd;
}

bool send_all(int fd, const std::vector<uint8_t> &data, Clock::time_point deadline)
{
    size_t sent = 0;
    while (sent < data.size()) {
        if (wait_for(fd, POLLOUT, deadline) != 1)
            return false;
        // MSG_NOSIGNAL turns a stream closed by the peer into an EPIPE error instead of a SIGPIPE,
        // which would end the process by default.
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return false;
        if (n > 0)
            sent += static_cast<size_t>(n);
    }
    return true;
}

const char *receive_message(int fd, std::vector<uint8_t> &out, Clock::time_point deadline)
{
    // Five bytes reach to the end of the length field, so they tell how much is still to come.
    if (!read_exactly(fd, out, 0, 5, deadline))
        return "the stream ended or timed out before a message";
    const size_t length = message_length(out.data(), out.size());
    if (out[0] != kVersion)
        return "not SLP version 2";
    if (length < kHeaderFixedSize)
        return "its length field is shorter than a header";
    // The length counts the whole message, so the bytes already read come off: 54 leaves 49 to
    // read. The check above keeps the difference from wrapping around.
    if (!read_exactly(fd, out, 5, length - 5, deadline))
        return "the stream ended or timed out inside the message";
    return nullptr;
}

std::string address_text(const sockaddr_in &address)
{
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

bool parse_address(std::string_view text, uint16_t default_port, sockaddr_in &out)
{
    out = sockaddr_in();
    out.sin_family = AF_INET;
    out.sin_port = htons(default_port);
    const size_t colon = text.find(':');
    const std::string host(text.substr(0, colon));
    if (inet_pton(AF_INET, host.c_str(), &out.sin_addr) != 1)
        return false;
    if (colon == std::string_view::npos)
        return true;
    uint16_t port = 0;
    if (!parse_port(text.substr(colon + 1), port) || port == 0)
        return false;
    out.sin_port = htons(port);
    return true;
}

bool same_peer(const sockaddr_in &a, const sockaddr_in &b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace vorn_slp
