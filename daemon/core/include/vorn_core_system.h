/* System manager (manager 0): brings the database manager, the device
 * interface library and every other manager up and down in a fixed order,
 * writes the core tick every 60 seconds, answers the external-broker request,
 * keeps the callback list every manager registers with at start, and hands
 * out the build id. */
#ifndef VORN_CORE_SYSTEM_H
#define VORN_CORE_SYSTEM_H

#include <stdint.h>

#include "vorn_core_common.h"
#include "vorn_core_frame.h"
#include "vorn_core_database.h"

/* Events of the system manager's thread. */
#define VORN_CORE_SYSTEM_EVENT_EXTERNAL_BROKER_PRESENT 0x1u
#define VORN_CORE_SYSTEM_EVENT_TIMER 0x10000u

/* The period of the core tick. */
#define VORN_CORE_SYSTEM_TIMER_PERIOD_MS 60000u

/* The parameters of the "System Manager" section. */
#define VORN_CORE_SYSTEM_PARAMETER_COUNT 11

#define VORN_CORE_BUILD_ID_FIELD_SIZE 30
#define VORN_CORE_BUILD_ID_SIZE 90

/* What valt_vorn_core_system_get_build_id writes into the caller's 90 bytes. */
typedef struct vorn_core_build_id {
    char version[VORN_CORE_BUILD_ID_FIELD_SIZE];    /* release tag */
    char build_date[VORN_CORE_BUILD_ID_FIELD_SIZE]; /* "Aug 15 2012" */
    char build_time[VORN_CORE_BUILD_ID_FIELD_SIZE]; /* "13:37:21" */
} vorn_core_build_id;
static_assert(sizeof(vorn_core_build_id) == VORN_CORE_BUILD_ID_SIZE, "build id layout");

/* 0; -502 null record; -503 already initialised; -507 no memory; -500 a step
 * failed, after everything done so far was undone (a later init can succeed). */
int valt_vorn_core_system_init(const vorn_core_database_credentials *credentials);
/* 0; -503 not initialised or already started; -500 a step failed (the
 * caller resets). */
int valt_vorn_core_system_start(void);
/* 0; -503 not initialised; -500 at the first failed step (the record stays). */
int valt_vorn_core_system_reset(void);
/* -503 not initialised, else as valt_vorn_core_common_manager_register_callback. */
int valt_vorn_core_system_register_callback(vorn_core_callback_function callback, void *key, uint32_t mask);
int valt_vorn_core_system_get_state(uint32_t *state);
/* Blocking request to the system thread: *present 1 when the "System
 * Manager" parameter external_broker_present is non-zero.  -503 not started;
 * -502; -507; -500 send failed; else the handler's result. */
int valt_vorn_core_system_get_external_broker_present(uint8_t *present);
/* Fills buffer (VORN_CORE_BUILD_ID_SIZE bytes, layout vorn_core_build_id).
 * 0; -502 null buffer. */
int valt_vorn_core_system_get_build_id(char *buffer);

/* The release tag of a revision-control "Name" keyword ("$Name: tag $"):
 * the text after "$Name: ", at most 29 characters of it, without its closing
 * "$".  A text without the keyword's prefix is taken as it is. */
void vorn_core_system_version_from_keyword(const char *keyword, char version[VORN_CORE_BUILD_ID_FIELD_SIZE]);

#endif
