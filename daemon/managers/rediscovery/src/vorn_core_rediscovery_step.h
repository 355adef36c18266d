/* What every version step shares: the device URL, the zero-filled settings record that lives for
 * the step only, the device requests and store writes with their failure messages, and the
 * processor-class and interface-version rules. */
#ifndef VORN_CORE_REDISCOVERY_STEP_H
#define VORN_CORE_REDISCOVERY_STEP_H

#include <cstdio>
#include <cstring>

#include "valt_rtos.h"
#include "valt_vorn_core_database_store.h"
#include "valt_vorn_log.h"
#include "vorn_core_rediscovery_population.h"
#include "vorn_core_rediscovery_records.h"
#include "vorn_core_target.h"

#define VORN_CORE_REDISCOVERY_LOG(level, code, ...) \
    valt_vorn_log_log_message(VALT_LOG_MODULE_CORE, (level), __LINE__, (code), __VA_ARGS__)

namespace vorn_core_rediscovery {

/* "https://<address>:50000"; false (logged under function) when it does not fit. */
bool device_url(const char *function, const char *ip_address, char url[VORN_CORE_TARGET_URL_SIZE]);

/* One step operation at work: whose settings, where the device answers, and the name its messages
 * carry. */
struct step {
    step(const char *function_name, VORN_CORE_REDISCOVERY_STEP_ARGS)
        : link(link), target(target), function(function_name)
    {
        ok = device_url(function, ip_address, url);
    }
    bool is_client() const { return target->target_type == 0; }
    bool is_host() const { return target->target_type == 1; }

    const vorn_core_rediscovery_link *link;
    const vorn_core_target_id *target;
    const char *function;
    char url[VORN_CORE_TARGET_URL_SIZE] = {};
    bool ok = false;
};

/* A device request into its record: 0; the tolerated code, unlogged; else logged, -500. */
template <typename Record>
int request(const step &s, const char *name, int32_t (*rpc)(valt_vorn_dalocl_handle, const char *, Record *),
            Record *record, int tolerated = 0)
{
    int rc = rpc(s.link->handle, s.url, record);
    if (rc == 0 || (tolerated != 0 && rc == tolerated))
        return rc;
    VORN_CORE_REDISCOVERY_LOG(VALT_LOG_FAILURE, rc, "%s: %s failed", s.function, name);
    return VALT_ERR_FAILURE;
}
#define VORN_CORE_REDISCOVERY_REQUEST(s, name, record, ...) \
    vorn_core_rediscovery::request((s), "valt_vorn_dalocl_rpc_" #name, valt_vorn_dalocl_rpc_##name, (record), ##__VA_ARGS__)

/* A secondary attribute (numeric or string) by name, with the same results as request. */
int attribute(const step &s, vorn_core_rediscovery_attrib &member, const char *name, int tolerated = 0);
int attribute(const step &s, vorn_core_rediscovery_string_attrib &member, const char *name, int tolerated = 0);
/* Asked only of the processor class that has it; the other class stores 0 without a request. */
int attribute_of_class(const step &s, vorn_core_rediscovery_attrib &member, const char *name,
                       uint32_t processor_class, uint32_t asked_class);

/* A store write of the target's settings: 0, else logged under the operation's name, -500. */
template <typename Operation, typename... Args>
int store(const step &s, const char *name, Operation operation, const Args &...args)
{
    int rc = operation(s.link->connection, s.target, args...);
    if (rc == 0)
        return 0;
    VORN_CORE_REDISCOVERY_LOG(VALT_LOG_FAILURE, rc, "%s: %s failed", s.function, name);
    return VALT_ERR_FAILURE;
}
#define VORN_CORE_REDISCOVERY_STORE(s, operation, ...) \
    vorn_core_rediscovery::store((s), #operation, operation, __VA_ARGS__)

/* The result of a kind-specific step or of a step of the population, logged under the caller. */
int then(const char *function, const char *name, int rc);
#define VORN_CORE_REDISCOVERY_THEN(function, operation, ...) \
    vorn_core_rediscovery::then((function), #operation, operation(__VA_ARGS__))

/* After the common record of a step (its result rc): the target's kind-specific step, a client's
 * or any other target's, or the one kind's that has one. */
#define VORN_CORE_REDISCOVERY_BY_KIND(s, rc, client_step, other_step, ...)                        \
    ((rc) != 0            ? (rc)                                                                   \
     : (s).is_client() ? VORN_CORE_REDISCOVERY_THEN((s).function, client_step, __VA_ARGS__)      \
                       : VORN_CORE_REDISCOVERY_THEN((s).function, other_step, __VA_ARGS__))
#define VORN_CORE_REDISCOVERY_FOR_KIND(s, rc, is_kind, kind_step, ...) \
    ((rc) != 0 || !(s).is_kind() ? (rc) : VORN_CORE_REDISCOVERY_THEN((s).function, kind_step, __VA_ARGS__))

/* Allocates the step's record zero-filled (no stale memory reaches the store), fills and stores it
 * with fill(record), frees it on every path.  -507 when it cannot be had, else what fill answers. */
template <typename Record, typename Fill>
int with_record(const step &s, const char *record_name, Fill &&fill)
{
    if (!s.ok)
        return VALT_ERR_FAILURE;
    Record *record = static_cast<Record *>(valt_rtos_mem_alloc(sizeof(Record)));
    if (!record) {
        VORN_CORE_REDISCOVERY_LOG(VALT_LOG_FAILURE, VALT_ERR_NO_MEMORY, "%s: could not allocate %s", s.function,
                                  record_name);
        return VALT_ERR_NO_MEMORY;
    }
    std::memset(record, 0, sizeof(Record));
    int rc = fill(*record);
    valt_rtos_mem_free(record);
    return rc;
}
#define VORN_CORE_REDISCOVERY_WITH_RECORD(s, type, fill) \
    vorn_core_rediscovery::with_record<type>((s), #type, fill)

/* Devices older than interface version 1.5 report bandwidths in Mbit/s, later ones in kbit/s. */
inline bool before_1_5(int major, int minor)
{
    return major < 1 || (major == 1 && minor < 5);
}
/* Mbit/s to the kbit/s the store keeps; false (logged) when the device's figure cannot be one. */
bool megabits_to_kilobits(const step &s, const char *what, uint32_t &value);

} // namespace vorn_core_rediscovery

#endif
