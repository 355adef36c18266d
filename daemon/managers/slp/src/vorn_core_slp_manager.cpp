/* The SLP manager on the manager frame: one thread, its own connection, a
 * handle of the SLP client and a device handle.  A discovery message
 * searches one service type, copies every result out of the client in
 * chunks and works the list from memory, one short transaction per
 * announcement, so that one bad announcement or one dead device undoes
 * nothing of the others.
 *
 * Announcements come from anyone on the network: a URL or attribute list
 * that is not UTF-8, carries no IPv4 address or names a MAC address or
 * unique id too long for a target is skipped with a log line, a new device
 * whose own MAC address is not the announced one is not added, and a known
 * target that announces a new address must answer there as itself before
 * the address is stored. */
#include "vorn_core_slp.h"

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "valt_rtos.h"
#include "valt_util.h"
#include "valt_vorn_dalocl.h"
#include "valt_vorn_log.h"
#include "valt_vorn_slpcl.h"
#include "valt_vorn_core_database_target_status.h"
#include "vorn_core_database.h"
#include "vorn_core_event_services.h"
#include "vorn_core_frame.h"
#include "vorn_core_target.h"

namespace {

enum : uint32_t {
    SLP_EVENT_DISCOVER = 1,
    SLP_EVENT_TICK = 2,
};

enum : int32_t {
    SLP_BOTH = 0,
    SLP_CLIENTS = 1,
    SLP_HOSTS = 2,
};

const char *const kProcess = "vorn_core_slp_process_discovery_results";

struct vorn_core_slp_manager {
    vorn_core_manager header;
    valt_rtos_handle timer;
    vorn_core_database_connection *connection;
    valt_vorn_slpcl_handle slp_handle;
    valt_vorn_dalocl_handle device_handle;
    uint8_t library_ready;
    uint8_t slp_open;
    uint8_t device_open;
};

/* Two rows, each of the two names; the database's due check reads both. */
const vorn_core_config_entry section_entries[] = {
    {"slp_discovery_period", VORN_CORE_CONFIG_TEXT, 0, 0, VORN_CORE_CONFIG_NOWHERE, false},
    {"slp_discovery_enabled", VORN_CORE_CONFIG_TEXT, 0, 0, VORN_CORE_CONFIG_NOWHERE, false},
};
const vorn_core_config_section section =
    VORN_CORE_CONFIG_SECTION(VORN_CORE_MANAGER_SLP, "SLP Manager", "vorn_core_slp_init_get_configuration",
                             section_entries, VORN_CORE_CONFIG_LATER_WINS);

/* ---- life cycle ------------------------------------------------------------------------------- */

int init(void *record)
{
    auto *m = static_cast<vorn_core_slp_manager *>(record);
    uint32_t word = 0;
    const int rc = valt_vorn_slpcl_init(&word);
    if (rc != 0)
        return vorn_core_frame_step_failed(VORN_CORE_MANAGER_SLP, "valt_vorn_core_slp_init", "valt_vorn_slpcl_init",
                                           rc);
    m->library_ready = 1;
    return 0;
}

int start(void *record)
{
    auto *m = static_cast<vorn_core_slp_manager *>(record);
    const char *const function = "valt_vorn_core_slp_start";
    int rc = valt_vorn_slpcl_open(&m->slp_handle);
    if (rc != 0)
        return vorn_core_frame_step_failed(VORN_CORE_MANAGER_SLP, function, "valt_vorn_slpcl_open", rc);
    m->slp_open = 1;
    if ((rc = valt_vorn_dalocl_open(&m->device_handle)) != 0)
        return vorn_core_frame_step_failed(VORN_CORE_MANAGER_SLP, function, "valt_vorn_dalocl_open", rc);
    m->device_open = 1;
    return 0;
}

/* After the thread has ended, so that no search or request meets a closed handle. */
int release(void *record)
{
    auto *m = static_cast<vorn_core_slp_manager *>(record);
    const char *const function = "valt_vorn_core_slp_reset";
    int rc = 0;
    if (m->slp_open) {
        if ((rc = valt_vorn_slpcl_close(m->slp_handle)) != 0)
            return vorn_core_frame_step_failed(VORN_CORE_MANAGER_SLP, function, "valt_vorn_slpcl_close", rc);
        m->slp_open = 0;
    }
    if (m->library_ready) {
        if ((rc = valt_vorn_slpcl_reset()) != 0)
            return vorn_core_frame_step_failed(VORN_CORE_MANAGER_SLP, function, "valt_vorn_slpcl_reset", rc);
        m->library_ready = 0;
    }
    if (m->device_open) {
        if ((rc = valt_vorn_dalocl_close(m->device_handle)) != 0)
            return vorn_core_frame_step_failed(VORN_CORE_MANAGER_SLP, function, "valt_vorn_dalocl_close", rc);
        m->device_open = 0;
    }
    return 0;
}

/* ---- the search ------------------------------------------------------------------------------- */

int failed(const char *function, const char *operation, int rc)
{
    VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: %s failed", function, operation);
    return VALT_ERR_FAILURE;
}

/* Every result of one search, copied out of the client; *descriptors is
 * null when there is none.  0, -507 or -500, nothing kept on a failure. */
int discover_service(vorn_core_slp_manager *m, const char *service_type, uint8_t get_attributes,
                     valt_vorn_slpcl_service_descriptor **descriptors, int32_t *count)
{
    const char *const function = "vorn_core_slp_discover_service";
    *descriptors = nullptr;
    *count = 0;
    int32_t found = 0;
    int rc = valt_vorn_slpcl_find_service(m->slp_handle, service_type, get_attributes, &found);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_slpcl_find_service failed.", function);
        return VALT_ERR_FAILURE;
    }
    if (found <= 0)
        return 0;
    auto *list = static_cast<valt_vorn_slpcl_service_descriptor *>(
        valt_rtos_mem_alloc(static_cast<size_t>(found) * sizeof(valt_vorn_slpcl_service_descriptor)));
    if (list == nullptr) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_NO_MEMORY, "%s: could not allocate service_descriptor_array.",
                      function);
        return VALT_ERR_NO_MEMORY;
    }
    auto *chunk =
        static_cast<valt_vorn_slpcl_service_result *>(valt_rtos_mem_alloc(sizeof(valt_vorn_slpcl_service_result)));
    if (chunk == nullptr) {
        valt_rtos_mem_free(list);
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_NO_MEMORY, "%s: could not allocate service_result.", function);
        return VALT_ERR_NO_MEMORY;
    }
    for (int32_t first = 0; first < found; first += VALT_VORN_SLPCL_RESULT_CHUNK) {
        const uint32_t wanted = static_cast<uint32_t>(
            found - first < VALT_VORN_SLPCL_RESULT_CHUNK ? found - first : VALT_VORN_SLPCL_RESULT_CHUNK);
        rc = valt_vorn_slpcl_get_service_result(m->slp_handle, first, chunk);
        /* a chunk shorter than the search said would leave descriptors unwritten */
        if (rc != 0 || chunk->count != wanted) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, rc != 0 ? rc : VALT_ERR_FAILURE,
                          "%s: valt_vorn_slpcl_get_service_result failed.", function);
            valt_rtos_mem_free(chunk);
            valt_rtos_mem_free(list);
            return VALT_ERR_FAILURE;
        }
        std::memcpy(list + first, chunk->descriptors, wanted * sizeof(valt_vorn_slpcl_service_descriptor));
    }
    valt_rtos_mem_free(chunk);
    *descriptors = list;
    *count = found;
    return 0;
}

