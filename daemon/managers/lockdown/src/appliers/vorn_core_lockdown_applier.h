/* What every setting applier of a lockdown shares: the target the profile is
 * written to, the result rule of a device request, the record that lives for
 * one applier only, the three shapes of an applier (read, change and write
 * back; write the profile's record; an attribute read first), the check of a
 * section before anything of it is sent, and the group runner. */
#ifndef VORN_CORE_LOCKDOWN_APPLIER_H
#define VORN_CORE_LOCKDOWN_APPLIER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "valt_rtos.h"
#include "valt_vorn_log.h"
#include "vorn_core_lockdown_appliers.h"

#define VORN_CORE_LOCKDOWN_LOG(level, code, ...) \
    valt_vorn_log_log_message(VALT_LOG_MODULE_CORE, (level), __LINE__, (code), __VA_ARGS__)

/* The names an applier, a group and a device request carry in messages. */
#define VORN_CORE_LOCKDOWN_APPLIER_NAME(name) "vorn_core_lockdown_lockdown_target_apply_" #name
#define VORN_CORE_LOCKDOWN_RPC_NAME(name) "valt_vorn_dalocl_rpc_" #name

namespace vorn_core_lockdown_appliers {

/* The device a group writes to and what its appliers ask of it. */
struct target {
    valt_vorn_dalocl_handle handle;
    const char *url;
    int32_t target_type = 0;      /* 0 client, 1 host */
    int32_t processor_family = 0; /* 1 or 2 */
    int32_t display_type = -1;    /* 0 two display ports, 1 four */
    int major = 0;
    int minor = 0;

