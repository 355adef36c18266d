// Copy and check rules of the three USB rule lists of a client: authorization, unauthorization and
// bridging.  Each list has exactly ten entries on both sides, without a count: a set sends all ten,
// empty ones included; a get reads at most ten and leaves the entries the device did not send as
// they were.  Only the five describing words of a rule's USB device are sent and read; the other
// three go as 0 and are never written.
#include "vorn_dalocl_rpc_visit.h"

namespace {

// An authorization or unauthorization rule; its device record is the entry's member device, named
// in the message of an entry without it.
constexpr auto usb_rule_fields = [](auto device, const char *device_name) {
    return [device, device_name](auto &v, auto &a, auto &s) {
        v.choice(a.class_id_specifier, s.classIdSpecifier, "classIdSpecifier",
                 VALT_VORN_DALOCL_USB_CLASS_ID_SPECIFIER_TYPE_COUNT);
        v.choice(a.any_specifier, s.anySpecifier, "anySpecifier", VALT_VORN_DALOCL_USB_ANY_SPECIFIER_TYPE_COUNT);
        v.record(a.usb_device, s.*device, device_name, vorn_dalocl_usb_device_description_fields);
    };
};

constexpr auto usb_authorization_fields = [](auto &v, auto &a, auto &s) {
    v.fixed_list(a.authorization_mask_array, s.usbAuthDevices,
                 usb_rule_fields(&tamsu__usbDeviceAuthParamsType::authorizedUsbDevice, "authorizedUsbDevice"));
};

constexpr auto usb_unauthorization_fields = [](auto &v, auto &a, auto &s) {
    v.fixed_list(a.unauthorization_mask_array, s.usbUnauthDevices,
                 usb_rule_fields(&tamsu__usbDeviceUnauthParamsType::unauthorizedUsbDevice, "unauthorizedUsbDevice"));
};

constexpr auto usb_bridge_device_fields = [](auto &v, auto &a, auto &s) {
    v.number(a.vendor_id, s.vendorId);
    v.number(a.product_id, s.productId);
};

constexpr auto usb_bridge_rule_fields = [](auto &v, auto &a, auto &s) {
    v.choice(a.bridged_specifier, s.bridgeSpecifier, "bridgeSpecifier",
             VALT_VORN_DALOCL_USB_BRIDGE_SPECIFIER_TYPE_COUNT);
    v.record(a.bridged_device, s.bridgedUsbDevice, "bridgedUsbDevice", usb_bridge_device_fields);
};

constexpr auto usb_bridged_fields = [](auto &v, auto &a, auto &s) {
    v.fixed_list(a.bridged_mask_array, s.usbBridgeDevices, usb_bridge_rule_fields);
};

}  // namespace

VORN_DALOCL_RESPONSE_RULES(GET_USB_AUTHORIZATION, "usbAuthParams", usb_authorization_fields)
VORN_DALOCL_REQUEST_RULES(SET_USB_AUTHORIZATION, usb_authorization_fields)
VORN_DALOCL_RESPONSE_RULES(GET_USB_UNAUTHORIZATION, "usbUnauthParams", usb_unauthorization_fields)
VORN_DALOCL_REQUEST_RULES(SET_USB_UNAUTHORIZATION, usb_unauthorization_fields)
VORN_DALOCL_RESPONSE_RULES(GET_USB_BRIDGED, "usbBridgeParams", usb_bridged_fields)
VORN_DALOCL_REQUEST_RULES(SET_USB_BRIDGED, usb_bridged_fields)
