/* The pool's connections: taking and giving back, statements, transactions,
 * diagnostics, and connecting again after the link to the database broke. */
#include <cstdio>
#include <cstring>

#include "valt_vorn_cost.h"
#include "vorn_core_database_internal.h"

namespace {

/* The first diagnostic message of the last diagnostics this thread logged. */
thread_local char last_message[512];

// Only these two results count as success. SQL_SUCCESS_WITH_INFO does not, so a caller that tests
// with this function takes its failure path for it and, in most places here, logs the diagnostics
// that came with it.
bool odbc_ok(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_NO_DATA;
}

/* SQLSTATE classes of a lost link: connection exceptions (08) and the
 * server's operator interventions (57P: shut down, crashed, cannot connect now). */
bool link_lost(const char *sqlstate)
{
    // Only the leading characters are compared, so the whole class matches. "08006" and "57P01"
    // tell of a lost link, while "57014", a cancelled query, does not, because its third character
    // is 0 and the connection is still usable.
    return (sqlstate[0] == '0' && sqlstate[1] == '8') ||
           (sqlstate[0] == '5' && sqlstate[1] == '7' && sqlstate[2] == 'P');
}

/* Logs every diagnostic record of the handle; true when one tells of a lost link. */
bool log_diagnostics(SQLSMALLINT handle_type, SQLHANDLE handle)
{
    // The type is SQLSMALLINT because SQLGetDiagRec takes the buffer length in that type. The room
    // includes the terminating zero, so at most 511 characters of a message are kept.
    constexpr SQLSMALLINT message_room = 512;
    constexpr size_t chunk = 189;
    bool lost = false;
    // Emptied before the first record is read, so that a handle without diagnostics does not leave
    // the text of an earlier failure behind. An empty text makes mark_broken fall back to its own
    // wording.
    last_message[0] = '\0';
    // ODBC numbers diagnostic records from 1. The loop runs on after a lost link was found, so
    // that the remaining records are logged too.
    for (SQLSMALLINT record = 1;; ++record) {
        SQLCHAR sqlstate[6] = {0};
        SQLINTEGER native = 0;
        SQLCHAR message[message_room] = {0};
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRec(handle_type, handle, record, sqlstate, &native, message, message_room, &length);
        // The regular way out: the handle has no record with this number. Other unexpected results
        // are logged and also end the loop, as asking for the next record could go on without end.
        if (rc == SQL_NO_DATA)
            break;
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
            VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, rc, "vorn_core_database_log_sql_diag_rec: SQLGetDiagRec failed");
            break;
        }
        if (rc == SQL_SUCCESS_WITH_INFO)
            VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, 0,
                                   "vorn_core_database_log_sql_diag_rec: SQL error message was truncated by %d chars",
                                   length - message_room);
        VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, 0, "vorn_core_database_log_sql_diag_rec: SQL state: %s (message follows)",
                               reinterpret_cast<const char *>(sqlstate));
        const char *text = reinterpret_cast<const char *>(message);
        size_t total = strnlen(text, message_room - 1);
        // Only the first record is remembered, because ODBC puts the most important record first.
        // Later ones reach the log but not last_message.
        if (record == 1)
            snprintf(last_message, sizeof last_message, "%s", text);
        // A long message is split over several log lines. A text of 400 characters gives pieces of
        // 189, 189 and 22. An empty text gives no line here, only the SQLSTATE line above.
        for (size_t at = 0; at < total; at += chunk)
            VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, 0, "%.*s", static_cast<int>(total - at < chunk ? total - at : chunk),
                                   text + at);
        lost = lost || link_lost(reinterpret_cast<const char *>(sqlstate));
    }
    return lost;
}

/* The driver's own view: after a failed call it knows whether the link is gone,
 * also where the SQLSTATE does not tell (a statement inside a transaction). */