/* ---- one announcement ------------------------------------------------------------------------- */

/* What becomes of one announcement: worked or skipped (the list goes on), or
 * a fault that ends the list. */
enum class outcome { next, stop };

outcome skip(int rc, const char *operation)
{
    VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: %s failed, continuing", kProcess, operation);
    return outcome::next;
}

outcome stop(int rc, const char *operation)
{
    VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: %s failed", kProcess, operation);
    return outcome::stop;
}

bool is_utf8(const char *text, size_t room)
{
    return valt_util_validate_utf8(text, room, nullptr) == VALT_OK;
}

/* One attribute's value for the target's field of room bytes; false (logged)
 * when the announcement is to be skipped.  what names it in the log. */
bool read_attribute(vorn_core_slp_manager *m, const valt_vorn_slpcl_service_descriptor &d, const char *host,
                    const char *name, const char *what, char *field, size_t room)
{
    char value[VALT_VORN_SLPCL_ATTRIBUTES_SIZE] = {};
    const int rc = valt_vorn_slpcl_parse_attributes(m->slp_handle, &d, name, value);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_slpcl_parse_attributes failed for %s, continuing", kProcess,
                      name);
        return false;
    }
    const size_t length = strnlen(value, sizeof value);
    if (length == 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: found empty %s from host %s", kProcess, what, host);
        return false;
    }
    /* escapes may decode to any byte; a cut value would name another device */
    if (length >= room || !is_utf8(value, sizeof value)) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID,
                      "%s: %s from host %s is longer than %zu bytes or not UTF-8, continuing", kProcess, what, host,
                      room - 1);
        return false;
    }
    std::memcpy(field, value, length + 1);
    return true;
}

