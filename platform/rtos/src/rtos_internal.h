/* Shared inner parts of the operating-system abstraction: typed handles, the
 * time scale and the bounded wait on a condition variable. */
#ifndef VALT_RTOS_INTERNAL_H
#define VALT_RTOS_INTERNAL_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "valt_rtos.h"

namespace vorn_rtos {

/* Every object begins with its kind, so that a handle of the wrong kind (or
 * of an object already deleted, while its memory is still ours) is refused
 * instead of being used. */
enum class kind : uint32_t {
    none = 0,
    mutex = 0x4d757478,
    sem = 0x53656d61,
    queue = 0x51756575,
    event = 0x45766e74,
    thread = 0x54687264,
    timer = 0x54696d72,
};

struct object {
    kind tag;
};

/* Turns a handle into its object: -502 for no handle, -501 for another kind. */
template <typename T>
int lookup(valt_rtos_handle handle, kind expected, T *&out)
{
    if (handle == 0)
        return VALT_ERR_NULL;
    T *obj = reinterpret_cast<T *>(handle);
    if (obj->head.tag != expected)
        return VALT_ERR_INVALID;
    out = obj;
    return VALT_OK;
}

template <typename T>
valt_rtos_handle to_handle(T *obj)
{
    return reinterpret_cast<valt_rtos_handle>(obj);
}

inline bool timeout_valid(int32_t timeout)
{
    return timeout >= VALT_RTOS_WAIT_FOREVER;
}

/* The real time that ms milliseconds of the abstraction's time take at the
 * current time scale. */
std::chrono::nanoseconds real_duration(uint32_t ms);

/* Waits under lock until ready() holds: forever for -1, not at all for 0,
 * else up to timeout milliseconds of the abstraction's time (monotonic).
 * 0 or -504. */
template <typename Ready>
int wait_ready(std::unique_lock<std::mutex> &lock, std::condition_variable &cv, int32_t timeout,
               Ready ready)
{
    if (ready())
        return VALT_OK;
    if (timeout == VALT_RTOS_NO_WAIT)
        return VALT_ERR_TIMEOUT;
    if (timeout == VALT_RTOS_WAIT_FOREVER) {
        cv.wait(lock, ready);
        return VALT_OK;
    }
    const auto deadline = std::chrono::steady_clock::now() + real_duration(static_cast<uint32_t>(timeout));
    return cv.wait_until(lock, deadline, ready) ? VALT_OK : VALT_ERR_TIMEOUT;
}

} // namespace vorn_rtos

#endif
