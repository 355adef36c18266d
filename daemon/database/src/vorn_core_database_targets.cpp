/* Target identity, addresses, target lists and discovery results. */
#include <cstring>

#include "vorn_core_database_internal.h"

namespace {

// COUNT over an expression counts values that are not NULL, so this gives 1 when get_target_id
// finds an identifier and 0 when it yields NULL. Either way there is one row, and an unknown
// target is an answer, not an error.
const char *const get_target_is_known_sql = "SELECT COUNT(get_target_id(?, ?, ?)) AS \"known\"";
const char *const get_target_class_type_sql = "SELECT get_target_class_type(?, ?, ?)";
// The first three placeholders are the target identifier and the fourth is the processor revision.
const char *const add_target_sql = "SELECT add_target(?, ?, ?, ?)";
const char *const set_target_last_updated_sql = "SELECT update_target_meta_and_last_updated(?, ?, ?)";
const char *const set_target_reboot_required_sql = "SELECT set_target_reboot_required(?, ?, ?, ?)  AS \"ignored\"";
const char *const delete_target_info_sql = "SELECT delete_target_info(?, ?, ?)";
const char *const set_target_ip_address_sql = "SELECT set_target_ip_address(?, ?, ?, ?, ?)  AS \"ignored\"";
const char *const get_target_ip_address_sql =
    "SELECT \"ip_addresses\".\"ip_address\",        \"ip_addresses\".\"fqdn\" FROM \"ip_addresses\" WHERE "
    "\"ip_addresses\".\"target_id\" = get_target_id(?, ?, ?)";
// The join replaces the stored type key with its enum value, which is also what the filter
// compares. The column order must match what vorn_core_database_target_row_columns binds. There is
// no ORDER BY, so callers cannot rely on the order of the targets.
const char *const get_targets_by_type_sql =
    "SELECT \"targets\".\"mac_address\", \"target_type\".\"enum_value\", \"targets\".\"unique_id_string\" FROM "
    "\"targets\", \"target_type\" WHERE \"targets\".\"target_type_id\" = \"target_type\".\"target_type_id\"       AND "
    "\"target_type\".\"enum_value\" = ?";
// Paired with the insert below: the public setter runs this first, so that new attributes replace
// the old ones instead of adding a further row.
const char *const delete_target_discovery_attributes_sql =
    "DELETE FROM \"discovery_results\" WHERE \"target_id\" = get_target_id(?, ?, ?)";
// A SELECT without FROM offers a single row to insert: the looked-up target id, the attributes
// from the fourth placeholder and the current UTC time.
const char *const set_target_discovery_attributes_sql =
    "INSERT INTO \"discovery_results\" (\"target_id\",                                    \"attributes\",            "
    "                        \"last_update\") SELECT get_target_id(?, ?, ?),        ?,        UTC_TIMESTAMP() ";
// Counts rows for the address whichever target they belong to, so the number is not limited to 1:
// two targets sharing an address give 2. It is to be tested for nonzero, not compared with 1.
const char *const get_ip_address_is_known_sql =
    "SELECT COUNT(*) AS \"known\" FROM \"ip_addresses\" WHERE \"ip_addresses\".\"ip_address\" = ?";
const char *const delete_target_ip_address_sql =
    "DELETE FROM \"ip_addresses\" WHERE \"target_id\" = get_target_id(?, ?, ?)";

/* A statement of the target identifier alone, whose result is not read. */
int execute_for_target(vorn_core_database_statement *statement, const char *worker, const char *sql,
                       const vorn_core_target_id *target_id, SQLSMALLINT unique_id_sql_type = SQL_CHAR)
{
    // The worker argument is the calling function's own name, which is passed on so that the
    // execution is attributed to that function and not to this helper. The type argument sets the
    // SQL type of the unique id alone and is SQL_CHAR unless the caller says otherwise.
    vorn_core_database_params params;
    params.target(target_id, unique_id_sql_type);
    return vorn_core_database_execute(statement, worker, sql, params);
}

} // namespace

