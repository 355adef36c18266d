/* Database manager (manager 1): the ODBC environment, the connection pool,
 * transactions, and the database operations of configuration, time, target
 * identity, addresses, monitoring, status values, core strings and due checks.
 *
 * Every operation takes the caller's connection first, then its inputs, then
 * its outputs, and returns 0 or a result code of valt_vorn_result.h: -501 a
 * null connection, -502 any other null pointer, -500 any failure, -510 (never
 * logged) where an operation says that a row or list may be missing.
 * Multi-row results are one array from valt_rtos_mem_alloc that the caller
 * frees with valt_rtos_mem_free; nothing is allocated unless the result is 0.
 *
 * Operations of the other managers' groups are declared in the headers
 * include/vorn_core_database_*.h beside this one. */
#ifndef VORN_CORE_DATABASE_H
#define VORN_CORE_DATABASE_H

#include <stdint.h>

#include "valt_vorn_result.h"
#include "vorn_core_common.h"
#include "vorn_core_config.h"
#include "vorn_core_frame.h"
#include "valt_vorn_dalocl.h"

/* vorn_core_database_connection, a connection of the pool, is declared by the
 * framework, which passes it on; it belongs to one thread from get to free. */

/* A target: equal when type, MAC address and unique id are all equal. */
typedef struct vorn_core_target_id {
    int32_t target_type; /* 0 client, 1 host */
    char unique_id_string[256];
    char mac_address[18];
} vorn_core_target_id;
static_assert(sizeof(vorn_core_target_id) == 280, "target identifier size");

#define VORN_CORE_DATABASE_CREDENTIAL_SIZE 1024

/* Handed by the system manager to init and copied whole; the password is used
 * only to connect and never written to the log. */
typedef struct vorn_core_database_credentials {
    char dsn[VORN_CORE_DATABASE_CREDENTIAL_SIZE];
    char username[VORN_CORE_DATABASE_CREDENTIAL_SIZE];
    char password[VORN_CORE_DATABASE_CREDENTIAL_SIZE];
} vorn_core_database_credentials;

/* A time in UTC, whole seconds. */
typedef struct vorn_core_timestamp {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
} vorn_core_timestamp;

#define VORN_CORE_DATABASE_MANAGER_NAME_SIZE 46
#define VORN_CORE_DATABASE_TEXT_SIZE 256

/* Query of one configuration parameter. */
typedef struct get_core_configuration_parameter_params {
    char manager_name[VORN_CORE_DATABASE_MANAGER_NAME_SIZE];
    char parameter_name[VORN_CORE_DATABASE_TEXT_SIZE];
} get_core_configuration_parameter_params;

/* One configuration row of a manager's section: vorn_core_configuration_parameter,
 * the framework's (vorn_core_config.h). */
static_assert(VORN_CORE_CONFIG_TEXT_SIZE == VORN_CORE_DATABASE_TEXT_SIZE, "configuration row texts");

/* ---- manager life cycle ---------------------------------------------------- */
int valt_vorn_core_database_init(const vorn_core_database_credentials *credentials);
int valt_vorn_core_database_start(void);
int valt_vorn_core_database_reset(void);
int valt_vorn_core_database_get_state(uint32_t *state);
int valt_vorn_core_database_register_callback(vorn_core_callback_function callback, void *key, uint32_t mask);

/* ---- pool ------------------------------------------------------------------- */
/* Never waits: an empty pool is -500 at once.  A connection whose link to the
 * database broke is connected again the next time it is used outside a
 * transaction. */
int valt_vorn_core_database_get_connection(vorn_core_database_connection **connection);
/* -501 for a connection that is not one of the pool's or is already given back;
 * a transaction left open is rolled back (and logged). */
int valt_vorn_core_database_free_connection(vorn_core_database_connection *connection);

/* ---- transactions ------------------------------------------------------------ */
/* -509: start with one open, commit or rollback with none open. */
int valt_vorn_core_database_start_transaction(vorn_core_database_connection *connection);
int valt_vorn_core_database_check_transaction(vorn_core_database_connection *connection, uint8_t *open);
int valt_vorn_core_database_commit_transaction(vorn_core_database_connection *connection);
int valt_vorn_core_database_rollback_transaction(vorn_core_database_connection *connection);
int valt_vorn_core_database_connection_keep_alive(vorn_core_database_connection *connection);

/* ---- configuration and time ------------------------------------------------- */
int valt_vorn_core_database_set_core_tick(vorn_core_database_connection *connection);
int valt_vorn_core_database_get_now(vorn_core_database_connection *connection, vorn_core_timestamp *now);
/* -500 also when no row matches. */
int valt_vorn_core_database_get_core_configuration_parameter(vorn_core_database_connection *connection,
                                                             const get_core_configuration_parameter_params *params,
                                                             vorn_core_configuration_parameter **rows,
                                                             uint32_t *count);
/* -510 when the section has no rows. */
int valt_vorn_core_database_get_core_configuration_all_parameters(vorn_core_database_connection *connection,
                                                                  const char *manager_name,
                                                                  vorn_core_configuration_parameter **rows,
                                                                  uint32_t *count);