/* The announcement's device address and target; false (logged) when the
 * announcement is to be skipped. */
bool read_announcement(vorn_core_slp_manager *m, const valt_vorn_slpcl_service_descriptor &d,
                       valt_vorn_slpcl_service_url *url, vorn_core_target_id *target)
{
    if (!is_utf8(d.url, sizeof d.url)) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: a service URL of %zu bytes is not UTF-8, continuing",
                      kProcess, strnlen(d.url, sizeof d.url));
        return false;
    }
    const int rc = valt_vorn_slpcl_parse_service_url(m->slp_handle, &d, url);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_slpcl_parse_service_url failed on url %s, continuing",
                      kProcess, d.url);
        return false;
    }
    in_addr address{};
    if (inet_pton(AF_INET, url->host, &address) != 1) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: url %s carries no IPv4 address, continuing", kProcess,
                      d.url);
        return false;
    }
    if (!is_utf8(d.attributes, sizeof d.attributes)) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: the attribute list from host %s is not UTF-8, continuing",
                      kProcess, url->host);
        return false;
    }
    std::memset(target, 0, sizeof *target);
    target->target_type = std::strcmp(url->service_type, VORN_CORE_SLP_CLIENT_SERVICE_TYPE) == 0 ? 0 : 1;
    return read_attribute(m, d, url->host, "mac-address", "MAC address", target->mac_address,
                          sizeof target->mac_address) &&
           read_attribute(m, d, url->host, "uuid", "Unique ID String", target->unique_id_string,
                          sizeof target->unique_id_string);
}

/* A known target announced at another address than the stored one answers
 * there as itself: true; false (logged) when nothing or another device
 * answers, and the announcement is skipped. */
bool answers_as_itself(vorn_core_slp_manager *m, const char *url, const char *address,
                       const vorn_core_target_id &target)
{
    vorn_core_target_id found{};
    const int rc = vorn_core_common_identify_target(m->device_handle, url, &found);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: target %s does not answer at its announced address %s, continuing",
                      kProcess, target.unique_id_string, address);
        return false;
    }
    if (!vorn_core_common_compare_target_ids(&found, &target)) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID,
                      "%s: %s answers at %s, not the announced target %s; its address is kept, continuing", kProcess,
                      found.unique_id_string, address, target.unique_id_string);
        return false;
    }
    return true;
}

/* Steps 2 to 16 of one announcement; a transaction it leaves open is rolled
 * back by the caller. */
