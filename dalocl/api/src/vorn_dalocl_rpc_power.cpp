// Copy and check rules of the commands and small records by which the server drives a device: the
// image downloads, host and client power control, the power button and the device's peer.  The
// download and peer strings go to the device as the caller wrote them; the file server's password
// never appears in a log line.
#include "vorn_dalocl_rpc_visit.h"

namespace {

constexpr auto start_download_fields = [](auto &v, auto &a, auto &s) {
    v.text(a.host, s.host);
    v.text(a.path, s.path);
    v.text(a.filename, s.filename);
    v.text(a.username, s.username);
    v.secret(a.password, s.password);
};

constexpr auto stop_firmware_download_fields = [](auto &v, auto &a, auto &s) { v.text(a.reason, s.reason); };

constexpr auto host_processor_power_control_fields = [](auto &v, auto &a, auto &s) {
    v.choice(a.setting, s.setting, "setting", VALT_VORN_DALOCL_HOST_PROCESSOR_POWER_CONTROL_TYPE_COUNT);
};

constexpr auto host_processor_power_status_fields = [](auto &v, auto &a, auto &s) {
    v.choice(a.status, s.status, "status", VALT_VORN_DALOCL_HOST_PROCESSOR_POWER_STATUS_TYPE_COUNT);
};

constexpr auto client_power_control_fields = [](auto &v, auto &a, auto &s) {
    v.choice(a.setting, s.setting, "setting", VALT_VORN_DALOCL_CLIENT_POWER_CONTROL_TYPE_COUNT);
};

constexpr auto client_power_button_fields = [](auto &v, auto &a, auto &s) {
    v.choice(a.client_power_button, s.clientPowerButton, "clientPowerButton",
             VALT_VORN_DALOCL_CLIENT_POWER_BUTTON_TYPE_COUNT);
};

}  // namespace

VORN_DALOCL_REQUEST_RULES(SET_START_OSD_LOGO_DOWNLOAD, start_download_fields)
VORN_DALOCL_REQUEST_RULES(SET_START_FIRMWARE_DOWNLOAD, start_download_fields)
VORN_DALOCL_REQUEST_RULES(SET_STOP_FIRMWARE_DOWNLOAD, stop_firmware_download_fields)
VORN_DALOCL_REQUEST_RULES(SET_HOST_PROCESSOR_POWER_CONTROL, host_processor_power_control_fields)
VORN_DALOCL_RESPONSE_RULES(GET_HOST_PROCESSOR_POWER_STATUS, "hostProcessorPowerStatusParams",
                       host_processor_power_status_fields)
VORN_DALOCL_REQUEST_RULES(SET_CLIENT_POWER_CONTROL, client_power_control_fields)
VORN_DALOCL_RESPONSE_RULES(GET_CLIENT_POWER_BUTTON_FUNCTION, "clientButtonParams", client_power_button_fields)
VORN_DALOCL_REQUEST_RULES(SET_CLIENT_POWER_BUTTON_FUNCTION, client_power_button_fields)
VORN_DALOCL_RESPONSE_RULES(GET_PEER, "peerParams", vorn_dalocl_peer_fields)
VORN_DALOCL_REQUEST_RULES(SET_PEER, vorn_dalocl_peer_fields)
