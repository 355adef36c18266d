/*
 * Creates and releases a mutex and a dalocl handle for a manager, with failures logged or passed
 * to vorn_core_frame_step_failed. Zero marks a handle or mutex that is not held: failed creation
 * or opening stores it, and release skips it.
 */
#include "vorn_core_device_link.h"

#include "vorn_core_common.h"
#include "vorn_core_frame.h"

int vorn_core_device_link_create_mutex(valt_rtos_handle *mutex, const char *name, const char *function,
                                       const char *failure)
{
    const int rc = valt_rtos_mutex_create(mutex, name, 0);
    if (rc != 0) {
        *mutex = 0;
        // failure is itself the format string, so it must hold exactly one %s, for function.
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, failure, function);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

int vorn_core_device_link_open(uint32_t manager_id, const char *function, valt_vorn_dalocl_handle *handle)
{
    const int rc = valt_vorn_dalocl_open(handle);
    if (rc != 0) {
        *handle = 0;
        return vorn_core_frame_step_failed(manager_id, function, "valt_vorn_dalocl_open", rc);
    }
    return 0;
}

int vorn_core_device_link_start(uint32_t manager_id, const char *function, vorn_core_database_connection *connection,
                                valt_vorn_dalocl_handle *handle)
{
    int rc = vorn_core_device_link_open(manager_id, function, handle);
    if (rc != 0)
        return rc;
    // If this step fails the handle stays open and set, for vorn_core_device_link_release to
    // close.
    if ((rc = valt_vorn_core_database_clear_ip_address_scan_params(connection)) != 0)
        return vorn_core_frame_step_failed(manager_id, function, "valt_vorn_core_database_clear_ip_address_scan_params",
                                           rc);
    return 0;
}

// The handle is closed before the mutex is deleted. A failed step returns at once and keeps its
// value, so another call resumes there; after success another call does nothing.
int vorn_core_device_link_release(const char *function, valt_vorn_dalocl_handle *handle, valt_rtos_handle *mutex)
{
    int rc = 0;
    if (*handle != 0) {
        if ((rc = valt_vorn_dalocl_close(*handle)) != 0) {
            VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: valt_vorn_dalocl_close failed", function);
            return VALT_ERR_FAILURE;
        }
        *handle = 0;
    }
    if (*mutex != 0) {
        if ((rc = valt_rtos_mutex_delete(*mutex)) != 0) {
            VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: could not delete mutex", function);
            return VALT_ERR_FAILURE;
        }
        *mutex = 0;
    }
    return 0;
}
