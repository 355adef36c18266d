/* The SLP user agent: settings, handles, searches and the parsers of results. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "slpcl_codec.h"
#include "slpcl_net.h"
#include "valt_vorn_result.h"

/* The public header's calls are the library's only exports. */
#pragma GCC visibility push(default)
#include "valt_vorn_slpcl.h"
#pragma GCC visibility pop

// These sizes are part of the binary interface to callers, so a changed field must stop the build.
// The chunk is a 4-byte count and then 1000 descriptors of 768 bytes: 4 + 768000 = 768004.
static_assert(sizeof(valt_vorn_slpcl_service_descriptor) == 768, "descriptor is 768 bytes");
static_assert(sizeof(valt_vorn_slpcl_service_result) == 768004, "result chunk is 768004 bytes");
static_assert(sizeof(valt_vorn_slpcl_service_url) == 1028, "parsed URL is 1028 bytes");
static_assert(offsetof(valt_vorn_slpcl_service_url, host) == 256, "host follows the service type");
static_assert(offsetof(valt_vorn_slpcl_service_result, descriptors) == 4, "descriptors from byte 4 on");

// A macro and not a function, so that __LINE__ is the line of the message and not of a helper.
#define SLPCL_LOG(level, code, ...) \
    valt_vorn_log_log_message(VALT_VORN_SLPCL_LOG_MODULE, level, __LINE__, code, __VA_ARGS__)

