/* libvalt_vorn_slpcl: the SLP client (an SLPv2 user agent) that finds devices
 * by their service types.
 *
 * A search sends a service request for one service type: to every configured
 * directory agent (unicast), or, when none is configured, to the SLP
 * multicast group 239.255.255.253, repeating it with the list of agents that
 * have answered until no new agent answers.  A reply too large for a datagram
 * (OVERFLOW set) is fetched again over TCP.  When asked, the attributes
 * "mac-address" and "uuid" of every result are fetched from the agent that
 * returned it.  The results stay with the handle until its next search.
 *
 * Settings are environment variables, read by valt_vorn_slpcl_init:
 *   VORN_SLPCL_SCOPES               scope list of the requests ("DEFAULT")
 *   VORN_SLPCL_DIRECTORY_AGENTS     directory agents, "a.b.c.d[:port],..." (none: multicast)
 *   VORN_SLPCL_PORT                 port of the agents and of the multicast group (427)
 *   VORN_SLPCL_MULTICAST_INTERFACE  IPv4 address of the interface multicast leaves by (the route's)
 *   VORN_SLPCL_TIMEOUT_MS           wait for the replies of one transmission (2000)
 *   VORN_SLPCL_RETRIES              transmissions after the first (2)
 *   VORN_SLPCL_MAX_WAIT_MS          the longest a multicast search waits in all (15000)
 *
 * Every call returns 0 or a result code of valt_vorn_result.h; a handle is
 * used by one thread at a time. */
#ifndef VALT_VORN_SLPCL_H
#define VALT_VORN_SLPCL_H

#include <stdint.h>

#include "valt_vorn_log.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The log module of the SLP client. */
#define VALT_VORN_SLPCL_LOG_MODULE 4u

#define VALT_VORN_SLPCL_URL_SIZE 256
#define VALT_VORN_SLPCL_ATTRIBUTES_SIZE 512
#define VALT_VORN_SLPCL_TEXT_SIZE 256
#define VALT_VORN_SLPCL_PATH_SIZE 512
/* Results copied by one valt_vorn_slpcl_get_service_result. */
#define VALT_VORN_SLPCL_RESULT_CHUNK 1000

typedef uint32_t valt_vorn_slpcl_handle;

/* One search result: the service URL and the attribute list as the agent
 * sent them (escapes kept), both NUL-terminated; the list is empty when the
 * attributes were not asked for or could not be fetched. */
typedef struct valt_vorn_slpcl_service_descriptor {
    char url[VALT_VORN_SLPCL_URL_SIZE];
    char attributes[VALT_VORN_SLPCL_ATTRIBUTES_SIZE];
} valt_vorn_slpcl_service_descriptor;

/* A chunk of results: count is the number of descriptors filled. */
typedef struct valt_vorn_slpcl_service_result {
    uint32_t count;
    valt_vorn_slpcl_service_descriptor descriptors[VALT_VORN_SLPCL_RESULT_CHUNK];
} valt_vorn_slpcl_service_result;

/* A parsed service URL "<service type>://[user@]<host>[:<port>][<path>]";
 * port is 0 when the URL names none, path starts with '/' or ';' or is empty. */
typedef struct valt_vorn_slpcl_service_url {
    char service_type[VALT_VORN_SLPCL_TEXT_SIZE];
    char host[VALT_VORN_SLPCL_TEXT_SIZE];
    uint32_t port;
    char path[VALT_VORN_SLPCL_PATH_SIZE];
} valt_vorn_slpcl_service_url;

/* Hands the record to valt_vorn_log_init: 0, else its result. */
int valt_vorn_slpcl_log_init(const valt_vorn_log_config *config);
/* Sets the SLP client's log module to level: 0, or -500. */
int valt_vorn_slpcl_log_set_level(uint32_t level);

/* Library set-up, once per process: reads the settings (-501 for a bad one,
 * logged; -503 when set up already).  The word is reserved: it may be null
 * and is neither read nor written. */
int valt_vorn_slpcl_init(uint32_t *reserved);
/* Library tear-down: -503 when not set up or while a handle is open. */
int valt_vorn_slpcl_reset(void);

/* Needs init.  A handle with a socket of its own. */
int valt_vorn_slpcl_open(valt_vorn_slpcl_handle *handle);
/* Ends the handle and drops its results (-501 for an unknown handle). */
int valt_vorn_slpcl_close(valt_vorn_slpcl_handle handle);

/* Searches for service_type ("service:<type>"); get_attributes non-zero also
 * fetches every result's attributes.  On 0, *count is the number of results;
 * a failure leaves no results.  -504: no directory agent answered. */
int valt_vorn_slpcl_find_service(valt_vorn_slpcl_handle handle, const char *service_type,
                                 uint8_t get_attributes, int32_t *count);
/* Copies up to 1000 results from index first on into result->descriptors
 * and their number into result->count; -501 for an index outside 0..count. */
int valt_vorn_slpcl_get_service_result(valt_vorn_slpcl_handle handle, int32_t first,
                                       valt_vorn_slpcl_service_result *result);
/* Splits the descriptor's URL; -501 for a URL that is not a service URL. */
int valt_vorn_slpcl_parse_service_url(valt_vorn_slpcl_handle handle,
                                      const valt_vorn_slpcl_service_descriptor *descriptor,
                                      valt_vorn_slpcl_service_url *url);
/* The value of the attribute name (tags compare without case) in the
 * descriptor's attribute list, escapes decoded, several values joined by
 * ","; empty when the attribute is absent or a keyword.  -501 for a
 * malformed list, -505 for a value longer than 511 bytes. */
int valt_vorn_slpcl_parse_attributes(valt_vorn_slpcl_handle handle,
                                     const valt_vorn_slpcl_service_descriptor *descriptor,
                                     const char *name, char value[VALT_VORN_SLPCL_ATTRIBUTES_SIZE]);

#ifdef __cplusplus
}
#endif

#endif
