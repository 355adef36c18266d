/* The query manager on the manager frame: its record, life cycle, message
 * handler, the login form and the entry points. */
#include "vorn_core_query.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vorn_core_cause.h"

namespace {

// 69 characters, so it fits the form's 255-byte field whole;
// vorn_core_query_fill_windows_authentication does not check for a cut.
const char *const sub_title = "Please enter your Windows login information to be assigned to a host.";

// The frame works on this record through vorn_core_query_descriptor, which gives it the record's
// size and the offsets of connection and timer. handle_open tells release whether there is a
// handle to close, so it may be 1 only while handle is open.
struct vorn_core_query_manager {
    vorn_core_manager header; /* first */
    valt_rtos_handle timer;
    vorn_core_database_connection *connection; /* taken at init */
    valt_vorn_dalocl_handle handle;            /* opened at start */
    uint8_t handle_open;
    char title[VALT_VORN_DALOCL_STRING_SIZE];  /* of the form */
    char domain[VALT_VORN_DALOCL_STRING_SIZE]; /* offered in the form's domain field */
};

/* Bounded copy of a text that must fit its field: false when it is too long. */
bool copy_text(char (&field)[VALT_VORN_DALOCL_STRING_SIZE], const char *text)
{
    // snprintf returns the length the whole text needs, without its terminator: 255 bytes give 255
    // < 256 and fit, 256 bytes are cut to 255 and give false. A negative result turns into a huge
    // size_t and is false as well.
    return static_cast<size_t>(snprintf(field, sizeof field, "%s", text)) < sizeof field;
}

/* ---- life cycle ------------------------------------------------------------------------------- */

/* One setting of the environment into its field; a text that does not fit is refused rather than
 * cut, so that the form never shows what the operator did not write. */
int read_setting(const char *variable, const char *fallback, char (&field)[VALT_VORN_DALOCL_STRING_SIZE])
{
    // Only an unset variable takes the fallback; one set to an empty text stays empty, so an empty
    // title is possible.
    const char *text = getenv(variable);
    if (copy_text(field, text != nullptr ? text : fallback))
        return 0;
    // The cause is logged as VALT_ERR_INVALID with the variable's name, while the caller gets the
    // general VALT_ERR_FAILURE.
    VORN_CORE_CAUSE_LOG(VORN_CORE_MANAGER_QUERY, VALT_ERR_INVALID, "valt_vorn_core_query_init",
                        "%s is longer than %d bytes", variable, VALT_VORN_DALOCL_STRING_SIZE - 1);
    return VALT_ERR_FAILURE;
}

// Copies the settings into the record, so a later change of the environment shows only after a
// reset and a new init. The title is read first: when both texts are too long, only the title's is
// logged.
int init(void *record)
{
    auto *manager = static_cast<vorn_core_query_manager *>(record);
    if (read_setting("VORN_CORE_QUERY_TITLE", VORN_CORE_QUERY_DEFAULT_TITLE, manager->title) != 0 ||
        read_setting("VORN_CORE_QUERY_DOMAIN", "", manager->domain) != 0)
        return VALT_ERR_FAILURE;
    return 0;
}

int start(void *record)
{
    auto *manager = static_cast<vorn_core_query_manager *>(record);
    const int rc = valt_vorn_dalocl_open(&manager->handle);
    if (rc != 0)
        return vorn_core_frame_step_failed(VORN_CORE_MANAGER_QUERY, "valt_vorn_core_query_start",
                                           "valt_vorn_dalocl_open", rc);
    // Set only after the open succeeded, so that release never closes a handle that was not
    // opened.
    manager->handle_open = 1;
    return 0;
}

/* After the thread has stopped: no request uses the handle any more. */
int release(void *record)
{
    auto *manager = static_cast<vorn_core_query_manager *>(record);
    if (manager->handle_open) {
        const int rc = valt_vorn_dalocl_close(manager->handle);
        // handle_open stays 1 when the close fails, so a further release tries the close again
        // instead of losing the handle.
        if (rc != 0) {
            VORN_CORE_LOG(VALT_LOG_ERROR, rc, "valt_vorn_core_query_reset: valt_vorn_dalocl_close failed");
            return VALT_ERR_FAILURE;
        }
        manager->handle_open = 0;
    }
    return 0;
}

/* ---- the work of the messages ----------------------------------------------------------------- */

/* Event 1. */
int send_windows_authentication(vorn_core_query_manager *manager, const vorn_core_target_id *target)
{
    // The name the log lines carry, which differs from this function's own; the tests search for
    // it.
    const char *const function = "vorn_core_query_send_windows_authentication";
    char address[VALT_VORN_DALOCL_STRING_SIZE] = {};
    char fqdn[VALT_VORN_DALOCL_STRING_SIZE] = {};
    int rc = valt_vorn_core_database_get_target_ip_address(manager->connection, target, address, fqdn);
    // Success and not a failure, since handle_message would otherwise log an error for a target
    // that merely has no address yet.
    if (rc == VALT_ERR_NOT_FOUND)
        return 0; /* nowhere to send it */
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_get_target_ip_address failed", function);
        return VALT_ERR_FAILURE;
    }
    /* 33 KB: too large for the manager thread's stack */
    auto *query = static_cast<valt_vorn_dalocl_osd_text_list_query_params *>(
        valt_rtos_mem_alloc(sizeof(valt_vorn_dalocl_osd_text_list_query_params)));
    if (query == nullptr) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_NO_MEMORY, "%s: could not allocate memory", function);
        return VALT_ERR_FAILURE;
    }
    vorn_core_query_fill_windows_authentication(manager->title, manager->domain, query);
    char url[VALT_VORN_DALOCL_STRING_SIZE + 16];
    snprintf(url, sizeof url, "https://%s:%d", address, 50000);
    // Runs within the handling of the message, so later messages of this manager wait until the
    // call returns. A failure is logged and the form is not sent again.
    rc = valt_vorn_dalocl_rpc_set_osd_text_list_query(manager->handle, url, query);
    // Freed before rc is looked at, so that the failure path does not leak the form.
    valt_rtos_mem_free(query);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_dalocl_rpc_set_osd_text_list_query failed", function);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

