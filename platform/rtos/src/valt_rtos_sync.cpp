/* Memory, mutexes, semaphores, pointer queues and event-flag groups. */
#include <sched.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "rtos_internal.h"

using namespace vorn_rtos;

namespace {

/* ---- mutexes and semaphores ----
 * A mutex is a semaphore of at most one unit, so whoever holds it may hand
 * it to another thread to put, and a second get fails even for the holder. */
struct sem_object {
    object head;
    std::mutex lock;
    std::condition_variable cv;
    uint32_t count;
    uint32_t max;
};

int sem_object_create(valt_rtos_handle *handle, kind tag, uint32_t count, uint32_t max)
{
    if (handle == nullptr)
        return VALT_ERR_NULL;
    sem_object *sem = new (std::nothrow) sem_object;
    if (sem == nullptr)
        return VALT_ERR_NO_MEMORY;
    sem->head.tag = tag;
    sem->count = count;
    sem->max = max;
    *handle = to_handle(sem);
    return VALT_OK;
}

int sem_object_get(valt_rtos_handle handle, kind tag, int32_t timeout)
{
    sem_object *sem = nullptr;
    int rc = lookup(handle, tag, sem);
    if (rc != VALT_OK)
        return rc;
    if (!timeout_valid(timeout))
        return VALT_ERR_INVALID;
    std::unique_lock<std::mutex> lock(sem->lock);
    rc = wait_ready(lock, sem->cv, timeout, [sem] { return sem->count > 0; });
    if (rc == VALT_OK)
        sem->count--;
    return rc;
}

int sem_object_put(valt_rtos_handle handle, kind tag)
{
    sem_object *sem = nullptr;
    int rc = lookup(handle, tag, sem);
    if (rc != VALT_OK)
        return rc;
    std::lock_guard<std::mutex> guard(sem->lock);
    if (sem->count == sem->max)
        return VALT_ERR_STATE; /* a free mutex, or a full semaphore */
    sem->count++;
    sem->cv.notify_one(); /* under the lock: the taker may delete the object next */
    return VALT_OK;
}

/* Deletion clears the kind first, so that a stale handle used later is
 * refused for as long as the memory has not been reused. */
template <typename T>
int object_delete(valt_rtos_handle handle, kind tag)
{
    T *obj = nullptr;
    int rc = lookup(handle, tag, obj);
    if (rc != VALT_OK)
        return rc;
    obj->head.tag = kind::none;
    delete obj;
    return VALT_OK;
}

/* ---- queues: a ring of pointers ---- */
struct queue_object {
    object head;
    std::mutex lock;
    std::condition_variable not_empty;
    std::condition_variable not_full;
    std::unique_ptr<void *[]> items;
    size_t capacity;
    size_t first;
    size_t count;
};

int queue_insert(valt_rtos_handle handle, const void *item, int32_t timeout, bool at_front)
{
    queue_object *queue = nullptr;
    int rc = lookup(handle, kind::queue, queue);
    if (rc != VALT_OK)
        return rc;
    if (item == nullptr)
        return VALT_ERR_NULL;
    if (!timeout_valid(timeout))
        return VALT_ERR_INVALID;
    void *value = nullptr;
    std::memcpy(&value, item, sizeof value);
    std::unique_lock<std::mutex> lock(queue->lock);
    rc = wait_ready(lock, queue->not_full, timeout, [queue] { return queue->count < queue->capacity; });
    if (rc != VALT_OK)
        return rc;
    if (at_front) {
        queue->first = (queue->first + queue->capacity - 1) % queue->capacity;
        queue->items[queue->first] = value;
    } else {
        queue->items[(queue->first + queue->count) % queue->capacity] = value;
    }
    queue->count++;
    queue->not_empty.notify_one();
    return VALT_OK;
}

/* ---- event-flag groups ----
 * Setting must work inside a signal handler, so it takes no lock and
 * allocates nothing: it ORs the bits in and posts the private semaphore of
 * every waiter that has claimed a slot.  A waiter claims its slot before it
 * looks at the bits; with both sides sequentially consistent, either the
 * waiter sees the new bits or the setter sees the claimed slot, so no
 * wake-up is lost.  Slots live as long as the group (an unclaimed slot may
 * hold stale posts, drained by its next waiter), and are added in blocks
 * that are never unlinked, so a setter can walk them at any moment. */
constexpr int slots_per_block = 4;

struct waiter_slot {
    std::atomic<uint32_t> used{0};
    sem_t wake;
};

struct slot_block {
    waiter_slot slots[slots_per_block];
    std::atomic<slot_block *> next{nullptr};

