/* The population of a target's settings: one transaction that deletes what is stored and writes
 * every version step the device's interface version reaches; and the helpers every step shares. */
#include <cinttypes>
#include <climits>

#include "vorn_core_rediscovery_step.h"

namespace vorn_core_rediscovery {

// Formats into the caller's buffer and reports failure rather than handing on a shortened address.
// The url may hold a truncated text after false, so callers check the result before sending a
// request.
bool device_url(const char *function, const char *ip_address, char url[VORN_CORE_TARGET_URL_SIZE])
{
    int n = std::snprintf(url, VORN_CORE_TARGET_URL_SIZE, "https://%s:%d", ip_address, VORN_CORE_TARGET_DEVICE_PORT);
    // snprintf answers the length the full text would have had, so a value equal to the buffer
    // size already means the last character was lost to the terminating zero.
    if (n > 0 && n < VORN_CORE_TARGET_URL_SIZE)
        return true;
    VORN_CORE_REDISCOVERY_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: device address too long", function);
    return false;
}

namespace {

// Shared body of the two attribute overloads, which differ in the record type and the request
// function they pass. A tolerated code of 0 means that no failure is tolerated; other failures are
// logged here with the attribute's name and folded into -500.
template <typename Attribute>
int ask(const step &s, Attribute &member, const char *name, int tolerated, const char *rpc_name,
        int32_t (*rpc)(valt_vorn_dalocl_handle, const char *, Attribute *))
{
    // The name goes in before the request because the same record carries the question to the
    // device and the answer back.
    std::snprintf(member.name, sizeof member.name, "%s", name);
    int rc = rpc(s.link->handle, s.url, &member);
    // A tolerated code goes back unlogged and unchanged, so the caller can tell a missing
    // attribute from a real failure and choose a default.
    if (rc == 0 || (tolerated != 0 && rc == tolerated))
        return rc;
    VORN_CORE_REDISCOVERY_LOG(VALT_LOG_FAILURE, rc, "%s: %s (%s) failed", s.function, rpc_name, name);
    return VALT_ERR_FAILURE;
}

} // namespace

int attribute(const step &s, vorn_core_rediscovery_attrib &member, const char *name, int tolerated)
{
    return ask(s, member, name, tolerated, "valt_vorn_dalocl_rpc_get_secondary_attrib",
               valt_vorn_dalocl_rpc_get_secondary_attrib);
}

int attribute(const step &s, vorn_core_rediscovery_string_attrib &member, const char *name, int tolerated)
{
    return ask(s, member, name, tolerated, "valt_vorn_dalocl_rpc_get_secondary_string_attrib",
               valt_vorn_dalocl_rpc_get_secondary_string_attrib);
}

// Lets a caller fill an attribute without branching on the class itself. With processor_class 2
// and asked_class 1, for instance, the device is not contacted, the value becomes 0 and the result
// is success.
int attribute_of_class(const step &s, vorn_core_rediscovery_attrib &member, const char *name,
                       uint32_t processor_class, uint32_t asked_class)
{
    if (processor_class == asked_class)
        return attribute(s, member, name);
    member.value = 0;
    return 0;
}

// Turns any nonzero result into -500 after logging the original code, so the precise cause is
// found in the log and not in the return value.
int then(const char *function, const char *name, int rc)
{
    if (rc == 0)
        return 0;
    VORN_CORE_REDISCOVERY_LOG(VALT_LOG_FAILURE, rc, "%s: %s failed", function, name);
    return VALT_ERR_FAILURE;
}

// Converts in place, and leaves the value as it was when it answers false.
bool megabits_to_kilobits(const step &s, const char *what, uint32_t &value)
{
    // The check comes before the multiplication because unsigned overflow would wrap silently. The
    // largest accepted figure is 4294967, giving 4294967000; 4294968 is refused.
    if (value > UINT32_MAX / 1000u) {
        VORN_CORE_REDISCOVERY_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: %s of %" PRIu32 " Mbit/s out of range",
                                  s.function, what, value);
        return false;
    }
    value *= 1000u;
    return true;
}

} // namespace vorn_core_rediscovery

