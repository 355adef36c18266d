// Test SLP service agent: answers SLPv2 service and attribute requests, over UDP (unicast, and
// multicast when told to join the group) and TCP, for the services of a table file and of generated
// devices.  A reply that does not fit a datagram is cut at whole URL entries with OVERFLOW set, so
// that user agents fetch it again over TCP.  Requests naming the agent among the previous
// responders go unanswered, as do multicast requests it has nothing for.
//
//   vorn_slp_agent [--address A] [--port N] [--multicast-interface A] [--scopes LIST]
//                  [--table FILE] [--generate COUNT:SERVICE-TYPE]... [--mtu BYTES] [--log FILE]
//
// Table lines: "<service URL><TAB><attribute list as sent>"; '#' starts a comment line.  Port 0
// takes a free port.  Once listening the agent prints "port <N>" and serves until SIGTERM or SIGINT.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "slpcl_codec.h"
#include "slpcl_net.h"

namespace {

using namespace vorn_slp;

// One service the agent answers for. The type is what parse_service_url found in the URL, so it
// always agrees with it. The attributes are kept as the raw text of a table line or of generate,
// and are only taken apart when an attribute request comes in.
struct Service {
    std::string url;
    std::string type;
    std::string attributes;
};

// Filled in by parse_options, with one later change: open_sockets replaces port by the one really
// bound. The address is also the name looked for in previous-responder lists, and mtu limits UDP
// replies only.
struct Options {
    std::string address = "0.0.0.0";
    uint16_t port = 427;
    std::string multicast_interface;
    std::string scopes = "DEFAULT";
    size_t mtu = 1400;
    std::string log_file;
};

Options g_options;
std::vector<Service> g_services;
FILE *g_log = nullptr;

// Ends the whole program with status 2, so callers need no error path of their own.
[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "vorn_slp_agent: %s\n", what.c_str());
    std::exit(2);
}

// Does nothing without a log file. Each line is flushed, so that another process can read it while
// the agent is still running.
void log_line(const char *transport, const char *what, const sockaddr_in &from, const std::string &detail)
{
    if (g_log == nullptr)
        return;
    std::fprintf(g_log, "%s %s from %s:%u %s\n", transport, what, address_text(from).c_str(), ntohs(from.sin_port),
                 detail.c_str());
    std::fflush(g_log);
}

// A URL that does not parse ends the program, so what answer finds in g_services has passed the
// parser.
void add_service(const std::string &url, const std::string &attributes)
{
    ServiceUrl parsed;
    if (!parse_service_url(url, parsed))
        fail("not a service URL: " + url);
    g_services.push_back({url, parsed.service_type, attributes});
}

void load_table(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        fail("cannot read " + path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // Only the first tab separates, so later tabs stay in the attributes. Without a tab,
        // substr(0, npos) takes the whole line as the URL and the attributes are empty.
        const size_t tab = line.find('\t');
        add_service(line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1));
    }
}

// COUNT devices of SERVICE-TYPE at 10.x.y.z, numbered on from earlier generated devices.
void generate(const std::string &spec)
{
    static unsigned next = 1;
    const size_t colon = spec.find(':');
    const unsigned count = static_cast<unsigned>(std::strtoul(spec.c_str(), nullptr, 10));
    // strtoul stops at the colon and gives 0 when there are no digits, which is refused here. The
    // type starts after the first colon and may hold colons itself: "300:service:x" means 300
    // devices of "service:x".
    if (colon == std::string::npos || count == 0 || count > 1000000)
        fail("--generate wants COUNT:SERVICE-TYPE");
    const std::string type = spec.substr(colon + 1);
    for (unsigned i = 0; i < count; ++i, ++next) {
        char url[128], attributes[160];
        std::snprintf(url, sizeof url, "%s://10.%u.%u.%u", type.c_str(), (next >> 16) & 255, (next >> 8) & 255,
                      next & 255);
        std::snprintf(attributes, sizeof attributes,
                      "(mac-address=02:00:00:%02x:%02x:%02x),(uuid=00000000-0000-4000-8000-%012x)",
                      (next >> 16) & 255, (next >> 8) & 255, next & 255, next);
        add_service(url, attributes);
    }
}

// The transaction id and language are copied from the request, so that the sender can match the
// reply to it. Request flags are not carried over; answer sets the overflow flag itself where
// needed.
Header reply_header(const Header &request, uint8_t function)
{
    Header h;
    h.function = function;
    h.xid = request.xid;
    h.language = request.language;
    return h;
}

