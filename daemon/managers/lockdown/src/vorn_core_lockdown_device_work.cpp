/* The lockdown manager's work on single devices: label changes, and the
 * scheduled display processor resets, host processor resets, host power
 * controls and client power-downs, each row taken one per message with its
 * successor queued first and its outcome recorded. */
#include <cstdio>
#include <cstring>

#include "vorn_core_lockdown.h"
#include "vorn_core_lockdown_internal.h"
#include "vorn_core_target.h"

namespace {

/* Outcomes recorded for a reset or power control row. */
enum row_result : int32_t {
    // Each failure reuses a library error code, and the fixed int32_t type lets the value go
    // straight into row_outcome.recorded and on to the record function. None of these says that
    // the work failed; that is row_outcome.failed.
    ROW_DONE = 0,
    ROW_REQUEST_FAILED = VALT_ERR_FAILURE,
    ROW_WRONG_TYPE = VALT_ERR_INVALID,
    ROW_UNREACHABLE = VALT_ERR_NOT_FOUND,
};

/* Power-down statuses. */
enum power_down_status : int32_t {
    // Statuses are zero or positive, which leaves negative values free: power_down_status returns
    // one when it has no status, and its caller tests for status < 0. A new status must not be
    // negative.
    POWER_DOWN_SENT = 0,
    POWER_DOWN_FAILED = 1,
    POWER_DOWN_UNREACHABLE = 2,
    POWER_DOWN_NOT_SUPPORTED = 3,
    POWER_DOWN_ATTRIBUTE_UNKNOWN = 4,
    POWER_DOWN_IN_SESSION = 5,
};

// The values target_type is compared with. Power-downs accept clients only, the hosts_only kinds
// accept hosts only, and a display processor reset accepts either.
const int32_t TARGET_CLIENT = 0;
const int32_t TARGET_HOST = 1;

/* The device URL of the target, identified at its stored address: 0, or the identification's code. */
int identify(vorn_core_lockdown_manager *manager, const vorn_core_target_id &target,
             char (&url)[VORN_CORE_TARGET_URL_SIZE])
{
    // Filled in by the identification below and used only when that succeeds.
    char address[VORN_CORE_TARGET_TEXT_SIZE] = {};
    const int rc = valt_vorn_core_common_identify_target(manager->connection, manager->handle, address, &target,
                                                         nullptr, 0);
    // The url is written on success only, and the callers pass an uninitialised buffer, so they
    // must check the code before using it. Taking the array by reference keeps sizeof at the full
    // buffer size rather than the size of a pointer.
    if (rc == 0)
        std::snprintf(url, sizeof url, "https://%s:%d", address, VORN_CORE_TARGET_DEVICE_PORT);
    return rc;
}

/* ---- resets and host power control, one table ------------------------------------------------- */

struct row_kind {
    // Used in log lines only, as the name of the work that failed.
    const char *function;
    uint32_t event;
    // Index of this kind's counter in manager->passed_over. Two kinds sharing a value would skip
    // each other's rows.
    vorn_core_lockdown_chain_kind chain;
    const char *next_name;
    /* the next due row after those passed over: its target and (power control) its action */
    int (*next)(vorn_core_database_connection *, uint32_t, vorn_core_target_id *, int32_t *);
    const char *record_name;
    int (*record)(vorn_core_database_connection *, const vorn_core_target_id *, int32_t);
    // When set, a row for another target type is recorded as ROW_WRONG_TYPE without contacting the
    // device.
    bool hosts_only;
    /* the device may act before it answers: no answer counts as done */
    bool unanswered_is_done;
    /* a client's reboot-required mark is cleared after the reset */
    bool clears_reboot_required;
    const char *request_name; /* in the failure line of the request */
    // The last argument is the row's action; the two reset requests ignore it.
    int (*request)(valt_vorn_dalocl_handle, const char *, int32_t);
};

// Adapts the database call to row_kind::next. A reset row has no action, so the pointer is left
// alone and the caller's action stays 0.
int next_tamsu_reset(vorn_core_database_connection *connection, uint32_t passed_over, vorn_core_target_id *target,
                     int32_t *)
{
    return valt_vorn_core_database_get_lockdown_manager_next_tamsu_processor_reset_target(connection, passed_over,
                                                                                         target);
}
int next_host_reset(vorn_core_database_connection *connection, uint32_t passed_over, vorn_core_target_id *target,
                    int32_t *)
{
    return valt_vorn_core_database_get_lockdown_manager_next_host_processor_reset_target(connection, passed_over,
                                                                                        target);
}
int request_tamsu_reset(valt_vorn_dalocl_handle handle, const char *url, int32_t)
{
    return valt_vorn_dalocl_rpc_set_reset_tamsu_processor(handle, url);
}
int request_host_reset(valt_vorn_dalocl_handle handle, const char *url, int32_t)
{
    return valt_vorn_dalocl_rpc_set_reset_host_processor(handle, url);
}
// The row's action becomes the device's setting unchanged. No range check is made here, so the
// value stored with the row is what the device is asked for.
int request_power_control(valt_vorn_dalocl_handle handle, const char *url, int32_t action)
{
    valt_vorn_dalocl_host_processor_power_control_params params;
    params.setting = static_cast<uint32_t>(action);
    return valt_vorn_dalocl_rpc_set_host_processor_power_control(handle, url, &params);
}

// The initialisers are positional and three bools stand side by side, so a swapped pair would
// still compile. Here they mean: clients and hosts alike, no answer is a failure, and a client's
// reboot mark is cleared.
const row_kind tamsu_processor_reset = {
    "vorn_core_lockdown_tamsu_processor_reset_target", VORN_CORE_LOCKDOWN_EVENT_TAMSU_PROCESSOR_RESET,
    VORN_CORE_LOCKDOWN_CHAIN_TAMSU_PROCESSOR_RESET,
    "valt_vorn_core_database_get_lockdown_manager_next_tamsu_processor_reset_target", next_tamsu_reset,
    "valt_vorn_core_database_set_lockdown_manager_tamsu_processor_reset_target_status",
    valt_vorn_core_database_set_lockdown_manager_tamsu_processor_reset_target_status,
    false, false, true, "valt_vorn_dalocl_rpc_set_reset_tamsu_processor", request_tamsu_reset};
// Hosts only, no answer counts as done, and there is no reboot mark to clear.
const row_kind host_processor_reset = {
    "vorn_core_lockdown_host_processor_reset_target", VORN_CORE_LOCKDOWN_EVENT_HOST_PROCESSOR_RESET,
    VORN_CORE_LOCKDOWN_CHAIN_HOST_PROCESSOR_RESET,
    "valt_vorn_core_database_get_lockdown_manager_next_host_processor_reset_target", next_host_reset,
    "valt_vorn_core_database_set_lockdown_manager_host_processor_reset_target_status",
    valt_vorn_core_database_set_lockdown_manager_host_processor_reset_target_status,
    true, true, false, "valt_vorn_dalocl_rpc_set_reset_host_processor", request_host_reset};
// The database call for the next row already has the signature of row_kind::next, action included,
// so it needs no adapter. The three flags are the same as for the host processor reset.
const row_kind host_power_control = {
    "vorn_core_lockdown_host_processor_power_control_target", VORN_CORE_LOCKDOWN_EVENT_HOST_POWER_CONTROL,
    VORN_CORE_LOCKDOWN_CHAIN_HOST_POWER_CONTROL,
    "valt_vorn_core_database_get_lockdown_manager_next_host_processor_power_control_target",
    valt_vorn_core_database_get_lockdown_manager_next_host_processor_power_control_target,
    "valt_vorn_core_database_set_lockdown_manager_host_processor_power_control_target_status",
    valt_vorn_core_database_set_lockdown_manager_host_processor_power_control_target_status,
    true, true, false, "valt_vorn_dalocl_rpc_set_power_control_host_processor", request_power_control};

/* What the row's device work came to: the outcome to record and whether the work failed. */
struct row_outcome {
    // The two members vary independently. An unreachable device gives ROW_UNREACHABLE with failed
    // false, while a reset whose reboot mark could not be cleared gives ROW_DONE with failed true.
    int32_t recorded;
    bool failed;
};

/* The device work of one row; false when it ended without an outcome (nothing is recorded).
 * A client reset whose reboot mark could not be cleared is done all the same: recorded 0 and
 * failed, so that the device is not reset again at every tick. */
bool work_on_row(vorn_core_lockdown_manager *manager, const row_kind &kind, const vorn_core_target_id &target,
                 int32_t action, row_outcome *outcome)
{
    *outcome = {ROW_DONE, false};
    // Checked before the identification, so a client in a host-only chain costs no device traffic.
    // The row gets an outcome and the message still succeeds.
    if (kind.hosts_only && target.target_type != TARGET_HOST) {
        outcome->recorded = ROW_WRONG_TYPE;
        return true;
    }
    char url[VORN_CORE_TARGET_URL_SIZE];
    int rc = identify(manager, target, url);
    // A device that is not found or does not answer is an expected outcome: it is recorded,
    // nothing is logged and failed stays false.
    if (rc == VALT_ERR_NOT_FOUND || rc == VALT_ERR_TIMEOUT) {
        outcome->recorded = ROW_UNREACHABLE;
        return true;
    }
    // Any other code says nothing certain about the device, so no outcome is given. The false
    // return makes next_row count the row as passed over instead of recording it.
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_common_identify_target failed", kind.function);
        return false;
    }
    rc = kind.request(manager->handle, url, action);
    // The same timeout is judged by kind. For a host processor reset it falls through and ROW_DONE
    // is kept; for a display processor reset it is logged and recorded as ROW_REQUEST_FAILED.
    if (rc != 0 && !(rc == VALT_ERR_TIMEOUT && kind.unanswered_is_done)) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: %s failed", kind.function, kind.request_name);
        *outcome = {ROW_REQUEST_FAILED, true};
        return true;
    }
    // The order of the conditions matters: the database is touched only for a kind that clears the
    // mark and only for a client. This point is reached only after the reset counted as done.
    if (kind.clears_reboot_required && target.target_type == TARGET_CLIENT &&
        (rc = valt_vorn_core_database_set_target_reboot_required(manager->connection, &target, 0)) != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_set_target_reboot_required failed",
                      kind.function);
        outcome->failed = true;
    }
    return true;
}

