// The service functions of the library's event server.  The ten device events are copied into
// fixed event records (the endpoint head, then the payload), checked, and queued on the connection
// layer under their class bit, which hands them to the registered callbacks; the device is answered
// with an empty response, or with a receiver fault when its event cannot be copied.  The server also
// carries a service function for each of the 106 operations: every one refuses its request.
#include <cstring>
#include <utility>

#include "valt_rtos.h"
#include "vorn_dalocl_rpc_rules.h"

// The event's head from eventIdParams: 0, -502 for an absent unique id or MAC address, -500 for a
// string that does not fit, -501 for a device type other than client or host.
int vorn_dalocl_server_copy_endpoint(valt_vorn_dalocl_event_endpoint *head, const tamsu__eventIdParamsType *endpoint);
// A received string into a 256-byte field of an event record; non-zero when it does not fit.
int vorn_dalocl_server_copy_string(char *field, const char *received);

namespace {

const char kEndpointData[] = "Invalid endpoint data";
const char kInvalidData[] = "Invalid data";

// The schema's parameters record of each event, by index.
template <uint32_t Index>
struct event_of;
#define VORN_DALOCL_EVENT_OF_ROW(index, NAME, Thing, thing, record_type, size) \
    template <>                                                                 \
    struct event_of<index> {                                                    \
        using record = record_type;                                             \
        using params = tamsu__##thing##ParamsType;                              \
    };
VALT_VORN_DALOCL_EVENT_LIST(VORN_DALOCL_EVENT_OF_ROW)
#undef VORN_DALOCL_EVENT_OF_ROW

// Copies of one event's values into its record; each failure is logged with the service function's
// name and ends the event.
class EventCopy {
  public:
    explicit EventCopy(const char *function) : function_(function) {}

    int string(char *field, const char *received) const
    {
        const int rc = vorn_dalocl_server_copy_string(field, received);
        if (rc != VALT_OK)
            VORN_DALOCL_LOG(VALT_LOG_FAILURE, rc, "%s: could not copy string, event lost", function_);
        return rc;
    }

    int enumeration(uint32_t *field, int received, uint32_t count, const char *member) const
    {
        if (received < 0 || static_cast<uint32_t>(received) >= count) {
            VORN_DALOCL_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: invalid %s value (%d), event lost", function_,
                            member, received);
            return VALT_ERR_FAILURE;
        }
        *field = static_cast<uint32_t>(received);
        return VALT_OK;
    }

    int missing(const char *member) const
    {
        VORN_DALOCL_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: no %s in the event, event lost", function_, member);
        return VALT_ERR_FAILURE;
    }

    // The strings of one entry (or record) in order; the first that does not fit ends the copy.
    template <size_t N>
    int strings(const std::pair<char *, const char *> (&pairs)[N]) const
    {
        for (const auto &pair : pairs) {
            const int rc = string(pair.first, pair.second);
            if (rc != VALT_OK)
                return rc;
        }
        return VALT_OK;
    }

  private:
    const char *function_;
};

// The entries a received list carries into a room of 10: its count cut to the room, 0 for an
// absent list; entries beyond the count are not written.
template <typename Entry>
int32_t list_count(int received_count, const Entry *entries)
{
    if (!entries || received_count <= 0)
        return 0;
    return received_count < VALT_VORN_DALOCL_OSD_FIELDS ? received_count : VALT_VORN_DALOCL_OSD_FIELDS;
}
static_assert(VALT_VORN_DALOCL_OSD_FIELDS == VALT_VORN_DALOCL_EVENT_LOG_LINES, "every event list has room for 10");

// ---- payloads, in record order ---------------------------------------------------------------

int fill(const EventCopy &c, valt_vorn_dalocl_download_status_event &r, const tamsu__downloadStatusParamsType &p)
{
    return c.enumeration(&r.status, p.status, VALT_VORN_DALOCL_DOWNLOAD_STATUS_TYPE_COUNT, "status");
}

