/* The observer of what the layer has the database do (vorn_core_database_trace.h). */
#include <time.h>

#include <atomic>

#include "vorn_core_database_internal.h"

namespace {

// Hands database actions to one process-wide callback, or to nobody while that callback is null.
// The statement variant copies its parameter descriptions into a plain array and passes them to
// the general call, which adds the elapsed time and runs the callback on the calling thread.
std::atomic<vorn_core_database_tracer> g_tracer{nullptr};
std::atomic<void *> g_user{nullptr};

} // namespace

void vorn_core_database_set_tracer(vorn_core_database_tracer tracer, void *user)
{
    // The user pointer goes first: the release store below pairs with the acquire load in the
    // trace call, so a thread that sees the new tracer also sees this pointer.
    g_user.store(user, std::memory_order_relaxed);
    g_tracer.store(tracer, std::memory_order_release);
}

bool vorn_core_database_tracing(void)
{
    return g_tracer.load(std::memory_order_relaxed) != nullptr;
}

uint32_t vorn_core_database_connection_number(const vorn_core_database_connection *connection)
{
    return connection ? connection->number : 0;
}

void vorn_core_database_trace(const vorn_core_database_connection *connection, vorn_core_database_trace_event event,
                              const char *sql, const vorn_core_database_traced_param *params, uint32_t count,
                              uint64_t started)
{
    vorn_core_database_tracer tracer = g_tracer.load(std::memory_order_acquire);
    if (!tracer)
        return;
    uint64_t elapsed = 0;
    // A start of 0 means untimed and is reported as 0 elapsed.
    if (started != 0) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now); /* the step counters' clock */
        // In nanoseconds: 2 s and 5 ns on the clock with a start of 1999999999 give 6.
        elapsed = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec) - started;
    }
    tracer(g_user.load(std::memory_order_relaxed), vorn_core_database_connection_number(connection), event, sql,
           params, count, elapsed);
}

void vorn_core_database_trace_statement(const vorn_core_database_statement *statement, const char *sql,
                                        const vorn_core_database_param_list &params, uint64_t started)
{
    if (!vorn_core_database_tracing())
        return;
    vorn_core_database_traced_param traced[vorn_core_database_max_params];
    uint32_t count = 0;
    // Parameters beyond the array's size are left out of the trace.
    for (; count < params.count && count < vorn_core_database_max_params; ++count) {
        const vorn_core_database_param &p = params.items[count];
        traced[count] = {p.c_type, p.sql_type, p.column_size, p.indicator, p.value};
    }
    vorn_core_database_trace(statement->connection, VORN_CORE_DATABASE_TRACE_STATEMENT, sql, traced, count, started);
}
