// The simulator: devices, their listening sockets, one thread that accepts for all of them, one
// thread per connection running the binding's serve loop over TLS, and the API on the device state.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <thread>

#include <openssl/ssl.h>

#include "device_sim_internal.h"
#include "valt_dalo_namespaces.h"
#include "vorn_dalocl_limits.h"
#include "vorn_tls_warm.h"

// Runs simulated devices in one process, with an IPv4 listening socket for each present device.
// The acceptor thread polls the listeners through epoll and gives an accepted connection its own
// worker thread, which does the TLS handshake and runs the gSOAP serve loop. Requests come back
// into serve, which logs them, applies a configured fault and otherwise calls the handler it was
// given. The simulator's mutex guards the device list, the workers and the listening descriptors;
// a device's mutex guards its log, faults and open sockets. Code that needs both takes the
// simulator's first. Destroying stops the acceptor, shuts the connections down and joins the
// workers before freeing what they use.
struct vorn_device_sim {
    vorn_device_sim_config config;
    struct soap *tls = nullptr;  // holds the TLS context every connection's context copies

    std::mutex mu;
    std::condition_variable changed;  // listeners applied, or stopping
    std::vector<std::unique_ptr<vorn_sim::Device>> devices;
    std::vector<int> closing;  // listening sockets the acceptor closes before it polls again
    // Counts changes to the listening sockets; a change bumps it under mu and then wakes the
    // acceptor.
    uint64_t generation = 0;
    // The generation the acceptor has last brought into its epoll set. Going absent waits for this
    // to catch up with its own change.
    uint64_t applied = 0;
    // Goes from false to true once, under mu. Code that adds a worker or a socket checks it under
    // the same lock, so nothing is added after destroy has set it.
    bool stopping = false;
    // A non-blocking pipe: the acceptor polls the read end [0], and a byte on the write end [1]
    // gets it out of epoll_wait.
    int wake[2] = {-1, -1};
    std::thread acceptor;
    struct Worker {
        std::thread thread;
        // Set under mu as the thread's last act, so that joining a worker marked done hardly
        // waits.
        bool done = false;
    };
    // A list, because a running thread keeps a pointer to its Worker, which must not move when
    // others are added or removed.
    std::list<Worker> workers;
    uint64_t connections = 0;  // accepted so far, under mu
};