    bool is_client() const { return target_type == 0; }
    bool is_host() const { return target_type == 1; }
    /* Devices older than interface version 1.5 take bandwidths in Mbit/s. */
    bool before_1_5() const { return major < 1 || (major == 1 && minor < 5); }
};

/* Which targets an applier is for; tested before anything else. */
typedef bool (*condition)(const target &t);
inline bool all(const target &) { return true; }
inline bool clients(const target &t) { return t.is_client(); }
inline bool hosts(const target &t) { return t.is_host(); }

/* A failed device request of an applier: -504 logged at debug level and
 * passed on, anything else logged as a failure and -500. */
int request_failed(const char *applier, const char *request, int rc);

/* What a read answered with -511 (the device does not know the setting)
 * makes of an applier. */
enum class unknown_read {
    fails,       /* logged, -500 */
    skips,       /* 0, unlogged: nothing is written */
    unanswered,  /* -504, unlogged */
};

/* A device request: 0, else the request_failed rule.  A read's -511 is
 * returned unlogged when unknown is not fails. */
template <typename Param, typename Record>
int request(const target &t, const char *applier, const char *name,
            int32_t (*rpc)(valt_vorn_dalocl_handle, const char *, Param *), Record *record,
            unknown_read unknown = unknown_read::fails)
{
    int rc = rpc(t.handle, t.url, record);
    if (rc == 0 || (rc == VALT_ERR_NOT_SUPPORTED && unknown != unknown_read::fails))
        return rc;
    return request_failed(applier, name, rc);
}
#define VORN_CORE_LOCKDOWN_REQUEST(t, applier, rpc, record, ...)                                         \
    vorn_core_lockdown_appliers::request((t), (applier), VORN_CORE_LOCKDOWN_RPC_NAME(rpc),              \
                                         valt_vorn_dalocl_rpc_##rpc, (record), ##__VA_ARGS__)

/* The result an applier gives for a read answered with -511. */
int unknown_result(unknown_read unknown);

/* The applier's device record, zero-filled, for fill(record) and freed on
 * every path: -507 ("could not allocate params structure") when it cannot be
 * had, else what fill answers. */
template <typename Record, typename Fill>
int with_record(const char *applier, Fill &&fill)
{
    Record *record = static_cast<Record *>(valt_rtos_mem_alloc(sizeof(Record)));
    if (!record) {
        VORN_CORE_LOCKDOWN_LOG(VALT_LOG_FAILURE, VALT_ERR_NO_MEMORY, "%s: could not allocate params structure",
                               applier);
        return VALT_ERR_NO_MEMORY;
    }
    std::memset(record, 0, sizeof(Record));
    int rc = fill(*record);
    valt_rtos_mem_free(record);
    return rc;
}

/* One field of a device record that a profile sets: where it lies in the
 * record and where its set flag lies in the group's flags. */
struct settable_field {
    uint32_t field;
    uint32_t size;
    uint32_t flag;
};
#define VORN_CORE_LOCKDOWN_FIELD(Record, Flags, member)                                                  \
    vorn_core_lockdown_appliers::settable_field                                                        \
    {                                                                                                  \
        offsetof(Record, member), sizeof(((Record *)nullptr)->member), offsetof(Flags, member)         \
    }

/* The fields of a group that an applier copies, in record order. */
struct field_list {
    const settable_field *fields;
    size_t count;

    template <size_t N>
    constexpr field_list(const settable_field (&list)[N]) : fields(list), count(N)
    {
    }
    bool any_set(const void *flags) const;
    /* Each field whose flag is on, from the profile's record into the device's. */
    void copy_set(const void *flags, const void *profile, void *device) const;
};

/* A device record read, changed in the set fields and written back. */
template <typename Record>
struct record_applier {
    const char *name;
    const char *get_name;
    int32_t (*get)(valt_vorn_dalocl_handle, const char *, Record *);
    const char *set_name;
    int32_t (*set)(valt_vorn_dalocl_handle, const char *, const Record *);
    field_list fields;
    unknown_read unknown = unknown_read::fails;
};
#define VORN_CORE_LOCKDOWN_RECORD_APPLIER(Record, applier, setting, fields, ...)                         \
    vorn_core_lockdown_appliers::record_applier<Record>                                                \
    {                                                                                                  \
        VORN_CORE_LOCKDOWN_APPLIER_NAME(applier), VORN_CORE_LOCKDOWN_RPC_NAME(get_##setting),          \
            valt_vorn_dalocl_rpc_get_##setting, VORN_CORE_LOCKDOWN_RPC_NAME(set_##setting),            \
            valt_vorn_dalocl_rpc_set_##setting, (fields), ##__VA_ARGS__                                \
    }

/* Read, change, write: nothing when none of the applier's fields is set. */
template <typename Record>
int apply_record(const target &t, const record_applier<Record> &a, const Record &profile, const void *flags)
{
    if (!a.fields.any_set(flags))
        return 0;
    return with_record<Record>(a.name, [&](Record &device) {
        int rc = request(t, a.name, a.get_name, a.get, &device, a.unknown);
        if (rc == VALT_ERR_NOT_SUPPORTED)
            return unknown_result(a.unknown);
        if (rc != 0)
            return rc;
        a.fields.copy_set(flags, &profile, &device);
        return request(t, a.name, a.set_name, a.set, &device);
    });
}

/* Write without reading: the profile's record as it is, when its flag is on. */
template <typename Record>
int write_record(const target &t, const char *applier, const char *name,
                 int32_t (*set)(valt_vorn_dalocl_handle, const char *, const Record *), uint8_t flag,
                 const Record &profile)
{
    if (!flag)
        return 0;
    return request(t, applier, name, set, &profile);
}
#define VORN_CORE_LOCKDOWN_WRITE_RECORD(t, applier, setting, flag, record)                               \
    vorn_core_lockdown_appliers::write_record((t), VORN_CORE_LOCKDOWN_APPLIER_NAME(applier),            \
                                              VORN_CORE_LOCKDOWN_RPC_NAME(set_##setting),               \
                                              valt_vorn_dalocl_rpc_set_##setting, (flag), (record))

/* An attribute read first, its value replaced and written back, when flag
 * is on.  The string form takes the string value. */
int apply_attribute(const target &t, const char *applier, const char *attribute, uint8_t flag, uint32_t value,
                    unknown_read unknown = unknown_read::fails);
int apply_string_attribute(const target &t, const char *applier, const char *attribute, uint8_t flag,
                           const char *value);

/* An attribute of the profile written without reading by the group itself
 * (through the shared operations of the header): its record is copied, so
 * the profile stays as the caller gave it. */
int write_attribute(const target &t, const vorn_core_lockdown_attribute &attribute, uint8_t flag,
                    const char *name);
int write_string_attribute(const target &t, const vorn_core_lockdown_string_attribute &attribute, uint8_t flag,
                           const char *name);

/* Kbit/s as a device older than 1.5 takes them: whole Mbit/s rounded down,
 * at least 1 for any non-zero figure. */
uint32_t megabits(uint32_t kilobits);

/* The USB list rule: the list's entries written as the profile holds them
 * when the list is present with an entry in use, or when the section asks
 * for the device's list to be emptied (then zero entries where the profile
 * has none).  first is the entry's leading specifier: 0 for an unused entry. */
template <typename Record, typename Entry, size_t N>
int apply_usb_list(const target &t, const char *applier, const char *name,
                   int32_t (*set)(valt_vorn_dalocl_handle, const char *, const Record *), uint8_t present,
                   const Record &list, const Entry (&entries)[N], uint32_t Entry::*first, uint8_t erase_when_empty)
{
    if (!present && !erase_when_empty)
        return 0;
    bool in_use = false;
    for (const Entry &entry : entries)
        in_use = in_use || entry.*first != 0;
    if (!erase_when_empty && !in_use)
        return 0;
    if (present)
        return request(t, applier, name, set, &list);
    const Record empty{};
    return request(t, applier, name, set, &empty);
}

/* Checks the set values of a section against what its column table says a
 * profile can hold (texts ended inside their room and UTF-8, switches 0 or
 * 1, bytes up to 255), and its erase bytes.  0, or -500 after a line that
 * names the first field refused and why (never its value). */
int check_section(const char *group, const char *section_name, const void *section, size_t size);

/* The check of a list beside a section before anything of its group is
 * sent: only the certificate store has one (each certificate in the slot of
 * its index, its text ended inside its room). */
template <typename List>
int check_list(const char *, const List &)
{
    return 0;
}
int check_list(const char *group,
               const certificate_store_profile (&slots)[VALT_VORN_DALOCL_CERTIFICATE_STORE_SLOTS]);

/* What a group's rows read: its section and, for some groups, a list of the
 * profile beside it. */
template <typename Section, typename List = void>
struct inputs {
    const Section &p;
    const List &list;
};
template <typename Section>
struct inputs<Section, void> {
    const Section &p;
};

/* One row of a group: its failure text after "<group>: ", the targets it is
 * for and what it writes from the group's inputs. */
template <typename Inputs>
struct step {
    const char *failure;
    condition applies;
    int (*run)(const target &t, const Inputs &in);
};
#define VORN_CORE_LOCKDOWN_STEP_FAILED(applier) VORN_CORE_LOCKDOWN_APPLIER_NAME(applier) " failed"
#define VORN_CORE_LOCKDOWN_ATTRIBUTE_FAILED(name) \
    "vorn_core_lockdown_lockdown_target_apply_secondary_attribute failed for " name

/* A group's rows in order, skipping those not for the target; the first one
 * that fails ends the group: -504 when it answered -504, else -500. */
int step_failed(const char *group, const char *failure, int rc);
bool arguments_given(const char *group, const target &t, const void *section);

template <typename Inputs, size_t N>
int run_group(const char *group, const target &t, const Inputs &in, const step<Inputs> (&steps)[N])
{
    for (const step<Inputs> &s : steps) {
        if (!s.applies(t))
            continue;
        int rc = s.run(t, in);
        if (rc != 0)
            return step_failed(group, s.failure, rc);
    }
    return 0;
}

/* An applier run on its own: its arguments, then the applier when the
 * target is one it is for. */
template <typename Section>
int apply_alone(const char *applier, const target &t, const Section *section, condition applies,
                int (*apply)(const target &, const Section &))
{
    if (!arguments_given(applier, t, section))
        return VALT_ERR_FAILURE;
    return applies(t) ? apply(t, *section) : 0;
}

/* A group's operation: its arguments, its section's check, then its rows. */
template <typename Section, size_t N>
int apply_group(const char *group, const char *section_name, const target &t, const Section *section,
                const step<inputs<Section>> (&steps)[N])
{
    if (!arguments_given(group, t, section) || check_section(group, section_name, section, sizeof(Section)) != 0)
        return VALT_ERR_FAILURE;
    return run_group(group, t, inputs<Section>{*section}, steps);
}
template <typename Section, typename List, size_t N>
int apply_group(const char *group, const char *section_name, const target &t, const Section *section,
                const List *list, const step<inputs<Section, List>> (&steps)[N])
{
    if (!arguments_given(group, t, section) || !arguments_given(group, t, list) ||
        check_section(group, section_name, section, sizeof(Section)) != 0 || check_list(group, *list) != 0)
        return VALT_ERR_FAILURE;
    return run_group(group, t, inputs<Section, List>{*section, *list}, steps);
}

/* A row whose run is the statement given (t and in in scope). */
#define VORN_CORE_LOCKDOWN_STEP(applier, targets, ...)                                                        \
    {                                                                                                         \
        VORN_CORE_LOCKDOWN_STEP_FAILED(applier), targets,                                                     \
            [](const target &t, const auto &in) { __VA_ARGS__ }                                               \
    }
/* A row of an attribute the group writes itself, without reading. */
#define VORN_CORE_LOCKDOWN_ATTRIBUTE_STEP(failure_name, targets, attribute, member)                           \
    {                                                                                                         \
        VORN_CORE_LOCKDOWN_ATTRIBUTE_FAILED(failure_name), targets, [](const target &t, const auto &in) {     \
            return write_attribute(t, in.p.member, in.p.member##_set, attribute);                             \
        }                                                                                                     \
    }
#define VORN_CORE_LOCKDOWN_STRING_ATTRIBUTE_STEP(failure_name, targets, attribute, member)                    \
    {                                                                                                         \
        VORN_CORE_LOCKDOWN_ATTRIBUTE_FAILED(failure_name), targets, [](const target &t, const auto &in) {     \
            return write_string_attribute(t, in.p.member, in.p.member##_set, attribute);                      \
        }                                                                                                     \
    }
/* A row of a record read, changed and written back by its record applier. */
#define VORN_CORE_LOCKDOWN_RECORD_STEP(applier, targets, record_applier, member)                              \
    VORN_CORE_LOCKDOWN_STEP(applier, targets,                                                                 \
                            return apply_record(t, record_applier, in.p.member, &in.p.member##_set);)
/* A row of the profile's record written without reading when the flag of
 * one of its fields is on. */
#define VORN_CORE_LOCKDOWN_WRITE_STEP(applier, targets, member, flag)                                         \
    VORN_CORE_LOCKDOWN_STEP(applier, targets,                                                                 \
                            return VORN_CORE_LOCKDOWN_WRITE_RECORD(t, applier, applier, in.p.member##_set.flag, \
                                                                   in.p.member);)
/* A row of a USB list beside the section (clients only), by the USB list
 * rule: record and array name the list's device record and its entries,
 * first the entries' leading specifier, erase the section's erase byte. */
#define VORN_CORE_LOCKDOWN_USB_LIST_STEP(applier, setting, record, array, entry, first, erase)                \
    VORN_CORE_LOCKDOWN_STEP(applier, clients,                                                                 \
                            return apply_usb_list(t, VORN_CORE_LOCKDOWN_APPLIER_NAME(applier),                 \
                                                  VORN_CORE_LOCKDOWN_RPC_NAME(set_##setting),                 \
                                                  valt_vorn_dalocl_rpc_set_##setting, in.list.present,        \
                                                  in.list.record, in.list.record.array, &entry::first,        \
                                                  in.p.erase);)
/* A row of an attribute read first by its applier. */
#define VORN_CORE_LOCKDOWN_READ_ATTRIBUTE_STEP(applier, targets, attribute, member)                           \
    VORN_CORE_LOCKDOWN_STEP(applier, targets,                                                                 \
                            return apply_attribute(t, VORN_CORE_LOCKDOWN_APPLIER_NAME(applier), attribute,    \
                                                   in.p.member##_set, in.p.member.value);)

}  // namespace vorn_core_lockdown_appliers

/* The operation of a group that reads its section only. */
#define VORN_CORE_LOCKDOWN_SECTION_GROUP(v)                                                                   \
    int vorn_core_lockdown_lockdown_target_apply_profile_##v(valt_vorn_dalocl_handle handle, const char *url, \
                                                             int32_t target_type,                             \
                                                             const vorn_core_lockdown_profile_##v *profile)   \
    {                                                                                                         \
        return vorn_core_lockdown_appliers::apply_group(                                                      \
            __func__, "profile_" #v, vorn_core_lockdown_appliers::target{handle, url, target_type}, profile,  \
            steps_##v);                                                                                       \
    }

#endif
