/* The database manager: ODBC environment, DBMS check, its configuration
 * section, the pool, its periodic event-log maintenance and its life cycle. */
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "vorn_core_cause.h"
#include "vorn_core_database_internal.h"

namespace {

constexpr uint32_t database_manager_id = VORN_CORE_MANAGER_DATABASE;
// Two minutes between checks. The timer only asks whether a flush is due, so a flush runs at the
// first tick after it falls due, up to about two minutes late.
constexpr uint32_t timer_period_ms = 120000u;

// An expiry posts event_timer_expired. Its step, timer_expired, asks the database whether a flush
// is due and, if so, posts event_event_log_flush, whose step deletes the expired records. The two
// values must stay distinct, because find_step picks the step by them.
constexpr uint32_t event_timer_expired = 1;
constexpr uint32_t event_event_log_flush = 4;

// The names are compared byte for byte with what the driver reports, so spelling and case matter.
// The end of the table is marked by the null name and not by the id, since 0 is also the id of the
// first row.
const vorn_core_database_dbms dbms_table[] = {
    {0, "MySQL"},
    {1, "PostgreSQL"},
    {0, nullptr},
};

// SQL_SUCCESS_WITH_INFO is not accepted: a call that succeeds with a warning takes the failure
// path here. Code after a refused call must therefore allow for its effect having happened, as
// vorn_core_database_connect does with a link that did open.
bool odbc_ok(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_NO_DATA;
}

/* The "Database Manager" section.  The schema's SQL also reads the two
 * event-log keys, the flush period as an integer and the row bound as a
 * bigint: only plain decimal means the same number there and here.  Only
 * the count is checked: a key given twice counts with its later value. */
const vorn_core_config_entry section_entries[] = {
    {"num_connections", VORN_CORE_CONFIG_UNSIGNED, 1, 0xfffffffe, offsetof(vorn_core_database_manager, num_connections),
     false},
    {"event_log_flush_period", VORN_CORE_CONFIG_DECIMAL, 1, 2147483647, VORN_CORE_CONFIG_NOWHERE, false},
    {"event_log_table_max_rows", VORN_CORE_CONFIG_DECIMAL, 1, 0xfffffffe, VORN_CORE_CONFIG_NOWHERE, false},
};
// The same descriptor gives the section name for the read and the rules for the check, so
// init_get_configuration cannot read one section and check it against another.
const vorn_core_config_section section =
    VORN_CORE_CONFIG_SECTION(VORN_CORE_MANAGER_DATABASE, "Database Manager", "vorn_core_database_init_get_configuration",
                             section_entries, VORN_CORE_CONFIG_LATER_WINS);

/* The short connection of init: DBMS check and the manager's section.  Every
 * handle it made is freed on every path. */
int init_get_configuration(vorn_core_database_manager *manager)
{
    const char *const function = "vorn_core_database_init_get_configuration";
    // A connection on the stack, outside the pool: the pool cannot exist yet because its size,
    // num_connections, is what this function goes to read.
    vorn_core_database_connection temporary;
    temporary.manager = manager;
    temporary.number = 0;
    temporary.handle = SQL_NULL_HDBC;
    temporary.statements = nullptr;
    temporary.statement_count = 0;
    temporary.prepared = nullptr;
    temporary.kept_texts = 0;
    temporary.in_transaction = 0;
    temporary.broken = 0;
    vorn_core_database_statement statement{&temporary, 0, SQL_NULL_HSTMT, 1, 0, nullptr, nullptr, 0, nullptr, 0, nullptr};
    bool connected = false;
    vorn_core_configuration_parameter *rows = nullptr;
    uint32_t count = 0;

    // Failure is the starting value, and only a complete read of the section sets it to 0. The
    // branches that log an error can then simply fall through to the shared cleanup.
    int result = VALT_ERR_FAILURE;
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DBC, manager->environment, &temporary.handle);
    if (!odbc_ok(rc)) {
        vorn_core_database_log_sql_diag_rec(SQL_HANDLE_ENV, manager->environment);
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, rc, "%s: SQLAllocHandle for connection handle failed", function);
        // After a failed allocation the handle is put back to null, so that the cleanup below does
        // not free something that was never made.
        temporary.handle = SQL_NULL_HDBC;
    } else if (vorn_core_database_connect(manager, temporary.handle, function, -1) == 0) {
        // Set only once the link is open. After a failed connect the cleanup frees the handle but
        // must not call SQLDisconnect on it.
        connected = true;
        SQLCHAR name[256] = {0};
        SQLSMALLINT length = 0;
        // A name too long for the buffer makes SQLGetInfo return SQL_SUCCESS_WITH_INFO, which
        // odbc_ok refuses. The length handed to the lookup therefore never reaches past the
        // buffer.
        rc = SQLGetInfo(temporary.handle, SQL_DBMS_NAME, name, sizeof name, &length);
        if (!odbc_ok(rc)) {
            vorn_core_database_log_sql_diag_rec(SQL_HANDLE_DBC, temporary.handle);
            VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, rc, "%s: SQLGetInfo for connection handle failed", function);
        } else if (!(manager->dbms = vorn_core_database_find_dbms(reinterpret_cast<const char *>(name), length))) {
            VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "%s: unrecognized DBMS", function);
        } else {
            VORN_CORE_DATABASE_LOG(VALT_LOG_DEBUG, 0, "using %s (%d)", manager->dbms->name, manager->dbms->id);
            rc = SQLAllocHandle(SQL_HANDLE_STMT, temporary.handle, &statement.handle);
            if (!odbc_ok(rc)) {
                vorn_core_database_log_sql_diag_rec(SQL_HANDLE_DBC, temporary.handle);
                VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, rc, "%s: SQLAllocHandle failed for statement handle", function);
                statement.handle = SQL_NULL_HSTMT;
            } else if (int read = vorn_core_database_get_core_configuration_all_parameters(
                           &statement, section.name, &rows, &count);
                       read != 0) {
                VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, read,
                                       "%s: vorn_core_database_get_core_configuration_all_parameters failed", function);
                vorn_core_cause_note(database_manager_id, "cannot read its configuration section: %s",
                                     vorn_core_database_last_message());
            } else {
                result = 0;
            }
        }
    }
    /* the kept statement the read ran on goes with the temporary link */
    statement.kept = nullptr;
    // The cleanup goes from the inside out: kept statements, statement handle, link, connection
    // handle. ODBC refuses to free a connection handle that is still connected. A step that fails
    // turns the result into a failure but does not stop the later ones.
    if (vorn_core_database_drop_prepared_statements(&temporary) != 0)
        result = VALT_ERR_FAILURE;
    if (statement.handle != SQL_NULL_HSTMT && !odbc_ok(rc = SQLFreeHandle(SQL_HANDLE_STMT, statement.handle))) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, rc, "%s: SQLFreeHandle failed", function);
        result = VALT_ERR_FAILURE;
    }
    if (connected && !odbc_ok(rc = SQLDisconnect(temporary.handle))) {
        vorn_core_database_log_sql_diag_rec(SQL_HANDLE_DBC, temporary.handle);
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, rc, "valt_vorn_core_database_init: SQLDisconnect failed");
        result = VALT_ERR_FAILURE;
    }
    if (temporary.handle != SQL_NULL_HDBC && !odbc_ok(rc = SQLFreeHandle(SQL_HANDLE_DBC, temporary.handle))) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, rc, "valt_vorn_core_database_init: SQLFreeHandle failed");
        result = VALT_ERR_FAILURE;
    }
    // The rows are checked only after a clean read and cleanup. They are in memory by now, so the
    // check does not need the link. It fills in num_connections, which prepare and init use next.
    if (result == 0)
        result = vorn_core_config_check(&section, rows, count, manager);
    // Freed after the check because the check reads the rows; this function owns them whether or
    // not the check passed.
    valt_rtos_mem_free(rows);
    return result;
}

