/* Database operations of device event logs: the due check and maintenance
 * run of the stored lines (database manager), and the next target to poll,
 * the time of its poll and the storing of its lines (log manager). */
#ifndef VALT_VORN_CORE_DATABASE_EVENT_LOG_H
#define VALT_VORN_CORE_DATABASE_EVENT_LOG_H

#include <stdint.h>

#include "vorn_core_database.h"


/* due 1 when no maintenance was recorded yet or more than the "Database
 * Manager" event_log_flush_period has passed; 0 also when the period is not
 * configured. */
int valt_vorn_core_database_get_event_log_flush_is_due(vorn_core_database_connection *connection, uint8_t *due);
/* Runs the schema's maintenance of the stored lines. */
int valt_vorn_core_database_delete_expired_event_log_records(vorn_core_database_connection *connection);
/* The enabled target polled longest ago whose "Log Manager" log_polling_period
 * has passed, with its event-log filter mode; -510 when none is due. */
int valt_vorn_core_database_get_next_log_polling_target(vorn_core_database_connection *connection,
                                                        vorn_core_target_id *target_id, int32_t *filter_mode);
int valt_vorn_core_database_set_log_polled_time(vorn_core_database_connection *connection,
                                                const vorn_core_target_id *target_id);
/* Stores the record's lines (at most 10; a count of 0 or less stores none)
 * with the indices first_index, first_index + 1, ...  Lines stored before a
 * failure stay stored.  -501 for a line without its NUL. */
int valt_vorn_core_database_add_event_log_strings(vorn_core_database_connection *connection,
                                                  const vorn_core_target_id *target_id,
                                                  const vorn_core_timestamp *polled_at, uint32_t first_index,
                                                  const valt_vorn_dalocl_event_log_params *log);

#endif
