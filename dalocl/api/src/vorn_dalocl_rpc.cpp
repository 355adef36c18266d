// Device calls: the 106 exported RPC functions, the client handler that the connection layer runs
// for each of them on a client connection, the client RPC functions that send the operation
// through its generated stub, and the mapping of SOAP errors to result codes.
//
// Everything per operation is generated from VALT_VORN_DALOCL_RPC_LIST; an operation differs only in
// its stub, its record and its copy rules (vorn_dalocl_rpc_rules.h).
#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "valt_vorn_cost.h"
#include "vorn_dalocl_rpc_rules.h"

namespace {

// ---- endpoint addresses ----------------------------------------------------------------------

// Characters of a URL path and query as they go into the request line (RFC 3986 pchar, '/', '?',
// and '%' before two hex digits).
bool path_character(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-._~!$&'()*+,;=:@/?%", c) != nullptr;
}

// Why an endpoint address is not "https://<host>[:<port>][/<path>]", or nullptr when it is.  The
// host is an IPv4 address or a DNS name; a path (with its query) goes to the device as it is.  Only
// such an address is handed to the run time: it would send an empty address's request to standard
// output and read its answer from standard input, an http:// address in clear, and it would cut an
// address longer than its field.
const char *endpoint_fault(std::string_view url)
{
    constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size() || strncasecmp(url.data(), scheme.data(), scheme.size()) != 0)
        return "not an https:// address";
    if (url.size() >= SOAP_TAGLEN)
        return "address too long";
    url.remove_prefix(scheme.size());
    const size_t slash = url.find('/');
    const std::string_view path = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
    url = url.substr(0, slash);
    for (size_t i = 0; i < path.size(); ++i) {
        if (!path_character(path[i]) ||
            (path[i] == '%' && (i + 2 >= path.size() || !std::isxdigit(static_cast<unsigned char>(path[i + 1])) ||
                                !std::isxdigit(static_cast<unsigned char>(path[i + 2])))))
            return "not a path";
    }
    const size_t colon = url.find(':');
    const std::string_view host = url.substr(0, colon);
    if (host.empty())
        return "no host";
    constexpr size_t kMaxName = 253;
    constexpr size_t kMaxLabel = 63;
    if (host.size() > kMaxName)
        return "host name too long";
    if (host.find_first_not_of("0123456789.") == std::string_view::npos) {
        char text[16] = {};
        in_addr address;
        if (host.size() >= sizeof text || (host.copy(text, host.size()), inet_pton(AF_INET, text, &address) != 1))
            return "not an IPv4 address";
    } else {
        size_t start = 0;
        while (start <= host.size()) {
            const size_t dot = std::min(host.find('.', start), host.size());
            const std::string_view label = host.substr(start, dot - start);
            if (label.empty() || label.size() > kMaxLabel || label.front() == '-' || label.back() == '-' ||
                label.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") !=
                    std::string_view::npos)
                return "not a host name";
            start = dot + 1;
        }
    }
    if (colon == std::string_view::npos)
        return nullptr;
    const std::string_view port = url.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
        return "not a port number";
    unsigned number = 0;
    for (char digit : port)
        number = number * 10 + static_cast<unsigned>(digit - '0');
    return number >= 1 && number <= 65535 ? nullptr : "port number out of range";
}

// ---- mapping of SOAP errors ------------------------------------------------------------------

// Faults that some operations turn into a result code of their own.
enum class FaultRule { none, host_identity, password, attribute };

constexpr FaultRule fault_rule(valt_vorn_dalocl_rpc_id id)
{
    switch (id) {
    case VALT_VORN_DALOCL_RPC_GET_HOST_IDENTITY:
        return FaultRule::host_identity;
    case VALT_VORN_DALOCL_RPC_CHECK_PASSWORD:
        return FaultRule::password;
    case VALT_VORN_DALOCL_RPC_SET_SECONDARY_ATTRIB:
    case VALT_VORN_DALOCL_RPC_GET_SECONDARY_ATTRIB:
    case VALT_VORN_DALOCL_RPC_SET_SECONDARY_STRING_ATTRIB:
    case VALT_VORN_DALOCL_RPC_GET_SECONDARY_STRING_ATTRIB:
        return FaultRule::attribute;
    default:
        return FaultRule::none;
    }
}

