// Writing the complete settings of one client of interface version 1.13 (every version row and
// every list, 77 rows) in one transaction, three ways in alternating rounds (VORN_BENCH_ROUNDS=<n>:
// 4n rounds, else 41), the client's settings removed (untimed) before each:
//   - through the settings store;
//   - its bound: the same row statements (one INSERT ... SELECT per row, its parent found by its
//     stored function, each lookup by a subquery of its own), recorded from the store and executed
//     again one after another on a raw ODBC connection, each text prepared once, in one transaction;
//   - for comparison, plain multi-row INSERTs of the same rows with literal values, one per table.
// The store's figure is its share of the bound's rate; the bound's share of the multi-row rate
// says what the row statements themselves cost.
//
// Runs in the program's private database with its started database manager (see README.md):
//   <build>/daemon/database/bench_vorn_core_database --benchmark_filter=Settings
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "valt_vorn_core_database_store.h"
#include "vorn_core_database_store_internal.h"
#include "vorn_bench_rounds.h"
#include "vorn_bench_sql.h"
#include "vorn_db_test.h"

namespace {

using store_statement = vorn_core_database_store_statement;
using store_kind = vorn_core_database_store_kind;

// How many items the three inventory and display lists hold, 9 rows together. They are used both
// for the rows written as plain INSERTs and for the array sizes set in the records, so all three
// ways write the same number.
constexpr int kMonitors = 2;
constexpr int kUsbDevices = 3;
constexpr int kDisplays = 4;

// The records of one client, every stored field holding a value: texts, numbers, and for a
// lookup column a key its lookup table lists.
struct client_settings {
    dalo_1_0_common common_1_0;
    dalo_1_0_client client_1_0;
    dalo_1_1_common common_1_1;
    dalo_1_1_client client_1_1;
    dalo_1_2_common common_1_2;
    dalo_1_3_common common_1_3;
    dalo_1_3_client client_1_3;
    dalo_1_4_common common_1_4;
    dalo_1_6_common common_1_6;
    dalo_1_7_client client_1_7;
    dalo_1_8_common common_1_8;
    dalo_1_8_client client_1_8;
    dalo_1_9_common common_1_9;
    dalo_1_10_common common_1_10;
    dalo_1_10_client client_1_10;
    dalo_1_11_client client_1_11;
    dalo_1_12_common common_1_12;
    dalo_1_12_client client_1_12;
    dalo_1_13_common common_1_13;
    dalo_1_13_client client_1_13;
};

// One table's rows as the comparison writes them: items of a record (or list) in memory.
struct table_rows {
    // The store's own description of the table: its name, its parent column and its columns. The
    // comparison builds its SQL from this and so follows a change of the store's columns.
    const store_statement *row;
    // Borrowed from the environment's settings, not owned. Item i starts at items + i * stride.
    const unsigned char *items;
    size_t stride;
    int count;
    const char *parent; // the table whose id the rows hang under ("" for the target)
};

// What one benchmark run needs: a connection of the pool, a raw connection, the client and its
// records.  The program's main has made the private database and started the manager.
class environment {
public:
    ~environment()
    {
        // The connection belongs to the pool and is handed back, but only if start got one. The
        // raw connection is closed here.
        if (connection)
            valt_vorn_core_database_free_connection(connection);
        raw.close();
    }

    bool start()
    {
        std::string error;
        // Three connections are in use: the pool's for the store, raw for the SQL built here and
        // the untimed work, and row_raw for the replay of the recorded statements.
        if (valt_vorn_core_database_get_connection(&connection) != 0 || !raw.open(error) || !row_raw.open(error)) {
            std::fprintf(stderr, "no database: %s\n", error.c_str());
            return false;
        }
        std::snprintf(target.mac_address, sizeof target.mac_address, "00:16:3e:00:00:42");
        std::snprintf(target.unique_id_string, sizeof target.unique_id_string, "bench-client");
        // Autocommit is still on at this point, so the new target is committed at once and the
        // store's connection can see it.
        if (raw.exec("SELECT add_target(0, ?, ?, '')", {vorn_db_test::Param::of(target.mac_address),
                                                        vorn_db_test::Param::of(target.unique_id_string)}) != SQL_SUCCESS)
            return false;
        // The id is kept as text because it is pasted into the SQL of the comparison and of the
        // row counts.
        target_row = *raw.scalar("SELECT get_target_id(0, ?, ?)", {vorn_db_test::Param::of(target.mac_address),
                                                                   vorn_db_test::Param::of(target.unique_id_string)});
        // Asks the lookup tables for valid keys. It runs before autocommit is turned off, so these
        // reads leave no transaction open.
        fill_records();
        // From here on everything on raw belongs to a transaction until SQLEndTran is called,
        // which clear, stored_rows and insert_plain each do before they return.
        if (!SQL_SUCCEEDED(SQLSetConnectAttr(raw.handle(), SQL_ATTR_AUTOCOMMIT,
                                             reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)))
            return false;
        // the store's row statements, as the bound executes them again
        row_statements.start();
        // One run through the store with the recording on supplies the statements that insert_rows
        // repeats. The recording must stop before the rounds begin, or their statements would be
        // added to it.
        const bool stored = store_client();
        row_statements.stop();
        replayer = std::make_unique<vorn_bench::sql_replayer>(row_raw.handle());
        // The recorded run has left its rows in the database, so they are removed before the
        // benchmark begins.
        return stored && clear();
    }

