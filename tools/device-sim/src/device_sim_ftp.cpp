// The simulated device's FTP client: one file fetched in passive binary mode, from the device's own
// address, with a time-out on every step. Its sockets are among the device's connections, so that a
// device going absent or the simulator stopping cuts a fetch short.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "device_sim_internal.h"

namespace vorn_sim {
namespace {

// A socket of the device, out of its set and closed at the end of its scope.
class DeviceSocket {
public:
    explicit DeviceSocket(Device &dev) : dev_(dev) {}
    ~DeviceSocket() { reset(); }
    DeviceSocket(const DeviceSocket &) = delete;
    DeviceSocket &operator=(const DeviceSocket &) = delete;

    bool open()
    {
        reset();
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ >= 0 && !track_socket(dev_, fd_)) {
            close(fd_);  // the simulator is stopping
            fd_ = -1;
        }
        return fd_ >= 0;
    }
    void reset()
    {
        if (fd_ < 0) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(dev_.mu);
            dev_.sockets.erase(fd_);
        }
        close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

private:
    Device &dev_;
    int fd_ = -1;
};

std::string errno_text(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Connects from source to address:port within timeout_ms; "" or what failed.
std::string connect_from(DeviceSocket &s, const std::string &source, uint32_t address, uint16_t port, uint32_t timeout_ms)
{
    if (!s.open()) {
        return errno_text("socket");
    }
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
        bind(s.fd(), reinterpret_cast<sockaddr *>(&from), sizeof from) != 0) {
        return errno_text("bind to the device's address");
    }
    const timeval tv{static_cast<time_t>(timeout_ms / 1000), static_cast<suseconds_t>(timeout_ms % 1000 * 1000)};
    setsockopt(s.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(port);
    // With SO_SNDTIMEO set, connect gives up after that time too.
    if (connect(s.fd(), reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        return errno_text("connect");
    }
    return "";
}

// The control connection: commands out, replies in (a multi-line reply ends with "ddd ").
class Control {
public:
    explicit Control(DeviceSocket &s) : s_(s) {}

    // Reads one reply; its code, or 0 when the connection failed (error tells why).
    int reply(std::string *text, std::string *error)
    {
        std::string first;
        for (;;) {
            std::string line;
            if (!read_line(&line, error)) {
                return 0;
            }
            if (first.empty()) {
                first = line;
                if (first.size() < 3 || !isdigit(static_cast<unsigned char>(first[0]))) {
                    *error = "unreadable reply \"" + first + "\"";
                    return 0;
                }
            }
            // A reply ends with a line of its code and a blank (also the first line itself).
            if (line.size() >= 4 && line.compare(0, 3, first, 0, 3) == 0 && line[3] == ' ') {
                break;
            }
            if (line.size() == 3 && line == first.substr(0, 3)) {
                break;
            }
        }
        *text = first;
        return std::atoi(first.substr(0, 3).c_str());
    }

    // Sends a command and reads its reply; shown is what an error names of the command.
    int command(const std::string &line, const std::string &shown, std::string *text, std::string *error)
    {
        const std::string out = line + "\r\n";
        if (send(s_.fd(), out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
            *error = errno_text(("send " + shown).c_str());
            return 0;
        }
        return reply(text, error);
    }

private:
    bool read_line(std::string *line, std::string *error)
    {
        for (;;) {
            const size_t eol = pending_.find('\n');
            if (eol != std::string::npos) {
                *line = pending_.substr(0, eol);
                pending_.erase(0, eol + 1);
                if (!line->empty() && line->back() == '\r') {
                    line->pop_back();
                }
                return true;
            }
            if (pending_.size() > 8192) {
                *error = "reply line too long";
                return false;
            }
            char buf[1024];
            const ssize_t n = recv(s_.fd(), buf, sizeof buf, 0);
            if (n <= 0) {
                *error = n == 0 ? "connection closed by the server" : errno_text("receive");
                return false;
            }
            pending_.append(buf, static_cast<size_t>(n));
        }
    }

    DeviceSocket &s_;
    std::string pending_;
};

// The port of a "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)" reply; 0 when there is none.
uint16_t passive_port(const std::string &reply)
{
    const size_t open = reply.find('(');
    unsigned h[4] = {};
    unsigned p[2] = {};
    if (open == std::string::npos ||
        std::sscanf(reply.c_str() + open, "(%u,%u,%u,%u,%u,%u)", &h[0], &h[1], &h[2], &h[3], &p[0], &p[1]) != 6 ||
        p[0] > 255 || p[1] > 255) {
        return 0;
    }
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

}  // namespace

std::string ftp_fetch(Device &dev, const FtpFetch &f, std::string *data)
{
    for (const std::string *field : {&f.host, &f.path, &f.filename, &f.username, &f.password}) {
        if (field->find_first_of("\r\n") != std::string::npos) {
            return "a line break in the command's host, path, file name, user or password";
        }
    }
    in_addr host{};
    if (inet_pton(AF_INET, f.host.c_str(), &host) != 1) {
        return "host \"" + f.host + "\" is not an IPv4 address";
    }
    const uint32_t server = ntohl(host.s_addr);
    DeviceSocket control_socket(dev);
    std::string error = connect_from(control_socket, f.source, server, f.port, f.timeout_ms);
    if (!error.empty()) {
        return error;
    }
    Control control(control_socket);
    std::string reply;
    int code = control.reply(&reply, &error);
    if (code != 220) {
        return code == 0 ? error : "greeting: " + reply;
    }
    code = control.command("USER " + f.username, "USER", &reply, &error);
    if (code == 331) {
        // The password goes to the server only; what an error names is the command.
        code = control.command("PASS " + f.password, "PASS", &reply, &error);
    }
    if (code != 230) {
        return code == 0 ? error : "login: " + reply;
    }
    const std::string file = f.path.empty() ? f.filename : f.path + (f.path.back() == '/' ? "" : "/") + f.filename;
    struct {
        const char *line;
        int expected;
    } const steps[] = {{"TYPE I", 200}, {"PASV", 227}};
    for (const auto &step : steps) {
        code = control.command(step.line, step.line, &reply, &error);
        if (code != step.expected) {
            return code == 0 ? error : std::string(step.line) + ": " + reply;
        }
    }
    // The data connection goes to the server of the control connection, whatever address the
    // reply names, so that a server cannot send the device elsewhere.
    const uint16_t port = passive_port(reply);
    if (port == 0) {
        return "PASV: no port in \"" + reply + "\"";
    }
    DeviceSocket data_socket(dev);
    error = connect_from(data_socket, f.source, server, port, f.timeout_ms);
    if (!error.empty()) {
        return "data connection: " + error;
    }
    code = control.command("RETR " + file, "RETR", &reply, &error);
    if (code != 150 && code != 125) {
        return code == 0 ? error : "RETR " + file + ": " + reply;
    }
    data->clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = recv(data_socket.fd(), buf, sizeof buf, 0);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            return errno_text("receive the file");
        }
        if (data->size() + static_cast<size_t>(n) > f.max_bytes) {
            return "file larger than " + std::to_string(f.max_bytes) + " bytes";
        }
        data->append(buf, static_cast<size_t>(n));
    }
    data_socket.reset();
    code = control.reply(&reply, &error);
    if (code != 226 && code != 250) {
        return code == 0 ? error : "transfer: " + reply;
    }
    control.command("QUIT", "QUIT", &reply, &error);
    return "";
}

}  // namespace vorn_sim