// Handles one row per message. Suppose A, B and C are due and A's identification fails with an
// unexpected code: passed_over goes from 0 to 1, and the next message asks past one row and gets
// B. Once B and C are recorded, a last message finds nothing and the chain ends.
int next_row(vorn_core_lockdown_manager *manager, const row_kind &kind)
{
    // A reference, so the increments below last beyond this message; timer_expired sets the
    // counter back to 0.
    uint32_t &passed_over = manager->passed_over[kind.chain];
    vorn_core_target_id target;
    std::memset(&target, 0, sizeof target);
    int32_t action = 0;
    int rc = kind.next(manager->connection, passed_over, &target, &action);
    // The end of the chain: no successor has been posted yet, so nothing runs again until the tick
    // or a reset request posts the message anew.
    if (rc == VALT_ERR_NOT_FOUND)
        return 0;
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: %s failed", kind.function, kind.next_name);
        return VALT_ERR_FAILURE;
    }
    // The successor is posted before the device work, so an early return below cannot break the
    // chain. It waits in the queue meanwhile, because messages run one after another on the
    // manager's thread. If posting fails, the row is left untouched and still due.
    if ((rc = vorn_core_common_post_event(&manager->header, kind.event)) != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: could not post message 0x%x", kind.function, kind.event);
        return VALT_ERR_FAILURE;
    }
    row_outcome outcome;
    if (!work_on_row(manager, kind, target, action, &outcome)) {
        ++passed_over; /* the row stays due and first in line: the rest of the chain goes on */
        return VALT_ERR_FAILURE;
    }
    // If recording fails the row is still due although the device may already have been reset.
    // Passing over it keeps the next message from repeating the reset at once; it can come up
    // again after the tick clears the counter.
    if ((rc = kind.record(manager->connection, &target, outcome.recorded)) != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: %s failed", kind.function, kind.record_name);
        ++passed_over;
        return VALT_ERR_FAILURE;
    }
    // The outcome is stored, so passed_over is not raised even when the work failed. The failure
    // code only makes the message handler log it.
    return outcome.failed ? VALT_ERR_FAILURE : 0;
}

