/* The discovery manager on the manager frame: its record, the empty
 * configuration section, the probes of one address or host name, the range
 * scan one step at a time and the entry points. */
#include "vorn_core_discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "vorn_core_device_link.h"
#include "vorn_core_discovery_manager.h"
#include "vorn_core_discovery_services.h"
#include "vorn_core_event_services.h"

namespace {

/* The section must hold no row at all. */
const vorn_core_config_section section = {VORN_CORE_MANAGER_DISCOVERY,
                                          "Discovery Manager",
                                          "vorn_core_discovery_init_get_configuration",
                                          0,
                                          VORN_CORE_CONFIG_REFUSE_REPEATS,
                                          nullptr,
                                          0};

// Gives null unless the manager is started. The entry points call it before they look at their
// arguments, so a caller gets -503 for the state even when its pointers are null as well.
vorn_core_discovery_manager *started_manager()
{
    return vorn_core_frame_get_started<vorn_core_discovery_manager>(VORN_CORE_MANAGER_DISCOVERY);
}

/* ---- life cycle ------------------------------------------------------------------------------- */

int init(void *record)
{
    auto *manager = static_cast<vorn_core_discovery_manager *>(record);
    // The mutex is made at init and not at start, so it exists before any entry point can get past
    // the started check and reach with_scan_flag.
    return vorn_core_device_link_create_mutex(&manager->scan_mutex, "ip_address_scan_mutex",
                                              "valt_vorn_core_discovery_init");
}

int start(void *record)
{
    auto *manager = static_cast<vorn_core_discovery_manager *>(record);
    // The handle filled in here is the one probe_device passes to both device requests. The
    // connection must be in the record already, which is why the descriptor asks for it at init.
    return vorn_core_device_link_start(VORN_CORE_MANAGER_DISCOVERY, "valt_vorn_core_discovery_start",
                                       manager->connection, &manager->handle);
}

/* After the thread has stopped: nothing uses the handle or the flag any more. */
int release(void *record)
{
    auto *manager = static_cast<vorn_core_discovery_manager *>(record);
    return vorn_core_device_link_release("valt_vorn_core_discovery_reset", &manager->handle,
                                         &manager->scan_mutex);
}

/* ---- the scan flag ---------------------------------------------------------------------------- */

/* Runs change(flag, scan) on the scan flag and the number of the latest scan with the scan mutex
 * held; 0, or -500 after a logged mutex failure. */
template <typename Change> int with_scan_flag(vorn_core_discovery_manager *manager, const char *function, Change change)
{
    // The wait has no limit, so change must stay short and must not call with_scan_flag or
    // end_scan itself. A return inside the lambda leaves only the lambda, and the mutex is still
    // put back below.
    if (valt_rtos_mutex_get(manager->scan_mutex, VALT_RTOS_WAIT_FOREVER) != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: mutex get failed with error", function);
        return VALT_ERR_FAILURE;
    }
    // Flag and number go to the caller by reference within one hold, so a caller can test and set
    // them, or read both as a matching pair, without another thread changing one in between.
    change(manager->scanning, manager->scan);
    if (valt_rtos_mutex_put(manager->scan_mutex) != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: mutex put failed with error", function);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

/* Ends the scan of that number, unless a later one began: *ended says whether it was still the
 * latest.  0, or -500 (logged). */
int end_scan(vorn_core_discovery_manager *manager, const char *function, uint32_t number, bool *ended)
{
    *ended = false;
    return with_scan_flag(manager, function, [&](uint8_t &flag, uint32_t &scan) {
        // Example: scan 3 is cancelled and scan 4 starts while a step of scan 3 is still being
        // handled. That step calls with number 3, finds 4 here and leaves the flag alone, so scan
        // 4 keeps running and *ended stays false.
        if (scan != number)
            return;
        flag = 0;
        *ended = true;
    });
}

/* ---- messages --------------------------------------------------------------------------------- */

int send_copy(vorn_core_discovery_manager *manager, const char *function, uint32_t event, const void *data,
              uint32_t length, int32_t *result)
{
    // With a result pointer the sender wants the handler's code back, as probe_blocking does. The
    // scan's messages pass null, because nobody waits for a single step.
    return vorn_core_common_send_request(&manager->header, event, data, length, result, function);
}

vorn_core_discovery_probe_request make_request(uint8_t first, const char *address, const char *last)
{
    vorn_core_discovery_probe_request request;
    // Clears the padding too: with texts of 256 bytes the members before scan take 1 + 256 + 256 =
    // 513 bytes, and scan starts at 516. The scan number stays 0 here and a scan's caller must
    // fill it in; a single probe needs none, since it has no last address and returns before the
    // number is read.
    std::memset(&request, 0, sizeof request);
    request.first_in_range = first;
    vorn_core_common_copy_text(request.ip_address, sizeof request.ip_address, address);
    vorn_core_common_copy_text(request.last_ip_address, sizeof request.last_ip_address, last);
    return request;
}

/* The address as an unsigned number in host order; false when it is not a numeric IPv4 text. */
bool address_number(const char *text, uint32_t *number)
{
    // The conversion gets a plain sockaddr pointer and no size, so the buffer has to be large
    // enough for an address of any family. The family is checked only afterwards.
    struct sockaddr_storage storage;
    std::memset(&storage, 0, sizeof storage);
    auto *address = reinterpret_cast<struct sockaddr *>(&storage);
    if (valt_vorn_core_common_get_addr_from_str(text, address) != 0 || address->sa_family != AF_INET)
        return false;
    *number = ntohl(reinterpret_cast<const struct sockaddr_in *>(address)->sin_addr.s_addr);
    return true;
}

// The reverse of address_number, taking a number in host order. The array size in the parameter is
// not enforced by the language, so the caller must really provide VORN_CORE_TARGET_TEXT_SIZE
// bytes.
int address_text(uint32_t number, char text[VORN_CORE_TARGET_TEXT_SIZE])
{
    struct sockaddr_storage storage;
    std::memset(&storage, 0, sizeof storage);
    auto *address = reinterpret_cast<struct sockaddr_in *>(&storage);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(number);
    return valt_vorn_core_common_get_str_from_addr(reinterpret_cast<const struct sockaddr *>(address), text);
}

/* ---- the probes ------------------------------------------------------------------------------- */

int failed(const char *function, const char *operation, int code)
{
    VORN_CORE_LOG(VALT_LOG_FAILURE, code, "%s: %s failed", function, operation);
    return VALT_ERR_FAILURE;
}

/* Queues the scan's next step before this one is probed, so that one step at most is pending.
 * *last is set when this is the last address, *superseded when a later scan has begun since the
 * step's own (the step is then nobody's any more and must touch nothing).  0; -514 the scan was
 * cancelled; -507; -500. */
int schedule_next_probe(vorn_core_discovery_manager *manager, const vorn_core_discovery_probe_request *request,
                        uint8_t *last, bool *superseded)
{
    const char *const function = "vorn_core_discovery_schedule_next_probe";
    *last = 0;
    *superseded = false;
    // A single probe has no last address and leaves here without touching flag or number. It can
    // therefore be handled between two steps of a running scan without disturbing it.
    if (request->last_ip_address[0] == '\0')
        return 0;
    uint8_t scanning = 0;
    // Both values are read in one hold. Read separately, the old number could be paired with the
    // flag a newer scan has just set.
    if (with_scan_flag(manager, function, [&](uint8_t &flag, uint32_t &scan) {
            *superseded = scan != request->scan;
            scanning = flag;
        }) != 0)
        return VALT_ERR_FAILURE;
    // Tested before the flag: once a newer scan has taken over, the flag describes that scan. Even
    // if the newer one has been cancelled too, this step must not report it.
    if (*superseded)
        return 0;
    if (!scanning)
        return VALT_ERR_SCAN_CANCELLED;
    uint32_t address = 0, last_address = 0;
    if (!address_number(request->ip_address, &address)) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: valt_vorn_core_common_get_addr_from_str failed for %s",
                      function, request->ip_address);
        return VALT_ERR_FAILURE;
    }
    if (!address_number(request->last_ip_address, &last_address)) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: valt_vorn_core_common_get_addr_from_str failed for %s",
                      function, request->last_ip_address);
        return VALT_ERR_FAILURE;
    }
    // The scan ends here, before its last address is probed, so a new scan can already be accepted
    // while that probe runs. The mutex was released since the first check, so end_scan compares
    // the number again; if a newer scan came in between, this step becomes superseded instead of
    // last.
    if (address >= last_address) {
        bool ended = false;
        if (end_scan(manager, function, request->scan, &ended) != 0)
            return VALT_ERR_FAILURE;
        *superseded = !ended;
        *last = ended ? 1 : 0;
        return 0;
    }
    char next[VORN_CORE_TARGET_TEXT_SIZE];
    if (address_text(address + 1, next) != 0)
        return failed(function, "valt_vorn_core_common_get_str_from_addr", VALT_ERR_FAILURE);
    vorn_core_discovery_probe_request successor = make_request(0, next, request->last_ip_address);
    // The successor carries its scan's number on. If the scan is cancelled after the flag was read
    // above, the successor is still queued, but it finds the flag cleared or the number outdated
    // when its turn comes and goes no further.
    successor.scan = request->scan;
    return send_copy(manager, function, VORN_CORE_DISCOVERY_EVENT_PROBE_IP, &successor, sizeof successor, nullptr);
}

