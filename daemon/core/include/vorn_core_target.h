/* Target identification and address helpers: which device answers at an
 * address, keeping a target's stored address, host name and online status
 * current, registering a device that turns up at a known address, core
 * strings of a target, and conversions between host names, address texts and
 * socket addresses.
 *
 * The operations run on the calling manager's thread with its database
 * connection and device handle and keep no state between calls.  Results are
 * 0 or a code of valt_vorn_result.h. */
#ifndef VORN_CORE_TARGET_H
#define VORN_CORE_TARGET_H

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#include "valt_vorn_dalocl.h"
#include "vorn_core_database.h"

#define VORN_CORE_TARGET_TEXT_SIZE 256  /* address and host name texts */
#define VORN_CORE_TARGET_URL_SIZE 270   /* "https://%s:%d" */
#define VORN_CORE_TARGET_DEVICE_PORT 50000

/* Finds the device of a stored target and keeps its address current.
 * identity (may be null) receives the identity of the device found.  With
 * skip_rediscovery 0 a target that came online is queued for rediscovery.
 * 0 (ip_address holds the address it answered at); -502 null target or
 * ip_address; -504 the target's device answers neither at its stored address
 * nor at its host name's address (target marked offline); -510 no stored
 * address, or other devices answer at both; -500 failure. */
int valt_vorn_core_common_identify_target(vorn_core_database_connection *connection, valt_vorn_dalocl_handle handle,
                                          char ip_address[VORN_CORE_TARGET_TEXT_SIZE],
                                          const vorn_core_target_id *target, vorn_core_target_id *identity,
                                          uint8_t skip_rediscovery);
/* The identity of the device at url.  -504 no answer (also when the device
 * does not know the identity request); -500 failure. */
int vorn_core_common_identify_target(valt_vorn_dalocl_handle handle, const char *url, vorn_core_target_id *identity);
/* As above at "https://<address>:50000"; host_name receives the address's
 * name ("" when it has none). */
int vorn_core_common_identify_target_by_ip_address(valt_vorn_dalocl_handle handle, const char *ip_address,
                                                   char host_name[VORN_CORE_TARGET_TEXT_SIZE],
                                                   vorn_core_target_id *identity);
/* Another device (found) answered at the address of expected: marks expected
 * offline and found online, stores the address for found (adding it as a
 * target when unknown) and queues its rediscovery.  -504 found stopped
 * answering; -500 failure. */
int vorn_core_common_identify_unexpected_target(vorn_core_database_connection *connection, const char *ip_address,
                                                const char *host_name, const vorn_core_target_id *expected,
                                                const vorn_core_target_id *found, valt_vorn_dalocl_handle handle);
/* True when type, MAC address and unique id are equal (texts compared up to
 * their end, within their room). */
bool vorn_core_common_compare_target_ids(const vorn_core_target_id *a, const vorn_core_target_id *b);
/* Marks the target's settings to be read again and asks the rediscovery
 * manager for a pass.  -500 failure. */
int valt_vorn_core_common_request_target_rediscover(vorn_core_database_connection *connection,
                                                    const vorn_core_target_id *target);
/* The core string in the target's language, else in the default language.
 * -500 failure (also when neither has it). */
int valt_vorn_core_common_get_core_string_for_target(vorn_core_database_connection *connection,
                                                     const vorn_core_target_id *target, uint32_t string_id,
                                                     char text[VORN_CORE_TARGET_TEXT_SIZE]);

/* The IPv4 address of the first interface that is not a loopback interface,
 * as numeric text.  -510 when none qualifies (ip_address is then "");
 * -502 null output. */
int valt_vorn_core_common_get_host_ip_address(char ip_address[VORN_CORE_TARGET_TEXT_SIZE]);
/* The first IPv4 address of a host name.  -510 none (also for an empty name);
 * -502 null pointer. */
int valt_vorn_core_common_fqdn_to_ip_address(const char *host_name, char ip_address[VORN_CORE_TARGET_TEXT_SIZE]);
/* The name of a numeric IPv4 address.  -510 none; -502 null pointer. */
int valt_vorn_core_common_ip_address_to_fqdn(const char *ip_address, char host_name[VORN_CORE_TARGET_TEXT_SIZE]);
/* A numeric IPv4 address text as a socket address (16 bytes, family
 * AF_INET).  -511 another address family; -500 not a numeric address. */
int vorn_core_common_parse_ip_address(const char *ip_address, struct sockaddr *address);
/* The numeric text of an IPv4 socket address.  -511 another family; -500. */
int vorn_core_common_ip_address_to_string(const struct sockaddr *address, char ip_address[VORN_CORE_TARGET_TEXT_SIZE]);

/* Copies text into a zero-filled field of room bytes, cut to fit. */
void vorn_core_common_copy_text(char *field, size_t room, const char *text);

/* The names the managers know the two conversions by. */
inline int valt_vorn_core_common_get_addr_from_str(const char *ip_address, struct sockaddr *address)
{
    return vorn_core_common_parse_ip_address(ip_address, address);
}
inline int valt_vorn_core_common_get_str_from_addr(const struct sockaddr *address,
                                                   char ip_address[VORN_CORE_TARGET_TEXT_SIZE])
{
    return vorn_core_common_ip_address_to_string(address, ip_address);
}

#endif
