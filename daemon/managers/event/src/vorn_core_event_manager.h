/* The record of the event manager, its workers and queue entries, for its
 * own code and its tests. */
#ifndef VORN_CORE_EVENT_MANAGER_H
#define VORN_CORE_EVENT_MANAGER_H

#include <stdint.h>

#include <chrono>

#include "valt_vorn_dalocl.h"
#include "vorn_core_common.h"
#include "vorn_core_database.h"

struct vorn_core_event_manager;

/* One worker.  Init fills the slot before the worker's thread starts and
 * reset releases it after the thread has ended; in between only the worker
 * writes it (count atomically, so that others may read it). */
typedef struct vorn_core_event_slave {
    vorn_core_event_manager *manager; /* null: an empty slot, with no thread and no connection */
    uint32_t index;                   /* its bit in the slave state group is 1 << index */
    vorn_core_database_connection *connection;
    valt_rtos_handle thread;
    uint32_t count;    /* events processed, handed on or failed */
    double average_ms; /* running average of their processing time */
    uint64_t busy_ns;  /* their processing time, summed (atomically) */
} vorn_core_event_slave;

typedef struct vorn_core_event_manager {
    vorn_core_manager header; /* first */
    uint32_t num_slave_threads; /* from the configuration */
    vorn_core_event_slave *slaves;
    valt_rtos_handle slave_state; /* bit i set: worker i is not running */
    vorn_core_database_connection *connection; /* taken at init, the manager thread's */
    valt_vorn_dalocl_handle handle;            /* opened at start; the workers' device requests go through it */
    uint8_t handle_open;
    uint8_t registered;                        /* the device event callback is registered on the handle */
    valt_rtos_handle timer;
    valt_rtos_handle queue; /* "event_queue": vorn_core_event_queue_entry pointers */
    /* Device events the intake dropped (no memory, queue full), touched only
     * through atomic operations: whoever waits for a burst to be done can
     * count them without reading the log. */
    uint32_t lost_events;
    /* The workers' reverse look-ups of the senders' addresses, their time
     * summed (atomically): a benchmark's breakdown reads it. */
    uint64_t lookup_ns;
} vorn_core_event_manager;

/* Device events the workers have finished so far, and those the intake
 * dropped; readable from any thread while the manager runs. */
uint32_t vorn_core_event_events_finished(const vorn_core_event_manager *manager);
uint32_t vorn_core_event_events_lost(const vorn_core_event_manager *manager);
/* The workers' time processing them, summed over the workers, and of it
 * their reverse look-ups, in seconds. */
double vorn_core_event_busy_seconds(const vorn_core_event_manager *manager);
double vorn_core_event_lookup_seconds(const vorn_core_event_manager *manager);

/* Adds the time since began to *sum_ns, atomically. */
inline void vorn_core_event_add_elapsed(uint64_t *sum_ns, std::chrono::steady_clock::time_point began)
{
    const auto elapsed = std::chrono::steady_clock::now() - began;
    __atomic_add_fetch(sum_ns, static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()),
                       __ATOMIC_RELAXED);
}

/* A device event on its way from the library's thread to a worker, or a
 * worker's stop request.  The entry and its copy of the record belong to
 * whoever holds the entry: the intake until the queue took it, then the
 * queue, then the worker that took it off. */
typedef struct vorn_core_event_queue_entry {
    uint32_t source;   /* the library's word, kept as delivered */
    uint32_t class_id; /* 1 << code_id */
    uint32_t code_id;  /* the event's index */
    void *data;        /* the entry's own copy of the event record */
    uint32_t size;     /* its length in bytes */
    uint8_t stop;      /* 1: a stop request for one worker, without data */
} vorn_core_event_queue_entry;

/* Processes one device event on the caller's thread with its connection,
 * and frees the entry and its record copy whatever the outcome.  0 or -500
 * (logged). */
int vorn_core_event_process_dalocl_event(vorn_core_event_manager *manager, vorn_core_event_queue_entry *entry,
                                         vorn_core_database_connection *connection);

#endif
