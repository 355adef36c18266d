// Copy and check rules of the device's certificates and its network extension: the root certificate
// (written only), the slots of the certificate store, read and written one at a time, and the IPv4
// and IPv6 naming, switches and thirteen IPv6 addresses with their prefix lengths.  A slot's
// certificate is far larger than the common string and has its own bound and failure message.
#include <cstring>

#include "vorn_dalocl_rpc_visit.h"

namespace {

constexpr auto root_certificate_fields = [](auto &v, auto &a, auto &s) { v.text(a.root_certificate, s.rootCertificate); };

// The slot a read asks for; the answer does not name it.
constexpr auto certificate_slot_fields = [](auto &v, auto &a, auto &s) {
    v.ordinal(a.certificate_index, s.certificateIndex, VALT_VORN_DALOCL_CERTIFICATE_STORE_SLOTS);
};

constexpr auto certificate_store_fields = [](auto &v, auto &a, auto &s) {
    v.ordinal(a.certificate_index, s.certificateIndex, VALT_VORN_DALOCL_CERTIFICATE_STORE_SLOTS);
    v.choice(a.usage, s.usage, "usage", VALT_VORN_DALOCL_CERTIFICATE_STORE_USAGE_TYPE_COUNT);
    v.text(a.certificate, s.certificate);
};

constexpr auto network_extension_fields = [](auto &v, auto &a, auto &s) {
    v.flag(a.enable_ipv4, s.enableIpv4);
    v.flag(a.enable_ipv6, s.enableIpv6);
    v.text(a.ipv4_domain_name, s.ipv4DomainName);
    v.text(a.ipv6_domain_name, s.ipv6DomainName);
    v.text(a.ipv4_fqdn, s.ipv4Fqdn);
    v.text(a.ipv6_fqdn, s.ipv6Fqdn);
    v.flag(a.enable_dhcpv6, s.enableDhcpv6);
    v.flag(a.enable_slaac, s.enableSlaac);
    VALT_VORN_DALOCL_IPV6_EXTENSION_ADDRESS_LIST(VORN_DALOCL_RULES_B_ADDRESS_PAIR)
};

constexpr const vorn_dalocl_rpc_info &kSlotRead = vorn_dalocl_rpc_table[VALT_VORN_DALOCL_RPC_GET_CERTIFICATE_STORE];

}  // namespace

VORN_DALOCL_REQUEST_RULES(SET_ROOT_CERTIFICATE, root_certificate_fields)
VORN_DALOCL_REQUEST_RULES(GET_CERTIFICATE_STORE, certificate_slot_fields)
VORN_DALOCL_REQUEST_RULES(SET_CERTIFICATE_STORE, certificate_store_fields)
VORN_DALOCL_RESPONSE_RULES(GET_NETWORK_EXTENSION, "networkExtensionParams", network_extension_fields)
VORN_DALOCL_REQUEST_RULES(SET_NETWORK_EXTENSION, network_extension_fields)

// The slot's two values come in the response element itself.  certificate_index keeps the slot that
// was asked for.
template <>
int vorn_dalocl_rules<VALT_VORN_DALOCL_RPC_GET_CERTIFICATE_STORE>::copy_response(const response &received, record *out)
{
    // the member's name as the log has always spelt it
    const int rc = vorn_dalocl_copy_received_enum(kSlotRead.stub, "uasge", &out->usage, received.usage,
                                                  VALT_VORN_DALOCL_CERTIFICATE_STORE_USAGE_TYPE_COUNT);
    if (rc != VALT_OK)
        return rc;
    // one less than the field: a certificate of at most 6142 characters is taken; an absent one is
    // an empty slot's
    if (valt_vorn_soapcl_copy_rpc_str_to_user(out->certificate, received.certificate, sizeof out->certificate - 1) !=
        VALT_OK) {
        VORN_DALOCL_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s failed: received certificate too long (%d)",
                        kSlotRead.client_function, static_cast<int>(std::strlen(received.certificate)));
        return VALT_ERR_FAILURE;
    }
    return VALT_OK;
}