namespace {

using namespace vorn_slp;

constexpr const char *kMulticastGroup = "239.255.255.253";
constexpr const char *kAttributeTags = "mac-address,uuid";
/* A multicast request must fit one datagram of the path's usual size; the
 * list of previous responders stops growing there. */
constexpr size_t kMulticastRequestLimit = 1400;
// More than the 65507 bytes a UDP datagram can carry over IPv4, so a reply is not cut off by the
// buffer.
constexpr size_t kDatagramRoom = 65536;

// The values here hold for every variable that is unset or empty. An empty directory_agents makes
// a search use multicast. The port is the destination of multicast requests, the default for
// directory agents listed without one, and the source port demanded of multicast replies.
struct Settings {
    std::string scopes = "DEFAULT";
    std::vector<sockaddr_in> directory_agents;
    uint16_t port = 427;
    bool has_interface = false;
    in_addr interface{};
    int timeout_ms = 2000;
    int retries = 2;
    int max_wait_ms = 15000;
};

/* A result found, with the agent that returned it (where its attributes are asked). */
struct Found {
    std::string url;
    sockaddr_in responder;
};

// The state of one open handle. The exchanges share its socket, buffer and transaction id without
// a lock, so they run one after another: a second search at the same time would take replies meant
// for the first. The results stay until the next search on the handle clears them.
struct Session {
    Fd udp;
    std::vector<uint8_t> datagram = std::vector<uint8_t>(kDatagramRoom);
    // The id used last; each new exchange increments it first, and it wraps from 65535 to 0.
    uint16_t xid = 0;
    Settings settings;
    std::vector<valt_vorn_slpcl_service_descriptor> results;
};

// Guards the four variables below. It is held for set-up, look-up and close, but not during a
// search, so a slow agent does not block other handles.
std::mutex g_mutex;
bool g_ready = false;
Settings g_settings;
std::map<valt_vorn_slpcl_handle, std::unique_ptr<Session>> g_sessions;
// Only ever counts up, even across a reset, so a closed handle does not soon come to name another
// session.
valt_vorn_slpcl_handle g_next_handle = 1;

/* ---- settings ---------------------------------------------------------- */

bool number_setting(const char *name, int low, int high, int &out)
{
    // An unset or empty variable counts as success and leaves out as it was, which is how the
    // defaults survive.
    const char *text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return true;
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // The end pointer catches both trailing characters, as in "20x", and a text without digits,
    // where strtol stops at the start. errno catches a number too large for long.
    if (errno != 0 || *end != '\0' || value < low || value > high) {
        SLPCL_LOG(VALT_LOG_ERROR, VALT_ERR_INVALID, "valt_vorn_slpcl_init: %s must be a number from %d to %d",
                  name, low, high);
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

bool read_settings(Settings &s)
{
    s = Settings();
    // number_setting writes an int, so the port takes a detour; the range 1 to 65535 makes the
    // later cast lossless. It must be read before the agent list, which uses it as the default
    // port.
    int port = s.port;
    if (!number_setting("VORN_SLPCL_PORT", 1, 65535, port) ||
        !number_setting("VORN_SLPCL_TIMEOUT_MS", 1, 600000, s.timeout_ms) ||
        !number_setting("VORN_SLPCL_RETRIES", 0, 100, s.retries) ||
        !number_setting("VORN_SLPCL_MAX_WAIT_MS", 1, 3600000, s.max_wait_ms))
        return false;
    s.port = static_cast<uint16_t>(port);
    if (const char *scopes = std::getenv("VORN_SLPCL_SCOPES"); scopes != nullptr && *scopes != '\0')
        s.scopes = scopes;
    if (const char *agents = std::getenv("VORN_SLPCL_DIRECTORY_AGENTS"); agents != nullptr && *agents != '\0') {
        const std::string_view list(agents);
        for (size_t pos = 0; pos <= list.size();) {
            size_t comma = list.find(',', pos);
            if (comma == std::string_view::npos)
                comma = list.size();
            sockaddr_in agent;
            if (!parse_address(list.substr(pos, comma - pos), s.port, agent)) {
                SLPCL_LOG(VALT_LOG_ERROR, VALT_ERR_INVALID,
                          "valt_vorn_slpcl_init: VORN_SLPCL_DIRECTORY_AGENTS must list a.b.c.d[:port] items");
                return false;
            }
            s.directory_agents.push_back(agent);
            pos = comma + 1;
        }
    }
    if (const char *iface = std::getenv("VORN_SLPCL_MULTICAST_INTERFACE"); iface != nullptr && *iface != '\0') {
        if (inet_pton(AF_INET, iface, &s.interface) != 1) {
            SLPCL_LOG(VALT_LOG_ERROR, VALT_ERR_INVALID,
                      "valt_vorn_slpcl_init: VORN_SLPCL_MULTICAST_INTERFACE must be an IPv4 address");
            return false;
        }
        s.has_interface = true;
    }
    return true;
}

/* ---- handles ----------------------------------------------------------- */

Session *find_session(valt_vorn_slpcl_handle handle)
{
    // The lock covers only the look-up. The map owns the session through a unique_ptr, so the
    // pointer stays good while other handles are opened or closed, until this handle itself is
    // closed.
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto it = g_sessions.find(handle);
    return it == g_sessions.end() ? nullptr : it->second.get();
}

/* ---- exchanges ---------------------------------------------------------- */

constexpr uint8_t reply_function(const ServiceReply &) { return kServiceReply; }
// These overloads look only at the type of their argument. They let the templates below serve both
// kinds of exchange; a further kind needs its own overload of each of the three functions.
constexpr uint8_t reply_function(const AttributeReply &) { return kAttributeReply; }
constexpr const char *request_name(const ServiceRequest &) { return "service request"; }
constexpr const char *request_name(const AttributeRequest &) { return "attribute request"; }
constexpr uint8_t request_function(const ServiceRequest &) { return kServiceRequest; }
constexpr uint8_t request_function(const AttributeRequest &) { return kAttributeRequest; }

/* Checks one received message against the request it should answer and reads
 * its body unless it overflowed: nullptr, or why it is dropped. */
template <typename Reply>
const char *accept_reply(const uint8_t *data, size_t size, uint16_t xid, Header &header, Reply &reply)
{
    size_t body = 0;
    if (const char *why = decode_header(data, size, header, body))
        return why;
    if (header.function != reply_function(reply))
        return "it is not the reply to the request";
    if (header.xid != xid)
        return "its transaction id is not the request's";
    // An overflowed body is cut off, so it is not decoded and reply stays as it was. The caller
    // must test the flag in header before it uses reply.
    if (header.flags & kFlagOverflow)
        return nullptr;
    return decode(data, size, body, reply);
}

/* Waits until the deadline for a valid reply to xid: from peer when one is
 * named, else from any sender at the agents' port.  1 with the reply and its
 * sender, 0 at the deadline, -1 on a socket error.  Every datagram dropped
 * is logged once. */
template <typename Reply>
int receive_reply(Session &s, uint16_t xid, const sockaddr_in *peer, Clock::time_point deadline, Header &header,
                  Reply &reply, sockaddr_in &from)
{
    std::vector<uint8_t> &buffer = s.datagram;
    for (;;) {
        const int ready = wait_readable(s.udp.get(), deadline);
        if (ready != 1)
            return ready;
        socklen_t length = sizeof from;
        // MSG_TRUNC makes recvfrom return the real size of a datagram even when the buffer is
        // smaller, so the test below can notice it. MSG_DONTWAIT is needed since the socket is
        // blocking: a datagram that poll announced may be discarded before it is read, and the
        // call would then hang past the deadline.
        const ssize_t n = recvfrom(s.udp.get(), buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr *>(&from), &length);
        if (n < 0) {
            // A refused port is no reason to give up: the wait goes on, and the caller may send
            // again.
            if (errno == EINTR || errno == EAGAIN || errno == ECONNREFUSED)
                continue;
            return -1;
        }
        const char *why = nullptr;
        // The cheap checks come first: a datagram from the wrong sender is dropped before its
        // contents are parsed. Dropping one does not extend the deadline.
        if (static_cast<size_t>(n) > buffer.size())
            why = "larger than any SLP datagram";
        else if (peer != nullptr ? !same_peer(from, *peer) : ntohs(from.sin_port) != s.settings.port)
            why = "it does not come from the agent's address and port";
        else
            why = accept_reply(buffer.data(), static_cast<size_t>(n), xid, header, reply);
        if (why == nullptr)
            return 1;
        SLPCL_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "valt_vorn_slpcl: dropped a datagram of %zd bytes from %s:%u: %s",
                  n, address_text(from).c_str(), ntohs(from.sin_port), why);
    }
}

/* The request again over TCP, for a reply that overflowed its datagram. */
template <typename Request, typename Reply>
int exchange_tcp(Session &s, const sockaddr_in &peer, const Request &request, Reply &reply)
{
    Header header;
    header.function = request_function(request);
    header.xid = ++s.xid;
    // As long as all UDP attempts together: 2000 ms and 2 retries give 6000 ms for connecting,
    // sending and receiving. The largest settings give 600000 * 101 = 60600000, which still fits
    // an int.
    const Clock::time_point deadline = deadline_after(s.settings.timeout_ms * (s.settings.retries + 1));
    const Fd fd = connect_tcp(peer, deadline);
    std::vector<uint8_t> answer;
    // why always names the step that is under way, so whichever step fails leaves its own reason
    // for the log; nullptr at the end means success.
    const char *why = "no connection";
    if (fd.get() >= 0) {
        why = "the request could not be sent";
        if (send_all(fd.get(), encode(header, request), deadline) &&
            (why = receive_message(fd.get(), answer, deadline)) == nullptr) {
            Header got;
            why = accept_reply(answer.data(), answer.size(), header.xid, got, reply);
            // A stream has no datagram limit, so there is no further way to fetch a reply that
            // overflows here as well.
            if (why == nullptr && (got.flags & kFlagOverflow))
                why = "it overflowed a stream";
        }
    }
    if (why == nullptr)
        return VALT_OK;
    SLPCL_LOG(VALT_LOG_FAILURE, VALT_ERR_TIMEOUT, "valt_vorn_slpcl: %s over TCP to %s:%u failed: %s",
              request_name(request), address_text(peer).c_str(), ntohs(peer.sin_port), why);
    // Every failure over TCP, a refused connection included, is reported as a time-out. Callers
    // thus treat the agent as one that does not answer.
    return VALT_ERR_TIMEOUT;
}

bool send_datagram(Session &s, const std::vector<uint8_t> &message, const sockaddr_in &to)
{
    if (sendto(s.udp.get(), message.data(), message.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) ==
        static_cast<ssize_t>(message.size()))
        return true;
    SLPCL_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "valt_vorn_slpcl: sendto %s:%u failed: %s", address_text(to).c_str(),
              ntohs(to.sin_port), std::strerror(errno));
    return false;
}

/* One request to one agent over UDP, retransmitted after each time-out;
 * an overflowing reply is fetched again over TCP.  -504 when it never answers. */
template <typename Request, typename Reply>
int exchange(Session &s, const sockaddr_in &peer, const Request &request, Reply &reply)
{
    Header header;
    header.function = request_function(request);
    // One id for all attempts: a late answer to the first transmission still settles the exchange
    // during the second.
    header.xid = ++s.xid;
    const std::vector<uint8_t> message = encode(header, request);
    // The retries come on top of the first attempt: with the defaults, three attempts of 2000 ms
    // each, so a silent agent costs 6 seconds.
    for (int attempt = 0; attempt <= s.settings.retries; ++attempt) {
        if (!send_datagram(s, message, peer))
            return VALT_ERR_FAILURE;
        Header got;
        sockaddr_in from;
        const int rc = receive_reply(s, header.xid, &peer, deadline_after(s.settings.timeout_ms), got, reply, from);
        if (rc < 0)
            return VALT_ERR_FAILURE;
        // The reply to an overflow is still empty at this point; exchange_tcp fills it under a new
        // transaction id.
        if (rc == 1)
            return (got.flags & kFlagOverflow) ? exchange_tcp(s, peer, request, reply) : VALT_OK;
    }
    SLPCL_LOG(VALT_LOG_FAILURE, VALT_ERR_TIMEOUT, "valt_vorn_slpcl: no answer to the %s from %s:%u",
              request_name(request), address_text(peer).c_str(), ntohs(peer.sin_port));
    return VALT_ERR_TIMEOUT;
}

/* Adds the reply's URLs not seen yet; false (logged) for an error reply,
 * which adds nothing. */
bool merge(const ServiceReply &reply, const sockaddr_in &responder, std::unordered_set<std::string> &seen,
           std::vector<Found> &found)
{
    if (reply.error != 0) {
        SLPCL_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "valt_vorn_slpcl: %s:%u answered with SLP error %u",
                  address_text(responder).c_str(), ntohs(responder.sin_port), reply.error);
        return false;
    }
    for (const UrlEntry &e : reply.entries)
        if (seen.insert(e.url).second)
            found.push_back({e.url, responder});
    return true;
}

