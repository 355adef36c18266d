/* The vornci manager on the manager frame: its configuration section fills
 * the connection layer's two records, init makes the layer's instance
 * "vornci" that serves the vorncore service, start opens a layer handle and
 * a device handle, and the thread runs password checks and the database
 * keep-alive. */
#include "vorn_core_vornci_manager.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "valt_rtos.h"
#include "valt_vorn_dalocl.h"
#include "valt_vorn_log.h"
#include "valt_vorn_soapcl.h"
#include "valt_vornci_H.h"
#include "valt_vornci_namespaces.h"
#include "vorn_core_cause.h"
#include "vorn_core_frame.h"
#include "vorn_core_vornci_password.h"

namespace {

/* What the section stores: the layer's records, filled as the layer reads them. */
struct vornci_settings {
    // The section fills the sizes, port and backlog; init sets enable_server, which has no key.
    valt_vorn_soapcl_config server;
    // Paths and pass phrase come from the section, the callback members from init. The pass phrase
    // is cleared once init has used it.
    valt_vorn_soapcl_ssl_config tls;
};

// The manager's record, which the frame handles through the size and offsets in the descriptor
// below. The three flags tell reset which of the handles are held: each is set after its call
// succeeds and cleared after its release succeeds.
struct vorn_core_vornci_manager {
    vorn_core_manager header;
    // Not touched by the code here: the descriptor gives its offset along with the event that the
    // timer sends.
    valt_rtos_handle timer;
    valt_vorn_dalocl_handle device_handle;
    // Not assigned here; the descriptor gives the frame its offset. Password checks and the
    // keep-alive use it, both from the message handler.
    vorn_core_database_connection *connection;
    valt_vorn_soapcl_instance instance;
    valt_vorn_soapcl_handle layer_handle;
    vornci_settings settings;
    uint8_t instance_made;
    uint8_t layer_open;
    uint8_t device_open;
};

// Offsets count from the start of vornci_settings, not of the manager's record; the descriptor
// gives the place of the settings within the record separately.
#define VORNCI_SETTING(field) offsetof(vornci_settings, field)

/* Nine keys, each once (a repeated key is refused); the numbers of the layer's sizes
 * may be neither 0 nor 4294967295, the port is a TCP port. */
const vorn_core_config_entry section_entries[] = {
    {"soapcl.async_queue_length", VORN_CORE_CONFIG_UNSIGNED, 1, 0xfffffffe, VORNCI_SETTING(server.async_queue_length), true},
    {"soapcl.max_soapcl_handles", VORN_CORE_CONFIG_UNSIGNED, 1, 0xfffffffe, VORNCI_SETTING(server.max_soapcl_handles), true},
    {"soapcl.num_slave_server_threads", VORN_CORE_CONFIG_UNSIGNED, 1, 0xfffffffe,
     VORNCI_SETTING(server.num_slave_server_threads), true},
    {"soapcl.num_client_connections", VORN_CORE_CONFIG_UNSIGNED, 1, 0xfffffffe,
     VORNCI_SETTING(server.num_client_connections), true},
    {"soapcl.keyfile_path", VORN_CORE_CONFIG_TEXT, 0, 0, VORNCI_SETTING(tls.keyfile_path), true},
    {"soapcl.keyfile_password", VORN_CORE_CONFIG_TEXT, 0, 0, VORNCI_SETTING(tls.keyfile_password), true},
    {"soapcl.cacert_file_path", VORN_CORE_CONFIG_TEXT, 0, 0, VORNCI_SETTING(tls.cacert_file_path), true},
    {"soapcl_server.port", VORN_CORE_CONFIG_SIGNED, 1, 65535, VORNCI_SETTING(server.server_port), true},
    {"soapcl_server.backlog", VORN_CORE_CONFIG_SIGNED, INT32_MIN, INT32_MAX, VORNCI_SETTING(server.server_backlog), true},
};
const vorn_core_config_section section =
    VORN_CORE_CONFIG_SECTION(VORN_CORE_MANAGER_VORNCI, "VORNCI Manager", "vorn_core_vornci_init_get_configuration",
                             section_entries, VORN_CORE_CONFIG_REFUSE_REPEATS);

/* The service never sends requests on its instance. */
int vorn_core_vornci_soapcl_callback(struct soap *, const char *, uint32_t, void *, void *)
{
    // The layer's init takes a callback, so there has to be one; it refuses whatever it is called
    // with.
    return VALT_ERR_INVALID;
}

// The environment value counts if it is a whole decimal number from 1 to 3600000, otherwise the
// built-in value is used. "5000" gives 5000; "5000ms" stops at the "m", and "0" or an empty text
// is out of range, so these give the default.
uint32_t recv_timeout_ms()
{
    const char *text = getenv("VORN_CORE_VORNCI_RECV_TIMEOUT_MS");
    char *end = nullptr;
    const unsigned long value = text != nullptr ? strtoul(text, &end, 10) : 0;
    return text != nullptr && *text != '\0' && *end == '\0' && value > 0 && value <= 3600000 ? static_cast<uint32_t>(value)
                                                                                            : VORN_CORE_VORNCI_RECV_TIMEOUT_MS;
}

bool skip_client_verify()
{
    const char *text = getenv("VORN_CORE_VORNCI_SKIP_CLIENT_VERIFY");
    return text != nullptr && strcmp(text, "1") == 0;
}

/* What keeps a file the layer loads from being used (no name, its system
 * error, no content), or null when it can be read. */
const char *file_problem(const char *path)
{
    if (path[0] == '\0')
        return "the section names none";
    // O_CLOEXEC keeps the descriptor from programs started meanwhile, and O_NOCTTY keeps a
    // terminal named by mistake from becoming the controlling one.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return strerror(errno);
    char byte = 0;
    // Opening alone is not enough: a directory opens for reading but fails here, and an empty file
    // shows itself by a count of 0.
    const ssize_t n = read(fd, &byte, 1);
    // Saved before close, which may change errno.
    const int error = errno;
    close(fd);
    return n < 0 ? strerror(error) : n == 0 ? "it is empty" : nullptr;
}

/* The layer did not start: why, in the operator's terms, when it is a TLS file
 * that cannot be read, a CA file without a certificate or the port held by
 * another program.  The CA file is the only authority of the callers: nothing
 * takes its place. */
void explain_layer_failure(const vornci_settings &s, bool verify)
{
    // The causes are tried in the order key file, CA file, port, and the first one found is noted;
    // the later ones are then not looked at.
    const char *problem = file_problem(s.tls.keyfile_path);
    if (problem != nullptr) {
        vorn_core_cause_note(VORN_CORE_MANAGER_VORNCI, "cannot read the vorncore service's key file %s (%s)",
                             s.tls.keyfile_path, problem);
        return;
    }
    // Without verification of the callers the CA file cannot be blamed for the failure, so it is
    // passed over.
    if (verify) {
        problem = file_problem(s.tls.cacert_file_path);
        // The store is made only for a readable file. If it cannot be made, no problem is noted
        // for the CA file and the port is tried next.
        X509_STORE *store = problem == nullptr ? X509_STORE_new() : nullptr;
        if (store != nullptr && X509_STORE_load_file(store, s.tls.cacert_file_path) != 1)
            problem = "it holds no certificate";
        // Freeing a null store does nothing, so the paths without a store need no case of their
        // own. The line after it empties this thread's OpenSSL error queue, so that errors of this
        // trial load do not turn up in later calls.
        X509_STORE_free(store);
        ERR_clear_error();
        if (problem != nullptr) {
            vorn_core_cause_note(VORN_CORE_MANAGER_VORNCI,
                                 "cannot read the CA file %s of the vorncore service's callers (%s)",
                                 s.tls.cacert_file_path, problem);
            return;
        }
    }
    // Last, as neither file explained the failure. With 0 no cause is noted, and init's own step
    // failure is what remains.
    const int error = vorn_core_cause_listen_error(s.server.server_port);
    if (error != 0)
        vorn_core_cause_note(VORN_CORE_MANAGER_VORNCI, "the vorncore service cannot listen on port %d (%s)",
                             static_cast<int>(s.server.server_port), strerror(error));
}

// Completes the records the section has filled, makes the layer's instance and clears the pass
// phrase on success and failure alike. The explanation after a failure still works, since it needs
// the paths and the port but not the pass phrase.
int init(void *record)
{
    auto *m = static_cast<vorn_core_vornci_manager *>(record);
    // These members have no key in the section, so they are given their values here, before the
    // layer reads the records.
    m->settings.server.enable_server = 1;
    m->settings.tls.use_client_ctx_cback = 0;
    m->settings.tls.use_server_ctx_cback = 0;
    m->settings.tls.ssl_ctx_cback = nullptr;
    // Zero-filled first, so options not named below stay zero.
    valt_vorn_soapcl_options options{};
    options.version = VALT_VORN_SOAPCL_OPTIONS_VERSION;
    options.server_recv_timeout_ms = recv_timeout_ms();
    options.server_skip_client_verify = skip_client_verify() ? 1 : 0;
    options.server_require_client_usage = 1;
    if (options.server_skip_client_verify)
        VORN_CORE_LOG(VALT_LOG_ERROR, 0,
                      "valt_vorn_core_vornci_init: client certificates of the vorncore service are not verified "
                      "(VORN_CORE_VORNCI_SKIP_CLIENT_VERIFY)");
    // Ties the service together: the namespace table, the generated dispatcher that calls the
    // vorncore handlers, and the callback that refuses outgoing use.
    const int rc = valt_vorn_soapcl_init_ex("vornci", &m->settings.server, &m->settings.tls, &options,
                                            valt_vornci__namespaces, valt_vornci__serve,
                                            vorn_core_vornci_soapcl_callback, &m->instance);
    /* the layer has loaded the key: no copy of its pass phrase stays here */
    memset(m->settings.tls.keyfile_password, 0, sizeof m->settings.tls.keyfile_password);
    if (rc != 0) {
        explain_layer_failure(m->settings, options.server_skip_client_verify == 0);
        return vorn_core_frame_step_failed(VORN_CORE_MANAGER_VORNCI, "valt_vorn_core_vornci_init", "valt_vorn_soapcl_init",
                                           rc);
    }
    // Set only now, so that reset does not touch an instance that was never made.
    m->instance_made = 1;
    VORN_CORE_LOG(VALT_LOG_INFO, 0, "valt_vorn_core_vornci_init: vorncore service on port %d, client certificates %s",
                  static_cast<int>(m->settings.server.server_port),
                  options.server_skip_client_verify ? "not verified" : "verified");
    return 0;
}

// Opens the layer handle, then the device handle. If the second open fails, the first handle stays
// open with its flag set and is left to reset.
int start(void *record)
{
    auto *m = static_cast<vorn_core_vornci_manager *>(record);
    int rc = valt_vorn_soapcl_open(m->instance, &m->layer_handle);
    if (rc != 0)
        return vorn_core_frame_step_failed(VORN_CORE_MANAGER_VORNCI, "valt_vorn_core_vornci_start", "valt_vorn_soapcl_open",
                                           rc);
    m->layer_open = 1;
    rc = valt_vorn_dalocl_open(&m->device_handle);
    if (rc != 0)
        return vorn_core_frame_step_failed(VORN_CORE_MANAGER_VORNCI, "valt_vorn_core_vornci_start", "valt_vorn_dalocl_open",
                                           rc);
    m->device_open = 1;
    return 0;
}

/* Serving ends first, so that no request meets a manager that goes away. */
int reset(void *record)
{
    // Each flag is cleared right after its release, and a failure returns at once. A repeated
    // reset therefore goes on at the step that failed and does not release anything twice; with no
    // flag set it does nothing and returns 0.
    auto *m = static_cast<vorn_core_vornci_manager *>(record);
    const char *const function = "valt_vorn_core_vornci_reset";
    int rc = 0;
    if (m->layer_open) {
        if ((rc = valt_vorn_soapcl_close(m->layer_handle)) != 0)
            return vorn_core_frame_step_failed(VORN_CORE_MANAGER_VORNCI, function, "valt_vorn_soapcl_close", rc);
        m->layer_open = 0;
    }
    if (m->instance_made) {
        if ((rc = valt_vorn_soapcl_reset(m->instance)) != 0)
            return vorn_core_frame_step_failed(VORN_CORE_MANAGER_VORNCI, function, "valt_vorn_soapcl_reset", rc);
        m->instance_made = 0;
    }
    // The device handle goes last, as password checks use it and requests can bring such checks
    // until the instance is reset.
    if (m->device_open) {
        if ((rc = valt_vorn_dalocl_close(m->device_handle)) != 0)
            return vorn_core_frame_step_failed(VORN_CORE_MANAGER_VORNCI, function, "valt_vorn_dalocl_close", rc);
        m->device_open = 0;
    }
    return 0;
}

// Gives two answers: the return value tells the message handler whether the check could be carried
// out, and *message->result is what the waiting sender reads. Both start as failure, so a message
// without data or with data of the wrong size counts as failed.
int check_password(vorn_core_vornci_manager *m, vorn_core_message *message)
{
    int32_t result = VALT_ERR_FAILURE;
    int rc = VALT_ERR_FAILURE;
    if (message->data != nullptr && message->data_length == sizeof(vorn_core_check_password_request)) {
        rc = vorn_core_vornci_check_password(m->connection, m->device_handle,
                                             static_cast<const vorn_core_check_password_request *>(message->data), &result);
        /* the copy of the password goes with the message */
        memset(static_cast<vorn_core_check_password_request *>(message->data)->password, 0,
               sizeof(vorn_core_check_password_request::password));
    }
    // Written on the failure paths too; a message without a place for the result is allowed.
    if (message->result != nullptr)
        *message->result = result;
    return rc;
}

// Runs when the timer's event arrives, on the same message path as the password checks, so the two
// follow one another on the connection.
int keep_alive(vorn_core_vornci_manager *m)
{
    const int rc = valt_vorn_core_database_connection_keep_alive(m->connection);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "vorn_core_vornci_timer_expired: vorn_core_database_connection_keep_alive failed");
        return VALT_ERR_FAILURE;
    }
    return 0;
}

