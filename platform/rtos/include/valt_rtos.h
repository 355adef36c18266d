/* Operating-system abstraction: memory, mutexes, semaphores, pointer queues,
 * event-flag groups, threads, timers and a millisecond clock.
 *
 * Every operation returns 0 or a result code of valt_vorn_result.h; -504 is
 * the answer of a zero timeout that found nothing.  Timeout -1 waits without
 * limit, 0 never waits, other values are milliseconds. */
#ifndef VALT_RTOS_H
#define VALT_RTOS_H

#include <stddef.h>
#include <stdint.h>

#include "valt_vorn_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handle of any object of the abstraction; 0 is no object. */
typedef uintptr_t valt_rtos_handle;

#define VALT_RTOS_WAIT_FOREVER (-1)
#define VALT_RTOS_NO_WAIT 0

/* valt_rtos_event_get options */
#define VALT_RTOS_EVENT_CLEAR 1u /* clear the bits that satisfied the wait */
#define VALT_RTOS_EVENT_ALL 2u   /* wait for all requested bits, not any */

/* Memory: null on failure; not zeroed; free accepts null, on any thread. */
void *valt_rtos_mem_alloc(size_t size);
void valt_rtos_mem_free(void *ptr);
void *valt_rtos_mem_set(void *dst, int value, size_t size);
void *valt_rtos_mem_cpy(void *dst, const void *src, size_t size);

/* Mutexes behave as binary semaphores: get with timeout 0 answers -504
 * whenever the mutex is held (also by the caller), and put may come from a
 * thread other than the one that took it. */
int valt_rtos_mutex_create(valt_rtos_handle *handle, const char *name, uint32_t flags);
int valt_rtos_mutex_get(valt_rtos_handle handle, int32_t timeout);
int valt_rtos_mutex_put(valt_rtos_handle handle);
int valt_rtos_mutex_delete(valt_rtos_handle handle);

/* Counting semaphores. */
int valt_rtos_sem_create(valt_rtos_handle *handle, const char *name, uint32_t count);
int valt_rtos_sem_get(valt_rtos_handle handle, int32_t timeout);
int valt_rtos_sem_put(valt_rtos_handle handle);
int valt_rtos_sem_delete(valt_rtos_handle handle);

/* FIFO queues of pointer-sized items.  item_size is the callers' historical
 * 4; whatever it says, one item is one pointer (sizeof(void *)). */
int valt_rtos_queue_create(valt_rtos_handle *handle, const char *name, uint32_t item_size,
                           uint32_t capacity);
int valt_rtos_queue_put(valt_rtos_handle handle, const void *item, uint32_t item_size,
                        int32_t timeout);
int valt_rtos_queue_front_put(valt_rtos_handle handle, const void *item, uint32_t item_size,
                              int32_t timeout);
int valt_rtos_queue_get(valt_rtos_handle handle, void *item, uint32_t item_size, uint32_t *size,
                        int32_t timeout);
int valt_rtos_queue_num_msgs(valt_rtos_handle handle, uint32_t *count);
int valt_rtos_queue_delete(valt_rtos_handle handle); /* frees nothing the items point to */

/* 32-bit event-flag groups.  valt_rtos_event_set is async-signal-safe. */
int valt_rtos_event_create(valt_rtos_handle *handle, const char *name);
int valt_rtos_event_set(valt_rtos_handle handle, uint32_t bits, uint32_t flags);
int valt_rtos_event_get(valt_rtos_handle handle, uint32_t bits, uint32_t option, uint32_t *seen,
                        int32_t timeout);
int valt_rtos_event_delete(valt_rtos_handle handle);

/* Threads: start at once and run entry(argument).  The stack size is a
 * minimum; the abstraction never gives a thread less than 256 KiB. */
typedef void (*valt_rtos_thread_entry)(void *argument);
typedef struct valt_rtos_thread_params {
    const char *name;
    uint32_t priority;   /* 15 throughout the system */
    uint32_t stack_size; /* bytes */
    valt_rtos_thread_entry entry;
    void *argument;
    uint32_t reserved[2]; /* 0 */
} valt_rtos_thread_params;

int valt_rtos_thread_create(valt_rtos_handle *handle, const valt_rtos_thread_params *params);
/* Reclaims a thread that has left (or is leaving) its entry function. */
int valt_rtos_thread_delete(valt_rtos_handle handle);
int valt_rtos_thread_is_current(valt_rtos_handle handle, uint8_t *is_current);

/* Time: monotonic milliseconds since an arbitrary start, wrapping at 2^32. */
typedef struct valt_rtos_time_value {
    uint32_t value;    /* seconds in, ticks out */
    uint32_t reserved; /* 0 */
} valt_rtos_time_value;

uint32_t valt_rtos_time_get(void);
/* Replaces the seconds in time->value with the ticks (milliseconds) of that
 * duration; -501 when the result does not fit 32 bits. */
int valt_rtos_time_calc_ticks(valt_rtos_time_value *time);

/* Timers: created inactive; period 0 fires once; expiry(argument) runs on a
 * thread of the abstraction.  change only on an inactive timer.  delete waits
 * for an expiry that is running, and no expiry runs after it returns. */
typedef void (*valt_rtos_timer_expiry)(void *argument);
typedef struct valt_rtos_timer_params {
    const char *name;
    valt_rtos_timer_expiry expiry;
    void *argument;
    uint32_t initial; /* milliseconds to the first expiry */
    uint32_t period;  /* milliseconds between expiries; 0 one-shot */
    uint32_t reserved; /* 0 */
} valt_rtos_timer_params;

int valt_rtos_timer_create(valt_rtos_handle *handle, const valt_rtos_timer_params *params);
int valt_rtos_timer_activate(valt_rtos_handle handle);
int valt_rtos_timer_deactivate(valt_rtos_handle handle);
int valt_rtos_timer_change(valt_rtos_handle handle, uint32_t initial, uint32_t period);
int valt_rtos_timer_delete(valt_rtos_handle handle);

#ifdef __cplusplus
}
#endif

#endif
