// The operations of the device settings, commands and inventory reads whose copy and check rules
// are their own: identity, operation and network settings; video, session type and RDP
// configuration; passwords, display text and on-screen queries; device identity, inventory and
// capability; downloads, power control and peer; USB rules; sessions and diagnostics.
//
// Included by vorn_dalocl_rpc_rules.h after the primary template, so that the dispatcher sees these
// explicit specialisations before it instantiates any of them.  The definitions live in
// vorn_dalocl_rpc_<topic>.cpp, made from the field lists of vorn_dalocl_rpc_visit.h.
#ifndef VORN_DALOCL_RPC_RULES_A_H
#define VORN_DALOCL_RPC_RULES_A_H

// Operations that copy a response into the caller's record.
#define VORN_DALOCL_RULES_A_RESPONSES(X)                                                           \
    X(GET_HOST_IDENTITY) X(GET_OPERATION) X(GET_NETWORK) X(GET_STATIC_IP_FALLBACK)                 \
    X(GET_VIDEO) X(GET_SESSION_TYPE) X(GET_RDP_CONFIG)                                             \
    X(GET_OSD_USER_QUERY_STATUS) X(GET_OSD_SCREENSAVER)                                            \
    X(GET_DALO_PROTOCOL_VERSION) X(GET_FIRMWARE_PART_NUMBER) X(GET_BOOTLOADER_IDENTITY)            \
    X(GET_CAPABILITY) X(GET_INVENTORY)                                                             \
    X(GET_HOST_PROCESSOR_POWER_STATUS) X(GET_CLIENT_POWER_BUTTON_FUNCTION) X(GET_PEER)             \
    X(GET_USB_AUTHORIZATION) X(GET_USB_UNAUTHORIZATION) X(GET_USB_BRIDGED)                         \
    X(GET_RDP_ATTRIBUTES) X(GET_SESSION_STATE) X(GET_SESSION_STATISTICS)                           \
    X(GET_CONNECTED_SESSION_INFO) X(GET_DALO_DIAGNOSTICS)

// Operations that build their request from the caller's record.
#define VORN_DALOCL_RULES_A_REQUESTS(X)                                                            \
    X(SET_OPERATION) X(SET_NETWORK) X(SET_STATIC_IP_FALLBACK)                                      \
    X(SET_VIDEO) X(SET_SESSION_TYPE) X(SET_RDP_CONFIG)                                             \
    X(SET_PASSWORD) X(CHECK_PASSWORD) X(SET_DISPLAY_TEXT) X(SET_OSD_USER_QUERY)                    \
    X(SET_OSD_TEXT_LIST_QUERY) X(SET_OSD_SCREENSAVER)                                              \
    X(SET_START_OSD_LOGO_DOWNLOAD) X(SET_START_FIRMWARE_DOWNLOAD) X(SET_STOP_FIRMWARE_DOWNLOAD)    \
    X(SET_HOST_PROCESSOR_POWER_CONTROL) X(SET_CLIENT_POWER_CONTROL)                                \
    X(SET_CLIENT_POWER_BUTTON_FUNCTION) X(SET_PEER)                                                \
    X(SET_USB_AUTHORIZATION) X(SET_USB_UNAUTHORIZATION) X(SET_USB_BRIDGED)                         \
    X(SET_RDP_ATTRIBUTES) X(SET_START_SESSION) X(SET_STOP_SESSION) X(SET_DALO_DIAGNOSTICS)

#define VORN_DALOCL_RULES_A_DECLARE_RESPONSE(NAME)                                                 \
    template <>                                                                                    \
    int vorn_dalocl_rules<VALT_VORN_DALOCL_RPC_##NAME>::copy_response(const response &received, record *out);
#define VORN_DALOCL_RULES_A_DECLARE_REQUEST(NAME)                                                  \
    template <>                                                                                    \
    int vorn_dalocl_rules<VALT_VORN_DALOCL_RPC_##NAME>::build_request(struct soap *soap, const record *in, \
                                                                      member *&out);
VORN_DALOCL_RULES_A_RESPONSES(VORN_DALOCL_RULES_A_DECLARE_RESPONSE)
VORN_DALOCL_RULES_A_REQUESTS(VORN_DALOCL_RULES_A_DECLARE_REQUEST)
#undef VORN_DALOCL_RULES_A_DECLARE_RESPONSE
#undef VORN_DALOCL_RULES_A_DECLARE_REQUEST

#endif