outcome process_descriptor(vorn_core_slp_manager *m, const valt_vorn_slpcl_service_descriptor &d)
{
    valt_vorn_slpcl_service_url url{};
    vorn_core_target_id target{};
    if (!read_announcement(m, d, &url, &target))
        return outcome::next;
    const char *address = url.host;

    uint8_t known = 0;
    int rc = valt_vorn_core_database_get_target_is_known(m->connection, &target, &known);
    if (rc != 0)
        return stop(rc, "valt_vorn_core_database_get_target_is_known");
    char host_name[VORN_CORE_TARGET_TEXT_SIZE] = "";
    rc = valt_vorn_core_common_ip_address_to_fqdn(address, host_name);
    if (rc == VALT_ERR_NOT_FOUND)
        host_name[0] = '\0';
    else if (rc != 0)
        return stop(rc, "valt_vorn_core_common_ip_address_to_fqdn");
    if ((rc = valt_vorn_core_database_start_transaction(m->connection)) != 0)
        return stop(rc, "valt_vorn_core_database_start_transaction");

    char device_url[VORN_CORE_TARGET_URL_SIZE];
    std::snprintf(device_url, sizeof device_url, "https://%s:%d", address, VORN_CORE_TARGET_DEVICE_PORT);
    bool moved = false;
    if (known) {
        char stored_address[VORN_CORE_TARGET_TEXT_SIZE] = "";
        char stored_name[VORN_CORE_TARGET_TEXT_SIZE] = "";
        rc = valt_vorn_core_database_get_target_ip_address(m->connection, &target, stored_address, stored_name);
        if (rc != 0 && rc != VALT_ERR_NOT_FOUND)
            return skip(rc, "valt_vorn_core_database_get_target_ip_address");
        moved = rc == VALT_ERR_NOT_FOUND || std::strncmp(stored_address, address, sizeof stored_address) != 0 ||
                std::strncmp(stored_name, host_name, sizeof stored_name) != 0;
        /* an announcement alone moves no target: it must answer at the new address */
        if (moved && std::strncmp(stored_address, address, sizeof stored_address) != 0 &&
            !answers_as_itself(m, device_url, address, target))
            return outcome::next;
    } else {
        VORN_CORE_LOG(VALT_LOG_INFO, 0, "vorn_core_slp_do_discovery: discovered new target %s of type %s", address,
                      url.service_type);
        valt_vorn_dalocl_provisioned_identity_params provisioned{};
        rc = valt_vorn_dalocl_rpc_get_provisioned_identity(m->device_handle, device_url, &provisioned);
        if (rc != 0) {
            /* a device that does not answer is one announcement's fault, not the list's */
            VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_dalocl_rpc_get_provisioned_identity failed to %s, continuing",
                          kProcess, device_url);
            return outcome::next;
        }
        /* The announcement names the device; unless the device at the address is the one named,
         * it would add a target that no device has. */
        if (std::strncmp(provisioned.mac_addr, target.mac_address, sizeof provisioned.mac_addr) != 0) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID,
                          "%s: announcement of MAC %s from host %s but the device there has MAC %.255s, continuing",
                          kProcess, target.mac_address, address, provisioned.mac_addr);
            return outcome::next;
        }
        if ((rc = valt_vorn_core_database_add_target(m->connection, &target, &provisioned)) != 0)
            return skip(rc, "valt_vorn_core_database_add_target");
        if ((rc = valt_vorn_core_common_request_target_rediscover(m->connection, &target)) != 0)
            return skip(rc, "valt_vorn_core_common_request_target_rediscover");
    }
    if ((!known || moved) &&
        (rc = valt_vorn_core_database_set_target_ip_address(m->connection, &target, address, host_name)) != 0)
        return skip(rc, "valt_vorn_core_database_set_target_ip_address");
    if ((rc = valt_vorn_core_database_set_target_discovery_attributes(m->connection, &target, d.attributes)) != 0)
        return skip(rc, "valt_vorn_core_database_set_target_discovery_attributes");
    uint8_t came_online = 0;
    if ((rc = valt_vorn_core_database_set_target_status(m->connection, &target, 1, &came_online)) != 0)
        return skip(rc, "valt_vorn_core_database_set_target_status");
    if ((rc = valt_vorn_core_database_commit_transaction(m->connection)) != 0)
        return stop(rc, "valt_vorn_core_database_commit_transaction");
    if (moved && (rc = vorn_core_call_service(&vorn_core_event_services::target_ip_address_changed, &target)) != 0)
        return stop(rc, "valt_vorn_core_event_target_ip_address_changed");
    if ((moved || came_online) && (rc = valt_vorn_core_common_request_target_rediscover(m->connection, &target)) != 0) {
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: valt_vorn_core_common_request_target_rediscover failed", kProcess);
        return outcome::stop;
    }
    return outcome::next;
}

/* Rolls back a transaction that the announcement before left open: 0, or -500. */
int close_open_transaction(vorn_core_slp_manager *m)
{
    uint8_t open = 0;
    int rc = valt_vorn_core_database_check_transaction(m->connection, &open);
    if (rc == 0 && open)
        rc = valt_vorn_core_database_rollback_transaction(m->connection);
    if (rc != 0)
        return failed(kProcess, "valt_vorn_core_database_rollback_transaction", rc);
    return 0;
}

int process_discovery_results(vorn_core_slp_manager *m, const valt_vorn_slpcl_service_descriptor *list,
                              int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        if (close_open_transaction(m) != 0)
            return VALT_ERR_FAILURE;
        if (process_descriptor(m, list[i]) == outcome::stop) {
            /* what this announcement began is not committed by the thread after the handler */
            close_open_transaction(m);
            return VALT_ERR_FAILURE;
        }
    }
    if (close_open_transaction(m) != 0)
        return VALT_ERR_FAILURE;
    VORN_CORE_LOG(VALT_LOG_INFO, 0, "vorn_core_slp_do_discovery: discovery result processing complete");
    return 0;
}

/* ---- messages --------------------------------------------------------------------------------- */

/* Event 1: one service type. */
int do_discovery(vorn_core_slp_manager *m, const vorn_core_slp_discovery_request &request)
{
    const char *const function = "vorn_core_slp_do_discovery";
    int rc = valt_vorn_core_database_set_slp_discovery_complete(m->connection);
    if (rc != 0)
        return failed(function, "valt_vorn_core_database_set_slp_discovery_complete", rc);
    const char *service_type = request.discovery_target_type == SLP_CLIENTS ? VORN_CORE_SLP_CLIENT_SERVICE_TYPE
                                                                            : VORN_CORE_SLP_HOST_SERVICE_TYPE;
    valt_vorn_slpcl_service_descriptor *list = nullptr;
    int32_t count = 0;
    if ((rc = discover_service(m, service_type, request.get_attributes, &list, &count)) != 0)
        return failed(function, "vorn_core_slp_discover_service", rc);
    if (count > 0 && request.get_attributes == 1 && (rc = process_discovery_results(m, list, count)) != 0)
        rc = failed(function, "vorn_core_slp_process_discovery_results", rc);
    valt_rtos_mem_free(list);
    return rc;
}

