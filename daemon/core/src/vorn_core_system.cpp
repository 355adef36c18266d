/* The system manager: life cycle of the whole daemon, the core tick and the
 * external-broker request. */
#include <cstring>

#include "vorn_core_cause.h"
#include "vorn_core_system_internal.h"

/* The managers of the program, from the list; a row marked ABSENT has no
 * descriptor and is skipped. */
#define VORN_CORE_MANAGER_ROW VORN_CORE_FRAME_DECLARATION
#include "vorn_core_manager_list.h"
#undef VORN_CORE_MANAGER_ROW

namespace {

// The list header is expanded a second time here, now turning each row into a table element. One
// list thus yields both the declarations above and this table, and the #undef between the two uses
// is what lets the row macro change its meaning.
#define VORN_CORE_MANAGER_ROW VORN_CORE_FRAME_ROW
constexpr vorn_core_frame_row program_rows[] = {
#include "vorn_core_manager_list.h"
};
#undef VORN_CORE_MANAGER_ROW
// Checked while compiling, so a row that reuses a place stops the build instead of leaving two
// managers with the same place at run time.
static_assert(vorn_core_frame_orders_are_unique(program_rows, sizeof program_rows / sizeof program_rows[0]),
              "vorn_core_manager_list.h: a place of an order is given twice");
const vorn_core_frame_list program_list = {program_rows, sizeof program_rows / sizeof program_rows[0]};

// Used both for the section read at init and for the single-parameter query in
// get_external_broker_present, so the two look under the same name.
const char *const section_name = "System Manager";

/* ---- configuration ---------------------------------------------------------- */

constexpr int64_t kAllBitsSet = 0xffffffff;

// The offset is relative to valt_vorn_soapcl_config, not to the manager record; the descriptor
// supplies the offset of library_parameters, and the two together locate the member to fill.
#define VORN_CORE_SYSTEM_NUMBER(name, kind, minimum, maximum, member) \
    {name, kind, minimum, maximum, offsetof(valt_vorn_soapcl_config, member), true}
// A text row gives VORN_CORE_CONFIG_NOWHERE in place of an offset, so it names a parameter without
// tying it to a member of the library parameters.
#define VORN_CORE_SYSTEM_TEXT(name) {name, VORN_CORE_CONFIG_TEXT, 0, 0, VORN_CORE_CONFIG_NOWHERE, true}
// The first four rows run from 1 to 4294967294 (0xffffffff - 1), which leaves out both 0 and the
// all-ones value. Port and backlog are signed and take the whole int32_t range.
const vorn_core_config_entry section_entries[] = {
    VORN_CORE_SYSTEM_NUMBER("dalocl.async_queue_length", VORN_CORE_CONFIG_UNSIGNED, 1, kAllBitsSet - 1, async_queue_length),
    VORN_CORE_SYSTEM_NUMBER("dalocl.max_soapcl_handles", VORN_CORE_CONFIG_UNSIGNED, 1, kAllBitsSet - 1, max_soapcl_handles),
    VORN_CORE_SYSTEM_NUMBER("dalocl.num_slave_server_threads", VORN_CORE_CONFIG_UNSIGNED, 1, kAllBitsSet - 1,
                            num_slave_server_threads),
    VORN_CORE_SYSTEM_NUMBER("dalocl.num_client_connections", VORN_CORE_CONFIG_UNSIGNED, 1, kAllBitsSet - 1,
                            num_client_connections),
    VORN_CORE_SYSTEM_NUMBER("dalocl_server.port", VORN_CORE_CONFIG_SIGNED, INT32_MIN, INT32_MAX, server_port),
    VORN_CORE_SYSTEM_NUMBER("dalocl_server.backlog", VORN_CORE_CONFIG_SIGNED, INT32_MIN, INT32_MAX, server_backlog),
    VORN_CORE_SYSTEM_TEXT("default_language_code"),
    VORN_CORE_SYSTEM_TEXT("web_ui_password"),
    VORN_CORE_SYSTEM_TEXT("external_broker_present"),
    VORN_CORE_SYSTEM_TEXT("labels_as_names"),
    /* a flag of the web front end, accepted and never read */
    VORN_CORE_SYSTEM_TEXT("web_ui_advanced_mode"),
};
#undef VORN_CORE_SYSTEM_NUMBER
#undef VORN_CORE_SYSTEM_TEXT
/* Eleven rows with no name twice hold every name once. */
const vorn_core_config_section section =
    VORN_CORE_CONFIG_SECTION(VORN_CORE_MANAGER_SYSTEM, section_name, "vorn_core_system_init_get_configuration",
                             section_entries, VORN_CORE_CONFIG_REFUSE_REPEATS);
// A row added or removed without changing VORN_CORE_SYSTEM_PARAMETER_COUNT stops the build. The
// argument above, that distinct rows of the right number must cover every name, rests on this
// count.
static_assert(sizeof section_entries / sizeof section_entries[0] == VORN_CORE_SYSTEM_PARAMETER_COUNT,
              "the System Manager section");

/* Read on each request, not at init: 0 is a valid answer. */
const vorn_core_config_entry broker_entry = {"external_broker_present", VORN_CORE_CONFIG_UNSIGNED, 0,
                                             kAllBitsSet - 1, VORN_CORE_CONFIG_NOWHERE, true};

/* ---- life cycle ------------------------------------------------------------- */

/* The device library did not start.  Its usual reason, the event server's port
 * taken by another program, is told from a bind of the port's own. */
void note_library_failure(const vorn_core_system_manager *manager, const char *operation, int code)
{
    const int port = manager->library_parameters.server_port;
    const int error = vorn_core_cause_listen_error(port);
    // A nonzero value is an errno and is printed through strerror. With 0 the trial found nothing
    // wrong with the port, so the note falls back to the failed operation and its code.
    if (error != 0)
        vorn_core_cause_note(VORN_CORE_MANAGER_SYSTEM, "the device event server cannot listen on port %d (%s)", port,
                             strerror(error));
    else
        vorn_core_cause_note(VORN_CORE_MANAGER_SYSTEM, "%s failed (%d)", operation, code);
}

/* The database manager, before the section can be read through its pool. */
int prepare(void *record, const void *argument)
{
    // The steps log under the name of the public function that runs them, so a log line leads to
    // the call the caller made.
    const char *const function = "valt_vorn_core_system_init";
    vorn_core_system_manager *manager = static_cast<vorn_core_system_manager *>(record);
    const auto *credentials = static_cast<const vorn_core_database_credentials *>(argument);
    // Copied once, before anything can fail. Init, start and reset all walk this copy, so pointing
    // the global elsewhere afterwards cannot make reset take down managers that init did not bring
    // up.
    manager->managers = vorn_core_system_manager_list;
    int rc = valt_vorn_core_database_init(credentials);
    if (rc != 0)
        return vorn_core_frame_step_failed(VORN_CORE_MANAGER_SYSTEM, function, "valt_vorn_core_database_init", rc);
    // Set between the database manager's init and its start: if the start fails, release still
    // sees an initialised database manager and resets it.
    manager->database_initialised = 1;
    if ((rc = valt_vorn_core_database_start()) != 0)
        return vorn_core_frame_step_failed(VORN_CORE_MANAGER_SYSTEM, function, "valt_vorn_core_database_start", rc);
    return 0;
}

/* The device interface library with the section's parameters, then every
 * manager of the list. */
int init(void *record)
{
    const char *const function = "valt_vorn_core_system_init";
    vorn_core_system_manager *manager = static_cast<vorn_core_system_manager *>(record);
    // No row of the section sets this member, so it is set here, and it has to be in place before
    // the library reads its parameters in the next call.
    manager->library_parameters.enable_server = 1;
    const int rc = valt_vorn_dalocl_init(&manager->library_parameters);
    if (rc != 0) {
        note_library_failure(manager, "valt_vorn_dalocl_init", rc);
        return vorn_core_frame_step_failed(VORN_CORE_MANAGER_SYSTEM, function, "valt_vorn_dalocl_init", rc);
    }
    // Set before the managers are brought up, because release looks at this flag and not at how
    // far init came.
    manager->library_initialised = 1;
    if (vorn_core_frame_init_all(manager->managers, function) != 0)
        return VALT_ERR_FAILURE; /* release resets the library */
    return 0;
}

// Opens the device handle, starts the managers of the list, then posts one timer event to its own
// header. The first tick is therefore written by vorn_core_system_handle_message, along the same
// path as the later ones.
int start(void *record)
{
    const char *const function = "valt_vorn_core_system_start";
    vorn_core_system_manager *manager = static_cast<vorn_core_system_manager *>(record);
    int rc = valt_vorn_dalocl_open(&manager->device_handle);
    if (rc != 0) {
        note_library_failure(manager, "valt_vorn_dalocl_open", rc);
        return vorn_core_frame_step_failed(VORN_CORE_MANAGER_SYSTEM, function, "valt_vorn_dalocl_open", rc);
    }
    if (vorn_core_frame_start_all(manager->managers, function) != 0)
        return VALT_ERR_FAILURE;
    /* The first core tick now, not a period later. */
    rc = vorn_core_common_post_event(&manager->header, VORN_CORE_SYSTEM_EVENT_TIMER);
    // Lack of memory gets its own log text. Any other posting failure is reported below as
    // VALT_ERR_FAILURE under the send operation's name, without the original code.
    if (rc == VALT_ERR_NO_MEMORY) {
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: could not allocate message", function);
        return VALT_ERR_FAILURE;
    }
    if (rc != 0)
        return vorn_core_frame_step_failed(VORN_CORE_MANAGER_SYSTEM, function, "valt_vorn_core_common_send_message",
                                           VALT_ERR_FAILURE);
    return 0;
}

// Takes down only the managers of the list. The database manager and the device library stay up
// until release.
int reset(void *record)
{
    return vorn_core_frame_reset_all(static_cast<vorn_core_system_manager *>(record)->managers,
                                     "valt_vorn_core_system_reset");
}

/* After the timer and the thread, which use the system connection: the
 * database manager, then the device interface library.  Also the end of a
 * failed init: a library left initialised would refuse the next init. */
int release(void *record)
{
    const char *const function = "valt_vorn_core_system_reset";
    vorn_core_system_manager *manager = static_cast<vorn_core_system_manager *>(record);
    int rc = 0;
    // The flags let one function undo a complete init as well as one that stopped halfway:
    // whatever was not reached has a zero flag and is skipped.
    if (manager->database_initialised) {
        // A failure here returns with the flag still set and before the library is touched, so
        // another call would begin again with the database manager. Each flag is cleared only
        // after its own reset succeeded.
        if ((rc = valt_vorn_core_database_reset()) != 0) {
            VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: valt_vorn_core_database_reset failed", function);
            return VALT_ERR_FAILURE;
        }
        manager->database_initialised = 0;
    }
    if (manager->library_initialised) {
        if ((rc = valt_vorn_dalocl_reset()) != 0) {
            VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: valt_vorn_dalocl_reset failed", function);
            return VALT_ERR_FAILURE;
        }
        manager->library_initialised = 0;
    }
    return 0;
}

} // namespace