// Closes one connection: kept statements, the statement list, the link, then the handle. It stops
// at the first failure and leaves what remains recorded in the connection. The slot itself stays,
// since the array belongs to the manager.
int reset_connection(vorn_core_database_connection *connection)
{
    if (vorn_core_database_drop_prepared_statements(connection) != 0)
        return VALT_ERR_FAILURE;
    vorn_core_database_statement *entry = connection->statements;
    while (entry) {
        // An entry can be without an ODBC handle; then only its memory has to go.
        if (entry->handle != SQL_NULL_HSTMT) {
            SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_STMT, entry->handle);
            if (!odbc_ok(rc)) {
                VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, rc,
                                       "vorn_core_database_reset_connection: SQLFree failed for a statement handle for "
                                       "connection %u",
                                       connection->number);
                return VALT_ERR_FAILURE;
            }
        }
        // The successor is read before the entry is freed, and the list head moves on after each
        // one. If a later handle cannot be freed, the list starts at that entry and holds no
        // pointer to freed memory.
        vorn_core_database_statement *next = entry->next;
        valt_rtos_mem_free(entry);
        entry = next;
        connection->statements = entry;
    }
    // A null handle means the connection was never opened or is already closed. That counts as
    // success, so release can walk over the whole array whatever state each slot is in.
    if (connection->handle == SQL_NULL_HDBC)
        return 0;
    SQLRETURN rc = SQLDisconnect(connection->handle);
    if (!odbc_ok(rc)) {
        vorn_core_database_log_sql_diag_rec(SQL_HANDLE_DBC, connection->handle);
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, rc, "vorn_core_database_reset_connection: SQLDisconnect failed for "
                                                   "connection %u",
                               connection->number);
        return VALT_ERR_FAILURE;
    }
    rc = SQLFreeHandle(SQL_HANDLE_DBC, connection->handle);
    if (!odbc_ok(rc)) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, rc, "vorn_core_database_reset_connection: SQLFreeHandle failed for "
                                                   "connection %u",
                               connection->number);
        return VALT_ERR_FAILURE;
    }
    // Marks the connection as closed, so that another reset of it returns early and does not free
    // the handle twice.
    connection->handle = SQL_NULL_HDBC;
    return 0;
}

