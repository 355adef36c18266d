/* Logging library: module levels and one log call, safe from every thread
 * and harmless before set-up. */
#ifndef VALT_VORN_LOG_H
#define VALT_VORN_LOG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VALT_LOG_MODULE_DALOCL 1u /* device interface client library */
#define VALT_LOG_MODULE_SOAPCL 3u /* SOAP connection layer */
#define VALT_LOG_MODULE_CORE 6u   /* the daemon */
#define VALT_LOG_MODULE_MAX 16u   /* modules are 0 .. 15 */

#define VALT_LOG_ERROR 0u
#define VALT_LOG_FAILURE 1u
#define VALT_LOG_INFO 2u
#define VALT_LOG_DEBUG 3u

#define VALT_LOG_CONFIG_VERSION 100u
#define VALT_LOG_IDENTITY_SIZE 64

/* Zero-filled by the caller.  Console mode: file_name "core_log.log".
 * Daemon mode: use_identity 1 and identity "quelvanemcd" (syslog). */
typedef struct valt_vorn_log_config {
    uint32_t version; /* always 100 */
    uint8_t reserved; /* 0 */
    const char *file_name;
    uint8_t use_identity;
    char identity[VALT_LOG_IDENTITY_SIZE];
} valt_vorn_log_config;

/* May be called more than once; a later call with the same destination
 * keeps it, a different one switches to it. */
int valt_vorn_log_init(const valt_vorn_log_config *config);
/* A message of level L of a module is written when L < the module's level;
 * a module whose level was never set writes nothing. */
int valt_vorn_log_set_level(uint32_t module, uint32_t level);
void valt_vorn_log_log_message(uint32_t module, uint32_t level, uint32_t line, int code,
                               const char *format, ...) __attribute__((format(printf, 5, 6)));
int valt_vorn_log_reset(void);

#ifdef __cplusplus
}
#endif

#endif