int vorn_core_database_get_target_is_known(vorn_core_database_statement *statement,
                                           const vorn_core_target_id *target_id, uint8_t *known)
{
    vorn_core_database_params params;
    params.target(target_id);
    vorn_core_database_columns columns;
    columns.byte(known, "target_is_known");
    // The COUNT query returns a row even for an unknown target, so the answer is in the value of
    // known and not in the return code.
    return vorn_core_database_fetch_one(statement, __func__, get_target_is_known_sql, params, columns,
                                        VORN_CORE_DATABASE_NO_ROW_IS_OK);
}

int valt_vorn_core_database_get_target_is_known(vorn_core_database_connection *connection,
                                                const vorn_core_target_id *target_id, uint8_t *known)
{
    // Uses VORN_CORE_DATABASE_PASS_NONE, unlike the address lookup further down, because an
    // unknown target is reported through known and no not-found result is needed.
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_target_is_known, VORN_CORE_DATABASE_PASS_NONE,
                                   target_id, known);
}

int vorn_core_database_get_target_class_type(vorn_core_database_statement *statement,
                                             const vorn_core_target_id *target_id, uint32_t *class_type)
{
    vorn_core_database_params params;
    params.target(target_id);
    vorn_core_database_columns columns;
    columns.uint32(class_type, "target_class_type");
    // The statement selects a function's value without a FROM clause, so it does not depend on a
    // table row being matched, and a missing row is not turned into a not-found result as it is
    // for the address lookup.
    return vorn_core_database_fetch_one(statement, __func__, get_target_class_type_sql, params, columns,
                                        VORN_CORE_DATABASE_NO_ROW_IS_OK);
}

int valt_vorn_core_database_get_target_class_type(vorn_core_database_connection *connection,
                                                  const vorn_core_target_id *target_id, uint32_t *class_type)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_target_class_type, VORN_CORE_DATABASE_PASS_NONE,
                                   target_id, class_type);
}

// Reads through provisioned_identity_params without testing it, so the pointer must be valid by
// the time this runs. The processor revision is bounded by the size of its array in the structure.
int vorn_core_database_add_target(vorn_core_database_statement *statement, const vorn_core_target_id *target_id,
                                  const valt_vorn_dalocl_provisioned_identity_params *provisioned_identity_params)
{
    vorn_core_database_params params;
    params.target(target_id).text(provisioned_identity_params->tamsu_processor_rev,
                                  sizeof provisioned_identity_params->tamsu_processor_rev, SQL_VARCHAR, "provisioned_identity_params->tamsu_processor_rev");
    return vorn_core_database_execute(statement, __func__, add_target_sql, params);
}

int valt_vorn_core_database_add_target(vorn_core_database_connection *connection, const vorn_core_target_id *target_id,
                                       const valt_vorn_dalocl_provisioned_identity_params *provisioned_identity_params)
{
    // Refuses a target whose MAC address is an empty string before any statement is run. The
    // pointers are tested first so that the address can be read; if one of them is null, this
    // block is skipped and the call below deals with it.
    if (connection && target_id && provisioned_identity_params && target_id->mac_address[0] == '\0') {
        VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID,
                               "valt_vorn_core_database_add_target: called with empty MAC address");
        return VALT_ERR_INVALID;
    }
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_add_target, VORN_CORE_DATABASE_PASS_NONE, target_id,
                                   provisioned_identity_params);
}

int vorn_core_database_set_target_last_updated(vorn_core_database_statement *statement,
                                               const vorn_core_target_id *target_id)
{
    // __func__ is expanded here, so it names this worker and not the shared helper.
    return execute_for_target(statement, __func__, set_target_last_updated_sql, target_id);
}

int valt_vorn_core_database_set_target_last_updated(vorn_core_database_connection *connection,
                                                    const vorn_core_target_id *target_id)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_set_target_last_updated,
                                   VORN_CORE_DATABASE_PASS_NONE, target_id);
}

int vorn_core_database_set_target_reboot_required(vorn_core_database_statement *statement,
                                                  const vorn_core_target_id *target_id, uint8_t reboot_required)
{
    vorn_core_database_params params;
    // The flag follows the identifier, matching the fourth placeholder of the statement.
    params.target(target_id).byte(&reboot_required, "reboot_required");
    return vorn_core_database_execute(statement, __func__, set_target_reboot_required_sql, params);
}