namespace vorn_sim {
namespace {

// The pointer stays usable after the lock is released: devices are only appended, are freed with
// the simulator, and sit behind unique_ptr, so growth of the vector does not move them. A null
// simulator or an index out of range gives null.
Device *find_device(vorn_device_sim *sim, uint32_t index)
{
    if (sim == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(sim->mu);
    return index < sim->devices.size() ? sim->devices[index].get() : nullptr;
}

// Change the state first and wake afterwards: the acceptor drains the pipe and then reads the
// state, so a byte sent too early could be used up before the change is visible.
void wake_acceptor(vorn_device_sim *sim)
{
    const char byte = 1;
    // A full pipe already holds a wake-up.
    (void)!write(sim->wake[1], &byte, 1);
}

// Gives the address in host byte order, so that callers can count upwards and take octets by
// shifting. Accepts dotted text only, not host names, and leaves *address untouched on failure.
bool parse_ipv4(const std::string &text, uint32_t *address)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) {
        return false;
    }
    *address = ntohl(a.s_addr);
    return true;
}

// The inverse of parse_ipv4: takes host byte order.
std::string ipv4_text(uint32_t address)
{
    in_addr a{};
    a.s_addr = htonl(address);
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

// Returns a listening descriptor that the caller owns, or -1 with nothing left open, whether the
// text, the socket, the bind or the listen failed.
int open_listener(const std::string &address, uint16_t port)
{
    uint32_t ip = 0;
    if (!parse_ipv4(address, &ip)) {
        return -1;
    }
    // Non-blocking, so that accept_waiting can take connections until none is left without hanging
    // the one acceptor thread.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    const int on = 1;
    // Lets a device that comes back bind its address again while connections of its earlier
    // listener are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(ip);
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, 128) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Only shuts the sockets down, which makes a worker blocked on one return. The worker still owns
// the descriptor, takes it out of the set and closes it.
void shutdown_connections(Device *dev)
{
    std::lock_guard<std::mutex> lock(dev->mu);
    for (const int fd : dev->sockets) {
        shutdown(fd, SHUT_RDWR);
    }
}

// The run time never closes a connection's socket itself: run_connection closes it once the socket is
// out of the device's set, so that a shutdown of the set never reaches a descriptor already reused.
int keep_socket(struct soap *, SOAP_SOCKET) { return SOAP_OK; }

// Writes the service time of each request of an ended connection into the device's log.
void record_service_times(Device *dev, const Connection &conn, std::chrono::steady_clock::time_point ended)
{
    std::lock_guard<std::mutex> lock(dev->mu);
    for (size_t i = 0; i < conn.served.size(); ++i) {
        // The first request is timed from the accept, so it carries the handshake; a later one
        // from its own arrival. Each lasts until the next arrives, or until the connection ends.
        // Accepted at 0 ms, requests at 5 and 20, ended at 30: the first gets 20 ms, the second 10
        // ms.
        const auto begin = i == 0 ? conn.accepted : conn.served[i].second;
        const auto end = i + 1 < conn.served.size() ? conn.served[i + 1].second : ended;
        // Searched from the newest entry back, as the connection's requests are likely near the
        // end. A request whose entry was cleared meanwhile is found nowhere and is passed over.
        for (auto entry = dev->log.rbegin(); entry != dev->log.rend(); ++entry) {
            if (entry->sequence == conn.served[i].first) {
                entry->service_us = std::chrono::duration_cast<std::chrono::microseconds>(end - begin).count();
                break;
            }
        }
    }
}

// Ends the connection without a TLS close and with a reset, as a device that drops it does.
void reset_connection(struct soap *soap)
{
    // Lingering for zero seconds makes the later close in run_connection drop unsent data and send
    // a reset.
    const linger abort_close{1, 0};
    setsockopt(soap->socket, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
    // With both directions shut, the TLS layer can no longer get its closing message out when the
    // context is torn down.
    shutdown(soap->socket, SHUT_RDWR);
    // Makes the serve loop end instead of waiting for another request.
    soap->keep_alive = 0;
}

// After each answer: a connection that a fault resets ends here, as a device that drops its idle
// connections does.
int after_each_answer(struct soap *soap)
{
    // run_connection stores its Connection here before the serve loop starts.
    Connection *conn = static_cast<Connection *>(soap->user);
    if (conn->reset_after_answer) {
        reset_connection(soap);
    }
    return SOAP_OK;
}

// accepted: when the device took the connection off its listening queue, where its service time begins
// (the start of the connection's thread is the device's own time, as its handshake is).
void run_connection(vorn_device_sim *sim, Device *dev, int fd, const std::string &peer, uint64_t id,
                    std::chrono::steady_clock::time_point accepted)
{
    // A gSOAP context must not be used by two threads at once, so the connection works on its own
    // copy. If the copy fails, the socket is still removed from the set and closed below.
    struct soap *soap = soap_copy(sim->tls);
    Connection conn;
    conn.sim = sim;
    conn.dev = dev;
    // A second context for turning requests into text, kept apart from the one that is reading and
    // answering on the socket.
    conn.scratch = new_text_context();
    conn.peer = peer;
    conn.id = id;
    if (soap != nullptr) {
        // Without keep-alive in both modes the loop ends after one answer, so a client needs a new
        // connection for its next request.
        if (!sim->config.keep_alive) {
            soap_clr_imode(soap, SOAP_IO_KEEPALIVE);
            soap_clr_omode(soap, SOAP_IO_KEEPALIVE);
        }
        soap->fserveloop = after_each_answer;
        soap->fclosesocket = keep_socket;
        soap->socket = fd;
        soap->user = &conn;
        conn.accepted = accepted;
        // A failed handshake skips the serve loop; no request was served then, so there is nothing
        // to time, and only the cleanup remains.
        if (conn.scratch != nullptr && soap_ssl_accept(soap) == SOAP_OK) {
            // Whether the session was resumed is known only once the handshake is over. serve
            // copies the flag into the log entries.
            conn.resumed = soap->ssl != nullptr && SSL_session_reused(soap->ssl) == 1;
            valt_dalo__serve(soap);
        }
        // The end time is taken before the teardown, so the last request is not charged for it.
        record_service_times(dev, conn, std::chrono::steady_clock::now());
        soap_destroy(soap);
        soap_end(soap);
        // Ends TLS, while keep_socket leaves the descriptor open. This has to come before
        // soap_free, which releases the context.
        soap_force_closesock(soap);
        soap_free(soap);
    }
    {
        std::lock_guard<std::mutex> lock(dev->mu);
        dev->sockets.erase(fd);
    }
    close(fd);
    free_text_context(conn.scratch);
}

// Runs work on a new worker; the caller holds the simulator's mutex and has checked it is not stopping.
void add_worker(vorn_device_sim *sim, std::function<void()> work)
{
    sim->workers.emplace_back();
    // A list element keeps its address, so the thread can hold this pointer until it ends.
    vorn_device_sim::Worker *worker = &sim->workers.back();
    // The caller's lock covers this assignment: a very short job cannot mark itself done, nor
    // reap_workers see the entry, before the thread object is in place.
    worker->thread = std::thread([sim, worker, work = std::move(work)] {
        // Runs without the mutex, which the work itself may take, as wait_delay does.
        work();
        std::lock_guard<std::mutex> lock(sim->mu);
        worker->done = true;
    });
}

// Takes over fd: it is either closed here or handed to a worker that closes it.
void start_connection(vorn_device_sim *sim, Device *dev, int listen_fd, int fd, const sockaddr_in &from,
                      std::chrono::steady_clock::time_point accepted)
{
    std::lock_guard<std::mutex> lock(sim->mu);
    // Checked again under the lock, since the accept ran outside it. Comparing descriptors is
    // reliable: a retired listener is closed only by the acceptor, which is the thread running
    // this, so its number cannot have been reused yet. A device that left and came back has a
    // different number and the old connection is refused.
    if (sim->stopping || dev->listen_fd != listen_fd) {
        close(fd);  // the device went absent while the connection was accepted
        return;
    }
    {
        // Added before the worker exists, so that a shutdown of the device's connections reaches
        // this one even if its thread has not begun.
        std::lock_guard<std::mutex> dev_lock(dev->mu);
        dev->sockets.insert(fd);
    }
    const std::string peer = ipv4_text(ntohl(from.sin_addr.s_addr)) + ":" + std::to_string(ntohs(from.sin_port));
    // Numbers start at 1 and run across all devices of the simulator.
    const uint64_t id = ++sim->connections;
    add_worker(sim, [sim, dev, fd, peer, id, accepted] { run_connection(sim, dev, fd, peer, id, accepted); });
}

// Joins the workers that have ended (all of them when stopping).
void reap_workers(vorn_device_sim *sim, bool all)
{
    std::list<vorn_device_sim::Worker> ended;
    {
        std::lock_guard<std::mutex> lock(sim->mu);
        for (auto it = sim->workers.begin(); it != sim->workers.end();) {
            // Taken before the splice, after which the iterator would walk on through the other
            // list.
            auto next = std::next(it);
            if (all || it->done) {
                // Splicing moves the node itself, so a worker still running when all is set keeps
                // a valid pointer to its entry.
                ended.splice(ended.end(), sim->workers, it);
            }
            it = next;
        }
    }
    // Joined outside the mutex: a worker needs it to mark itself done, so joining under the lock
    // would deadlock.
    for (vorn_device_sim::Worker &w : ended) {
        w.thread.join();
    }
}

// Takes the connections waiting on a device's listening socket.
void accept_waiting(vorn_device_sim *sim, Device *dev, int listen_fd)
{
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        // On Linux an accepted socket does not inherit the listener's non-blocking mode, so the
        // worker's reads and writes can block.
        const int fd = accept4(listen_fd, reinterpret_cast<sockaddr *>(&from), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            // Other accept errors end the round too; if connections are still waiting, the
            // level-triggered epoll set reports the socket again.
            return;  // none more (the listening socket does not block)
        }
        // Taken before the worker is created, so the cost of starting its thread counts as service
        // time.
        const auto accepted = std::chrono::steady_clock::now();
        // Answers go out at once: otherwise the first answer on a connection kept open waits
        // for the client to acknowledge the session tickets sent before it (some 40 ms).
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        start_connection(sim, dev, listen_fd, fd, from, accepted);
    }
}

// The listening sockets wait in an epoll set that changes only when the devices do: a fleet of a
// thousand costs an accept no more than one device does, as on devices of their own.
void accept_loop(vorn_device_sim *sim)
{
    const int set = epoll_create1(EPOLL_CLOEXEC);
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = sim->wake[0];
    epoll_ctl(set, EPOLL_CTL_ADD, sim->wake[0], &wake);
    // Maps a ready descriptor to its device. Only this thread touches it, so it needs no lock.
    std::map<int, Device *> listening;  // in the set
    // Differs from the initial generation 0, so the first round scans the devices.
    uint64_t watched = ~uint64_t{0};    // the generation the set holds
    // A limit per wait, not in total: sockets beyond 64 that are ready come up in a later wait.
    std::vector<epoll_event> ready(64);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(sim->mu);
            // Done before the scan below: a stale entry would make emplace refuse a new listener
            // that got the same descriptor number.
            for (const int fd : sim->closing) {
                listening.erase(fd);
                close(fd);  // which also takes it out of the set
            }
            sim->closing.clear();
            if (watched != sim->generation) {
                for (auto &dev : sim->devices) {
                    const int fd = dev->listen_fd;
                    // emplace fails for a socket already in the map, so only new listeners are
                    // registered with epoll.
                    if (fd >= 0 && listening.emplace(fd, dev.get()).second) {
                        epoll_event ev{};
                        ev.events = EPOLLIN;
                        ev.data.fd = fd;
                        epoll_ctl(set, EPOLL_CTL_ADD, fd, &ev);
                    }
                }
                watched = sim->generation;
            }
            // Published only after the closing and adding above, because a waiter takes it as
            // proof that its old socket is closed.
            sim->applied = sim->generation;
            sim->changed.notify_all();
            // Tested after the retired sockets are closed and the waiters notified, so stopping
            // leaves neither behind. Listeners still open are closed by this thread, which alone
            // polls them.
            if (sim->stopping) {
                for (auto &dev : sim->devices) {
                    if (dev->listen_fd >= 0) {
                        close(dev->listen_fd);
                        dev->listen_fd = -1;
                    }
                }
                close(set);
                return;
            }
        }
        // Called without the mutex, which it takes itself. Ended workers are collected only when
        // the acceptor wakes, so some may remain until the next connection or change.
        reap_workers(sim, false);
        // Waits without a time limit. An interrupted wait returns -1, which skips the event loop
        // and simply starts another round.
        const int n = epoll_wait(set, ready.data(), static_cast<int>(ready.size()), -1);
        for (int i = 0; i < n; ++i) {
            const int fd = ready[i].data.fd;
            if (fd == sim->wake[0]) {
                char buf[64];
                // Empties the pipe, so several wake-ups merge into one round; the state they
                // announced is read at the top of the loop.
                while (read(sim->wake[0], buf, sizeof buf) > 0) {
                }
                continue;
            }
            const auto owner = listening.find(fd);
            if (owner != listening.end()) {
                accept_waiting(sim, owner->second, fd);
            }
        }
    }
}