// Picks the work by the message's event. The connection argument is left unnamed, because the work
// uses the connection in the manager's own record.
int vorn_core_vornci_handle_message(vorn_core_manager *header, vorn_core_message *message,
                                    vorn_core_database_connection **)
{
    const char *const function = "vorn_core_vornci_handle_message";
    // The frame passes the common header; its owner member leads back to the whole record.
    auto *m = static_cast<vorn_core_vornci_manager *>(header->owner);
    switch (message->event) {
    case VORN_CORE_VORNCI_EVENT_CHECK_PASSWORD:
        // The sender's result is already written when this failure is logged and returned.
        if (check_password(m, message) != 0) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: vorn_core_vornci_check_password failed", function);
            return VALT_ERR_FAILURE;
        }
        return 0;
    case VORN_CORE_VORNCI_EVENT_KEEP_ALIVE:
        if (keep_alive(m) != 0) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: vorn_core_vornci_timer_expired failed", function);
            return VALT_ERR_FAILURE;
        }
        return 0;
    // An unknown event still writes a result, so that a sender waiting for one gets a failure.
    default:
        VORN_CORE_LOG(VALT_LOG_ERROR, VALT_ERR_INVALID, "%s: invalid vornci manager event %u", function,
                      static_cast<unsigned>(message->event));
        if (message->result != nullptr)
            *message->result = VALT_ERR_FAILURE;
        return VALT_ERR_FAILURE;
    }
}

