/* The log manager on the manager frame: one thread, its own connection and
 * device handle.  A timer tick starts a polling pass while none runs (the
 * idle flag); the pass asks the database for the next due target, queues its
 * poll and then asks again, so that each poll has marked its target polled
 * before the next target is chosen.  A poll stores each line as it comes,
 * with no transaction around the poll. */
#include "vorn_core_log.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "valt_rtos.h"
#include "valt_vorn_dalocl.h"
#include "valt_vorn_log.h"
#include "vorn_core_database.h"
#include "valt_vorn_core_database_event_log.h"
#include "vorn_core_frame.h"
#include "vorn_core_target.h"

namespace {

// The first two are messages sent through this file's own functions; the tick is the event the
// descriptor gives to the timer.
enum : uint32_t {
    LOG_EVENT_NEXT_TARGET = 1,
    LOG_EVENT_POLL_TARGET = 2,
    LOG_EVENT_TICK = 0x10000,
};

// The frame finds the connection and the timer through the offsets in the descriptor, and the
// handler gets back to this record through the header's owner.
struct vorn_core_log_manager {
    vorn_core_manager header;
    valt_rtos_handle timer;
    vorn_core_database_connection *connection;
    valt_vorn_dalocl_handle device_handle;
    // 1 while no pass runs. A tick sets it to 0 once the first message is queued, and the pass
    // sets it back when no target is due or a step fails.
    uint8_t idle;
    // Tells release whether there is a handle to close.
    uint8_t device_open;
};

// Payload of the poll message. A scheduled poll sets the filter flag; a front-end read leaves it
// 0, and the mode is then ignored.
struct vorn_core_log_poll_request {
    vorn_core_target_id target;
    uint8_t set_filter_mode;
    uint32_t filter_mode;
};

/* Two rows, each of the two names; the database's due choice reads the period, the other
 * has no effect.  A name given twice passes, as only the count is checked. */
const vorn_core_config_entry section_entries[] = {
    {"log_polling_period", VORN_CORE_CONFIG_TEXT, 0, 0, VORN_CORE_CONFIG_NOWHERE, false},
    {"log_polling_max_devices", VORN_CORE_CONFIG_TEXT, 0, 0, VORN_CORE_CONFIG_NOWHERE, false},
};
const vorn_core_config_section section =
    VORN_CORE_CONFIG_SECTION(VORN_CORE_MANAGER_LOG, "Log Manager", "vorn_core_log_init_get_configuration",
                             section_entries, VORN_CORE_CONFIG_LATER_WINS);

int start(void *record)
{
    auto *m = static_cast<vorn_core_log_manager *>(record);
    // Left at 0, this would look like a running pass, and each tick would return without starting
    // one.
    m->idle = 1;
    const int rc = valt_vorn_dalocl_open(&m->device_handle);
    if (rc != 0)
        return vorn_core_frame_step_failed(VORN_CORE_MANAGER_LOG, "valt_vorn_core_log_start", "valt_vorn_dalocl_open", rc);
    m->device_open = 1;
    return 0;
}

/* After the thread has ended, so that no poll meets a closed handle. */
int release(void *record)
{
    auto *m = static_cast<vorn_core_log_manager *>(record);
    if (m->device_open) {
        const int rc = valt_vorn_dalocl_close(m->device_handle);
        if (rc != 0)
            return vorn_core_frame_step_failed(VORN_CORE_MANAGER_LOG, "valt_vorn_core_log_reset", "valt_vorn_dalocl_close",
                                               rc);
        // Cleared only after a successful close, so a later call tries again after a failure and
        // does nothing after a success.
        m->device_open = 0;
    }
    return 0;
}

// Carries no data and no result word: it is sent from the manager's own thread, which could not
// wait for itself.
int schedule_next_target(vorn_core_log_manager *m)
{
    return vorn_core_common_send_request(&m->header, LOG_EVENT_NEXT_TARGET, nullptr, 0, nullptr,
                                         "vorn_core_log_schedule_get_next_polling_target",
                                         vorn_core_allocation_message);
}

int schedule_poll(vorn_core_log_manager *m, const vorn_core_target_id &target, int32_t filter_mode)
{
    vorn_core_log_poll_request request{};
    request.target = target;
    request.set_filter_mode = 1;
    // The database gives a signed mode and the device takes an unsigned one, so -1 would be sent
    // as 4294967295.
    request.filter_mode = static_cast<uint32_t>(filter_mode);
    return vorn_core_common_send_request(&m->header, LOG_EVENT_POLL_TARGET, &request, sizeof request, nullptr,
                                         "vorn_core_log_schedule_poll_target", vorn_core_allocation_message);
}

// Logs the original code but returns -500, so the cause is found in the log and not in the return
// value.
int failed(const char *function, const char *operation, int rc)
{
    VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: %s failed", function, operation);
    return VALT_ERR_FAILURE;
}

/* Event 0x10000: starts a pass unless one runs. */
int timer_expired(vorn_core_log_manager *m)
{
    // A tick during a pass is dropped, not remembered; the first tick after the pass has ended
    // starts the next one.
    if (!m->idle)
        return 0;
    if (schedule_next_target(m) != 0)
        return failed("vorn_core_log_timer_expired", "vorn_core_log_schedule_get_next_polling_target", VALT_ERR_FAILURE);
    // Set only once the message is queued: after a failed send the manager stays idle and the next
    // tick tries again. The message cannot overtake this line, as the same thread handles it
    // later.
    m->idle = 0;
    return 0;
}

/* Event 1: the poll of the next due target, then this again; none due ends the pass. */
int get_next_polling_target(vorn_core_log_manager *m)
{
    const char *const function = "vorn_core_log_get_next_polling_target";
    vorn_core_target_id target{};
    int32_t filter_mode = 0;
    int rc = valt_vorn_core_database_get_next_log_polling_target(m->connection, &target, &filter_mode);
    if (rc == VALT_ERR_NOT_FOUND) {
        m->idle = 1;
        return 0;
    }
    // Names the first step that failed; the steps after it are not tried. The poll is queued ahead
    // of the next search, which is what makes it run first.
    const char *operation = nullptr;
    if (rc != 0)
        operation = "valt_vorn_core_database_get_next_log_polling_target";
    else if ((rc = schedule_poll(m, target, filter_mode)) != 0)
        operation = "vorn_core_log_schedule_poll_target";
    else if ((rc = schedule_next_target(m)) != 0)
        operation = "vorn_core_log_schedule_get_next_polling_target";
    if (operation == nullptr)
        return 0;
    // Ends the pass so that a later tick can start a new one; left at 0, no tick ever would. A
    // poll that was already queued still runs.
    m->idle = 1;
    return failed(function, operation, rc);
}

/* The poll's outcome: 0 read, -504 the device did not answer, -500 (logged). */
int read_target_log(vorn_core_log_manager *m, const vorn_core_log_poll_request &request)
{
    const char *const function = "vorn_core_log_poll_target";
    // Marked before the device is contacted, so an unreachable one counts as polled too and the
    // pass moves on instead of choosing it again. A front-end read marks the target in the same
    // way.
    int rc = valt_vorn_core_database_set_log_polled_time(m->connection, &request.target);
    if (rc != 0)
        return failed(function, "valt_vorn_core_database_set_log_polled_time", rc);
    char address[VORN_CORE_TARGET_TEXT_SIZE] = {};
    rc = valt_vorn_core_common_identify_target(m->connection, m->device_handle, address, &request.target, nullptr, 0);
    // A target that cannot be found is reported like one that does not answer, so neither is
    // logged as a failure here.
    if (rc == VALT_ERR_TIMEOUT || rc == VALT_ERR_NOT_FOUND)
        return VALT_ERR_TIMEOUT;
    if (rc != 0)
        return failed(function, "valt_vorn_core_common_identify_target", rc);
    char url[VORN_CORE_TARGET_TEXT_SIZE + 16];
    snprintf(url, sizeof url, "https://%s:%d", address, VORN_CORE_TARGET_DEVICE_PORT);
    if (request.set_filter_mode) {
        valt_vorn_dalocl_event_log_filter_mode_params mode{};
        mode.mode = request.filter_mode;
        rc = valt_vorn_dalocl_rpc_set_event_log_filter_mode(m->device_handle, url, &mode);
        if (rc == VALT_ERR_TIMEOUT)
            return VALT_ERR_TIMEOUT;
        if (rc != 0)
            return failed(function, "valt_vorn_dalocl_rpc_set_event_log_filter_mode", rc);
    }
    // Taken once from the database, so all lines of this poll share one time and the index tells
    // them apart.
    vorn_core_timestamp polled_at{};
    if ((rc = valt_vorn_core_database_get_now(m->connection, &polled_at)) != 0)
        return failed(function, "valt_vorn_core_database_get_now", rc);
    // From here on errors leave the loop by break and not by return, so that the single free after
    // it is reached.
    auto *log = static_cast<valt_vorn_dalocl_event_log_params *>(valt_rtos_mem_alloc(sizeof(valt_vorn_dalocl_event_log_params)));
    if (log == nullptr)
        return failed(function, "valt_rtos_mem_alloc", VALT_ERR_NO_MEMORY);
    uint32_t index = 0;
    uint32_t requests = 0;
    uint32_t empty_answers = 0;
    int result = 0;
    for (;;) {
        // Clears the previous answer, so that its counts and lines cannot pass for part of the
        // next one.
        memset(log, 0, sizeof *log);
        rc = valt_vorn_dalocl_rpc_get_event_log(m->device_handle, url, log);
        // Lines stored from earlier answers stay, even though the poll as a whole reports that the
        // device did not answer.
        if (rc == VALT_ERR_TIMEOUT) {
            result = VALT_ERR_TIMEOUT;
            break;
        }
        if (rc != 0) {
            result = failed(function, "valt_vorn_dalocl_rpc_get_event_log", rc);
            break;
        }
        // An answer without lines is not stored, but it still counts as a request below.
        if (log->log_string_array_size > 0 &&
            (rc = valt_vorn_core_database_add_event_log_strings(m->connection, &request.target, &polled_at, index,
                                                                log)) != 0) {
            result = failed(function, "valt_vorn_core_database_add_event_log_strings", rc);
            break;
        }
        // Running number of the next line: answers of 10, 10 and 4 lines are stored from 0, 10 and
        // 20, and the index ends at 24.
        index += log->log_string_array_size;
        ++requests;
        if (log->num_outstanding == 0)
            break;
        /* A device that keeps reporting lines outstanding would hold the manager, and every poll
         * and front-end read queued behind it, for ever: the poll ends, what it stored stays, and
         * the device's next poll reads on where this one stopped. */
        empty_answers = log->log_string_array_size == 0 ? empty_answers + 1 : 0;
        // Only an unbroken run counts. Answers with 0, 0, 5, 0, 0 and 0 lines take the counter
        // through 1, 2, 0, 1, 2 and 3, so the poll ends at the sixth.
        if (empty_answers >= VORN_CORE_LOG_EMPTY_ANSWER_LIMIT) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE,
                          "%s: %u answers in a row sent no line with %u outstanding, poll ended after %u lines",
                          function, empty_answers, log->num_outstanding, index);
            result = VALT_ERR_FAILURE;
            break;
        }
        // Tested after the check for nothing outstanding, so a device that finishes on its
        // hundredth request still succeeds. At ten lines a request, one poll stores at most 1000
        // lines.
        if (requests >= VORN_CORE_LOG_POLL_REQUEST_LIMIT) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE,
                          "%s: %u requests brought %u lines and %u are still outstanding, poll ended", function,
                          requests, index, log->num_outstanding);
            result = VALT_ERR_FAILURE;
            break;
        }
    }
    valt_rtos_mem_free(log);
    return result;
}