bool connection_dead(SQLHDBC handle)
{
    // Preset to "not dead", and a failed query of the attribute also answers false, so a
    // connection is treated as broken only when the driver positively says so.
    SQLUINTEGER dead = SQL_CD_FALSE;
    SQLRETURN rc = SQLGetConnectAttr(handle, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    return odbc_ok(rc) && dead == SQL_CD_TRUE;
}

/* The link of a connection broke.  The first connection to find the database
 * gone says so, once, until one connects again.  A connection left idle through
 * an outage finds its dead link only after another has connected again: that
 * loss was already reported, and the database is not gone again. */
void mark_broken(vorn_core_database_connection *connection)
{
    // Set before and apart from the report, so every connection that loses its link is reconnected
    // later, whether or not it is the one that logs the loss.
    connection->broken = 1;
    // Suppose recoveries is 0 and the link breaks. The first connection turns link_lost from 0 to
    // 1 and logs; others find 1 and stay silent. When one reconnects, recoveries becomes 1. A
    // connection that slept through the outage still has recovery 0, so its late failure does not
    // match and is not reported as a new loss.
    if (connection->manager && connection->recovery == connection->manager->recoveries.load() &&
        connection->manager->link_lost.exchange(1) == 0)
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "the connection to the database was lost (%s)",
                               last_message[0] ? last_message : "the driver reports the connection dead");
}

/* A statement entry of the connection without a handle, not yet in a list; null (logged) when
 * there is no memory. */
vorn_core_database_statement *new_entry(vorn_core_database_connection *connection, const void *key,
                                        const char *function)
{
    // The memory comes from a plain allocation, so no constructor runs and the fields are given
    // their start values by hand below. A field added to the structure needs its line here too.
    auto *entry = static_cast<vorn_core_database_statement *>(valt_rtos_mem_alloc(sizeof(vorn_core_database_statement)));
    if (!entry) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, VALT_ERR_NO_MEMORY, "%s: could not allocate statement structure",
                               function);
        return nullptr;
    }
    entry->connection = connection;
    entry->number = connection->statement_count;
    entry->handle = SQL_NULL_HSTMT;
    entry->in_use = 0;
    entry->executed = 0;
    entry->next = nullptr;
    entry->key = key;
    entry->prepared = 0;
    entry->text = nullptr;
    entry->row_array = 0;
    entry->kept = nullptr;
    return entry;
}

/* Frees a kept entry's handle and the entry; false when the handle would not go. */
bool free_kept_entry(vorn_core_database_statement *entry)
{
    // The handle is read before the entry is freed, and the entry goes even when the driver
    // refuses the handle. After this call the caller must not touch the entry, whatever the
    // result.
    SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_STMT, entry->handle);
    valt_rtos_mem_free(entry->text);
    valt_rtos_mem_free(entry);
    return odbc_ok(rc);
}

/* The manager must exist and be started for the pool and transactions. */
int check_started(void)
{
    vorn_core_database_manager *manager = vorn_core_database_get_manager();
    uint32_t state = 0;
    // A missing manager, a failed state query and any state other than 1 all give the same
    // VALT_ERR_STATE, so callers cannot tell them apart.
    if (!manager || valt_vorn_core_common_manager_get_state(&manager->header, &state) != 0 || state != 1)
        return VALT_ERR_STATE;
    return 0;
}

/* No statement of the connection, prepared ones included, is taken. */
bool no_statement_in_use(const vorn_core_database_connection *connection)
{
    // Both lists must be walked, since a prepared entry can be taken on its own or through the
    // kept pointer of an ordinary statement. One taken entry in either list is enough to hold back
    // a reconnect.
    for (const vorn_core_database_statement *list : {connection->statements, connection->prepared})
        for (const vorn_core_database_statement *s = list; s; s = s->next)
            if (s->in_use)
                return false;
    return true;
}

// Returns 0 or the raw ODBC result, not a VALT_ERR code, so callers only test for nonzero and
// return their own error. A failure also goes through the connection diagnostics, which may mark
// the connection broken.
int set_autocommit(vorn_core_database_connection *connection, bool on)
{
    // The attribute is an integer, so its value travels inside the pointer argument itself and is
    // not read from memory.
    SQLRETURN rc = SQLSetConnectAttr(connection->handle, SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF),
                                     SQL_IS_UINTEGER);
    if (odbc_ok(rc))
        return 0;
    vorn_core_database_connection_diagnostics(connection);
    return rc;
}

/* A connection whose link broke is connected again once nothing of it is in
 * use: no transaction (it was lost with the link) and no statement handle. */
