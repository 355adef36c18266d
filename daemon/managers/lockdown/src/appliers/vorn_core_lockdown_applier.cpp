/* The rules every applier and group shares, and the two operations that
 * write one secondary attribute without reading it. */
#include "vorn_core_lockdown_applier.h"

#include <cstdio>

#include "valt_util.h"

namespace vorn_core_lockdown_appliers {

int request_failed(const char *applier, const char *request, int rc)
{
    if (rc == VALT_ERR_TIMEOUT) {
        VORN_CORE_LOCKDOWN_LOG(VALT_LOG_DEBUG, rc, "%s: %s failed", applier, request);
        return VALT_ERR_TIMEOUT;
    }
    VORN_CORE_LOCKDOWN_LOG(VALT_LOG_FAILURE, rc, "%s: %s failed", applier, request);
    return VALT_ERR_FAILURE;
}

int unknown_result(unknown_read unknown)
{
    switch (unknown) {
    case unknown_read::skips:
        return 0;
    case unknown_read::unanswered:
        return VALT_ERR_TIMEOUT;
    case unknown_read::fails:
        break;
    }
    return VALT_ERR_FAILURE;
}

bool field_list::any_set(const void *flags) const
{
    const unsigned char *f = static_cast<const unsigned char *>(flags);
    for (size_t i = 0; i < count; ++i)
        if (f[fields[i].flag])
            return true;
    return false;
}

void field_list::copy_set(const void *flags, const void *profile, void *device) const
{
    const unsigned char *f = static_cast<const unsigned char *>(flags);
    for (size_t i = 0; i < count; ++i)
        if (f[fields[i].flag])
            std::memcpy(static_cast<unsigned char *>(device) + fields[i].field,
                        static_cast<const unsigned char *>(profile) + fields[i].field, fields[i].size);
}

namespace {

/* The attribute's name into the record's name field (the name may be that
 * field itself). */
template <typename Attribute>
void name_attribute(Attribute &record, const char *name)
{
    size_t length = strnlen(name, sizeof record.name - 1);
    std::memmove(record.name, name, length);
    record.name[length] = '\0';
}

/* Read first, the value replaced, written back. */
template <typename Attribute, typename Replace>
int read_and_write(const target &t, const char *applier, const char *attribute, unknown_read unknown,
                   int32_t (*get)(valt_vorn_dalocl_handle, const char *, Attribute *), const char *get_name,
                   int32_t (*set)(valt_vorn_dalocl_handle, const char *, const Attribute *), const char *set_name,
                   Replace &&replace)
{
    return with_record<Attribute>(applier, [&](Attribute &device) {
        name_attribute(device, attribute);
        int rc = request(t, applier, get_name, get, &device, unknown);
        if (rc == VALT_ERR_NOT_SUPPORTED)
            return unknown_result(unknown);
        if (rc != 0)
            return rc;
        replace(device);
        return request(t, applier, set_name, set, &device);
    });
}

/* The shared write without reading of both attribute forms. */
template <typename Attribute>
int write_named(valt_vorn_dalocl_handle handle, const char *url, Attribute *attribute, const uint8_t *set,
                const char *name, const char *applier, const char *request_name,
                int32_t (*rpc)(valt_vorn_dalocl_handle, const char *, const Attribute *))
{
    if (!attribute || !set || !name) {
        VORN_CORE_LOCKDOWN_LOG(VALT_LOG_FAILURE, VALT_ERR_NULL, "%s: no attribute given", applier);
        return VALT_ERR_FAILURE;
    }
    if (!*set)
        return 0;
    name_attribute(*attribute, name);
    int rc = rpc(handle, url, attribute);
    if (rc == 0)
        return 0;
    char what[VALT_VORN_DALOCL_STRING_SIZE + 64];
    std::snprintf(what, sizeof what, "%s(%s)", request_name, attribute->name);
    return request_failed(applier, what, rc);
}

}  // namespace

int apply_attribute(const target &t, const char *applier, const char *attribute, uint8_t flag, uint32_t value,
                    unknown_read unknown)
{
    if (!flag)
        return 0;
    return read_and_write<valt_vorn_dalocl_secondary_attrib_params>(
        t, applier, attribute, unknown, valt_vorn_dalocl_rpc_get_secondary_attrib,
        VORN_CORE_LOCKDOWN_RPC_NAME(get_secondary_attrib), valt_vorn_dalocl_rpc_set_secondary_attrib,
        VORN_CORE_LOCKDOWN_RPC_NAME(set_secondary_attrib),
        [&](valt_vorn_dalocl_secondary_attrib_params &device) { device.value = value; });
}

int apply_string_attribute(const target &t, const char *applier, const char *attribute, uint8_t flag,
                           const char *value)
{
    if (!flag)
        return 0;
    return read_and_write<valt_vorn_dalocl_secondary_string_attrib_params>(
        t, applier, attribute, unknown_read::fails, valt_vorn_dalocl_rpc_get_secondary_string_attrib,
        VORN_CORE_LOCKDOWN_RPC_NAME(get_secondary_string_attrib), valt_vorn_dalocl_rpc_set_secondary_string_attrib,
        VORN_CORE_LOCKDOWN_RPC_NAME(set_secondary_string_attrib),
        [&](valt_vorn_dalocl_secondary_string_attrib_params &device) {
            std::memcpy(device.value, value, sizeof device.value);
        });
}

int write_attribute(const target &t, const vorn_core_lockdown_attribute &attribute, uint8_t flag, const char *name)
{
    vorn_core_lockdown_attribute record = attribute;
    return vorn_core_lockdown_lockdown_target_apply_secondary_attribute(t.handle, t.url, &record, &flag, name);
}

int write_string_attribute(const target &t, const vorn_core_lockdown_string_attribute &attribute, uint8_t flag,
                           const char *name)
{
    vorn_core_lockdown_string_attribute record = attribute;
    return vorn_core_lockdown_lockdown_target_apply_secondary_string_attribute(t.handle, t.url, &record, &flag,
                                                                               name);
}

uint32_t megabits(uint32_t kilobits)
{
    if (kilobits == 0)
        return 0;
    const uint32_t whole = kilobits / 1000u;
    return whole == 0 ? 1u : whole;
}

namespace {

const vorn_core_lockdown_profile_section_info *section_named(const char *name, size_t size)
{
    for (const vorn_core_lockdown_profile_section_info &info : vorn_core_lockdown_profile_sections)
        if (std::strcmp(info.name, name) == 0 && info.size == size)
            return &info;
    return nullptr;
}

/* Why a stored field cannot be sent, or nullptr when it can. */
const char *refusal(const vorn_core_lockdown_profile_column &c, const unsigned char *field)
{
    switch (c.form) {
    case VORN_CORE_LOCKDOWN_PROFILE_STRING: {
        const char *text = reinterpret_cast<const char *>(field);
        if (!std::memchr(text, '\0', c.size))
            return "text without its end";
        if (valt_util_validate_utf8(text, c.size, nullptr) != VALT_OK)
            return "text not UTF-8";
        return nullptr;
    }
    case VORN_CORE_LOCKDOWN_PROFILE_BOOLEAN:
        return *field > 1 ? "switch neither 0 nor 1" : nullptr;
    case VORN_CORE_LOCKDOWN_PROFILE_BYTE: {
        uint32_t value;
        std::memcpy(&value, field, sizeof value);
        return value > 0xffu ? "byte above 255" : nullptr;
    }
    default: /* any 32-bit figure; enumerations are the device library's to check */
        return nullptr;
    }
}

}  // namespace

int check_section(const char *group, const char *section_name, const void *section, size_t size)
{
    const vorn_core_lockdown_profile_section_info *info = section_named(section_name, size);
    if (!info) {
        VORN_CORE_LOCKDOWN_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: no column table of %s", group, section_name);
        return VALT_ERR_FAILURE;
    }
    const unsigned char *bytes = static_cast<const unsigned char *>(section);
    for (uint32_t i = 0; i < info->column_count; ++i) {
        const vorn_core_lockdown_profile_column &c = info->columns[i];
        bool held;
        switch (c.rule) {
        case VORN_CORE_LOCKDOWN_PROFILE_FLAG_WHEN_STORED:
        case VORN_CORE_LOCKDOWN_PROFILE_FLAG_WHEN_ONE:
            held = bytes[c.flag] != 0;
            break;
        case VORN_CORE_LOCKDOWN_PROFILE_NULL_IS_ZERO:
            held = true;
            break;
        default:
            held = false;
            break;
        }
        const char *why = held ? refusal(c, bytes + c.field) : nullptr;
        if (why) {
            VORN_CORE_LOCKDOWN_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: profile value %s refused: %s", group,
                                   c.label, why);
            return VALT_ERR_FAILURE;
        }
    }
    return 0;
}

