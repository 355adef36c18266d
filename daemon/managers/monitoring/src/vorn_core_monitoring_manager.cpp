/* The monitoring manager on the manager frame: the frame's timer keeps the
 * connection alive; two more timers of its own start the active and passive
 * passes, each of which queues one statistics read per monitored target. */
#include "vorn_core_monitoring.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "valt_rtos.h"
#include "valt_vorn_dalocl.h"
#include "valt_vorn_log.h"
#include "vorn_core_frame.h"
#include "vorn_core_target.h"

namespace {

// Each piece of work reaches the manager as a message with one of these event values, and
// vorn_core_tamsu_monitoring_handle_message picks the step from it. The first three come from
// timers and carry no data; MONITORING_EVENT_STATISTIC carries one vorn_core_target_id. An active
// or passive pass only lists targets and queues one STATISTIC message for each, so the device
// reads run as separate messages after the pass.
enum : uint32_t {
    MONITORING_EVENT_KEEP_ALIVE = 0x10000,
    MONITORING_EVENT_ACTIVE = 0x20000,
    MONITORING_EVENT_PASSIVE = 0x30000,
    MONITORING_EVENT_STATISTIC = 0x40000,
};

// Milliseconds, as the timers take them. The active value is only the starting one: active_pass
// replaces it when the database reports a changed period. The passive one stays fixed.
constexpr uint32_t kActivePeriodMs = 30000;
constexpr uint32_t kPassivePeriodMs = 90000;

// The manager's record, passed as void * to the hooks and reached through header.owner when a
// message is handled. The descriptor at the end gives the frame the offsets of timer and
// connection, so both can move within the record, but their offsetof entries must keep naming
// them.
struct vorn_core_tamsu_monitoring_manager {
    vorn_core_manager header;
    valt_rtos_handle timer;
    valt_rtos_handle active_timer;
    valt_rtos_handle passive_timer;
    vorn_core_database_connection *connection;
    valt_vorn_dalocl_handle device_handle;
    // These flags say which resources exist, so that cleanup touches only those. They must be 0
    // before init runs: when the passive timer cannot be created, delete_timers already reads
    // passive_made.
    uint8_t active_made;
    uint8_t passive_made;
    uint8_t device_open;
};

// Runs from timer expiries, which return nothing, so the result of the send is dropped. The timers
// are periodic, and a tick that could not be queued is followed by another one period later.
void post(vorn_core_tamsu_monitoring_manager *m, uint32_t event, const char *function)
{
    (void)vorn_core_common_send_request(&m->header, event, nullptr, 0, nullptr, function);
}
// Only queues a message; the database and device work happens when the message is handled, not in
// the timer's callback.
void active_expiry(void *argument)
{
    post(static_cast<vorn_core_tamsu_monitoring_manager *>(argument), MONITORING_EVENT_ACTIVE,
         "vorn_core_tamsu_monitoring_active_monitoring_timer_expiry");
}
void passive_expiry(void *argument)
{
    post(static_cast<vorn_core_tamsu_monitoring_manager *>(argument), MONITORING_EVENT_PASSIVE,
         "vorn_core_tamsu_monitoring_passive_monitoring_timer_expiry");
}

int make_timer(vorn_core_tamsu_monitoring_manager *m, valt_rtos_handle *timer, const char *name,
               valt_rtos_timer_expiry expiry, uint32_t period)
{
    // The period is given twice, as the first delay and as the repeat interval, so the first
    // active pass comes 30 seconds after activation and not at once. The record itself is the
    // expiry argument, so it must outlive the timer.
    valt_rtos_timer_params params{name, expiry, m, period, period, 0};
    const int rc = valt_rtos_timer_create(timer, &params);
    return rc == 0 ? 0
                   : vorn_core_frame_step_failed(VORN_CORE_MANAGER_MONITORING, "valt_vorn_core_tamsu_monitoring_init",
                                                 "valt_rtos_timer_create", rc);
}

// Serves both the failure paths of init and the reset hook. It stops at the first timer that
// cannot be deleted and leaves that timer's flag set, so a repeated call skips the timers already
// gone and tries the rest again.
int delete_timers(vorn_core_tamsu_monitoring_manager *m)
{
    for (auto [timer, made] : {std::pair<valt_rtos_handle *, uint8_t *>{&m->active_timer, &m->active_made},
                               {&m->passive_timer, &m->passive_made}}) {
        if (!*made)
            continue;
        const int rc = valt_rtos_timer_delete(*timer);
        if (rc != 0)
            return vorn_core_frame_step_failed(VORN_CORE_MANAGER_MONITORING, "valt_vorn_core_tamsu_monitoring_reset",
                                               "valt_rtos_timer_delete", rc);
        *made = 0;
    }
    return 0;
}

// Creates both timers without activating them, then writes the initial settings to the database.
// Each failure deletes the timers made so far: if the passive one fails, active_made is 1 and
// passive_made is 0, so only the active one is deleted.
int init(void *record)
{
    auto *m = static_cast<vorn_core_tamsu_monitoring_manager *>(record);
    if (make_timer(m, &m->active_timer, "tamsu_monitoring_manager_active_monitoring_timer", active_expiry,
                   kActivePeriodMs) != 0)
        return VALT_ERR_FAILURE;
    m->active_made = 1;
    if (make_timer(m, &m->passive_timer, "tamsu_monitoring_manager_passive_monitoring_timer", passive_expiry,
                   kPassivePeriodMs) != 0) {
        (void)delete_timers(m);
        return VALT_ERR_FAILURE;
    }
    m->passive_made = 1;
    // Uses the connection already, which is why the descriptor asks for it with
    // VORN_CORE_FRAME_CONNECTION_AT_INIT.
    const int rc = valt_vorn_core_database_set_tamsu_active_monitoring_initial_settings(m->connection);
    if (rc != 0) {
        (void)delete_timers(m);
        return vorn_core_frame_step_failed(VORN_CORE_MANAGER_MONITORING, "valt_vorn_core_tamsu_monitoring_init",
                                           "valt_vorn_core_database_set_tamsu_active_monitoring_initial_settings", rc);
    }
    return 0;
}

int start(void *record)
{
    auto *m = static_cast<vorn_core_tamsu_monitoring_manager *>(record);
    const char *const function = "valt_vorn_core_tamsu_monitoring_start";
    int rc = 0;
    for (valt_rtos_handle timer : {m->active_timer, m->passive_timer})
        if ((rc = valt_rtos_timer_activate(timer)) != 0)
            return vorn_core_frame_step_failed(VORN_CORE_MANAGER_MONITORING, function, "valt_rtos_timer_activate", rc);
    if ((rc = valt_vorn_dalocl_open(&m->device_handle)) != 0)
        return vorn_core_frame_step_failed(VORN_CORE_MANAGER_MONITORING, function, "valt_vorn_dalocl_open", rc);
    // Set only after the open succeeded, because release closes the handle on the strength of this
    // flag.
    m->device_open = 1;
    return 0;
}

/* The timers go before the thread, so that none posts to a manager being reset. */
int reset(void *record)
{
    return delete_timers(static_cast<vorn_core_tamsu_monitoring_manager *>(record));
}

// Closes the device handle if start opened it. The flag is cleared only after a successful close,
// so a failed release can be repeated, and a manager that was never started passes through with 0.
int release(void *record)
{
    auto *m = static_cast<vorn_core_tamsu_monitoring_manager *>(record);
    if (m->device_open) {
        const int rc = valt_vorn_dalocl_close(m->device_handle);
        if (rc != 0)
            return vorn_core_frame_step_failed(VORN_CORE_MANAGER_MONITORING, "valt_vorn_core_tamsu_monitoring_reset",
                                               "valt_vorn_dalocl_close", rc);
        m->device_open = 0;
    }
    return 0;
}

// Logs the real error code and returns the general VALT_ERR_FAILURE, so a caller can log and leave
// in one statement; the specific code is found only in the log.
int failed(const char *function, const char *operation, int rc)
{
    VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: %s failed", function, operation);
    return VALT_ERR_FAILURE;
}

/* One statistics request per listed target; a failed queuing is logged and the loop goes on. */
int request_statistics(vorn_core_tamsu_monitoring_manager *m, const char *function,
                       int (*list)(vorn_core_database_connection *, vorn_core_target_id **, uint32_t *),
                       const char *list_name)
{
    vorn_core_target_id *targets = nullptr;
    uint32_t count = 0;
    const int rc = list(m->connection, &targets, &count);
    // No monitored target is a normal state, not an error: the pass ends with success and nothing
    // queued.
    if (rc == VALT_ERR_NOT_FOUND)
        return 0;
    if (rc != 0)
        return failed(function, list_name, rc);
    for (uint32_t i = 0; i < count; ++i)
        if (valt_vorn_core_tamsu_monitoring_get_session_statistic(&targets[i]) != 0)
            VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE,
                          "%s: valt_vorn_core_tamsu_monitoring_get_session_statistic failed, continuing", function);
    // The list call hands over the array, and it is released here once for all targets, whether or
    // not their requests could be queued.
    valt_rtos_mem_free(targets);
    return 0;
}