// The answer to one request, empty when it goes unanswered.
std::vector<uint8_t> answer(const std::vector<uint8_t> &message, const sockaddr_in &from, bool stream)
{
    const char *transport = stream ? "tcp" : "udp";
    Header header;
    size_t body = 0;
    if (const char *why = decode_header(message.data(), message.size(), header, body)) {
        log_line(transport, "dropped", from, why);
        return {};
    }
    // Taken from the message and not from the socket, as one UDP socket receives both unicast and
    // multicast requests.
    const bool multicast = header.flags & kFlagMulticast;
    if (header.function == kServiceRequest) {
        ServiceRequest request;
        if (const char *why = decode(message.data(), message.size(), body, request)) {
            log_line(transport, "dropped", from, why);
            return {};
        }
        log_line(transport, "service-request", from,
                 request.service_type + " previous-responders=" + request.previous_responders);
        // Comes after the log line, so the log also shows requests that are left unanswered here.
        if (list_contains(request.previous_responders, g_options.address))
            return {};
        Header out = reply_header(header, kServiceReply);
        ServiceReply reply;
        if (!lists_meet(request.scopes, g_options.scopes)) {
            reply.error = kErrorScopeNotSupported;
            return multicast ? std::vector<uint8_t>() : encode(out, reply);
        }
        // Running size of the encoded reply, starting with one that has no entries. If that took
        // 20 bytes and each entry 50, an mtu of 1400 would admit 27 entries (1370 bytes); the 28th
        // would make 1420 and is left out with the overflow flag set. The loop ends there, so a
        // shorter entry further on is not tried.
        size_t size = service_reply_size(out);
        for (const Service &s : g_services) {
            if (!service_type_matches(request.service_type, s.type))
                continue;
            const UrlEntry entry{0xffff, s.url};
            size += url_entry_size(entry);
            if (!stream && size > g_options.mtu) {
                out.flags |= kFlagOverflow;
                break;
            }
            reply.entries.push_back(entry);
        }
        // When even the first match is too big, the entry list is empty but the overflow flag is
        // set. That reply must still go out, or the requester would not learn that there is
        // something to fetch over TCP. A unicast request without matches gets an empty reply.
        if (multicast && reply.entries.empty() && !(out.flags & kFlagOverflow))
            return {};
        return encode(out, reply);
    }
    if (header.function == kAttributeRequest) {
        AttributeRequest request;
        if (const char *why = decode(message.data(), message.size(), body, request)) {
            log_line(transport, "dropped", from, why);
            return {};
        }
        log_line(transport, "attribute-request", from, request.url + " tags=" + request.tags);
        Header out = reply_header(header, kAttributeReply);
        AttributeReply reply;
        // URLs are compared as exact text. An unknown URL leaves the reply as it was made, with no
        // attributes and no error set here.
        for (const Service &s : g_services)
            if (s.url == request.url && !select_attributes(s.attributes, request.tags, reply.attributes))
                reply.error = kErrorParse;
        std::vector<uint8_t> bytes = encode(out, reply);
        // Unlike the URL entries, an attribute list is not shortened: the whole reply is swapped
        // for an empty one with the overflow flag.
        if (!stream && bytes.size() > g_options.mtu) {
            out.flags |= kFlagOverflow;
            bytes = encode(out, AttributeReply());
        }
        return bytes;
    }
    log_line(transport, "unsupported", from, std::to_string(header.function));
    return {};
}

void serve_datagram(int udp)
{
    // Larger than any UDP payload over IPv4, so no request is truncated. The resize below leaves
    // just the received bytes for the decoder.
    std::vector<uint8_t> message(65536);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = recvfrom(udp, message.data(), message.size(), 0, reinterpret_cast<sockaddr *>(&from), &length);
    if (n <= 0)
        return;
    message.resize(static_cast<size_t>(n));
    const std::vector<uint8_t> reply = answer(message, from, false);
    if (!reply.empty())
        sendto(udp, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr *>(&from), sizeof from);
}