/* Every configured directory agent in turn; the search fails when none gave
 * a list: -504 when none answered, -500 when they answered with errors. */
int search_directory_agents(Session &s, const ServiceRequest &request, std::vector<Found> &found)
{
    std::unordered_set<std::string> seen;
    int rc = VALT_ERR_TIMEOUT;
    for (const sockaddr_in &agent : s.settings.directory_agents) {
        ServiceReply reply;
        const int answer = exchange(s, agent, request, reply);
        // rc only moves upwards, from time-out to failure to success. Three agents that stay
        // silent, answer with an error and return a list take it from VALT_ERR_TIMEOUT through
        // VALT_ERR_FAILURE to VALT_OK, and a later silent agent does not undo that. A list without
        // entries is a success too.
        if (answer == VALT_OK && merge(reply, agent, seen, found))
            rc = VALT_OK;
        else if (rc != VALT_OK && answer != VALT_ERR_TIMEOUT)
            rc = VALT_ERR_FAILURE;
    }
    return rc;
}

/* Multicast convergence: the request is repeated with the agents that have
 * answered as previous responders, until a repetition brings no new agent,
 * the retries are spent, the list no longer fits a datagram or the longest
 * wait is over. */
int search_multicast(Session &s, ServiceRequest request, std::vector<Found> &found)
{
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(s.settings.port);
    inet_pton(AF_INET, kMulticastGroup, &group.sin_addr);
    Header header;
    header.function = kServiceRequest;
    header.flags = kFlagMulticast;
    // All rounds share this id, so an answer that arrives late, in a following round, still
    // counts.
    header.xid = ++s.xid;
    std::unordered_set<std::string> seen;
    std::vector<sockaddr_in> responders;
    const Clock::time_point end = deadline_after(s.settings.max_wait_ms);
    for (int round = 0; round <= s.settings.retries && Clock::now() < end; ++round) {
        const std::vector<uint8_t> message = encode(header, request);
        // Each responder adds up to 16 bytes, an address of 15 characters and a comma. Stopping
        // here is no error: what was found so far is the result.
        if (message.size() > kMulticastRequestLimit) {
            SLPCL_LOG(VALT_LOG_INFO, VALT_OK, "valt_vorn_slpcl: %zu agents answered; the list of previous "
                      "responders is full", responders.size());
            break;
        }
        if (!send_datagram(s, message, group))
            return VALT_ERR_FAILURE;
        // Each round lasts its full time-out, cut at the end of the search. With 2000 ms, 9
        // retries and 15000 ms at most, the rounds start at 0, 2, 4 seconds and so on; the eighth
        // starts at 14 and gets only 1 second.
        const Clock::time_point wait = std::min(end, deadline_after(s.settings.timeout_ms));
        size_t fresh = 0;
        for (;;) {
            Header got;
            ServiceReply reply;
            sockaddr_in from;
            const int rc = receive_reply(s, header.xid, nullptr, wait, got, reply, from);
            if (rc < 0)
                return VALT_ERR_FAILURE;
            if (rc == 0)
                break;
            // An agent may answer a repetition although it is listed, or its answers to two rounds
            // may both arrive; only its first valid reply is used.
            bool known = false;
            for (const sockaddr_in &r : responders)
                known = known || same_peer(r, from);
            if (known)
                continue;
            // Noted before the reply is looked at, so an agent that answers with an error or whose
            // TCP exchange fails is not asked again either.
            responders.push_back(from);
            ++fresh;
            if (!request.previous_responders.empty())
                request.previous_responders.push_back(',');
            request.previous_responders += address_text(from);
            // The full list comes over TCP from this one agent. The list of previous responders
            // must be empty there, because it now names that agent, and an agent that finds itself
            // listed does not answer.
            if (got.flags & kFlagOverflow) {
                ServiceRequest direct = request;
                direct.previous_responders.clear();
                // A failed fetch costs only this agent's results. The fetch has its own deadline
                // and may outlast the round; answers that arrive meanwhile wait in the socket and
                // are still read afterwards.
                if (exchange_tcp(s, from, direct, reply) != VALT_OK)
                    continue;
            }
            merge(reply, from, seen, found);
        }
        // The first round is exempt: when nobody answered it, the request or the replies may have
        // been lost, so it is repeated. Silence in all rounds gives VALT_OK with nothing found.
        if (round > 0 && fresh == 0)
            break;
    }
    return VALT_OK;
}