// Queues the reads first and then looks for a changed period, so a new period takes effect at the
// end of a pass, up to one old period after it was stored. If the targets cannot be listed, the
// period is not looked at in this pass.
int active_pass(vorn_core_tamsu_monitoring_manager *m)
{
    const char *const function = "vorn_core_tamsu_active_monitoring_timer_expired";
    if (request_statistics(m, function, valt_vorn_core_database_get_targets_under_tamsu_active_monitoring,
                           "valt_vorn_core_database_get_targets_under_tamsu_active_monitoring") != 0)
        return VALT_ERR_FAILURE;
    uint8_t changed = 0;
    int rc = valt_vorn_core_database_get_tamsu_active_monitoring_period_changed(m->connection, &changed);
    if (rc != 0)
        return failed(function, "valt_vorn_core_database_get_tamsu_active_monitoring_period_changed", rc);
    if (changed != 1)
        return 0;
    uint32_t seconds = 0;
    if ((rc = valt_vorn_core_database_get_tamsu_active_monitoring_period(m->connection, &seconds)) != 0)
        return failed(function, "valt_vorn_core_database_get_tamsu_active_monitoring_period", rc);
    /* a period of 0 would make a one-shot timer, one that does not fit the milliseconds overflows */
    if (seconds == 0 || seconds > UINT32_MAX / 1000u)
        return failed(function, "the active monitoring period", VALT_ERR_INVALID);
    if ((rc = valt_rtos_timer_deactivate(m->active_timer)) != 0)
        return failed(function, "valt_rtos_timer_deactivate", rc);
    if ((rc = valt_rtos_timer_change(m->active_timer, seconds * 1000u, seconds * 1000u)) != 0)
        return failed(function, "valt_rtos_timer_change", rc);
    if ((rc = valt_rtos_timer_activate(m->active_timer)) != 0)
        return failed(function, "valt_rtos_timer_activate", rc);
    // Cleared last, once the timer runs with the new period; clearing it earlier would lose the
    // change if one of the timer steps failed.
    if ((rc = valt_vorn_core_database_set_tamsu_active_monitoring_period_changed_clear(m->connection)) != 0)
        return failed(function, "valt_vorn_core_database_set_tamsu_active_monitoring_period_changed_clear", rc);
    return 0;
}

