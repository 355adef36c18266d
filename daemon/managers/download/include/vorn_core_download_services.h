/* What the download manager offers the lockdown manager and the service
 * handlers through the frame's services (vorn_core_frame.h): a caller that
 * finds it absent or reset gets -503. */
#ifndef VORN_CORE_DOWNLOAD_SERVICES_H
#define VORN_CORE_DOWNLOAD_SERVICES_H

#include <stdint.h>

#include "valt_vorn_core_database_download.h"
#include "vorn_core_database.h"
#include "vorn_core_frame.h"

/* The event the manager's callbacks are invoked with when a download ends
 * (register with vorn_core_frame_register_callback(VORN_CORE_MANAGER_DOWNLOAD,
 * callback, key, VORN_CORE_DOWNLOAD_EVENT_COMPLETE)); the data is a
 * vorn_core_download_complete_event, which the callback copies. */
#define VORN_CORE_DOWNLOAD_EVENT_COMPLETE 0x80000u

/* How a download ended: 0 done; -500 failed; -504 timed out or the device
 * did not answer; -510 the target is unknown to identification. */
typedef struct vorn_core_download_complete_event {
    vorn_core_target_id target;
    file_identifier file;
    int32_t result;
} vorn_core_download_complete_event;

struct vorn_core_download_services {
    static constexpr uint32_t manager_id = VORN_CORE_MANAGER_DOWNLOAD;
    /* valt_vorn_core_download_schedule_target: queues a download of the file
     * to the target; scheduled null: as soon as a slot is free. */
    int (*schedule_target)(const vorn_core_target_id *target, const file_identifier *file, uint8_t force_reboot,
                           const vorn_core_timestamp *scheduled);
    /* valt_vorn_core_download_register_ftp_file: registers an uploaded file
     * on the manager's thread and answers the registration's result. */
    int (*register_ftp_file)(const vorn_core_download_ftp_file *file);
    /* valt_vorn_core_download_check_target_is_due: starts the due downloads. */
    int (*check_target_is_due)(void);
};

#endif