int fill(const EventCopy &c, valt_vorn_dalocl_usb_auth_failure_event &r, const tamsu__usbAuthFailureParamsType &p)
{
    const tamsu__usbDeviceParamsType *usb = p.usbDevice;
    if (!usb)
        return c.missing("usbDevice");
    r.usb_device.vendor_id = usb->vendorId;
    r.usb_device.product_id = usb->productId;
    r.usb_device.device_class = usb->deviceClass;
    r.usb_device.sub_class = usb->subClass;
    r.usb_device.protocol = usb->protocol;
    return c.strings({{r.product_name, p.productName}, {r.product_serial, p.productSerial}});
}

int fill(const EventCopy &c, valt_vorn_dalocl_host_processor_power_status_event &r,
         const tamsu__hostProcessorPowerStatusParamsType &p)
{
    return c.enumeration(&r.status, p.status, VALT_VORN_DALOCL_HOST_PROCESSOR_POWER_STATUS_TYPE_COUNT, "status");
}

int fill(const EventCopy &c, valt_vorn_dalocl_session_status_event &r, const tamsu__sessionStatusParamsType &p)
{
    return c.enumeration(&r.status, p.status, VALT_VORN_DALOCL_SESSION_STATUS_TYPE_COUNT, "status");
}

int fill(const EventCopy &c, valt_vorn_dalocl_event_log_status_event &r, const tamsu__eventLogStatusParamsType &p)
{
    const tamsu__eventLogArrayType *list = p.eventLog;
    const int32_t count = list ? list_count(list->__sizelog, list->log) : 0;
    r.log_string_array_size = static_cast<uint32_t>(count);
    for (int32_t i = 0; i < count; ++i) {
        const int rc = c.string(r.log_string_array[i], list->log[i].logString);
        if (rc != VALT_OK)
            return rc;
    }
    return VALT_OK;
}

// The entries of an on-screen query result: of each, the strings first, then its enumeration, so a
// bad string is reported before a bad enumeration of the same entry.
template <typename Out, typename In, typename Enum>
int fill_fields(const EventCopy &c, int32_t *size, Out *out, int received_count, const In *in,
                uint32_t Out::*out_enum, Enum In::*in_enum, uint32_t values, const char *member)
{
    *size = list_count(received_count, in);
    for (int32_t i = 0; i < *size; ++i) {
        int rc = c.strings({{out[i].tag, in[i].tag}, {out[i].label, in[i].label}, {out[i].value, in[i].value}});
        if (rc == VALT_OK)
            rc = c.enumeration(&(out[i].*out_enum), in[i].*in_enum, values, member);
        if (rc != VALT_OK)
            return rc;
    }
    return VALT_OK;
}

// An absent list leaves the record's count at 0.
int fill(const EventCopy &c, valt_vorn_dalocl_osd_user_query_result_event &r,
         const tamsu__osdUserQueryResultParamsType &p)
{
    const tamsu__osdUserQueryFieldArrayType *list = p.osdUserQueryFieldArray;
    return list ? fill_fields(c, &r.osd_field_descriptor_array_size, r.osd_field_descriptor_array,
                              list->__sizeosdFieldDescriptorParams, list->osdFieldDescriptorParams,
                              &valt_vorn_dalocl_osd_field_descriptor_params::attribute,
                              &tamsu__osdFieldDescriptorParamsType::attribute,
                              VALT_VORN_DALOCL_OSD_FIELD_ATTRIBUTE_TYPE_COUNT, "attribute")
                : VALT_OK;
}

int fill(const EventCopy &c, valt_vorn_dalocl_osd_text_list_query_result_event &r,
         const tamsu__osdTextListQueryResultParamsType &p)
{
    const tamsu__osdTextListQueryResultArrayType *list = p.osdTextListQueryResultArray;
    return list ? fill_fields(c, &r.osd_text_list_field_result_array_size, r.osd_text_list_field_result_array,
                              list->__sizeosdTextListFieldResultParams, list->osdTextListFieldResultParams,
                              &valt_vorn_dalocl_osd_text_list_field_params::type,
                              &tamsu__osdTextListFieldResultParamsType::type,
                              VALT_VORN_DALOCL_OSD_TEXT_LIST_FIELD_TYPE_COUNT, "type")
                : VALT_OK;
}

