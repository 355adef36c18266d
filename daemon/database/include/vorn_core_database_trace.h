/* What the database layer has the database do, told as it happens to one observer: every statement
 * it executed with its bound parameters, and every transaction's start and end.  A benchmark records
 * it to do the same work again the plainest way, and so to measure what the database's side of a
 * stage costs.  Without an observer (always outside the benchmarks) a statement costs the layer one
 * load of a pointer. */
#ifndef VORN_CORE_DATABASE_TRACE_H
#define VORN_CORE_DATABASE_TRACE_H

#include <stdint.h>

/* One bound parameter as the layer bound it (ODBC's C and SQL types; value holds the bytes its
 * indicator or its C type gives, none for SQL NULL).  Valid during the call only. */
struct vorn_core_database_traced_param {
    int16_t c_type;
    int16_t sql_type;
    uint64_t column_size;
    int64_t indicator; /* the byte length of a text or binary value, or SQL_NULL_DATA */
    const void *value;
};

enum vorn_core_database_trace_event {
    VORN_CORE_DATABASE_TRACE_STATEMENT = 0, /* a statement executed, its parameters bound */
    VORN_CORE_DATABASE_TRACE_BEGIN = 1,     /* a transaction started (autocommit off) */
    VORN_CORE_DATABASE_TRACE_COMMIT = 2,    /* the transaction committed */
    VORN_CORE_DATABASE_TRACE_ROLLBACK = 3,  /* the transaction rolled back */
};

/* connection: the pool's index of the connection; sql and params only for a statement; elapsed_ns:
 * how long the statement's execution or the transaction's end took (0 for a start, and while the step
 * cost counters are off). Called on the thread that holds the connection, after the statement or
 * transaction call succeeded. */
typedef void (*vorn_core_database_tracer)(void *user, uint32_t connection, vorn_core_database_trace_event event,
                                          const char *sql, const vorn_core_database_traced_param *params,
                                          uint32_t count, uint64_t elapsed_ns);

struct vorn_core_database_connection;
/* The index a tracer names the connection by. */
uint32_t vorn_core_database_connection_number(const vorn_core_database_connection *connection);

/* Sets the observer (null: none); the caller makes sure no statement runs while it changes. */
void vorn_core_database_set_tracer(vorn_core_database_tracer tracer, void *user);

#endif