using namespace vorn_core_rediscovery;

// Asks the device for its protocol version as text. The caller's buffer is written on success
// alone, and populate parses it to decide which steps run.
int vorn_core_rediscovery_populate_target_get_dalo_version(const vorn_core_rediscovery_link *link,
                                                           const char *ip_address,
                                                           char version[VALT_VORN_DALOCL_STRING_SIZE])
{
    const char *const function = "vorn_core_rediscovery_populate_target_get_dalo_version";
    char url[VORN_CORE_TARGET_URL_SIZE];
    if (!device_url(function, ip_address, url))
        return VALT_ERR_FAILURE;
    valt_vorn_dalocl_dalo_protocol_version_params params{};
    int rc = valt_vorn_dalocl_rpc_get_dalo_protocol_version(link->handle, url, &params);
    if (rc != 0) {
        VORN_CORE_REDISCOVERY_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_dalocl_rpc_get_dalo_protocol_version failed",
                                  function);
        return VALT_ERR_FAILURE;
    }
    vorn_core_common_copy_text(version, VALT_VORN_DALOCL_STRING_SIZE, params.protocol_version);
    return 0;
}

namespace {

/* What a version step may need, so that the steps fit one table. */
struct population {
    // The pointers are borrowed from populate's caller and the record lives on populate's stack,
    // so a step must not keep any of them.
    const vorn_core_rediscovery_link *link;
    const vorn_core_target_id *target;
    const char *ip_address;
    int major;
    int minor;
    uint32_t processor_class;
};

// One row of the table below: the minor version that gates the step, the name logged when it
// fails, and the call itself.
struct version_step {
    int minor; /* of interface version 1.x that added it */
    const char *name;
    int (*run)(const population &p);
};

// The variadic part is pasted directly after p.ip_address, so extra arguments need the empty
// argument in front to supply their comma: (2, , p.processor_class) gives "p.ip_address ,
// p.processor_class", while (1) adds nothing. The lambda captures nothing, which lets it convert
// to the plain function pointer in run.
#define VORN_CORE_REDISCOVERY_STEP(minor, ...)                                                  \
    version_step                                                                                \
    {                                                                                           \
        minor, "vorn_core_rediscovery_populate_target_dalo_1_" #minor, [](const population &p) { \
            return vorn_core_rediscovery_populate_target_dalo_1_##minor(p.link, p.target,        \
                                                                        p.ip_address __VA_ARGS__); \
        }                                                                                       \
    }

// Keep the rows in ascending minor order: populate stops at the first row the device does not
// reach, so a row out of order could hide later ones.
const version_step version_steps[] = {
    VORN_CORE_REDISCOVERY_STEP(0, , p.major, p.minor),
    VORN_CORE_REDISCOVERY_STEP(1),
    VORN_CORE_REDISCOVERY_STEP(2, , p.processor_class),
    VORN_CORE_REDISCOVERY_STEP(3, , p.major, p.minor),
    VORN_CORE_REDISCOVERY_STEP(4),
    /* interface version 1.5 added no settings */
    VORN_CORE_REDISCOVERY_STEP(6, , p.processor_class),
    VORN_CORE_REDISCOVERY_STEP(7),
    VORN_CORE_REDISCOVERY_STEP(8),
    VORN_CORE_REDISCOVERY_STEP(9),
    VORN_CORE_REDISCOVERY_STEP(10),
    VORN_CORE_REDISCOVERY_STEP(11),
    VORN_CORE_REDISCOVERY_STEP(12, , p.processor_class),
    VORN_CORE_REDISCOVERY_STEP(13, , p.processor_class),
};
#undef VORN_CORE_REDISCOVERY_STEP

bool reaches(int major, int minor, int step_minor)
{
    // A higher major version reaches every step whatever its minor: 2.0 reaches step 13, while 1.4
    // reaches step 4 but not step 6.
    return major > 1 || (major == 1 && minor >= step_minor);
}

