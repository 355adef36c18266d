/* Client peerings: the peering manager stores which host a client connects
 * to, takes the oldest peering still to be written to the devices and
 * records the outcome of each write. */
#include "valt_vorn_core_database_peering.h"

#include <utility>

#include "vorn_core_database_queue_support.h"

namespace {

// Six markers: the first three name the client, the last three the host. get_target_id turns each
// group into the id that is stored, so the INSERT takes its values from a SELECT.
const char *const set_client_peering_sql =
    R"SQL(INSERT INTO "client_peerings" ("client_target_id",)SQL"
    R"SQL(                                  "host_target_id") SELECT get_target_id(?, ?, ?),)SQL"
    R"SQL(        get_target_id(?, ?, ?) )SQL";

const char *const delete_client_peering_sql =
    R"SQL(DELETE FROM "client_peerings" WHERE "client_target_id" = get_target_id(?, ?, ?))SQL";

// Works from either side. The inner SELECT finds the peerings in which the given target is client
// or host, and IF yields the id of the opposite side; the outer one reads that target. With client
// 7 peered to host 3, asking for 7 gives 3 and asking for 3 gives 7. A host with three clients
// matches three rows.
const char *const get_client_peer_sql =
    R"SQL(SELECT "targets"."mac_address" AS "peer_mac_address", "target_type"."enum_value" AS )SQL"
    R"SQL("peer_target_type", "targets"."unique_id_string" AS "peer_unique_id_string" FROM (SELECT )SQL"
    R"SQL(IF("client_peerings"."client_target_id" = "targets"."target_id", "client_peerings"."host_target_id", )SQL"
    R"SQL("client_peerings"."client_target_id") AS sub_target_id)SQL"
    R"SQL(       FROM "client_peerings", "targets", "target_type")SQL"
    R"SQL(       WHERE "targets"."target_id" = get_target_id(?, ?, ?))SQL"
    R"SQL(             AND ("client_peerings"."client_target_id" = "targets"."target_id" OR )SQL"
    R"SQL("client_peerings"."host_target_id" = "targets"."target_id" )) AS "sub", "targets", "target_type" )SQL"
    R"SQL(WHERE "targets"."target_id" = "sub"."sub_target_id" AND "targets"."target_type_id" = )SQL"
    R"SQL("target_type"."target_type_id")SQL";

// The type comes first here, whereas get_client_peer_sql starts with the MAC address; the reader
// therefore passes VORN_CORE_DATABASE_TYPE_MAC_ID. Which peering is due is decided by the database
// function.
const char *const get_client_peer_oldest_unwritten_sql =
    R"SQL(SELECT "target_type_enum",        "mac_address",)SQL"
    R"SQL(        "unique_id_string" FROM get_client_peering_to_write())SQL";

// The time of the attempt is stamped whatever the three flags say, so a failed write is recorded
// as an attempt too. The markers are the three flags, then the three parts of the client.
const char *const set_client_peer_written_sql =
    R"SQL(UPDATE "client_peerings" SET "written" = ?,     "client_written" = ?,     "host_written" = ?,)SQL"
    R"SQL(     "last_write_attempt" = UTC_TIMESTAMP() WHERE "client_peerings"."client_target_id" = )SQL"
    R"SQL(get_target_id(?, ?, ?))SQL";

// Resets written and client_written and leaves host_written as it was. One call covers the rows of
// all clients of that host.
const char *const set_host_peerings_unwritten_sql =
    R"SQL(UPDATE "client_peerings" SET "written" = 0, "client_written" = 0 WHERE "host_target_id" = )SQL"
    R"SQL(get_target_id(?, ?, ?))SQL";

/* The operations that change one side's peerings refuse any other kind of
 * target before a statement runs. */
int type_check(const vorn_core_target_id *target, int32_t type)
{
    // Null is tested first because the type is read through the pointer. The callers below pass 0
    // for the side stored as client and 1 for the side stored as host.
    if (!target)
        return VALT_ERR_NULL;
    return target->target_type == type ? 0 : VALT_ERR_INVALID;
}

/* An operation on the peerings of one target of that type. */
template <typename Work>
int call_for(vorn_core_database_connection *connection, const char *wrapper, const char *worker,
             const vorn_core_target_id *target, int32_t type, Work &&work)
{
    // Passes the type check as a callable ahead of the work, which keeps a target of the wrong
    // type from reaching SQL. With type 0 asked for, a target of type 1 gives VALT_ERR_INVALID.
    return vorn_core_database_call_checked(
        connection, wrapper, worker, VORN_CORE_DATABASE_PASS_NONE, [&] { return type_check(target, type); },
        std::forward<Work>(work));
}

} // namespace