/* Copies text into a room of size bytes with its NUL: false (the room left
 * empty) when it does not fit or holds a NUL of its own. */
bool fit_text(char *room, size_t size, const std::string &text)
{
    room[0] = '\0';
    // The comparison is >= to leave a byte for the NUL: a room of 256 bytes takes 255 characters.
    // A NUL inside the text would make a C caller see a shortened value.
    if (text.size() >= size || text.find('\0') != std::string::npos)
        return false;
    std::memcpy(room, text.data(), text.size());
    room[text.size()] = '\0';
    return true;
}

/* Turns the results into descriptors, asking each result's agent for its
 * attributes when wanted.  An agent that does not answer is not asked again
 * in this search; its results keep an empty attribute list. */
void collect(Session &s, const std::vector<Found> &found, bool get_attributes)
{
    std::vector<sockaddr_in> silent;
    s.results.reserve(found.size());
    for (const Found &f : found) {
        // Zeroed, so the attribute list is empty on every path below that does not fill it.
        valt_vorn_slpcl_service_descriptor d{};
        if (!fit_text(d.url, sizeof d.url, f.url)) {
            SLPCL_LOG(VALT_LOG_FAILURE, VALT_ERR_NO_ROOM, "valt_vorn_slpcl: dropped a URL of %zu bytes from %s",
                      f.url.size(), address_text(f.responder).c_str());
            // Only the URL decides whether a result is kept; trouble with its attributes is logged
            // and the result stays. The count can therefore be lower than the number of URLs
            // found.
            continue;
        }
        bool asked = false;
        for (const sockaddr_in &p : silent)
            asked = asked || same_peer(p, f.responder);
        if (get_attributes && !asked) {
            AttributeRequest request{"", f.url, s.settings.scopes, kAttributeTags, ""};
            AttributeReply reply;
            const int rc = exchange(s, f.responder, request, reply);
            // Only a time-out marks the agent. With the defaults each further question to it would
            // cost another 6 seconds; an SLP error comes at once and may concern this URL alone.
            if (rc == VALT_ERR_TIMEOUT)
                silent.push_back(f.responder);
            if (rc == VALT_OK && reply.error != 0)
                SLPCL_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "valt_vorn_slpcl: SLP error %u for the attributes of %s",
                          reply.error, f.url.c_str());
            else if (rc == VALT_OK && !fit_text(d.attributes, sizeof d.attributes, reply.attributes))
                SLPCL_LOG(VALT_LOG_FAILURE, VALT_ERR_NO_ROOM,
                          "valt_vorn_slpcl: the attribute list of %s (%zu bytes) does not fit; left empty",
                          f.url.c_str(), reply.attributes.size());
        }
        s.results.push_back(d);
    }
}

}  // namespace

