// The copy rules that every client RPC function applies to what a device answered.
#include "vorn_dalocl_rpc_rules.h"

int vorn_dalocl_copy_received_string(const char *function, char *field, const char *received, uint32_t room,
                                     bool secret)
{
    const int rc = valt_vorn_soapcl_copy_rpc_str_to_user(field, received, room);
    if (rc == VALT_OK)
        return VALT_OK;
    VORN_DALOCL_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s failed: received string too long (%s)", function,
                    secret ? "" : vorn_dalocl_text(received));
    return VALT_ERR_FAILURE;
}

int vorn_dalocl_copy_received_enum(const char *stub, const char *member, uint32_t *field, int received,
                                   uint32_t count)
{
    if (received < 0 || static_cast<uint32_t>(received) >= count) {
        VORN_DALOCL_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s returned invalid %s %d", stub, member, received);
        return VALT_ERR_FAILURE;
    }
    *field = static_cast<uint32_t>(received);
    return VALT_OK;
}

int vorn_dalocl_missing_params(const char *function, const char *member)
{
    VORN_DALOCL_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s failed: the response has no %s", function, member);
    return VALT_ERR_FAILURE;
}
