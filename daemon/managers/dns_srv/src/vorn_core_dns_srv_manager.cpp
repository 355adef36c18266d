/* The DNS SRV manager on the manager frame: one thread, its own connection
 * and a handle of the DNS SRV library.  An update empties the two host
 * values and fills them from the first answer in the most specific of the
 * server's own domains that names the service, all in one transaction, so
 * that a failed update leaves the previous hosts and update time. */
#include "vorn_core_dns_srv.h"

#include <netdb.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "valt_rtos.h"
#include "valt_vorn_dnssrvlib.h"
#include "valt_vorn_log.h"
#include "vorn_core_database.h"
#include "vorn_core_frame.h"

namespace {

// Messages on the manager's queue carry one of these events. The frame's timer sends the tick, and
// the public update function sends the update. A tick never updates by itself: it asks the
// database whether an update is due and, if so, queues an update event, so periodic and requested
// updates run the same code on the same thread.
enum : uint32_t {
    DNS_SRV_EVENT_TICK = 1,
    DNS_SRV_EVENT_UPDATE = 2,
};

/* gethostname's buffer; the fully qualified name is cut to one less. */
constexpr size_t kHostNameSize = 64;

// The frame gets this record's size and the offsets of connection and timer from the descriptor
// below, and the message handler gets back to the record through header.owner.
struct vorn_core_dns_srv_manager {
    vorn_core_manager header;
    valt_rtos_handle timer;
    vorn_core_database_connection *connection;
    valt_vorn_dnssrvlib_handle handle;
    // Each flag is set only after its library step has succeeded and cleared only after that step
    // has been undone, so release after a partial init or start undoes just what was done.
    uint8_t library_ready;
    uint8_t handle_open;
};

/* One row, dns_srv_update_period: a number of seconds that the database's due check reads. */
const vorn_core_config_entry section_entries[] = {
    {"dns_srv_update_period", VORN_CORE_CONFIG_TEXT, 0, 0, VORN_CORE_CONFIG_NOWHERE, true},
};
// Init fails with -500 when the manager has no row, more than one row or a row of another name.
const vorn_core_config_section section =
    VORN_CORE_CONFIG_SECTION(VORN_CORE_MANAGER_DNS_SRV, "DNS SRV Manager", "vorn_core_dns_srv_init_get_configuration",
                             section_entries, VORN_CORE_CONFIG_REFUSE_REPEATS);

// Only the library is made ready here; the handle is opened by start. The word is filled for the
// call's sake and not used afterwards.
int init(void *record)
{
    auto *m = static_cast<vorn_core_dns_srv_manager *>(record);
    uint32_t word = 0;
    const int rc = valt_vorn_dnssrvlib_init(&word);
    if (rc != 0)
        return vorn_core_frame_step_failed(VORN_CORE_MANAGER_DNS_SRV, "valt_vorn_core_dns_srv_init",
                                           "valt_vorn_dnssrvlib_init", rc);
    m->library_ready = 1;
    return 0;
}

// Needs the connection, which the descriptor requests from init on. If clearing the scan
// parameters fails, handle_open is already set, so release still closes the handle.
int start(void *record)
{
    auto *m = static_cast<vorn_core_dns_srv_manager *>(record);
    const char *const function = "valt_vorn_core_dns_srv_start";
    int rc = valt_vorn_dnssrvlib_open(&m->handle);
    if (rc != 0)
        return vorn_core_frame_step_failed(VORN_CORE_MANAGER_DNS_SRV, function, "valt_vorn_dnssrvlib_open", rc);
    m->handle_open = 1;
    if ((rc = valt_vorn_core_database_clear_ip_address_scan_params(m->connection)) != 0)
        return vorn_core_frame_step_failed(VORN_CORE_MANAGER_DNS_SRV, function,
                                           "valt_vorn_core_database_clear_ip_address_scan_params", rc);
    return 0;
}

/* After the thread has ended (the frame's last step), so that no look-up
 * meets a closed handle. */
int release(void *record)
{
    auto *m = static_cast<vorn_core_dns_srv_manager *>(record);
    const char *const function = "valt_vorn_core_dns_srv_reset";
    int rc = 0;
    // The handle is closed before the library is reset. When the close fails, both flags stay set
    // and the library is left alone, so a later release begins again at the close.
    if (m->handle_open) {
        if ((rc = valt_vorn_dnssrvlib_close(m->handle)) != 0)
            return vorn_core_frame_step_failed(VORN_CORE_MANAGER_DNS_SRV, function, "valt_vorn_dnssrvlib_close", rc);
        m->handle_open = 0;
    }
    if (m->library_ready) {
        if ((rc = valt_vorn_dnssrvlib_reset()) != 0)
            return vorn_core_frame_step_failed(VORN_CORE_MANAGER_DNS_SRV, function, "valt_vorn_dnssrvlib_reset", rc);
        m->library_ready = 0;
    }
    return 0;
}

/* The fully qualified name of this host, cut to 63 characters, without one
 * final ".". */
int own_name(char name[kHostNameSize])
{
    const char *const function = "vorn_core_dns_srv_dns_srv_search_domains_for_service";
    char host[kHostNameSize] = {};
    if (gethostname(host, sizeof host) != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: gethostname failed", function);
        return VALT_ERR_FAILURE;
    }
    // POSIX does not promise a terminator when gethostname cuts a long name, so the last byte is
    // set by hand.
    host[sizeof host - 1] = '\0';
    hostent entry{};
    hostent *found = nullptr;
    char buffer[8192];
    int error = 0;
    // A name that is not found can come back as return value 0 with a null result, so both are
    // checked. The strings of the entry lie in the local buffer, which is why the name is copied
    // out below.
    if (gethostbyname_r(host, &entry, buffer, sizeof buffer, &found, &error) != 0 || found == nullptr ||
        found->h_name == nullptr) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, error, "%s: gethostbyname failed for %s", function, host);
        return VALT_ERR_FAILURE;
    }
    snprintf(name, kHostNameSize, "%s", found->h_name);
    const size_t length = strlen(name);
    // "a.b.c.d." becomes "a.b.c.d", so the domains searched are b.c.d, c.d and d, each without a
    // trailing dot.
    if (length > 0 && name[length - 1] == '.')
        name[length - 1] = '\0';
    return 0;
}