// The key a keyed read names in its request (attribute name, certificate index, option number), or "".
std::string request_key(const std::string &request)
{
    // The first member with text wins, in this order: a request with both a name and an option
    // number is keyed by its name.
    for (const char *member : {"name", "certificateIndex", "optionNumber"}) {
        std::string key = vorn_device_sim_xml_text(request, member);
        if (!key.empty()) {
            return key;
        }
    }
    return "";
}

// Takes the fault that applies to this answer of the operation, if any: the one of the operation
// with the request's key first, then the operation's, then the wildcard.
bool take_fault(Device *dev, const char *op, const std::string &request, vorn_device_sim_fault *fault)
{
    // The caller holds the device's lock, since the counters below change.
    const std::string key = request_key(request);
    // For operation Op with key 2 the lookups are "Op/2", "Op" and "*". Without a key the first
    // one is skipped.
    auto it = key.empty() ? dev->faults.end() : dev->faults.find(std::string(op) + "/" + key);
    if (it == dev->faults.end()) {
        it = dev->faults.find(op);
    }
    if (it == dev->faults.end()) {
        it = dev->faults.find("*");
    }
    if (it == dev->faults.end()) {
        return false;
    }
    // The fault lets this many matching answers pass first: with after = 2, two go through and the
    // third is hit. While it counts down, no less specific fault is tried in its place.
    if (it->second.after > 0) {
        --it->second.after;
        return false;
    }
    *fault = it->second;
    // A count of 1 applies once and removes the fault; a count of 0 is never used up and lasts
    // until it is replaced or cleared. The copy was made above because erase destroys the entry.
    if (it->second.count > 0 && --it->second.count == 0) {
        dev->faults.erase(it);
    }
    return true;
}

// Answers with entity as the whole HTTP body, framed by the run time, and ends the connection.
int send_raw(struct soap *soap, const std::string &entity)
{
    // Cleared before the header is written, so that the header already announces the close.
    soap->keep_alive = 0;
    if (soap_begin_count(soap) != SOAP_OK) {
        return soap->error;
    }
    // When the length must be known in advance, gSOAP makes a counting pass first: this call only
    // adds the size, which then goes into the header, and the later one sends the bytes.
    if ((soap->mode & SOAP_IO_LENGTH) != 0 && soap_send_raw(soap, entity.data(), entity.size()) != SOAP_OK) {
        return soap->error;
    }
    if (soap_end_count(soap) != SOAP_OK || soap_response(soap, SOAP_OK) != SOAP_OK ||
        soap_send_raw(soap, entity.data(), entity.size()) != SOAP_OK || soap_end_send(soap) != SOAP_OK) {
        return soap->error;
    }
    return SOAP_STOP;  // the serve loop sends nothing more
}