/* Steps 6 to 12 of a probe: the device at the address, stored or corrected.  0; -504 only the
 * identity answered; -500. */
int probe_device(vorn_core_discovery_manager *manager, const char *function, const char *ip_address,
                 const char *host_name)
{
    char url[VORN_CORE_TARGET_URL_SIZE];
    std::snprintf(url, sizeof url, "https://%s:%d", ip_address, VORN_CORE_TARGET_DEVICE_PORT);
    valt_vorn_dalocl_identity_params identity;
    std::memset(&identity, 0, sizeof identity);
    int rc = valt_vorn_dalocl_rpc_get_identity(manager->handle, url, &identity);
    if (rc == VALT_ERR_TIMEOUT)
        return 0; /* no device there */
    if (rc != 0)
        return failed(function, "valt_vorn_dalocl_rpc_get_identity", rc);
    valt_vorn_dalocl_provisioned_identity_params provisioned;
    std::memset(&provisioned, 0, sizeof provisioned);
    rc = valt_vorn_dalocl_rpc_get_provisioned_identity(manager->handle, url, &provisioned);
    // The device answered its identity but not this request. Unlike the first timeout this one is
    // passed on as -504, and since no database call has been made yet, nothing is stored.
    if (rc == VALT_ERR_TIMEOUT)
        return VALT_ERR_TIMEOUT;
    if (rc != 0)
        return failed(function, "valt_vorn_dalocl_rpc_get_provisioned_identity", rc);

    vorn_core_target_id target;
    std::memset(&target, 0, sizeof target);
    // The target is identified by values from both answers: the unique id from the identity, the
    // MAC address and type from the provisioned identity. Any nonzero device type becomes 1, so a
    // device_type of 2 gives target_type 1.
    vorn_core_common_copy_text(target.unique_id_string, sizeof target.unique_id_string, identity.unique_id);
    vorn_core_common_copy_text(target.mac_address, sizeof target.mac_address, provisioned.mac_addr);
    target.target_type = provisioned.device_type != 0 ? 1 : 0;

    uint8_t known = 0;
    if ((rc = valt_vorn_core_database_get_target_is_known(manager->connection, &target, &known)) != 0)
        return failed(function, "valt_vorn_core_database_get_target_is_known", rc);
    if (known) {
        char stored_address[VORN_CORE_TARGET_TEXT_SIZE] = "";
        char stored_name[VORN_CORE_TARGET_TEXT_SIZE] = "";
        rc = valt_vorn_core_database_get_target_ip_address(manager->connection, &target, stored_address, stored_name);
        if (rc != 0 && rc != VALT_ERR_NOT_FOUND)
            return failed(function, "valt_vorn_core_database_get_target_ip_address", rc);
        // A known target without a stored address counts as moved, and the texts are then not
        // compared at all. A changed host name is enough too: the same address under a new name is
        // rewritten and announced as well.
        const bool moved = rc == VALT_ERR_NOT_FOUND ||
                           std::strncmp(stored_address, ip_address, VORN_CORE_TARGET_TEXT_SIZE) != 0 ||
                           std::strncmp(stored_name, host_name, VORN_CORE_TARGET_TEXT_SIZE) != 0;
        if (!moved)
            return 0;
        if ((rc = valt_vorn_core_database_set_target_ip_address(manager->connection, &target, ip_address,
                                                                 host_name)) != 0)
            return failed(function, "valt_vorn_core_database_set_target_ip_address", rc);
        // Announced only after the new address has been stored, so a failed write produces no
        // event.
        if ((rc = vorn_core_call_service(&vorn_core_event_services::target_ip_address_changed, &target)) != 0)
            return failed(function, "valt_vorn_core_event_target_ip_address_changed", rc);
        return 0;
    }

    /* A new target is stored as a whole or not at all. */
    if ((rc = valt_vorn_core_database_start_transaction(manager->connection)) != 0)
        return failed(function, "valt_vorn_core_database_start_transaction", rc);
    const char *failing = nullptr;
    // The address is written only if the target could be added. rc and failing keep the first
    // failure, and both cases share the one rollback below.
    if ((rc = valt_vorn_core_database_add_target(manager->connection, &target, &provisioned)) != 0)
        failing = "valt_vorn_core_database_add_target";
    else if ((rc = valt_vorn_core_database_set_target_ip_address(manager->connection, &target, ip_address,
                                                                  host_name)) != 0)
        failing = "valt_vorn_core_database_set_target_ip_address";
    if (failing != nullptr) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: %s failed, continuing", function, failing);
        valt_vorn_core_database_rollback_transaction(manager->connection);
        return VALT_ERR_FAILURE;
    }
    if ((rc = valt_vorn_core_database_commit_transaction(manager->connection)) != 0)
        return failed(function, "valt_vorn_core_database_commit_transaction", rc);
    // Comes after the commit, so the request refers to a target that is already in the inventory.
    // If it fails the probe gives -500, but the target stays stored.
    if ((rc = valt_vorn_core_common_request_target_rediscover(manager->connection, &target)) != 0)
        return failed(function, "valt_vorn_core_common_request_target_rediscover", rc);
    return 0;
}

