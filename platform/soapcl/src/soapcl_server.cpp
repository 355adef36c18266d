/* Server threads: each takes the next connection from the listening master
 * (one at a time), makes it a context of its own, completes the TLS
 * handshake and runs the serve function until the connection ends. */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <new>

#include "soapcl_internal.h"

namespace soapcl {

namespace {

/* The listening master wakes up this often to notice a reset. */
constexpr uint32_t kAcceptPollMs = 200;
/* Back-off after a failed accept (out of descriptors, for example). */
constexpr auto kAcceptErrorPause = std::chrono::milliseconds(100);

void announce(Instance &inst, ServerSlot &slot, SOAP_SOCKET sk) {
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        slot.socket = sk;
    }
    /* a reset that came between the accept and here did not see it */
    if (inst.stopping.load()) {
        std::lock_guard<std::mutex> lock(slot.mutex);
        if (slot.socket == sk) {
            shutdown(sk, SHUT_RDWR);
        }
    }
}

void serve_connection(Instance &inst, ServerSlot &slot, struct soap *conn) {
    prepare_served_connection(inst, conn, &slot);
    announce(inst, slot, conn->socket);
    inst.busy_servers.fetch_add(1);
    if (soap_ssl_accept(conn) == SOAP_OK) {
        inst.serve(conn);
    } else if (!inst.stopping.load()) {
        SOAPCL_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE,
                   "soapcl %s: TLS handshake with %s:%d refused: %s", inst.name.c_str(), conn->host,
                   conn->port, fault_text(conn).c_str());
    }
    soap_force_closesock(conn);
    free_context(conn);
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        slot.socket = SOAP_INVALID_SOCKET;
    }
    inst.busy_servers.fetch_sub(1);
}

/* Takes the next connection off the listening master (one thread at a
 * time); null when none came within the poll interval or accept failed
 * (failed set, logged once until an accept works again). */
struct soap *accept_next(Instance &inst, bool &failed, bool &reported) {
    std::lock_guard<std::mutex> lock(inst.accept_mutex);
    failed = false;
    if (inst.stopping.load()) {
        return nullptr;
    }
    struct soap *master = inst.server_master;
    const SOAP_SOCKET sk = soap_accept(master);
    if (!soap_valid_socket(sk)) {
        /* errnum 0: the poll interval ended without a connection */
        failed = master->errnum != 0 && !inst.stopping.load();
        if (failed && !reported) {
            SOAPCL_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "soapcl %s: accept failed: %s",
                       inst.name.c_str(), fault_text(master).c_str());
        }
        reported = reported || failed;
        return nullptr;
    }
    reported = false;
    struct soap *conn = copy_context(inst, master);
    master->socket = SOAP_INVALID_SOCKET; /* the copy owns it now */
    if (conn == nullptr) {
        close(sk);
        SOAPCL_LOG(VALT_LOG_FAILURE, VALT_ERR_NO_MEMORY, "soapcl %s: no memory for a connection",
                   inst.name.c_str());
    }
    return conn;
}

void server_thread(Instance *inst, unsigned index) {
    block_sigpipe_forever();
    name_thread(*inst, "s", index);
    ServerSlot &slot = inst->server_slots[index];
    bool reported = false;
    while (!inst->stopping.load()) {
        bool failed = false;
        struct soap *conn = accept_next(*inst, failed, reported);
        if (conn != nullptr) {
            serve_connection(*inst, slot, conn);
        } else if (failed) {
            std::this_thread::sleep_for(kAcceptErrorPause);
        }
    }
}

} // namespace

int start_server(Instance &inst) {
    struct soap *master = inst.server_master;
    master->bind_flags = SO_REUSEADDR;
    master->accept_timeout = gsoap_timeout(kAcceptPollMs);
    const bool any = inst.settings.bind_address.empty();
    /* every address: "::" takes IPv6 and IPv4 alike; a host without IPv6
     * gets every IPv4 address */
    const char *host = any ? "::" : inst.settings.bind_address.c_str();
    SOAP_SOCKET sk = soap_bind(master, host, inst.config.server_port, inst.config.server_backlog);
    if (!soap_valid_socket(sk) && any) {
        host = nullptr;
        sk = soap_bind(master, host, inst.config.server_port, inst.config.server_backlog);
    }
    if (!soap_valid_socket(sk)) {
        SOAPCL_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "soapcl %s: cannot listen on %s port %d: %s",
                   inst.name.c_str(), host != nullptr ? host : "any address", inst.config.server_port,
                   fault_text(master).c_str());
        return VALT_ERR_FAILURE;
    }
    struct sockaddr_storage addr {};
    socklen_t len = sizeof addr;
    if (getsockname(master->master, reinterpret_cast<struct sockaddr *>(&addr), &len) == 0) {
        inst.bound_port = addr.ss_family == AF_INET6
                              ? ntohs(reinterpret_cast<struct sockaddr_in6 *>(&addr)->sin6_port)
                              : ntohs(reinterpret_cast<struct sockaddr_in *>(&addr)->sin_port);
    }
    const unsigned count = inst.config.num_slave_server_threads;
    inst.server_slots.reset(new (std::nothrow) ServerSlot[count]);
    if (!inst.server_slots) {
        return VALT_ERR_NO_MEMORY;
    }
    try {
        for (unsigned i = 0; i < count; ++i) {
            inst.server_threads.emplace_back(server_thread, &inst, i);
        }
    } catch (const std::exception &) {
        SOAPCL_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "soapcl %s: cannot start server threads",
                   inst.name.c_str());
        return VALT_ERR_FAILURE;
    }
    return VALT_OK;
}

/* Caller has set inst.stopping. */
void stop_server(Instance &inst) {
    /* wakes the thread waiting in accept at once */
    if (inst.server_master != nullptr && soap_valid_socket(inst.server_master->master)) {
        shutdown(inst.server_master->master, SHUT_RDWR);
    }
    if (inst.server_slots) {
        for (uint32_t i = 0; i < inst.server_threads.size(); ++i) {
            ServerSlot &slot = inst.server_slots[i];
            std::lock_guard<std::mutex> lock(slot.mutex);
            if (soap_valid_socket(slot.socket)) {
                shutdown(slot.socket, SHUT_RDWR);
            }
        }
    }
    for (std::thread &t : inst.server_threads) {
        t.join();
    }
    inst.server_threads.clear();
}

} // namespace soapcl
