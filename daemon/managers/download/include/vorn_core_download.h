/* The download manager (manager 6, "Download Manager"): has devices fetch
 * registered firmware images and OSD logos by FTP from this server.  Each
 * due row of the download queue becomes a running download on at most
 * max_simultaneous_updates devices at once; the device is told to fetch the
 * file, and its download-status event, or the download's own timer, ends the
 * attempt; failed and timed-out attempts are retried up to max_retries
 * attempts in all.  The result goes into the row and to the callbacks
 * registered for VORN_CORE_DOWNLOAD_EVENT_COMPLETE.  The same thread
 * registers uploaded files, and its minute tick starts due downloads and
 * deletes finished rows older than target_lifetime.
 *
 * Other managers and the service reach it through its services
 * (vorn_core_download_services.h); these are the entry points the system
 * manager and the services call.  Results are 0 or a code of
 * valt_vorn_result.h. */
#ifndef VORN_CORE_DOWNLOAD_H
#define VORN_CORE_DOWNLOAD_H

#include <stdint.h>

#include "valt_vorn_core_database_download.h"
#include "vorn_core_common.h"
#include "vorn_core_database.h"
#include "vorn_core_download_services.h"
#include "vorn_core_frame.h"

/* What the frame and the system manager's lists know the manager by. */
extern const vorn_core_manager_descriptor vorn_core_download_descriptor;

/* The manager's events. */
#define VORN_CORE_DOWNLOAD_EVENT_RESTART 0x1u          /* at start: running rows waiting again */
#define VORN_CORE_DOWNLOAD_EVENT_ADD_TARGET 0x2u       /* data: vorn_core_download_schedule_request */
#define VORN_CORE_DOWNLOAD_EVENT_REGISTER_FILE 0x8u    /* blocking; data: vorn_core_download_ftp_file */
#define VORN_CORE_DOWNLOAD_EVENT_CHECK_DUE 0x10000u    /* start the next due download */
#define VORN_CORE_DOWNLOAD_EVENT_STATE_CHANGE 0x20000u /* data: a vorn_core_download_step */
#define VORN_CORE_DOWNLOAD_EVENT_EXPIRE 0x40000u       /* delete finished rows past their lifetime */
#define VORN_CORE_DOWNLOAD_EVENT_STATUS 0x100000u      /* data: valt_vorn_dalocl_download_status_event */

#define VORN_CORE_DOWNLOAD_TIMER_PERIOD_MS 60000u
/* The device-event class of download-status events. */
#define VORN_CORE_DOWNLOAD_STATUS_EVENT_CLASS 0x1u

/* The data of a download request. */
typedef struct vorn_core_download_schedule_request {
    file_identifier file;
    vorn_core_target_id target;
    uint8_t force_reboot;
    uint8_t no_scheduled_time; /* 1: due now; scheduled_timestamp unused */
    vorn_core_timestamp scheduled_timestamp;
} vorn_core_download_schedule_request;

/* A step of one running download: the key names the download, turn its
 * latest posted step or armed timer.  A step whose download has ended, or
 * that an event has overtaken (another turn), is dropped. */
#define VORN_CORE_DOWNLOAD_STEP_POSTED 0u    /* posted by the manager thread */
#define VORN_CORE_DOWNLOAD_STEP_TIMER 1u     /* the download's timer expired */
typedef struct vorn_core_download_step {
    uint64_t key;
    uint32_t turn;
    uint32_t cause;
} vorn_core_download_step;

int valt_vorn_core_download_init(void);
int valt_vorn_core_download_start(void);
int valt_vorn_core_download_reset(void);

/* Queues a download of the file to the target; scheduled null: due now.
 * 0 once queued; -503 unless started; -502 null target or file; -507 no
 * memory; -500 the post failed.  Refusals found later are logged only. */
int valt_vorn_core_download_schedule_target(const vorn_core_target_id *target, const file_identifier *file,
                                            uint8_t force_reboot, const vorn_core_timestamp *scheduled);
/* Registers an uploaded file on the manager's thread: the registration's
 * result (vorn_core_download_register_file), or -503, -502, -507, -500. */
int valt_vorn_core_download_register_ftp_file(const vorn_core_download_ftp_file *file);
/* Queues a check for due downloads: 0, -503, or -500. */
int valt_vorn_core_download_check_target_is_due(void);
/* -503 when the manager does not exist; else that of the common registration. */
int valt_vorn_core_download_register_callback(vorn_core_callback_function callback, void *key, uint32_t mask);
/* -503 when the manager does not exist; -502 null state. */
int valt_vorn_core_download_get_state(uint32_t *state);

#endif