int64_t now_ms()
{
    // Wall-clock time, for stamping log entries. Durations use steady_clock, which an adjustment
    // of the system time does not disturb.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// The check and the addition share one lock, so destroy's last reap sees every worker that was
// accepted. On false the work is not run, and the caller has to deal with what it was meant to do.
bool start_worker(vorn_device_sim *sim, std::function<void()> work)
{
    std::lock_guard<std::mutex> lock(sim->mu);
    if (sim->stopping) {
        return false;
    }
    add_worker(sim, std::move(work));
    return true;
}

// Sleeps for ms, but ends early when the simulator stops or cut returns true. cut runs with the
// simulator's mutex held, so it must not take that mutex, and it is looked at again only when
// changed is notified, for instance by wake_waiters. An empty cut is allowed.
void wait_delay(vorn_device_sim *sim, uint32_t ms, const std::function<bool()> &cut)
{
    std::unique_lock<std::mutex> lock(sim->mu);
    sim->changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return sim->stopping || (cut && cut()); });
}

// Call it after changing what a cut function looks at. Taking the mutex closes the gap in which a
// waiter has found its condition false but is not asleep yet and would miss the notification.
void wake_waiters(vorn_device_sim *sim)
{
    std::lock_guard<std::mutex> lock(sim->mu);
    sim->changed.notify_all();
}

// A snapshot that may be out of date on return. To start work or add a socket, use start_worker or
// track_socket, which check and act under one lock.
bool stopping(vorn_device_sim *sim)
{
    std::lock_guard<std::mutex> lock(sim->mu);
    return sim->stopping;
}

// On false the socket was not added and is not closed here; it remains the caller's.
bool track_socket(Device &dev, int fd)
{
    // In the order of start_connection, so that destroy's shutdown sees every socket added before it
    // began and none is added after.
    std::lock_guard<std::mutex> lock(dev.sim->mu);
    if (dev.sim->stopping) {
        return false;
    }
    std::lock_guard<std::mutex> dev_lock(dev.mu);
    dev.sockets.insert(fd);
    return true;
}

// Only prepares the fault; the returned code makes the run time send it. A name too long for the
// tag is cut off.
int unknown_operation(Call &call)
{
    // The run time's fault for error 13 names the element in the context's tag.
    snprintf(call.soap->tag, sizeof(call.soap->tag), "tamsu:%s", call.op);
    return SOAP_NO_METHOD;
}

// Takes one request through logging, fault, before_answer, handler and after_answer. Any result
// but SOAP_OK ends that path early and is handed to the run time, which sends a fault or, for
// SOAP_STOP, nothing more.
int serve(struct soap *soap, int32_t rpc_id, const char *op, const std::function<std::string(struct soap *)> &request_xml,
          const std::function<int(Call &)> &handler)
{
    Connection *conn = static_cast<Connection *>(soap->user);
    Call call{soap, conn, conn != nullptr ? conn->dev : nullptr, op, 0};
    if (conn == nullptr) {
        return unknown_operation(call);
    }
    // Frees what the previous request on this connection left in the scratch context, which would
    // otherwise grow as long as the connection is kept open.
    soap_destroy(conn->scratch);
    soap_end(conn->scratch);
    const auto arrived = std::chrono::steady_clock::now();
    vorn_device_sim_request entry;
    entry.rpc_id = rpc_id;
    entry.operation = op;
    entry.time_ms = now_ms();
    entry.peer = conn->peer;
    entry.connection = conn->id;
    entry.resumed = conn->resumed;
    // Rendered before the device is locked, so that a large request does not hold up the device's
    // other connections.
    entry.xml = request_xml(conn->scratch);
    // Kept as a copy because the entry is moved into the log, where another thread may clear it as
    // soon as the lock is released.
    const std::string request = entry.xml;
    vorn_device_sim_fault fault;
    bool faulted = false;
    {
        // Number, log entry and fault are handled under one lock: the log stays in sequence order,
        // and counted faults are used up in that same order by concurrent connections.
        std::lock_guard<std::mutex> lock(call.dev->mu);
        entry.sequence = call.sequence = call.dev->next_sequence++;
        conn->served.emplace_back(entry.sequence, arrived);
        call.dev->log.push_back(std::move(entry));
        // Waiters count the request from here on, before it has been answered.
        call.dev->logged.notify_all();
        faulted = take_fault(call.dev, op, request, &fault);
    }
    if (faulted) {
        // Waits without the device's lock, so other requests go on meanwhile. It comes before the
        // kind is looked at, so a fault of kind NONE gives a plain delay followed by the normal
        // answer.
        if (fault.delay_ms > 0) {
            wait_delay(conn->sim, fault.delay_ms);
        }
        switch (fault.kind) {
        case VORN_DEVICE_SIM_FAULT_NONE:
            break;
        case VORN_DEVICE_SIM_FAULT_UNKNOWN_OPERATION:
            return unknown_operation(call);
        case VORN_DEVICE_SIM_FAULT_SOAP_FAULT: {
            // Copied into the context's memory, because the run time sends the fault after this
            // function has returned and the local fault is gone.
            const char *text = soap_strdup(soap, fault.text.c_str());
            const char *detail = fault.detail.empty() ? nullptr : soap_strdup(soap, fault.detail.c_str());
            return fault.receiver ? soap_receiver_fault(soap, text, detail) : soap_sender_fault(soap, text, detail);
        }
        // The text becomes the content of an envelope here, while RAW_MESSAGE sends it as the
        // whole body, which need not be XML at all.
        case VORN_DEVICE_SIM_FAULT_RAW_BODY:
            return send_raw(soap, vorn_device_sim_envelope(fault.text));
        case VORN_DEVICE_SIM_FAULT_RAW_MESSAGE:
            return send_raw(soap, fault.text);
        // Ends the connection without an answer but with the ordinary TLS teardown; DROP below
        // resets it instead.
        case VORN_DEVICE_SIM_FAULT_CLOSE:
            soap->keep_alive = 0;
            return SOAP_STOP;
        case VORN_DEVICE_SIM_FAULT_DROP:
            reset_connection(soap);
            return SOAP_STOP;
        // The request is answered normally; after_each_answer then sees the flag and resets the
        // connection.
        case VORN_DEVICE_SIM_FAULT_RESET_AFTER_ANSWER:
            conn->reset_after_answer = true;
            break;
        }
    }
    // Anything but SOAP_OK here replaces the answer, and the handler does not run.
    const int prepared = before_answer(call, request);
    if (prepared != SOAP_OK) {
        return prepared;
    }
    const int rc = handler(call);
    // Follow-up work is done only for a request whose handler succeeded.
    if (rc == SOAP_OK) {
        after_answer(call, request);
    }
    return rc;
}