/* Everything of the population after the transaction is open; 0 or -500. */
int populate(const vorn_core_rediscovery_link *link, const vorn_core_target_id *target, const char *ip_address)
{
    const char *const function = "vorn_core_rediscovery_populate_target";
    vorn_core_database_connection *connection = link->connection;
    // Clearing the old settings first lets the steps add their rows afresh. It relies on the
    // caller's open transaction to bring the old rows back if a later step fails.
    int rc = valt_vorn_core_database_delete_target_info(connection, target);
    if (rc != 0)
        return then(function, "valt_vorn_core_database_delete_target_info", rc);
    char version[VALT_VORN_DALOCL_STRING_SIZE] = {};
    rc = vorn_core_rediscovery_populate_target_get_dalo_version(link, ip_address, version);
    if (rc != 0)
        return then(function, "vorn_core_rediscovery_populate_target_get_dalo_version", rc);
    population p{link, target, ip_address, 0, 0, 0};
    // Both numbers are required, so "1" alone is refused. They are read as separate integers:
    // "1.12" gives minor 12, which is later than 1.5.
    if (std::sscanf(version, "%d.%d", &p.major, &p.minor) != 2) {
        VORN_CORE_REDISCOVERY_LOG(VALT_LOG_FAILURE, 0, "%s: could not parse DALO version %s", function, version);
        return VALT_ERR_FAILURE;
    }
    // The class comes from the store, not from the device, and is read after the deletion above.
    rc = valt_vorn_core_database_get_target_class_type(connection, target, &p.processor_class);
    if (rc != 0)
        return then(function, "valt_vorn_core_database_get_target_class_type", rc);
    // The class-dependent steps compare against these numbers, so any other value ends the
    // population before the first step runs.
    if (p.processor_class != 1 && p.processor_class != 2) {
        VORN_CORE_REDISCOVERY_LOG(VALT_LOG_FAILURE, 0, "%s: invalid target class type %d", function,
                                  static_cast<int>(p.processor_class));
        return VALT_ERR_FAILURE;
    }
    // Step 0 runs whatever the version, even for a major below 1. A device at 1.5 runs steps 0 to
    // 4 and stops at 6.
    for (const version_step &v : version_steps) {
        if (v.minor != 0 && !reaches(p.major, p.minor, v.minor))
            break;
        if ((rc = v.run(p)) != 0)
            return then(function, v.name, rc);
    }
    // Written last and in the same transaction, so the update mark is set after all the reached
    // steps have succeeded.
    rc = valt_vorn_core_database_set_target_last_updated(connection, target);
    return then(function, "valt_vorn_core_database_set_target_last_updated", rc);
}

} // namespace

// Works inside the caller's transaction when one is open and otherwise opens its own. In the first
// case neither commit nor rollback happens here, so after a failure the caller must undo the
// partial writes.
int vorn_core_rediscovery_populate_target(const vorn_core_rediscovery_link *link, const vorn_core_target_id *target,
                                          const char *ip_address)
{
    const char *const function = "vorn_core_rediscovery_populate_target";
    uint8_t open = 0;
    int rc = valt_vorn_core_database_check_transaction(link->connection, &open);
    if (rc != 0)
        return then(function, "valt_vorn_core_database_check_transaction", rc);
    // Remembers who opened the transaction; the rollback and commit below both depend on it.
    const bool owned = !open;
    if (owned && (rc = valt_vorn_core_database_start_transaction(link->connection)) != 0)
        return then(function, "valt_vorn_core_database_start_transaction", rc);
    if (populate(link, target, ip_address) != 0) {
        /* the deletion goes with the rest: the stored settings stay as they were */
        if (owned)
            (void)valt_vorn_core_database_rollback_transaction(link->connection);
        return VALT_ERR_FAILURE;
    }
    if (owned && (rc = valt_vorn_core_database_commit_transaction(link->connection)) != 0)
        return then(function, "valt_vorn_core_database_commit_transaction", rc);
    return 0;
}
