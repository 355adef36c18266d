/* libvalt_vorn_dnssrvlib: DNS SRV look-ups of the server's own domains.  So
 * far its logging set-up. */
#ifndef VALT_VORN_DNSSRVLIB_H
#define VALT_VORN_DNSSRVLIB_H

#include <stdint.h>

#include "valt_vorn_log.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The log module of the DNS SRV library. */
#define VALT_VORN_DNSSRVLIB_LOG_MODULE 5u

/* Hands the record to valt_vorn_log_init: 0, else its result. */
int valt_vorn_dnssrvlib_log_init(const valt_vorn_log_config *config);
/* Sets the DNS SRV library's log module to level: 0, or -500. */
int valt_vorn_dnssrvlib_log_set_level(uint32_t level);

#ifdef __cplusplus
}
#endif

#endif
