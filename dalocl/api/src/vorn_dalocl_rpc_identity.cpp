// Copy rules of the two reads that identify a device: its unique id and its provisioned identity.
#include "vorn_dalocl_rpc_rules.h"

namespace {

using identity_rules = vorn_dalocl_rules<VALT_VORN_DALOCL_RPC_GET_IDENTITY>;
using provisioned_rules = vorn_dalocl_rules<VALT_VORN_DALOCL_RPC_GET_PROVISIONED_IDENTITY>;

constexpr const char *kIdentityFunction = vorn_dalocl_rpc_table[VALT_VORN_DALOCL_RPC_GET_IDENTITY].client_function;
constexpr const char *kProvisionedFunction =
    vorn_dalocl_rpc_table[VALT_VORN_DALOCL_RPC_GET_PROVISIONED_IDENTITY].client_function;
// The enumeration check logs the stub's name, while the string and missing-record checks log the
// client function's name, so this operation needs both.
constexpr const char *kProvisionedStub = vorn_dalocl_rpc_table[VALT_VORN_DALOCL_RPC_GET_PROVISIONED_IDENTITY].stub;

}  // namespace

// A response without its parameters record fails with -500, but a record whose uniqueId is absent
// succeeds and leaves an empty string.
template <>
int identity_rules::copy_response(const response &received, record *out)
{
    const tamsu__identityParamsType *params = received.identityParams;
    if (!params)
        return vorn_dalocl_missing_params(kIdentityFunction, "identityParams");
    // sizeof gives the room only while unique_id is an array member; on a pointer it would give
    // the pointer's size.
    return vorn_dalocl_copy_received_string(kIdentityFunction, out->unique_id, params->uniqueId,
                                            sizeof out->unique_id);
}

// Copying stops at the first value that fails, so on -500 the caller's record may already hold the
// earlier strings and must not be taken as complete.
template <>
int provisioned_rules::copy_response(const response &received, record *out)
{
    const tamsu__provisionedIdParamsType *params = received.provisionedIdParams;
    if (!params)
        return vorn_dalocl_missing_params(kProvisionedFunction, "provisionedIdParams");
    // the eight strings in record order, then the device type
    const struct {
        // A plain pointer loses the array's size, so the loop passes one common room: a field
        // added to this table must hold at least VALT_VORN_DALOCL_STRING_SIZE bytes.
        char *field;
        const char *received;
    } strings[] = {
        {out->mac_addr, params->macAddr},
        {out->serial, params->serial},
        {out->version, params->version},
        {out->firmware_version, params->firmwareVersion},
        {out->firmware_build_id, params->firmwareBuildId},
        {out->firmware_build_date, params->firmwareBuildDate},
        {out->firmware_build_time, params->firmwareBuildTime},
        {out->tamsu_processor_rev, params->tamsuProcessorRev},
    };
    for (const auto &s : strings) {
        const int rc =
            vorn_dalocl_copy_received_string(kProvisionedFunction, s.field, s.received, VALT_VORN_DALOCL_STRING_SIZE);
        if (rc != VALT_OK)
            return rc;
    }
    return vorn_dalocl_copy_received_enum(kProvisionedStub, "deviceType", &out->device_type, params->deviceType,
                                          VALT_VORN_DALOCL_DEVICE_TYPE_COUNT);
}
