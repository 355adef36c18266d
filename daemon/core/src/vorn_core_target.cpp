/* Target identification: which device answers at a target's address, and
 * keeping the target's stored address, host name and status current. */
#include <cstdio>
#include <cstring>

#include "valt_util.h"
#include "valt_vorn_log.h"
#include "valt_vorn_core_database_target_status.h"
#include "vorn_core_event_services.h"
#include "vorn_core_rediscovery_services.h"
#include "vorn_core_target.h"

namespace {

// The two values that set_status hands to the database as a target's status.
constexpr uint8_t status_offline = 0;
constexpr uint8_t status_online = 1;

/* A device text into a zero-filled field: at most room - 1 bytes of it, cut
 * at its first illegal UTF-8 sequence (the database refuses those). */
void copy_device_text(char *field, size_t room, const char *text, size_t text_room)
{
    // The device may fill its field without a terminator, so the scan stops at text_room. It also
    // stops at room - 1 to keep one byte for the terminator: with 32 bytes on each side, at most
    // 31 are taken.
    size_t length = strnlen(text, text_room < room - 1 ? text_room : room - 1);
    const char *first_bad = nullptr;
    // Runs on the already shortened length, so the text is judged exactly as it would be stored.
    // With the first bad byte at offset 5, the 5 bytes before it are kept.
    if (valt_util_validate_utf8(text, length, &first_bad) != 0 && first_bad)
        length = static_cast<size_t>(first_bad - text);
    // Clears the whole field, not just the byte after the text, so no remains of an earlier value
    // stay behind it.
    memset(field, 0, room);
    memcpy(field, text, length);
}

/* "https://<address>:50000"; false when it does not fit. */
bool device_url(const char *ip_address, char url[VORN_CORE_TARGET_URL_SIZE])
{
    // snprintf returns the length the full text needs, even when it was cut, so n equal to the
    // size or above means it did not fit. A nine-character address needs 8 + 9 + 6 = 23 characters
    // and a terminator.
    int n = snprintf(url, VORN_CORE_TARGET_URL_SIZE, "https://%s:%d", ip_address, VORN_CORE_TARGET_DEVICE_PORT);
    return n > 0 && n < VORN_CORE_TARGET_URL_SIZE;
}

/* The device's provisioned identity: 0, -504 no answer, -500 other failures
 * (logged with the URL). */
int get_provisioned_identity(const char *function, valt_vorn_dalocl_handle handle, const char *url,
                             valt_vorn_dalocl_provisioned_identity_params *provisioned)
{
    memset(provisioned, 0, sizeof *provisioned);
    int rc = valt_vorn_dalocl_rpc_get_provisioned_identity(handle, url, provisioned);
    // Passed on without a log line, since a device that does not answer is an ordinary outcome
    // which callers tell apart from a failure.
    if (rc == VALT_ERR_TIMEOUT)
        return VALT_ERR_TIMEOUT;
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_dalocl_rpc_get_provisioned_identity failed to %s",
                      function, url);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

/* Runs one database or notice step; a failure is logged under function and
 * becomes -500. */
template <typename Call>
int step(const char *function, const char *operation, Call &&call)
{
    // Every nonzero code becomes VALT_ERR_FAILURE, so the caller can no longer tell one from
    // another. Calls whose codes matter, such as reading the stored address or adding a target,
    // are therefore made directly and not through here.
    int rc = call();
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: %s failed", function, operation);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

// came_online goes straight through to the database call; callers that do not need to know about
// the change pass null.
int set_status(const char *function, vorn_core_database_connection *connection, const vorn_core_target_id *target,
               uint8_t status, uint8_t *came_online)
{
    return step(function, "valt_vorn_core_database_set_target_status", [&] {
        return valt_vorn_core_database_set_target_status(connection, target, status, came_online);
    });
}

int set_address(const char *function, vorn_core_database_connection *connection, const vorn_core_target_id *target,
                const char *ip_address, const char *host_name)
{
    // The texts are copied into buffers of full VORN_CORE_TARGET_TEXT_SIZE, so the database call
    // gets arrays of that size whatever the caller's pointers refer to.
    char address[VORN_CORE_TARGET_TEXT_SIZE];
    char name[VORN_CORE_TARGET_TEXT_SIZE];
    vorn_core_common_copy_text(address, sizeof address, ip_address);
    vorn_core_common_copy_text(name, sizeof name, host_name);
    return step(function, "valt_vorn_core_database_set_target_ip_address", [&] {
        return valt_vorn_core_database_set_target_ip_address(connection, target, address, name);
    });
}

// Reaches the event manager through the service table. Any nonzero answer, VALT_ERR_STATE
// included, counts as a failed step and ends the caller's sequence.
int announce_address(const char *function, const vorn_core_target_id *target)
{
    return step(function, "valt_vorn_core_event_target_ip_address_changed",
                [&] { return vorn_core_call_service(&vorn_core_event_services::target_ip_address_changed, target); });
}

int request_rediscover(const char *function, vorn_core_database_connection *connection,
                       const vorn_core_target_id *target)
{
    return step(function, "valt_vorn_core_common_request_target_rediscover",
                [&] { return valt_vorn_core_common_request_target_rediscover(connection, target); });
}

} // namespace

// All three parts must match, so equal MAC addresses with different unique ids are different
// targets. The comparisons are bounded by the field sizes and stop at the terminator, so bytes
// after it do not count.
bool vorn_core_common_compare_target_ids(const vorn_core_target_id *a, const vorn_core_target_id *b)
{
    return a->target_type == b->target_type &&
           strncmp(a->mac_address, b->mac_address, sizeof a->mac_address) == 0 &&
           strncmp(a->unique_id_string, b->unique_id_string, sizeof a->unique_id_string) == 0;
}

// Needs two answers from the device: the unique id comes from the identity call, the type and the
// MAC address from the provisioned identity. The result is filled only once both have arrived, so
// after a failure the caller's identity is unchanged.
int vorn_core_common_identify_target(valt_vorn_dalocl_handle handle, const char *url, vorn_core_target_id *identity)
{
    const char *const function = "vorn_core_common_identify_target";
    valt_vorn_dalocl_identity_params id;
    memset(&id, 0, sizeof id);
    int rc = valt_vorn_dalocl_rpc_get_identity(handle, url, &id);
    // A device that does not support the identity call is treated like one that does not answer,
    // so callers see VALT_ERR_TIMEOUT for both.
    if (rc == VALT_ERR_TIMEOUT || rc == VALT_ERR_NOT_SUPPORTED)
        return VALT_ERR_TIMEOUT;
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_dalocl_rpc_get_identity failed to %s", function, url);
        return VALT_ERR_FAILURE;
    }
    valt_vorn_dalocl_provisioned_identity_params provisioned;
    if ((rc = get_provisioned_identity(function, handle, url, &provisioned)) != 0)
        return rc;
    memset(identity, 0, sizeof *identity);
    // Reduces the device's type to two values: 0 stays 0, and anything else, 1 or 3 alike, becomes
    // 1.
    identity->target_type = provisioned.device_type != 0 ? 1 : 0;
    copy_device_text(identity->mac_address, sizeof identity->mac_address, provisioned.mac_addr,
                     sizeof provisioned.mac_addr);
    copy_device_text(identity->unique_id_string, sizeof identity->unique_id_string, id.unique_id, sizeof id.unique_id);
    return 0;
}