/* Event 2: clients, then hosts, when a discovery is due. */
int timer_expired(vorn_core_slp_manager *m)
{
    const char *const function = "vorn_core_slp_schedule_discovery";
    uint8_t due = 0;
    int rc = valt_vorn_core_database_get_slp_discovery_is_due(m->connection, &due);
    if (rc != 0)
        return failed(function, "valt_vorn_core_database_get_slp_discovery_is_due", rc);
    vorn_core_slp_discovery_request request{SLP_BOTH, 1};
    if (due && (rc = valt_vorn_core_slp_do_discovery(&request)) != 0)
        return failed(function, "valt_vorn_core_slp_do_discovery", rc);
    return 0;
}

int vorn_core_slp_handle_message(vorn_core_manager *header, vorn_core_message *message,
                                 vorn_core_database_connection **)
{
    const char *const function = "vorn_core_slp_handle_message";
    auto *m = static_cast<vorn_core_slp_manager *>(header->owner);
    const char *handler = nullptr;
    int rc = VALT_ERR_INVALID;
    if (message->event == SLP_EVENT_DISCOVER) {
        handler = "vorn_core_slp_do_discovery";
        rc = VALT_ERR_FAILURE;
        if (message->data != nullptr && message->data_length == sizeof(vorn_core_slp_discovery_request))
            rc = do_discovery(m, *static_cast<const vorn_core_slp_discovery_request *>(message->data));
    } else if (message->event == SLP_EVENT_TICK) {
        handler = "vorn_core_slp_timer_expired";
        rc = timer_expired(m);
    } else {
        return vorn_core_frame_refuse_event(message, "vorn_core_slp_handle_message: invalid SLP manager event %lu");
    }
    if (rc == 0)
        return 0;
    if (handler != nullptr)
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: %s failed", function, handler);
    return VALT_ERR_FAILURE;
}

const vorn_core_slp_services services = {valt_vorn_core_slp_do_discovery};

}  // namespace

extern const vorn_core_manager_descriptor vorn_core_slp_descriptor = {
    VORN_CORE_MANAGER_SLP,
    "slp",
    sizeof(vorn_core_slp_manager),
    vorn_core_slp_handle_message,
    {nullptr, init, start, nullptr, release},
    &section,
    0,
    VORN_CORE_FRAME_CONNECTION_AT_INIT,
    offsetof(vorn_core_slp_manager, connection),
    {"slp_manager_timer", offsetof(vorn_core_slp_manager, timer), 60000, SLP_EVENT_TICK, nullptr},
    VORN_CORE_FRAME_REGISTERS,
    nullptr,
    &services,
    VORN_CORE_FRAME_OWN_MESSAGES,
};

VORN_CORE_FRAME_ENTRY_POINTS(slp, vorn_core_slp_descriptor)

int valt_vorn_core_slp_do_discovery(vorn_core_slp_discovery_request *request)
{
    const char *const function = "valt_vorn_core_slp_do_discovery";
    auto *m = vorn_core_frame_get_started<vorn_core_slp_manager>(VORN_CORE_MANAGER_SLP);
    if (m == nullptr)
        return VALT_ERR_STATE;
    if (request == nullptr)
        return VALT_ERR_NULL;
    if (request->discovery_target_type == SLP_CLIENTS || request->discovery_target_type == SLP_HOSTS)
        return vorn_core_common_send_request(&m->header, SLP_EVENT_DISCOVER, request, sizeof *request, nullptr,
                                             function);
    if (request->discovery_target_type != SLP_BOTH)
        return VALT_ERR_INVALID;
    request->discovery_target_type = SLP_CLIENTS;
    int rc = valt_vorn_core_slp_do_discovery(request);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_slp_do_discovery failed for client", function);
    } else {
        request->discovery_target_type = SLP_HOSTS;
        if ((rc = valt_vorn_core_slp_do_discovery(request)) != 0)
            VORN_CORE_LOG(VALT_LOG_FAILURE, rc,
                          "%s: valt_vorn_core_slp_do_discovery failed for host (client succeeded)", function);
    }
    request->discovery_target_type = SLP_BOTH;
    return rc == 0 ? 0 : VALT_ERR_FAILURE;
}
