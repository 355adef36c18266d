/* What the C compile check of the public header exports to the C++ test. */
#ifndef DALOCL_API_C_CHECK_H
#define DALOCL_API_C_CHECK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_DALOCL_API_C_RPC_ROWS 106
#define VORN_DALOCL_API_C_EVENT_ROWS 10

/* sizeof of each RPC row's record (0 for the resets), in identifier order, as C sees it. */
extern const uint32_t vorn_dalocl_api_c_rpc_record_sizes[VORN_DALOCL_API_C_RPC_ROWS];
/* sizeof of each event record, by event index. */
extern const uint32_t vorn_dalocl_api_c_event_record_sizes[VORN_DALOCL_API_C_EVENT_ROWS];
/* offsetof of each row of DALOCL_API_LAYOUT_FIELDS, in its order. */
extern const uint32_t vorn_dalocl_api_c_field_offsets[];
extern const uint32_t vorn_dalocl_api_c_field_offset_count;

#ifdef __cplusplus
}
#endif

#endif