/* Event 2: one address, alone or as a step of a scan. */
int probe_ip_address(vorn_core_discovery_manager *manager, const vorn_core_discovery_probe_request *request)
{
    const char *const function = "vorn_core_discovery_probe_ip_address";
    const bool in_scan = request->last_ip_address[0] != '\0';
    uint8_t last = 0;
    bool superseded = false;
    int rc = schedule_next_probe(manager, request, &last, &superseded);
    // Must come before any use of rc: a superseded step returns 0 from the scheduler and would
    // otherwise go on to overwrite the newer scan's progress.
    if (superseded) {
        /* cancelled, and another scan has begun: its flag and progress are not this step's */
        VORN_CORE_LOG(VALT_LOG_DEBUG, 0, "%s: step %s of a cancelled scan dropped", function, request->ip_address);
        return 0;
    }
    if (rc == VALT_ERR_SCAN_CANCELLED) {
        // Progress is written as not running and cancelled, with the address of the step that
        // noticed the cancellation. That address itself is not probed.
        if ((rc = valt_vorn_core_database_set_ip_address_scan_progress(manager->connection, 0, 1,
                                                                        request->ip_address)) != 0)
            return failed(function, "valt_vorn_core_database_set_ip_address_scan_progress", rc);
        return 0;
    }
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: vorn_core_discovery_schedule_next_probe failed", function);
        /* Without a successor the scan has ended: a flag left set would refuse every later scan
         * until someone cancels one that no longer runs. */
        bool ended = false;
        // A single probe stops at in_scan and so cannot end a scan it does not belong to. The
        // progress is written only if this scan was still the latest; the step fails with -500
        // whether or not that write succeeds.
        if (in_scan && end_scan(manager, function, request->scan, &ended) == 0 && ended)
            valt_vorn_core_database_set_ip_address_scan_progress(manager->connection, 0, 1, request->ip_address);
        return VALT_ERR_FAILURE;
    }
    if (in_scan) {
        // The parameters are stored once per scan: only the entry point sets first_in_range, and
        // each successor is built with 0.
        if (request->first_in_range &&
            (rc = valt_vorn_core_database_set_ip_address_scan_params(manager->connection, request->ip_address,
                                                                      request->last_ip_address)) != 0)
            return failed(function, "valt_vorn_core_database_set_ip_address_scan_params", rc);
        // Written before the probe, so it names the address now in hand. For the last address it
        // already says not running, although that address is still to be probed.
        if ((rc = valt_vorn_core_database_set_ip_address_scan_progress(manager->connection, last ? 0 : 1, 0,
                                                                        request->ip_address)) != 0)
            return failed(function, "valt_vorn_core_database_set_ip_address_scan_progress", rc);
    }
    uint32_t address = 0;
    if (!address_number(request->ip_address, &address)) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: valt_vorn_core_common_get_addr_from_str failed for %s",
                      function, request->ip_address);
        return VALT_ERR_FAILURE;
    }
    if ((address & 0xffu) == 0 || (address & 0xffu) == 255)
        return 0; /* network and broadcast addresses */
    char host_name[VORN_CORE_TARGET_TEXT_SIZE] = "";
    // An address without a name is no failure: the probe goes on with an empty host name, which is
    // then compared and stored like any other.
    rc = valt_vorn_core_common_ip_address_to_fqdn(request->ip_address, host_name);
    if (rc == VALT_ERR_NOT_FOUND)
        host_name[0] = '\0';
    else if (rc != 0)
        return failed(function, "valt_vorn_core_common_ip_address_to_fqdn", rc);
    return probe_device(manager, function, request->ip_address, host_name);
}