/* Event 0x10000. */
int timer_expired(vorn_core_query_manager *manager)
{
    const int rc = valt_vorn_core_database_connection_keep_alive(manager->connection);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc,
                      "vorn_core_query_timer_expired: vorn_core_database_connection_keep_alive failed");
        return VALT_ERR_FAILURE;
    }
    return 0;
}

// Runs one message to its end. The workers log the precise code and return VALT_ERR_FAILURE; this
// adds a line naming the work that failed. The last parameter is unused because the work goes
// through the record's own connection.
int handle_message(vorn_core_manager *header, vorn_core_message *message, vorn_core_database_connection **)
{
    const char *const function = "vorn_core_query_handle_message";
    auto *manager = static_cast<vorn_core_query_manager *>(header->owner);
    const char *work = nullptr;
    int rc = 0;
    // Data and length are checked before the cast below. An event 1 without data, or with data of
    // another size, falls through to the refusal like an unknown event.
    if (message->event == VORN_CORE_QUERY_EVENT_SEND_WINDOWS_AUTHENTICATION && message->data != nullptr &&
        message->data_length == sizeof(vorn_core_target_id)) {
        work = "vorn_core_query_send_windows_authentication";
        rc = send_windows_authentication(manager, static_cast<const vorn_core_target_id *>(message->data));
    } else if (message->event == VORN_CORE_QUERY_EVENT_TIMER) {
        work = "vorn_core_query_timer_expired";
        rc = timer_expired(manager);
    } else {
        // Returns directly, so work is set whenever the log line below prints it.
        return vorn_core_frame_refuse_event(message, "vorn_core_query_handle_message: invalid event manager event %lu");
    }
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: %s failed", function, work);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

} // namespace

