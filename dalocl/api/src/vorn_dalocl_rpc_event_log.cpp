// Copy and check rules of the operations that act rather than configure: the read of the device's
// event log, ten lines at most per batch with the number of lines the device still holds, and the
// event test, which asks a device to generate device events whose contents the caller describes with
// the event records themselves.  The three resets carry nothing and keep the common form.
#include "vorn_dalocl_rpc_visit.h"

namespace {

constexpr auto log_line_fields = [](auto &v, auto &a, auto &s) { v.text(a, s.logString); };

constexpr auto event_log_fields = [](auto &v, auto &a, auto &s) {
    v.number(a.num_outstanding, s.numOutstanding);
    v.list(a.log_string_array_size, a.log_string_array, s.eventLog, log_line_fields);
};

// ---- the event test: the payload of each event record, its head left out ----------------------

constexpr auto download_status_fields = [](auto &v, auto &a, auto &s) {
    v.choice(a.status, s.status, "status", VALT_VORN_DALOCL_DOWNLOAD_STATUS_TYPE_COUNT);
};

// Only the five words that describe the device belong to the event; the request carries the other
// three as 0.
constexpr auto usb_auth_failure_fields = [](auto &v, auto &a, auto &s) {
    v.record(a.usb_device, s.usbDevice, "usbDevice", vorn_dalocl_usb_device_description_fields);
    v.text(a.product_name, s.productName);
    v.text(a.product_serial, s.productSerial);
};

constexpr auto host_processor_power_status_fields = [](auto &v, auto &a, auto &s) {
    v.choice(a.status, s.status, "status", VALT_VORN_DALOCL_HOST_PROCESSOR_POWER_STATUS_TYPE_COUNT);
};

constexpr auto session_status_fields = [](auto &v, auto &a, auto &s) {
    v.choice(a.status, s.status, "status", VALT_VORN_DALOCL_SESSION_STATUS_TYPE_COUNT);
};

constexpr auto event_log_status_fields = [](auto &v, auto &a, auto &s) {
    v.list(a.log_string_array_size, a.log_string_array, s.eventLog, log_line_fields);
};

constexpr auto osd_user_query_result_fields = [](auto &v, auto &a, auto &s) {
    v.list(a.osd_field_descriptor_array_size, a.osd_field_descriptor_array, s.osdUserQueryFieldArray,
           vorn_dalocl_osd_field_descriptor_fields);
};

// A field's answer; its option list is not part of the event.
constexpr auto osd_text_list_result_field_fields = [](auto &v, auto &a, auto &s) {
    v.choice(a.type, s.type, "type", VALT_VORN_DALOCL_OSD_TEXT_LIST_FIELD_TYPE_COUNT);
    v.text(a.tag, s.tag);
    v.text(a.label, s.label);
    v.text(a.value, s.value);
};

constexpr auto osd_text_list_query_result_fields = [](auto &v, auto &a, auto &s) {
    v.list(a.osd_text_list_field_result_array_size, a.osd_text_list_field_result_array, s.osdTextListQueryResultArray,
           osd_text_list_result_field_fields);
};

constexpr auto device_version_fields = [](auto &v, auto &a, auto &s) {
    v.text(a.version, s.version);
    v.text(a.version_major, s.versionMajor);
    v.text(a.version_minor, s.versionMinor);
    v.text(a.build_id, s.buildId);
};

constexpr auto network_interface_status_fields = [](auto &v, auto &a, auto &s) {
    device_version_fields(v, a, s);
    VALT_VORN_DALOCL_IPV6_INTERFACE_ADDRESS_LIST(VORN_DALOCL_RULES_B_ADDRESS_PAIR)
};

// Every content is built and sent whatever its switch says, so each must be valid.
constexpr auto event_test_fields = [](auto &v, auto &a, auto &s) {
    v.flag(a.enable, s.enable);
    v.number(a.interval, s.interval);
    v.flag(a.gen_event_download_status, s.genEventDownloadStatus);
    v.record(a.download_status, s.downloadStatusParam, "downloadStatusParam", download_status_fields);
    v.flag(a.gen_event_usb_auth_failure, s.genEventUsbAuthFailure);
    v.record(a.usb_auth_failure, s.usbAuthFailureParam, "usbAuthFailureParam", usb_auth_failure_fields);
    v.flag(a.gen_event_host_processor_power_status, s.genEventHostProcessorPowerStatus);
    v.record(a.host_processor_power_status, s.hostProcessorPowerStatusParam, "hostProcessorPowerStatusParam",
             host_processor_power_status_fields);
    v.flag(a.gen_event_session_status, s.genEventSessionStatus);
    v.record(a.session_status, s.sessionStatusParam, "sessionStatusParam", session_status_fields);
    v.flag(a.gen_event_event_log_status, s.genEventEventLogStatus);
    v.record(a.event_log_status, s.eventLogStatusParam, "eventLogStatusParam", event_log_status_fields);
    v.flag(a.gen_event_osd_user_query_result, s.genEventOsdUserQueryResult);
    v.record(a.osd_user_query_result, s.osdUserQueryResultParam, "osdUserQueryResultParam",
             osd_user_query_result_fields);
    v.flag(a.gen_event_osd_text_list_query_result, s.genEventOsdTextListQueryResult);
    v.record(a.osd_text_list_query_result, s.osdTextListQueryResultParam, "osdTextListQueryResultParam",
             osd_text_list_query_result_fields);
    v.flag(a.gen_event_device_status, s.genEventDeviceStatus);
    v.record(a.device_status, s.deviceStatusParam, "deviceStatusParam", device_version_fields);
    v.flag(a.gen_event_network_interface_status, s.genEventNetworkInterfaceStatus);
    v.record(a.network_interface_status, s.networkInterfaceStatusParam, "networkInterfaceStatusParam",
             network_interface_status_fields);
};

}  // namespace

VORN_DALOCL_RESPONSE_RULES(GET_EVENT_LOG, "eventLogParams", event_log_fields)
VORN_DALOCL_REQUEST_RULES(SET_EVENT_TEST, event_test_fields)