// Identifies the device first and looks up the address's name only when that worked. On a timeout
// host_name is not written, so callers should give it a defined value beforehand.
int vorn_core_common_identify_target_by_ip_address(valt_vorn_dalocl_handle handle, const char *ip_address,
                                                   char host_name[VORN_CORE_TARGET_TEXT_SIZE],
                                                   vorn_core_target_id *identity)
{
    const char *const function = "vorn_core_common_identify_target_by_ip_address";
    char url[VORN_CORE_TARGET_URL_SIZE];
    if (!device_url(ip_address, url)) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: address too long", function);
        return VALT_ERR_FAILURE;
    }
    int rc = vorn_core_common_identify_target(handle, url, identity);
    if (rc == VALT_ERR_TIMEOUT)
        return rc;
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: vorn_core_common_identify_target failed to %s", function, url);
        return VALT_ERR_FAILURE;
    }
    rc = valt_vorn_core_common_ip_address_to_fqdn(ip_address, host_name);
    // An address without a name is normal and yields an empty text. Any other lookup error fails
    // the whole call, although identity has already been filled by then.
    if (rc == VALT_ERR_NOT_FOUND) {
        host_name[0] = '\0';
    } else if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_common_ip_address_to_fqdn failed", function);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

// Records that found answers where expected was looked for. The expected target goes offline and
// the found one online; then a known target gets its new address, an event and a rediscovery,
// while an unknown one is added first, then given its address and a rediscovery, with no address
// event.
int vorn_core_common_identify_unexpected_target(vorn_core_database_connection *connection, const char *ip_address,
                                                const char *host_name, const vorn_core_target_id *expected,
                                                const vorn_core_target_id *found, valt_vorn_dalocl_handle handle)
{
    const char *const function = "vorn_core_common_identify_unexpected_target";
    if (set_status(function, connection, expected, status_offline, nullptr) != 0 ||
        set_status(function, connection, found, status_online, nullptr) != 0)
        return VALT_ERR_FAILURE;
    uint8_t known = 0;
    if (step(function, "valt_vorn_core_database_get_target_is_known",
             [&] { return valt_vorn_core_database_get_target_is_known(connection, found, &known); }) != 0)
        return VALT_ERR_FAILURE;
    if (known) {
        if (set_address(function, connection, found, ip_address, host_name) != 0 ||
            announce_address(function, found) != 0)
            return VALT_ERR_FAILURE;
        return request_rediscover(function, connection, found);
    }
    char url[VORN_CORE_TARGET_URL_SIZE];
    if (!device_url(ip_address, url)) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: address too long", function);
        return VALT_ERR_FAILURE;
    }
    valt_vorn_dalocl_provisioned_identity_params provisioned;
    // Asked again because found carries only the type and the two identifiers, while adding a
    // target takes the whole provisioned identity. The device may have gone silent meanwhile, so
    // VALT_ERR_TIMEOUT can be returned from here.
    int rc = get_provisioned_identity(function, handle, url, &provisioned);
    if (rc != 0)
        return rc;
    rc = valt_vorn_core_database_add_target(connection, found, &provisioned);
    // Data the database refuses as invalid does not stop the search for the expected target: the
    // device is left out, without address or rediscovery, and the caller sees success.
    if (rc == VALT_ERR_INVALID) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_add_target called with an invalid data, "
                                            "continuing", function);
        return 0;
    }
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_add_target failed", function);
        return VALT_ERR_FAILURE;
    }
    if (set_address(function, connection, found, ip_address, host_name) != 0)
        return VALT_ERR_FAILURE;
    return request_rediscover(function, connection, found);
}