// Ties the five life-cycle steps, the section, the connection and the timer to the common frame.
// The offsets tell the frame where in the record each value belongs, so moving a member of
// vorn_core_system_manager is harmless as long as it is named here by offsetof.
const vorn_core_manager_descriptor vorn_core_system_descriptor = {
    VORN_CORE_MANAGER_SYSTEM,
    "system",
    sizeof(vorn_core_system_manager),
    vorn_core_system_handle_message,
    {prepare, init, start, reset, release},
    &section,
    offsetof(vorn_core_system_manager, library_parameters),
    VORN_CORE_FRAME_CONNECTION_AT_INIT,
    offsetof(vorn_core_system_manager, connection),
    {"system_manager_timer", offsetof(vorn_core_system_manager, timer), VORN_CORE_SYSTEM_TIMER_PERIOD_MS,
     VORN_CORE_SYSTEM_EVENT_TIMER, vorn_core_system_timer_expiry},
    VORN_CORE_FRAME_IS_SYSTEM,
    "credentials",
    nullptr,
    VORN_CORE_FRAME_OWN_MESSAGES,
};

namespace {

/* ---- handler steps ------------------------------------------------------------ */

int timer_expired(vorn_core_system_manager *manager)
{
    // Uses the manager's own connection, not the one offered to the message handler. A failed tick
    // is logged and reported but changes no state, so the next timer event simply tries again.
    int rc = valt_vorn_core_database_set_core_tick(manager->connection);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_set_core_tick failed",
                      "vorn_core_system_timer_expired");
        return VALT_ERR_FAILURE;
    }
    return 0;
}

