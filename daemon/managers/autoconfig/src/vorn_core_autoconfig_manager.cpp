/* The autoconfig manager on the manager frame: its record, life cycle,
 * message handler, the password tests of one target, the step that stores
 * their outcome, and the entry points. */
#include "vorn_core_autoconfig.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "valt_vorn_core_database_autoconfig.h"
#include "valt_vorn_dalocl.h"
#include "vorn_core_autoconfig_services.h"
#include "vorn_core_device_link.h"
#include "vorn_core_lockdown_services.h"
#include "vorn_core_pending.h"
#include "vorn_core_target.h"

namespace {

const char *const schedule_function = "vorn_core_autoconfig_schedule_autoconfig_target";

struct vorn_core_autoconfig_manager {
    vorn_core_manager header; /* first */
    valt_rtos_handle timer;
    vorn_core_database_connection *connection; /* taken at init */
    valt_vorn_dalocl_handle handle;            /* opened at start */
    /* Taken while a step message is queued and not yet handled. */
    valt_rtos_handle schedule_mutex;
};

vorn_core_autoconfig_manager *started_manager()
{
    return vorn_core_frame_get_started<vorn_core_autoconfig_manager>(VORN_CORE_MANAGER_AUTOCONFIG);
}

/* ---- life cycle ------------------------------------------------------------------------------- */

int init(void *record)
{
    auto *manager = static_cast<vorn_core_autoconfig_manager *>(record);
    return vorn_core_device_link_create_mutex(&manager->schedule_mutex, "schedule_autoconfig_mutex",
                                              "valt_vorn_core_autoconfig_init");
}

int start(void *record)
{
    auto *manager = static_cast<vorn_core_autoconfig_manager *>(record);
    return vorn_core_device_link_open(VORN_CORE_MANAGER_AUTOCONFIG, "valt_vorn_core_autoconfig_start",
                                      &manager->handle);
}

/* After the thread has stopped: nothing uses the handle or the flag any more. */
int release(void *record)
{
    auto *manager = static_cast<vorn_core_autoconfig_manager *>(record);
    return vorn_core_device_link_release("valt_vorn_core_autoconfig_reset", &manager->handle,
                                         &manager->schedule_mutex);
}

/* ---- the password tests ----------------------------------------------------------------------- */

/* 0 accepted, -515 refused, -504 no answer, -500 anything else (logged). */
int test_a_password(vorn_core_autoconfig_manager *manager, const char *url,
                    const valt_vorn_dalocl_password_params *password)
{
    const int rc = valt_vorn_dalocl_rpc_check_password(manager->handle, url, password);
    if (rc == 0 || rc == VALT_ERR_PASSWORD || rc == VALT_ERR_TIMEOUT)
        return rc;
    VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "vorn_core_autoconfig_autoconfig_target_test_a_password: "
                                        "valt_vorn_dalocl_rpc_check_password failed");
    return VALT_ERR_FAILURE;
}

/* The rule passwords in the database's order, until the device accepts one (copied into
 * *accepted) or stops answering.  0, -515 none accepted (or none to try), -504, -500. */
int test_rule_passwords(vorn_core_autoconfig_manager *manager, const vorn_core_target_id *target, const char *url,
                        valt_vorn_dalocl_password_params *accepted)
{
    const char *const function = "vorn_core_autoconfig_autoconfig_target_test_rule_passwords";
    char(*passwords)[VORN_CORE_AUTOCONFIG_PASSWORD_SIZE] = nullptr;
    uint32_t count = 0;
    int rc = valt_vorn_core_database_get_autoconfig_manager_rule_passwords(manager->connection, target, &passwords,
                                                                          &count);
    if (rc == VALT_ERR_NOT_FOUND) {
        /* the device keeps status 5 until someone gives the rule a password: say which target waits */
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: the rule of target with MAC %s and type %d holds no password to try",
                      function, target->mac_address, target->target_type);
        return VALT_ERR_PASSWORD;
    }
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_get_autoconfig_manager_rule_passwords failed",
                      function);
        return VALT_ERR_FAILURE;
    }
    rc = VALT_ERR_PASSWORD;
    for (uint32_t i = 0; i < count && rc == VALT_ERR_PASSWORD; ++i) {
        vorn_core_common_copy_text(accepted->password, sizeof accepted->password, passwords[i]);
        rc = test_a_password(manager, url, accepted);
    }
    valt_rtos_mem_free(passwords);
    if (rc != 0)
        std::memset(accepted, 0, sizeof *accepted);
    return rc;
}

