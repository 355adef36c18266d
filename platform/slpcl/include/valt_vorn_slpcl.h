/* libvalt_vorn_slpcl: the SLP client that finds devices by their service
 * types.  So far its logging set-up. */
#ifndef VALT_VORN_SLPCL_H
#define VALT_VORN_SLPCL_H

#include <stdint.h>

#include "valt_vorn_log.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The log module of the SLP client. */
#define VALT_VORN_SLPCL_LOG_MODULE 4u

/* Hands the record to valt_vorn_log_init: 0, else its result. */
int valt_vorn_slpcl_log_init(const valt_vorn_log_config *config);
/* Sets the SLP client's log module to level: 0, or -500. */
int valt_vorn_slpcl_log_set_level(uint32_t level);

#ifdef __cplusplus
}
#endif

#endif