// Runs inside the message handler. It queries the database on each request, so a changed parameter
// shows without a new init, and it writes both the answer and the result of the message itself.
int get_external_broker_present(vorn_core_system_manager *manager, vorn_core_message *message)
{
    const char *const function = "vorn_core_system_get_external_broker_present";
    get_core_configuration_parameter_params params;
    // Zeroing first matters for the two copies below: strncpy stops at size - 1 and adds no
    // terminator to a text that fills that room, so the last byte has to be 0 already.
    valt_rtos_mem_set(&params, 0, sizeof params);
    strncpy(params.manager_name, section_name, sizeof params.manager_name - 1);
    strncpy(params.parameter_name, "external_broker_present", sizeof params.parameter_name - 1);
    vorn_core_configuration_parameter *rows = nullptr;
    uint32_t count = 0;
    int rc = valt_vorn_core_database_get_core_configuration_parameter(manager->connection, &params, &rows, &count);
    int result = VALT_ERR_FAILURE;
    // A query that succeeds without a row is a failure too; in that case the code logged here is
    // 0.
    if (rc != 0 || count == 0 || !rows) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_get_core_configuration_parameter failed",
                      function);
    } else {
        int64_t number = 0;
        // Only the first row counts. Its text must read as a number within the range of
        // broker_entry, where 0 means absent and any other accepted value, 1 or 7 alike, is
        // answered as 1.
        if (!vorn_core_config_read_number(&broker_entry, rows[0].parameter_value, &number)) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: configuration parameter %s has invalid value %s",
                          function, rows[0].parameter_name, rows[0].parameter_value);
        } else {
            // Written on success only, so after a failure the requester's byte keeps what it held.
            if (message->out)
                *static_cast<uint8_t *>(message->out) = number != 0 ? 1 : 0;
            result = 0;
        }
    }
    // Freed only now because the log of an invalid value still prints from rows[0].
    valt_rtos_mem_free(rows);
    if (message->result)
        *message->result = result;
    return result;
}

} // namespace

