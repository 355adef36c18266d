// The operations of the event log and the resets, the event test, peripherals, monitor emulation and
// audio, secondary attributes, the logging, heartbeat, SNMP, DNS SRV, NTP, label and wake-on-LAN
// settings, the VDM settings, certificates and network extension, device state, syslog, DHCP option
// value and 802.1X, and the display topology, whose copy and check rules are their own.  The resets
// send and receive nothing and keep the common form.
//
// Included by vorn_dalocl_rpc_rules.h after the primary template, so that the dispatcher sees these
// rules of their own before it would instantiate the common form.  The definitions live in
// vorn_dalocl_rpc_<topic>.cpp, most of them made from the field lists of vorn_dalocl_rpc_visit.h.
#ifndef VORN_DALOCL_RPC_RULES_B_H
#define VORN_DALOCL_RPC_RULES_B_H

// Operations that copy a response into the caller's record.
#define VORN_DALOCL_RULES_B_RESPONSES(X)                                                           \
    X(GET_EVENT_LOG)                                                                               \
    X(GET_OSD_PERIPHERALS) X(GET_AUDIO) X(GET_MONITOR_EMULATION)                                   \
    X(GET_SECONDARY_ATTRIB) X(GET_SECONDARY_STRING_ATTRIB)                                         \
    X(GET_EVENT_LOG_FILTER_MODE) X(GET_VORN_HEARTBEAT) X(GET_DNS_SRV_DISCOVERY) X(GET_NTP)         \
    X(GET_LABEL) X(GET_SNMP_TRAP) X(GET_WAKE_ON_LAN)                                               \
    X(GET_VDM) X(GET_VDM_KIOSK_MODE) X(GET_VDM_SERVER_CACHE) X(GET_VDM_LOGON) X(GET_VDM_HELP_DESK) \
    X(GET_CERTIFICATE_STORE) X(GET_NETWORK_EXTENSION)                                              \
    X(GET_DEVICE_STATE) X(GET_SYSLOG) X(GET_DHCP_OPTION_VALUE) X(GET_AUTHENTICATION_8021X)         \
    X(GET_DISPLAY_TOPOLOGY)

// Operations that build their request from the caller's record (for the both-ways reads, the key).
#define VORN_DALOCL_RULES_B_REQUESTS(X)                                                            \
    X(SET_EVENT_TEST)                                                                              \
    X(SET_OSD_PERIPHERALS) X(SET_AUDIO) X(SET_MONITOR_EMULATION)                                   \
    X(SET_SECONDARY_ATTRIB) X(GET_SECONDARY_ATTRIB)                                                \
    X(SET_SECONDARY_STRING_ATTRIB) X(GET_SECONDARY_STRING_ATTRIB)                                  \
    X(SET_EVENT_LOG_FILTER_MODE) X(SET_VORN_HEARTBEAT) X(SET_DNS_SRV_DISCOVERY) X(SET_NTP)         \
    X(SET_LABEL) X(SET_SNMP_TRAP) X(SET_WAKE_ON_LAN)                                               \
    X(SET_VDM) X(SET_VDM_LOCAL_ADDRESS_MASK) X(SET_VDM_KIOSK_MODE) X(SET_VDM_SERVER_CACHE)         \
    X(SET_VDM_LOGON) X(SET_VDM_HELP_DESK)                                                          \
    X(SET_ROOT_CERTIFICATE) X(GET_CERTIFICATE_STORE) X(SET_CERTIFICATE_STORE)                      \
    X(SET_NETWORK_EXTENSION)                                                                       \
    X(SET_SYSLOG) X(GET_DHCP_OPTION_VALUE) X(SET_AUTHENTICATION_8021X)                             \
    X(SET_DISPLAY_TOPOLOGY)

#define VORN_DALOCL_RULES_B_DECLARE_RESPONSE(NAME)                                                 \
    template <>                                                                                    \
    int vorn_dalocl_rules<VALT_VORN_DALOCL_RPC_##NAME>::copy_response(const response &received, record *out);
#define VORN_DALOCL_RULES_B_DECLARE_REQUEST(NAME)                                                  \
    template <>                                                                                    \
    int vorn_dalocl_rules<VALT_VORN_DALOCL_RPC_##NAME>::build_request(struct soap *soap, const record *in, \
                                                                      member *&out);
VORN_DALOCL_RULES_B_RESPONSES(VORN_DALOCL_RULES_B_DECLARE_RESPONSE)
VORN_DALOCL_RULES_B_REQUESTS(VORN_DALOCL_RULES_B_DECLARE_REQUEST)
#undef VORN_DALOCL_RULES_B_DECLARE_RESPONSE
#undef VORN_DALOCL_RULES_B_DECLARE_REQUEST

// The two entries of an IPv6 address pair of VALT_VORN_DALOCL_IPV6_*_ADDRESS_LIST in a field list
// (visitor v, API record a, schema record s): the address, then its prefix length.
#define VORN_DALOCL_RULES_B_ADDRESS_PAIR(name, camel) \
    v.text(a.name, s.camel);                          \
    v.number(a.name##_prefix_length, s.camel##PrefixLength);

#endif