/* ---- client power-down --------------------------------------------------------------------------- */

/* The status of one power-down, or -500 when it ended without one. */
int32_t power_down_status(vorn_core_lockdown_manager *manager, const vorn_core_target_id &target,
                          uint8_t power_down_in_session_devices)
{
    // The name of the message's work rather than of this helper, so that log lines match those of
    // the caller.
    const char *const function = "vorn_core_lockdown_power_down_target";
    if (target.target_type != TARGET_CLIENT)
        return POWER_DOWN_NOT_SUPPORTED;
    char url[VORN_CORE_TARGET_URL_SIZE];
    int rc = identify(manager, target, url);
    // Unreachable is a status to record, while the failure below is negative and leaves the row
    // without one.
    if (rc == VALT_ERR_NOT_FOUND || rc == VALT_ERR_TIMEOUT)
        return POWER_DOWN_UNREACHABLE;
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_common_identify_target failed", function);
        return VALT_ERR_FAILURE;
    }
    valt_vorn_dalocl_secondary_attrib_params attribute;
    // Zeroed first, so the request carries nothing but the attribute's name.
    std::memset(&attribute, 0, sizeof attribute);
    std::snprintf(attribute.name, sizeof attribute.name, "%s", "clientSupportsRemotePowerOff");
    rc = valt_vorn_dalocl_rpc_get_secondary_attrib(manager->handle, url, &attribute);
    if (rc == VALT_ERR_TIMEOUT)
        return POWER_DOWN_UNREACHABLE;
    // The device does not know the attribute, which is kept apart from a device that knows it and
    // reports 0; that one becomes POWER_DOWN_NOT_SUPPORTED below.
    if (rc == VALT_ERR_NOT_SUPPORTED)
        return POWER_DOWN_ATTRIBUTE_UNKNOWN;
    if (rc != 0)
        return POWER_DOWN_FAILED;
    if (attribute.value == 0)
        return POWER_DOWN_NOT_SUPPORTED;
    // The session is queried only when devices in session are to be spared. With a nonzero flag
    // the request is skipped, and a session query that fails cannot stop the power-down.
    if (power_down_in_session_devices == 0) {
        valt_vorn_dalocl_session_state_params state;
        std::memset(&state, 0, sizeof state);
        rc = valt_vorn_dalocl_rpc_get_session_state(manager->handle, url, &state);
        if (rc == VALT_ERR_TIMEOUT)
            return POWER_DOWN_UNREACHABLE;
        if (rc != 0)
            return POWER_DOWN_FAILED;
        if (state.connected)
            return POWER_DOWN_IN_SESSION;
    }
    valt_vorn_dalocl_client_power_control_params power;
    power.setting = 0; /* clientPowerControlOff */
    rc = valt_vorn_dalocl_rpc_set_client_power_control(manager->handle, url, &power);
    // A timeout counts as sent, since the device may go down before it answers. In the queries
    // above the same code means unreachable, because there nothing has been asked of the device
    // that would silence it.
    return rc == 0 || rc == VALT_ERR_TIMEOUT ? POWER_DOWN_SENT : POWER_DOWN_FAILED;
}

} // namespace

