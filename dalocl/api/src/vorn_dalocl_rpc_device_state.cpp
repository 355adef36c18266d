// Copy and check rules of the device state, the syslog destination, the value of one DHCP option and
// the 802.1X authentication.  The device type, the 802.1X mode and its authentication type are
// enumerations checked both ways; the 802.1X password never appears in a log line.  The DHCP option
// read names its option in the request and receives a byte list of its own size limit.
#include <cstring>

#include "vorn_dalocl_rpc_visit.h"

namespace {

constexpr auto device_state_fields = [](auto &v, auto &a, auto &s) {
    v.text(a.unique_id, s.uniqueId);
    v.text(a.mac_addr, s.macAddr);
    v.choice(a.device_type, s.deviceType, "deviceType", VALT_VORN_DALOCL_DEVICE_TYPE_COUNT);
    v.text(a.firmware_version, s.firmwareVersion);
    v.text(a.firmware_build_id, s.firmwareBuildId);
    v.text(a.dalo_protocol_version, s.daloProtocolVersion);
    v.number(a.up_time_seconds, s.upTimeSeconds);
};

constexpr auto syslog_fields = [](auto &v, auto &a, auto &s) {
    v.text(a.hostname, s.hostname);
    v.number(a.port, s.port);
    v.number(a.facility, s.facility);
};

// A DHCP option's code is one byte on the wire: options 0 to 255.
constexpr uint32_t kDhcpOptionNumbers = 256;

constexpr auto dhcp_option_request_fields = [](auto &v, auto &a, auto &s) {
    v.ordinal(a.option_number, s.optionNumber, kDhcpOptionNumbers);
};

constexpr auto authentication_8021x_fields = [](auto &v, auto &a, auto &s) {
    v.choice(a.enable, s.enable, "enable", VALT_VORN_DALOCL_AUTH_8021X_ENABLE_MODE_TYPE_COUNT);
    v.choice(a.authentication_type, s.authenticationType, "authenticationType",
             VALT_VORN_DALOCL_AUTH_8021X_AUTHENTICATION_TYPE_COUNT);
    v.text(a.identity, s.identity);
    v.secret(a.password, s.password);
};

constexpr const vorn_dalocl_rpc_info &kDhcpRead = vorn_dalocl_rpc_table[VALT_VORN_DALOCL_RPC_GET_DHCP_OPTION_VALUE];

}  // namespace

VORN_DALOCL_RESPONSE_RULES(GET_DEVICE_STATE, "deviceStateParams", device_state_fields)
VORN_DALOCL_RESPONSE_RULES(GET_SYSLOG, "syslogParams", syslog_fields)
VORN_DALOCL_REQUEST_RULES(SET_SYSLOG, syslog_fields)
VORN_DALOCL_REQUEST_RULES(GET_DHCP_OPTION_VALUE, dhcp_option_request_fields)
VORN_DALOCL_RESPONSE_RULES(GET_AUTHENTICATION_8021X, "auth8021xParams", authentication_8021x_fields)
VORN_DALOCL_REQUEST_RULES(SET_AUTHENTICATION_8021X, authentication_8021x_fields)

// option_number keeps the option that was asked for, whatever option the answer names.
template <>
int vorn_dalocl_rules<VALT_VORN_DALOCL_RPC_GET_DHCP_OPTION_VALUE>::copy_response(const response &received, record *out)
{
    const tamsu__dhcpOptionValueParamsType *params = received.dhcpOptionValueParams;
    if (!params)
        return vorn_dalocl_missing_params(kDhcpRead.client_function, "dhcpOptionValueParams");
    out->option_found = params->optionFound == true_ ? 1 : 0;
    const tamsu__dhcpOptionValueArrayType *value = params->optionValue;
    const int count = value && value->optionValue ? value->__sizeoptionValue : 0;
    // the whole count is checked before it is stored in the record's 16 bits, so that a long value
    // cannot wrap round to a size that fits
    if (count < 0 || count > VALT_VORN_DALOCL_DHCP_OPTION_VALUE_SIZE) {
        VORN_DALOCL_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE,
                        "dhcp_option_value->option_value_array_size, %d is bigger than the maximum option value size",
                        count);
        return VALT_ERR_FAILURE;
    }
    out->option_value_array_size = static_cast<uint16_t>(count);
    if (count > 0)
        std::memcpy(out->option_value_array, value->optionValue, static_cast<size_t>(count));
    return VALT_OK;
}