int valt_vorn_core_database_set_target_reboot_required(vorn_core_database_connection *connection,
                                                       const vorn_core_target_id *target_id, uint8_t reboot_required)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_set_target_reboot_required,
                                   VORN_CORE_DATABASE_PASS_NONE, target_id, reboot_required);
}

int vorn_core_database_delete_target_info(vorn_core_database_statement *statement,
                                          const vorn_core_target_id *target_id)
{
    // The unique id is bound as SQL_VARCHAR here, while the other users of this helper keep the
    // SQL_CHAR default. Dropping the last argument would silently change the type sent to the
    // database.
    return execute_for_target(statement, __func__, delete_target_info_sql, target_id, SQL_VARCHAR);
}

int valt_vorn_core_database_delete_target_info(vorn_core_database_connection *connection,
                                               const vorn_core_target_id *target_id)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_delete_target_info, VORN_CORE_DATABASE_PASS_NONE,
                                   target_id);
}

int vorn_core_database_set_target_ip_address(vorn_core_database_statement *statement,
                                             const vorn_core_target_id *target_id, const char *ip_address,
                                             const char *fqdn)
{
    vorn_core_database_params params;
    // The address and the domain name fill the fourth and fifth placeholders. Both are bound with
    // the same size and type, so swapping them would raise no error here and would store each in
    // the other's place.
    params.target(target_id)
        .text(ip_address, VORN_CORE_DATABASE_TEXT_SIZE, SQL_CHAR, "ip_address")
        .text(fqdn, VORN_CORE_DATABASE_TEXT_SIZE, SQL_CHAR, "fqdn");
    return vorn_core_database_execute(statement, __func__, set_target_ip_address_sql, params);
}

// The array sizes in this signature are a statement of intent: in C++ such parameters are plain
// pointers, and a shorter array would still compile.
int valt_vorn_core_database_set_target_ip_address(vorn_core_database_connection *connection,
                                                  const vorn_core_target_id *target_id, const char ip_address[256],
                                                  const char fqdn[256])
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_set_target_ip_address, VORN_CORE_DATABASE_PASS_NONE,
                                   target_id, ip_address, fqdn);
}

int vorn_core_database_get_target_ip_address(vorn_core_database_statement *statement,
                                             const vorn_core_target_id *target_id, char *ip_address, char *fqdn)
{
    vorn_core_database_params params;
    params.target(target_id);
    vorn_core_database_columns columns;
    // Both buffers must have room for VORN_CORE_DATABASE_TEXT_SIZE characters, as that is the size
    // given for each. They are filled in the select order, address first.
    columns.text(ip_address, VORN_CORE_DATABASE_TEXT_SIZE, "ip_address")
        .text(fqdn, VORN_CORE_DATABASE_TEXT_SIZE, "fqdn");
    // A target with no stored address gives a not-found result, so the caller need not look for an
    // empty text to recognise it.
    return vorn_core_database_fetch_one(statement, __func__, get_target_ip_address_sql, params, columns,
                                        VORN_CORE_DATABASE_NO_ROW_IS_NOT_FOUND);
}

int valt_vorn_core_database_get_target_ip_address(vorn_core_database_connection *connection,
                                                  const vorn_core_target_id *target_id, char ip_address[256],
                                                  char fqdn[256])
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_target_ip_address,
                                   VORN_CORE_DATABASE_PASS_NOT_FOUND, target_id, ip_address, fqdn);
}

// The number of matches is not known beforehand, so the result comes back as an array through
// targets with its length in count. Nothing here releases that array.
int vorn_core_database_get_targets_by_type(vorn_core_database_statement *statement, int32_t target_type,
                                           vorn_core_target_id **targets, uint32_t *count)
{
    vorn_core_database_params params;
    params.int32(&target_type, "target_type");
    // The column function is handed over to bind the fields of a target for the rows being
    // fetched, which is why the select order of the statement must agree with it.
    return vorn_core_database_fetch_rows(statement, __func__, get_targets_by_type_sql, params,
                                         vorn_core_database_target_row_columns, 20, targets, count);
}

