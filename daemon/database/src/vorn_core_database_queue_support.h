/* Small additions to the database layer's facility, shared by the operations
 * of the managers' queues (peering, rediscovery, autoconfiguration, downloads,
 * sessions, event logs, lockdown): wrappers whose checks go beyond "every
 * pointer is required", the refusal of texts that overrun their field, and a
 * multi-row read that keeps each row's indicator words. */
#ifndef VORN_CORE_DATABASE_QUEUE_SUPPORT_H
#define VORN_CORE_DATABASE_QUEUE_SUPPORT_H

#include <cstring>
#include <initializer_list>

#include "vorn_core_database_internal.h"

/* A text argument and the room of its field. */
struct vorn_core_database_text_arg {
    const char *text;
    size_t room;
    const char *label;
};

/* A text whose field of room bytes holds no NUL would be sent with bytes past
 * its end: refused (-501, logged), never cut.  -502 for a null text. */
inline int vorn_core_database_check_texts(const char *wrapper,
                                          std::initializer_list<vorn_core_database_text_arg> texts)
{
    for (const vorn_core_database_text_arg &arg : texts) {
        if (!arg.text)
            return VALT_ERR_NULL;
        if (strnlen(arg.text, arg.room) == arg.room) {
            VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: %s longer than %u characters", wrapper,
                                   arg.label, static_cast<unsigned>(arg.room - 1));
            return VALT_ERR_INVALID;
        }
    }
    return 0;
}

/* -502 when any of the pointers is null, else 0. */
template <typename... Pointers>
int vorn_core_database_required(const Pointers *...pointers)
{
    bool any = false;
    (void)std::initializer_list<int>{(any = any || pointers == nullptr, 0)...};
    return any ? VALT_ERR_NULL : 0;
}

/* The wrapper of an operation whose argument checks are its own: -501 for a
 * null connection, then check() (0 to go on, else its result), then the
 * worker on a statement of its own. */
template <typename Check, typename Work>
int vorn_core_database_call_checked(vorn_core_database_connection *connection, const char *wrapper,
                                    const char *worker, vorn_core_database_pass pass, Check &&check, Work &&work)
{
    if (!connection)
        return VALT_ERR_INVALID;
    int rc = check();
    if (rc != 0)
        return rc;
    return vorn_core_database_run(connection, wrapper, worker, pass, std::forward<Work>(work));
}

/* The simple wrapper of an operation whose texts must fit their fields:
 * -501 null connection, -502 a null pointer argument, then texts(wrapper)
 * (0, or -501 for a text that overruns its field), then the worker. */
template <typename Texts, typename... Params, typename... Args>
int vorn_core_database_call_with_texts(vorn_core_database_connection *connection, const char *wrapper,
                                       const char *worker_name, int (*worker)(vorn_core_database_statement *, Params...),
                                       vorn_core_database_pass pass, Texts &&texts, Args &&...args)
{
    return vorn_core_database_call_checked(
        connection, wrapper, worker_name, pass,
        [&] { return vorn_core_database_any_null(args...) ? VALT_ERR_NULL : texts(wrapper); },
        [&](vorn_core_database_statement *statement) { return worker(statement, args...); });
}

#define VORN_CORE_DATABASE_CALL_WITH_TEXTS(connection, worker, pass, texts, ...) \
    vorn_core_database_call_with_texts((connection), "valt_" #worker, #worker, worker, (pass), (texts), __VA_ARGS__)

/* The order of a target identifier's three columns in a statement's row. */
enum vorn_core_database_target_order {
    VORN_CORE_DATABASE_MAC_TYPE_ID, /* mac_address, target type, unique_id_string */
    VORN_CORE_DATABASE_TYPE_MAC_ID, /* target type, mac_address, unique_id_string */
};

/* Adds the three columns of a target identifier read back into *target_id. */
inline vorn_core_database_columns &vorn_core_database_target_columns(vorn_core_database_columns &columns,
                                                                     vorn_core_target_id *target_id,
                                                                     vorn_core_database_target_order order)
{
    if (order == VORN_CORE_DATABASE_TYPE_MAC_ID)
        columns.int32(&target_id->target_type, "target_id->target_type");
    columns.text(target_id->mac_address, sizeof target_id->mac_address, "target_id->mac_address");
    if (order == VORN_CORE_DATABASE_MAC_TYPE_ID)
        columns.int32(&target_id->target_type, "target_id->target_type");
    return columns.text(target_id->unique_id_string, sizeof target_id->unique_id_string,
                        "target_id->unique_id_string");
}

/* A read of the first row of a statement that names a target and nothing
 * else; -510 when there is no row. */
inline int vorn_core_database_fetch_target(vorn_core_database_statement *statement, const char *worker,
                                           const char *sql, const vorn_core_database_param_list &params,
                                           vorn_core_target_id *target_id, vorn_core_database_target_order order)
{
    vorn_core_database_columns columns;
    vorn_core_database_target_columns(columns, target_id, order);
    return vorn_core_database_fetch_one(statement, worker, sql, params, columns,
                                        VORN_CORE_DATABASE_NO_ROW_IS_NOT_FOUND);
}

/* A multi-row read whose rows come back whole: Row is the buffer row itself,
 * its record part first and its K indicator words (member indicator) last,
 * so that the caller can tell NULL columns apart after the read. */
template <typename Row, size_t K>
int vorn_core_database_fetch_whole_rows(vorn_core_database_statement *statement, const char *worker, const char *sql,
                                        const vorn_core_database_param_list &params,
                                        const vorn_core_database_row_column (&columns)[K], uint32_t rows_per_fetch,
                                        Row **rows, uint32_t *count)
{
    static_assert(std::is_trivially_copyable<Row>::value, "rows are copied bytewise");
    static_assert(offsetof(Row, indicator) + sizeof(SQLLEN) * K == sizeof(Row),
                  "the indicator words must end the row");
    void *array = nullptr;
    int rc = vorn_core_database_fetch_row_array(statement, worker, sql, params, columns, K, sizeof(Row), sizeof(Row),
                                                rows_per_fetch, &array, count);
    if (rc == 0)
        *rows = static_cast<Row *>(array);
    return rc;
}

#endif