/* 0 with the first answer of the most specific domain that names the
 * service; -510 when none does (a domain that does not answer in time counts
 * as not naming it); -500 for any other failure, which ends the search. */
int search_domains_for_service(vorn_core_dns_srv_manager *m, const char *service, const char *protocol,
                               valt_vorn_dnssrvlib_service_result *answer)
{
    const char *const function = "vorn_core_dns_srv_dns_srv_search_domains_for_service";
    char name[kHostNameSize];
    if (own_name(name) != 0)
        return VALT_ERR_FAILURE;
    // Each step drops the leftmost label: "a.b.c.d" gives b.c.d, then c.d, then d. The host's full
    // name is never asked, and a name without a dot skips the loop and ends as -510 with no query
    // sent.
    for (const char *dot = strchr(name, '.'); dot != nullptr; dot = strchr(dot + 1, '.')) {
        const char *domain = dot + 1;
        // A name that still ends in a dot, such as "a.." after own_name has removed one, would
        // otherwise ask for an empty domain.
        if (*domain == '\0')
            continue;
        uint32_t count = 0;
        const int rc = valt_vorn_dnssrvlib_find_service(m->handle, service, protocol, domain, &count);
        // A silent name server therefore costs one full wait per domain and service: with three
        // domains and two services, six waits before the update ends.
        if (rc == VALT_ERR_NOT_FOUND || rc == VALT_ERR_TIMEOUT)
            continue;
        if (rc != 0) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_dnssrvlib_find_service failed for %s.%s.%s", function,
                          service, protocol, domain);
            return VALT_ERR_FAILURE;
        }
        // Index 0 is the first answer of the look-up just made on this handle, so it has to be
        // read before the next find_service call.
        const int got = valt_vorn_dnssrvlib_get_service_result(m->handle, 0, answer);
        if (got != 0) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, got, "%s: valt_vorn_dnssrvlib_get_service_result failed for %s.%s.%s",
                          function, service, protocol, domain);
            return VALT_ERR_FAILURE;
        }
        return 0;
    }
    return VALT_ERR_NOT_FOUND;
}

