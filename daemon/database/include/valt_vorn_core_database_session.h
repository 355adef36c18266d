/* Database operations of the session manager: the sessions between clients
 * and hosts, and the session-polling schedule of targets. */
#ifndef VALT_VORN_CORE_DATABASE_SESSION_H
#define VALT_VORN_CORE_DATABASE_SESSION_H

#include <stdint.h>

#include "vorn_core_database.h"

/* One row of the sessions table.  A set null flag stands for SQL NULL: the
 * value it flags is not written, and reads as zero. */
typedef struct vorn_core_active_session {
    vorn_core_target_id host_target_id;
    uint8_t host_target_id_is_null; /* the session has no host */
    vorn_core_target_id client_target_id;
    uint8_t client_target_id_is_null; /* the session has no client */
    uint8_t active;                   /* 1 while active, 0 once ended */
    int32_t session_state;            /* enum_value of "session_state_type" */
    vorn_core_timestamp session_request_rx;
    uint8_t session_request_rx_is_null;
    vorn_core_timestamp host_session_connected_rx;
    uint8_t host_session_connected_rx_is_null;
    vorn_core_timestamp client_session_connected_rx;
    uint8_t client_session_connected_rx_is_null;
    vorn_core_timestamp close_event_rx;
    uint8_t close_event_rx_is_null; /* no close event: status and originator are NULL too */
    int32_t close_event_status;     /* enum_value of "dalo_session_status_type" */
    int32_t close_event_originator; /* target type of the device that reported the end */
} vorn_core_active_session;

/* Ends every session; one already ended keeps its marked_inactive time. */
int valt_vorn_core_database_set_all_sessions_inactive(vorn_core_database_connection *connection);
/* -510 when no target is due for session polling. */
int valt_vorn_core_database_get_next_session_polling_target(vorn_core_database_connection *connection,
                                                            vorn_core_target_id *target_id);
int valt_vorn_core_database_set_session_polled_time(vorn_core_database_connection *connection,
                                                    const vorn_core_target_id *target_id);
/* -501 when the record has neither a host nor a client. */
int valt_vorn_core_database_add_session(vorn_core_database_connection *connection,
                                        const vorn_core_active_session *session);
/* Either side may be null (absent), not both (-501). */
int valt_vorn_core_database_set_polled_session_state(vorn_core_database_connection *connection,
                                                     const vorn_core_target_id *client,
                                                     const vorn_core_target_id *host, uint8_t active,
                                                     int32_t session_state);
/* The active sessions in which the target is host or client, as one array
 * the caller frees with valt_rtos_mem_free; -510 (count 0) when none. */
int valt_vorn_core_database_get_active_sessions(vorn_core_database_connection *connection,
                                                const vorn_core_target_id *target_id,
                                                vorn_core_active_session **sessions, uint32_t *count);
/* Updates the active session whose host and client are those of the record
 * (an absent side matches only a session without one); -501 when both are
 * absent.  A record with active 0 ends the session. */
int valt_vorn_core_database_set_active_session(vorn_core_database_connection *connection,
                                               const vorn_core_active_session *session);
/* Deletes sessions ended more than the "Session Manager" session_lifetime
 * ago, and sessions with neither host nor client. */
int valt_vorn_core_database_delete_expired_sessions(vorn_core_database_connection *connection);

#endif
