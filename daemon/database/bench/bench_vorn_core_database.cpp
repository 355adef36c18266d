// What the database layer costs over plain ODBC: one status-value write and one section read
// through the pool and the operation wrappers, against the same statements run in a loop on one
// raw ODBC connection.  Needs the private server's environment (see README.md).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vorn_core_database_internal.h"
#include "vorn_core_database_test.h"
#include "vorn_db_test.h"

namespace {

// The three markers take the manager, the name and the value, in that order. The comparison with
// the pool holds only while this text matches what the pool operation sends.
const char *const set_value_sql = "SELECT set_core_status_value(?, ?, ?)  AS \"ignored\"";
// One row for each parameter of the manager named by the single marker. bind_rows relies on the
// name being column 1 and the value column 2.
const char *const section_sql =
    "SELECT \"core_configuration\".\"name\", \"core_configuration\".\"value\" FROM \"core_configuration\", "
    "\"core_managers\" WHERE \"core_managers\".\"core_manager_id\" = \"core_configuration\".\"core_manager_id\"       "
    "AND \"core_managers\".\"name\" = ?";

// Set by main before the benchmarks run and shared by them. The pool side holds this one
// connection throughout, so taking it from the pool and giving it back is not timed.
vorn_core_database_connection *pooled = nullptr;
SQLHENV raw_environment = SQL_NULL_HENV;
SQLHDBC raw = SQL_NULL_HDBC;

// Does not return, so callers go on without checking again.
void fail(const char *what)
{
    std::fprintf(stderr, "bench_vorn_core_database: %s\n", what);
    std::exit(1);
}

void BM_SetCoreStatusValue_Pool(benchmark::State &state)
{
    for (auto _ : state)
        if (valt_vorn_core_database_set_core_status_value(pooled, 14, "bench_value", "value") != 0)
            state.SkipWithError("set_core_status_value failed");
}

void BM_SetCoreStatusValue_RawOdbc(benchmark::State &state)
{
    SQLHSTMT statement = SQL_NULL_HSTMT;
    // Allocated and bound outside the timed loop, so an iteration costs only the execution and the
    // close.
    SQLAllocHandle(SQL_HANDLE_STMT, raw, &statement);
    // The driver reads these buffers at each SQLExecDirect, not at binding, so they must live as
    // long as the loop. SQL_NTS makes it take each length from the NUL.
    char manager[] = "DNS SRV Manager", name[] = "bench_value", value[] = "value";
    SQLLEN lengths[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
    char *texts[3] = {manager, name, value};
    // ODBC numbers parameters from 1: i = 0 binds the manager to the first marker.
    for (SQLUSMALLINT i = 0; i < 3; ++i)
        SQLBindParameter(statement, i + 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, texts[i], 256,
                         &lengths[i]);
    for (auto _ : state) {
        if (SQLExecDirect(statement, reinterpret_cast<SQLCHAR *>(const_cast<char *>(set_value_sql)), SQL_NTS) !=
            SQL_SUCCESS)
            state.SkipWithError("SQLExecDirect failed");
        // Drops the unread result of the SELECT but keeps the bindings. With the cursor still
        // open, the next execution would fail.
        SQLFreeStmt(statement, SQL_CLOSE);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, statement);
}

void BM_ReadSection_Pool(benchmark::State &state)
{
    uint32_t count = 0;
    for (auto _ : state) {
        vorn_core_configuration_parameter *rows = nullptr;
        if (valt_vorn_core_database_get_core_configuration_all_parameters(pooled, "System Manager", &rows, &count) != 0)
            state.SkipWithError("section read failed");
        // The caller owns the array, so its release is timed as part of the read.
        valt_rtos_mem_free(rows);
    }
    // Row count of the last read. Equal counts here and in the raw variants show that they read
    // the same section.
    state.counters["rows"] = count;
}

/* One fetch row of the raw section read, bound row-wise like the layer's buffers. */
struct raw_row {
    vorn_core_configuration_parameter result;
    // Length or NULL mark of each column. It sits inside the row because row-wise binding steps
    // data and indicators by the same stride.
    SQLLEN indicator[2];
};

struct raw_section_read {
    // The 10 must agree with SQL_ATTR_ROW_ARRAY_SIZE in bind_rows, as must the size of status: the
    // driver fills that many entries in one fetch.
    raw_row rows[10];
    SQLUSMALLINT status[10];
    SQLULEN fetched = 0;
    char manager[46] = "System Manager";
    SQLLEN length = SQL_NTS;

    // Hands the driver addresses inside this object, as bind_rows does, so the object must stay in
    // place while the statement is used.
    void bind_parameter(SQLHSTMT statement)
    {
        SQLBindParameter(statement, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 45, 0, manager, 46, &length);
    }
    void bind_rows(SQLHSTMT statement)
    {
        // The row size is the stride from one row to the next: the third row's name lands at
        // rows[0].result.parameter_name plus 2 * sizeof(raw_row), which is rows[2].
        SQLSetStmtAttr(statement, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(raw_row)), 0);
        SQLSetStmtAttr(statement, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(10), 0);
        SQLSetStmtAttr(statement, SQL_ATTR_ROW_STATUS_PTR, status, 0);
        SQLSetStmtAttr(statement, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        SQLBindCol(statement, 1, SQL_C_CHAR, rows[0].result.parameter_name, 256, &rows[0].indicator[0]);
        SQLBindCol(statement, 2, SQL_C_CHAR, rows[0].result.parameter_value, 256, &rows[0].indicator[1]);
    }
    /* Executes and fetches every row; the row count, or -1. */
    int run(SQLHSTMT statement)
    {
        if (SQLExecDirect(statement, reinterpret_cast<SQLCHAR *>(const_cast<char *>(section_sql)), SQL_NTS) !=
            SQL_SUCCESS)
            return -1;
        int count = 0;
        // Each fetch overwrites rows and sets fetched to the rows it got. A section of 23 gives
        // 10, 10 and 3, then SQL_NO_DATA ends the loop with count 23.
        while (SQLFetch(statement) == SQL_SUCCESS)
            count += static_cast<int>(fetched);
        benchmark::DoNotOptimize(rows);
        return count;
    }
};

/* The plain loop: one statement handle, bound once, executed again and again. */
void BM_ReadSection_RawOdbc(benchmark::State &state)
{
    raw_section_read read;
    SQLHSTMT statement = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, raw, &statement);
    read.bind_parameter(statement);
    read.bind_rows(statement);
    int count = 0;
    for (auto _ : state) {
        if ((count = read.run(statement)) < 0)
            state.SkipWithError("SQLExecDirect failed");
        // Closes the cursor for the next execution; parameter, columns and row attributes stay
        // bound.
        SQLFreeStmt(statement, SQL_CLOSE);
    }
    state.counters["rows"] = count;
    SQLFreeHandle(SQL_HANDLE_STMT, statement);
}

/* The same with the layer's handle life: a new statement handle for every read. */
void BM_ReadSection_RawOdbcHandlePerRead(benchmark::State &state)
{
    raw_section_read read;
    int count = 0;
    for (auto _ : state) {
        // Allocation, binding and release are all timed here, so the difference from the loop
        // above is the price of a fresh handle. Freeing the handle also closes its cursor.
        SQLHSTMT statement = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, raw, &statement);
        read.bind_parameter(statement);
        read.bind_rows(statement);
        if ((count = read.run(statement)) < 0)
            state.SkipWithError("SQLExecDirect failed");
        SQLFreeHandle(SQL_HANDLE_STMT, statement);
    }
    state.counters["rows"] = count;
}

