// Copy and check rules of the VDM settings of a client: the broker connection, the local address
// mask (written only), the kiosk mode, the cache of known brokers, the automatic logon and the help
// desk connection.  The two modes are enumerations checked both ways; the three passwords never
// appear in a log line.  The broker cache is a room of 25 entries without a count, ended by the first
// empty entry.
#include "valt_rtos.h"
#include "vorn_dalocl_rpc_visit.h"

namespace {

constexpr auto vdm_fields = [](auto &v, auto &a, auto &s) {
    v.text(a.vdm_server_address, s.vdmServerAddress);
    v.number(a.vdm_server_port, s.vdmServerPort);
    v.flag(a.enable_vdm_ssl, s.enableVdmSsl);
    v.flag(a.enable_vdm_auto_connect, s.enableVdmAutoConnect);
};

constexpr auto vdm_local_address_mask_fields = [](auto &v, auto &a, auto &s) {
    v.text(a.vdm_server_base_address, s.vdmServerBaseAddress);
    v.text(a.vdm_server_local_address_mask, s.vdmServerLocalAddressMask);
};

constexpr auto vdm_kiosk_mode_fields = [](auto &v, auto &a, auto &s) {
    v.flag(a.enable_vdm_kiosk_mode, s.enableVdmKioskMode);
    v.flag(a.enable_vdm_kiosk_mode_custom_username_form, s.enableVdmKioskModeCustomUsernameForm);
    v.text(a.vdm_kiosk_mode_custom_username, s.vdmKioskModeCustomUsername);
    v.secret(a.vdm_kiosk_mode_password, s.vdmKioskModePassword);
};

constexpr auto vdm_logon_fields = [](auto &v, auto &a, auto &s) {
    v.choice(a.vdm_logon_mode, s.vdmLogonMode, "vdmLogonMode", VALT_VORN_DALOCL_VDM_LOGON_MODE_TYPE_COUNT);
    v.text(a.vdm_logon_username, s.vdmLogonUsername);
    v.secret(a.vdm_logon_password, s.vdmLogonPassword);
    v.text(a.vdm_logon_domain_name, s.vdmLogonDomainName);
};

constexpr auto vdm_help_desk_fields = [](auto &v, auto &a, auto &s) {
    v.choice(a.vdm_help_desk_mode, s.vdmHelpDeskMode, "vdmHelpDeskMode", VALT_VORN_DALOCL_VDM_HELP_DESK_MODE_TYPE_COUNT);
    v.text(a.vdm_help_desk_server_uri, s.vdmHelpDeskServerUri);
    v.text(a.vdm_help_desk_username, s.vdmHelpDeskUsername);
    v.secret(a.vdm_help_desk_password, s.vdmHelpDeskPassword);
    v.text(a.vdm_help_desk_domain_name, s.vdmHelpDeskDomainName);
    v.text(a.vdm_help_desk_desktop_pool_name, s.vdmHelpDeskDesktopPoolName);
    v.text(a.vdm_help_desk_link_text, s.vdmHelpDeskLinkText);
};

constexpr auto vdm_server_cache_entry_fields = [](auto &v, auto &a, auto &s) { v.text(a.value, s.vdmServerUri); };

// A read fills the room from the start and leaves the rest of it empty.
constexpr auto vdm_server_cache_read_fields = [](auto &v, auto &a, auto &s) {
    v.fixed_list(a.vdm_server_cache_entry_array, s.vdmServerCache, vdm_server_cache_entry_fields);
};

}  // namespace

VORN_DALOCL_RESPONSE_RULES(GET_VDM, "vdmParams", vdm_fields)
VORN_DALOCL_REQUEST_RULES(SET_VDM, vdm_fields)
VORN_DALOCL_REQUEST_RULES(SET_VDM_LOCAL_ADDRESS_MASK, vdm_local_address_mask_fields)
VORN_DALOCL_RESPONSE_RULES(GET_VDM_KIOSK_MODE, "vdmKioskModeParams", vdm_kiosk_mode_fields)
VORN_DALOCL_REQUEST_RULES(SET_VDM_KIOSK_MODE, vdm_kiosk_mode_fields)
VORN_DALOCL_RESPONSE_RULES(GET_VDM_LOGON, "vdmLogonParams", vdm_logon_fields)
VORN_DALOCL_REQUEST_RULES(SET_VDM_LOGON, vdm_logon_fields)
VORN_DALOCL_RESPONSE_RULES(GET_VDM_HELP_DESK, "vdmHelpDeskParams", vdm_help_desk_fields)
VORN_DALOCL_REQUEST_RULES(SET_VDM_HELP_DESK, vdm_help_desk_fields)

template <>
int vorn_dalocl_rules<VALT_VORN_DALOCL_RPC_GET_VDM_SERVER_CACHE>::copy_response(const response &received, record *out)
{
    // entries the device no longer lists must not survive from an earlier read
    valt_rtos_mem_set(out, 0, sizeof *out);
    return vorn_dalocl_copy_params<VALT_VORN_DALOCL_RPC_GET_VDM_SERVER_CACHE>(received, "vdmServerCacheParams", out,
                                                                             vdm_server_cache_read_fields);
}

template <>
int vorn_dalocl_rules<VALT_VORN_DALOCL_RPC_SET_VDM_SERVER_CACHE>::build_request(struct soap *soap, const record *in,
                                                                                member *&out)
{
    // the entries before the first empty one; what follows it is never sent
    uint32_t count = 0;
    while (count < VALT_VORN_DALOCL_VDM_SERVER_CACHE_ENTRIES && in->vdm_server_cache_entry_array[count].value[0] != '\0')
        ++count;
    return vorn_dalocl_build_params<VALT_VORN_DALOCL_RPC_SET_VDM_SERVER_CACHE>(
        soap, in, out, [count](auto &v, auto &a, auto &s) {
            v.list(count, a.vdm_server_cache_entry_array, s.vdmServerCache, vdm_server_cache_entry_fields);
        });
}
