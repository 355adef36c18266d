// Copy and check rules of the device's services: the filter mode of its event log, the heartbeat it
// sends to the management server, its DNS SRV look-up of that server, its time source, its label
// texts, its SNMP trap destination and its wake-on-LAN set-up.  Only the filter mode is an
// enumeration; addresses, names, ports and intervals go both ways as they are.
#include "vorn_dalocl_rpc_visit.h"

namespace {

constexpr auto event_log_filter_mode_fields = [](auto &v, auto &a, auto &s) {
    v.choice(a.mode, s.mode, "eventLogFilterModeType", VALT_VORN_DALOCL_EVENT_LOG_FILTER_MODE_TYPE_COUNT);
};

constexpr auto vorn_heartbeat_fields = [](auto &v, auto &a, auto &s) {
    v.flag(a.enable, s.enable);
    v.number(a.interval, s.interval);
};

constexpr auto dns_srv_discovery_fields = [](auto &v, auto &a, auto &s) {
    v.flag(a.enable_dns_srv_discovery, s.enableDnsSrvDiscovery);
    v.number(a.dns_srv_discovery_delay, s.dnsSrvDiscoveryDelay);
};

constexpr auto ntp_fields = [](auto &v, auto &a, auto &s) {
    v.text(a.hostname, s.hostname);
    v.number(a.port, s.port);
    v.number(a.query_interval, s.queryInterval);
    v.flag(a.enable_dst, s.enableDst);
    v.text(a.time_zone_offset, s.timeZoneOffset);
};

constexpr auto label_fields = [](auto &v, auto &a, auto &s) {
    v.text(a.tamsu_device_name, s.tamsuDeviceName);
    v.text(a.tamsu_device_description, s.tamsuDeviceDescription);
    v.text(a.generic_tag, s.genericTag);
};

constexpr auto snmp_trap_fields = [](auto &v, auto &a, auto &s) {
    v.text(a.snmp_nms_address, s.snmpNmsAddress);
    v.flag(a.enable_snmp_cold_start_trap, s.enableSnmpColdStartTrap);
    v.flag(a.enable_snmp_v1_traps, s.enableSnmpV1Traps);
    v.flag(a.enable_snmp_v2c_traps, s.enableSnmpV2cTraps);
    v.flag(a.enable_snmp_v3_traps, s.enableSnmpV3Traps);
};

constexpr auto wake_on_lan_fields = [](auto &v, auto &a, auto &s) {
    v.flag(a.enable_wol, s.enableWol);
    v.text(a.wol_host_mac_addr, s.wolHostMacAddr);
    v.text(a.wol_host_address, s.wolHostAddress);
};

}  // namespace

VORN_DALOCL_REQUEST_RULES(SET_EVENT_LOG_FILTER_MODE, event_log_filter_mode_fields)
VORN_DALOCL_RESPONSE_RULES(GET_EVENT_LOG_FILTER_MODE, "eventLogFilterModeParams", event_log_filter_mode_fields)
VORN_DALOCL_REQUEST_RULES(SET_VORN_HEARTBEAT, vorn_heartbeat_fields)
VORN_DALOCL_RESPONSE_RULES(GET_VORN_HEARTBEAT, "vornHeartbeatParams", vorn_heartbeat_fields)
VORN_DALOCL_REQUEST_RULES(SET_DNS_SRV_DISCOVERY, dns_srv_discovery_fields)
VORN_DALOCL_RESPONSE_RULES(GET_DNS_SRV_DISCOVERY, "dnsSrvDiscoveryParams", dns_srv_discovery_fields)
VORN_DALOCL_REQUEST_RULES(SET_NTP, ntp_fields)
VORN_DALOCL_RESPONSE_RULES(GET_NTP, "ntpParams", ntp_fields)
VORN_DALOCL_REQUEST_RULES(SET_LABEL, label_fields)
VORN_DALOCL_RESPONSE_RULES(GET_LABEL, "labelParams", label_fields)
VORN_DALOCL_REQUEST_RULES(SET_SNMP_TRAP, snmp_trap_fields)
VORN_DALOCL_RESPONSE_RULES(GET_SNMP_TRAP, "snmpTrapParams", snmp_trap_fields)
VORN_DALOCL_REQUEST_RULES(SET_WAKE_ON_LAN, wake_on_lan_fields)
VORN_DALOCL_RESPONSE_RULES(GET_WAKE_ON_LAN, "wolParams", wake_on_lan_fields)