// Needs no lock: the configuration is written in create, before any other thread exists, and not
// changed afterwards. The reference lasts as long as the simulator.
const vorn_device_sim_config &configuration(vorn_device_sim *sim) { return sim->config; }

// Microseconds are used while they fit an int: 1500 ms gives -1500000, and 1999999 ms gives
// -1999999000, still in range. From 2000000 ms on it returns whole seconds, so 2500500 ms becomes
// 2500. Zero stays zero, which gSOAP takes as no timeout.
int gsoap_timeout(uint32_t ms)
{
    // gSOAP takes negative values as microseconds, positive ones as seconds.
    return ms >= 2000000u ? static_cast<int>(ms / 1000u) : -static_cast<int>(ms * 1000u);
}

bool use_device_certificate(struct soap *soap, const vorn_device_sim_config &config)
{
    if (soap->ctx == nullptr) {
        return false;
    }
    // Without a key file, the certificate file has to hold the private key as well.
    const std::string &key = config.key_file.empty() ? config.cert_file : config.key_file;
    // Handed over as the password callback's user data, for the time of loading only.
    SSL_CTX_set_default_passwd_cb_userdata(soap->ctx, const_cast<char *>(config.key_password.c_str()));
    const bool ok = SSL_CTX_use_certificate_chain_file(soap->ctx, config.cert_file.c_str()) == 1 &&
                    SSL_CTX_use_PrivateKey_file(soap->ctx, key.c_str(), SSL_FILETYPE_PEM) == 1 &&
                    SSL_CTX_check_private_key(soap->ctx) == 1;
    // Cleared on success and failure alike, so the TLS context keeps no pointer into the
    // configuration's string.
    SSL_CTX_set_default_passwd_cb_userdata(soap->ctx, nullptr);
    return ok;
}


}  // namespace vorn_sim

using vorn_sim::Device;
using vorn_sim::find_device;

