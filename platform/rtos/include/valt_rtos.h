/* Operating-system abstraction: memory, mutexes, semaphores, pointer queues,
 * event-flag groups, threads, timers and a millisecond clock.
 *
 * Every operation returns 0 or a result code of valt_vorn_result.h; -504 is
 * the answer of a zero timeout that found nothing.  Timeout -1 waits without
 * limit, 0 never waits, other values are milliseconds (below -1: -501).
 * A null handle or out-pointer gives -502, a handle of another kind -501.
 * A waiter may delete an object as soon as another thread's put or set has
 * woken it. */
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
 * thread other than the one that took it; put on a free mutex gives -503. */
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
 * 4; whatever it says, one item is one pointer (sizeof(void *)): put reads a
 * pointer at item, get writes one there and sets *size to sizeof(void *). */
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

/* 32-bit event-flag groups.  valt_rtos_event_set (flags 0) is
 * async-signal-safe.  event_get writes to *seen the group's bits as it found
 * them when the wait ended (before clearing), also on -504. */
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
/* Reclaims a thread that has left (or is leaving) its entry function: from
 * another thread it waits until the thread has left; called by the thread
 * itself it lets the thread go, and its record is freed as it leaves.
 * The priority is accepted and not applied. */
int valt_rtos_thread_delete(valt_rtos_handle handle);
int valt_rtos_thread_is_current(valt_rtos_handle handle, uint8_t *is_current);

/* Time: monotonic milliseconds since an arbitrary start, wrapping at 2^32.
 *
 * The abstraction's time may run faster than real time, so that tests pass
 * the system's minute-long periods in a second: at time scale S, S of its
 * milliseconds pass in each real millisecond.  Timers, the time-outs of every
 * wait and the clock of valt_rtos_time_get follow the scale alike (a 60000 ms
 * timer at scale 60 fires one real second after its activation, and the
 * clock has moved on 60000 meanwhile).  The scale is 1 unless the environment
 * variable VORN_RTOS_TIME_SCALE holds a whole number from 1 to
 * VALT_RTOS_TIME_SCALE_MAX when the process first uses the abstraction's time
 * (any other value leaves 1).  set_scale changes it: -501 outside that range;
 * a change applies to waits and timer periods that start after it, and the
 * clock stays monotonic across it. */
#define VALT_RTOS_TIME_SCALE_MAX 100000u
typedef struct valt_rtos_time_value {
    uint32_t value;    /* seconds in, ticks out */
    uint32_t reserved; /* 0 */
} valt_rtos_time_value;

uint32_t valt_rtos_time_get(void);
/* Replaces the seconds in time->value with the ticks (milliseconds) of that
 * duration; -501 when the result does not fit 32 bits. */
int valt_rtos_time_calc_ticks(valt_rtos_time_value *time);
uint32_t valt_rtos_time_get_scale(void);
int valt_rtos_time_set_scale(uint32_t scale);

/* Timers: created inactive; period 0 fires once (and is inactive again);
 * expiry(argument) runs on the abstraction's timer thread, one expiry at a
 * time.  activate of an active timer and change of an active timer give
 * -503.  deactivate stops further expiries (one already running finishes).
 * delete waits for an expiry that is running, and no expiry runs after it
 * returns; an expiry may delete its own timer. */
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
