/* Step cost counters: how often each thread of the process ran a step (a device request, an SQL
 * statement, a commit, a log line, a manager's message) and the wall time it spent in it, for the
 * benchmarks to break a figure down by.  Counting is off until a program switches it on; while
 * off, a step costs one load of a flag.  Safe from every thread; the library is shared, so the
 * daemon, the device library and the connection layer count into the same table. */
#ifndef VALT_VORN_COST_H
#define VALT_VORN_COST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The steps. */
#define VALT_VORN_COST_MESSAGE 0u        /* a manager thread handling one message, its commit included */
#define VALT_VORN_COST_IDLE 1u           /* a manager thread waiting for a message, none queued */
#define VALT_VORN_COST_DEVICE_REQUEST 2u /* one device request through the device library */
#define VALT_VORN_COST_CONNECT 3u        /* opening a device connection: TCP connect and TLS handshake */
#define VALT_VORN_COST_SEND 4u           /* writing to a device */
#define VALT_VORN_COST_RECEIVE 5u        /* reading from a device, the wait for its answer included */
#define VALT_VORN_COST_CLOSE 6u          /* closing a device connection, its TLS close included */
#define VALT_VORN_COST_NAME_LOOKUP 7u    /* resolving a host name, or looking up an address's name */
#define VALT_VORN_COST_STATEMENT 8u      /* executing one SQL statement */
#define VALT_VORN_COST_COMMIT 9u         /* ending a transaction (commit or rollback) */
#define VALT_VORN_COST_LOG_LINE 10u      /* formatting and writing one log line */
#define VALT_VORN_COST_STEPS 11u

#define VALT_VORN_COST_NAME_SIZE 16u
/* Threads with counters of their own; later ones share the last entry, named "(others)". */
#define VALT_VORN_COST_THREADS 512u

typedef struct valt_vorn_cost_thread {
    char name[VALT_VORN_COST_NAME_SIZE]; /* the thread's name when it first counted */
    uint64_t count[VALT_VORN_COST_STEPS];
    uint64_t ns[VALT_VORN_COST_STEPS]; /* wall time */
} valt_vorn_cost_thread;

/* Counting on (1) or off (0); the totals stay. */
void valt_vorn_cost_enable(uint8_t on);
/* The start of a step of the calling thread: the monotonic clock in ns, or 0 while counting is off
 * (or for a step out of range). Until its end the step is open: a reading counts its time so far. */
uint64_t valt_vorn_cost_start(uint32_t step);
/* Counts one step of the calling thread begun at started (its valt_vorn_cost_start); nothing for 0. */
void valt_vorn_cost_end(uint32_t step, uint64_t started);
/* Copies the totals of up to room threads, in the order they first counted, into threads (may be
 * null when room is 0), the time so far of their open steps included (their count is not, until they
 * end: a difference of two readings holds the wall time spent in between exactly); answers how many
 * threads have counted. */
uint32_t valt_vorn_cost_read(valt_vorn_cost_thread *threads, uint32_t room);
/* The name of a step ("device request"), or "" for none. */
const char *valt_vorn_cost_step_name(uint32_t step);

#ifdef __cplusplus
}

/* Counts the step from its construction to its end. */
class valt_vorn_cost_scope {
public:
    explicit valt_vorn_cost_scope(uint32_t step) : step_(step), started_(valt_vorn_cost_start(step)) {}
    ~valt_vorn_cost_scope() { valt_vorn_cost_end(step_, started_); }
    valt_vorn_cost_scope(const valt_vorn_cost_scope &) = delete;
    valt_vorn_cost_scope &operator=(const valt_vorn_cost_scope &) = delete;

private:
    uint32_t step_;
    uint64_t started_;
};
#endif

#endif