/* Event 2: the result word gets the poll's outcome; an unreachable device is no failure. */
int poll_target(vorn_core_log_manager *m, vorn_core_message *message)
{
    // Stays the outcome when the data is missing or has the wrong size; no device is contacted
    // then.
    int rc = VALT_ERR_FAILURE;
    if (message->data != nullptr && message->data_length == sizeof(vorn_core_log_poll_request))
        rc = read_target_log(m, *static_cast<const vorn_core_log_poll_request *>(message->data));
    // Written before the timeout is turned into 0 below: a waiting caller sees -504, while the
    // message handler sees a success and logs nothing.
    if (message->result != nullptr)
        *message->result = rc;
    return rc == VALT_ERR_TIMEOUT ? 0 : rc;
}

// Passes each event to its function and logs a failure under that function's name. The connection
// parameter is unused, as the handlers take the connection from the record.
int vorn_core_log_handle_message(vorn_core_manager *header, vorn_core_message *message,
                                 vorn_core_database_connection **)
{
    const char *const function = "vorn_core_log_handle_message";
    auto *m = static_cast<vorn_core_log_manager *>(header->owner);
    const char *handler = nullptr;
    int rc = VALT_ERR_INVALID;
    if (message->event == LOG_EVENT_NEXT_TARGET) {
        handler = "vorn_core_log_get_next_polling_target";
        rc = get_next_polling_target(m);
    } else if (message->event == LOG_EVENT_POLL_TARGET) {
        handler = "vorn_core_log_poll_target";
        rc = poll_target(m, message);
    } else if (message->event == LOG_EVENT_TICK) {
        handler = "vorn_core_log_timer_expired";
        rc = timer_expired(m);
    } else {
        VORN_CORE_LOG(VALT_LOG_ERROR, VALT_ERR_INVALID, "%s: invalid log manager event %u", function,
                      static_cast<unsigned>(message->event));
    }
    if (rc == 0)
        return 0;
    // An unknown event has no handler to fill in the result word, so it is filled here for a
    // sender that waits on it.
    if (handler != nullptr)
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: %s failed", function, handler);
    else if (message->result != nullptr)
        *message->result = VALT_ERR_FAILURE;
    return VALT_ERR_FAILURE;
}