// Looks for the target at its stored address, then at the address its stored host name resolves
// to. Returns 0 with ip_address filled, VALT_ERR_TIMEOUT after marking the target offline, or
// VALT_ERR_NOT_FOUND when the target is not stored or another device answers at the second
// address. Other failures give VALT_ERR_FAILURE. ip_address is written only on success.
int valt_vorn_core_common_identify_target(vorn_core_database_connection *connection, valt_vorn_dalocl_handle handle,
                                          char ip_address[VORN_CORE_TARGET_TEXT_SIZE],
                                          const vorn_core_target_id *target, vorn_core_target_id *identity,
                                          uint8_t skip_rediscovery)
{
    const char *const function = "valt_vorn_core_common_identify_target";
    if (!target || !ip_address)
        return VALT_ERR_NULL;
    vorn_core_target_id local;
    // identity is optional, and the code below works through found either way. When given, it
    // receives the device last identified, which on VALT_ERR_NOT_FOUND can be a different one from
    // target.
    vorn_core_target_id *found = identity ? identity : &local;
    memset(found, 0, sizeof *found);

    char stored_address[VORN_CORE_TARGET_TEXT_SIZE] = {};
    char stored_name[VORN_CORE_TARGET_TEXT_SIZE] = {};
    int rc = valt_vorn_core_database_get_target_ip_address(connection, target, stored_address, stored_name);
    if (rc == VALT_ERR_NOT_FOUND)
        return rc;
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_get_target_ip_address failed", function);
        return VALT_ERR_FAILURE;
    }

    /* Marks the target online and, when it came online, asks for its
     * rediscovery unless the caller is the rediscovery itself. */
    auto answered = [&](const char *address, const char *name, bool moved) {
        uint8_t came_online = 0;
        if (set_status(function, connection, target, status_online, &came_online) != 0)
            return VALT_ERR_FAILURE;
        // A null name means that the stored address and name are both still right, so nothing is
        // written. Otherwise the two are stored together.
        if (name && set_address(function, connection, target, address, name) != 0)
            return VALT_ERR_FAILURE;
        if (moved && announce_address(function, target) != 0)
            return VALT_ERR_FAILURE;
        // came_online is filled by the status call above, so a target that was online already does
        // not trigger a rediscovery each time it is identified. With skip_rediscovery set, the
        // rediscovery does not ask for itself again.
        if (!skip_rediscovery && came_online && request_rediscover(function, connection, target) != 0)
            return VALT_ERR_FAILURE;
        vorn_core_common_copy_text(ip_address, VORN_CORE_TARGET_TEXT_SIZE, address);
        return 0;
    };
    auto unexpected = [&](const char *address, const char *name) {
        // Assigns the enclosing function's rc through the reference capture, so code after a call
        // of this lambda must not rely on an earlier rc.
        rc = vorn_core_common_identify_unexpected_target(connection, address, name, target, found, handle);
        // A timeout while dealing with the other device says nothing about the target, so it
        // counts as done and the search continues.
        if (rc != 0 && rc != VALT_ERR_TIMEOUT) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: vorn_core_common_identify_unexpected_target failed",
                          function);
            return VALT_ERR_FAILURE;
        }
        return 0;
    };
    // VALT_ERR_TIMEOUT is the normal outcome here; VALT_ERR_FAILURE means that not even the
    // offline status could be stored.
    auto offline = [&] {
        return set_status(function, connection, target, status_offline, nullptr) != 0 ? VALT_ERR_FAILURE
                                                                                        : VALT_ERR_TIMEOUT;
    };

    /* At the stored address first. */
    char found_name[VORN_CORE_TARGET_TEXT_SIZE] = {};
    rc = vorn_core_common_identify_target_by_ip_address(handle, stored_address, found_name, found);
    if (rc != 0 && rc != VALT_ERR_TIMEOUT) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: vorn_core_common_identify_target_by_ip_address failed",
                      function);
        return VALT_ERR_FAILURE;
    }
    if (rc == 0 && vorn_core_common_compare_target_ids(found, target)) {
        /* The name to keep: the stored one while it still resolves to the
         * address, else the address's own name if that resolves back. */
        char resolved[VORN_CORE_TARGET_TEXT_SIZE] = {};
        // Three outcomes: a stored name that resolves to the address is kept; a different name
        // from the address is taken if it resolves back; if it does not, the name becomes empty.
        // When the address gives the very name that is stored, that name stays even if it does not
        // resolve now.
        if (valt_vorn_core_common_fqdn_to_ip_address(stored_name, resolved) == 0 &&
            strcmp(resolved, stored_address) == 0) {
            vorn_core_common_copy_text(found_name, sizeof found_name, stored_name);
        } else if (strcmp(found_name, stored_name) != 0 &&
                   (valt_vorn_core_common_fqdn_to_ip_address(found_name, resolved) != 0 ||
                    strcmp(resolved, stored_address) != 0)) {
            found_name[0] = '\0';
        }
        // Only a changed name causes a write; an empty found_name over a stored one counts as a
        // change and clears it.
        bool renamed = strcmp(found_name, stored_name) != 0;
        return answered(stored_address, renamed ? found_name : nullptr, false);
    }
    // Reached with 0 when another device answered, or with a timeout when none did. Either way the
    // target may have moved, so the search goes on to the host name.
    if (rc == 0 && unexpected(stored_address, found_name) != 0)
        return VALT_ERR_FAILURE;

    /* Then at the address its stored host name has now. */
    char resolved[VORN_CORE_TARGET_TEXT_SIZE] = {};
    if (valt_vorn_core_common_fqdn_to_ip_address(stored_name, resolved) != 0)
        return offline();
    // Clears what the first attempt may have left, so that a timeout at the second address does
    // not hand back the device found at the first.
    memset(found, 0, sizeof *found);
    rc = vorn_core_common_identify_target_by_ip_address(handle, resolved, found_name, found);
    if (rc == VALT_ERR_TIMEOUT)
        return offline();
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: vorn_core_common_identify_target_by_ip_address failed",
                      function);
        return VALT_ERR_FAILURE;
    }
    // The target has moved: its new address is stored with the unchanged stored name, not with the
    // name just looked up, and the change is announced.
    if (vorn_core_common_compare_target_ids(found, target))
        return answered(resolved, stored_name, true);
    if (unexpected(resolved, stored_name) != 0)
        return VALT_ERR_FAILURE;
    // A device answered at the second address, but not this target, which the step above has
    // already marked offline.
    return VALT_ERR_NOT_FOUND;
}

