/* The device password check, on the vornci manager's thread. */
#include "vorn_core_vornci_password.h"

#include <cstdio>
#include <cstring>

#include "valt_vorn_log.h"
#include "valt_vorn_result.h"
#include "vorn_core_target.h"

namespace {

// The helper below logs on behalf of the exported function, so the name is spelled out; __func__
// inside failed() would name the helper.
const char kFunction[] = "vorn_core_vornci_check_password";

// For a check that could not be carried out. The specific code goes only to the log, while the
// caller sees VALT_ERR_FAILURE both as return value and in result. __LINE__ is the helper's own
// line at every call, so step is what tells the log entries apart.
int failed(int32_t *result, int code, const char *step)
{
    valt_vorn_log_log_message(VALT_LOG_MODULE_CORE, VALT_LOG_FAILURE, __LINE__, code, "%s: %s failed", kFunction, step);
    *result = VALT_ERR_FAILURE;
    return VALT_ERR_FAILURE;
}

// For a check that reached a conclusion, good or bad: the verdict goes into result and the return
// value stays VALT_OK, so callers must read both.
int answer(int32_t *result, int code)
{
    *result = code;
    return VALT_OK;
}

}  // namespace

int vorn_core_vornci_check_password(vorn_core_database_connection *connection, valt_vorn_dalocl_handle handle,
                                    const vorn_core_check_password_request *request, int32_t *result)
{
    char ip_address[VORN_CORE_TARGET_TEXT_SIZE] = {};
    int rc = valt_vorn_core_common_identify_target(connection, handle, ip_address, &request->target, nullptr, 0);
    /* a target that is not stored, or whose device is nowhere to be found, is unreachable */
    if (rc == VALT_ERR_TIMEOUT || rc == VALT_ERR_NOT_FOUND)
        return answer(result, VALT_ERR_TIMEOUT);
    if (rc != VALT_OK)
        return failed(result, rc, "valt_vorn_core_common_identify_target");

    char url[VORN_CORE_TARGET_URL_SIZE];
    const int n = snprintf(url, sizeof url, "https://%s:%d", ip_address, VORN_CORE_TARGET_DEVICE_PORT);
    // snprintf returns the length the whole text needs without its terminator, so a value equal to
    // the buffer size already means a cut URL.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof url)
        return failed(result, VALT_ERR_NO_ROOM, "the device URL");

    valt_vorn_dalocl_secondary_attrib_params protection{};
    snprintf(protection.name, sizeof protection.name, "%s", "enablePasswordProtection");
    rc = valt_vorn_dalocl_rpc_get_secondary_attrib(handle, url, &protection);
    if (rc == VALT_ERR_TIMEOUT)
        return answer(result, VALT_ERR_TIMEOUT);
    // Must come before the general failure test; the value 1 then carries the flow past the
    // no-protection answer to the password call.
    if (rc == VALT_ERR_NOT_SUPPORTED)
        protection.value = 1; /* a device without the attribute protects itself */
    else if (rc != VALT_OK)
        return failed(result, rc, "valt_vorn_dalocl_rpc_get_secondary_attrib");
    if (protection.value == 0)
        return answer(result, VALT_OK); /* no protection: the password is not sent */

    valt_vorn_dalocl_password_params password{};
    snprintf(password.password, sizeof password.password, "%s", request->password);
    rc = valt_vorn_dalocl_rpc_check_password(handle, url, &password);
    memset(&password, 0, sizeof password);
    // A refused password is a verdict like a match or an unreachable device; other codes mean that
    // the check itself failed.
    if (rc == VALT_OK || rc == VALT_ERR_TIMEOUT || rc == VALT_ERR_PASSWORD)
        return answer(result, rc);
    return failed(result, rc, "valt_vorn_dalocl_rpc_check_password");
}