/* Which password the target's device accepts: the empty one first, then the rule passwords.
 * 0 with *accepted (the empty password only when the rule admits blank-password devices);
 * -515 with *blank_works when the device takes the empty password the rule refuses, or none
 * accepted; -504 the device cannot be reached or is not the target; -500. */
int test_passwords(vorn_core_autoconfig_manager *manager, const vorn_core_target_id *target,
                   uint8_t add_devices_with_blank_password, uint8_t *blank_works,
                   valt_vorn_dalocl_password_params *accepted)
{
    *blank_works = 0;
    std::memset(accepted, 0, sizeof *accepted);
    char address[VORN_CORE_TARGET_TEXT_SIZE] = {};
    /* only its address is wanted here; a rediscovery is the rediscovery manager's to decide */
    int rc = valt_vorn_core_common_identify_target(manager->connection, manager->handle, address, target, nullptr, 1);
    if (rc == VALT_ERR_TIMEOUT || rc == VALT_ERR_NOT_FOUND)
        return VALT_ERR_TIMEOUT;
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "vorn_core_autoconfig_autoconfig_target_test_rule_passwords: "
                                            "valt_vorn_core_common_identify_target failed");
        return VALT_ERR_FAILURE;
    }
    char url[VORN_CORE_TARGET_URL_SIZE];
    snprintf(url, sizeof url, "https://%s:%d", address, VORN_CORE_TARGET_DEVICE_PORT);
    rc = test_a_password(manager, url, accepted);
    if (rc == 0) {
        *blank_works = 1;
        return add_devices_with_blank_password ? 0 : VALT_ERR_PASSWORD;
    }
    if (rc != VALT_ERR_PASSWORD)
        return rc;
    return test_rule_passwords(manager, target, url, accepted);
}

/* ---- one step --------------------------------------------------------------------------------- */

int schedule(vorn_core_autoconfig_manager *manager, const char *function)
{
    return vorn_core_pending_schedule_for(&manager->header, manager->schedule_mutex, VORN_CORE_AUTOCONFIG_EVENT_STEP,
                                          schedule_function, function);
}

/* What a password test's result makes of the target, in the step's transaction: its group with
 * the password that worked, or the status that says why not. */
int store_outcome(vorn_core_autoconfig_manager *manager, const vorn_core_target_id *target, int tested,
                  uint8_t blank_works, const valt_vorn_dalocl_password_params *accepted, uint8_t *lockdown_scheduled)
{
    const char *const function = "vorn_core_autoconfig_autoconfig_target";
    if (tested == 0) {
        const int rc = valt_vorn_core_database_add_autoconfig_manager_target_to_group(manager->connection, target,
                                                                                     lockdown_scheduled, accepted);
        if (rc != 0)
            VORN_CORE_LOG(VALT_LOG_FAILURE, rc,
                          "%s: valt_vorn_core_database_add_autoconfig_manager_target_to_group failed", function);
        return rc == 0 ? 0 : VALT_ERR_FAILURE;
    }
    int32_t status = VORN_CORE_AUTOCONFIG_STATUS_FAILED;
    if (tested == VALT_ERR_TIMEOUT)
        status = VORN_CORE_AUTOCONFIG_STATUS_UNREACHABLE;
    else if (tested == VALT_ERR_PASSWORD)
        status = blank_works ? VORN_CORE_AUTOCONFIG_STATUS_BLANK_PASSWORD_REFUSED
                             : VORN_CORE_AUTOCONFIG_STATUS_NO_PASSWORD_ACCEPTED;
    const int rc = valt_vorn_core_database_set_autoconfig_manager_target_status(manager->connection, target, status);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_set_autoconfig_manager_target_status failed",
                      function);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

/* The outcome is written in a transaction of its own.  The password tests run before it opens:
 * they read nothing the transaction holds, and a transaction must not stay open across device
 * requests, which may wait for their time-outs. */
