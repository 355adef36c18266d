/* The download manager's record and its running downloads, shared by its
 * life cycle (vorn_core_download_manager.cpp) and its download steps
 * (vorn_core_download_steps.cpp). */
#pragma once

#include <stdint.h>

#include "valt_vorn_dalocl.h"
#include "vorn_core_config.h"
#include "vorn_core_download.h"

namespace vorn_core_download {

/* What the "Download Manager" section stores. */
struct settings {
    uint32_t max_simultaneous_updates;
    uint32_t download_timeout; /* seconds */
    uint32_t max_retries;      /* attempts per download */
    char download_local_root[VORN_CORE_CONFIG_TEXT_SIZE];
    char download_ftp_root[VORN_CORE_CONFIG_TEXT_SIZE];
    char download_ftp_username[VORN_CORE_CONFIG_TEXT_SIZE];
    char download_ftp_password[VORN_CORE_CONFIG_TEXT_SIZE]; /* never logged */
};

/* The states of a running download. */
enum target_state : uint32_t {
    STATE_NOT_STARTED = 0,
    STATE_STARTED = 1,       /* an attempt is to be started */
    STATE_DOWNLOADING = 2,   /* the device fetches; waiting for its status or the timer */
    STATE_TIMER_EXPIRED = 3, /* the attempt ran out of time */
    STATE_DONE = 4,          /* the attempt ended */
};

struct manager;

/* One running download, from the check that started it to its completion;
 * only the manager thread touches it, except the timer expiry, which reads
 * manager, key and armed_turn. */
struct target_state_record {
    vorn_core_target_id target;
    char ip_address[VALT_VORN_DALOCL_STRING_SIZE];
    vorn_core_download_ftp_file file;
    uint32_t state;
    uint32_t retries_left;
    valt_rtos_handle timer; /* one-shot; 0 when it could not be made */
    uint8_t timed_out;
    uint8_t status_received;
    uint32_t status;
    uint8_t force_reboot;
    target_state_record *next;
    manager *owner;
    uint64_t key;        /* unique among the downloads of this manager's life */
    uint32_t turn;       /* of the latest step posted or timer armed */
    uint32_t armed_turn; /* the turn the timer was armed with; atomic */
};

struct manager {
    vorn_core_manager header; /* first */
    vorn_core_database_connection *connection;
    target_state_record *running; /* newest first */
    valt_rtos_handle update_semaphore;
    valt_vorn_dalocl_handle handle;
    uint8_t handle_open;
    uint8_t events_registered;
    valt_rtos_handle timer;
    uint64_t last_key;
    settings config;
};

/* The work of the messages; each returns 0 or -500 after logging. */
int restart(manager *m);
int add_target(manager *m, const vorn_core_download_schedule_request *request);
int check_target_due(manager *m);
int target_state_change(manager *m, const vorn_core_download_step *step);
int download_status_event(manager *m, const valt_vorn_dalocl_download_status_event *event);
int expire_targets(manager *m);

/* Posts a message without data to the manager: 0 or -500 after logging. */
int post(manager *m, uint32_t event, const char *function);

/* Ends every running download without a result, when the manager goes: its
 * timer deleted, its record freed (the rows stay started, and the restart of
 * the next start makes them due again). */
void release_running(manager *m);

/* The expiry of a download's timer (timer thread). */
void target_timer_expiry(void *argument);

} // namespace vorn_core_download