/* Event 4: the name's address, and the name stored as the target's host name. */
int probe_fqdn_address(vorn_core_discovery_manager *manager, const char *fqdn)
{
    const char *const function = "vorn_core_discovery_probe_fqdn_address";
    char ip_address[VORN_CORE_TARGET_TEXT_SIZE] = "";
    const int rc = valt_vorn_core_common_fqdn_to_ip_address(fqdn, ip_address);
    // A name that does not resolve counts like an address with no device behind it, so the caller
    // gets 0.
    if (rc == VALT_ERR_NOT_FOUND)
        return 0;
    if (rc != 0)
        return failed(function, "valt_vorn_core_common_fqdn_to_ip_address", rc);
    return probe_device(manager, function, ip_address, fqdn);
}

// Runs one message. The handler name doubles as the sign that the message was accepted: an unknown
// event, missing data or a wrong length leaves it null and the message is refused below.
int handle_message(vorn_core_manager *header, vorn_core_message *message, vorn_core_database_connection **)
{
    auto *manager = static_cast<vorn_core_discovery_manager *>(header->owner);
    const char *handler = nullptr;
    int rc = 0;
    switch (message->event) {
    case VORN_CORE_DISCOVERY_EVENT_TIMER:
        handler = "vorn_core_discovery_timer_expired";
        break;
    case VORN_CORE_DISCOVERY_EVENT_PROBE_IP:
        // The exact size is checked before the cast, so sender and handler must agree on the
        // structure. A change to it needs no edit here, since both sides use sizeof.
        if (message->data == nullptr || message->data_length != sizeof(vorn_core_discovery_probe_request))
            break;
        handler = "vorn_core_discovery_probe_ip_address";
        rc = probe_ip_address(manager, static_cast<const vorn_core_discovery_probe_request *>(message->data));
        break;
    case VORN_CORE_DISCOVERY_EVENT_PROBE_FQDN:
        // The sender passes the whole text buffer and not just the characters of the name, so the
        // length is the same for every name.
        if (message->data == nullptr || message->data_length != VORN_CORE_TARGET_TEXT_SIZE)
            break;
        handler = "vorn_core_discovery_probe_fqdn_address";
        rc = probe_fqdn_address(manager, static_cast<const char *>(message->data));
        break;
    default:
        break;
    }
    if (handler == nullptr)
        return vorn_core_frame_refuse_event(message,
                                            "vorn_core_discovery_handle_message: invalid discovery manager event %lu");
    // Written before the code is reduced to -500 below, so a waiting caller sees the probe's own
    // result, for example -504.
    if (message->result)
        *message->result = rc;
    // A device that answered only its identity request is a normal outcome: -504 reaches the
    // caller through the result, but the message itself counts as handled.
    if (rc != 0 && rc != VALT_ERR_TIMEOUT) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "vorn_core_discovery_handle_message: %s failed", handler);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