struct service_value {
    const char *service;
    const char *value_name;
};
// The service names are given without the leading underscore; the name server is asked for
// _tamsu-tool._tcp followed by the domain.
const service_value kServices[] = {{"tamsu-tool", "dns_srv_tamsu_tool"}, {"tamsu-broker", "dns_srv_tamsu_broker"}};

/* The update's steps inside the open transaction: 0, -507 or -500. */
int update_values(vorn_core_dns_srv_manager *m, const char *function)
{
    // The update time is written first, but it belongs to the open transaction: if a later step
    // fails, the rollback takes it back together with the hosts.
    int rc = valt_vorn_core_database_set_dns_srv_update_complete(m->connection);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_set_dns_srv_update_complete failed", function);
        return VALT_ERR_FAILURE;
    }
    // Both values are emptied before any look-up, so a service that no domain names ends up as ""
    // instead of keeping a host from an earlier update.
    for (const service_value &s : kServices) {
        if ((rc = valt_vorn_core_database_set_core_status_value(m->connection, VORN_CORE_MANAGER_DNS_SRV, s.value_name,
                                                                "")) != 0) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_set_core_status_value failed for %s",
                          function, s.value_name);
            return VALT_ERR_FAILURE;
        }
    }
    // One result buffer serves both services. The loop below leaves by break, not by return, so
    // that the free at the end is always reached.
    auto *answer = static_cast<valt_vorn_dnssrvlib_service_result *>(
        valt_rtos_mem_alloc(sizeof(valt_vorn_dnssrvlib_service_result)));
    if (answer == nullptr) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_NO_MEMORY, "%s: unable to allocate service result", function);
        return VALT_ERR_NO_MEMORY;
    }
    rc = 0;
    for (const service_value &s : kServices) {
        memset(answer, 0, sizeof *answer);
        const int found = search_domains_for_service(m, s.service, "tcp", answer);
        // Not a failure: the empty value written above stands, and the next service is still
        // looked up.
        if (found == VALT_ERR_NOT_FOUND)
            continue;
        if (found != 0) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, found,
                          "%s: vorn_core_dns_srv_dns_srv_search_domains_for_service failed for %s.%s", function,
                          s.service, "tcp");
            rc = VALT_ERR_FAILURE;
            break;
        }
        // The target is passed on as a C string, so it must end within its array.
        answer->target[sizeof answer->target - 1] = '\0';
        const int set = valt_vorn_core_database_set_core_status_value(m->connection, VORN_CORE_MANAGER_DNS_SRV,
                                                                      s.value_name, answer->target);
        if (set != 0) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, set, "%s: valt_vorn_core_database_set_core_status_value failed for %s",
                          function, s.value_name);
            rc = VALT_ERR_FAILURE;
            break;
        }
    }
    valt_rtos_mem_free(answer);
    return rc;
}

/* Event 2: 0 on success, the handler's failure otherwise; the result word
 * gets 0 or -500. */
int do_dns_srv_update(vorn_core_dns_srv_manager *m, vorn_core_message *message)
{
    const char *const function = "vorn_core_dns_srv_do_dns_srv_update";
    int rc = valt_vorn_core_database_start_transaction(m->connection);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_start_transaction failed", function);
    } else if ((rc = update_values(m, function)) == 0 &&
               (rc = valt_vorn_core_database_commit_transaction(m->connection)) != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_commit_transaction failed", function);
    }
    // This also runs after a failed start or commit. Its own result is dropped so that the caller
    // gets the failure that caused it.
    if (rc != 0)
        (void)valt_vorn_core_database_rollback_transaction(m->connection);
    // The result pointer is null when the manager's own thread queued the update, since nobody
    // waits then. A waiting caller sees -500 even when memory ran out; only the return value keeps
    // -507 apart.
    if (message->result != nullptr)
        *message->result = rc == 0 ? 0 : VALT_ERR_FAILURE;
    return rc == 0 ? 0 : rc == VALT_ERR_NO_MEMORY ? VALT_ERR_NO_MEMORY : VALT_ERR_FAILURE;
}