// The firmware version strings of the device status and network interface status events.
template <typename Record, typename Params>
int fill_versions(const EventCopy &c, Record &r, const Params &p)
{
    return c.strings({{r.version, p.version},
                      {r.version_major, p.versionMajor},
                      {r.version_minor, p.versionMinor},
                      {r.build_id, p.buildId}});
}

int fill(const EventCopy &c, valt_vorn_dalocl_device_status_event &r, const tamsu__deviceStatusParamsType &p)
{
    return fill_versions(c, r, p);
}

int fill(const EventCopy &, valt_vorn_dalocl_vorn_heartbeat_status_event &r,
         const tamsu__vornHeartbeatStatusParamsType &p)
{
    r.up_time_seconds = p.upTimeSeconds;
    return VALT_OK;
}

int fill(const EventCopy &c, valt_vorn_dalocl_network_interface_status_event &r,
         const tamsu__networkInterfaceStatusParamsType &p)
{
    int rc = fill_versions(c, r, p);
#define VORN_DALOCL_ADDRESS_PAIR(name, camel)          \
    if (rc == VALT_OK) {                               \
        rc = c.string(r.name, p.camel);                \
        r.name##_prefix_length = p.camel##PrefixLength; \
    }
    VALT_VORN_DALOCL_IPV6_INTERFACE_ADDRESS_LIST(VORN_DALOCL_ADDRESS_PAIR)
#undef VORN_DALOCL_ADDRESS_PAIR
    return rc;
}

// ---- the common steps of every event ---------------------------------------------------------

template <uint32_t Index>
int serve_event(struct soap *soap, const tamsu__eventIdParamsType *endpoint, const typename event_of<Index>::params *params)
{
    using record = typename event_of<Index>::record;
    const vorn_dalocl_event_info &info = vorn_dalocl_event_table[Index];
    if (!endpoint) {
        VORN_DALOCL_LOG(VALT_LOG_FAILURE, VALT_ERR_NULL, "%s: could not copy endpoint information, event lost",
                        info.function);
        return soap_receiver_fault(soap, kEndpointData, nullptr);
    }
    VORN_DALOCL_LOG(VALT_LOG_INFO, VALT_OK, "Received event in %s from %s (%s)", info.function,
                    vorn_dalocl_text(endpoint->uniqueId), vorn_dalocl_text(endpoint->macAddr));
    record *event = static_cast<record *>(valt_rtos_mem_alloc(sizeof(record)));
    if (!event) {
        VORN_DALOCL_LOG(VALT_LOG_FAILURE, VALT_ERR_NO_MEMORY, "%s: could not allocate memory, event lost", info.function);
        return soap_receiver_fault(soap, "Out of memory", nullptr);
    }
    // cleared, so that no receiver ever sees what the allocator left in the parts an event does not write
    valt_rtos_mem_set(event, 0, sizeof(record));
    int rc = vorn_dalocl_server_copy_endpoint(&event->endpoint, endpoint);
    if (rc != VALT_OK) {
        VORN_DALOCL_LOG(VALT_LOG_FAILURE, rc, "%s: could not copy endpoint information, event lost", info.function);
        valt_rtos_mem_free(event);
        return soap_receiver_fault(soap, kEndpointData, nullptr);
    }
    const EventCopy copy(info.function);
    rc = params ? fill(copy, *event, *params) : copy.missing(info.params);
    if (rc != VALT_OK) {
        valt_rtos_mem_free(event);
        return soap_receiver_fault(soap, kInvalidData, nullptr);
    }
    if (valt_vorn_soapcl_server_queue_event(soap, info.event_class, Index, event, sizeof(record)) != VALT_OK) {
        VORN_DALOCL_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: failed to queue event, event lost", info.function);
        valt_rtos_mem_free(event);
    }
    // The run time ends an empty answer with its stop code: the message is complete, and 0 lets the
    // serve loop release what this message allocated before it reads the next one.
    rc = soap_send_empty_response(soap, SOAP_OK);
    return rc == SOAP_STOP ? SOAP_OK : rc;
}

}  // namespace

