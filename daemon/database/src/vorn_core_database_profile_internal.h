/* Inside of the lockdown profile reads: the one worker every single-row read
 * of a profile is written with. */
#ifndef VORN_CORE_DATABASE_PROFILE_INTERNAL_H
#define VORN_CORE_DATABASE_PROFILE_INTERNAL_H

#include "valt_vorn_core_database_profile.h"
#include "vorn_core_database_internal.h"

/* Runs sql with params, fetches one row and stores it into record as the
 * columns say: flags members cleared, then for every column that is not NULL
 * its value stored and its flag set.  Strings are fetched in place, so a
 * failed fetch may leave text in their fields; everything else, flags
 * included, changes only when the result is 0.  0, -510 (no row, nothing
 * changed) or -500 (logged; a mask above 2^32 - 1 is a failure too). */
int vorn_core_database_profile_fetch(vorn_core_database_statement *statement, const char *worker, const char *sql,
                                     const vorn_core_database_param_list &params,
                                     const vorn_core_lockdown_profile_column *columns, uint32_t column_count,
                                     const vorn_core_lockdown_profile_flags_member *flags, uint32_t flags_count,
                                     void *record);

#endif