void serve_connection(int listener)
{
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const Fd fd(accept4(listener, reinterpret_cast<sockaddr *>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd.get() < 0)
        return;
    // One deadline covers both receiving and sending. Connections are served one at a time in the
    // main loop, so this also bounds how long a slow peer can hold up other requests.
    const Clock::time_point deadline = deadline_after(5000);
    std::vector<uint8_t> message;
    if (const char *why = receive_message(fd.get(), message, deadline)) {
        log_line("tcp", "dropped", from, why);
        return;
    }
    const std::vector<uint8_t> reply = answer(message, from, true);
    if (!reply.empty())
        send_all(fd.get(), reply, deadline);
}

sockaddr_in local_address(const std::string &text, uint16_t port)
{
    sockaddr_in address;
    if (!parse_address(text, 0, address))
        fail("not an IPv4 address: " + text);
    address.sin_port = htons(port);
    return address;
}

// The UDP and TCP sockets on one port (a free one for port 0).
void open_sockets(Fd &udp, Fd &tcp)
{
    // With port 0 the system picks a free UDP port, and the same number may be taken for TCP. Both
    // sockets are then replaced and another port is tried. With a fixed port a retry could not
    // help, so the first failure is final.
    for (int attempt = 0; attempt < 50; ++attempt) {
        udp = Fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        tcp = Fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int on = 1;
        setsockopt(udp.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(tcp.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Multicast datagrams reach only a socket bound to the wildcard address.
        sockaddr_in at = local_address(g_options.multicast_interface.empty() ? g_options.address : "0.0.0.0",
                                       g_options.port);
        if (bind(udp.get(), reinterpret_cast<sockaddr *>(&at), sizeof at) != 0)
            fail(std::string("cannot bind the UDP port: ") + std::strerror(errno));
        socklen_t length = sizeof at;
        // Reads back the port the system chose; for port 0 the address still holds 0 until then.
        getsockname(udp.get(), reinterpret_cast<sockaddr *>(&at), &length);
        sockaddr_in stream_at = local_address(g_options.address, ntohs(at.sin_port));
        if (bind(tcp.get(), reinterpret_cast<sockaddr *>(&stream_at), sizeof stream_at) == 0 &&
            listen(tcp.get(), 64) == 0) {
            g_options.port = ntohs(at.sin_port);
            return;
        }
        if (g_options.port != 0)
            fail(std::string("cannot bind the TCP port: ") + std::strerror(errno));
    }
    fail("no port free for both UDP and TCP");
}

void join_group(int udp)
{
    // The interface is chosen by its address, as the index stays 0.
    ip_mreqn request{};
    inet_pton(AF_INET, "239.255.255.253", &request.imr_multiaddr);
    request.imr_address = local_address(g_options.multicast_interface, 0).sin_addr;
    if (setsockopt(udp, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0)
        fail(std::string("cannot join the SLP multicast group: ") + std::strerror(errno));
}

// Each option takes a value. --table and --generate act at once and add up, so their order on the
// command line is the order of services in replies, and decides which ones a cut reply keeps.
void parse_options(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            fail("missing value of " + option);
        const std::string value = argv[++i];
        if (option == "--address")
            g_options.address = value;
        else if (option == "--port") {
            if (!parse_port(value, g_options.port))
                fail("--port wants a number from 0 to 65535");
        } else if (option == "--multicast-interface")
            g_options.multicast_interface = value;
        else if (option == "--scopes")
            g_options.scopes = value;
        else if (option == "--table")
            load_table(value);
        else if (option == "--generate")
            generate(value);
        else if (option == "--mtu") {
            g_options.mtu = std::strtoul(value.c_str(), nullptr, 10);
            if (g_options.mtu < 64)
                fail("--mtu wants at least 64 bytes");
        } else if (option == "--log")
            g_options.log_file = value;
        else
            fail("unknown option " + option);
    }
    // Previous-responder lists name the address replies come from.
    if (g_options.address == "0.0.0.0" && !g_options.multicast_interface.empty())
        g_options.address = g_options.multicast_interface;
}

}  // namespace

int main(int argc, char **argv)
{
    parse_options(argc, argv);
    if (!g_options.log_file.empty() && (g_log = std::fopen(g_options.log_file.c_str(), "a")) == nullptr)
        fail("cannot write " + g_options.log_file);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // Blocked signals stay pending and are read through signalfd. Unblocked, SIGTERM would kill
    // the process before the loop could end in order.
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    const Fd signals(signalfd(-1, &stop, SFD_CLOEXEC));
    Fd udp, tcp;
    open_sockets(udp, tcp);
    if (!g_options.multicast_interface.empty())
        join_group(udp.get());
    // Printed only after the sockets are bound and the group is joined, so a program waiting for
    // this line can send requests at once. The flush is needed because stdout is buffered when it
    // is a pipe.
    std::printf("port %u\n", g_options.port);
    std::fflush(stdout);
    for (;;) {
        pollfd fds[3] = {{signals.get(), POLLIN, 0}, {udp.get(), POLLIN, 0}, {tcp.get(), POLLIN, 0}};
        // After EINTR the revents are still 0, so the turn does nothing and poll is called again.
        if (poll(fds, 3, -1) < 0 && errno != EINTR)
            fail(std::string("poll: ") + std::strerror(errno));
        if (fds[0].revents)
            break;
        if (fds[1].revents)
            serve_datagram(udp.get());
        if (fds[2].revents)
            serve_connection(tcp.get());
    }
    if (g_log != nullptr)
        std::fclose(g_log);
    return 0;
}
