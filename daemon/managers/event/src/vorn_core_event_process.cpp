/* What a worker does with one device event: the dispatcher checks its class
 * and code, the part every class shares identifies the sending device and
 * records the event in the database, and the class's own steps run around
 * the invocation of the callbacks registered for that class. */
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "valt_vorn_core_database_target_status.h"
#include "vorn_core_event.h"
#include "vorn_core_event_manager.h"
#include "vorn_core_target.h"

namespace {

/* What a class does besides the shared part and its callbacks. */
enum class_step {
    STEP_NONE,
    /* a client's session that connected or whose inventory changed: its settings are read again */
    STEP_SESSION_REDISCOVER,
    /* an empty transaction on the worker's connection before the callbacks */
    STEP_EMPTY_TRANSACTION,
    /* after the callbacks: a firmware version other than the stored one asks for a rediscovery */
    STEP_FIRMWARE_CHECK,
};

// One row per class: its identity, its log names and what process_class does differently for it. A
// new class is added as a row, and process_class changes only if it needs a new step.
struct event_class {
    uint32_t class_id;
    uint32_t code_id;
    // Also the prefix of the lines empty_transaction logs for this class.
    const char *handler;         /* the handler's log prefix */
    const char *dispatcher_name; /* how the dispatcher's failure line names it */
    // The least size accepted; dispatch refuses a shorter copy, so the casts in process_class to
    // the class's record stay inside it.
    uint32_t record_size;
    /* 1: an unknown sender becomes a target; 0: its event is dropped as handled */
    uint8_t add_unknown;
    class_step step;
    // Cannot be derived from code_id: the on-screen text list result has code 6 and bit 0x800000,
    // the device status code 7 and bit 0x400000, so 0x10000 << code_id would swap the two.
    uint32_t callback_bit;
};

// Searched by class_id from the top, so the order of the rows is free but a class_id must not
// occur twice: the second row would not be reached. A class without a row is refused, such as
// 0x200.
const event_class classes[] = {
    {VALT_VORN_DALOCL_EVENT_DOWNLOAD_STATUS, VALT_VORN_DALOCL_EVENT_INDEX_DOWNLOAD_STATUS,
     "vorn_core_event_process_dalo_download_status_event", "vorn_core_event_process_dalocl_download_status_event",
     sizeof(valt_vorn_dalocl_download_status_event), 0, STEP_NONE, VORN_CORE_EVENT_CALLBACK_DOWNLOAD_STATUS},
    {VALT_VORN_DALOCL_EVENT_USB_AUTH_FAILURE, VALT_VORN_DALOCL_EVENT_INDEX_USB_AUTH_FAILURE,
     "vorn_core_event_process_dalo_usb_authorization_failure_event",
     "vorn_core_event_process_dalocl_usb_authorization_failure_event", sizeof(valt_vorn_dalocl_usb_auth_failure_event),
     1, STEP_NONE, VORN_CORE_EVENT_CALLBACK_USB_AUTH_FAILURE},
    {VALT_VORN_DALOCL_EVENT_HOST_PROCESSOR_POWER_STATUS, VALT_VORN_DALOCL_EVENT_INDEX_HOST_PROCESSOR_POWER_STATUS,
     "vorn_core_event_process_dalo_host_processor_power_status_event",
     "vorn_core_event_process_dalocl_host_processor_power_status_event",
     sizeof(valt_vorn_dalocl_host_processor_power_status_event), 1, STEP_NONE,
     VORN_CORE_EVENT_CALLBACK_HOST_PROCESSOR_POWER_STATUS},
    {VALT_VORN_DALOCL_EVENT_SESSION_STATUS, VALT_VORN_DALOCL_EVENT_INDEX_SESSION_STATUS,
     "vorn_core_event_process_dalo_session_status_event", "vorn_core_event_process_dalocl_session_status_event",
     sizeof(valt_vorn_dalocl_session_status_event), 1, STEP_SESSION_REDISCOVER,
     VORN_CORE_EVENT_CALLBACK_SESSION_STATUS},
    {VALT_VORN_DALOCL_EVENT_EVENT_LOG_STATUS, VALT_VORN_DALOCL_EVENT_INDEX_EVENT_LOG_STATUS,
     "vorn_core_event_process_dalo_event_log_status_event", "vorn_core_event_process_dalocl_event_log_status_event",
     sizeof(valt_vorn_dalocl_event_log_status_event), 1, STEP_EMPTY_TRANSACTION,
     VORN_CORE_EVENT_CALLBACK_EVENT_LOG_STATUS},
    {VALT_VORN_DALOCL_EVENT_OSD_USER_QUERY_RESULT, VALT_VORN_DALOCL_EVENT_INDEX_OSD_USER_QUERY_RESULT,
     "vorn_core_event_process_dalo_osd_user_query_result_event",
     "vorn_core_event_process_dalocl_osd_user_query_result_event",
     sizeof(valt_vorn_dalocl_osd_user_query_result_event), 0, STEP_EMPTY_TRANSACTION,
     VORN_CORE_EVENT_CALLBACK_OSD_USER_QUERY_RESULT},
    {VALT_VORN_DALOCL_EVENT_OSD_TEXT_LIST_QUERY_RESULT, VALT_VORN_DALOCL_EVENT_INDEX_OSD_TEXT_LIST_QUERY_RESULT,
     "vorn_core_event_process_dalo_osd_text_list_query_result_event",
     "vorn_core_event_process_dalocl_osd_text_list_query_result_event",
     sizeof(valt_vorn_dalocl_osd_text_list_query_result_event), 0, STEP_EMPTY_TRANSACTION,
     VORN_CORE_EVENT_CALLBACK_OSD_TEXT_LIST_QUERY_RESULT},
    {VALT_VORN_DALOCL_EVENT_DEVICE_STATUS, VALT_VORN_DALOCL_EVENT_INDEX_DEVICE_STATUS,
     "vorn_core_event_process_dalo_device_status_event", "vorn_core_event_process_dalo_device_status_event",
     sizeof(valt_vorn_dalocl_device_status_event), 1, STEP_FIRMWARE_CHECK, VORN_CORE_EVENT_CALLBACK_DEVICE_STATUS},
    {VALT_VORN_DALOCL_EVENT_VORN_HEARTBEAT_STATUS, VALT_VORN_DALOCL_EVENT_INDEX_VORN_HEARTBEAT_STATUS,
     "vorn_core_event_process_dalo_vorn_heartbeat_status_event",
     "vorn_core_event_process_dalocl_vorn_heartbeat_status_event",
     sizeof(valt_vorn_dalocl_vorn_heartbeat_status_event), 1, STEP_NONE,
     VORN_CORE_EVENT_CALLBACK_VORN_HEARTBEAT_STATUS},
};

/* Session states after which a client's settings may have changed: connected, and the USB and
 * monitor inventory changes. */
bool session_changes_settings(uint32_t status)
{
    // Other states, a disconnect among them, give false and leave the stored settings as they are.
    return status == VALT_VORN_DALOCL_SESSION_CONNECTED ||
           status == VALT_VORN_DALOCL_USB_INVENTORY_CHANGE ||
           status == VALT_VORN_DALOCL_MONITOR_INVENTORY_CHANGE;
}

// Logs the operation's own code and returns -500 in its place, so the precise cause is found in
// the log and not in the return value. A caller that must tell codes apart has to look at them
// before calling this.
int failed(uint32_t level, const char *prefix, const char *operation, int code)
{
    VORN_CORE_LOG(level, code, "%s: %s failed", prefix, operation);
    return VALT_ERR_FAILURE;
}

/* What the shared part found out about the sender. */
struct sender {
    // Built from the event's head, then used as the key for the database call, the address notice
    // and the rediscovery requests.
    vorn_core_target_id target;
    // Set by the database call. A sender just added as a target counts as known too, which is why
    // its first device status also reaches the firmware check.
    uint8_t known;
    // The stored version, not the one in the event; empty while the target has none stored.
    char firmware_version[VALT_VORN_DALOCL_STRING_SIZE];
};

/* The part every class shares.  0; -501 an event to ignore (blank or malformed address, or a head
 * whose MAC address is not that of the device at its address); -504 the device did not answer;
 * -500. */
int process_event_common(vorn_core_event_manager *manager, vorn_core_database_connection *connection,
                         const valt_vorn_dalocl_event_endpoint *head, uint8_t add_unknown, sender *from)
{
    const char *const prefix = "vorn_core_event_process_dalo_event_common";
    // strnlen stops at the end of the field, so a result equal to the field's size means there is
    // no terminator. Such an address must be refused before it is used as a string below.
    const size_t ip_length = strnlen(head->ip_address, sizeof head->ip_address);
    if (ip_length >= sizeof head->ip_address) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: too long IP address string %d", prefix,
                      static_cast<int>(ip_length));
        return VALT_ERR_FAILURE;
    }
    const size_t mac_length = strnlen(head->mac_addr, sizeof head->mac_addr);
    // The limit is the target's field, which receives the copy, and not the head's own, larger
    // one. A MAC address of 20 characters, for example, fits the head but is refused here.
    if (mac_length >= sizeof from->target.mac_address) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: too long MAC address string %d", prefix,
                      static_cast<int>(mac_length));
        return VALT_ERR_FAILURE;
    }
    if (ip_length == 0) {
        VORN_CORE_LOG(VALT_LOG_DEBUG, VALT_ERR_INVALID, "%s: blank IP address, ignoring event", prefix);
        return VALT_ERR_INVALID;
    }
    /* The address is where the device is asked for its identity and what the target's stored
     * address becomes: a host name or any other text in its place is refused. */
    struct in_addr numeric;
    // inet_pton returns 1 for a dotted IPv4 address and 0 for other text, so "device-7.example"
    // and IPv6 addresses stop here. The binary result is not used; the text itself goes into the
    // URL and the database.
    if (inet_pton(AF_INET, head->ip_address, &numeric) != 1) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: invalid IP address %s, ignoring event", prefix,
                      head->ip_address);
        return VALT_ERR_INVALID;
    }

    // The caller passes the record uninitialised. The returns above leave it so, which means a
    // caller may read it only after a result of 0.
    std::memset(from, 0, sizeof *from);
    vorn_core_common_copy_text(from->target.mac_address, sizeof from->target.mac_address, head->mac_addr);
    vorn_core_common_copy_text(from->target.unique_id_string, sizeof from->target.unique_id_string, head->unique_id);
    // 0 is a client and 1 a host; the session step in process_class relies on these values.
    if (head->device_type > 1) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: invalid device_type %d", prefix,
                      static_cast<int>(head->device_type));
        return VALT_ERR_FAILURE;
    }
    from->target.target_type = static_cast<int32_t>(head->device_type);

    char host_name[VORN_CORE_TARGET_TEXT_SIZE] = "";
    // The look-up blocks this worker, so its time is kept apart from the rest of the processing.
    const auto lookup_began = std::chrono::steady_clock::now();
    int rc = valt_vorn_core_common_ip_address_to_fqdn(head->ip_address, host_name);
    // Added before the result is checked, so look-ups that fail or find nothing count as well.
    vorn_core_event_add_elapsed(&manager->lookup_ns, lookup_began);
    // An address without a name is no error: the event goes on with an empty host name. Other
    // failures of the look-up end the event.
    if (rc == VALT_ERR_NOT_FOUND)
        host_name[0] = '\0';
    else if (rc != 0)
        return failed(VALT_LOG_FAILURE, prefix, "valt_vorn_core_common_ip_address_to_fqdn", rc);

    char url[VORN_CORE_TARGET_URL_SIZE];
    std::snprintf(url, sizeof url, "https://%s:%d", head->ip_address, VORN_CORE_TARGET_DEVICE_PORT);
    valt_vorn_dalocl_provisioned_identity_params provisioned;
    std::memset(&provisioned, 0, sizeof provisioned);
    // Also blocks the worker until the device answers or the request times out. It comes before
    // the database call because that call needs the answer, and so a device that cannot be reached
    // changes nothing in the database.
    rc = valt_vorn_dalocl_rpc_get_provisioned_identity(manager->handle, url, &provisioned);
    // Not logged here; the handler's failure line carries the code.
    if (rc == VALT_ERR_TIMEOUT)
        return VALT_ERR_TIMEOUT;
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_dalocl_rpc_get_provisioned_identity failed to %s", prefix,
                      url);
        return VALT_ERR_FAILURE;
    }
    /* The head says who sent the event and the address says where it is: unless the device at that
     * address is the one the head names, the event would be recorded for the wrong target. */
    if (std::strncmp(provisioned.mac_addr, from->target.mac_address, sizeof provisioned.mac_addr) != 0) {
        // The precision bounds what the device's answer adds to the line and ends the read there
        // even without a terminator.
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID,
                      "%s: event from MAC %s but the device at %s has MAC %.255s, ignoring event", prefix,
                      from->target.mac_address, head->ip_address, provisioned.mac_addr);
        return VALT_ERR_INVALID;
    }

    // Filled by the database call, which compares the event with what was stored before it.
    uint8_t came_online = 0, address_changed = 0;
    rc = valt_vorn_core_database_set_target_received_dalo_event(connection, &from->target, add_unknown,
                                                                head->ip_address, host_name, &from->known, &came_online,
                                                                &address_changed, from->firmware_version, &provisioned);
    if (rc != 0)
        return failed(VALT_LOG_FAILURE, prefix, "valt_vorn_core_database_set_target_received_dalo_event", rc);
    // Announced here, before the class's own callbacks, so registrants learn of the new address
    // before they get the event. A failing registrant ends the event before the rediscovery
    // request and those callbacks.
    if (from->known && address_changed &&
        (rc = valt_vorn_core_common_manager_invoke_callbacks(&manager->header, VORN_CORE_MANAGER_EVENT,
                                                             VORN_CORE_EVENT_CALLBACK_TARGET_IP_ADDRESS_CHANGED,
                                                             &from->target, sizeof from->target)) != 0)
        return failed(VALT_LOG_ERROR, prefix, "valt_vorn_core_common_manager_invoke_callbacks", rc);
    // One request covers both reasons: a target that came online at a new address is asked for
    // once here. The class's step may ask again for the same event.
    if ((came_online || address_changed) &&
        (rc = valt_vorn_core_common_request_target_rediscover(connection, &from->target)) != 0)
        return failed(VALT_LOG_ERROR, prefix, "valt_vorn_core_common_request_target_rediscover", rc);
    return 0;
}