// Wall-clock time is measured because much of a call is spent waiting for the server, which CPU
// time would miss.
BENCHMARK(BM_SetCoreStatusValue_Pool)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_SetCoreStatusValue_RawOdbc)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ReadSection_Pool)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ReadSection_RawOdbc)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ReadSection_RawOdbcHandlePerRead)->MinTime(2.0)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    vorn_db_test::PrivateDatabase database;
    std::string error, password;
    if (!database.create(error) || !vorn_db_test::read_password(password, error))
        fail(error.c_str());
    vorn_core_database_credentials credentials{};
    std::snprintf(credentials.dsn, sizeof credentials.dsn, "%s", vorn_db_test::kDsn);
    std::snprintf(credentials.username, sizeof credentials.username, "%s", vorn_db_test::kUser);
    std::snprintf(credentials.password, sizeof credentials.password, "%s", password.c_str());
    // The order matters, and || stops at the first step that fails: the manager is initialised,
    // then started, and only then asked for a connection.
    if (!vorn_core_database_test::ensure_system_registrar() || valt_vorn_core_database_init(&credentials) != 0 ||
        valt_vorn_core_database_start() != 0 ||
        valt_vorn_core_database_get_connection(&pooled) != 0)
        fail("the database manager did not start");
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &raw_environment);
    // The ODBC version must be set before a connection handle can be allocated from the
    // environment.
    SQLSetEnvAttr(raw_environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, raw_environment, &raw);
    // Connects through the layer's own function and manager, so this has to follow the
    // initialisation above.
    if (!SQL_SUCCEEDED(vorn_core_database_connect(vorn_core_database_get_manager(), raw, "bench", 0)))
        fail("raw connection failed");
    benchmark::RunSpecifiedBenchmarks();
    // Teardown runs in reverse: a connection must be disconnected before its handle is freed, and
    // freed before its environment. The pooled connection goes back before the layer is reset.
    SQLDisconnect(raw);
    SQLFreeHandle(SQL_HANDLE_DBC, raw);
    SQLFreeHandle(SQL_HANDLE_ENV, raw_environment);
    valt_vorn_core_database_free_connection(pooled);
    valt_vorn_core_database_reset();
    benchmark::Shutdown();
    return 0;
}