int valt_vorn_core_database_get_targets_by_type(vorn_core_database_connection *connection, int32_t target_type,
                                                vorn_core_target_id **targets, uint32_t *count)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_targets_by_type,
                                   VORN_CORE_DATABASE_PASS_NOT_FOUND, target_type, targets, count);
}

// The first half of replacing a target's attributes. It runs on the statement it is given, which
// lets the setter below make it one step of a larger operation.
int vorn_core_database_delete_target_discovery_attributes(vorn_core_database_statement *statement,
                                                          const vorn_core_target_id *target_id)
{
    return execute_for_target(statement, __func__, delete_target_discovery_attributes_sql, target_id);
}

int vorn_core_database_set_target_discovery_attributes(vorn_core_database_statement *statement,
                                                       const vorn_core_target_id *target_id, const char *attributes)
{
    vorn_core_database_params params;
    // The limit of 512 repeats the array size in the public function's signature, so the two
    // should be changed together.
    params.target(target_id).text(attributes, 512, SQL_CHAR, "attributes");
    return vorn_core_database_execute(statement, __func__, set_target_discovery_attributes_sql, params);
}

int valt_vorn_core_database_set_target_discovery_attributes(vorn_core_database_connection *connection,
                                                            const vorn_core_target_id *target_id,
                                                            const char attributes[512])
{
    // A null connection gives VALT_ERR_INVALID, while a null argument gives VALT_ERR_NULL. Both
    // are tested here, before the operation object is built on the connection.
    if (!connection)
        return VALT_ERR_INVALID;
    if (!target_id || !attributes)
        return VALT_ERR_NULL;
    // Two statements are needed, so this uses a composite operation in place of the single-call
    // macro: begin, then the two steps, then end.
    vorn_core_database_composite operation(connection, __func__);
    if (operation.begin() != 0)
        return VALT_ERR_FAILURE;
    // The order matters: the delete clears the earlier attributes and the insert adds the new
    // ones, and the other way round the fresh row would be deleted too. The || stops at the first
    // failure, so nothing is inserted after a failed delete. The code of the failing step is
    // replaced by VALT_ERR_FAILURE.
    if (operation.step("vorn_core_database_delete_target_discovery_attributes",
                       [&](vorn_core_database_statement *statement) {
                           return vorn_core_database_delete_target_discovery_attributes(statement, target_id);
                       }) != 0 ||
        operation.step("vorn_core_database_set_target_discovery_attributes",
                       [&](vorn_core_database_statement *statement) {
                           return vorn_core_database_set_target_discovery_attributes(statement, target_id, attributes);
                       }) != 0)
        return VALT_ERR_FAILURE;
    // Reached only when both steps succeeded. The result is returned as it is, so a failure at
    // this last stage reaches the caller too.
    return operation.end();
}

int vorn_core_database_get_ip_address_is_known(vorn_core_database_statement *statement, const char *ip_address,
                                               uint8_t *known)
{
    vorn_core_database_params params;
    // The address is bound as SQL_VARCHAR here, whereas vorn_core_database_set_target_ip_address
    // binds it as SQL_CHAR.
    params.text(ip_address, VORN_CORE_DATABASE_TEXT_SIZE, SQL_VARCHAR, "ip_address");
    vorn_core_database_columns columns;
    columns.byte(known, "ip_address_is_known");
    // COUNT(*) gives a row holding 0 when the address is not stored, so an unknown address is a
    // normal result and not an error.
    return vorn_core_database_fetch_one(statement, __func__, get_ip_address_is_known_sql, params, columns,
                                        VORN_CORE_DATABASE_NO_ROW_IS_OK);
}

int vorn_core_database_delete_target_ip_address(vorn_core_database_statement *statement,
                                                const vorn_core_target_id *target_id)
{
    // Removes every address row of the target, since the statement filters on the target id alone
    // and not on a particular address.
    return execute_for_target(statement, __func__, delete_target_ip_address_sql, target_id);
}