/* ---- target identity ------------------------------------------------------- */
int valt_vorn_core_database_get_target_is_known(vorn_core_database_connection *connection,
                                                const vorn_core_target_id *target_id, uint8_t *known);
/* An unknown target leaves class_type as the caller set it. */
int valt_vorn_core_database_get_target_class_type(vorn_core_database_connection *connection,
                                                  const vorn_core_target_id *target_id, uint32_t *class_type);
/* -501 for an empty MAC address. */
int valt_vorn_core_database_add_target(vorn_core_database_connection *connection, const vorn_core_target_id *target_id,
                                       const valt_vorn_dalocl_provisioned_identity_params *provisioned_identity_params);
int valt_vorn_core_database_set_target_last_updated(vorn_core_database_connection *connection,
                                                    const vorn_core_target_id *target_id);
int valt_vorn_core_database_set_target_reboot_required(vorn_core_database_connection *connection,
                                                       const vorn_core_target_id *target_id, uint8_t reboot_required);
int valt_vorn_core_database_delete_target_info(vorn_core_database_connection *connection,
                                               const vorn_core_target_id *target_id);

/* ---- addresses and discovery results --------------------------------------- */
int valt_vorn_core_database_set_target_ip_address(vorn_core_database_connection *connection,
                                                  const vorn_core_target_id *target_id, const char ip_address[256],
                                                  const char fqdn[256]);
/* -510 when the target has no address row; a NULL host name leaves fqdn as it was. */
int valt_vorn_core_database_get_target_ip_address(vorn_core_database_connection *connection,
                                                  const vorn_core_target_id *target_id, char ip_address[256],
                                                  char fqdn[256]);
/* -510 when no target of that type is stored. */
int valt_vorn_core_database_get_targets_by_type(vorn_core_database_connection *connection, int32_t target_type,
                                                vorn_core_target_id **targets, uint32_t *count);
/* Replaces the target's discovery row; inside the caller's transaction it
 * neither commits nor rolls back. */
int valt_vorn_core_database_set_target_discovery_attributes(vorn_core_database_connection *connection,
                                                            const vorn_core_target_id *target_id,
                                                            const char attributes[512]);

/* ---- monitoring -------------------------------------------------------------- */
int valt_vorn_core_database_get_targets_under_tamsu_active_monitoring(vorn_core_database_connection *connection,
                                                                      vorn_core_target_id **targets, uint32_t *count);
int valt_vorn_core_database_get_targets_under_tamsu_passive_monitoring(vorn_core_database_connection *connection,
                                                                       vorn_core_target_id **targets, uint32_t *count);
int valt_vorn_core_database_get_tamsu_active_monitoring_period_changed(vorn_core_database_connection *connection,
                                                                       uint8_t *changed);
int valt_vorn_core_database_get_tamsu_active_monitoring_period(vorn_core_database_connection *connection,
                                                               uint32_t *period);
int valt_vorn_core_database_set_tamsu_active_monitoring_period_changed_clear(vorn_core_database_connection *connection);
int valt_vorn_core_database_set_tamsu_active_monitoring_initial_settings(vorn_core_database_connection *connection);

/* ---- core strings, status values, due checks --------------------------------- */
/* -510 when the target's language (or the default language) has no such string. */
int valt_vorn_core_database_get_core_string_for_target(vorn_core_database_connection *connection,
                                                       const vorn_core_target_id *target_id, uint32_t string_id,
                                                       char value[256]);
int valt_vorn_core_database_get_core_string_default_language(vorn_core_database_connection *connection,
                                                             uint32_t string_id, char value[256]);
/* due 1 when due; 0 when not due or when the period is not configured. */
int valt_vorn_core_database_get_slp_discovery_is_due(vorn_core_database_connection *connection, uint8_t *due);
int valt_vorn_core_database_get_dns_srv_update_is_due(vorn_core_database_connection *connection, uint8_t *due);
int valt_vorn_core_database_get_dalo_flush_is_due(vorn_core_database_connection *connection, uint8_t *due);
int valt_vorn_core_database_set_slp_discovery_complete(vorn_core_database_connection *connection);
int valt_vorn_core_database_set_dns_srv_update_complete(vorn_core_database_connection *connection);
/* -501 for a manager id above 15. */
int valt_vorn_core_database_set_core_status_value(vorn_core_database_connection *connection, uint32_t manager_id,
                                                  const char *value_name, const char *value);
int valt_vorn_core_database_clear_ip_address_scan_params(vorn_core_database_connection *connection);
/* -501 (not -502) for a null argument. */
int valt_vorn_core_database_set_ip_address_scan_params(vorn_core_database_connection *connection,
                                                       const char *first_address, const char *last_address);
int valt_vorn_core_database_set_ip_address_scan_progress(vorn_core_database_connection *connection, uint8_t active,
                                                         uint8_t cancelled, const char *address);

#endif
