/* One-pending scheduling (vorn_core_pending.h). */
#include "vorn_core_pending.h"

// Keeps at most one message outstanding for each flag: the schedule takes the mutex that serves as
// the flag without waiting and then posts the event, and the handler of that message gives it back
// through the release. A flag already taken counts as success, so repeated calls post nothing
// more. When the post fails the flag is put back here, because no handler will run to do it.
int vorn_core_pending_schedule(vorn_core_manager *header, valt_rtos_handle flag, uint32_t event,
                               const char *function, const vorn_core_allocation_wording &wording)
{
    int rc = valt_rtos_mutex_get(flag, VALT_RTOS_NO_WAIT);
    if (rc == VALT_ERR_TIMEOUT)
        return 0; /* the message is queued and not yet handled */
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_NO_MEMORY, "%s: could not get mutex", function);
        return VALT_ERR_FAILURE;
    }
    rc = vorn_core_common_post_event(header, event);
    if (rc == 0)
        return 0;
    int result = VALT_ERR_FAILURE;
    // Running out of memory takes its log code, text and return value from the caller's wording;
    // other failures of the post return VALT_ERR_FAILURE.
    if (rc == VALT_ERR_NO_MEMORY) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, wording.logged, wording.message, function);
        result = wording.result;
    } else {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_common_send_message failed", function);
    }
    (void)vorn_core_pending_release(flag, function); /* logs its own failure */
    return result;
}

int vorn_core_pending_schedule_for(vorn_core_manager *header, valt_rtos_handle flag, uint32_t event,
                                   const char *function, const char *caller,
                                   const vorn_core_allocation_wording &wording)
{
    if (vorn_core_pending_schedule(header, flag, event, function, wording) != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: %s failed", caller, function);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

int vorn_core_pending_release(valt_rtos_handle flag, const char *function)
{
    const int rc = valt_rtos_mutex_put(flag);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_rtos_mutex_put failed", function);
        return VALT_ERR_FAILURE;
    }
    return 0;
}
