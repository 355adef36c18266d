/* The profile chain: each profile read into the step profile by the store's
 * reads, then merged into the merged profile by walking the same column
 * tables that drive the reads, so a field cannot be read but not merged. */
#include "vorn_core_lockdown_chain.h"

#include <cstddef>
#include <cstring>

#include "valt_vorn_result.h"
#include "vorn_core_common.h"

namespace {

/* ---- merging ------------------------------------------------------------------ */

int merge_section(const vorn_core_lockdown_profile_section_info &info, size_t size, unsigned char *merged,
                  const unsigned char *step)
{
    // The column offsets below are applied to raw bytes, so a table entry that describes a struct
    // of another size is refused before anything is written to merged.
    if (info.size != size)
        return VALT_ERR_FAILURE;
    for (uint32_t i = 0; i < info.column_count; ++i) {
        const vorn_core_lockdown_profile_column &c = info.columns[i];
        switch (c.rule) {
        case VORN_CORE_LOCKDOWN_PROFILE_FLAG_WHEN_STORED:
        case VORN_CORE_LOCKDOWN_PROFILE_FLAG_WHEN_ONE:
            // The first profile in the chain to set a field keeps it, because later ones find the
            // merged flag already 1. If the first profile stores 5 and its child stores 9, the
            // merged value stays 5. The step profile is not cleared between profiles, and this
            // test also makes leftovers harmless: any flag still set there from an earlier profile
            // was merged at that time.
            if (merged[c.flag] == 0 && step[c.flag] == 1) {
                std::memcpy(merged + c.field, step + c.field, c.size);
                merged[c.flag] = 1;
            }
            break;
        case VORN_CORE_LOCKDOWN_PROFILE_NULL_IS_ZERO: /* an erase byte: any profile asking wins */
            // This works as an OR down the chain: values 0, 0, 1 give 1, and no later profile can
            // turn it back to 0. Any nonzero byte is stored as 1.
            if (merged[c.field] == 0 && step[c.field] != 0)
                merged[c.field] = 1;
            break;
        default: /* plain fields belong to lists, which are merged whole */
            break;
        }
    }
    return 0;
}

/* Index in vorn_core_lockdown_profile_sections of each section. */
enum section_index { S_1_0, S_1_1, S_1_2, S_1_3, S_1_4, S_1_6, S_1_7, S_1_8, S_1_9, S_1_10, S_1_11, S_1_12, S_1_13 };

// Index picks the column table and Section gives the expected size, so the enumerators must stay
// in the order of vorn_core_lockdown_profile_sections. They are positions, not version numbers:
// there is no 1_5, so S_1_6 is 5.
template <typename Section, section_index Index>
int merge_typed(Section *merged, const Section *step)
{
    return merge_section(vorn_core_lockdown_profile_sections[Index], sizeof(Section),
                         reinterpret_cast<unsigned char *>(merged), reinterpret_cast<const unsigned char *>(step));
}

/* A list or a topology is taken whole from the first profile that has one. */
template <typename Part>
void take_whole(Part &merged, const Part &step)
{
    // The assignment copies present as well, which closes the part to later profiles. Entries of
    // two profiles are therefore never mixed in one list.
    if (merged.present == 0 && step.present == 1)
        merged = step;
}

/* ---- the whole profile as steps of a table ------------------------------------------ */

typedef int (*section_merge)(vorn_core_lockdown_profile *merged, const vorn_core_lockdown_profile *step);

// Turns a typed section merge into the common section_merge signature. The member and the function
// are template arguments, so each instance is a plain function pointer that fits in a constant
// table.
template <typename Section, Section vorn_core_lockdown_profile::*Member,
          int (*Merge)(Section *, const Section *)>
int merge_member(vorn_core_lockdown_profile *merged, const vorn_core_lockdown_profile *step)
{
    return Merge(&(merged->*Member), &(step->*Member));
}

struct merge_step {
    const char *name;
    section_merge merge;
};

// One suffix selects the struct type, the profile member and the merge function, so the three must
// keep matching names. The string is used only for the log line when the step fails.
#define MERGE_STEP(v)                                                                                       \
    merge_step                                                                                             \
    {                                                                                                      \
        "vorn_core_lockdown_merge_child_into_profile_" #v,                                                 \
            &merge_member<vorn_core_lockdown_profile_##v, &vorn_core_lockdown_profile::profile_##v,        \
                          vorn_core_lockdown_merge_child_into_profile_##v>                                 \
    }

// Holds just the sections merged column by column; lists, topologies and certificates are handled
// after this table has run. A new section needs an entry here, one in read_steps, an enumerator in
// section_index and a SECTION_MERGE line.
const merge_step merge_steps[] = {
    MERGE_STEP(1_0), MERGE_STEP(1_1), MERGE_STEP(1_2),  MERGE_STEP(1_3),  MERGE_STEP(1_4),
    MERGE_STEP(1_6), MERGE_STEP(1_7), MERGE_STEP(1_8),  MERGE_STEP(1_9),  MERGE_STEP(1_10),
    MERGE_STEP(1_11), MERGE_STEP(1_12), MERGE_STEP(1_13),
};
#undef MERGE_STEP

/* ---- reading one profile --------------------------------------------------------- */

typedef int (*profile_read)(vorn_core_database_connection *connection, const char *name,
                            vorn_core_lockdown_profile *profile);

// The counterpart of merge_member for reads: it binds one member of the profile to its typed
// database read, so that all reads share the profile_read signature.
template <typename Part, Part vorn_core_lockdown_profile::*Member,
          int (*Read)(vorn_core_database_connection *, const char *, Part *)>
int read_member(vorn_core_database_connection *connection, const char *name, vorn_core_lockdown_profile *profile)
{
    return Read(connection, name, &(profile->*Member));
}

/* Slot i holds the certificate of index i.  A slot that cannot be read fails
 * the whole profile: applying the others would report a lockdown done that
 * left a certificate out. */
int read_certificates(vorn_core_database_connection *connection, const char *name, vorn_core_lockdown_profile *profile)
{
    for (uint32_t i = 0; i < VALT_VORN_DALOCL_CERTIFICATE_STORE_SLOTS; ++i) {
        certificate_store_profile &slot = profile->profile_1_10_certificate_store[i];
        // Set before the read, because the slot is the only argument that tells one certificate
        // index from another.
        slot.certificate_store_params.certificate_index = i;
        int rc = valt_vorn_core_database_get_lockdown_manager_profile_1_10_certificate_store(connection, name, &slot);
        // An index without a certificate is normal and the loop goes on to the next one.
        if (rc != 0 && rc != VALT_ERR_NOT_FOUND)
            return rc;
    }
    return 0;
}

/* The topologies of 2 and of 4 displays; a topology is present when it is
 * enabled, and then its ports are read.  A port that cannot be read fails
 * the profile, like a certificate.  A missing port is only noted: the layout
 * still shadows those of the profiles after it, and it is refused only where
 * the application would write it (a client of its display type). */
int read_display_topologies(vorn_core_database_connection *connection, const char *name,
                            vorn_core_lockdown_profile *profile)
{
    // Index 0 is the layout of 2 displays and index 1 the layout of 4. The count also goes to the
    // port read, which is how a port is tied to its layout.
    static const uint32_t port_counts[VORN_CORE_LOCKDOWN_PROFILE_DISPLAY_TOPOLOGIES] = {2, 4};
    for (int t = 0; t < VORN_CORE_LOCKDOWN_PROFILE_DISPLAY_TOPOLOGIES; ++t) {
        display_topology_profile &slot = profile->profile_1_12_display_topology[t];
        valt_vorn_dalocl_display_topology_params &topology = slot.display_topology_params;
        topology.display_topology_array_size = port_counts[t];
        int rc = valt_vorn_core_database_get_lockdown_manager_profile_1_12_display_topology(connection, name, &topology);
        if (rc == VALT_ERR_NOT_FOUND)
            continue; /* none in this profile: the slot keeps what an earlier one read */
        if (rc != 0)
            return rc;
        // A row was found, so the slot now describes this profile and the marks left by an earlier
        // one are dropped. A disabled layout leaves with present at 0, so take_whole passes over
        // it and a profile further down can still supply one.
        slot.present = 0;
        slot.missing_port = 0;
        if (topology.enable_configuration == 0)
            continue;
        for (uint32_t port = 0; port < port_counts[t]; ++port) {
            rc = valt_vorn_core_database_get_lockdown_manager_profile_1_12_display_port(
                connection, name, static_cast<int>(port_counts[t]), static_cast<int>(port),
                &topology.display_topology_array[port]);
            if (rc == VALT_ERR_NOT_FOUND) {
                // Stored as port + 1 so that 0 can mean that no port is missing: a missing port 0
                // gives 1, a missing port 3 gives 4. Readers of the field must subtract one.
                slot.missing_port = static_cast<uint8_t>(port + 1);
                // Leaves only the port loop, so the layout is still marked present below; the
                // ports after the missing one are not read.
                break;
            }
            if (rc != 0) {
                VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: valt_vorn_core_database_get_lockdown_manager_profile_1_12_display_port failed",
                              __func__);
                return rc;
            }
        }
        slot.present = 1;
    }
    return 0;
}