/* Sends a blocking probe and answers its result. */
int probe_blocking(const char *function, uint32_t event, const void *data, uint32_t length)
{
    vorn_core_discovery_manager *manager = started_manager();
    if (manager == nullptr)
        return VALT_ERR_STATE;
    // Starts as a failure, so a request that comes back without a result written is not taken for
    // success. An error from sending takes precedence over whatever stands here.
    int32_t result = VALT_ERR_FAILURE;
    const int rc = send_copy(manager, function, event, data, length, &result);
    return rc != 0 ? rc : result;
}

// Filled by position, in the order of the structure's members. The first two functions have the
// same signature, so the compiler would not notice if they were swapped.
const vorn_core_discovery_services services = {
    valt_vorn_core_discovery_add_target_at_ip, valt_vorn_core_discovery_add_target_at_fqdn,
    valt_vorn_core_discovery_scan_ip_address_range, valt_vorn_core_discovery_cancel_scan_ip_address_range};

} // namespace

// The frame knows the record only through this table: its size, and the offsets of the connection
// and the timer. offsetof keeps these right when members of the record move. The extern
// declaration in the header gives this constant external linkage, which a const at namespace scope
// would otherwise lack.
const vorn_core_manager_descriptor vorn_core_discovery_descriptor = {
    VORN_CORE_MANAGER_DISCOVERY,
    "discovery",
    sizeof(vorn_core_discovery_manager),
    handle_message,
    {nullptr, init, start, nullptr, release},
    &section,
    0,
    VORN_CORE_FRAME_CONNECTION_AT_INIT,
    offsetof(vorn_core_discovery_manager, connection),
    {"discovery_manager_timer", offsetof(vorn_core_discovery_manager, timer), VORN_CORE_DISCOVERY_TIMER_PERIOD_MS,
     VORN_CORE_DISCOVERY_EVENT_TIMER, nullptr},
    VORN_CORE_FRAME_REGISTERS,
    nullptr,
    &services,
    VORN_CORE_FRAME_OWN_MESSAGES,
};