void reconnect_if_broken(vorn_core_database_connection *connection)
{
    // Inside a transaction the reconnect must wait: a new session would start without the earlier
    // work of the transaction, and later statements would run as if it were still there.
    // end_transaction clears the flag, and the next use of the connection gets here again.
    if (!connection->broken || connection->in_transaction || !no_statement_in_use(connection))
        return;
    /* what was prepared went with the server's session */
    (void)vorn_core_database_drop_prepared_statements(connection);
    // This comes after the prepared entries were dropped, because SQLDisconnect frees the
    // statement handles left on the connection. Dropping the entries afterwards would free handles
    // that are no longer valid.
    SQLDisconnect(connection->handle); /* always succeeds on a dead link */
    if (vorn_core_database_connect(connection->manager, connection->handle, "vorn_core_database_reconnect",
                                   connection->number) != 0)
        return; /* still broken: the next use tries again */
    // Cleared before autocommit is set, because a failure there runs the diagnostics and may mark
    // the connection broken again. Clearing it afterwards would wipe out that finding.
    connection->broken = 0;
    // A transaction that died with the link left autocommit off, and end_transaction does not turn
    // it on again on a broken connection. Doing it here keeps the rule that autocommit is off only
    // for a transaction.
    if (set_autocommit(connection, true) != 0)
        VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE,
                               "vorn_core_database_reconnect: could not enable autocommit for connection %u",
                               connection->number);
    VORN_CORE_DATABASE_LOG(VALT_LOG_DEBUG, 0, "vorn_core_database_reconnect: connection %u connected again",
                           connection->number);
    // Several connections may reconnect at the same time. The exchange lets just one of them see
    // the 1, so the recovery is counted and announced once per outage.
    if (connection->manager->link_lost.exchange(0) == 1) {
        connection->manager->recoveries.fetch_add(1);
        VORN_CORE_DATABASE_LOG(VALT_LOG_INFO, 0, "the connection to the database is back");
    }
    // Taken by each connection that reconnects, not just by the one that announced the recovery.
    // From here on a new break of this connection counts as a new loss and may be reported.
    connection->recovery = connection->manager->recoveries.load();
}

/* Ends the open transaction; on a broken link the transaction is gone, so a
 * commit fails (-500) and a rollback succeeds, and either leaves the
 * connection out of the transaction so that it can be connected again. */
int end_transaction(vorn_core_database_connection *connection, const char *function, SQLSMALLINT completion)
{
    bool commit = completion == SQL_COMMIT;
    int result = 0;
    /* a commit on a lost link answers success and commits nothing */
    if (!connection->broken && connection_dead(connection->handle))
        mark_broken(connection);
    // SQLEndTran is tried only on a link believed to be alive. If it fails and the diagnostics
    // then find the link lost, control falls through to the broken case below instead of returning
    // with the transaction open.
    if (!connection->broken) {
        const uint64_t started = valt_vorn_cost_start(VALT_VORN_COST_COMMIT);
        SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, connection->handle, completion);
        valt_vorn_cost_end(VALT_VORN_COST_COMMIT, started);
        if (!odbc_ok(rc)) {
            vorn_core_database_connection_diagnostics(connection);
            if (!connection->broken) {
                VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, rc, "%s: could not %s transaction", function,
                                       commit ? "commit" : "rollback");
                // Returned before in_transaction is cleared and before any statement is freed, so
                // on a live link the caller can still roll back.
                return VALT_ERR_FAILURE; /* still open: the caller decides */
            }
        } else {
            vorn_core_database_trace(connection, commit ? VORN_CORE_DATABASE_TRACE_COMMIT
                                                        : VORN_CORE_DATABASE_TRACE_ROLLBACK,
                                     nullptr, nullptr, 0, started);
        }
    }
    // Only a commit is turned into an error. For a rollback the lost link has already had the
    // wanted effect, so result stays 0.
    if (connection->broken && commit) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE,
                               "%s: could not commit transaction, connection %u lost", function, connection->number);
        result = VALT_ERR_FAILURE;
    }
    // Must come before the statements are freed, because vorn_core_database_free_statement returns
    // at once while a transaction is open and the handles would stay taken.
    connection->in_transaction = 0;
    int rc = vorn_core_database_free_statement(connection);
    if (rc != 0) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, rc, "%s: vorn_core_database_free_statements failed", function);
        return VALT_ERR_FAILURE;
    }
    // Skipped on a broken link, where the driver could not carry it out; reconnect_if_broken turns
    // autocommit on after connecting again.
    if (!connection->broken && set_autocommit(connection, true) != 0) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: could not enable autocommit", function);
        return VALT_ERR_FAILURE;
    }
    return result;
}