// Builds the TLS context completely before the acceptor starts, since connection threads copy it
// without a lock. *out is null after any failure that gets past the null check.
int32_t vorn_device_sim_create(const vorn_device_sim_config &config, vorn_device_sim **out)
{
    if (out == nullptr) {
        return VALT_ERR_NULL;
    }
    *out = nullptr;
    if (config.cert_file.empty()) {
        return VALT_ERR_INVALID;
    }
    static std::once_flag ssl_once;
    // Both settings affect the whole process, so they are made once however many simulators are
    // created.
    std::call_once(ssl_once, [] {
        soap_ssl_init();
        // A peer that closes mid-answer must not end the test process.
        signal(SIGPIPE, SIG_IGN);
    });
    auto sim = std::make_unique<vorn_device_sim>();
    sim->config = config;
    sim->tls = soap_new2(SOAP_IO_KEEPALIVE | SOAP_C_UTFSTRING, SOAP_IO_KEEPALIVE | SOAP_C_UTFSTRING);
    if (sim->tls == nullptr) {
        return VALT_ERR_NO_MEMORY;
    }
    struct soap *tls = sim->tls;
    soap_set_namespaces(tls, valt_dalo__namespaces);
    vorn_dalocl_apply_limits(tls);
    tls->recv_timeout = tls->send_timeout = vorn_sim::gsoap_timeout(config.io_timeout_ms);
    // Without a CA a client's certificate, if it shows one, is not checked.
    const unsigned short flags = config.client_ca_file.empty() ? SOAP_SSL_NO_AUTHENTICATION
                                                               : SOAP_SSL_DEFAULT | SOAP_SSL_REQUIRE_CLIENT_AUTHENTICATION;
    const char *ca = config.client_ca_file.empty() ? nullptr : config.client_ca_file.c_str();
    // No key file is passed here; use_device_certificate loads certificate and key afterwards. The
    // last argument is the session id context under which OpenSSL resumes sessions.
    const bool ok = soap_ssl_server_context(tls, flags, nullptr, nullptr, ca, nullptr, nullptr, nullptr, "vorn_device_sim") == SOAP_OK &&
                    vorn_sim::use_device_certificate(tls, config);
    if (ok) {
        vorn_tls_warm_certificate_caches(tls->ctx);
        if (config.unreadable_tickets) {
            // the tickets name a session of the device's cache (the server context asks for
            // stateful tickets), which the device then never looks up
            SSL_CTX_set_session_cache_mode(tls->ctx, SSL_SESS_CACHE_SERVER | SSL_SESS_CACHE_NO_INTERNAL_LOOKUP);
        }
        // Comes after the unreadable-ticket setting and replaces its cache mode, so switching
        // resumption off wins when both are set.
        if (!config.session_resumption) {
            // neither tickets nor a session cache: every handshake is a full one
            SSL_CTX_set_options(tls->ctx, SSL_OP_NO_TICKET);
            SSL_CTX_set_session_cache_mode(tls->ctx, SSL_SESS_CACHE_OFF);
            // Needed besides SSL_OP_NO_TICKET, which in TLS 1.3 only changes tickets to stateful
            // ones and does not stop them.
            SSL_CTX_set_num_tickets(tls->ctx, 0);
        }
    }
    // The pipe is opened only if TLS is ready, so on failure the context is all that needs freeing
    // by hand. No thread is running yet.
    if (!ok || pipe2(sim->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        vorn_sim::free_text_context(tls);
        return VALT_ERR_FAILURE;
    }
    // The last step that matters: from here on another thread uses the simulator through this
    // pointer.
    sim->acceptor = std::thread(vorn_sim::accept_loop, sim.get());
    *out = sim.release();
    return VALT_OK;
}

// The caller must make sure that no other call on the simulator is running or follows, since the
// object itself is deleted. Null is accepted.
void vorn_device_sim_destroy(vorn_device_sim *sim)
{
    if (sim == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(sim->mu);
        sim->stopping = true;
        // Ends delays in wait_delay, so that the workers' join does not have to sit them out.
        sim->changed.notify_all();
    }
    vorn_sim::wake_acceptor(sim);
    // Once the acceptor has ended, the listeners are closed and no further connection can appear
    // behind the shutdown below.
    sim->acceptor.join();
    for (auto &dev : sim->devices) {
        vorn_sim::shutdown_connections(dev.get());
    }
    // Must precede the frees: workers use the TLS context, the devices and the simulator's mutex
    // until their very end.
    vorn_sim::reap_workers(sim, true);
    close(sim->wake[0]);
    close(sim->wake[1]);
    vorn_sim::free_text_context(sim->tls);
    delete sim;
}

// Derives the fields from address and type alone, so the same device gets the same identity in
// every run and different addresses get different ids.
int32_t vorn_device_sim_default_identity(const std::string &address, int32_t device_type, vorn_device_sim_identity *identity)
{
    uint32_t ip = 0;
    if (identity == nullptr) {
        return VALT_ERR_NULL;
    }
    if (!vorn_sim::parse_ipv4(address, &ip) || (device_type != 0 && device_type != 1)) {
        return VALT_ERR_INVALID;
    }
    char mac[18];
    // The address's four octets follow the fixed prefix: 0x7f000002 gives 02:00:7f:00:00:02, which
    // with its terminator exactly fills the 18 bytes. The tag below is 7f000002, and a client's
    // unique_id becomes sim-client-7f000002.
    snprintf(mac, sizeof mac, "02:00:%02x:%02x:%02x:%02x", ip >> 24, (ip >> 16) & 0xff, (ip >> 8) & 0xff, ip & 0xff);
    char tag[16];
    snprintf(tag, sizeof tag, "%08x", ip);
    const std::string kind = device_type == 1 ? "host" : "client";
    vorn_device_sim_identity id;
    id.address = address;
    id.device_type = device_type;
    id.protocol_version = "1.13";
    id.unique_id = "sim-" + kind + "-" + tag;
    id.mac_addr = mac;
    id.host_name = "sim-" + std::string(tag) + ".tamsu.test";
    id.host_unique_id = device_type == 1 ? "sim-host-pc-" + std::string(tag) : "";
    id.serial = "SN" + std::string(tag);
    id.hardware_version = "1.0";
    id.firmware_version = "4.2.0";
    id.firmware_build_id = "4200";
    id.firmware_build_date = "2024-01-15";
    id.firmware_build_time = "12:00:00";
    id.processor_rev = "B";
    id.firmware_part_number = "FW-" + kind + "-4.2.0";
    *identity = id;
    return VALT_OK;
}

namespace {

// Runs f on the device under its lock; VALT_ERR_INVALID for an unknown device.
template <class F>
int32_t with_device(vorn_device_sim *sim, uint32_t device, F f)
{
    Device *dev = find_device(sim, device);
    if (dev == nullptr) {
        return VALT_ERR_INVALID;
    }
    // f runs with this lock held, so it must not call anything that locks the device again or
    // takes the simulator's mutex.
    std::lock_guard<std::mutex> lock(dev->mu);
    return f(*dev);
}

// A copy of one of the device's lists, taken under its lock.
template <class T>
int32_t copy_list(vorn_device_sim *sim, uint32_t device, std::vector<T> Device::*list, std::vector<T> *out)
{
    if (out == nullptr) {
        return VALT_ERR_NULL;
    }
    return with_device(sim, device, [&](Device &dev) {
        *out = dev.*list;
        return VALT_OK;
    });
}

// Waits until counted(device), taken under the device's lock, reaches count.
template <class Count>
int32_t wait_count(vorn_device_sim *sim, uint32_t device, size_t count, uint32_t timeout_ms, Count counted)
{
    Device *dev = find_device(sim, device);
    if (dev == nullptr) {
        return VALT_ERR_INVALID;
    }
    std::unique_lock<std::mutex> lock(dev->mu);
    // The count is checked before the first wait, so a count already reached, or zero, returns at
    // once, and a timeout of 0 just polls.
    const bool reached =
        dev->logged.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return counted(*dev) >= count; });
    return reached ? VALT_OK : VALT_ERR_TIMEOUT;
}

// Empty fields of the given identity take the defaults of its address and type.
void complete_identity(vorn_device_sim_identity *id)
{
    vorn_device_sim_identity d;
    // The caller has checked address and type already; with a bad one this call would fail and
    // leave the defaults empty.
    vorn_device_sim_default_identity(id->address, id->device_type, &d);
    // Matched by position with the defaults array below, so a field added to one must go into the
    // other at the same place.
    std::string *fields[] = {&id->protocol_version, &id->unique_id, &id->mac_addr, &id->host_name, &id->serial,
                             &id->hardware_version, &id->firmware_version, &id->firmware_build_id, &id->firmware_build_date,
                             &id->firmware_build_time, &id->processor_rev, &id->firmware_part_number};
    const std::string *defaults[] = {&d.protocol_version, &d.unique_id, &d.mac_addr, &d.host_name, &d.serial,
                                     &d.hardware_version, &d.firmware_version, &d.firmware_build_id, &d.firmware_build_date,
                                     &d.firmware_build_time, &d.processor_rev, &d.firmware_part_number};
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
        if (fields[i]->empty()) {
            *fields[i] = *defaults[i];
        }
    }
    // For device type 0 the default is empty too, so the field stays empty.
    if (id->host_unique_id.empty()) {
        id->host_unique_id = d.host_unique_id;
    }
}

}  // namespace