int step_failed(const char *group, const char *failure, int rc)
{
    VORN_CORE_LOCKDOWN_LOG(VALT_LOG_FAILURE, rc, "%s: %s", group, failure);
    return rc == VALT_ERR_TIMEOUT ? VALT_ERR_TIMEOUT : VALT_ERR_FAILURE;
}

bool arguments_given(const char *group, const target &t, const void *section)
{
    if (t.url && section)
        return true;
    VORN_CORE_LOCKDOWN_LOG(VALT_LOG_FAILURE, VALT_ERR_NULL, "%s: no device URL or profile section", group);
    return false;
}

}  // namespace vorn_core_lockdown_appliers

using namespace vorn_core_lockdown_appliers;

int vorn_core_lockdown_lockdown_target_apply_secondary_attribute(valt_vorn_dalocl_handle handle, const char *url,
                                                                 valt_vorn_dalocl_secondary_attrib_params *attribute,
                                                                 const uint8_t *set, const char *name)
{
    return write_named(handle, url, attribute, set, name, __func__, VORN_CORE_LOCKDOWN_RPC_NAME(set_secondary_attrib),
                       valt_vorn_dalocl_rpc_set_secondary_attrib);
}

int vorn_core_lockdown_lockdown_target_apply_secondary_string_attribute(
    valt_vorn_dalocl_handle handle, const char *url, valt_vorn_dalocl_secondary_string_attrib_params *attribute,
    const uint8_t *set, const char *name)
{
    return write_named(handle, url, attribute, set, name, __func__,
                       VORN_CORE_LOCKDOWN_RPC_NAME(set_secondary_string_attrib),
                       valt_vorn_dalocl_rpc_set_secondary_string_attrib);
}