int valt_vorn_slpcl_init(uint32_t *)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_ready)
        return VALT_ERR_STATE;
    // A failure may leave g_settings half filled. That does no harm: g_ready stays false, so open
    // refuses, and the next init starts again from the defaults.
    if (!read_settings(g_settings))
        return VALT_ERR_INVALID;
    g_ready = true;
    return VALT_OK;
}

int valt_vorn_slpcl_reset(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Every handle must be closed first; after that init may be called again and reads the
    // environment anew.
    if (!g_ready || !g_sessions.empty())
        return VALT_ERR_STATE;
    g_ready = false;
    return VALT_OK;
}

int valt_vorn_slpcl_open(valt_vorn_slpcl_handle *handle)
{
    if (handle == nullptr)
        return VALT_ERR_NULL;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_ready)
        return VALT_ERR_STATE;
    auto session = std::make_unique<Session>();
    // A copy, so that searches can read their settings without taking g_mutex.
    session->settings = g_settings;
    session->xid = static_cast<uint16_t>(std::random_device()());
    // The socket is not bound: the system picks a local port at the first send, and the replies
    // come back to that port.
    session->udp = Fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int ttl = 255;
    const Settings &st = session->settings;
    // On failure the session, not yet in the map, is destroyed on return and closes its socket;
    // *handle is left unwritten.
    if (session->udp.get() < 0 ||
        setsockopt(session->udp.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0 ||
        (st.has_interface &&
         setsockopt(session->udp.get(), IPPROTO_IP, IP_MULTICAST_IF, &st.interface, sizeof st.interface) != 0)) {
        SLPCL_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "valt_vorn_slpcl_open: socket set-up failed: %s",
                  std::strerror(errno));
        return VALT_ERR_FAILURE;
    }
    *handle = g_next_handle++;
    g_sessions.emplace(*handle, std::move(session));
    return VALT_OK;
}