// Opens slot n and puts it on the queue. On failure it undoes its own work and leaves the handle
// null, so init has only the slots before n to close. The slot must already have been built by
// init.
int init_connection(vorn_core_database_manager *manager, uint32_t n)
{
    vorn_core_database_connection *connection = &manager->connections[n];
    connection->manager = manager;
    connection->number = n;
    // Read before connecting: if the manager's value changes while the link is being opened, the
    // connection keeps the older one.
    connection->recovery = manager->recoveries.load();
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DBC, manager->environment, &connection->handle);
    if (!odbc_ok(rc)) {
        vorn_core_database_log_sql_diag_rec(SQL_HANDLE_ENV, manager->environment);
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, rc,
                               "vorn_core_database_init_connection: SQLAllocHandle for connection handle failed for "
                               "connection %u",
                               n);
        connection->handle = SQL_NULL_HDBC;
        return VALT_ERR_FAILURE;
    }
    // n goes in as a non-negative number, so the error text names the connection. A failed connect
    // leaves no open link, which is why only the handle is freed here.
    if (vorn_core_database_connect(manager, connection->handle, "vorn_core_database_init_connection", n) != 0) {
        SQLFreeHandle(SQL_HANDLE_DBC, connection->handle);
        connection->handle = SQL_NULL_HDBC;
        return VALT_ERR_FAILURE;
    }
    // The queue carries a pointer to the slot in the manager's array. The array must therefore
    // outlive the use of the queue, and release deletes the queue before it frees the array.
    void *item = connection;
    int put = valt_rtos_queue_put(manager->connection_queue, &item, sizeof item, VALT_RTOS_WAIT_FOREVER);
    if (put != 0) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, put, "vorn_core_database_init_connection: could not place connection %u "
                                                    "on queue",
                               n);
        // Unlike after a failed connect, the link is open at this point and has to be closed
        // before its handle can be freed.
        SQLDisconnect(connection->handle);
        SQLFreeHandle(SQL_HANDLE_DBC, connection->handle);
        connection->handle = SQL_NULL_HDBC;
        return VALT_ERR_FAILURE;
    }
    return 0;
}

// Asks the database whether a flush is due and, if so, posts an event instead of deleting at once.
// The deletion then runs as a message of its own through vorn_core_database_handle_message, with
// its own result and log line. Nothing being due is a success.
int schedule_event_log_flush(vorn_core_database_manager *manager)
{
    const char *const function = "vorn_core_database_schedule_event_log_flush";
    uint8_t due = 0;
    // Uses the manager's own connection, the member that the descriptor names by its offset.
    int rc = valt_vorn_core_database_get_event_log_flush_is_due(manager->connection, &due);
    if (rc != 0) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_get_event_log_flush_is_due failed",
                               function);
        return VALT_ERR_FAILURE;
    }
    if (!due)
        return 0;
    rc = vorn_core_common_post_event(&manager->header, event_event_log_flush);
    // Running out of memory gets its own log text, but the outcome is the same as for other
    // failures: no flush is queued now, and the next timer expiry asks the database again.
    if (rc == VALT_ERR_NO_MEMORY) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, rc, "%s: could not allocate message memory", function);
        return VALT_ERR_FAILURE;
    }
    if (rc != 0) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_common_send_message failed", function);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

