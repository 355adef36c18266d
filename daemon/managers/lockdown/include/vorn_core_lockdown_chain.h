/* A lockdown profile and its child chain, read profile by profile and merged
 * into one profile: the first profile of the chain that sets a field supplies
 * it; USB lists and display topologies are taken whole from the first profile
 * that has one; each certificate slot holds the certificate of the last
 * profile that has one at that index; an erase byte is 1 when any profile asks
 * for erasing.  The merged profile is then adjusted to its session connection
 * type.
 *
 * Everything runs on the lockdown manager's thread with its connection; the
 * reads change nothing in the database and open no transaction. */
#ifndef VORN_CORE_LOCKDOWN_CHAIN_H
#define VORN_CORE_LOCKDOWN_CHAIN_H

#include "valt_vorn_core_database_profile.h"

/* A chain ends with -500 when it returns to a profile already read or holds
 * more profiles than this. */
#define VORN_CORE_LOCKDOWN_CHAIN_MAX_PROFILES 32

/* The lockdown manager's profiles, kept in its record (not on a stack): the
 * merged profile the applier reads, the step profile each profile of the
 * chain is read into, and the names read so far. */
typedef struct vorn_core_lockdown_chain {
    vorn_core_lockdown_profile merged;
    vorn_core_lockdown_profile step;
    char read_names[VORN_CORE_LOCKDOWN_CHAIN_MAX_PROFILES][VORN_CORE_DATABASE_TEXT_SIZE];
} vorn_core_lockdown_chain;

/* Reads the chain that starts at profile_name (a 256-byte buffer) into
 * chain->merged.  The buffer is overwritten with each child's name as the
 * chain is followed and holds the last name read on return.  0 when the
 * merged profile is ready; -500 (logged) when any read fails, the chain
 * repeats a profile or is too long, or the connection type is a host's; the
 * merged profile is then not to be applied. */
int vorn_core_lockdown_lockdown_get_profile_settings(vorn_core_database_connection *connection,
                                                     vorn_core_lockdown_chain *chain, char *profile_name);

/* Merges the step profile into the merged profile, section by section.  0,
 * or -500 after logging the section merge that failed. */
int vorn_core_lockdown_merge_child_into_profile(vorn_core_lockdown_profile *merged,
                                                const vorn_core_lockdown_profile *step);

/* One section's fields and erase byte; 0, or -500 when the section does not
 * match its column table. */
int vorn_core_lockdown_merge_child_into_profile_1_0(vorn_core_lockdown_profile_1_0 *merged,
                                                    const vorn_core_lockdown_profile_1_0 *step);
int vorn_core_lockdown_merge_child_into_profile_1_1(vorn_core_lockdown_profile_1_1 *merged,
                                                    const vorn_core_lockdown_profile_1_1 *step);
int vorn_core_lockdown_merge_child_into_profile_1_2(vorn_core_lockdown_profile_1_2 *merged,
                                                    const vorn_core_lockdown_profile_1_2 *step);
int vorn_core_lockdown_merge_child_into_profile_1_3(vorn_core_lockdown_profile_1_3 *merged,
                                                    const vorn_core_lockdown_profile_1_3 *step);
int vorn_core_lockdown_merge_child_into_profile_1_4(vorn_core_lockdown_profile_1_4 *merged,
                                                    const vorn_core_lockdown_profile_1_4 *step);
int vorn_core_lockdown_merge_child_into_profile_1_6(vorn_core_lockdown_profile_1_6 *merged,
                                                    const vorn_core_lockdown_profile_1_6 *step);
int vorn_core_lockdown_merge_child_into_profile_1_7(vorn_core_lockdown_profile_1_7 *merged,
                                                    const vorn_core_lockdown_profile_1_7 *step);
int vorn_core_lockdown_merge_child_into_profile_1_8(vorn_core_lockdown_profile_1_8 *merged,
                                                    const vorn_core_lockdown_profile_1_8 *step);
int vorn_core_lockdown_merge_child_into_profile_1_9(vorn_core_lockdown_profile_1_9 *merged,
                                                    const vorn_core_lockdown_profile_1_9 *step);
int vorn_core_lockdown_merge_child_into_profile_1_10(vorn_core_lockdown_profile_1_10 *merged,
                                                     const vorn_core_lockdown_profile_1_10 *step);
int vorn_core_lockdown_merge_child_into_profile_1_11(vorn_core_lockdown_profile_1_11 *merged,
                                                     const vorn_core_lockdown_profile_1_11 *step);
int vorn_core_lockdown_merge_child_into_profile_1_12(vorn_core_lockdown_profile_1_12 *merged,
                                                     const vorn_core_lockdown_profile_1_12 *step);
int vorn_core_lockdown_merge_child_into_profile_1_13(vorn_core_lockdown_profile_1_13 *merged,
                                                     const vorn_core_lockdown_profile_1_13 *step);

/* The session connection type adjustment of a merged profile: 0, or -500
 * (logged) for a host's connection type. */
int vorn_core_lockdown_adjust_connection_type(vorn_core_lockdown_profile *merged);

#endif