int statistic(vorn_core_tamsu_monitoring_manager *m, const vorn_core_message *message)
{
    const char *const function = "vorn_core_tamsu_monitoring_get_session_statistic";
    // The data is cast to a target below, so its length must match exactly before it is read.
    if (message->data == nullptr || message->data_length != sizeof(vorn_core_target_id))
        return failed(function, "the message's target", VALT_ERR_INVALID);
    const auto *target = static_cast<const vorn_core_target_id *>(message->data);
    char address[VORN_CORE_TARGET_TEXT_SIZE] = {};
    char fqdn[VORN_CORE_TARGET_TEXT_SIZE] = {};
    int rc = valt_vorn_core_database_get_target_ip_address(m->connection, target, address, fqdn);
    if (rc != 0)
        return failed(function, "valt_vorn_core_database_get_target_ip_address", rc);
    char url[VORN_CORE_TARGET_TEXT_SIZE + 16];
    snprintf(url, sizeof url, "https://%s:%d", address, VORN_CORE_TARGET_DEVICE_PORT);
    valt_vorn_dalocl_session_statistics_params statistics{};
    // An unanswered read is logged but the function still returns 0, so one unreachable device
    // does not make the message count as failed. The statistics are dropped when the function
    // returns.
    if ((rc = valt_vorn_dalocl_rpc_get_session_statistics(m->device_handle, url, &statistics)) != 0)
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_dalocl_rpc_get_session_statistics failed", function);
    return 0;
}