const vorn_core_frame_list *vorn_core_system_manager_list = &program_list;

vorn_core_system_manager *vorn_core_system_get_manager(void)
{
    return vorn_core_frame_get<vorn_core_system_manager>(VORN_CORE_MANAGER_SYSTEM);
}

/* Each step logs its own failure; the whole of each is logged once done. */
int valt_vorn_core_system_init(const vorn_core_database_credentials *credentials)
{
    // The credentials pass through the frame as an untyped argument, which prepare casts back to
    // vorn_core_database_credentials; the type here and the cast there must change together.
    const int rc = vorn_core_frame_init(&vorn_core_system_descriptor, credentials);
    if (rc == 0)
        VORN_CORE_LOG(VALT_LOG_INFO, 0, "Core initialized");
    return rc;
}

int valt_vorn_core_system_start(void)
{
    const int rc = vorn_core_frame_start(&vorn_core_system_descriptor);
    if (rc == 0)
        VORN_CORE_LOG(VALT_LOG_INFO, 0, "Core started");
    return rc;
}

int valt_vorn_core_system_reset(void)
{
    // Undoes init as well as start: the descriptor's reset step takes down the managers, its
    // release step the database manager and the device library.
    const int rc = vorn_core_frame_reset(&vorn_core_system_descriptor);
    if (rc == 0)
        VORN_CORE_LOG(VALT_LOG_INFO, 0, "Core reset");
    return rc;
}

int valt_vorn_core_system_register_callback(vorn_core_callback_function callback, void *key, uint32_t mask)
{
    vorn_core_system_manager *manager = vorn_core_system_get_manager();
    if (!manager)
        return VALT_ERR_STATE;
    return valt_vorn_core_common_manager_register_callback(&manager->header, callback, key, mask);
}

int valt_vorn_core_system_get_state(uint32_t *state)
{
    vorn_core_system_manager *manager = vorn_core_system_get_manager();
    if (!manager)
        return VALT_ERR_STATE;
    return valt_vorn_core_common_manager_get_state(&manager->header, state);
}

// Turns the question into a synchronous message to the manager, so the database is read by the
// handler on the manager's connection and not by the caller directly.
int valt_vorn_core_system_get_external_broker_present(uint8_t *present)
{
    vorn_core_system_manager *manager = vorn_core_system_get_manager();
    uint32_t state = 0;
    // The state is checked before the pointer, so a null present on a manager that is not started
    // gives VALT_ERR_STATE, not VALT_ERR_NULL.
    if (!manager || valt_vorn_core_common_manager_get_state(&manager->header, &state) != 0 ||
        state != VORN_CORE_COMMON_STATE_STARTED)
        return VALT_ERR_STATE;
    if (!present)
        return VALT_ERR_NULL;
    vorn_core_message *message = static_cast<vorn_core_message *>(valt_rtos_mem_alloc(sizeof(vorn_core_message)));
    if (!message)
        return VALT_ERR_NO_MEMORY;
    valt_rtos_mem_set(message, 0, sizeof *message);
    // Starts as a failure, so a message that comes back without a written result is not taken for
    // success.
    int32_t result = VALT_ERR_FAILURE;
    message->manager_id = VORN_CORE_MANAGER_SYSTEM;
    message->event = VORN_CORE_SYSTEM_EVENT_EXTERNAL_BROKER_PRESENT;
    message->out = present;
    message->result = &result;
    // Both present and result point into the caller's storage, result even onto this stack frame.
    // The message must stay synchronous, or the handler could write there after this function has
    // returned.
    message->asynchronous = 0;
    int rc = valt_vorn_core_common_send_message(&manager->header, message, 0, VORN_CORE_COMMON_MESSAGE_BIT);
    if (rc != 0) {
        // The message is freed here only when sending failed; after a successful send it no longer
        // belongs to this function and must not be touched.
        valt_rtos_mem_free(message);
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "valt_vorn_core_system_get_external_broker_present: "
                                            "valt_vorn_core_common_send_message failed");
        return VALT_ERR_FAILURE;
    }
    return result;
}

