/* Database operations of the download manager: the registration of firmware
 * and OSD logo files, and the queue of downloads, one row per target and
 * file: waiting (neither started nor completed), active (started), completed
 * (both), cancelled (completed without having been started). */
#ifndef VALT_VORN_CORE_DATABASE_DOWNLOAD_H
#define VALT_VORN_CORE_DATABASE_DOWNLOAD_H

#include <stdint.h>

#include "vorn_core_database.h"

#define VORN_CORE_DOWNLOAD_TEXT_SIZE 256

/* A registered file, found by its path and name. */
typedef struct file_identifier {
    char path[VORN_CORE_DOWNLOAD_TEXT_SIZE];
    char filename[VORN_CORE_DOWNLOAD_TEXT_SIZE];
} file_identifier;

/* What a firmware file is: its version ("%d.%d.%d") and the processor class
 * it is for (an enum_value of "target_processor_class_type"). */
typedef struct firmware_file_id {
    char version[VORN_CORE_DOWNLOAD_TEXT_SIZE];
    int32_t device_id;
} firmware_file_id;

/* A file to download and its type (0 firmware, 1 OSD logo). */
typedef struct vorn_core_download_ftp_file {
    file_identifier ftp_file_identifier;
    int32_t type;
} vorn_core_download_ftp_file;

/* The state of one download row, each 1 or 0. */
typedef struct vorn_core_download_target_status {
    uint8_t active;
    uint8_t cancelled;
    uint8_t completed;
} vorn_core_download_target_status;

/* Texts of more than 255 characters are refused with -501 by every operation. */

/* Registers an uploaded file that has a row of its path and name; -500 when
 * it has none.  Writes the row's id. */
int valt_vorn_core_database_register_download_manager_ftp_file(vorn_core_database_connection *connection,
                                                               const file_identifier *file,
                                                               const firmware_file_id *firmware,
                                                               uint32_t *file_registration_id);
/* Adds the row of a firmware sub-file split from the combined file parent_id. */
int valt_vorn_core_database_register_download_manager_ftp_sub_firmware_file(vorn_core_database_connection *connection,
                                                                            const file_identifier *file,
                                                                            const firmware_file_id *firmware,
                                                                            uint32_t parent_id);
/* Schedules a download of the file for the target; scheduled may be null. */
int valt_vorn_core_database_add_download_manager_target(vorn_core_database_connection *connection,
                                                        const vorn_core_target_id *target_id,
                                                        const file_identifier *file, uint8_t force_reboot,
                                                        const vorn_core_timestamp *scheduled);
/* -510 when the target has no download of the file. */
int valt_vorn_core_database_get_download_manager_target_state(vorn_core_database_connection *connection,
                                                              const vorn_core_target_id *target_id,
                                                              const file_identifier *file,
                                                              vorn_core_download_target_status *status);
/* Makes every running download waiting again (at start). */
int valt_vorn_core_database_set_download_manager_active_targets_inactive(vorn_core_database_connection *connection);
/* The earliest due waiting download of a target without a running one; -510 when none. */
int valt_vorn_core_database_get_download_manager_next_target(vorn_core_database_connection *connection,
                                                             vorn_core_target_id *target_id,
                                                             vorn_core_download_ftp_file *ftp_file,
                                                             uint8_t *force_reboot);
/* Starts the waiting download of the target and file (a row in another state is left alone). */
int valt_vorn_core_database_set_download_manager_target_started(vorn_core_database_connection *connection,
                                                                const vorn_core_target_id *target_id,
                                                                const file_identifier *file);
/* Completes the running download of the target and file with its result code. */
int valt_vorn_core_database_set_download_manager_target_completed(vorn_core_database_connection *connection,
                                                                  const vorn_core_target_id *target_id,
                                                                  const file_identifier *file, int32_t result_code);
/* Deletes downloads completed more than the "Download Manager" target_lifetime ago. */
int valt_vorn_core_database_delete_download_manager_expired_targets(vorn_core_database_connection *connection);

#endif