int valt_vorn_core_common_request_target_rediscover(vorn_core_database_connection *connection,
                                                    const vorn_core_target_id *target)
{
    const char *const function = "valt_vorn_core_common_request_target_rediscover";
    // The target is marked before the rediscovery is called, so that the mark is already stored
    // when the rediscovery runs. If marking fails, no rediscovery is asked for.
    if (step(function, "valt_vorn_core_database_set_target_update_requested",
             [&] { return valt_vorn_core_database_set_target_update_requested(connection, target); }) != 0)
        return VALT_ERR_FAILURE;
    return step(function, "valt_vorn_core_rediscovery_do_rediscovery",
                [] { return vorn_core_call_service(&vorn_core_rediscovery_services::do_rediscovery); });
}

int valt_vorn_core_common_get_core_string_for_target(vorn_core_database_connection *connection,
                                                     const vorn_core_target_id *target, uint32_t string_id,
                                                     char text[VORN_CORE_TARGET_TEXT_SIZE])
{
    const char *const function = "valt_vorn_core_common_get_core_string_for_target";
    int rc = valt_vorn_core_database_get_core_string_for_target(connection, target, string_id, text);
    if (rc == 0)
        return 0;
    // Only a missing text leads to the default language; any other database error ends the call
    // instead of being hidden behind a substitute.
    if (rc != VALT_ERR_NOT_FOUND) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_get_core_string_for_target failed",
                      function);
        return VALT_ERR_FAILURE;
    }
    // A text missing in the default language too comes back as VALT_ERR_FAILURE, because step
    // replaces the code; callers never see VALT_ERR_NOT_FOUND.
    return step(function, "valt_vorn_core_database_get_core_string_default_language",
                [&] { return valt_vorn_core_database_get_core_string_default_language(connection, string_id, text); });
}