/* Event 1: an update when one is due, queued behind this message. */
int timer_expired(vorn_core_dns_srv_manager *m)
{
    const char *const function = "vorn_core_dns_srv_schedule_dns_srv_update";
    uint8_t due = 0;
    int rc = valt_vorn_core_database_get_dns_srv_update_is_due(m->connection, &due);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_get_dns_srv_update_is_due failed", function);
        return VALT_ERR_FAILURE;
    }
    // This runs on the manager's own thread, so the call only queues the update and returns. A 0
    // here means that it was queued, not that it succeeded.
    if (due && (rc = valt_vorn_core_dns_srv_do_dns_srv_update()) != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_dns_srv_do_dns_srv_update failed", function);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

// The frame calls this for the manager's messages. Any failure is returned as -500, whatever code
// the step gave.
int vorn_core_dns_srv_handle_message(vorn_core_manager *header, vorn_core_message *message,
                                     vorn_core_database_connection **)
{
    const char *const function = "vorn_core_dns_srv_handle_message";
    auto *m = static_cast<vorn_core_dns_srv_manager *>(header->owner);
    switch (message->event) {
    case DNS_SRV_EVENT_TICK:
        if (timer_expired(m) != 0) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: vorn_core_dns_srv_timer_expired failed", function);
            return VALT_ERR_FAILURE;
        }
        return 0;
    case DNS_SRV_EVENT_UPDATE:
        if (do_dns_srv_update(m, message) != 0) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: vorn_core_dns_srv_do_dns_srv_update failed",
                          function);
            return VALT_ERR_FAILURE;
        }
        return 0;
    // The result word is filled here too, so that a sender waiting on an unknown event reads a
    // failure.
    default:
        VORN_CORE_LOG(VALT_LOG_ERROR, VALT_ERR_INVALID, "%s: invalid DNS SRV manager event %u", function,
                      static_cast<unsigned>(message->event));
        if (message->result != nullptr)
            *message->result = VALT_ERR_FAILURE;
        return VALT_ERR_FAILURE;
    }
}

const vorn_core_dns_srv_services services = {valt_vorn_core_dns_srv_do_dns_srv_update};

}  // namespace

// The initialisers go by position and must follow the field order of vorn_core_manager_descriptor.
// The timer ticks once a minute, which bounds how late a due update starts. Without extern, a
// const object at namespace scope would be visible in this source file only.
extern const vorn_core_manager_descriptor vorn_core_dns_srv_descriptor = {
    VORN_CORE_MANAGER_DNS_SRV,
    "dns_srv",
    sizeof(vorn_core_dns_srv_manager),
    vorn_core_dns_srv_handle_message,
    {nullptr, init, start, nullptr, release},
    &section,
    0,
    VORN_CORE_FRAME_CONNECTION_AT_INIT,
    offsetof(vorn_core_dns_srv_manager, connection),
    {"dns_srv_manager_timer", offsetof(vorn_core_dns_srv_manager, timer), 60000, DNS_SRV_EVENT_TICK, nullptr},
    VORN_CORE_FRAME_REGISTERS,
    nullptr,
    &services,
    VORN_CORE_FRAME_OWN_MESSAGES,
};

VORN_CORE_FRAME_ENTRY_POINTS(dns_srv, vorn_core_dns_srv_descriptor)

int valt_vorn_core_dns_srv_do_dns_srv_update(void)
{
    const char *const function = "valt_vorn_core_dns_srv_do_dns_srv_update";
    auto *m = vorn_core_frame_get_started<vorn_core_dns_srv_manager>(VORN_CORE_MANAGER_DNS_SRV);
    if (m == nullptr)
        return VALT_ERR_STATE;
    uint8_t own_thread = 0;
    if (valt_rtos_thread_is_current(m->header.thread, &own_thread) != 0)
        own_thread = 0;
    // Waiting here would block the very thread that has to handle the message, so no result
    // pointer is passed.
    if (own_thread)
        return vorn_core_common_send_request(&m->header, DNS_SRV_EVENT_UPDATE, nullptr, 0, nullptr, function);
    // Starts as a failure, so only the handler can turn it into success. The handler writes
    // through this pointer into the caller's stack, which therefore has to last until the request
    // is answered.
    int32_t result = VALT_ERR_FAILURE;
    const int rc = vorn_core_common_send_request(&m->header, DNS_SRV_EVENT_UPDATE, nullptr, 0, &result, function);
    // A failure to send or wait takes precedence over the result word.
    return rc != 0 ? rc : result;
}