/* The checks of the pool and transaction calls: the started manager, then the
 * argument (null_result when it is null); commit and rollback test the
 * argument first. */
int check_call(const void *argument, int null_result, bool argument_first = false)
{
    // The order decides which error is seen when both checks would fail. With a null argument and
    // a stopped manager, commit and rollback answer null_result, the other calls VALT_ERR_STATE.
    if (argument_first && !argument)
        return null_result;
    int rc = check_started();
    if (rc != 0)
        return rc;
    return argument ? 0 : null_result;
}

} // namespace

// Only logs. The finding about a lost link is dropped, so a handle passed here never gets its
// connection marked broken; the two diagnostics functions below do that.
void vorn_core_database_log_sql_diag_rec(SQLSMALLINT handle_type, SQLHANDLE handle)
{
    (void)log_diagnostics(handle_type, handle);
}

// Logs first and judges afterwards, since mark_broken quotes the message that the logging stored.
// The driver is asked only when no SQLSTATE told of a loss. A statement without a connection is
// just logged.
void vorn_core_database_statement_diagnostics(const vorn_core_database_statement *statement)
{
    bool lost = log_diagnostics(SQL_HANDLE_STMT, vorn_core_database_handle_of(statement));
    vorn_core_database_connection *connection = statement->connection;
    if (connection && (lost || connection_dead(connection->handle)))
        mark_broken(connection);
}

// Answers the same question as the diagnostics above but without side effects of its own: nothing
// is logged, last_message stays as it was and the connection is not marked.
bool vorn_core_database_statement_link_lost(const vorn_core_database_statement *statement)
{
    const SQLHSTMT handle = vorn_core_database_handle_of(statement);
    for (SQLSMALLINT record = 1;; ++record) {
        SQLCHAR sqlstate[6] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        // No message buffer is passed because only the SQLSTATE matters. A driver may answer that
        // with SQL_SUCCESS_WITH_INFO, so both success results go on to the next record and
        // everything else ends the loop.
        SQLRETURN rc = SQLGetDiagRec(SQL_HANDLE_STMT, handle, record, sqlstate, &native, nullptr, 0, &length);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
            break;
        if (link_lost(reinterpret_cast<const char *>(sqlstate)))
            return true;
    }
    return statement->connection && connection_dead(statement->connection->handle);
}

// For failures reported on the connection handle. That includes a failed SQLAllocHandle for a
// statement, whose diagnostics ODBC keeps on the connection because no statement handle exists
// yet.
void vorn_core_database_connection_diagnostics(vorn_core_database_connection *connection)
{
    if (log_diagnostics(SQL_HANDLE_DBC, connection->handle) || connection_dead(connection->handle))
        mark_broken(connection);
}

// Never null, but may be empty. The buffer belongs to the calling thread and is overwritten by its
// next logged diagnostics, so a caller that needs the text for longer must copy it.
const char *vorn_core_database_last_message(void)
{
    return last_message;
}

int valt_vorn_core_database_get_connection(vorn_core_database_connection **connection)
{
    int rc = check_call(connection, VALT_ERR_INVALID);
    if (rc != 0)
        return rc;
    vorn_core_database_manager *manager = vorn_core_database_get_manager();
    void *item = nullptr;
    uint32_t size = 0;
    // Does not wait: when the queue has no connection to give, the caller gets VALT_ERR_FAILURE at
    // once.
    rc = valt_rtos_queue_get(manager->connection_queue, &item, sizeof item, &size, VALT_RTOS_NO_WAIT);
    if (rc != 0) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, rc,
                               "valt_vorn_core_database_get_connection: could not get connection from queue");
        return VALT_ERR_FAILURE;
    }
    vorn_core_database_connection *taken = static_cast<vorn_core_database_connection *>(item);
    taken->held.store(1);
    // The result is not checked. A connection that could not be connected again is still handed
    // out with success, and each later use that calls reconnect_if_broken makes another attempt.
    reconnect_if_broken(taken);
    *connection = taken;
    return 0;
}

