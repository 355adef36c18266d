// Copy and check rules of the records that identify a device's host and set up how the device works
// on the network: host identity, operation settings, IPv4 network settings and the static address
// fallback.  None of them carries an enumeration; addresses and names go to the device as the
// caller wrote them.
#include "vorn_dalocl_rpc_visit.h"

namespace {

constexpr auto host_identity_fields = [](auto &v, auto &a, auto &s) { v.text(a.host_unique_id, s.hostUniqueId); };

constexpr auto operation_fields = [](auto &v, auto &a, auto &s) {
    v.text(a.lang, s.lang);
    v.text(a.keyboard_layout, s.keyboardLayout);
    v.flag(a.enable_slp_discovery, s.enableSlpDiscovery);
    v.flag(a.enable_host_discovery, s.enableHostDiscovery);
    v.text(a.vorn_address, s.vornAddress);
    v.flag(a.enable_event_log_async, s.enableEventLogAsync);
    v.flag(a.enable_auto_reconnect, s.enableAutoReconnect);
    v.text(a.dns_based_discovery_prefix, s.dnsBasedDiscoveryPrefix);
    v.number(a.dns_based_discovery_delay, s.dnsBasedDiscoveryDelay);
};

constexpr auto network_fields = [](auto &v, auto &a, auto &s) {
    v.flag(a.enable_dhcp, s.enableDhcp);
    v.text(a.ip_address, s.ipAddress);
    v.text(a.subnet_mask, s.subnetMask);
    v.text(a.gateway, s.gateway);
    v.text(a.primary_dns, s.primaryDns);
    v.text(a.secondary_dns, s.secondaryDns);
    v.number(a.vlan_tag, s.vlanTag);
    v.number(a.bandwidth, s.bandwidth);
};

constexpr auto static_ip_fallback_fields = [](auto &v, auto &a, auto &s) {
    v.flag(a.enable_fallback, s.enableFallback);
    v.text(a.ip_address, s.ipAddress);
    v.text(a.subnet_mask, s.subnetMask);
    v.text(a.gateway, s.gateway);
    v.number(a.timeout, s.timeout);
};

}  // namespace

VORN_DALOCL_RESPONSE_RULES(GET_HOST_IDENTITY, "hostIdentityParams", host_identity_fields)
VORN_DALOCL_RESPONSE_RULES(GET_OPERATION, "operationParams", operation_fields)
VORN_DALOCL_REQUEST_RULES(SET_OPERATION, operation_fields)
VORN_DALOCL_RESPONSE_RULES(GET_NETWORK, "networkParams", network_fields)
VORN_DALOCL_REQUEST_RULES(SET_NETWORK, network_fields)
VORN_DALOCL_RESPONSE_RULES(GET_STATIC_IP_FALLBACK, "staticIpFallbackParams", static_ip_fallback_fields)
VORN_DALOCL_REQUEST_RULES(SET_STATIC_IP_FALLBACK, static_ip_fallback_fields)
