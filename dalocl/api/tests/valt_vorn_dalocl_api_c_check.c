/* The public header compiled as C: every size assertion in the header must hold for a C compiler
 * too, the RPC list must be dense and in identifier order, and the sizes and offsets a C compiler
 * gives are exported for the C++ test to compare with its own. */
#include <stddef.h>

#include "valt_vorn_dalocl.h"
#include "dalocl_api_layout_fields.h"
#include "dalocl_api_c_check.h"

/* The rows' ordinals, counted by the compiler, must equal their identifiers. */
#define ORDINAL_ENTRY(id, NAME, name, op, direction, type, size) VORN_DALOCL_C_CHECK_ORDINAL_##NAME,
enum vorn_dalocl_c_check_ordinals { VALT_VORN_DALOCL_RPC_LIST(ORDINAL_ENTRY) VORN_DALOCL_C_CHECK_ROWS };

#define DENSE_CHECK(id, NAME, name, op, direction, type, size)                       \
    _Static_assert((int)VALT_VORN_DALOCL_RPC_##NAME == (int)VORN_DALOCL_C_CHECK_ORDINAL_##NAME \
                       && VALT_VORN_DALOCL_RPC_##NAME == id,                         \
                   "identifier out of order: " #name);
VALT_VORN_DALOCL_RPC_LIST(DENSE_CHECK)
_Static_assert(VORN_DALOCL_C_CHECK_ROWS == 106, "106 rows");

#define EVENT_CHECK(index, NAME, Thing, thing, type, size)                                        \
    _Static_assert(VALT_VORN_DALOCL_EVENT_INDEX_##NAME == index                                  \
                       && VALT_VORN_DALOCL_EVENT_##NAME == (1 << VALT_VORN_DALOCL_EVENT_INDEX_##NAME), \
                   "event index or class of " #Thing);
VALT_VORN_DALOCL_EVENT_LIST(EVENT_CHECK)

#define RPC_SIZE_ENTRY(id, NAME, name, op, direction, type, size) \
    (uint32_t)VALT_VORN_DALOCL_RPC_RECORD_SIZE(direction, type),
const uint32_t vorn_dalocl_api_c_rpc_record_sizes[VORN_DALOCL_API_C_RPC_ROWS] = {
    VALT_VORN_DALOCL_RPC_LIST(RPC_SIZE_ENTRY)};

#define EVENT_SIZE_ENTRY(index, NAME, Thing, thing, type, size) (uint32_t)sizeof(type),
const uint32_t vorn_dalocl_api_c_event_record_sizes[VORN_DALOCL_API_C_EVENT_ROWS] = {
    VALT_VORN_DALOCL_EVENT_LIST(EVENT_SIZE_ENTRY)};

#define OFFSET_ENTRY(type, field, offset) (uint32_t)offsetof(type, field),
const uint32_t vorn_dalocl_api_c_field_offsets[] = {DALOCL_API_LAYOUT_FIELDS(OFFSET_ENTRY)};
const uint32_t vorn_dalocl_api_c_field_offset_count =
    sizeof(vorn_dalocl_api_c_field_offsets) / sizeof(vorn_dalocl_api_c_field_offsets[0]);
