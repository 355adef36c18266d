// The library's frame: initialisation and reset of the connection-layer instance that carries all
// device traffic, client handles, callback registrations, the status and error-string
// pass-throughs, logging set-up, the build id and the SOAP debug switch.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "valt_dalo_namespaces.h"
#include "valt_vorn_gsoap_internal_certs.h"
#include "vorn_dalocl_internal.h"
#include "vorn_dalocl_limits.h"

// The event server's serve loop (generated with the binding's skeletons).
extern "C" int valt_dalo__serve(struct soap *soap);

valt_vorn_soapcl_instance vorn_dalocl_instance = 0;

namespace {

#ifndef VORN_DALOCL_VERSION_TAG
#define VORN_DALOCL_VERSION_TAG "$Name:  $"
#endif

// The keyword in front of the version-control tag text.
constexpr char kTagKeyword[] = "$Name: ";
// Characters of the tag kept in the build id.
constexpr size_t kMaxTagLength = VALT_VORN_DALOCL_BUILD_ID_FIELD_SIZE - 2;

// The client time-outs and the time a device has to deliver each event, in milliseconds, from the
// environment: each unset one keeps the connection layer's default.  VALT_ERR_INVALID (logged) for a
// value that is not a decimal number from 1 to 600000.
struct TimeoutSetting {
    const char *name;
    uint32_t valt_vorn_soapcl_options::*field;
};
constexpr TimeoutSetting kTimeoutSettings[] = {
    {"VORN_DALOCL_CONNECT_TIMEOUT_MS", &valt_vorn_soapcl_options::connect_timeout_ms},
    {"VORN_DALOCL_SEND_TIMEOUT_MS", &valt_vorn_soapcl_options::send_timeout_ms},
    {"VORN_DALOCL_RECV_TIMEOUT_MS", &valt_vorn_soapcl_options::recv_timeout_ms},
    {"VORN_DALOCL_SERVER_REQUEST_TIMEOUT_MS", &valt_vorn_soapcl_options::server_recv_timeout_ms},
};
constexpr unsigned long kMaxTimeoutMs = 600000;

// How long a device connection stays open for the next request while idle.  A bad value does not
// stop the library: keep-alive only saves handshakes, so the default serves as well.
constexpr char kKeepAliveSetting[] = "VORN_DALOCL_KEEP_ALIVE_IDLE_MS";
constexpr uint32_t kDefaultKeepAliveIdleMs = 3000;

// A decimal number of milliseconds from 1 to 600000.
bool parse_ms(const char *text, uint32_t *ms)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || text[0] < '0' || text[0] > '9' || value == 0 || value > kMaxTimeoutMs)
        return false;
    *ms = static_cast<uint32_t>(value);
    return true;
}

int32_t read_options(valt_vorn_soapcl_options &options)
{
    std::memset(&options, 0, sizeof options);
    options.version = VALT_VORN_SOAPCL_OPTIONS_VERSION;
    // What one device message may cost, on the client connections and on the event server alike.
    options.max_xml_depth = VORN_DALOCL_MAX_LEVEL;
    options.max_occurs = VORN_DALOCL_MAX_OCCURS;
    options.max_string_length = static_cast<uint32_t>(VORN_DALOCL_MAX_LENGTH);
    options.max_message_length = static_cast<uint32_t>(VORN_DALOCL_MAX_MESSAGE);
    for (const TimeoutSetting &setting : kTimeoutSettings) {
        const char *text = std::getenv(setting.name);
        if (!text || !*text)
            continue;
        if (!parse_ms(text, &(options.*setting.field))) {
            VORN_DALOCL_LOG(VALT_LOG_ERROR, VALT_ERR_INVALID, "valt_vorn_dalocl_init: setting %s has invalid value %s",
                            setting.name, text);
            return VALT_ERR_INVALID;
        }
    }
    options.client_keep_alive_idle_ms = kDefaultKeepAliveIdleMs;
    const char *text = std::getenv(kKeepAliveSetting);
    if (text && *text && !parse_ms(text, &options.client_keep_alive_idle_ms)) {
        options.client_keep_alive_idle_ms = kDefaultKeepAliveIdleMs;
        VORN_DALOCL_LOG(VALT_LOG_ERROR, VALT_ERR_INVALID,
                        "valt_vorn_dalocl_init: setting %s has invalid value %s; %u ms used", kKeepAliveSetting,
                        text, kDefaultKeepAliveIdleMs);
    }
    return VALT_OK;
}