struct read_step {
    const char *name;
    profile_read read;
};

// The reader's name serves both as the function to call and as the text logged on failure; the
// type of the part is taken from the member itself.
#define READ_STEP(reader, member)                                                                           \
    read_step                                                                                              \
    {                                                                                                      \
        "valt_vorn_core_database_get_lockdown_manager_" #reader,                                           \
            &read_member<decltype(vorn_core_lockdown_profile::member), &vorn_core_lockdown_profile::member, \
                         valt_vorn_core_database_get_lockdown_manager_##reader>                            \
    }
#define SECTION_READ(v) READ_STEP(profile_##v, profile_##v)

/* In the record's order. */
const read_step read_steps[] = {
    SECTION_READ(1_0),
    READ_STEP(profile_1_0_usb_authorization, profile_1_0_usb_authorization),
    SECTION_READ(1_1),
    READ_STEP(profile_1_1_usb_unauthorization, profile_1_1_usb_unauthorization),
    SECTION_READ(1_2),
    SECTION_READ(1_3),
    SECTION_READ(1_4),
    SECTION_READ(1_6),
    SECTION_READ(1_7),
    SECTION_READ(1_8),
    READ_STEP(profile_1_8_usb_bridged, profile_1_8_usb_bridged),
    SECTION_READ(1_9),
    SECTION_READ(1_10),
    {"valt_vorn_core_database_get_lockdown_manager_profile_1_10_certificate_store", read_certificates},
    SECTION_READ(1_11),
    SECTION_READ(1_12),
    {"valt_vorn_core_database_get_lockdown_manager_profile_1_12_display_topology", read_display_topologies},
    SECTION_READ(1_13),
};
#undef SECTION_READ
#undef READ_STEP