    slot_block()
    {
        for (waiter_slot &slot : slots)
            sem_init(&slot.wake, 0, 0);
    }
    ~slot_block()
    {
        for (waiter_slot &slot : slots)
            sem_destroy(&slot.wake);
    }
};

struct event_object {
    object head;
    std::atomic<uint32_t> bits{0};
    /* Sets still walking the slots.  A waiter may see its bits and delete the
     * group (a thread's last act is often to set its exit bit) while the
     * setter is still posting: delete waits for such setters to leave. */
    std::atomic<uint32_t> setters{0};
    slot_block slots;
};

static_assert(std::atomic<uint32_t>::is_always_lock_free, "event bits must be lock-free");
static_assert(std::atomic<slot_block *>::is_always_lock_free, "slot links must be lock-free");

waiter_slot *claim_in(slot_block *block)
{
    for (waiter_slot &slot : block->slots) {
        uint32_t expected = 0;
        if (slot.used.compare_exchange_strong(expected, 1))
            return &slot;
    }
    return nullptr;
}

waiter_slot *slot_claim(event_object *event)
{
    slot_block *block = &event->slots;
    for (;;) {
        if (waiter_slot *slot = claim_in(block))
            return slot;
        slot_block *next = block->next.load();
        if (next == nullptr) {
            slot_block *fresh = new (std::nothrow) slot_block;
            if (fresh == nullptr)
                return nullptr;
            fresh->slots[0].used.store(1);
            if (block->next.compare_exchange_strong(next, fresh))
                return &fresh->slots[0];
            delete fresh; /* another waiter linked one first: use that */
        }
        block = next;
    }
}

/* Takes the bits if the group satisfies the request; seen gets the bits
 * found, before any clearing. */
bool event_try(event_object *event, uint32_t bits, uint32_t option, uint32_t &seen)
{
    uint32_t current = event->bits.load();
    for (;;) {
        seen = current;
        const uint32_t hit = current & bits;
        const bool satisfied = (option & VALT_RTOS_EVENT_ALL) ? hit == bits : hit != 0;
        if (!satisfied)
            return false;
        if ((option & VALT_RTOS_EVENT_CLEAR) == 0)
            return true;
        if (event->bits.compare_exchange_weak(current, current & ~hit))
            return true;
    }
}

timespec monotonic_deadline(int32_t timeout)
{
    const int64_t wait = real_duration(static_cast<uint32_t>(timeout)).count();
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(wait / 1000000000LL);
    deadline.tv_nsec += static_cast<long>(wait % 1000000000LL);
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

/* One sleep on the slot: 0 when posted, else the errno (EINTR, ETIMEDOUT). */
int slot_sleep(waiter_slot *slot, bool forever, const timespec &deadline)
{
    int rc;
    if (forever) {
        rc = sem_wait(&slot->wake);
    } else {
#if defined(__SANITIZE_THREAD__)
        /* ThreadSanitizer runs a signal handler that arrives during a wait
         * only inside the waits it intercepts, and sem_clockwait is not one
         * of them: sleep on the wall clock for the monotonic time left. */
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        int64_t left = (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
        if (left <= 0)
            return ETIMEDOUT;
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        left += until.tv_nsec;
        until.tv_sec += static_cast<time_t>(left / 1000000000LL);
        until.tv_nsec = static_cast<long>(left % 1000000000LL);
        rc = sem_timedwait(&slot->wake, &until);
#else
        rc = sem_clockwait(&slot->wake, CLOCK_MONOTONIC, &deadline);
#endif
    }
    return rc == 0 ? 0 : errno;
}

/* The sleeping part of event_get: claim a slot, then look at the bits
 * before every sleep.  0, -504 or -507. */
int event_wait(event_object *event, uint32_t bits, uint32_t option, uint32_t &seen, int32_t timeout)
{
    waiter_slot *slot = slot_claim(event);
    if (slot == nullptr)
        return VALT_ERR_NO_MEMORY;
    while (sem_trywait(&slot->wake) == 0) {
        /* drop posts meant for an earlier waiter of this slot */
    }
    const bool forever = timeout == VALT_RTOS_WAIT_FOREVER;
    const timespec deadline = forever ? timespec{} : monotonic_deadline(timeout);
    int rc = VALT_OK;
    while (!event_try(event, bits, option, seen)) {
        if (slot_sleep(slot, forever, deadline) == ETIMEDOUT) {
            if (!event_try(event, bits, option, seen))
                rc = VALT_ERR_TIMEOUT;
            break;
        }
    }
    slot->used.store(0);
    return rc;
}

} // namespace

extern "C" {

/* ---- memory ---- */
void *valt_rtos_mem_alloc(size_t size)
{
    return std::malloc(size != 0 ? size : 1);
}

void valt_rtos_mem_free(void *ptr)
{
    std::free(ptr);
}

void *valt_rtos_mem_set(void *dst, int value, size_t size)
{
    return size != 0 ? std::memset(dst, value, size) : dst;
}

void *valt_rtos_mem_cpy(void *dst, const void *src, size_t size)
{
    return size != 0 ? std::memcpy(dst, src, size) : dst;
}

/* ---- mutexes ---- */
int valt_rtos_mutex_create(valt_rtos_handle *handle, const char *, uint32_t)
{
    return sem_object_create(handle, kind::mutex, 1, 1);
}

int valt_rtos_mutex_get(valt_rtos_handle handle, int32_t timeout)
{
    return sem_object_get(handle, kind::mutex, timeout);
}

int valt_rtos_mutex_put(valt_rtos_handle handle)
{
    return sem_object_put(handle, kind::mutex);
}

int valt_rtos_mutex_delete(valt_rtos_handle handle)
{
    return object_delete<sem_object>(handle, kind::mutex);
}

/* ---- semaphores ---- */
int valt_rtos_sem_create(valt_rtos_handle *handle, const char *, uint32_t count)
{
    return sem_object_create(handle, kind::sem, count, UINT32_MAX);
}

int valt_rtos_sem_get(valt_rtos_handle handle, int32_t timeout)
{
    return sem_object_get(handle, kind::sem, timeout);
}

int valt_rtos_sem_put(valt_rtos_handle handle)
{
    return sem_object_put(handle, kind::sem);
}

int valt_rtos_sem_delete(valt_rtos_handle handle)
{
    return object_delete<sem_object>(handle, kind::sem);
}

/* ---- queues ---- */
int valt_rtos_queue_create(valt_rtos_handle *handle, const char *, uint32_t, uint32_t capacity)
{
    if (handle == nullptr)
        return VALT_ERR_NULL;
    if (capacity == 0)
        return VALT_ERR_INVALID;
    std::unique_ptr<queue_object> queue(new (std::nothrow) queue_object);
    if (queue == nullptr)
        return VALT_ERR_NO_MEMORY;
    queue->items.reset(new (std::nothrow) void *[capacity]);
    if (queue->items == nullptr)
        return VALT_ERR_NO_MEMORY;
    queue->head.tag = kind::queue;
    queue->capacity = capacity;
    queue->first = 0;
    queue->count = 0;
    *handle = to_handle(queue.release());
    return VALT_OK;
}

int valt_rtos_queue_put(valt_rtos_handle handle, const void *item, uint32_t, int32_t timeout)
{
    return queue_insert(handle, item, timeout, false);
}

int valt_rtos_queue_front_put(valt_rtos_handle handle, const void *item, uint32_t, int32_t timeout)
{
    return queue_insert(handle, item, timeout, true);
}

int valt_rtos_queue_get(valt_rtos_handle handle, void *item, uint32_t, uint32_t *size, int32_t timeout)
{
    queue_object *queue = nullptr;
    int rc = lookup(handle, kind::queue, queue);
    if (rc != VALT_OK)
        return rc;
    if (item == nullptr || size == nullptr)
        return VALT_ERR_NULL;
    if (!timeout_valid(timeout))
        return VALT_ERR_INVALID;
    std::unique_lock<std::mutex> lock(queue->lock);
    rc = wait_ready(lock, queue->not_empty, timeout, [queue] { return queue->count > 0; });
    if (rc != VALT_OK)
        return rc;
    void *value = queue->items[queue->first];
    queue->first = (queue->first + 1) % queue->capacity;
    queue->count--;
    queue->not_full.notify_one();
    std::memcpy(item, &value, sizeof value);
    *size = sizeof value;
    return VALT_OK;
}

int valt_rtos_queue_num_msgs(valt_rtos_handle handle, uint32_t *count)
{
    queue_object *queue = nullptr;
    int rc = lookup(handle, kind::queue, queue);
    if (rc != VALT_OK)
        return rc;
    if (count == nullptr)
        return VALT_ERR_NULL;
    std::lock_guard<std::mutex> guard(queue->lock);
    *count = static_cast<uint32_t>(queue->count);
    return VALT_OK;
}

int valt_rtos_queue_delete(valt_rtos_handle handle)
{
    return object_delete<queue_object>(handle, kind::queue);
}

/* ---- event-flag groups ---- */
int valt_rtos_event_create(valt_rtos_handle *handle, const char *)
{
    if (handle == nullptr)
        return VALT_ERR_NULL;
    event_object *event = new (std::nothrow) event_object;
    if (event == nullptr)
        return VALT_ERR_NO_MEMORY;
    event->head.tag = kind::event;
    *handle = to_handle(event);
    return VALT_OK;
}

int valt_rtos_event_set(valt_rtos_handle handle, uint32_t bits, uint32_t)
{
    event_object *event = nullptr;
    int rc = lookup(handle, kind::event, event);
    if (rc != VALT_OK)
        return rc;
    event->setters.fetch_add(1);
    const uint32_t before = event->bits.fetch_or(bits);
    if ((before | bits) != before) { /* else no sleeping waiter can be satisfied now */
        const int saved_errno = errno;
        for (slot_block *block = &event->slots; block != nullptr; block = block->next.load())
            for (waiter_slot &slot : block->slots)
                if (slot.used.load() != 0)
                    sem_post(&slot.wake);
        errno = saved_errno;
    }
    event->setters.fetch_sub(1);
    return VALT_OK;
}

int valt_rtos_event_get(valt_rtos_handle handle, uint32_t bits, uint32_t option, uint32_t *seen,
                        int32_t timeout)
{
    event_object *event = nullptr;
    int rc = lookup(handle, kind::event, event);
    if (rc != VALT_OK)
        return rc;
    if (seen == nullptr)
        return VALT_ERR_NULL;
    if (bits == 0 || (option & ~(VALT_RTOS_EVENT_CLEAR | VALT_RTOS_EVENT_ALL)) != 0 ||
        !timeout_valid(timeout))
        return VALT_ERR_INVALID;
    uint32_t found = 0;
    rc = VALT_OK;
    if (!event_try(event, bits, option, found)) {
        rc = VALT_ERR_TIMEOUT;
        if (timeout != VALT_RTOS_NO_WAIT)
            rc = event_wait(event, bits, option, found, timeout);
    }
    *seen = found;
    return rc;
}

int valt_rtos_event_delete(valt_rtos_handle handle)
{
    event_object *event = nullptr;
    int rc = lookup(handle, kind::event, event);
    if (rc != VALT_OK)
        return rc;
    event->head.tag = kind::none;
    while (event->setters.load() != 0)
        sched_yield(); /* a setter has a few posts left, never a wait */
    for (slot_block *block = event->slots.next.load(); block != nullptr;) {
        slot_block *next = block->next.load();
        delete block;
        block = next;
    }
    delete event;
    return VALT_OK;
}

} // extern "C"