int vorn_dalocl_server_copy_string(char *field, const char *received)
{
    return valt_vorn_soapcl_copy_rpc_str_to_user(field, received, VALT_VORN_DALOCL_STRING_SIZE);
}

int vorn_dalocl_server_copy_endpoint(valt_vorn_dalocl_event_endpoint *head, const tamsu__eventIdParamsType *endpoint)
{
    // a device that does not say who it is cannot be told from another
    if (!endpoint->uniqueId || !endpoint->macAddr)
        return VALT_ERR_NULL;
    const std::pair<char *, const char *> strings[] = {
        {head->unique_id, endpoint->uniqueId}, {head->mac_addr, endpoint->macAddr}, {head->ip_address, endpoint->ipAddress}};
    for (const auto &s : strings) {
        if (vorn_dalocl_server_copy_string(s.first, s.second) != VALT_OK)
            return VALT_ERR_FAILURE;
    }
    if (endpoint->deviceType != tamsu__deviceType__client && endpoint->deviceType != tamsu__deviceType__host) {
        VORN_DALOCL_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: invalid %s value (%d)", "vorn_dalocl_server_copy_endpoint",
                        "deviceType", static_cast<int>(endpoint->deviceType));
        return VALT_ERR_INVALID;
    }
    head->device_type = static_cast<uint32_t>(endpoint->deviceType);
    return VALT_OK;
}

// The ten event service functions, tamsu__event<Thing>.
#define VORN_DALOCL_EVENT_SERVICE(index, NAME, Thing, thing, record_type, size)                                \
    SOAP_FMAC5 int SOAP_FMAC6 tamsu__event##Thing(struct soap *soap, struct tamsu__eventIdParamsType *eventIdParams, \
                                                  struct tamsu__##thing##ParamsType *thing##Params)                \
    {                                                                                                        \
        return serve_event<index>(soap, eventIdParams, thing##Params);                                       \
    }
VALT_VORN_DALOCL_EVENT_LIST(VORN_DALOCL_EVENT_SERVICE)
#undef VORN_DALOCL_EVENT_SERVICE

namespace {

// The run time's no-method fault names the context's tag, which holds the envelope's end once the
// skeleton has read the whole request: it names the operation's element instead.
int refuse_operation(struct soap *soap, const char *element)
{
    soap_strcpy(soap->tag, sizeof soap->tag, element);
    return SOAP_NO_METHOD;
}

}  // namespace

// The 106 operation service functions, tamsu__<op>: the event server takes events only, so each
// refuses with the run time's no-method error.  Gets and resets have no request member.
#define VORN_DALOCL_REFUSE_WITHOUT_MEMBER(id, op)                                               \
    SOAP_FMAC5 int SOAP_FMAC6 tamsu__##op(struct soap *soap, struct tamsu__##op##Response *)     \
    {                                                                                            \
        return refuse_operation(soap, "tamsu:" #op);                                             \
    }
#define VORN_DALOCL_REFUSE_WITH_MEMBER(id, op)                                                                   \
    SOAP_FMAC5 int SOAP_FMAC6 tamsu__##op(struct soap *soap, vorn_dalocl_request_member_t<id> *,                 \
                                          struct tamsu__##op##Response *)                                        \
    {                                                                                                            \
        return refuse_operation(soap, "tamsu:" #op);                                                             \
    }
#define VORN_DALOCL_REFUSE_RESULT VORN_DALOCL_REFUSE_WITHOUT_MEMBER
#define VORN_DALOCL_REFUSE_NONE VORN_DALOCL_REFUSE_WITHOUT_MEMBER
#define VORN_DALOCL_REFUSE_REQUEST VORN_DALOCL_REFUSE_WITH_MEMBER
#define VORN_DALOCL_REFUSE_BOTH VORN_DALOCL_REFUSE_WITH_MEMBER
#define VORN_DALOCL_OPERATION_SERVICE(id, NAME, name, op, direction, record_type, size) \
    VORN_DALOCL_REFUSE_##direction(id, op)
VALT_VORN_DALOCL_RPC_LIST(VORN_DALOCL_OPERATION_SERVICE)
#undef VORN_DALOCL_OPERATION_SERVICE
