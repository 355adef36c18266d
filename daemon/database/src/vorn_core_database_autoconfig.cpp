/* Automatic configuration: which target to configure next, which rule
 * passwords to try, adding a target to its group and recording why that
 * failed.  Which target and which rules are the schema's decision. */
#include "valt_vorn_core_database_autoconfig.h"
#include "vorn_core_database_queue_support.h"

namespace {

// Runs the SQL steps of automatic configuration, one fixed text per operation. Each operation is a
// pair: the inner function takes a statement, binds parameters and result columns and executes,
// and its valt_ counterpart takes a connection and has the shared call helper run the inner one.
// The target id that the first query fills in is what the other operations take as their key.
// Single values are bound straight to the caller's memory, while the passwords come back as an
// array with a count. Nothing is kept here between calls.
const char *const get_next_target_sql =
    R"SQL(SELECT lockdown_profile_assignment_scheduled,        target_type_enum,        mac_address,)SQL"
    R"SQL(        unique_id_string,        add_device_with_blank_password FROM get_autoconfig_next_target())SQL";

// The three markers are filled by one target() call, which binds a target id as three parameters.
// The columns are read by position, so the password must stay the first one the function returns.
const char *const get_rule_passwords_sql = R"SQL(SELECT * FROM get_autoconfig_rule_passwords(?, ?, ?))SQL";

const char *const add_target_to_group_sql = R"SQL(SELECT * FROM add_autoconfig_target_to_group(?, ?, ?, ?))SQL";

// The caller's status number is an enum_value, not the key stored in the status row; the join with
// the type table translates it. A number that table does not hold matches nothing, and the row
// then keeps both its old status and its old last_updated.
const char *const set_target_status_sql =
    R"SQL(UPDATE "autoconfig_status" SET "autoconfig_target_status_type_id" = )SQL"
    R"SQL("autoconfig_target_status_type"."autoconfig_target_status_type_id",)SQL"
    R"SQL(     "last_updated" = UTC_TIMESTAMP() FROM "autoconfig_target_status_type" WHERE )SQL"
    R"SQL("autoconfig_status"."target_id" = get_target_id(?, ?, ?))SQL"
    R"SQL(       AND "autoconfig_target_status_type"."enum_value" = ?)SQL";

const char *const set_target_reautoconfig_status_sql = R"SQL(SELECT * FROM set_target_reautoconfig_status(?, ?, ?))SQL";

// A batch size for the fetch, not the number of passwords: that comes back through count.
const uint32_t passwords_per_fetch = 10;

/* One password as the read hands it back. */
struct password_record {
    // Must stay the only member: the rows are handed out as a plain array of such char arrays,
    // which works only while a record is exactly this size.
    char password[VORN_CORE_AUTOCONFIG_PASSWORD_SIZE];
};

/* 255 of the 256 bytes are offered to the driver: a password of 255
 * characters or more is a truncated, failed fetch. */
const vorn_core_database_row_column password_columns[1] = {
    {SQL_C_CHAR, offsetof(password_record, password), VORN_CORE_AUTOCONFIG_PASSWORD_SIZE - 1,
     "buffer_row_array->result.password"},
};

} // namespace

int vorn_core_database_get_autoconfig_manager_next_target(vorn_core_database_statement *statement,
                                                          vorn_core_autoconfig_next_target *next_target_result)
{
    vorn_core_database_params params;
    vorn_core_target_id &target = next_target_result->target_id;
    // Columns are bound in the order of the SELECT list: the scheduled flag, the three that make
    // up the target id, then the blank password flag. A change to either order needs the same
    // change in the other.
    vorn_core_database_columns columns;
    columns.byte(&next_target_result->lockdown_profile_application_scheduled,
                 "next_target_result->lockdown_profile_application_scheduled");
    vorn_core_database_target_columns(columns, &target, VORN_CORE_DATABASE_TYPE_MAC_ID)
        .byte(&next_target_result->add_devices_with_blank_password,
              "next_target_result->add_devices_with_blank_password");
    int rc = vorn_core_database_fetch_one(statement, __func__, get_next_target_sql, params, columns,
                                          VORN_CORE_DATABASE_NO_ROW_IS_NOT_FOUND);
    // A row alone does not mean there is a target, since its columns may be NULL. One of the
    // target's own columns decides. On failure target_found is not written, so a caller checks the
    // return code before reading it.
    if (rc == 0)
        next_target_result->target_found = columns.is_null(2) ? 0 : 1;
    return rc;
}

int valt_vorn_core_database_get_autoconfig_manager_next_target(vorn_core_database_connection *connection,
                                                               vorn_core_autoconfig_next_target *next_target_result)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_autoconfig_manager_next_target,
                                   VORN_CORE_DATABASE_PASS_NOT_FOUND, next_target_result);
}