// The manager if it exists and is started, else null. The instance is made in init, before start
// opens the device handle, so a request could arrive in between; the state check keeps it from
// using a handle that is not there yet.
vorn_core_vornci_manager *started_manager()
{
    auto *m = vorn_core_frame_get<vorn_core_vornci_manager>(VORN_CORE_MANAGER_VORNCI);
    uint32_t state = 0;
    if (m == nullptr || valt_vorn_core_common_manager_get_state(&m->header, &state) != 0 ||
        state != VORN_CORE_COMMON_STATE_STARTED)
        return nullptr;
    return m;
}

// What the discoveryCheckPassword handler reaches through vorn_core_call_service.
const vorn_core_vornci_services services = {valt_vorn_core_vornci_check_password};

}  // namespace

// Ties the functions and offsets above to the frame. The extern is needed: a const object at
// namespace scope has internal linkage in C++ and could not be named from other sources without
// it.
extern VORN_CORE_VORNCI_EXPORT const vorn_core_manager_descriptor vorn_core_vornci_descriptor = {
    VORN_CORE_MANAGER_VORNCI,
    "vornci",
    sizeof(vorn_core_vornci_manager),
    vorn_core_vornci_handle_message,
    {nullptr, init, start, reset, nullptr},
    &section,
    offsetof(vorn_core_vornci_manager, settings),
    VORN_CORE_FRAME_CONNECTION_AT_INIT,
    offsetof(vorn_core_vornci_manager, connection),
    {"vornci_manager_timer", offsetof(vorn_core_vornci_manager, timer), 60000, VORN_CORE_VORNCI_EVENT_KEEP_ALIVE, nullptr},
    VORN_CORE_FRAME_REGISTERS,
    nullptr,
    &services,
    VORN_CORE_FRAME_OWN_MESSAGES,
};