// Holds the simulator's mutex throughout, so that choosing an address, binding it and assigning
// the index are one step for concurrent callers.
int32_t vorn_device_sim_add_device(vorn_device_sim *sim, const vorn_device_sim_identity &identity, uint32_t *index)
{
    if (sim == nullptr || index == nullptr) {
        return VALT_ERR_NULL;
    }
    vorn_device_sim_identity id = identity;
    std::lock_guard<std::mutex> lock(sim->mu);
    if (id.address.empty()) {
        uint32_t ip = 0x7f000001;  // the next after 127.0.0.1, or after the last device
        if (!sim->devices.empty()) {
            vorn_sim::parse_ipv4(sim->devices.back()->identity.address, &ip);
        }
        // Skips last octets 0 and 255: after 0x7f0000fe come 0x7f0000ff and 0x7f000100, both
        // passed over, and 0x7f000101 is taken. The first device gets 0x7f000002. The result is
        // not compared with other devices; one that is already bound makes open_listener fail.
        do {
            ++ip;
        } while ((ip & 0xff) == 0 || (ip & 0xff) == 0xff);
        id.address = vorn_sim::ipv4_text(ip);
    }
    uint32_t ip = 0;
    if (!vorn_sim::parse_ipv4(id.address, &ip) || (id.device_type != 0 && id.device_type != 1)) {
        return VALT_ERR_INVALID;
    }
    complete_identity(&id);
    // Bound before the device is created, so a failure leaves the list as it was.
    const int fd = vorn_sim::open_listener(id.address, sim->config.port);
    if (fd < 0) {
        return VALT_ERR_FAILURE;
    }
    auto dev = std::make_unique<Device>();
    dev->sim = sim;
    // The position in the list, which stays correct because devices are never removed.
    dev->index = static_cast<uint32_t>(sim->devices.size());
    dev->started = std::chrono::steady_clock::now();
    dev->identity = id;
    dev->present = true;
    dev->listen_fd = fd;
    *index = dev->index;
    sim->devices.push_back(std::move(dev));
    // Tells the acceptor to scan for the new listener. A client that connects before then waits in
    // the listening queue.
    ++sim->generation;
    vorn_sim::wake_acceptor(sim);
    return VALT_OK;
}