int store_in_transaction(vorn_core_autoconfig_manager *manager, const vorn_core_target_id *target, int tested,
                         uint8_t blank_works, const valt_vorn_dalocl_password_params *accepted,
                         uint8_t *lockdown_scheduled)
{
    const char *const function = "vorn_core_autoconfig_autoconfig_target";
    int rc = valt_vorn_core_database_start_transaction(manager->connection);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_start_transaction failed", function);
        return VALT_ERR_FAILURE;
    }
    if (store_outcome(manager, target, tested, blank_works, accepted, lockdown_scheduled) != 0) {
        if ((rc = valt_vorn_core_database_rollback_transaction(manager->connection)) != 0)
            VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_rollback_transaction failed", function);
        return VALT_ERR_FAILURE;
    }
    if ((rc = valt_vorn_core_database_commit_transaction(manager->connection)) != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_commit_transaction failed", function);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

/* Event 1: the flag is free again; one due target is tested and its outcome stored, the next
 * step is scheduled, and a lockdown profile the step scheduled is handed to the lockdown manager. */
int autoconfig_target(vorn_core_autoconfig_manager *manager)
{
    const char *const function = "vorn_core_autoconfig_autoconfig_target";
    if (vorn_core_pending_release(manager->schedule_mutex, function) != 0)
        return VALT_ERR_FAILURE;
    vorn_core_autoconfig_next_target next;
    std::memset(&next, 0, sizeof next);
    int rc = valt_vorn_core_database_get_autoconfig_manager_next_target(manager->connection, &next);
    if (rc == VALT_ERR_NOT_FOUND)
        return 0; /* no target is due: the run ends until the tick */
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_get_autoconfig_manager_next_target failed",
                      function);
        return VALT_ERR_FAILURE;
    }
    uint8_t added_lockdown = 0;
    if (next.target_found) {
        uint8_t blank_works = 0;
        valt_vorn_dalocl_password_params accepted;
        const int tested = test_passwords(manager, &next.target_id, next.add_devices_with_blank_password,
                                          &blank_works, &accepted);
        rc = store_in_transaction(manager, &next.target_id, tested, blank_works, &accepted, &added_lockdown);
        std::memset(&accepted, 0, sizeof accepted);
        if (rc != 0)
            return VALT_ERR_FAILURE;
    }
    if (schedule(manager, function) != 0)
        return VALT_ERR_FAILURE;
    if (next.lockdown_profile_application_scheduled || added_lockdown) {
        if ((rc = vorn_core_call_service(&vorn_core_lockdown_services::lockdown_targets)) != 0) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_lockdown_lockdown_targets failed", function);
            return VALT_ERR_FAILURE;
        }
    }
    return 0;
}

/* Event 0x10000. */
int timer_expired(vorn_core_autoconfig_manager *manager)
{
    const char *const function = "vorn_core_autoconfig_timer_expired";
    const int rc = valt_vorn_core_database_connection_keep_alive(manager->connection);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_connection_keep_alive failed", function);
        return VALT_ERR_FAILURE;
    }
    return schedule(manager, function);
}

int handle_message(vorn_core_manager *header, vorn_core_message *message, vorn_core_database_connection **)
{
    const char *const function = "vorn_core_autoconfig_handle_message";
    auto *manager = static_cast<vorn_core_autoconfig_manager *>(header->owner);
    const char *work = nullptr;
    int rc = 0;
    if (message->event == VORN_CORE_AUTOCONFIG_EVENT_STEP) {
        work = "vorn_core_autoconfig_autoconfig_target";
        rc = autoconfig_target(manager);
    } else if (message->event == VORN_CORE_AUTOCONFIG_EVENT_TIMER) {
        work = "vorn_core_autoconfig_timer_expired";
        rc = timer_expired(manager);
    } else {
        return vorn_core_frame_refuse_event(message,
                                            "vorn_core_autoconfig_handle_message: invalid autoconfig manager event %lu");
    }
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: %s failed", function, work);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

const vorn_core_autoconfig_services services = {
    valt_vorn_core_autoconfig_autoconfig_target,
};

} // namespace

const vorn_core_manager_descriptor vorn_core_autoconfig_descriptor = {
    VORN_CORE_MANAGER_AUTOCONFIG,
    "autoconfig",
    sizeof(vorn_core_autoconfig_manager),
    handle_message,
    {nullptr, init, start, nullptr, release},
    nullptr,
    0,
    VORN_CORE_FRAME_CONNECTION_AT_INIT,
    offsetof(vorn_core_autoconfig_manager, connection),
    {"autoconfig_manager_timer", offsetof(vorn_core_autoconfig_manager, timer), VORN_CORE_AUTOCONFIG_TIMER_PERIOD_MS,
     VORN_CORE_AUTOCONFIG_EVENT_TIMER, nullptr},
    VORN_CORE_FRAME_REGISTERS,
    nullptr,
    &services,
    VORN_CORE_FRAME_OWN_MESSAGES,
};

VORN_CORE_FRAME_ENTRY_POINTS(autoconfig, vorn_core_autoconfig_descriptor)

int valt_vorn_core_autoconfig_autoconfig_target(void)
{
    vorn_core_autoconfig_manager *manager = started_manager();
    if (manager == nullptr)
        return VALT_ERR_STATE;
    return schedule(manager, "valt_vorn_core_autoconfig_autoconfig_target");
}