int vorn_core_database_give_back(vorn_core_database_manager *manager, vorn_core_database_connection *connection,
                                 const char *function)
{
    uintptr_t first = reinterpret_cast<uintptr_t>(manager->connections);
    uintptr_t at = reinterpret_cast<uintptr_t>(connection);
    // The pointer must fall on the start of an element of the manager's array. With 4 connections
    // of 200 bytes, offset 400 is the third one, 450 lies inside an element and 800 is past the
    // end. Only then is held touched, so a foreign pointer is never dereferenced.
    bool ours = at >= first && at < first + manager->num_connections * sizeof *connection &&
                (at - first) % sizeof *connection == 0;
    // The exchange makes giving back a one-time act: of two calls for the same connection, the
    // second finds 0 and is refused, so the queue cannot hold it twice. It has to happen before
    // the put, as another thread may take the connection as soon as it is queued.
    if (!ours || connection->held.exchange(0) != 1) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: %s", function,
                               ours ? "connection is already in the pool" : "not a connection of the pool");
        return VALT_ERR_INVALID;
    }
    if (connection->in_transaction) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, VALT_ERR_TRANSACTION,
                               "%s: connection %u given back with an open transaction, rolled back", function,
                               connection->number);
        (void)end_transaction(connection, function, SQL_ROLLBACK);
    }
    void *item = connection;
    int rc = valt_rtos_queue_put(manager->connection_queue, &item, sizeof item, VALT_RTOS_NO_WAIT);
    if (rc != 0) {
        // The connection did not reach the queue, so it counts as taken again and the caller may
        // try once more.
        connection->held.store(1);
        VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, rc, "%s: could not put connection on queue", function);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

int valt_vorn_core_database_free_connection(vorn_core_database_connection *connection)
{
    int rc = check_call(connection, VALT_ERR_NULL);
    if (rc != 0)
        return rc;
    return vorn_core_database_give_back(vorn_core_database_get_manager(), connection,
                                        "valt_vorn_core_database_free_connection");
}

int vorn_core_database_get_statement(vorn_core_database_connection *connection,
                                     vorn_core_database_statement **statement)
{
    reconnect_if_broken(connection);
    vorn_core_database_statement *entry = connection->statements;
    // A freed entry stays in the list for reuse. Only when all are taken is a new one made, so the
    // list grows to the largest number of statements taken at once.
    while (entry && entry->in_use)
        entry = entry->next;
    bool made = false;
    if (!entry) {
        entry = new_entry(connection, nullptr, "vorn_core_database_get_statement");
        if (!entry)
            return VALT_ERR_FAILURE;
        made = true;
    }
    entry->in_use = 1;
    entry->executed = 0;
    entry->kept = nullptr;
    // vorn_core_database_free_statement frees the handle but keeps the entry, so a reused entry
    // normally gets a new handle here, just as a new one does.
    if (entry->handle == SQL_NULL_HSTMT) {
        SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, connection->handle, &entry->handle);
        if (!odbc_ok(rc)) {
            vorn_core_database_connection_diagnostics(connection);
            VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, rc,
                                   "vorn_core_database_get_statement: SQLAllocHandle failed for statement handle");
            entry->handle = SQL_NULL_HSTMT;
            entry->in_use = 0;
            // A new entry is not in the list yet and must be freed here. An old one stays listed,
            // untaken and without a handle, ready for the next try.
            if (made)
                valt_rtos_mem_free(entry);
            return VALT_ERR_FAILURE;
        }
    }
    if (made) {
        entry->next = connection->statements;
        connection->statements = entry;
        ++connection->statement_count;
    }
    *statement = entry;
    return 0;
}

int vorn_core_database_get_prepared_statement(vorn_core_database_connection *connection, const void *key,
                                              vorn_core_database_statement **statement)
{
    reconnect_if_broken(connection);
    vorn_core_database_statement *entry = connection->prepared;
    // The key is compared by address, not by content. A taken entry is passed over, so using the
    // same key again before the first use is released gets a second entry with its own handle.
    while (entry && (entry->key != key || entry->in_use))
        entry = entry->next;
    if (!entry) {
        entry = new_entry(connection, key, "vorn_core_database_get_prepared_statement");
        if (!entry)
            return VALT_ERR_FAILURE;
        SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, connection->handle, &entry->handle);
        if (!odbc_ok(rc)) {
            vorn_core_database_connection_diagnostics(connection);
            VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, rc,
                                   "vorn_core_database_get_prepared_statement: SQLAllocHandle failed for statement "
                                   "handle");
            valt_rtos_mem_free(entry);
            return VALT_ERR_FAILURE;
        }
        entry->next = connection->prepared;
        connection->prepared = entry;
    }
    entry->in_use = 1;
    entry->executed = 0;
    *statement = entry;
    return 0;
}