// Dispatches on the event. The record comes from header->owner, and the connection parameter is
// left unnamed because both steps use the manager's own connection.
int vorn_core_system_handle_message(vorn_core_manager *header, vorn_core_message *message,
                                    vorn_core_database_connection **)
{
    const char *const function = "vorn_core_system_handle_message";
    vorn_core_system_manager *manager = static_cast<vorn_core_system_manager *>(header->owner);
    int result = 0;
    if (message->event == VORN_CORE_SYSTEM_EVENT_TIMER) {
        if (timer_expired(manager) != 0) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: vorn_core_system_timer_expired failed",
                          function);
            result = VALT_ERR_FAILURE;
        }
    } else if (message->event == VORN_CORE_SYSTEM_EVENT_EXTERNAL_BROKER_PRESENT) {
        if (get_external_broker_present(manager, message) != 0) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE,
                          "%s: vorn_core_system_get_external_broker_present failed", function);
            result = VALT_ERR_FAILURE;
        }
        return result; /* the step wrote the result */
    } else {
        // An unknown event still falls through to the result below, so a sender that waits for it
        // gets VALT_ERR_FAILURE.
        VORN_CORE_LOG(VALT_LOG_ERROR, VALT_ERR_INVALID, "%s: invalid system manager event %u", function,
                      message->event);
        result = VALT_ERR_FAILURE;
    }
    if (message->result)
        *message->result = result;
    return result;
}

// Only posts an event; the database write happens later in the message handler, so the timer
// callback does not wait for the database. The argument must be the manager's record, and failures
// can only be logged because there is no caller to tell.
void vorn_core_system_timer_expiry(void *argument)
{
    const char *const function = "vorn_core_system_timer_expiry";
    int rc = vorn_core_common_post_event(&static_cast<vorn_core_system_manager *>(argument)->header,
                                         VORN_CORE_SYSTEM_EVENT_TIMER);
    if (rc == VALT_ERR_NO_MEMORY)
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: could not allocate message memory", function);
    else if (rc != 0)
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: valt_vorn_core_common_send_message failed",
                      function);
}

/* ---- build id ------------------------------------------------------------------ */

#ifndef VORN_CORE_NAME_KEYWORD
#define VORN_CORE_NAME_KEYWORD "$Name:  $"
#endif

// Cuts the tag out of an expanded keyword. "$Name: v1_2 $" loses its 7-character prefix, leaving
// "v1_2 $" of length 6, then the closing delimiter, leaving "v1_2 " with its trailing space. The
// unexpanded default "$Name:  $" gives a single space. A text without the prefix is taken from its
// start.
void vorn_core_system_version_from_keyword(const char *keyword, char version[VORN_CORE_BUILD_ID_FIELD_SIZE])
{
    static const char prefix[] = "$Name: ";
    const char *tag = strncmp(keyword, prefix, sizeof prefix - 1) == 0 ? keyword + sizeof prefix - 1 : keyword;
    // Looks at no more than the field size minus one, so a long tag is cut and the zeroed field
    // keeps its terminator.
    size_t length = strnlen(tag, VORN_CORE_BUILD_ID_FIELD_SIZE - 1);
    if (length > 0 && tag[length - 1] == '$')
        --length; /* the keyword's closing delimiter, only where there is one */
    memset(version, 0, VORN_CORE_BUILD_ID_FIELD_SIZE);
    memcpy(version, tag, length);
}

// The buffer receives a whole vorn_core_build_id, so the caller must provide at least
// sizeof(vorn_core_build_id) bytes; no length is passed to check it.
int valt_vorn_core_system_get_build_id(char *buffer)
{
    if (!buffer)
        return VALT_ERR_NULL;
    vorn_core_build_id id;
    memset(&id, 0, sizeof id);
    vorn_core_system_version_from_keyword(VORN_CORE_NAME_KEYWORD, id.version);
    // Date and time are those of compiling this source file, so they do not move when only other
    // files are rebuilt.
    strncpy(id.build_date, __DATE__, sizeof id.build_date - 1);
    strncpy(id.build_time, __TIME__, sizeof id.build_time - 1);
    memcpy(buffer, &id, sizeof id);
    return 0;
}