int timer_expired(vorn_core_database_manager *manager)
{
    if (schedule_event_log_flush(manager) != 0) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE,
                               "%s: vorn_core_database_schedule_event_log_flush failed", "vorn_core_database_timer_expired");
        return VALT_ERR_FAILURE;
    }
    return 0;
}

// Runs the deletion on the manager's own connection. Which records count as expired is decided
// behind the database call, not here.
int event_log_flush(vorn_core_database_manager *manager)
{
    int rc = valt_vorn_core_database_delete_expired_event_log_records(manager->connection);
    if (rc != 0) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, rc,
                               "%s: valt_vorn_core_database_delete_expired_event_log_records failed",
                               "vorn_core_database_event_log_flush");
        return VALT_ERR_FAILURE;
    }
    return 0;
}

/* The manager's own events and the step each runs. */
struct event_step {
    uint32_t event;
    // Returns 0 on success; vorn_core_database_handle_message turns any other value into
    // VALT_ERR_FAILURE.
    int (*run)(vorn_core_database_manager *manager);
    // Used only in the log line when the step fails.
    const char *name;
};
// A new event needs a row here, or vorn_core_database_handle_message rejects it as invalid. With
// two rows for one event, only the first would run.
const event_step event_steps[] = {
    {event_timer_expired, timer_expired, "vorn_core_database_timer_expired"},
    {event_event_log_flush, event_log_flush, "vorn_core_database_event_log_flush"},
};

// Returns a pointer into the static table, or null for an event without a step.
const event_step *find_step(uint32_t event)
{
    for (const event_step &step : event_steps)
        if (step.event == event)
            return &step;
    return nullptr;
}

} // namespace

// Finds the row for a DBMS name given with its length, so the name need not be terminated. The
// match is exact: "MySQL" with length 5 finds the first row, while length 4 finds nothing. Returns
// null for an unknown name.
const vorn_core_database_dbms *vorn_core_database_find_dbms(const char *name, SQLSMALLINT length)
{
    // The sign is tested before the cast, as a negative length would become a huge size_t.
    // Comparing the lengths first keeps memcmp inside both texts.
    for (const vorn_core_database_dbms *row = dbms_table; row->name; ++row)
        if (length >= 0 && strlen(row->name) == static_cast<size_t>(length) &&
            memcmp(row->name, name, static_cast<size_t>(length)) == 0)
            return row;
    return nullptr;
}

namespace {

/* The database's reason for refusing a connection, for the operator; a
 * password the message might echo is masked. */
void note_connect_failure(const vorn_core_database_credentials &c)
{
    char message[512];
    snprintf(message, sizeof message, "%s", vorn_core_database_last_message());
    // An empty password must skip the loop: strstr finds an empty text at the start of any string,
    // so the search would succeed each time.
    size_t length = strlen(c.password);
    for (char *at; length > 0 && (at = strstr(message, c.password)) != nullptr;) {
        // The mask is three stars, or fewer for a shorter password, so the text never grows beyond
        // the buffer. For a six-character password three stars are written and the rest, including
        // its terminator, moves three places left; for a two-character one the two stars fill the
        // gap exactly. The fixed width also hides how long a longer password is.
        memset(at, '*', length < 3 ? length : 3);
        memmove(at + (length < 3 ? length : 3), at + length, strlen(at + length) + 1);
    }
    vorn_core_cause_note(database_manager_id, "cannot connect to data source %s as %s: %s", c.dsn, c.username,
                         message[0] ? message : "no reason given");
}

} // namespace

// Returns null when the framework has no record for this manager; the public functions below turn
// that into VALT_ERR_STATE.
vorn_core_database_manager *vorn_core_database_get_manager(void)
{
    return vorn_core_frame_get<vorn_core_database_manager>(database_manager_id);
}