/* Session connection types of the device interface. */
enum connection_type : uint32_t {
    // vorn_core_lockdown_adjust_connection_type compares ranges against these values, so the
    // numbers between them are covered too, and changing one moves a range.
    CONNECTION_DIRECT_PLUS_SLP = 1,
    CONNECTION_VCS_PLUS_ONESIGN = 5,
    CONNECTION_DALO = 6,
    CONNECTION_HOST_DALO = 8,
};

// N is deduced from the array, so the whole buffer is zeroed and not just its first byte. Passing
// a plain pointer would not compile. An address whose flag is 0 is left alone.
template <size_t N>
void empty_when_set(uint8_t flag, char (&text)[N])
{
    if (flag)
        std::memset(text, 0, N);
}

// Looks only at the first count names, the ones filled so far, so it is false for the first
// profile of a chain.
bool already_read(const vorn_core_lockdown_chain &chain, int count, const char *name)
{
    for (int i = 0; i < count; ++i)
        if (std::strcmp(chain.read_names[i], name) == 0)
            return true;
    return false;
}

} // namespace

// These sit outside the unnamed namespace to have external linkage, and merge_steps above already
// takes their addresses.
#define SECTION_MERGE(v)                                                                                    \
    int vorn_core_lockdown_merge_child_into_profile_##v(vorn_core_lockdown_profile_##v *merged,             \
                                                        const vorn_core_lockdown_profile_##v *step)         \
    {                                                                                                      \
        return merge_typed<vorn_core_lockdown_profile_##v, S_##v>(merged, step);                           \
    }