VORN_CORE_FRAME_ENTRY_POINTS(discovery, vorn_core_discovery_descriptor)

int valt_vorn_core_discovery_add_target_at_ip(const char *ip_address)
{
    const char *const function = "valt_vorn_core_discovery_add_target_at_ip";
    if (started_manager() == nullptr)
        return VALT_ERR_STATE;
    if (ip_address == nullptr)
        return VALT_ERR_NULL;
    struct sockaddr_storage storage;
    std::memset(&storage, 0, sizeof storage);
    // The text is checked on the caller's thread, so a bad address gives -501 without a message
    // being queued. The two branches below differ only in what they log: a well-formed address of
    // another family, or text that could not be converted.
    const int rc = valt_vorn_core_common_get_addr_from_str(ip_address, reinterpret_cast<struct sockaddr *>(&storage));
    if (rc == VALT_ERR_NOT_SUPPORTED || (rc == 0 && storage.ss_family != AF_INET)) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: IP address not IPv4", function);
        return VALT_ERR_INVALID;
    }
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: invalid IP address %s", function, ip_address);
        return VALT_ERR_INVALID;
    }
    const vorn_core_discovery_probe_request request = make_request(0, ip_address, "");
    return probe_blocking(function, VORN_CORE_DISCOVERY_EVENT_PROBE_IP, &request, sizeof request);
}