void vorn_core_query_fill_windows_authentication(const char *title, const char *domain,
                                                 valt_vorn_dalocl_osd_text_list_query_params *query)
{
    struct field_item {
        uint32_t type;
        const char *tag;
        const char *label;
        const char *value;
    };
    // The device receives the fields in this order. A row added here is counted and copied by the
    // code below without further change, as long as the record's descriptor array has room for it.
    const field_item fields[] = {
        {VALT_VORN_DALOCL_FIELD_TYPE_TEXT_DISPLAY, "username", "Username:", ""},
        {VALT_VORN_DALOCL_FIELD_TYPE_TEXT_HIDDEN, "password", "Password:", ""},
        {VALT_VORN_DALOCL_FIELD_TYPE_LIST_OPTIONAL_TEXT, "domain", "Domain:", domain},
    };
    // Must come before the first copy: the caller passes freshly allocated memory, and clearing
    // later would wipe the texts.
    std::memset(query, 0, sizeof *query);
    // The results of copy_text are ignored from here on, which is what cuts an overlong text.
    // Texts from the manager's record already passed the length check at init.
    copy_text(query->title, title);
    copy_text(query->sub_title, sub_title);
    query->osd_text_list_field_descriptor_array_size = static_cast<int32_t>(sizeof fields / sizeof fields[0]);
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
        valt_vorn_dalocl_osd_text_list_field_params &field = query->osd_text_list_field_descriptor_array[i];
        field.type = fields[i].type;
        copy_text(field.tag, fields[i].tag);
        copy_text(field.label, fields[i].label);
        // One value even when it is empty: the device then gets a field with an empty text, not a
        // field without values.
        field.value_array_size = 1;
        copy_text(field.value_array[0], fields[i].value);
    }
}

// The initializers go by position and must keep the order of the descriptor's members. init, start
// and release are the life-cycle steps this manager fills in; the timer entry posts
// VORN_CORE_QUERY_EVENT_TIMER every 60000 ms, or every 100 ms at the tests' time scale of 600.
const vorn_core_manager_descriptor vorn_core_query_descriptor = {
    VORN_CORE_MANAGER_QUERY,
    "query",
    sizeof(vorn_core_query_manager),
    handle_message,
    {nullptr, init, start, nullptr, release},
    nullptr,
    0,
    VORN_CORE_FRAME_CONNECTION_AT_INIT,
    offsetof(vorn_core_query_manager, connection),
    {"query_manager_timer", offsetof(vorn_core_query_manager, timer), VORN_CORE_QUERY_TIMER_PERIOD_MS,
     VORN_CORE_QUERY_EVENT_TIMER, nullptr},
    VORN_CORE_FRAME_REGISTERS,
    nullptr,
    nullptr,
    VORN_CORE_FRAME_OWN_MESSAGES,
};

// Supplies the entry points that the header declares and that are not written out here, such as
// init, start, reset and get_state.
VORN_CORE_FRAME_ENTRY_POINTS(query, vorn_core_query_descriptor)

int valt_vorn_core_query_send_windows_authentication(const vorn_core_target_id *target)
{
    // The state is checked before the argument, so a null target on a manager that is not started
    // gives VALT_ERR_STATE.
    vorn_core_query_manager *manager = vorn_core_frame_get_started<vorn_core_query_manager>(VORN_CORE_MANAGER_QUERY);
    if (manager == nullptr)
        return VALT_ERR_STATE;
    if (target == nullptr)
        return VALT_ERR_NULL;
    // The length sent must stay sizeof(vorn_core_target_id), which handle_message insists on. The
    // result covers the queuing only; a failure to reach the device shows up in the log alone.
    return vorn_core_common_send_request(&manager->header, VORN_CORE_QUERY_EVENT_SEND_WINDOWS_AUTHENTICATION, target,
                                         sizeof *target, nullptr, "valt_vorn_core_query_send_windows_authentication",
                                         vorn_core_allocation_memory_data);
}
