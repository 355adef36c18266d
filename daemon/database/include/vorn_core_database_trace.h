/* What a benchmark sees of the statements the database operations run: each
 * statement's text, its bound parameters and how long its execution took (the
 * round trip to the server), handed to the one tracer set.  A benchmark puts a
 * stage beside the same statements run one after another with it; without a
 * tracer an execution costs one load more. */
#ifndef VORN_CORE_DATABASE_TRACE_H
#define VORN_CORE_DATABASE_TRACE_H

#include <sql.h>
#include <sqlext.h>
#include <stdint.h>

#include "vorn_core_frame.h"

/* One bound parameter as it went to the driver: the value's size bytes at
 * value (none for SQL NULL, whose indicator is SQL_NULL_DATA). */
typedef struct vorn_core_database_traced_param {
    SQLSMALLINT c_type;
    SQLSMALLINT sql_type;
    SQLULEN column_size;
    SQLLEN indicator;
    const void *value;
    size_t size;
} vorn_core_database_traced_param;

/* Called on the executing thread after each execution; the text lives as long
 * as the program, the parameters only during the call. */
typedef void (*vorn_core_database_tracer)(void *user, const vorn_core_database_connection *connection,
                                          const char *sql, const vorn_core_database_traced_param *params,
                                          uint32_t count, uint64_t elapsed_ns);

/* Sets the tracer (null: none).  Set it while no operation runs, or accept
 * that one under way may still reach the one before. */
void vorn_core_database_set_tracer(vorn_core_database_tracer tracer, void *user);

#endif