// The fault string the device sent, or nullptr (a missing fault string never matches a rule).
const char *received_fault_string(struct soap *soap)
{
    return soap->fault ? soap_fault_string(soap) : nullptr;
}

bool fault_contains(struct soap *soap, const char *text)
{
    const char *fault = received_fault_string(soap);
    return fault && std::strstr(fault, text);
}

int map_soap_error(struct soap *soap, int error, valt_vorn_dalocl_rpc_id id)
{
    const FaultRule rule = fault_rule(id);
    if (rule == FaultRule::host_identity && error == SOAP_SVR_FAULT) {
        const char *fault = received_fault_string(soap);
        // a host that has no host yet: an answer, not a failure
        if (fault && std::strcmp(fault, "host unique id not available!") == 0)
            return VALT_ERR_NOT_FOUND;
    }
    VORN_DALOCL_LOG(VALT_LOG_FAILURE, error, "%s failed", vorn_dalocl_rpc_table[id].stub);
    valt_vorn_soapcl_print_gsoap_fault(soap);
    if (error == SOAP_TCP_ERROR)
        return VALT_ERR_TIMEOUT;
    if (valt_vorn_soapcl_check_gsoap_unrecognized_method(soap))
        return VALT_ERR_NOT_SUPPORTED;
    if (rule == FaultRule::password && fault_contains(soap, "Password mismatch!"))
        return VALT_ERR_PASSWORD;
    if (rule == FaultRule::attribute && error == SOAP_CLI_FAULT && fault_contains(soap, "not supported!"))
        return VALT_ERR_NOT_SUPPORTED;
    return VALT_ERR_FAILURE;
}

// ---- client RPC functions --------------------------------------------------------------------

// Sends operation Id with the caller's records and copies the answer by the operation's rules.
template <valt_vorn_dalocl_rpc_id Id>
int client_rpc(struct soap *soap, const char *endpoint, void *request, void *result)
{
    using traits = vorn_dalocl_rpc_traits<Id>;
    using rules = vorn_dalocl_rules<Id>;
    using record = typename rules::record;
    constexpr bool sends = vorn_dalocl_rpc_sends_record(traits::direction_value);
    constexpr bool receives = vorn_dalocl_rpc_receives_record(traits::direction_value);
    if ((sends && !request) || (receives && !result))
        return VALT_ERR_NULL;
    typename rules::response response;
    int error;
    if constexpr (std::is_void_v<typename rules::member>) {
        (void)request;
        error = vorn_dalocl_operation<Id>::stub(soap, endpoint, "", &response);
    } else {
        typename rules::member *member = nullptr;
        const int rc = rules::build_request(soap, static_cast<const record *>(request), member);
        if (rc != VALT_OK)
            return rc;
        error = vorn_dalocl_operation<Id>::stub(soap, endpoint, "", member, &response);
    }
    if (error != SOAP_OK)
        return map_soap_error(soap, error, Id);
    if constexpr (receives) {
        return rules::copy_response(response, static_cast<record *>(result));
    } else {
        (void)result;
        return VALT_OK;
    }
}

using client_rpc_function = int (*)(struct soap *, const char *, void *, void *);

}  // namespace

// One named client RPC function per operation (vorn_dalocl_client_rpc_get_identity and so on).
#define VORN_DALOCL_CLIENT_RPC_DEFINITION(id, NAME, name, op, direction, record_type, size)           \
    int vorn_dalocl_client_rpc_##name(struct soap *soap, const char *endpoint, void *request, void *result) \
    {                                                                                                 \
        return client_rpc<id>(soap, endpoint, request, result);                                       \
    }
VALT_VORN_DALOCL_RPC_LIST(VORN_DALOCL_CLIENT_RPC_DEFINITION)
#undef VORN_DALOCL_CLIENT_RPC_DEFINITION