uint32_t vorn_device_sim_device_count(vorn_device_sim *sim)
{
    if (sim == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(sim->mu);
    return static_cast<uint32_t>(sim->devices.size());
}

int32_t vorn_device_sim_url(vorn_device_sim *sim, uint32_t device, std::string *url)
{
    if (url == nullptr) {
        return VALT_ERR_NULL;
    }
    return with_device(sim, device, [&](Device &dev) {
        *url = "https://" + dev.identity.address + ":" + std::to_string(sim->config.port);
        return VALT_OK;
    });
}

int32_t vorn_device_sim_get_identity(vorn_device_sim *sim, uint32_t device, vorn_device_sim_identity *identity)
{
    if (identity == nullptr) {
        return VALT_ERR_NULL;
    }
    return with_device(sim, device, [&](Device &dev) {
        *identity = dev.identity;
        return VALT_OK;
    });
}

// Replaces everything but the address, to which the listener is bound. Empty fields stay empty;
// defaults are filled in only by add_device.
int32_t vorn_device_sim_set_identity(vorn_device_sim *sim, uint32_t device, const vorn_device_sim_identity &identity)
{
    if (identity.device_type != 0 && identity.device_type != 1) {
        return VALT_ERR_INVALID;
    }
    return with_device(sim, device, [&](Device &dev) {
        const std::string address = dev.identity.address;
        dev.identity = identity;
        dev.identity.address = address;
        return VALT_OK;
    });
}

int32_t vorn_device_sim_set_present(vorn_device_sim *sim, uint32_t device, bool present)
{
    Device *dev = find_device(sim, device);
    if (dev == nullptr) {
        return VALT_ERR_INVALID;
    }
    {
        std::unique_lock<std::mutex> lock(sim->mu);
        // Asking for the present state again changes nothing and wakes nobody.
        if (present == dev->present) {
            return VALT_OK;
        }
        if (present) {
            std::string address;
            {
                std::lock_guard<std::mutex> dev_lock(dev->mu);
                address = dev->identity.address;
            }
            const int fd = vorn_sim::open_listener(address, sim->config.port);
            // The device stays absent if its address cannot be bound, so the call can be repeated.
            if (fd < 0) {
                return VALT_ERR_FAILURE;
            }
            dev->listen_fd = fd;
            dev->present = true;
            ++sim->generation;
            vorn_sim::wake_acceptor(sim);
            return VALT_OK;
        }
        // Handed to the acceptor, not closed here: that thread may be polling or accepting on the
        // descriptor, whose number could be reused at once.
        sim->closing.push_back(dev->listen_fd);
        // From now on start_connection refuses a connection that was accepted on the old socket
        // but not yet started.
        dev->listen_fd = -1;
        dev->present = false;
        const uint64_t wanted = ++sim->generation;
        vorn_sim::wake_acceptor(sim);
        // Absent means unbound: wait until the acceptor has closed the socket.
        sim->changed.wait(lock, [&] { return sim->applied >= wanted || sim->stopping; });
    }
    // Runs after the listener is gone, so the set can gain no further accepted connection while
    // the present ones are cut.
    vorn_sim::shutdown_connections(dev);
    return VALT_OK;
}

int32_t vorn_device_sim_get_setting(vorn_device_sim *sim, uint32_t device, const std::string &key, std::string *xml)
{
    Device *dev = find_device(sim, device);
    const vorn_sim::SettingType *type = vorn_sim::find_setting_type(key);
    if (xml == nullptr) {
        return VALT_ERR_NULL;
    }
    if (dev == nullptr || type == nullptr) {
        return VALT_ERR_INVALID;
    }
    bool stored = false;
    *xml = vorn_sim::setting_xml(*dev, key, type->default_xml(), &stored);
    return VALT_OK;
}

// Parses the text in a throwaway context before storing it, so unreadable XML is refused and the
// previous value stays in force.
int32_t vorn_device_sim_set_setting(vorn_device_sim *sim, uint32_t device, const std::string &key, const std::string &xml)
{
    Device *dev = find_device(sim, device);
    const vorn_sim::SettingType *type = vorn_sim::find_setting_type(key);
    if (dev == nullptr || type == nullptr) {
        return VALT_ERR_INVALID;
    }
    struct soap *scratch = vorn_sim::new_text_context();
    const bool readable = scratch != nullptr && type->readable(scratch, xml);
    vorn_sim::free_text_context(scratch);
    if (!readable) {
        return VALT_ERR_INVALID;
    }
    vorn_sim::store_setting(*dev, key, xml);
    return VALT_OK;
}

// Succeeds even if nothing is stored under the key; the key itself is not checked against the
// known settings.
int32_t vorn_device_sim_clear_setting(vorn_device_sim *sim, uint32_t device, const std::string &key)
{
    return with_device(sim, device, [&](Device &dev) {
        dev.settings.erase(key);
        return VALT_OK;
    });
}

int32_t vorn_device_sim_add_event_log(vorn_device_sim *sim, uint32_t device, const std::vector<std::string> &lines)
{
    Device *dev = find_device(sim, device);
    if (dev == nullptr) {
        return VALT_ERR_INVALID;
    }
    std::lock_guard<std::mutex> lock(dev->mu);
    dev->event_log.insert(dev->event_log.end(), lines.begin(), lines.end());
    dev->event_log_queued = true;
    return VALT_OK;
}

namespace {

// A secondary attribute's record, stored under its keyed setting.
int32_t store_attrib(vorn_device_sim *sim, uint32_t device, const char *key, const std::string &name, const std::string &value)
{
    Device *dev = find_device(sim, device);
    if (dev == nullptr) {
        return VALT_ERR_INVALID;
    }
    // The result is used without a check, so key has to name a known setting type; both callers
    // pass a fixed one.
    std::string xml = vorn_sim::find_setting_type(key)->default_xml();
    vorn_device_sim_xml_replace(&xml, "name", name);
    vorn_device_sim_xml_replace(&xml, "value", value);
    // Stored under "SecondaryAttrib/name" or its string counterpart, so each attribute name has a
    // setting of its own.
    vorn_sim::store_setting(*dev, std::string(key) + "/" + name, xml);
    return VALT_OK;
}

}  // namespace

int32_t vorn_device_sim_set_attrib(vorn_device_sim *sim, uint32_t device, const std::string &name, uint32_t value)
{
    return store_attrib(sim, device, "SecondaryAttrib", name, std::to_string(value));
}

int32_t vorn_device_sim_set_string_attrib(vorn_device_sim *sim, uint32_t device, const std::string &name, const std::string &value)
{
    return store_attrib(sim, device, "SecondaryStringAttrib", name, value);
}

int32_t vorn_device_sim_set_fault(vorn_device_sim *sim, uint32_t device, const std::string &operation, const vorn_device_sim_fault &fault)
{
    // An operation may carry a key, as in "Op/2". Only the part before the slash is checked;
    // without a slash find returns npos and the whole string is taken.
    const std::string name = operation.substr(0, operation.find('/'));
    if (operation != "*" && vorn_sim::find_operation(name) == nullptr && vorn_sim::find_event(name) == nullptr) {
        return VALT_ERR_INVALID;
    }
    return with_device(sim, device, [&](Device &dev) {
        // Replaces an earlier fault of the same name together with what was left of its counters.
        dev.faults[operation] = fault;
        return VALT_OK;
    });
}

int32_t vorn_device_sim_clear_faults(vorn_device_sim *sim, uint32_t device)
{
    return with_device(sim, device, [](Device &dev) {
        dev.faults.clear();
        return VALT_OK;
    });
}

// An entry gets its measured service time only when its connection has ended, so a copy taken
// earlier does not have it yet.
int32_t vorn_device_sim_get_requests(vorn_device_sim *sim, uint32_t device, std::vector<vorn_device_sim_request> *requests)
{
    return copy_list(sim, device, &Device::log, requests);
}

// Sequence numbers go on from where they were. Requests cleared while their connection is open get
// no service time.
int32_t vorn_device_sim_clear_requests(vorn_device_sim *sim, uint32_t device)
{
    return with_device(sim, device, [](Device &dev) {
        dev.log.clear();
        return VALT_OK;
    });
}

int32_t vorn_device_sim_wait_requests(vorn_device_sim *sim, uint32_t device, const std::string &operation, size_t count,
                                      uint32_t timeout_ms)
{
    return wait_count(sim, device, count, timeout_ms, [&](const Device &dev) {
        size_t n = 0;
        for (const vorn_device_sim_request &r : dev.log) {
            // An empty operation counts all requests. Only entries now in the log count, so
            // clearing it starts the count afresh.
            n += operation.empty() || r.operation == operation ? 1 : 0;
        }
        return n;
    });
}

int32_t vorn_device_sim_response_body(vorn_device_sim *sim, uint32_t device, const std::string &operation, const std::string &key,
                                      std::string *xml)
{
    Device *dev = find_device(sim, device);
    const vorn_sim::Operation *op = vorn_sim::find_operation(operation);
    if (xml == nullptr) {
        return VALT_ERR_NULL;
    }
    if (dev == nullptr || op == nullptr || op->render == nullptr) {
        return VALT_ERR_INVALID;
    }
    struct soap *scratch = vorn_sim::new_text_context();
    std::string fault;
    // Missing memory and a failed rendering both come out as VALT_ERR_INVALID, and the fault text
    // is dropped.
    const int rc = scratch == nullptr ? SOAP_EOM : op->render(*dev, scratch, key, xml, &fault);
    vorn_sim::free_text_context(scratch);
    return rc == SOAP_OK ? VALT_OK : VALT_ERR_INVALID;
}

int32_t vorn_device_sim_set_download(vorn_device_sim *sim, uint32_t device, const vorn_device_sim_download_config &config)
{
    return with_device(sim, device, [&](Device &dev) {
        dev.download_config = config;
        return VALT_OK;
    });
}

int32_t vorn_device_sim_get_downloads(vorn_device_sim *sim, uint32_t device, std::vector<vorn_device_sim_download> *downloads)
{
    return copy_list(sim, device, &Device::downloads, downloads);
}

// Counts finished downloads only. The wait uses the same condition variable as the request log, so
// code that marks a download finished has to notify logged.
int32_t vorn_device_sim_wait_downloads(vorn_device_sim *sim, uint32_t device, size_t count, uint32_t timeout_ms)
{
    return wait_count(sim, device, count, timeout_ms, [](const Device &dev) {
        size_t n = 0;
        for (const vorn_device_sim_download &d : dev.downloads) {
            n += d.finished ? 1 : 0;
        }
        return n;
    });
}