// Opens a link on a handle the caller has allocated, with the credentials kept in the manager. On
// failure the handle is left without a link but still allocated, and the caller has to free it. A
// negative number stands for a connection outside the pool and only changes the log text.
int vorn_core_database_connect(vorn_core_database_manager *manager, SQLHDBC handle, const char *function,
                               int64_t number)
{
    vorn_core_database_credentials &c = manager->credentials;
    /* The driver switches the process's locale while it connects, and setlocale
     * is not safe against another thread doing the same: connections that come
     * back together after an outage connect one at a time. */
    static std::mutex connecting;
    std::unique_lock<std::mutex> one_at_a_time(connecting);
    // SQL_NTS makes the driver look for the terminators itself, so it relies on prepare having
    // ended all three texts.
    SQLRETURN rc = SQLConnect(handle, reinterpret_cast<SQLCHAR *>(c.dsn), SQL_NTS,
                              reinterpret_cast<SQLCHAR *>(c.username), SQL_NTS,
                              reinterpret_cast<SQLCHAR *>(c.password), SQL_NTS);
    // Released right after the connect, so that the diagnostics and logging of one failed
    // connection do not hold up the others.
    one_at_a_time.unlock();
    if (odbc_ok(rc))
        return 0;
    // The diagnostics are fetched before the SQLDisconnect below, because a further ODBC call on
    // the handle discards its records.
    vorn_core_database_log_sql_diag_rec(SQL_HANDLE_DBC, handle);
    note_connect_failure(c);
    if (number < 0)
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, rc, "%s: SQLConnect failed using dsn %s, username %s", function, c.dsn,
                               c.username);
    else
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, rc, "%s: SQLConnect failed using dsn %s, username %s for connection %u",
                               function, c.dsn, c.username, static_cast<unsigned>(number));
    /* SQLConnect may report success with a warning: leave no half-open link */
    if (rc == SQL_SUCCESS_WITH_INFO)
        SQLDisconnect(handle);
    return VALT_ERR_FAILURE;
}

namespace {

/* What the framework borrows once the pool is filled. */
const vorn_core_frame_database lent_to_frame = {
    valt_vorn_core_database_get_connection,
    valt_vorn_core_database_free_connection,
    valt_vorn_core_database_get_core_configuration_all_parameters,
    valt_vorn_core_database_commit_transaction,
};

/* The ODBC environment, the section read over a connection of its own, the
 * queue of the pool. */
int prepare(void *record, const void *argument)
{
    const char *const function = "valt_vorn_core_database_init";
    vorn_core_database_manager *manager = static_cast<vorn_core_database_manager *>(record);
    // The manager keeps its own copy, since later connects read the credentials from the record
    // and not from the caller.
    valt_rtos_mem_cpy(&manager->credentials, argument, sizeof manager->credentials);
    /* bounded texts even if the caller's were not terminated */
    manager->credentials.dsn[VORN_CORE_DATABASE_CREDENTIAL_SIZE - 1] = '\0';
    manager->credentials.username[VORN_CORE_DATABASE_CREDENTIAL_SIZE - 1] = '\0';
    manager->credentials.password[VORN_CORE_DATABASE_CREDENTIAL_SIZE - 1] = '\0';
    // Set to null before the first step that can fail, so that release can tell whether there is
    // an environment to free.
    manager->environment = SQL_NULL_HENV;
    SQLRETURN odbc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &manager->environment);
    if (!odbc_ok(odbc)) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, odbc, "%s: SQLAllocHandle for environment handle failed", function);
        manager->environment = SQL_NULL_HENV;
        return VALT_ERR_FAILURE;
    }
    // ODBC requires the version to be set before a connection handle can be allocated from the
    // environment, so this must come before init_get_configuration.
    odbc = SQLSetEnvAttr(manager->environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!odbc_ok(odbc)) {
        vorn_core_database_log_sql_diag_rec(SQL_HANDLE_ENV, manager->environment);
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, odbc, "%s: SQLSetEnvAttr (ODBC Version)", function);
        return VALT_ERR_FAILURE;
    }
    // Must come before the queue is created: num_connections is filled in from the section, and
    // both the queue and the array in init depend on it.
    if (init_get_configuration(manager) != 0) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "%s: vorn_core_database_init_get_configuration failed",
                               function);
        return VALT_ERR_FAILURE;
    }
    int rc = valt_rtos_queue_create(&manager->connection_queue, "database_slave_queue", 4, manager->num_connections);
    if (rc != 0) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, rc, "%s: could not create connection queue", function);
        // Zero is what release takes to mean that there is no queue to delete.
        manager->connection_queue = 0;
        return VALT_ERR_FAILURE;
    }
    return 0;
}