// Closes the cursor and drops the bindings but keeps the handle, so what was prepared on it can be
// executed again. Without the reset, the handle would still point to parameter and column buffers
// of the finished call.
void vorn_core_database_release_prepared_statement(vorn_core_database_statement *statement)
{
    SQLFreeStmt(statement->handle, SQL_CLOSE);
    SQLFreeStmt(statement->handle, SQL_RESET_PARAMS);
    if (statement->executed)
        SQLFreeStmt(statement->handle, SQL_UNBIND);
    if (statement->row_array) {
        /* the attributes point into the frame of the read that set them */
        (void)vorn_core_database_clear_result_row_binding_attributes(statement);
        statement->row_array = 0;
    }
    statement->in_use = 0;
}

void vorn_core_database_release_kept_statement(vorn_core_database_statement *statement)
{
    // The kept entry belongs to the connection's prepared list and goes back there. Clearing the
    // pointer makes a second call do nothing.
    if (statement->kept) {
        vorn_core_database_release_prepared_statement(statement->kept);
        statement->kept = nullptr;
    }
}

// Frees the prepared entries even when they are taken, so the caller must make sure that none is
// in use; reconnect_if_broken checks this first. A handle that fails to go does not stop the loop,
// it only changes the result.
int vorn_core_database_drop_prepared_statements(vorn_core_database_connection *connection)
{
    int result = 0;
    // Cut before anything is freed, as these pointers lead to entries that are about to vanish.
    for (vorn_core_database_statement *entry = connection->statements; entry; entry = entry->next)
        entry->kept = nullptr;
    connection->kept_texts = 0;
    while (vorn_core_database_statement *entry = connection->prepared) {
        connection->prepared = entry->next;
        // Copied for the log line, because the entry itself is gone when free_kept_entry returns.
        const uint32_t number = entry->number;
        if (!free_kept_entry(entry)) {
            VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE,
                                   "vorn_core_database_drop_prepared_statements: SQLFreeHandle failed on statement %u "
                                   "for connection %u",
                                   number, connection->number);
            result = VALT_ERR_FAILURE;
        }
    }
    return result;
}

int vorn_core_database_free_statement(vorn_core_database_connection *connection)
{
    // While a transaction is open this does nothing and reports success. The statements stay taken
    // until end_transaction clears the flag and calls here again.
    if (connection->in_transaction)
        return 0;
    // Works on all taken ordinary statements of the connection, not on a single one, and stops at
    // the first handle that fails, leaving that entry and those after it as they are.
    for (vorn_core_database_statement *entry = connection->statements; entry; entry = entry->next) {
        if (!entry->in_use)
            continue;
        vorn_core_database_release_kept_statement(entry);
        SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_STMT, entry->handle);
        if (!odbc_ok(rc)) {
            vorn_core_database_statement_diagnostics(entry);
            VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, rc,
                                   "vorn_core_database_free_statement: SQLFreeHandle failed on statement %u for "
                                   "connection %u",
                                   entry->number, connection->number);
            return VALT_ERR_FAILURE;
        }
        entry->handle = SQL_NULL_HSTMT;
        entry->in_use = 0;
    }
    return 0;
}

int valt_vorn_core_database_start_transaction(vorn_core_database_connection *connection)
{
    int rc = check_call(connection, VALT_ERR_INVALID);
    if (rc != 0)
        return rc;
    if (connection->in_transaction)
        return VALT_ERR_TRANSACTION;
    // Has to come before autocommit is switched off, since the new session starts with it on, and
    // before in_transaction is set, which would block the reconnect.
    reconnect_if_broken(connection);
    rc = set_autocommit(connection, false);
    if (rc != 0) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, rc, "valt_vorn_core_database_start_transaction: could not disable "
                                                     "autocommit");
        return VALT_ERR_FAILURE;
    }
    // ODBC has no call to begin a transaction: with autocommit off, the next statement opens it.
    // The flag is set only after that switch succeeded, so a failure leaves the connection
    // outside.
    connection->in_transaction = 1;
    vorn_core_database_trace(connection, VORN_CORE_DATABASE_TRACE_BEGIN, nullptr, nullptr, 0, 0);
    return 0;
}