int vorn_core_lockdown_set_target_label(vorn_core_lockdown_manager *manager,
                                        const vorn_core_lockdown_label_request *request, int32_t *result)
{
    const char *const function = "vorn_core_lockdown_set_target_label";
    char url[VORN_CORE_TARGET_URL_SIZE];
    int rc = identify(manager, request->target, url);
    // The caller learns the code through *result, while the return value 0 keeps the message
    // handler from logging a failure for a device that is merely absent.
    if (rc == VALT_ERR_NOT_FOUND || rc == VALT_ERR_TIMEOUT) {
        *result = rc;
        return 0;
    }
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_common_identify_target failed", function);
        *result = VALT_ERR_FAILURE;
        return VALT_ERR_FAILURE;
    }
    valt_vorn_dalocl_label_params device;
    std::memset(&device, 0, sizeof device);
    /* a device that has no label, or does not answer, is the caller's answer, not a fault here */
    const auto answer = [result](int code) {
        *result = code == VALT_ERR_TIMEOUT || code == VALT_ERR_NOT_SUPPORTED ? code : VALT_ERR_FAILURE;
        // Returns 0 even for VALT_ERR_FAILURE, as the failed request has already been logged; only
        // *result tells the caller.
        return 0;
    };
    // The present label is read first because the whole structure is written back below. Without
    // this, fields the request does not set would be sent as empty text.
    if ((rc = valt_vorn_dalocl_rpc_get_label(manager->handle, url, &device)) != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_dalocl_rpc_get_label failed", function);
        return answer(rc);
    }
    const vorn_core_target_label &label = request->label;
    // Pairs each flag with its source text and its place in the device's structure. With only
    // set_generic_tag at 1, the tag is replaced and the name and description go back as they were
    // read.
    const struct {
        uint8_t set;
        const char *text;
        char *field;
    } fields[] = {{label.set_device_name, label.device_name, device.tamsu_device_name},
                  {label.set_device_description, label.device_description, device.tamsu_device_description},
                  {label.set_generic_tag, label.generic_tag, device.generic_tag}};
    for (const auto &f : fields)
        if (f.set == 1)
            vorn_core_common_copy_text(f.field, VALT_VORN_DALOCL_STRING_SIZE, f.text);
    // One request writes all the fields, changed or not. It is sent even when no flag was set.
    if ((rc = valt_vorn_dalocl_rpc_set_label(manager->handle, url, &device)) != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_dalocl_rpc_set_label failed", function);
        return answer(rc);
    }
    *result = 0;
    return 0;
}

