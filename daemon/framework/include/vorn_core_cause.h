/* Why the system could not start: the first failure a manager explains while
 * the system starts, kept so that the program can tell the operator in one
 * line (a daemon's log and, on the console, standard error).  Texts given
 * here never hold a password. */
#ifndef VORN_CORE_CAUSE_H
#define VORN_CORE_CAUSE_H

#include <stddef.h>
#include <stdint.h>

/* Forgets the cause kept; the program calls it before the system starts. */
void vorn_core_cause_clear(void);
/* Keeps "<manager name>: <text>" (line breaks and tabs become blanks) unless
 * a cause is kept already: the first failure explains the others. */
void vorn_core_cause_note(uint32_t manager_id, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* Logs "<function>: <text>" (level 0, at the caller's line) and notes the
 * text as the cause. */
void vorn_core_cause_log(uint32_t manager_id, uint32_t line, int code, const char *function, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
#define VORN_CORE_CAUSE_LOG(manager_id, code, function, ...) \
    vorn_core_cause_log((manager_id), __LINE__, (code), (function), __VA_ARGS__)
/* Why a listener on every address of the TCP port cannot be made now: the
 * system error of a bind there (EADDRINUSE while another program listens on
 * it), 0 when one could listen or the port is no TCP port. */
int vorn_core_cause_listen_error(int port);
/* The cause kept, "" when none, cut to fit size (size 0: nothing written). */
void vorn_core_cause_get(char *text, size_t size);

#endif