/* Fills the pool; on a failure closes what it opened. */
int init(void *record)
{
    const char *const function = "valt_vorn_core_database_init";
    vorn_core_database_manager *manager = static_cast<vorn_core_database_manager *>(record);
    // Raw memory for the whole pool. The objects are built in it one by one below, so each needs
    // an explicit destructor call before the memory is freed.
    manager->connections = static_cast<vorn_core_database_connection *>(
        valt_rtos_mem_alloc(sizeof(vorn_core_database_connection) * manager->num_connections));
    if (!manager->connections) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, VALT_ERR_NO_MEMORY, "%s: could not allocate connection array", function);
        return VALT_ERR_FAILURE;
    }
    // All slots are built before the first one is opened. If opening fails halfway, the untouched
    // slots are then valid objects too and can be destroyed with the rest.
    for (uint32_t n = 0; n < manager->num_connections; ++n) {
        vorn_core_database_connection *c = new (&manager->connections[n]) vorn_core_database_connection;
        c->manager = manager;
        c->number = n;
        c->handle = SQL_NULL_HDBC;
        c->statements = nullptr;
        c->statement_count = 0;
        c->prepared = nullptr;
        c->kept_texts = 0;
        c->in_transaction = 0;
        c->broken = 0;
        c->held.store(0);
    }
    for (uint32_t n = 0; n < manager->num_connections; ++n) {
        if (init_connection(manager, n) != 0) {
            VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "%s: vorn_core_database_init_connection failed",
                                   function);
            // Only the slots before n are open, as init_connection has already cleaned up slot n.
            // With five connections and a failure at n = 3, slots 0 to 2 are closed, but all five
            // are destroyed because all five were built.
            for (uint32_t opened = 0; opened < n; ++opened)
                (void)reset_connection(&manager->connections[opened]);
            for (uint32_t k = 0; k < manager->num_connections; ++k)
                manager->connections[k].~vorn_core_database_connection();
            valt_rtos_mem_free(manager->connections);
            // Tells release that the pool is gone; otherwise it would walk through freed memory.
            // The queue is left for release to delete.
            manager->connections = nullptr;
            return VALT_ERR_FAILURE;
        }
    }
    // Lent only now, with every connection open and queued, so the framework cannot ask for one
    // from a half-filled pool.
    vorn_core_frame_set_database(&lent_to_frame);
    return 0;
}

/* After the thread and the own connection: the pool's queue, its
 * connections, the environment; also the end of a failed init, however far
 * it came. */
int release(void *record)
{
    const char *const function = "valt_vorn_core_database_reset";
    vorn_core_database_manager *manager = static_cast<vorn_core_database_manager *>(record);
    // Taken back first, so that the framework no longer has these functions to call while the pool
    // is being dismantled.
    vorn_core_frame_set_database(nullptr);
    // The queue and the array are recognised by non-zero members. After an init that failed early
    // nothing here has set them, so the record must start out zeroed.
    if (manager->connection_queue) {
        int rc = valt_rtos_queue_delete(manager->connection_queue);
        if (rc != 0) {
            VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, rc, "%s: could not delete connection queue", function);
            return VALT_ERR_FAILURE;
        }
        // Cleared at once, so that a release run again after a later failure does not delete the
        // queue twice.
        manager->connection_queue = 0;
    }
    if (manager->connections) {
        // Every connection is closed before the first object is destroyed. If one cannot be
        // closed, the array is still whole and the remaining slots can still be reset.
        for (uint32_t n = 0; n < manager->num_connections; ++n) {
            if (reset_connection(&manager->connections[n]) != 0) {
                VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE,
                                       "%s: vorn_core_database_reset_connection failed for idx %u", function, n);
                return VALT_ERR_FAILURE;
            }
        }
        for (uint32_t n = 0; n < manager->num_connections; ++n)
            manager->connections[n].~vorn_core_database_connection();
        valt_rtos_mem_free(manager->connections);
        manager->connections = nullptr;
    }
    // A failure here is only logged and the release still succeeds. The connections are closed by
    // now, as ODBC does not free an environment that still has connection handles.
    if (manager->environment != SQL_NULL_HENV && !odbc_ok(SQLFreeHandle(SQL_HANDLE_ENV, manager->environment)))
        vorn_core_database_log_sql_diag_rec(SQL_HANDLE_ENV, manager->environment);
    manager->environment = SQL_NULL_HENV;
    // Wipes the password along with the rest, so it does not stay in the record after the release.
    valt_rtos_mem_set(&manager->credentials, 0, sizeof manager->credentials);
    return 0;
}

} // namespace

