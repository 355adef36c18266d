// Copy and check rules of the read-only records that describe a device: its interface version,
// firmware part number, boot loader, capabilities and its inventory of attached USB devices and
// monitors (lists cut to their rooms, the count stored before the entries).
#include "vorn_dalocl_rpc_visit.h"

namespace {

constexpr auto dalo_protocol_version_fields = [](auto &v, auto &a, auto &s) { v.text(a.protocol_version, s.version); };

constexpr auto firmware_part_number_fields = [](auto &v, auto &a, auto &s) {
    v.text(a.firmware_part_number, s.firmwarePartNumber);
};

constexpr auto bootloader_identity_fields = [](auto &v, auto &a, auto &s) {
    v.text(a.version, s.version);
    v.text(a.build_id, s.buildId);
    v.text(a.build_date, s.buildDate);
    v.text(a.build_time, s.buildTime);
};

constexpr auto capability_fields = [](auto &v, auto &a, auto &s) {
    v.number(a.num_monitors_supported, s.numMonitorsSupported);
    v.choice(a.audio_supported, s.audioSupported, "audioSupported", VALT_VORN_DALOCL_AUDIO_TYPE_COUNT);
    v.flag(a.usb_11_supported, s.usb11Supported);
    v.flag(a.usb_20_supported, s.usb20Supported);
};

// An attached USB device's record is read in two parts around the entry's own members: its five
// description words first, its ids and internal/external status last.
constexpr auto usb_device_place_fields = [](auto &v, auto &a, auto &s) {
    v.number(a.device_id, s.deviceId);
    v.number(a.device_parent_id, s.deviceParentId);
    v.choice(a.device_int_ext_status, s.deviceIntExtStatus, "internal/external status",
             VALT_VORN_DALOCL_USB_INTERNAL_EXTERNAL_STATUS_TYPE_COUNT);
};

constexpr auto usb_device_attached_fields = [](auto &v, auto &a, auto &s) {
    v.number(a.port_num, s.portNum);
    v.record(a.usb_device, s.usbDevice, "usbDevice", vorn_dalocl_usb_device_description_fields);
    v.text(a.product_name, s.productName);
    v.text(a.product_serial, s.productSerial);
    v.flag(a.authorized, s.authorized);
    v.choice(a.host_controller_type, s.hostController, "hostController",
             VALT_VORN_DALOCL_USB_HOST_CONTROLLER_TYPE_COUNT);
    v.record(a.usb_device, s.usbDevice, "usbDevice", usb_device_place_fields);
};

constexpr auto monitor_fields = [](auto &v, auto &a, auto &s) {
    v.text(a.vendor_id, s.vendorId);
    v.text(a.product_id, s.productId);
    v.text(a.product_name, s.productName);
    v.text(a.product_date, s.productDate);
    v.text(a.product_serial, s.productSerial);
};

constexpr auto monitor_attached_fields = [](auto &v, auto &a, auto &s) {
    v.number(a.port_num, s.portNum);
    v.record(a.monitor, s.monitor, "monitor", monitor_fields);
};

constexpr auto inventory_fields = [](auto &v, auto &a, auto &s) {
    v.list(a.usb_device_attached_array_size, a.usb_device_attached_array, s.usbDevicesAttached,
           usb_device_attached_fields);
    v.list(a.monitor_attached_array_size, a.monitor_attached_array, s.monitorsAttached, monitor_attached_fields);
};

}  // namespace

VORN_DALOCL_RESPONSE_RULES(GET_DALO_PROTOCOL_VERSION, "daloProtocolVersionParams", dalo_protocol_version_fields)
VORN_DALOCL_RESPONSE_RULES(GET_FIRMWARE_PART_NUMBER, "firmwarePartNumberParams", firmware_part_number_fields)
VORN_DALOCL_RESPONSE_RULES(GET_BOOTLOADER_IDENTITY, "bootloaderIdParams", bootloader_identity_fields)
VORN_DALOCL_RESPONSE_RULES(GET_CAPABILITY, "capabilityParams", capability_fields)
VORN_DALOCL_RESPONSE_RULES(GET_INVENTORY, "inventoryParams", inventory_fields)