// This and the two functions after it hand the descriptor to the frame, which knows init, start
// and reset from it; the work is done there.
int valt_vorn_core_vornci_init(void)
{
    return vorn_core_frame_init(&vorn_core_vornci_descriptor, nullptr);
}

int valt_vorn_core_vornci_start(void)
{
    return vorn_core_frame_start(&vorn_core_vornci_descriptor);
}

int valt_vorn_core_vornci_reset(void)
{
    return vorn_core_frame_reset(&vorn_core_vornci_descriptor);
}

// Works in whatever state an existing manager is. A missing manager is reported before a null
// pointer, so a call with both gives VALT_ERR_STATE.
int valt_vorn_core_vornci_get_state(uint32_t *state)
{
    auto *m = vorn_core_frame_get<vorn_core_vornci_manager>(VORN_CORE_MANAGER_VORNCI);
    if (m == nullptr)
        return VALT_ERR_STATE;
    if (state == nullptr)
        return VALT_ERR_NULL;
    return valt_vorn_core_common_manager_get_state(&m->header, state);
}

// The manager must exist but need not be started, so callbacks can be registered between init and
// start.
int valt_vorn_core_vornci_register_callback(vorn_core_callback_function callback, void *user, uint32_t mask)
{
    auto *m = vorn_core_frame_get<vorn_core_vornci_manager>(VORN_CORE_MANAGER_VORNCI);
    if (m == nullptr)
        return VALT_ERR_STATE;
    return valt_vorn_core_common_manager_register_callback(&m->header, callback, user, mask);
}