// Tells the framework how to run this manager: prepare reads the section and makes the queue, init
// fills the pool from it, and release undoes both. The offsets say where the record holds its own
// connection and its timer. The extern is needed because a const at namespace scope would
// otherwise be visible only within this source file.
extern const vorn_core_manager_descriptor vorn_core_database_descriptor = {
    VORN_CORE_MANAGER_DATABASE,
    "database",
    sizeof(vorn_core_database_manager),
    vorn_core_database_handle_message,
    {prepare, init, nullptr, nullptr, release},
    nullptr, /* its section is read before there is a pool */
    0,
    VORN_CORE_FRAME_CONNECTION_AT_START,
    offsetof(vorn_core_database_manager, connection),
    {"database_manager_timer", offsetof(vorn_core_database_manager, timer), timer_period_ms, event_timer_expired,
     vorn_core_database_timer_expiry},
    VORN_CORE_FRAME_REGISTERS,
    "credentials",
    nullptr,
    VORN_CORE_FRAME_OWN_MESSAGES,
};

// The credentials reach prepare as its argument; it copies them and cuts each text to
// VORN_CORE_DATABASE_CREDENTIAL_SIZE - 1 characters.
int valt_vorn_core_database_init(const vorn_core_database_credentials *credentials)
{
    return vorn_core_frame_init(&vorn_core_database_descriptor, credentials);
}

int valt_vorn_core_database_start(void)
{
    return vorn_core_frame_start(&vorn_core_database_descriptor);
}

// The closing work of this manager is done in release, which gives up at the first queue or
// connection it cannot close.
int valt_vorn_core_database_reset(void)
{
    return vorn_core_frame_reset(&vorn_core_database_descriptor);
}

// The pointer is checked before the manager is looked up, so a null state gives VALT_ERR_NULL even
// when there is no manager.
int valt_vorn_core_database_get_state(uint32_t *state)
{
    if (!state)
        return VALT_ERR_NULL;
    vorn_core_database_manager *manager = vorn_core_database_get_manager();
    if (!manager)
        return VALT_ERR_STATE;
    return valt_vorn_core_common_manager_get_state(&manager->header, state);
}

// Needs an existing manager, since the registration goes into its header. The callback, key and
// mask are passed on unchecked.
int valt_vorn_core_database_register_callback(vorn_core_callback_function callback, void *key, uint32_t mask)
{
    vorn_core_database_manager *manager = vorn_core_database_get_manager();
    if (!manager)
        return VALT_ERR_STATE;
    return valt_vorn_core_common_manager_register_callback(&manager->header, callback, key, mask);
}

// Runs the step that belongs to the event. The connection parameter is unnamed because it is not
// used: the steps take the manager's own connection from the record.
int vorn_core_database_handle_message(vorn_core_manager *header, vorn_core_message *message,
                                      vorn_core_database_connection **)
{
    const char *const function = "vorn_core_database_handle_message";
    // The cast holds only while header is the first member of vorn_core_database_manager; moving
    // it would make every step work on a wrong address.
    vorn_core_database_manager *manager = reinterpret_cast<vorn_core_database_manager *>(header);
    int result = 0;
    if (const event_step *step = find_step(message->event)) {
        if (step->run(manager) != 0) {
            VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: %s failed", function, step->name);
            result = VALT_ERR_FAILURE;
        }
    } else {
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, VALT_ERR_INVALID, "%s: invalid database manager event %d", function,
                               static_cast<int>(message->event));
        result = VALT_ERR_FAILURE;
    }
    // The sender may leave result null. Otherwise it receives the same value that is returned,
    // also for an invalid event.
    if (message->result)
        *message->result = result;
    return result;
}

// The timer's callback, with the manager as its argument. It only posts an event and leaves the
// database query to the message handler, so the timer is not held up by the database. It has no
// return value, so a failed post can only be logged; that tick is skipped and the next expiry
// posts again.
void vorn_core_database_timer_expiry(void *argument)
{
    const char *const function = "vorn_core_database_timer_expiry";
    int rc = vorn_core_common_post_event(&static_cast<vorn_core_database_manager *>(argument)->header,
                                         event_timer_expired);
    if (rc == VALT_ERR_NO_MEMORY)
        VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, rc, "%s: could not allocate message memory, event lost", function);
    else if (rc != 0)
        VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_common_send_message failed", function);
}