SECTION_MERGE(1_0)
SECTION_MERGE(1_1)
SECTION_MERGE(1_2)
SECTION_MERGE(1_3)
SECTION_MERGE(1_4)
SECTION_MERGE(1_6)
SECTION_MERGE(1_7)
SECTION_MERGE(1_8)
SECTION_MERGE(1_9)
SECTION_MERGE(1_10)
SECTION_MERGE(1_11)
SECTION_MERGE(1_12)
SECTION_MERGE(1_13)
#undef SECTION_MERGE

int vorn_core_lockdown_merge_child_into_profile(vorn_core_lockdown_profile *merged,
                                                const vorn_core_lockdown_profile *step)
{
    // The first failing section ends the merge. Sections before it have already been changed, so
    // after a failure merged is incomplete and must not be applied.
    for (const merge_step &s : merge_steps) {
        if (s.merge(merged, step) != 0) {
            VORN_CORE_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "%s: %s failed", __func__, s.name);
            return VALT_ERR_FAILURE;
        }
    }
    take_whole(merged->profile_1_0_usb_authorization, step->profile_1_0_usb_authorization);
    take_whole(merged->profile_1_1_usb_unauthorization, step->profile_1_1_usb_unauthorization);
    take_whole(merged->profile_1_8_usb_bridged, step->profile_1_8_usb_bridged);
    for (int t = 0; t < VORN_CORE_LOCKDOWN_PROFILE_DISPLAY_TOPOLOGIES; ++t)
        take_whole(merged->profile_1_12_display_topology[t], step->profile_1_12_display_topology[t]);
    /* The step profile keeps a slot of an earlier profile when a later one has
     * no certificate at that index, so copying every slot leaves each with the
     * last certificate of its index down the chain. */
    std::memcpy(merged->profile_1_10_certificate_store, step->profile_1_10_certificate_store,
                sizeof merged->profile_1_10_certificate_store);
    return 0;
}

int vorn_core_lockdown_adjust_connection_type(vorn_core_lockdown_profile *merged)
{
    const vorn_core_lockdown_profile_1_10 &section = merged->profile_1_10;
    // Without a connection type in any profile of the chain, both addresses stay as merged.
    if (!section.session_connection_type_params_set)
        return 0;
    const uint32_t type = section.session_connection_type_params.value;
    /* The address a connection type does not use is written empty (its flag
     * stays set), so that the device forgets it. */
    const bool clears_vdm = type <= CONNECTION_DIRECT_PLUS_SLP || type == CONNECTION_DALO;
    // Together the two tests give: types 0 and 1 empty both addresses, 2 to 5 empty only
    // vorn_address, and 6 empties only vdm_server_address.
    const bool clears_vorn = type <= CONNECTION_VCS_PLUS_ONESIGN;
    // Must come before the next test, which would also match these values: 9 and above are logged
    // and accepted with the addresses untouched, while 7 and 8 fail.
    if (type > CONNECTION_HOST_DALO) {
        VORN_CORE_LOG(VALT_LOG_INFO, 0, "%s: profile contained unknown connection type %d", __func__,
                      static_cast<int>(type));
        return 0;
    }
    if (type > CONNECTION_DALO) {
        VORN_CORE_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "%s: profile contained illegal connection type %d", __func__,
                      static_cast<int>(type));
        return VALT_ERR_FAILURE;
    }
    if (clears_vdm)
        empty_when_set(merged->profile_1_3.vdm_params_set.vdm_server_address,
                       merged->profile_1_3.vdm_params.vdm_server_address);
    if (clears_vorn)
        empty_when_set(merged->profile_1_0.operation_params_set.vorn_address,
                       merged->profile_1_0.operation_params.vorn_address);
    return 0;
}