const vorn_core_log_services services = {valt_vorn_core_log_read_event_log};

}  // namespace

// The initializers go by position: among the five hooks start is third and release fifth. The
// extern is needed because a const object at namespace scope is otherwise visible in its own
// source file only.
extern const vorn_core_manager_descriptor vorn_core_log_descriptor = {
    VORN_CORE_MANAGER_LOG,
    "log",
    sizeof(vorn_core_log_manager),
    vorn_core_log_handle_message,
    {nullptr, nullptr, start, nullptr, release},
    &section,
    0,
    VORN_CORE_FRAME_CONNECTION_AT_INIT,
    offsetof(vorn_core_log_manager, connection),
    {"log_manager_timer", offsetof(vorn_core_log_manager, timer), 60000, LOG_EVENT_TICK, nullptr},
    VORN_CORE_FRAME_REGISTERS,
    nullptr,
    &services,
    VORN_CORE_FRAME_OWN_MESSAGES,
};

VORN_CORE_FRAME_ENTRY_POINTS(log, vorn_core_log_descriptor)

int valt_vorn_core_log_read_event_log(const vorn_core_target_id *target)
{
    // Checked before the argument, so a null target gives -503 while the manager is not started
    // and -502 once it is.
    auto *m = vorn_core_frame_get_started<vorn_core_log_manager>(VORN_CORE_MANAGER_LOG);
    if (m == nullptr)
        return VALT_ERR_STATE;
    if (target == nullptr)
        return VALT_ERR_NULL;
    // Zeroed, so the filter flag stays 0 and the poll leaves the device's mode alone.
    vorn_core_log_poll_request request{};
    request.target = *target;
    int32_t result = VALT_ERR_FAILURE;
    const int rc = vorn_core_common_send_request(&m->header, LOG_EVENT_POLL_TARGET, &request, sizeof request, &result,
                                                 "valt_vorn_core_log_read_event_log");
    // An error in sending comes first, as the result word then holds only its initial -500.
    // Otherwise the poll's own outcome is returned, including -504.
    return rc != 0 ? rc : result;
}