int valt_vorn_core_discovery_add_target_at_fqdn(const char *fqdn)
{
    if (started_manager() == nullptr)
        return VALT_ERR_STATE;
    if (fqdn == nullptr)
        return VALT_ERR_NULL;
    char name[VORN_CORE_TARGET_TEXT_SIZE];
    vorn_core_common_copy_text(name, sizeof name, fqdn);
    return probe_blocking("valt_vorn_core_discovery_add_target_at_fqdn", VORN_CORE_DISCOVERY_EVENT_PROBE_FQDN, name,
                          sizeof name);
}

int valt_vorn_core_discovery_scan_ip_address_range(const char *first_ip_address, const char *last_ip_address)
{
    const char *const function = "valt_vorn_core_discovery_scan_ip_address_range";
    vorn_core_discovery_manager *manager = started_manager();
    if (manager == nullptr)
        return VALT_ERR_STATE;
    if (first_ip_address == nullptr || last_ip_address == nullptr)
        return VALT_ERR_NULL;
    struct sockaddr_storage first, last;
    // Cleared so that the families compared below have a defined value even if a conversion stops
    // without writing one.
    std::memset(&first, 0, sizeof first);
    std::memset(&last, 0, sizeof last);
    auto *first_address = reinterpret_cast<struct sockaddr *>(&first);
    const int first_rc = valt_vorn_core_common_get_addr_from_str(first_ip_address, first_address);
    if (first_rc != 0 && first_rc != VALT_ERR_NOT_SUPPORTED) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: invalid first IP address %s", function,
                      first_ip_address);
        return VALT_ERR_INVALID;
    }
    auto *last_address = reinterpret_cast<struct sockaddr *>(&last);
    const int last_rc = valt_vorn_core_common_get_addr_from_str(last_ip_address, last_address);
    // An unsupported family is let through here only when both addresses report it, so that the
    // next check can log it as not IPv4. A mixed pair is refused here as an invalid last address.
    if ((last_rc != 0 && last_rc != VALT_ERR_NOT_SUPPORTED) || last_rc != first_rc ||
        last.ss_family != first.ss_family) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: invalid last IP address %s", function,
                      last_ip_address);
        return VALT_ERR_INVALID;
    }
    uint32_t first_number = 0, last_number = 0;
    if (first_rc != 0 || !address_number(first_ip_address, &first_number) ||
        !address_number(last_ip_address, &last_number)) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: IP addresses not IPv4", function);
        return VALT_ERR_INVALID;
    }
    // Equal addresses are allowed and make a scan of one step, which is its first and its last at
    // once.
    if (first_number > last_number) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: first IP address is greater than last IP address",
                      function);
        return VALT_ERR_INVALID;
    }
    bool busy = false;
    vorn_core_discovery_probe_request request = make_request(1, first_ip_address, last_ip_address);
    // Testing and setting the flag in one hold means that of two simultaneous callers only one
    // starts a scan. A refused caller uses up no number: if scan 7 is running, the number stays 7
    // and the next accepted scan becomes 8.
    if (with_scan_flag(manager, function, [&](uint8_t &flag, uint32_t &scan) {
            busy = flag != 0;
            if (busy)
                return;
            flag = 1;
            request.scan = ++scan;
        }) != 0)
        return VALT_ERR_FAILURE;
    if (busy)
        return VALT_ERR_SCAN_BUSY;
    // Sent after the flag is set and the mutex released. In the opposite order the manager's
    // thread could reach the first step while the flag was still 0 and take the scan for
    // cancelled.
    const int rc = send_copy(manager, function, VORN_CORE_DISCOVERY_EVENT_PROBE_IP, &request, sizeof request, nullptr);
    bool ended = false;
    if (rc != 0)
        end_scan(manager, function, request.scan, &ended);
    return rc;
}

int valt_vorn_core_discovery_cancel_scan_ip_address_range(void)
{
    vorn_core_discovery_manager *manager = started_manager();
    if (manager == nullptr)
        return VALT_ERR_STATE;
    // Only the flag changes; the number stays, so the pending step still recognises itself as the
    // latest scan and records the cancellation. A new scan may start at once, in which case that
    // old step is dropped by its number instead.
    return with_scan_flag(manager, "valt_vorn_core_discovery_cancel_scan_ip_address_range",
                          [](uint8_t &flag, uint32_t &) { flag = 0; });
}
