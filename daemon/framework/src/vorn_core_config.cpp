/* The one reader of configuration sections. */
#include "vorn_core_config.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "valt_vorn_log.h"
#include "valt_vorn_result.h"
#include "vorn_core_cause.h"
#include "vorn_core_common.h"

namespace {

// Both bounds count as inside: with minimum 1 and maximum 10, the numbers 1 and 10 pass and 0 and
// 11 do not.
bool within(const vorn_core_config_entry *entry, int64_t number)
{
    return number >= entry->minimum && number <= entry->maximum;
}

bool read_unsigned(const char *text, int64_t *number)
{
    // strtoull sets errno on an error but does not clear it on success, so an old ERANGE would be
    // taken for this call's.
    errno = 0;
    // Base 0 lets the prefix choose the base: "0x10" reads as 16, "010" as 8 and "10" as 10.
    const unsigned long long value = strtoull(text, nullptr, 0);
    /* strtoull takes "-1" as the largest number: a sign is no 32-bit value here */
    if (errno == ERANGE || value > 0xffffffffull)
        return false;
    *number = static_cast<int64_t>(value);
    return true;
}

bool read_signed(const char *text, int64_t *number)
{
    errno = 0;
    const long long value = strtoll(text, nullptr, 0);
    // 0 and -1 are refused before the entry's own range is looked at, so an entry whose minimum is
    // -5 still does not take them. strtoll also answers 0 for text without digits, which is
    // refused here too.
    if (errno == ERANGE || value > INT32_MAX || value < INT32_MIN || value == 0 || value == -1)
        return false;
    *number = value;
    return true;
}

bool read_decimal(const char *text, int64_t *number)
{
    if (text[0] < '1' || text[0] > '9')
        return false; /* nothing, a sign, a leading zero or 0 itself */
    int64_t value = 0;
    for (const char *c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        value = value * 10 + (*c - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
        // "4294967295" passes; "4294967296" reaches 429496729 * 10 + 6 and is refused.
        if (value > 0xffffffffll)
            return false;
    }
    *number = value;
    return true;
}

void store(const vorn_core_config_entry *entry, void *settings, const char *text, int64_t number)
{
    // A key without a place in the settings is still checked by the caller, just not kept. A null
    // settings turns the whole run into a check that writes nothing.
    if (entry->offset == VORN_CORE_CONFIG_NOWHERE || settings == nullptr)
        return;
    unsigned char *field = static_cast<unsigned char *>(settings) + entry->offset;
    if (entry->kind == VORN_CORE_CONFIG_TEXT) {
        // The whole fixed size is written, so the field must have VORN_CORE_CONFIG_TEXT_SIZE
        // bytes. Longer text is cut, and the last byte stays zero.
        char copy[VORN_CORE_CONFIG_TEXT_SIZE] = {};
        strncpy(copy, text, sizeof copy - 1);
        memcpy(field, copy, sizeof copy);
    } else if (entry->kind == VORN_CORE_CONFIG_SIGNED) {
        const int32_t value = static_cast<int32_t>(number);
        memcpy(field, &value, sizeof value);
    } else {
        const uint32_t value = static_cast<uint32_t>(number);
        memcpy(field, &value, sizeof value);
    }
}

} // namespace

// Picks the reader by the entry's kind, then applies the entry's range. On false *value is left as
// it was; a text entry has no number and answers false.
bool vorn_core_config_read_number(const vorn_core_config_entry *entry, const char *text, int64_t *value)
{
    int64_t number = 0;
    bool read = false;
    switch (entry->kind) {
    case VORN_CORE_CONFIG_TEXT:
        return false;
    case VORN_CORE_CONFIG_UNSIGNED:
        read = read_unsigned(text, &number);
        break;
    case VORN_CORE_CONFIG_SIGNED:
        read = read_signed(text, &number);
        break;
    case VORN_CORE_CONFIG_DECIMAL:
        read = read_decimal(text, &number);
        break;
    }
    if (!read || !within(entry, number))
        return false;
    *value = number;
    return true;
}

int vorn_core_config_check(const vorn_core_config_section *section, const vorn_core_configuration_parameter *rows,
                           uint32_t count, void *settings)
{
    const char *const function = section->function;
    // Compared before a row is read, so an expected count of 0 lets rows be null.
    if (count != section->expected) {
        VORN_CORE_CAUSE_LOG(section->manager_id, VALT_ERR_FAILURE, function, "expected %d parameters, found %d",
                            static_cast<int>(section->expected), static_cast<int>(count));
        return VALT_ERR_FAILURE;
    }
    /* Sections are short: a bit per entry says which keys were seen. */
    uint64_t seen = 0;
    // seen has 64 bits, and a shift by 64 or more is undefined in C++.
    if (section->entry_count > 64) {
        VORN_CORE_CAUSE_LOG(section->manager_id, VALT_ERR_INVALID, function, "section %s has more than 64 keys",
                            section->name);
        return VALT_ERR_FAILURE;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const char *name = rows[i].parameter_name;
        const char *value = rows[i].parameter_value;
        size_t index = 0;
        while (index < section->entry_count && strcmp(name, section->entries[index].name) != 0)
            ++index;
        if (index == section->entry_count) {
            VORN_CORE_CAUSE_LOG(section->manager_id, VALT_ERR_INVALID, function,
                                "configuration parameter %s not recognized", name);
            return VALT_ERR_FAILURE;
        }
        const uint64_t bit = uint64_t{1} << index;
        if ((seen & bit) != 0 && section->repeats == VORN_CORE_CONFIG_REFUSE_REPEATS) {
            VORN_CORE_CAUSE_LOG(section->manager_id, VALT_ERR_INVALID, function,
                                "configuration parameter %s given more than once", name);
            return VALT_ERR_FAILURE;
        }
        // Where repeats are allowed, the bit is simply set again and the later row overwrites the
        // stored value.
        seen |= bit;
        const vorn_core_config_entry *entry = &section->entries[index];
        int64_t number = 0;
        if (entry->kind != VORN_CORE_CONFIG_TEXT && !vorn_core_config_read_number(entry, value, &number)) {
            VORN_CORE_CAUSE_LOG(section->manager_id, VALT_ERR_INVALID, function,
                                "configuration parameter %s has invalid value %s", name, value);
            return VALT_ERR_FAILURE;
        }
        // Rows are stored as they pass, so a failure further down leaves the earlier ones in
        // settings.
        store(entry, settings, value, number);
    }
    // The right count does not prove that each required key came: with repeats allowed, three rows
    // a, a, b match an expected 3 and still lack c.
    for (size_t index = 0; index < section->entry_count; ++index) {
        if (section->entries[index].required && (seen & (uint64_t{1} << index)) == 0) {
            VORN_CORE_CAUSE_LOG(section->manager_id, VALT_ERR_INVALID, function, "configuration parameter %s missing",
                                section->entries[index].name);
            return VALT_ERR_FAILURE;
        }
    }
    return 0;
}