int valt_vorn_slpcl_close(valt_vorn_slpcl_handle handle)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Erasing the entry destroys the session, which closes its socket and drops its results. An
    // unknown or already closed handle erases nothing and gives VALT_ERR_INVALID.
    return g_sessions.erase(handle) == 1 ? VALT_OK : VALT_ERR_INVALID;
}

int valt_vorn_slpcl_find_service(valt_vorn_slpcl_handle handle, const char *service_type, uint8_t get_attributes,
                                 int32_t *count)
{
    if (service_type == nullptr || count == nullptr)
        return VALT_ERR_NULL;
    Session *s = find_session(handle);
    if (s == nullptr)
        return VALT_ERR_INVALID;
    // Cleared before the type is checked, so after a refused or failed search the handle holds no
    // results of an earlier one.
    s->results.clear();
    *count = 0;
    ServiceUrl probe;
    if (!parse_service_url(std::string(service_type) + "://x", probe) || std::strlen(service_type) > 255) {
        SLPCL_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "valt_vorn_slpcl_find_service: \"%.255s\" is not a service type",
                  service_type);
        return VALT_ERR_INVALID;
    }
    const ServiceRequest request{"", service_type, s->settings.scopes, "", ""};
    std::vector<Found> found;
    const int rc = s->settings.directory_agents.empty() ? search_multicast(*s, request, found)
                                                        : search_directory_agents(*s, request, found);
    if (rc != VALT_OK) {
        SLPCL_LOG(VALT_LOG_FAILURE, rc, "valt_vorn_slpcl_find_service: the search for %s failed", service_type);
        return rc;
    }
    // The attributes are asked only after the search has ended, so their replies and those to the
    // search do not compete on the socket.
    collect(*s, found, get_attributes != 0);
    *count = static_cast<int32_t>(s->results.size());
    return VALT_OK;
}

