/* libvalt_vorn_dnssrvlib: DNS SRV look-ups (RFC 2782) of the server's own
 * domains, on the C library's resolver with a resolver state per handle.
 *
 * Settings (environment, read by each open; the system's resolv.conf gives
 * the name servers and, without these, the time-out and attempts):
 *   VORN_DNSSRVLIB_TIMEOUT   seconds a name server has to answer (1..30)
 *   VORN_DNSSRVLIB_ATTEMPTS  rounds over the name servers (1..5)
 */
#ifndef VALT_VORN_DNSSRVLIB_H
#define VALT_VORN_DNSSRVLIB_H

#include <stdint.h>

#include "valt_vorn_log.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The log module of the DNS SRV library. */
#define VALT_VORN_DNSSRVLIB_LOG_MODULE 5u

#define VALT_VORN_DNSSRVLIB_NAME_SIZE 1028

/* One answer: the target host from byte 4, its port before it. */
typedef struct valt_vorn_dnssrvlib_service_result {
    uint32_t port;
    char target[VALT_VORN_DNSSRVLIB_NAME_SIZE]; /* NUL-terminated, without the final "." */
    uint32_t priority;
    uint32_t weight;
    uint32_t ttl;
    char query[VALT_VORN_DNSSRVLIB_NAME_SIZE]; /* the name asked, "_service._proto.domain" */
    uint8_t reserved[3132];
} valt_vorn_dnssrvlib_service_result;

typedef struct valt_vorn_dnssrvlib_lookup *valt_vorn_dnssrvlib_handle;

/* Hands the record to valt_vorn_log_init: 0, else its result. */
int valt_vorn_dnssrvlib_log_init(const valt_vorn_log_config *config);
/* Sets the DNS SRV library's log module to level: 0, or -500. */
int valt_vorn_dnssrvlib_log_set_level(uint32_t level);

/* Library set-up; each init is matched by one reset.  The word (may be
 * null) receives 0.  0. */
int valt_vorn_dnssrvlib_init(uint32_t *reserved);
/* Library tear-down: 0, or -503 without a matching init. */
int valt_vorn_dnssrvlib_reset(void);
/* A handle of its own resolver state: 0; -502, -503 before init, -507, or
 * -500 when the resolver cannot be set up. */
int valt_vorn_dnssrvlib_open(valt_vorn_dnssrvlib_handle *handle);
/* Ends the handle and its answers: 0 or -502. */
int valt_vorn_dnssrvlib_close(valt_vorn_dnssrvlib_handle handle);
/* Asks for the SRV records of "_service._protocol.domain" and keeps the
 * answers in the handle until its next look-up, ordered by priority (lowest
 * first), weight (highest first), target name, port.  0 with count answers
 * (at least 1); -510 for NXDOMAIN, for no SRV record and for the single
 * target "." (not offered); -504 when no name server answered in time; -501
 * for a name that is no domain name; -502; -500 for a failed or malformed
 * answer (logged). */
int valt_vorn_dnssrvlib_find_service(valt_vorn_dnssrvlib_handle handle, const char *service, const char *protocol,
                                     const char *domain, uint32_t *count);
/* Copies answer index of the last look-up: 0; -502; -510 past the last. */
int valt_vorn_dnssrvlib_get_service_result(valt_vorn_dnssrvlib_handle handle, uint32_t index,
                                           valt_vorn_dnssrvlib_service_result *result);

#ifdef __cplusplus
}
#endif

#endif