    // Removes the client's settings, as a rediscovery does first.
    bool clear()
    {
        // The commit is part of the removal: until then the other two connections would still see
        // the old rows, and their inserts could wait for this transaction.
        return raw.exec("SELECT delete_target_info(0, ?, ?)", {vorn_db_test::Param::of(target.mac_address),
                                                              vorn_db_test::Param::of(target.unique_id_string)}) ==
                   SQL_SUCCESS &&
               SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, raw.handle(), SQL_COMMIT));
    }

    // ---- through the store ----------------------------------------------------------------
    bool store_client()
    {
        vorn_core_database_connection *c = connection;
        const client_settings &s = *settings;
        // The chain stops at the first call that fails. Each version's row goes in before the
        // lists that hang under it, since a list row looks up its parent when it is inserted.
        bool ok = valt_vorn_core_database_start_transaction(c) == 0 &&
                  valt_vorn_core_database_add_target_common_1_0(c, &target, &s.common_1_0) == 0 &&
                  valt_vorn_core_database_add_target_client_1_0(c, &target, &s.client_1_0) == 0 &&
                  valt_vorn_core_database_set_target_inventory(c, &target, &s.client_1_0.inventory_params) == 0 &&
                  valt_vorn_core_database_set_target_usb_authorization(
                      c, &target, s.client_1_0.usb_authorization_params.authorization_mask_array) == 0 &&
                  valt_vorn_core_database_add_target_common_1_1(c, &target, &s.common_1_1) == 0 &&
                  valt_vorn_core_database_add_target_client_1_1(c, &target, &s.client_1_1) == 0 &&
                  valt_vorn_core_database_set_target_usb_unauthorization(
                      c, &target, s.client_1_1.usb_unauthorization_params.unauthorization_mask_array) == 0 &&
                  valt_vorn_core_database_add_target_common_1_2(c, &target, &s.common_1_2) == 0 &&
                  valt_vorn_core_database_add_target_common_1_3(c, &target, &s.common_1_3) == 0 &&
                  valt_vorn_core_database_add_target_client_1_3(c, &target, &s.client_1_3) == 0 &&
                  valt_vorn_core_database_add_target_common_1_4(c, &target, &s.common_1_4) == 0 &&
                  valt_vorn_core_database_add_target_common_1_6(c, &target, &s.common_1_6) == 0 &&
                  valt_vorn_core_database_add_target_client_1_7(c, &target, &s.client_1_7) == 0 &&
                  valt_vorn_core_database_add_target_common_1_8(c, &target, &s.common_1_8) == 0 &&
                  valt_vorn_core_database_add_target_client_1_8(c, &target, &s.client_1_8) == 0 &&
                  valt_vorn_core_database_set_target_usb_bridged(
                      c, &target, s.client_1_8.usb_bridged_params.bridged_mask_array) == 0 &&
                  valt_vorn_core_database_add_target_common_1_9(c, &target, &s.common_1_9) == 0 &&
                  valt_vorn_core_database_add_target_common_1_10(c, &target, &s.common_1_10) == 0;
        // One call for each certificate slot, after the common 1.10 row they hang under. With ok
        // in front, a failure above skips the remaining calls.
        for (const valt_vorn_dalocl_certificate_store_params &slot : s.common_1_10.certificate_store_params)
            ok = ok && valt_vorn_core_database_set_target_certificate_store(c, &target, &slot) == 0;
        ok = ok && valt_vorn_core_database_set_target_dhcp_option(c, &target, &s.common_1_10.dhcp_option_value_params) == 0 &&
             valt_vorn_core_database_add_target_client_1_10(c, &target, &s.client_1_10) == 0 &&
             valt_vorn_core_database_add_target_client_1_11(c, &target, &s.client_1_11) == 0 &&
             valt_vorn_core_database_add_target_common_1_12(c, &target, &s.common_1_12) == 0 &&
             valt_vorn_core_database_add_target_client_1_12(c, &target, &s.client_1_12) == 0 &&
             valt_vorn_core_database_set_target_display_topology(c, &target, &s.client_1_12.display_topology_params) == 0;
        // The ports hang under the topology row written just before, so they cannot come earlier.
        for (uint8_t port = 0; port < kDisplays; ++port)
            ok = ok && valt_vorn_core_database_set_target_display_port(
                           c, &target, port, &s.client_1_12.display_topology_params.display_topology_array[port]) == 0;
        ok = ok && valt_vorn_core_database_add_target_common_1_13(c, &target, &s.common_1_13) == 0 &&
             valt_vorn_core_database_add_target_client_1_13(c, &target, &s.client_1_13) == 0;
        // Ends the transaction after a failure too, so the pool's connection can start a new one
        // in the next round.
        if (!ok) {
            valt_vorn_core_database_rollback_transaction(c);
            return false;
        }
        // The commit lies within the timed part, as it does in insert_plain.
        return valt_vorn_core_database_commit_transaction(c) == 0;
    }

    // ---- the store's row statements, one after another on a raw connection --------------------
    bool insert_rows()
    {
        // Replays what start recorded. Besides the failures the number of statements is compared,
        // so a replay that ended early does not pass for a fast one.
        const vorn_bench::sql_recording::replayed r = replayer->run(row_statements);
        if (r.failed != 0)
            std::fprintf(stderr, "%s\n", r.first_failure.c_str());
        return r.failed == 0 && r.statements == row_statements.statements();
    }
    size_t row_statement_count() const { return row_statements.statements(); }

    // Rows of the client in every table of the settings (through each table's parents).
    int stored_rows()
    {
        // Maps each table to its parent, taken from the same list that drives the inserts, so a
        // table added there is counted as well.
        std::map<std::string, std::string> parents;
        for (const table_rows &t : plain_order())
            parents[t.row->table] = t.parent;
        // Builds the condition that ties a table's rows to this client by climbing from parent to
        // parent. A table under target_client_1_12 gets "target_client_1_12_id" IN (SELECT that id
        // FROM "target_client_1_12" WHERE target_id = the target's id). The recursion ends at the
        // empty parent name. It is a std::function because the lambda has to call itself.
        std::function<std::string(const std::string &)> belongs = [&](const std::string &table) -> std::string {
            const std::string &parent = parents[table];
            if (parent.empty())
                return "target_id = " + target_row;
            return "\"" + parent + "_id\" IN (SELECT \"" + parent + "_id\" FROM \"" + parent + "\" WHERE " +
                   belongs(parent) + ")";
        };
        int rows = 0;
        // A query that gives no value counts as 0 rows, so it shows up as a wrong total instead of
        // being passed over.
        for (const auto &[table, parent] : parents)
            rows += std::atoi(
                raw.scalar("SELECT count(*) FROM \"" + table + "\" WHERE " + belongs(table)).value_or("0").c_str());
        // Ends the reading transaction, so raw does not keep one open while the next way is being
        // timed.
        SQLEndTran(SQL_HANDLE_DBC, raw.handle(), SQL_COMMIT);
        return rows;
    }
    int expected_rows()
    {
        // A single record counts as 1 and a list as its number of items, whatever the size fields
        // in the records say.
        int rows = 0;
        for (const table_rows &t : plain_order())
            rows += t.count;
        return rows;
    }

    // ---- the same rows as plain multi-row INSERTs --------------------------------------------
    bool insert_plain()
    {
        // The empty parent name stands for the target itself, so tables directly under it and
        // lists deeper down take the same path.
        std::map<std::string, std::string> parent_ids{{"", target_row}};
        bool ok = true;
        for (const table_rows &t : plain_order()) {
            // The parent's id is the first column, followed by the store's columns in their own
            // order. The values below must be appended in exactly that order.
            std::string sql = "INSERT INTO \"" + std::string(t.row->table) + "\" (\"" + t.row->parent_column + "\"";
            for (uint32_t i = 0; i < t.row->column_count; ++i)
                sql += std::string(", \"") + t.row->columns[i].name + "\"";
            sql += ") VALUES ";
            // All items of a list become value groups of one statement, so a list of three costs
            // one round trip instead of three.
            for (int i = 0; i < t.count; ++i) {
                sql += i ? ", (" : "(";
                sql += parent_ids[t.parent];
                for (uint32_t k = 0; k < t.row->column_count; ++k)
                    sql += ", " + literal(t.row->columns[k], t.items + t.stride * static_cast<size_t>(i), i);
                sql += ")";
            }
            // The generated id is needed by the tables that hang under this one.
            sql += std::string(" RETURNING \"") + t.row->table + "_id\"";
            std::vector<vorn_db_test::Row> rows;
            ok = raw.query(sql, rows) == SQL_SUCCESS && !rows.empty();
            if (!ok) {
                std::fprintf(stderr, "%s\n%s", sql.c_str(), raw.diagnostics().c_str());
                // Without this table's id the ones below it could not be written, so the first
                // failure ends the loop and the transaction is rolled back.
                break;
            }
            // Takes the id of the first row. That is enough because the tables used as parents
            // here have a single row for the client; none hangs under a list.
            parent_ids[t.row->table] = *rows.front().front();
        }
        // The transaction is ended in either case, and a rollback that succeeds still reports the
        // failed write.
        return SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, raw.handle(), ok ? SQL_COMMIT : SQL_ROLLBACK)) && ok;
    }

    vorn_core_database_connection *connection = nullptr;