int valt_vorn_core_database_check_transaction(vorn_core_database_connection *connection, uint8_t *open)
{
    int rc = check_call(connection, VALT_ERR_INVALID);
    if (rc != 0)
        return rc;
    // A null open gives VALT_ERR_NULL, a null connection VALT_ERR_INVALID.
    if (!open)
        return VALT_ERR_NULL;
    *open = connection->in_transaction;
    return 0;
}

// Shared by commit and rollback. Without an open transaction it returns VALT_ERR_TRANSACTION and
// leaves the connection untouched.
static int finish_transaction(vorn_core_database_connection *connection, const char *function, SQLSMALLINT completion)
{
    int rc = check_call(connection, VALT_ERR_INVALID, true);
    if (rc != 0)
        return rc;
    if (!connection->in_transaction)
        return VALT_ERR_TRANSACTION;
    return end_transaction(connection, function, completion);
}

int valt_vorn_core_database_commit_transaction(vorn_core_database_connection *connection)
{
    return finish_transaction(connection, __func__, SQL_COMMIT);
}

int valt_vorn_core_database_rollback_transaction(vorn_core_database_connection *connection)
{
    return finish_transaction(connection, __func__, SQL_ROLLBACK);
}

// Joins a transaction the caller already has open, or opens its own. opened_ remembers which, and
// end and fail commit or roll back only when it is set, so an outer transaction stays under its
// owner's control.
int vorn_core_database_composite::begin()
{
    uint8_t open = 0;
    if (valt_vorn_core_database_check_transaction(connection_, &open) != 0) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: valt_vorn_core_database_check_transaction failed",
                               wrapper_);
        return VALT_ERR_FAILURE;
    }
    if (!open) {
        if (valt_vorn_core_database_start_transaction(connection_) != 0) {
            VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE,
                                   "%s: valt_vorn_core_database_start_transaction failed", wrapper_);
            return VALT_ERR_FAILURE;
        }
        opened_ = true;
    }
    return 0;
}

int vorn_core_database_composite::end()
{
    // Inside an open transaction, the normal case after begin, this returns 0 without freeing. The
    // handles then go when the commit below, or the owner of the outer transaction, ends it.
    if (vorn_core_database_free_statement(connection_) != 0) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: vorn_core_database_free_statements failed",
                               wrapper_);
        if (opened_)
            (void)valt_vorn_core_database_rollback_transaction(connection_);
        return VALT_ERR_FAILURE;
    }
    if (opened_ && valt_vorn_core_database_commit_transaction(connection_) != 0) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE,
                               "%s: valt_vorn_core_database_commit_transaction failed", wrapper_);
        /* never leave the transaction this operation opened behind */
        uint8_t open = 0;
        // After a failed commit on a live link the transaction is still open and is rolled back.
        // If the link was lost, end_transaction has already cleared the flag, open is 0 and
        // nothing is left to undo.
        if (valt_vorn_core_database_check_transaction(connection_, &open) == 0 && open)
            (void)valt_vorn_core_database_rollback_transaction(connection_);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

// Logs the given rc but always returns VALT_ERR_FAILURE, so a step can return this call's result
// directly. In an outer transaction nothing is rolled back here; its owner has to act on the
// error.
int vorn_core_database_composite::fail(const char *name, int rc)
{
    VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, rc, "%s: %s failed", wrapper_, name);
    (void)vorn_core_database_free_statement(connection_);
    if (opened_)
        (void)valt_vorn_core_database_rollback_transaction(connection_);
    return VALT_ERR_FAILURE;
}

int vorn_core_database_connection_keep_alive(vorn_core_database_statement *statement)
{
    vorn_core_database_params none;
    // A query without tables or parameters: it depends on no schema and still needs an answer from
    // the server.
    return vorn_core_database_execute(statement, __func__, "SELECT 1", none);
}

int valt_vorn_core_database_connection_keep_alive(vorn_core_database_connection *connection)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_connection_keep_alive, VORN_CORE_DATABASE_PASS_NONE);
}