namespace {

#define VORN_DALOCL_CLIENT_RPC_ENTRY(id, NAME, name, op, direction, record_type, size) vorn_dalocl_client_rpc_##name,
constexpr client_rpc_function kClientRpc[] = {VALT_VORN_DALOCL_RPC_LIST(VORN_DALOCL_CLIENT_RPC_ENTRY)};
#undef VORN_DALOCL_CLIENT_RPC_ENTRY
static_assert(sizeof kClientRpc / sizeof kClientRpc[0] == VALT_VORN_DALOCL_RPC_COUNT, "one per identifier");

// The operations that only read: the gets and the password check.  Only they are sent once more
// when a kept connection turns out closed before their answer came; a command that the device may
// have carried out before it closed is never sent twice.
constexpr bool reads_only(valt_vorn_dalocl_rpc_id id)
{
    const char *op = vorn_dalocl_rpc_table[id].operation;
    return id == VALT_VORN_DALOCL_RPC_CHECK_PASSWORD || (op[0] == 'g' && op[1] == 'e' && op[2] == 't');
}

// Hands an exported call to the connection layer under its identifier, the record by direction.
int32_t call(valt_vorn_dalocl_handle handle, const char *url, valt_vorn_dalocl_rpc_id id,
             valt_vorn_dalocl_rpc_direction direction, const void *record, uint32_t size)
{
    if (vorn_dalocl_current_instance() == 0)
        return VALT_ERR_STATE;
    if (!url || (direction != VALT_VORN_DALOCL_RPC_DIRECTION_NONE && !record))
        return VALT_ERR_NULL;
    // The layer's request argument is not const, but a request record is only read.
    void *request = vorn_dalocl_rpc_sends_record(direction) ? const_cast<void *>(record) : nullptr;
    void *result = vorn_dalocl_rpc_receives_record(direction) ? const_cast<void *>(record) : nullptr;
    const uint32_t flags = reads_only(id) ? VALT_VORN_SOAPCL_RPC_READ_ONLY : 0;
    valt_vorn_cost_scope cost(VALT_VORN_COST_DEVICE_REQUEST);
    return valt_vorn_soapcl_do_rpc_ex(handle, url, id, flags, request, request ? size : 0, result,
                                      result ? size : 0);
}

}  // namespace

// The connection layer's client handler: runs the client RPC function of the identifier.
int vorn_dalocl_soapcl_client_handler(struct soap *soap, const char *endpoint, uint32_t rpc_id, void *request,
                                      void *result)
{
    if (!soap) {
        VORN_DALOCL_LOG(VALT_LOG_ERROR, VALT_ERR_NULL, "vorn_dalocl_soapcl_client_handler called with context == NULL");
        return VALT_ERR_NULL;
    }
    if (!endpoint) {
        VORN_DALOCL_LOG(VALT_LOG_ERROR, VALT_ERR_NULL,
                        "vorn_dalocl_soapcl_client_handler called with endpoint_address == NULL");
        return VALT_ERR_NULL;
    }
    if (rpc_id >= VALT_VORN_DALOCL_RPC_COUNT)
        return VALT_ERR_INVALID;
    // the address itself is not shown: it may carry a user name and password
    if (const char *fault = endpoint_fault(endpoint)) {
        VORN_DALOCL_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: endpoint address refused: %s",
                        vorn_dalocl_rpc_table[rpc_id].client_function, fault);
        return VALT_ERR_INVALID;
    }
    return kClientRpc[rpc_id](soap, endpoint, request, result);
}

// ---- the exported RPC functions --------------------------------------------------------------

extern "C" {

#define VORN_DALOCL_RPC_DEFINITION(id, NAME, name, op, direction, record_type, size)                       \
    int32_t valt_vorn_dalocl_rpc_##name VALT_VORN_DALOCL_RPC_PARAMETERS(direction, record_type, params)   \
    {                                                                                                      \
        return call(handle, url, id, VALT_VORN_DALOCL_RPC_DIRECTION_##direction,                           \
                    VALT_VORN_DALOCL_RPC_RECORD_POINTER(direction, params),                                \
                    VALT_VORN_DALOCL_RPC_RECORD_SIZE(direction, record_type));                             \
    }
VALT_VORN_DALOCL_RPC_LIST(VORN_DALOCL_RPC_DEFINITION)
#undef VORN_DALOCL_RPC_DEFINITION

}  // extern "C"