int valt_vorn_slpcl_get_service_result(valt_vorn_slpcl_handle handle, int32_t first,
                                       valt_vorn_slpcl_service_result *result)
{
    if (result == nullptr)
        return VALT_ERR_NULL;
    Session *s = find_session(handle);
    if (s == nullptr)
        return VALT_ERR_INVALID;
    // first may equal the number of results: that gives an empty chunk and VALT_OK, so a caller
    // can step on until the count is 0. With 2500 results, first = 0, 1000, 2000 and 2500 yield
    // 1000, 1000, 500 and 0.
    if (first < 0 || static_cast<size_t>(first) > s->results.size())
        return VALT_ERR_INVALID;
    const size_t n = std::min<size_t>(VALT_VORN_SLPCL_RESULT_CHUNK, s->results.size() - first);
    // With n = 0 there is no element at first to take the address of. Descriptors past the count
    // are not written and keep what the caller had there.
    if (n > 0)
        std::memcpy(result->descriptors, &s->results[first], n * sizeof(valt_vorn_slpcl_service_descriptor));
    result->count = static_cast<uint32_t>(n);
    return VALT_OK;
}

int valt_vorn_slpcl_parse_service_url(valt_vorn_slpcl_handle handle,
                                      const valt_vorn_slpcl_service_descriptor *descriptor,
                                      valt_vorn_slpcl_service_url *url)
{
    if (descriptor == nullptr || url == nullptr)
        return VALT_ERR_NULL;
    // The session itself is not used; the call only demands an open handle.
    if (find_session(handle) == nullptr)
        return VALT_ERR_INVALID;
    ServiceUrl parsed;
    *url = valt_vorn_slpcl_service_url();
    // The descriptor comes from the caller, so its text may fill the field without a NUL; strnlen
    // keeps the read inside it.
    const std::string text(descriptor->url, strnlen(descriptor->url, sizeof descriptor->url));
    // The parts are copied one by one, so a late failure would leave the first ones behind; the
    // reset below makes the result all or nothing.
    if (!parse_service_url(text, parsed) || !fit_text(url->service_type, sizeof url->service_type, parsed.service_type) ||
        !fit_text(url->host, sizeof url->host, parsed.host) || !fit_text(url->path, sizeof url->path, parsed.path)) {
        *url = valt_vorn_slpcl_service_url();
        return VALT_ERR_INVALID;
    }
    url->port = parsed.port;
    return VALT_OK;
}

int valt_vorn_slpcl_parse_attributes(valt_vorn_slpcl_handle handle,
                                     const valt_vorn_slpcl_service_descriptor *descriptor, const char *name,
                                     char value[VALT_VORN_SLPCL_ATTRIBUTES_SIZE])
{
    if (descriptor == nullptr || name == nullptr || value == nullptr)
        return VALT_ERR_NULL;
    // Emptied before the handle is checked, so value is a valid string on every return after the
    // null checks.
    value[0] = '\0';
    if (find_session(handle) == nullptr)
        return VALT_ERR_INVALID;
    const std::string_view list(descriptor->attributes, strnlen(descriptor->attributes, sizeof descriptor->attributes));
    std::string decoded;
    // Only a malformed list is an error here. With any other status the call goes on and returns
    // what decoded holds.
    if (find_attribute(list, name, decoded) == AttributeStatus::malformed)
        return VALT_ERR_INVALID;
    return fit_text(value, VALT_VORN_SLPCL_ATTRIBUTES_SIZE, decoded) ? VALT_OK : VALT_ERR_NO_ROOM;
}