// Copies text into a 30-byte field of the build id, NUL-padded and always NUL-terminated.
void put_build_field(char *field, const char *text)
{
    std::strncpy(field, text, VALT_VORN_DALOCL_BUILD_ID_FIELD_SIZE);
    field[VALT_VORN_DALOCL_BUILD_ID_FIELD_SIZE - 1] = '\0';
}

}  // namespace

extern "C" {

int32_t valt_vorn_dalocl_init(const valt_vorn_soapcl_config *config)
{
    if (vorn_dalocl_current_instance() != 0)
        return VALT_ERR_STATE;
    valt_vorn_soapcl_options options;
    int32_t rc = read_options(options);
    if (rc != VALT_OK)
        return rc;
    // The TLS material comes from the library's settings through the set-up callback, on the client
    // connections and on the event server; the path fields stay empty.
    valt_vorn_soapcl_ssl_config ssl;
    std::memset(&ssl, 0, sizeof ssl);
    ssl.use_client_ctx_cback = 1;
    ssl.use_server_ctx_cback = 1;
    ssl.ssl_ctx_cback = valt_vorn_gsoap_ssl_add_internal_certs;
    rc = valt_vorn_soapcl_init_ex("dalocl", config, &ssl, &options, valt_dalo__namespaces, valt_dalo__serve,
                                  vorn_dalocl_soapcl_client_handler, &vorn_dalocl_instance);
    if (rc != VALT_OK)
        return rc;
    VORN_DALOCL_LOG(VALT_LOG_INFO, VALT_OK, "DALOCL initialized");
    return VALT_OK;
}

int32_t valt_vorn_dalocl_open(valt_vorn_dalocl_handle *handle)
{
    const valt_vorn_soapcl_instance instance = vorn_dalocl_current_instance();
    if (instance == 0)
        return VALT_ERR_STATE;
    const int rc = valt_vorn_soapcl_open(instance, handle);
    if (rc != VALT_OK)
        return rc;
    VORN_DALOCL_LOG(VALT_LOG_INFO, VALT_OK, "DALOCL opened");
    return VALT_OK;
}

int32_t valt_vorn_dalocl_close(valt_vorn_dalocl_handle handle)
{
    if (vorn_dalocl_current_instance() == 0)
        return VALT_ERR_STATE;
    const int rc = valt_vorn_soapcl_close(handle);
    if (rc != VALT_OK)
        return rc;
    VORN_DALOCL_LOG(VALT_LOG_INFO, VALT_OK, "DALOCL closed");
    return VALT_OK;
}

int32_t valt_vorn_dalocl_reset(void)
{
    const valt_vorn_soapcl_instance instance = vorn_dalocl_current_instance();
    if (instance == 0)
        return VALT_ERR_STATE;
    const int rc = valt_vorn_soapcl_reset(instance);
    if (rc != VALT_OK)
        return rc;
    valt_vorn_soapcl_instance_store(&vorn_dalocl_instance, 0);
    VORN_DALOCL_LOG(VALT_LOG_INFO, VALT_OK, "DALOCL reset");
    return VALT_OK;
}

int32_t valt_vorn_dalocl_register_event_cback(valt_vorn_dalocl_handle handle, uint32_t mask,
                                              valt_vorn_dalocl_event_cback cback, void *user)
{
    if (vorn_dalocl_current_instance() == 0)
        return VALT_ERR_STATE;
    return valt_vorn_soapcl_register_event_cback(handle, mask, cback, user);
}

int32_t valt_vorn_dalocl_deregister_event_cback(valt_vorn_dalocl_handle handle)
{
    if (vorn_dalocl_current_instance() == 0)
        return VALT_ERR_STATE;
    return valt_vorn_soapcl_deregister_event_cback(handle);
}

int32_t valt_vorn_dalocl_register_rpc_cback(valt_vorn_dalocl_handle handle, valt_vorn_dalocl_rpc_cback cback,
                                            void *user)
{
    if (vorn_dalocl_current_instance() == 0)
        return VALT_ERR_STATE;
    return valt_vorn_soapcl_register_rpc_cback(handle, cback, user);
}

int32_t valt_vorn_dalocl_deregister_rpc_cback(valt_vorn_dalocl_handle handle)
{
    if (vorn_dalocl_current_instance() == 0)
        return VALT_ERR_STATE;
    return valt_vorn_soapcl_deregister_rpc_cback(handle);
}

// The instance argument 0 names the library's own instance (the connection layer never hands out
// 0), so that a caller can ask about it without knowing its word.
int32_t valt_vorn_dalocl_get_status_state(uint32_t instance, uint32_t item)
{
    const valt_vorn_soapcl_instance own = vorn_dalocl_current_instance();
    if (own == 0)
        return VALT_ERR_STATE;
    return valt_vorn_soapcl_get_status_state(instance != 0 ? instance : own, item);
}

int32_t valt_vorn_dalocl_get_status_config(uint32_t instance, uint32_t item)
{
    const valt_vorn_soapcl_instance own = vorn_dalocl_current_instance();
    if (own == 0)
        return VALT_ERR_STATE;
    return valt_vorn_soapcl_get_status_config(instance != 0 ? instance : own, item, 0);
}

const char *valt_vorn_dalocl_get_error_string(int32_t code, uint32_t reserved)
{
    return valt_vorn_soapcl_get_error_string(code, reserved);
}

int32_t valt_vorn_dalocl_log_init(const struct valt_vorn_log_config *config)
{
    return valt_vorn_log_init(config);
}

int32_t valt_vorn_dalocl_log_reset(void)
{
    return valt_vorn_log_reset();
}

int32_t valt_vorn_dalocl_log_set_level(uint32_t level)
{
    if (valt_vorn_log_set_level(VALT_LOG_MODULE_DALOCL, level) != VALT_OK)
        return VALT_ERR_FAILURE;
    if (valt_vorn_log_set_level(VALT_LOG_MODULE_SOAPCL, level) != VALT_OK)
        return VALT_ERR_FAILURE;
    return VALT_OK;
}

int32_t valt_vorn_dalocl_get_build_id(char *buffer)
{
    if (!buffer)
        return VALT_ERR_NULL;
    valt_vorn_dalocl_build_id *id = reinterpret_cast<valt_vorn_dalocl_build_id *>(buffer);
    // The tag text after its keyword, without the closing delimiter (when the tag has one).
    const char *tag = VORN_DALOCL_VERSION_TAG;
    if (std::strncmp(tag, kTagKeyword, sizeof kTagKeyword - 1) == 0)
        tag += sizeof kTagKeyword - 1;
    put_build_field(id->version_tag, tag);
    size_t length = std::strlen(id->version_tag);
    if (length > 0 && id->version_tag[length - 1] == '$')
        id->version_tag[--length] = '\0';
    if (length > kMaxTagLength)
        id->version_tag[kMaxTagLength] = '\0';
    put_build_field(id->build_date, __DATE__);
    put_build_field(id->build_time, __TIME__);
    return VALT_OK;
}

int32_t valt_vorn_dalocl_enable_soap_debug_log(uint8_t enable)
{
    const valt_vorn_soapcl_instance instance = vorn_dalocl_current_instance();
    if (instance == 0)
        return VALT_ERR_STATE;
    return valt_vorn_soapcl_enable_soap_debug_log(instance, enable);
}

}  // extern "C"