// Nothing runs between start and commit. If either fails, process_class ends the event and the
// callbacks are not invoked.
int empty_transaction(const char *prefix, vorn_core_database_connection *connection)
{
    int rc = valt_vorn_core_database_start_transaction(connection);
    if (rc != 0)
        return failed(VALT_LOG_FAILURE, prefix, "valt_vorn_core_database_start_transaction", rc);
    if ((rc = valt_vorn_core_database_commit_transaction(connection)) != 0)
        return failed(VALT_LOG_FAILURE, prefix, "valt_vorn_core_database_commit_transaction", rc);
    return 0;
}

/* The handler of one class.  0 or -500. */
int process_class(vorn_core_event_manager *manager, const event_class &c, const vorn_core_event_queue_entry *entry,
                  vorn_core_database_connection *connection)
{
    const char *const prefix = c.handler;
    // Each class's record begins with this head, so the same bytes are read first as the head and
    // later as the class's record.
    const auto *head = static_cast<const valt_vorn_dalocl_event_endpoint *>(entry->data);
    sender from;
    int rc = process_event_common(manager, connection, head, c.add_unknown, &from);
    // All results but 0 become -500 here, including -501 for an event to ignore. A blank address
    // is therefore reported by the worker as a failed event, although nothing was stored.
    if (rc != 0)
        return failed(VALT_LOG_FAILURE, prefix, "valt_vorn_core_common_process_dalo_event", rc);
    const vorn_core_target_id &target = from.target;
    VORN_CORE_LOG(VALT_LOG_DEBUG, 0, "%s: handling event from target with MAC %s and type %d", prefix,
                  target.mac_address, static_cast<int>(target.target_type));
    // Returns 0, so the worker sees success, but no callback is invoked. A download status from a
    // device that is not stored ends here.
    if (!c.add_unknown && !from.known) {
        VORN_CORE_LOG(VALT_LOG_INFO, 0, "%s: found unknown target with MAC %s and type %d", prefix, target.mac_address,
                      static_cast<int>(target.target_type));
        return 0;
    }
    // Clients only: a host's connected session asks for nothing. The request precedes the
    // callbacks, so it stands even if one of them fails.
    if (c.step == STEP_SESSION_REDISCOVER && target.target_type == 0 &&
        session_changes_settings(static_cast<const valt_vorn_dalocl_session_status_event *>(entry->data)->status) &&
        (rc = valt_vorn_core_common_request_target_rediscover(connection, &target)) != 0)
        return failed(VALT_LOG_FAILURE, prefix, "valt_vorn_core_common_request_target_rediscover", rc);
    // empty_transaction has already logged the cause.
    if (c.step == STEP_EMPTY_TRANSACTION && empty_transaction(prefix, connection) != 0)
        return VALT_ERR_FAILURE;
    // Registrants get the whole record with its received length, which may exceed record_size. The
    // memory is freed once dispatch returns, so a registrant that needs it later has to copy it.
    if ((rc = valt_vorn_core_common_manager_invoke_callbacks(&manager->header, VORN_CORE_MANAGER_EVENT,
                                                             c.callback_bit, entry->data, entry->size)) != 0)
        return failed(VALT_LOG_ERROR, prefix, "valt_vorn_core_common_manager_invoke_callbacks", rc);
    // A new target reporting "4.2.0" has an empty stored version, so the two differ and a
    // rediscovery is asked for, in addition to the one for coming online. A failed callback
    // returns above and skips this check.
    if (c.step == STEP_FIRMWARE_CHECK && from.known) {
        const auto *status = static_cast<const valt_vorn_dalocl_device_status_event *>(entry->data);
        if (std::strncmp(status->version, from.firmware_version, sizeof status->version) != 0 &&
            (rc = valt_vorn_core_common_request_target_rediscover(connection, &target)) != 0)
            return failed(VALT_LOG_ERROR, prefix, "valt_vorn_core_common_request_target_rediscover", rc);
    }
    return 0;
}