private:
    template <typename Record>
    table_rows one(const store_statement &row, const Record &record, const char *parent = "")
    {
        // Keeps the address of the record, so only something that outlives the returned value may
        // be passed, such as a part of *settings.
        return {&row, reinterpret_cast<const unsigned char *>(&record), sizeof record, 1, parent};
    }
    template <typename Item>
    table_rows list(const store_statement &row, const Item *items, int count, const char *parent)
    {
        // The count comes from the caller and not from the record's own size field, which
        // fill_records sets only after it has used these lists.
        return {&row, reinterpret_cast<const unsigned char *>(items), sizeof(Item), count, parent};
    }

    // Every table with its rows, parents before their lists.
    std::vector<table_rows> plain_order()
    {
        const client_settings &s = *settings;
        // Parents must stand before their lists, since insert_plain needs the parent's id by then.
        // The same list also drives the filling of the records, the expected total and the count
        // of stored rows. Its pointers lead into *settings, so it is built anew on each call and
        // needs fill_records to have allocated the settings.
        std::vector<table_rows> order = {
            one(vorn_core_database_store_target_common_1_0, s.common_1_0),
            one(vorn_core_database_store_target_client_1_0, s.client_1_0),
            list(vorn_core_database_store_monitor_inventory, s.client_1_0.inventory_params.monitor_attached_array,
                 kMonitors, "target_client_1_0"),
            list(vorn_core_database_store_usb_inventory, s.client_1_0.inventory_params.usb_device_attached_array,
                 kUsbDevices, "target_client_1_0"),
            list(vorn_core_database_store_usb_authorization,
                 s.client_1_0.usb_authorization_params.authorization_mask_array, VALT_VORN_DALOCL_USB_RULE_ENTRIES,
                 "target_client_1_0"),
            one(vorn_core_database_store_target_common_1_1, s.common_1_1),
            one(vorn_core_database_store_target_client_1_1, s.client_1_1),
            list(vorn_core_database_store_usb_unauthorization,
                 s.client_1_1.usb_unauthorization_params.unauthorization_mask_array,
                 VALT_VORN_DALOCL_USB_RULE_ENTRIES, "target_client_1_1"),
            one(vorn_core_database_store_target_common_1_2, s.common_1_2),
            one(vorn_core_database_store_target_common_1_3, s.common_1_3),
            one(vorn_core_database_store_target_client_1_3, s.client_1_3),
            one(vorn_core_database_store_target_common_1_4, s.common_1_4),
            one(vorn_core_database_store_target_common_1_6, s.common_1_6),
            one(vorn_core_database_store_target_client_1_7, s.client_1_7),
            one(vorn_core_database_store_target_common_1_8, s.common_1_8),
            one(vorn_core_database_store_target_client_1_8, s.client_1_8),
            list(vorn_core_database_store_usb_bridged, s.client_1_8.usb_bridged_params.bridged_mask_array,
                 VALT_VORN_DALOCL_USB_RULE_ENTRIES, "target_client_1_8"),
            one(vorn_core_database_store_target_common_1_9, s.common_1_9),
            one(vorn_core_database_store_target_common_1_10, s.common_1_10),
            list(vorn_core_database_store_certificate_store, s.common_1_10.certificate_store_params,
                 VALT_VORN_DALOCL_CERTIFICATE_STORE_SLOTS, "target_common_1_10"),
            one(vorn_core_database_store_dhcp_option, s.common_1_10.dhcp_option_value_params),
            one(vorn_core_database_store_target_client_1_10, s.client_1_10),
            one(vorn_core_database_store_target_client_1_11, s.client_1_11),
            one(vorn_core_database_store_target_common_1_12, s.common_1_12),
            one(vorn_core_database_store_target_client_1_12, s.client_1_12),
            one(vorn_core_database_store_display_topology, s.client_1_12.display_topology_params,
                "target_client_1_12"),
            list(vorn_core_database_store_display_port, s.client_1_12.display_topology_params.display_topology_array,
                 kDisplays, "target_client_display_topology"),
            one(vorn_core_database_store_target_common_1_13, s.common_1_13),
            one(vorn_core_database_store_target_client_1_13, s.client_1_13),
        };
        return order;
    }

    // A column's value as an SQL literal: what the store binds for the same field.
    std::string literal(const vorn_core_database_store_column &c, const unsigned char *item, int index)
    {
        const unsigned char *field = item + c.offset;
        // A column whose value does not come from the record takes the item's position in its
        // list: the third item gives 2.
        uint32_t number = static_cast<uint32_t>(index);
        // Only the kinds held in four bytes are loaded into number. Reading four bytes from a
        // byte, text or bytes field could go past its end. The copy also avoids any demand on the
        // field's alignment.
        if (c.source == vorn_core_database_store_source::record && c.kind != store_kind::bytes &&
            c.kind != store_kind::byte && c.kind != store_kind::text && c.kind != store_kind::mac_text &&
            c.kind != store_kind::certificate_text)
            std::memcpy(&number, field, sizeof number);
        std::string value;
        switch (c.kind) {
        case store_kind::text:
        case store_kind::mac_text:
        case store_kind::certificate_text:
            value = "'" + std::string(reinterpret_cast<const char *>(field)) + "'";
            break;
        case store_kind::byte:
            value = std::to_string(c.source == vorn_core_database_store_source::record ? *field : number);
            break;
        case store_kind::low_byte:
            // Just the lowest eight bits are stored: 1003 is 0x3EB and gives 0xEB, which is 235.
            value = std::to_string(number & 0xFFu);
            break;
        case store_kind::int32:
            // The same four bytes read as signed: 4294967295 becomes -1.
            value = std::to_string(static_cast<int32_t>(number));
            break;
        case store_kind::uint32:
        case store_kind::mask:
            value = std::to_string(number);
            break;
        case store_kind::bytes: {
            uint16_t count;
            // The length lies apart from the data, in a 16-bit field of the same item.
            std::memcpy(&count, item + c.count_offset, sizeof count);
            // Two hex digits for each byte after the \x prefix: the 16 bytes that fill puts in
            // become 32 digits, each a5 in its turn.
            value = "'\\x";
            for (uint16_t i = 0; i < count; ++i) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", field[i]);
                value += hex;
            }
            value += "'::bytea";
            break;
        }
        }
        // For a lookup column the value so far is only the key, and the table stores the id of the
        // row that has it.
        return c.lookup ? lookup_id(c.lookup, c.lookup_key, value) : value;
    }

    // The id of the lookup row with that key, as a literal.
    std::string lookup_id(const std::string &table, const std::string &key, const std::string &value)
    {
        // A reference into the map, so the assignment below fills the cache entry itself. An empty
        // text means not asked yet. A key without a row is remembered as NULL and goes into the
        // INSERT that way. Only literal comes here, so the queries fall into the first plain write
        // and later rounds find every id ready.
        std::string &id = lookup_ids_[table + "|" + value];
        if (id.empty())
            id = raw.scalar("SELECT \"" + table + "_id\" FROM \"" + table + "\" WHERE \"" + key + "\" = " + value)
                     .value_or("NULL");
        return id;
    }

    // Every stored field of every record and list item gets a value.
    void fill(const store_statement &row, unsigned char *item)
    {
        for (uint32_t i = 0; i < row.column_count; ++i) {
            const vorn_core_database_store_column &c = row.columns[i];
            // Such a column has no field in the record; literal gives it the item's index instead.
            if (c.source != vorn_core_database_store_source::record)
                continue;
            unsigned char *field = item + c.offset;
            std::string key;
            // The key of the row with the highest id, read as text so that numeric and text keys
            // take the same path. The lookup table must have at least one row, since the result is
            // used without a check.
            if (c.lookup)
                key = *raw.scalar("SELECT \"" + std::string(c.lookup_key) + "\"::text FROM \"" + c.lookup +
                                  "\" ORDER BY \"" + c.lookup + "_id\" DESC LIMIT 1");
            switch (c.kind) {
            case store_kind::text:
            case store_kind::mac_text:
            case store_kind::certificate_text: {
                std::string text = c.lookup ? key : c.kind == store_kind::mac_text ? "00:16:3e:00:00:42"
                                                  : c.kind == store_kind::certificate_text ? std::string(1500, 'C')
                                                                                           : std::string(c.name) + " value";
                // Cut to what the field can hold: at most c.room - 1 characters and the
                // terminator. The 1500 characters for a certificate are thus an upper limit, not a
                // promised length.
                std::snprintf(reinterpret_cast<char *>(field), c.room, "%s", text.c_str());
                break;
            }
            case store_kind::byte:
                *field = 1;
                break;
            case store_kind::bytes: {
                // The data field must have room for these 16 bytes. The length is written beside
                // them, where literal looks for it.
                const uint16_t count = 16;
                std::memset(field, 0xA5, count);
                std::memcpy(item + c.count_offset, &count, sizeof count);
                break;
            }
            default: {
                // Plain numbers depend on the column's position, the third column getting 1002, so
                // neighbouring columns hold different values. A lookup column takes its key, which
                // must be numeric for these kinds.
                uint32_t number = c.lookup ? static_cast<uint32_t>(std::stoul(key)) : 1000u + i;
                std::memcpy(field, &number, sizeof number);
                break;
            }
            }
        }
    }

    void fill_records()
    {
        settings = std::make_unique<client_settings>();
        // Clears what fill does not touch: fields without a column of their own, unused list items
        // and padding.
        std::memset(settings.get(), 0, sizeof *settings);
        // The counts in plain_order are constants, so it can be used before the size fields below
        // are set. The items point into settings, which is not const, and may therefore be written
        // through the cast.
        for (table_rows &t : plain_order())
            for (int i = 0; i < t.count; ++i)
                fill(*t.row, const_cast<unsigned char *>(t.items) + t.stride * static_cast<size_t>(i));
        // Set after the loop, because fill may have put a number of its own into any field that is
        // stored.
        settings->client_1_0.inventory_params.monitor_attached_array_size = kMonitors;
        settings->client_1_0.inventory_params.usb_device_attached_array_size = kUsbDevices;
        settings->client_1_12.display_topology_params.display_topology_array_size = kDisplays;
        settings->common_1_10.dhcp_option_value_params.option_found = 1;
        // fill gives every slot of the list the same numbers, so each one gets its own index here.
        for (uint32_t i = 0; i < VALT_VORN_DALOCL_CERTIFICATE_STORE_SLOTS; ++i)
            settings->common_1_10.certificate_store_params[i].certificate_index = i;
    }

    vorn_db_test::Connection raw, row_raw;
    vorn_bench::sql_recording row_statements;
    // Holds the handle of row_raw. Being declared after it, the replayer is destroyed before that
    // connection.
    std::unique_ptr<vorn_bench::sql_replayer> replayer;
    vorn_core_target_id target{};
    std::string target_row;
    std::unique_ptr<client_settings> settings;
    // Ids already found, under the lookup table's name and the value joined by a bar.
    std::map<std::string, std::string> lookup_ids_;
};