int vorn_core_database_set_client_peering(vorn_core_database_statement *statement, const vorn_core_target_id *client,
                                          const vorn_core_target_id *host)
{
    vorn_core_database_params params;
    // Each target call fills three markers, so client has to come before host as in the text.
    // Swapped, the parameters would still bind, but the peering would be the wrong way round.
    params.target(client).target(host);
    return vorn_core_database_execute(statement, __func__, set_client_peering_sql, params);
}

int valt_vorn_core_database_set_client_peering(vorn_core_database_connection *connection,
                                               const vorn_core_target_id *client, const vorn_core_target_id *host)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_set_client_peering, VORN_CORE_DATABASE_PASS_NONE,
                                   client, host);
}

// A client without a peering is no error: SQL_NO_DATA passes as success in
// vorn_core_database_execute, so repeating the call returns 0 again.
int vorn_core_database_delete_client_peering(vorn_core_database_statement *statement,
                                             const vorn_core_target_id *client)
{
    vorn_core_database_params params;
    params.target(client);
    return vorn_core_database_execute(statement, __func__, delete_client_peering_sql, params);
}

int valt_vorn_core_database_delete_client_peering(vorn_core_database_connection *connection,
                                                  const vorn_core_target_id *client)
{
    // The worker name is a string here because __func__ gives the wrapper, and the 0 restricts the
    // call to client targets.
    return call_for(
        connection, __func__, "vorn_core_database_delete_client_peering", client, 0,
        [&](vorn_core_database_statement *statement) {
            return vorn_core_database_delete_client_peering(statement, client);
        });
}

// The last argument states the column order of the text, here MAC address, type, unique id; it has
// to change together with the SELECT.
int vorn_core_database_get_client_peer(vorn_core_database_statement *statement, const vorn_core_target_id *target_id,
                                       vorn_core_target_id *peer)
{
    vorn_core_database_params params;
    params.target(target_id);
    return vorn_core_database_fetch_target(statement, __func__, get_client_peer_sql, params, peer,
                                           VORN_CORE_DATABASE_MAC_TYPE_ID);
}

int valt_vorn_core_database_get_client_peer(vorn_core_database_connection *connection,
                                            const vorn_core_target_id *target_id, vorn_core_target_id *peer)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_client_peer, VORN_CORE_DATABASE_PASS_NOT_FOUND,
                                   target_id, peer);
}

int vorn_core_database_get_client_peer_oldest_unwritten(vorn_core_database_statement *statement,
                                                        vorn_core_target_id *client)
{
    vorn_core_database_params params;
    return vorn_core_database_fetch_target(statement, __func__, get_client_peer_oldest_unwritten_sql, params, client,
                                           VORN_CORE_DATABASE_TYPE_MAC_ID);
}

int valt_vorn_core_database_get_client_peer_oldest_unwritten(vorn_core_database_connection *connection,
                                                             vorn_core_target_id *client)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_client_peer_oldest_unwritten,
                                   VORN_CORE_DATABASE_PASS_NOT_FOUND, client);
}

int vorn_core_database_set_client_peer_written(vorn_core_database_statement *statement,
                                               const vorn_core_target_id *client, uint8_t written,
                                               uint8_t client_written, uint8_t host_written)
{
    vorn_core_database_params params;
    // The flags are bound by the address of this function's own parameters, which is enough
    // because the statement has run before the function returns. The order of the chain follows
    // the markers, with the client last.
    params.byte(&written, "written")
        .byte(&client_written, "client_written")
        .byte(&host_written, "host_written")
        .target(client);
    return vorn_core_database_execute(statement, __func__, set_client_peer_written_sql, params);
}

int valt_vorn_core_database_set_client_peer_written(vorn_core_database_connection *connection,
                                                    const vorn_core_target_id *client, uint8_t written,
                                                    uint8_t client_written, uint8_t host_written)
{
    return call_for(
        connection, __func__, "vorn_core_database_set_client_peer_written", client, 0,
        [&](vorn_core_database_statement *statement) {
            return vorn_core_database_set_client_peer_written(statement, client, written, client_written,
                                                              host_written);
        });
}

int vorn_core_database_set_host_peerings_unwritten(vorn_core_database_statement *statement,
                                                   const vorn_core_target_id *host)
{
    vorn_core_database_params params;
    params.target(host);
    return vorn_core_database_execute(statement, __func__, set_host_peerings_unwritten_sql, params);
}

int valt_vorn_core_database_set_host_peerings_unwritten(vorn_core_database_connection *connection,
                                                        const vorn_core_target_id *host)
{
    // The 1 lets only host targets through; a client here gives VALT_ERR_INVALID and no row is
    // changed.
    return call_for(
        connection, __func__, "vorn_core_database_set_host_peerings_unwritten", host, 1,
        [&](vorn_core_database_statement *statement) {
            return vorn_core_database_set_host_peerings_unwritten(statement, host);
        });
}