// Compares for equality and not by bits: 0x3, two classes at once, matches no row, and neither
// does 0.
const event_class *find_class(uint32_t class_id)
{
    for (const event_class &c : classes)
        if (c.class_id == class_id)
            return &c;
    return nullptr;
}

// Checks the entry in full before process_class runs, so a refused entry causes no device request,
// no database access and no callback.
int dispatch(vorn_core_event_manager *manager, const vorn_core_event_queue_entry *entry,
             vorn_core_database_connection *connection)
{
    const char *const function = "vorn_core_event_process_dalocl_event";
    const event_class *c = find_class(entry->class_id);
    if (c == nullptr) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: received event with invalid class id %d", function,
                      static_cast<int>(entry->class_id));
        return VALT_ERR_FAILURE;
    }
    // Class and code must name the same event: class 8 has code 3, so class 8 with code 4 is
    // refused although 4 is a valid code of another class.
    if (entry->code_id != c->code_id) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: received event with class id %d but invalid code id %d",
                      function, static_cast<int>(entry->class_id), static_cast<int>(entry->code_id));
        return VALT_ERR_FAILURE;
    }
    /* Every field a handler reads lies inside the copy. */
    if (entry->data == nullptr || entry->size < c->record_size) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: received event with class id %d of %u bytes, %u expected",
                      function, static_cast<int>(entry->class_id), static_cast<unsigned>(entry->size),
                      static_cast<unsigned>(c->record_size));
        return VALT_ERR_FAILURE;
    }
    // The cause and the handler's line are already in the log; this one adds which class the
    // dispatcher was serving.
    if (process_class(manager, *c, entry, connection) != 0)
        return failed(VALT_LOG_FAILURE, function, c->dispatcher_name, VALT_ERR_FAILURE);
    return 0;
}

} // namespace

// Takes over the entry: both blocks must come from valt_rtos_mem_alloc, and the caller must not
// touch them afterwards.
int vorn_core_event_process_dalocl_event(vorn_core_event_manager *manager, vorn_core_event_queue_entry *entry,
                                         vorn_core_database_connection *connection)
{
    // The result is held until the memory is released, so the refusals and failures inside
    // dispatch all pass through the frees below.
    const int rc = dispatch(manager, entry, connection);
    // The record goes first, since its pointer is stored in the entry.
    valt_rtos_mem_free(entry->data);
    valt_rtos_mem_free(entry);
    return rc;
}