int vorn_core_tamsu_monitoring_handle_message(vorn_core_manager *header, vorn_core_message *message,
                                              vorn_core_database_connection **)
{
    const char *const function = "vorn_core_tamsu_monitoring_handle_message";
    auto *m = static_cast<vorn_core_tamsu_monitoring_manager *>(header->owner);
    int rc = 0;
    const char *handler = nullptr;
    switch (message->event) {
    case MONITORING_EVENT_KEEP_ALIVE:
        handler = "vorn_core_tamsu_monitoring_timer_expired";
        rc = valt_vorn_core_database_connection_keep_alive(m->connection);
        break;
    case MONITORING_EVENT_ACTIVE:
        handler = "vorn_core_tamsu_active_monitoring_timer_expired";
        rc = active_pass(m);
        break;
    case MONITORING_EVENT_PASSIVE:
        handler = "vorn_core_tamsu_passive_monitoring_timer_expired";
        rc = request_statistics(m, handler, valt_vorn_core_database_get_targets_under_tamsu_passive_monitoring,
                                "valt_vorn_core_database_get_targets_under_tamsu_passive_monitoring");
        break;
    case MONITORING_EVENT_STATISTIC:
        handler = "vorn_core_tamsu_monitoring_get_session_statistic";
        rc = statistic(m, message);
        break;
    default:
        // Returns directly, since handler is still null here and the common log line below would
        // print it.
        VORN_CORE_LOG(VALT_LOG_ERROR, VALT_ERR_INVALID, "%s: invalid monitoring manager event %u", function,
                      static_cast<unsigned>(message->event));
        return VALT_ERR_FAILURE;
    }
    if (rc == 0)
        return 0;
    VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: %s failed", function, handler);
    return VALT_ERR_FAILURE;
}

}  // namespace

// A namespace-scope const is private to its source file in C++ unless declared extern. The entries
// are positional, so their order must follow the descriptor type. The frame's own timer sends the
// keep-alive event every 60000 ms.
extern const vorn_core_manager_descriptor vorn_core_monitoring_descriptor = {
    VORN_CORE_MANAGER_MONITORING,
    "tamsu_monitoring",
    sizeof(vorn_core_tamsu_monitoring_manager),
    vorn_core_tamsu_monitoring_handle_message,
    {nullptr, init, start, reset, release},
    nullptr,
    0,
    VORN_CORE_FRAME_CONNECTION_AT_INIT,
    offsetof(vorn_core_tamsu_monitoring_manager, connection),
    {"tamsu_monitoring_manager_timer", offsetof(vorn_core_tamsu_monitoring_manager, timer), 60000,
     MONITORING_EVENT_KEEP_ALIVE, nullptr},
    VORN_CORE_FRAME_REGISTERS,
    nullptr,
    nullptr,
    VORN_CORE_FRAME_OWN_MESSAGES,
};

VORN_CORE_FRAME_ENTRY_POINTS(tamsu_monitoring, vorn_core_monitoring_descriptor)

int valt_vorn_core_tamsu_monitoring_get_session_statistic(const vorn_core_target_id *target)
{
    // The state is checked before the argument, so a null target on a manager that is not started
    // gives VALT_ERR_STATE and not VALT_ERR_NULL. The passes call this same function for their own
    // targets.
    auto *m = vorn_core_frame_get_started<vorn_core_tamsu_monitoring_manager>(VORN_CORE_MANAGER_MONITORING);
    if (m == nullptr)
        return VALT_ERR_STATE;
    if (target == nullptr)
        return VALT_ERR_NULL;
    return vorn_core_common_send_request(&m->header, MONITORING_EVENT_STATISTIC, target, sizeof *target, nullptr,
                                         "valt_vorn_core_tamsu_monitoring_get_session_statistic");
}