// Walks from the named profile down its children, reading and merging one at a time. profile_name
// is overwritten with each child's name, so it must be a writable buffer of at least
// VORN_CORE_DATABASE_TEXT_SIZE bytes, and a caller that needs the starting name must keep a copy.
int vorn_core_lockdown_lockdown_get_profile_settings(vorn_core_database_connection *connection,
                                                     vorn_core_lockdown_chain *chain, char *profile_name)
{
    if (!connection || !chain || !profile_name)
        return VALT_ERR_FAILURE;
    // Zero means not set for every flag and present mark. The step profile is cleared only here,
    // not per profile, because the certificate slots must carry over from one profile to the next.
    std::memset(&chain->merged, 0, sizeof chain->merged);
    std::memset(&chain->step, 0, sizeof chain->step);
    for (int count = 0;; ++count) {
        // Checked before anything is read. With A, child B, and B naming A again, the third round
        // has count 2, finds A among the stored names and fails.
        if (already_read(*chain, count, profile_name)) {
            VORN_CORE_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "%s: profile %s returns to itself down its child chain",
                          __func__, profile_name);
            return VALT_ERR_FAILURE;
        }
        // Tested before the name is stored, so count stays below the limit when it indexes
        // read_names. A chain of exactly the maximum length passes if its last profile has no
        // child.
        if (count == VORN_CORE_LOCKDOWN_CHAIN_MAX_PROFILES) {
            VORN_CORE_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "%s: child chain longer than %d profiles at profile %s",
                          __func__, VORN_CORE_LOCKDOWN_CHAIN_MAX_PROFILES, profile_name);
            return VALT_ERR_FAILURE;
        }
        std::memcpy(chain->read_names[count], profile_name, VORN_CORE_DATABASE_TEXT_SIZE);
        // Guarantees an end for the strcmp in already_read, even when the copied buffer holds no
        // terminator.
        chain->read_names[count][VORN_CORE_DATABASE_TEXT_SIZE - 1] = '\0';

        for (const read_step &s : read_steps) {
            int rc = s.read(connection, profile_name, &chain->step);
            // A profile need not have every section, so a read that finds nothing is skipped; any
            // other error fails the whole chain.
            if (rc != 0 && rc != VALT_ERR_NOT_FOUND) {
                VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: %s failed", __func__, s.name);
                return VALT_ERR_FAILURE;
            }
        }
        // Has to run before the next round's reads overwrite the step profile, and this order is
        // what gives a profile precedence over its children.
        if (vorn_core_lockdown_merge_child_into_profile(&chain->merged, &chain->step) != 0) {
            VORN_CORE_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "%s: vorn_core_lockdown_merge_child_into_profile failed",
                          __func__);
            return VALT_ERR_FAILURE;
        }
        // The same buffer is the key and the result, so everything that needs the current name
        // must happen before this call.
        int rc = valt_vorn_core_database_get_lockdown_manager_profile_child_profile(connection, profile_name,
                                                                                    profile_name);
        // No child is the normal end of the chain.
        if (rc == VALT_ERR_NOT_FOUND)
            break;
        if (rc != 0) {
            VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: valt_vorn_core_database_get_lockdown_manager_profile_child_profile failed",
                          __func__);
            return VALT_ERR_FAILURE;
        }
    }
    // Done once on the finished merge, since the connection type and the addresses it affects may
    // come from different profiles.
    return vorn_core_lockdown_adjust_connection_type(&chain->merged);
}
