/* The record of the session manager and the work its messages do, for its
 * own code and its tests.  Everything here runs on the manager's thread with
 * its connection and device handle; results are 0 or -500 after the failure
 * was logged (level 1, under the work's own function name). */
#ifndef VORN_CORE_SESSION_MANAGER_H
#define VORN_CORE_SESSION_MANAGER_H

#include "valt_vorn_core_database_session.h"
#include "valt_vorn_dalocl.h"
#include "vorn_core_common.h"
#include "vorn_core_database.h"
#include "vorn_core_target.h"

/* What the "Session Manager" section sets. */
typedef struct vorn_core_session_settings {
    uint32_t accept_session_requests; /* 0: every session request is refused */
} vorn_core_session_settings;

typedef struct vorn_core_session_manager {
    vorn_core_manager header; /* first */
    valt_rtos_handle timer;
    vorn_core_database_connection *connection; /* taken at init, every database operation's */
    valt_vorn_dalocl_handle handle;            /* opened at start, every device request's */
    uint8_t event_callback_registered;         /* the handle delivers session status events */
    /* Taken while a get-next message is queued (vorn_core_pending.h). */
    valt_rtos_handle schedule_mutex;
    vorn_core_session_settings settings;
    /* The target the last get-next of the running round took: a database that offers the same
     * target again at once would keep the round going for ever, so that ends it. */
    vorn_core_target_id last_offered;
    uint8_t last_offered_set;
} vorn_core_session_manager;

/* A failed operation: logged under function ("<function>: <operation> failed"), -500. */
inline int vorn_core_session_failed(int rc, const char *function, const char *operation)
{
    VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: %s failed", function, operation);
    return VALT_ERR_FAILURE;
}

/* Runs body (0 or -500 after its own log line) in a transaction of the manager's connection:
 * committed when it succeeds, rolled back when it or the commit fails. */
template <typename Body>
int vorn_core_session_in_transaction(vorn_core_session_manager *manager, const char *function, Body &&body)
{
    int rc = valt_vorn_core_database_start_transaction(manager->connection);
    if (rc != 0)
        return vorn_core_session_failed(rc, function, "valt_vorn_core_database_start_transaction");
    if (body() == 0) {
        if ((rc = valt_vorn_core_database_commit_transaction(manager->connection)) == 0)
            return 0;
        vorn_core_session_failed(rc, function, "valt_vorn_core_database_commit_transaction");
    }
    if ((rc = valt_vorn_core_database_rollback_transaction(manager->connection)) != 0)
        vorn_core_session_failed(rc, function, "valt_vorn_core_database_rollback_transaction");
    return VALT_ERR_FAILURE;
}

/* Runs body(now) in a transaction (vorn_core_session_in_transaction), now the database's time. */
template <typename Body>
int vorn_core_session_in_transaction_at_now(vorn_core_session_manager *manager, const char *function, Body &&body)
{
    return vorn_core_session_in_transaction(manager, function, [&] {
        vorn_core_timestamp now;
        const int rc = valt_vorn_core_database_get_now(manager->connection, &now);
        if (rc != 0)
            return vorn_core_session_failed(rc, function, "valt_vorn_core_database_get_now");
        return body(now);
    });
}

/* "https://<address>:50000"; false (logged under function) when it does not fit. */
bool vorn_core_session_device_url(const char *function, const char *ip_address, char url[VORN_CORE_TARGET_URL_SIZE]);

/* The connected-session information of the device at ip_address: 0 when it names a peer (info
 * filled), -510 when it names none, does not answer or lacks the request, -500. */
int vorn_core_session_get_connected_session_info(vorn_core_session_manager *manager, const char *function,
                                                 const char *ip_address,
                                                 valt_vorn_dalocl_connected_session_info_params *info);

/* The identifier of the device answering at address, and whether it is a stored target; a
 * stored target's address and host name are rewritten and announced when they changed (an
 * unknown one gets nothing stored).  0; -504 the device does not answer; -500. */
int vorn_core_session_get_target_id_from_ip(vorn_core_session_manager *manager, const char *address,
                                            vorn_core_target_id *target, uint8_t *known);

/* Event 0x20000: a session status event of a device (the message's data). */
int vorn_core_session_process_dalo_session_status_event(vorn_core_session_manager *manager,
                                                        const vorn_core_message *message);

/* Event 0x10000: expired rows deleted, then a polling round scheduled. */
int vorn_core_session_timer_expired(vorn_core_session_manager *manager);
/* Event 4: the next due target's poll queued, then the next get-next. */
int vorn_core_session_get_next_polling_target(vorn_core_session_manager *manager);
/* Event 8: polls one target. */
int vorn_core_session_poll_target(vorn_core_session_manager *manager, const vorn_core_target_id *target);
/* Event 1: the sessions table rebuilt from what the hosts report. */
int vorn_core_session_init_active_sessions_table(vorn_core_session_manager *manager);

#endif