int vorn_core_lockdown_tamsu_processor_reset_target(vorn_core_lockdown_manager *manager)
{
    return next_row(manager, tamsu_processor_reset);
}

int vorn_core_lockdown_host_processor_reset_target(vorn_core_lockdown_manager *manager)
{
    return next_row(manager, host_processor_reset);
}

int vorn_core_lockdown_host_processor_power_control_target(vorn_core_lockdown_manager *manager)
{
    return next_row(manager, host_power_control);
}

// Follows the same order as next_row: fetch, post the successor, work, record. It stands apart
// because a power-down row carries more data and has statuses of its own.
int vorn_core_lockdown_power_down_target(vorn_core_lockdown_manager *manager)
{
    const char *const function = "vorn_core_lockdown_power_down_target";
    uint32_t &passed_over = manager->passed_over[VORN_CORE_LOCKDOWN_CHAIN_POWER_DOWN];
    vorn_core_target_id target;
    std::memset(&target, 0, sizeof target);
    // scheduled and schedule_id are not interpreted here; they are handed back with the status
    // when it is recorded. in_session decides whether a device in use may be powered down.
    uint8_t scheduled = 0, in_session = 0;
    int32_t schedule_id = 0;
    int rc = valt_vorn_core_database_get_lockdown_manager_next_power_down_target(
        manager->connection, passed_over, &target, &scheduled, &in_session, &schedule_id);
    if (rc == VALT_ERR_NOT_FOUND)
        return 0;
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_get_lockdown_manager_next_power_down_target failed",
                      function);
        return VALT_ERR_FAILURE;
    }
    // Posted before the device is contacted, so one failing device does not end the chain. When
    // posting fails the row has not been worked on and stays due.
    if ((rc = vorn_core_common_post_event(&manager->header, VORN_CORE_LOCKDOWN_EVENT_POWER_DOWN)) != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: could not post message 0x%x", function,
                      VORN_CORE_LOCKDOWN_EVENT_POWER_DOWN);
        return VALT_ERR_FAILURE;
    }
    const int32_t status = power_down_status(manager, target, in_session);
    // No status was reached, so nothing is recorded and the next message asks for the row after
    // this one.
    if (status < 0) {
        ++passed_over;
        return VALT_ERR_FAILURE;
    }
    // Every status from 0 to 5 is recorded, failures included. A recorded POWER_DOWN_FAILED still
    // returns 0, unlike a failed reset in next_row.
    rc = valt_vorn_core_database_set_lockdown_manager_power_down_device_status(manager->connection, &target, scheduled,
                                                                              schedule_id, status);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_set_lockdown_manager_power_down_device_status failed",
                      function);
        // The request may already have been sent, so the row is passed over rather than tried
        // again by the message waiting in the queue.
        ++passed_over;
        return VALT_ERR_FAILURE;
    }
    return 0;
}