int vorn_core_database_get_autoconfig_manager_rule_passwords(vorn_core_database_statement *statement,
                                                             const vorn_core_target_id *target_id,
                                                             char (**passwords)[VORN_CORE_AUTOCONFIG_PASSWORD_SIZE],
                                                             uint32_t *count)
{
    vorn_core_database_params params;
    params.target(target_id);
    *count = 0;
    password_record *records = nullptr;
    int rc = vorn_core_database_fetch_rows(statement, __func__, get_rule_passwords_sql, params, password_columns,
                                           passwords_per_fetch, &records, count);
    // The rows are passed on without a copy. With 256-byte records, password 2 starts at byte 512
    // whether seen as a record or as a char array, so the cast changes only the type. On failure
    // *passwords keeps its earlier value.
    if (rc == 0)
        *passwords = reinterpret_cast<char(*)[VORN_CORE_AUTOCONFIG_PASSWORD_SIZE]>(records);
    return rc;
}

int valt_vorn_core_database_get_autoconfig_manager_rule_passwords(
    vorn_core_database_connection *connection, const vorn_core_target_id *target_id,
    char (**passwords)[VORN_CORE_AUTOCONFIG_PASSWORD_SIZE], uint32_t *count)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_autoconfig_manager_rule_passwords,
                                   VORN_CORE_DATABASE_PASS_NOT_FOUND, target_id, passwords, count);
}

int vorn_core_database_add_autoconfig_manager_target_to_group(
    vorn_core_database_statement *statement, const vorn_core_target_id *target_id,
    uint8_t *lockdown_profile_application_scheduled, const valt_vorn_dalocl_password_params *password_params)
{
    vorn_core_database_params params;
    // The password is the fourth marker, after the three of the target, so it has to be bound
    // last.
    params.target(target_id).text(password_params->password, sizeof password_params->password, SQL_CHAR,
                                  "password_params->password");
    vorn_core_database_columns columns;
    columns.byte(lockdown_profile_application_scheduled, "lockdown_profile_application_scheduled");
    return vorn_core_database_fetch_one(statement, __func__, add_target_to_group_sql, params, columns,
                                        VORN_CORE_DATABASE_NO_ROW_IS_NOT_FOUND);
}

int valt_vorn_core_database_add_autoconfig_manager_target_to_group(
    vorn_core_database_connection *connection, const vorn_core_target_id *target_id,
    uint8_t *lockdown_profile_application_scheduled, const valt_vorn_dalocl_password_params *password_params)
{
    // Taken here because inside the lambdas below __func__ would name the lambda's call operator
    // instead of this function.
    const char *wrapper = __func__;
    return vorn_core_database_call_checked(
        connection, wrapper, "vorn_core_database_add_autoconfig_manager_target_to_group", VORN_CORE_DATABASE_PASS_NONE,
        [&] {
            // The pointers are checked before the text, because the text check reads through
            // password_params. Its size is that of the whole field, the same bound the inner
            // function gives when it binds the password.
            int rc = vorn_core_database_required(target_id, lockdown_profile_application_scheduled, password_params);
            return rc != 0 ? rc
                           : vorn_core_database_check_texts(wrapper, {{password_params->password,
                                                                       sizeof password_params->password,
                                                                       "password_params->password"}});
        },
        [&](vorn_core_database_statement *statement) {
            return vorn_core_database_add_autoconfig_manager_target_to_group(
                statement, target_id, lockdown_profile_application_scheduled, password_params);
        });
}

int vorn_core_database_set_autoconfig_manager_target_status(vorn_core_database_statement *statement,
                                                            const vorn_core_target_id *target_id, int32_t status)
{
    vorn_core_database_params params;
    // The address of the by-value argument is bound, which holds because the statement is executed
    // before this function returns.
    params.target(target_id).int32(&status, "status");
    return vorn_core_database_execute(statement, __func__, set_target_status_sql, params);
}

int valt_vorn_core_database_set_autoconfig_manager_target_status(vorn_core_database_connection *connection,
                                                                 const vorn_core_target_id *target_id,
                                                                 int32_t status)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_set_autoconfig_manager_target_status,
                                   VORN_CORE_DATABASE_PASS_NONE, target_id, status);
}

int vorn_core_database_set_target_reautoconfig_status(vorn_core_database_statement *statement,
                                                      const vorn_core_target_id *target_id)
{
    vorn_core_database_params params;
    params.target(target_id);
    vorn_core_database_columns columns; /* the row is required, its columns are not read */
    // The SELECT is run for what the called function does to the target. A result without a row is
    // reported as not found rather than as success.
    return vorn_core_database_fetch_one(statement, __func__, set_target_reautoconfig_status_sql, params, columns,
                                        VORN_CORE_DATABASE_NO_ROW_IS_NOT_FOUND);
}

int valt_vorn_core_database_set_target_reautoconfig_status(vorn_core_database_connection *connection,
                                                           const vorn_core_target_id *target_id)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_set_target_reautoconfig_status,
                                   VORN_CORE_DATABASE_PASS_NONE, target_id);
}