// Runs on the caller's thread: it packs target and password into a message, sends it to the
// manager and returns the result written there by check_password. The work itself is done by the
// manager, which owns the connection and the device handle.
int valt_vorn_core_vornci_check_password(const vorn_core_target_id *target, const char *password)
{
    const char *const function = "valt_vorn_core_vornci_check_password";
    vorn_core_vornci_manager *m = started_manager();
    if (m == nullptr)
        return VALT_ERR_STATE;
    if (target == nullptr || password == nullptr)
        return VALT_ERR_NULL;
    auto *message = static_cast<vorn_core_message *>(valt_rtos_mem_alloc(sizeof(vorn_core_message)));
    if (message == nullptr) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_NO_MEMORY, "%s: could not allocate message memory", function);
        return VALT_ERR_NO_MEMORY;
    }
    auto *request = static_cast<vorn_core_check_password_request *>(valt_rtos_mem_alloc(sizeof(vorn_core_check_password_request)));
    if (request == nullptr) {
        valt_rtos_mem_free(message);
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_NO_MEMORY, "%s: could not allocate message data memory", function);
        return VALT_ERR_NO_MEMORY;
    }
    // Both blocks are cleared before use, so members not set below are zero.
    memset(message, 0, sizeof *message);
    memset(request, 0, sizeof *request);
    request->target = *target;
    // Copies at most one byte less than the array holds. The last byte stays 0 from the memset, so
    // the text is terminated even when it is cut.
    strncpy(request->password, password, sizeof request->password - 1);
    // Stays a failure unless the manager writes something else.
    int32_t result = VALT_ERR_FAILURE;
    message->manager_id = VORN_CORE_MANAGER_VORNCI;
    message->event = VORN_CORE_VORNCI_EVENT_CHECK_PASSWORD;
    message->data = request;
    message->data_length = sizeof *request;
    // Points into this function's frame, so the send must not return while the manager may still
    // write to it; that is why the message is marked as not asynchronous below.
    message->result = &result;
    message->asynchronous = 0;
    const int rc = valt_vorn_core_common_send_message(&m->header, message, 0, VORN_CORE_COMMON_MESSAGE_BIT);
    // A failed send leaves both blocks with this function: the request is cleared, because it
    // holds the password, and then both are freed. After a successful send they are not touched
    // here again.
    if (rc != 0) {
        memset(request, 0, sizeof *request);
        valt_rtos_mem_free(request);
        valt_rtos_mem_free(message);
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_common_send_message failed", function);
        return VALT_ERR_FAILURE;
    }
    // Passed on unchanged, because the service handler has to tell VALT_ERR_PASSWORD from the
    // other results.
    return result;
}
