/* The vornci manager (manager 7, "VORNCI Manager"): hosts the vorncore
 * service on an instance "vornci" of the connection layer (TLS only; client
 * certificates verified against the configured CA file unless the
 * environment says VORN_CORE_VORNCI_SKIP_CLIENT_VERIFY=1, which is logged),
 * and runs device password checks on its own thread.
 *
 * Results are 0 or a code of valt_vorn_result.h. */
#ifndef VORN_CORE_VORNCI_MANAGER_H
#define VORN_CORE_VORNCI_MANAGER_H

#include <stdint.h>

#include "vorn_core_common.h"
#include "vorn_core_database.h"

/* What libvorn_core_vornci.so exports: these entry points and the manager's
 * descriptor; every other name of it stays its own. */
#define VORN_CORE_VORNCI_EXPORT __attribute__((visibility("default")))

/* Messages of the manager. */
#define VORN_CORE_VORNCI_EVENT_CHECK_PASSWORD 1u
#define VORN_CORE_VORNCI_EVENT_KEEP_ALIVE 0x10000u

/* How long a served connection may take to deliver a request, unless
 * VORN_CORE_VORNCI_RECV_TIMEOUT_MS says otherwise: a slow or silent client
 * holds a server thread no longer than this. */
#define VORN_CORE_VORNCI_RECV_TIMEOUT_MS 30000u

/* The manager's services for the service's handlers, offered through the
 * frame while the manager is initialised (vorn_core_call_service answers
 * -503 otherwise). */
struct vorn_core_vornci_services {
    static constexpr uint32_t manager_id = VORN_CORE_MANAGER_VORNCI;
    int (*check_password)(const vorn_core_target_id *target, const char *password);
};

/* 0; -503 a record exists; -507 no memory; -500 a step failed (undone). */
VORN_CORE_VORNCI_EXPORT int valt_vorn_core_vornci_init(void);
/* 0; -503 no record or already started; -500 a step failed. */
VORN_CORE_VORNCI_EXPORT int valt_vorn_core_vornci_start(void);
/* 0; -503 no record; -500 a step failed (the record stays). */
VORN_CORE_VORNCI_EXPORT int valt_vorn_core_vornci_reset(void);
/* The manager's state word.  -503 no record, -502 null. */
VORN_CORE_VORNCI_EXPORT int valt_vorn_core_vornci_get_state(uint32_t *state);
/* Registers a callback with the manager.  -503 no record. */
VORN_CORE_VORNCI_EXPORT int valt_vorn_core_vornci_register_callback(vorn_core_callback_function callback, void *user, uint32_t mask);

/* Blocking: 0 the device accepted the password or has no password
 * protection; -515 refused; -504 the target is not known, its device cannot
 * be found or reached; -500 other failures; -502 a null argument; -503 the
 * manager is not started; -507 no memory.  The password is never logged. */
VORN_CORE_VORNCI_EXPORT int valt_vorn_core_vornci_check_password(const vorn_core_target_id *target, const char *password);

#endif