// The three ways in alternating rounds of one client each, the client's settings removed (untimed)
// before each and its rows counted after each (untimed); a ratio is the median of the rounds'.
void BM_SettingsStoreBesideItsRowStatements(benchmark::State &state)
{
    auto e = std::make_unique<environment>();
    if (!e->start()) {
        state.SkipWithError("no database (see README.md)");
        return;
    }
    const char *text = std::getenv("VORN_BENCH_ROUNDS");
    // With VORN_BENCH_ROUNDS=5 there are 20 rounds. If the variable is unset, zero, negative or no
    // number, 41 are run.
    const int rounds = text && std::atoi(text) > 0 ? 4 * std::atoi(text) : 41;
    const int expected = e->expected_rows();
    std::vector<double> store_rate, rows_rate, multi_rate, store_share, rows_share;
    bool ok = true;
    // Wraps each way of writing in the same untimed steps, removal before and count after, so only
    // the write itself is measured.
    const auto timed = [&](auto &&write) {
        // clear stands first so that it runs even after an earlier failure. ok never returns to
        // true once it is false.
        ok = e->clear() && ok;
        const double seconds = vorn_bench::seconds_of(write, ok);
        const int rows = e->stored_rows();
        // A way that wrote too few rows would look fast, so a wrong total spoils the whole run.
        if (rows != expected) {
            std::fprintf(stderr, "%d rows stored, %d expected\n", rows, expected);
            ok = false;
        }
        return seconds;
    };
    for (auto _ : state)
        for (int r = 0; r < rounds; ++r) {
            // The three writes of a round follow each other closely, so a slow phase of the
            // machine or the server touches all of them and largely drops out of the round's
            // ratios.
            const double store_s = timed([&] { return e->store_client(); });
            const double rows_s = timed([&] { return e->insert_rows(); });
            const double multi_s = timed([&] { return e->insert_plain(); });
            store_rate.push_back(1 / store_s);
            rows_rate.push_back(1 / rows_s);
            multi_rate.push_back(1 / multi_s);
            // The ratio of two rates is the inverse ratio of their times: 10 ms for the store and
            // 8 ms for its bound give 8/10 = 0.8, just on the limit.
            store_share.push_back(rows_s / store_s);
            // Likewise for the bound against the multi-row form: 2 ms against 8 ms gives 0.25, a
            // quarter of its rate.
            rows_share.push_back(multi_s / rows_s);
        }
    // Checked once after all rounds. A single failure or wrong row count discards the figures, and
    // nothing is printed or reported from them.
    if (!ok) {
        state.SkipWithError("a write failed or left other rows than expected");
        return;
    }
    const auto store = vorn_bench::spread_of(store_rate), bound = vorn_bench::spread_of(rows_rate),
               multi = vorn_bench::spread_of(multi_rate), share = vorn_bench::spread_of(store_share),
               cost = vorn_bench::spread_of(rows_share);
    std::printf("complete 1.13 client (%d rows), one transaction, %d rounds (medians):\n"
                "  through the settings store: %.0f clients/s\n"
                "  its bound, the same %zu row statements one after another on a raw connection, each text\n"
                "  prepared once: %.0f clients/s\n"
                "  plain multi-row INSERTs of the same rows, one per table: %.0f clients/s\n",
                expected, rounds, store.median, e->row_statement_count(), bound.median, multi.median);
    // The limit is applied to the median of the rounds' shares, not to the quotient of the two
    // median rates, which can differ. Missing it is printed but does not fail the run.
    std::printf("store / its bound: %.3f (spread %.3f to %.3f); limit 0.80: %s\n", share.median, share.low,
                share.high, share.median >= 0.8 ? "met" : "NOT met");
    std::printf("bound / multi-row INSERTs: %.3f (spread %.3f to %.3f): the row statements are fixed, one per\n"
                "row, each a server round trip of its own that finds the row's parent by its stored function and\n"
                "each lookup by a subquery of its own; the multi-row form sends one statement per table with the\n"
                "ids and lookup keys resolved beforehand, which those statement texts do not allow\n",
                cost.median, cost.low, cost.high);
    state.counters["store_clients/s"] = store.median;
    state.counters["bound_clients/s"] = bound.median;
    state.counters["plain_clients/s"] = multi.median;
    state.counters["ratio"] = share.median;
    state.counters["ratio_low"] = share.low;
    state.counters["ratio_high"] = share.high;
}

// One iteration, because the rounds are repeated inside the function. Real time is used since much
// of the work is waiting for the server, which this process's CPU time would not show.
BENCHMARK(BM_SettingsStoreBesideItsRowStatements)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
