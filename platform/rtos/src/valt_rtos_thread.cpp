/* Threads and timers. */
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "rtos_internal.h"

using namespace vorn_rtos;

namespace {

/* ---- threads ---- */
constexpr size_t min_stack_size = 256 * 1024;

enum thread_state : int { thread_running, thread_self_deleted, thread_exited };

struct thread_object {
    object head;
    pthread_t id;
    valt_rtos_thread_entry entry;
    void *argument;
    char name[16]; /* the kernel keeps 15 characters of a thread name */
    std::atomic<int> state;
};

thread_local thread_object *current_thread = nullptr;

void *thread_main(void *argument)
{
    thread_object *thread = static_cast<thread_object *>(argument);
    current_thread = thread;
    if (thread->name[0] != '\0')
        pthread_setname_np(pthread_self(), thread->name);
    thread->entry(thread->argument);
    /* A thread that deleted itself was detached; nobody else frees it. */
    if (thread->state.exchange(thread_exited) == thread_self_deleted)
        delete thread;
    return nullptr;
}

size_t stack_size_for(uint32_t requested)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t size = std::max<size_t>({requested, min_stack_size, static_cast<size_t>(PTHREAD_STACK_MIN)});
    return (size + page - 1) / page * page;
}

/* ---- timers ----
 * One service thread runs every expiry, one at a time, without the service
 * lock held, so an expiry may use any timer operation.  A timer that is due
 * leaves the active list (one-shot) or moves on by its period before its
 * expiry runs; deactivate and delete take it off the list, so nothing of it
 * starts afterwards, and delete also waits for an expiry already running. */
using steady = std::chrono::steady_clock;

struct timer_object {
    object head;
    valt_rtos_timer_expiry expiry;
    void *argument;
    uint32_t initial;
    uint32_t period;
    bool active;
    bool running;
    bool deleted; /* deleted by its own running expiry: the service frees it */
    steady::time_point due;
};

struct timer_service {
    std::mutex lock;
    std::condition_variable wake; /* the active list changed */
    std::condition_variable idle; /* an expiry has returned */
    std::vector<timer_object *> active;
    bool started = false;
};

thread_local bool on_timer_service = false;

/* Never destroyed: the service thread runs until the process ends. */
timer_service &service()
{
    static timer_service *instance = new timer_service;
    return *instance;
}

void unlist(timer_service &svc, timer_object *timer)
{
    if (!timer->active)
        return;
    svc.active.erase(std::find(svc.active.begin(), svc.active.end(), timer));
    timer->active = false;
}

void *timer_service_main(void *)
{
    on_timer_service = true;
    pthread_setname_np(pthread_self(), "valt_rtos_timer");
    timer_service &svc = service();
    std::unique_lock<std::mutex> lock(svc.lock);
    for (;;) {
        if (svc.active.empty()) {
            svc.wake.wait(lock);
            continue;
        }
        timer_object *timer = *std::min_element(
            svc.active.begin(), svc.active.end(),
            [](const timer_object *a, const timer_object *b) { return a->due < b->due; });
        const steady::time_point now = steady::now();
        if (timer->due > now) {
            // The condition variable reads its deadline again after waking; the timer may have
            // been deleted by then, so it must not be a reference into the timer.
            const steady::time_point due = timer->due;
            svc.wake.wait_until(lock, due);
            continue;
        }
        if (timer->period == 0) {
            unlist(svc, timer);
        } else {
            /* Keep the rhythm, but skip the expiries a late clock has missed. */
            const steady::duration period = real_duration(timer->period);
            timer->due += period;
            if (timer->due <= now)
                timer->due = now + period;
        }
        timer->running = true;
        lock.unlock();
        timer->expiry(timer->argument);
        lock.lock();
        timer->running = false;
        if (timer->deleted)
            delete timer;
        else
            svc.idle.notify_all();
    }
    return nullptr;
}

/* Starts the service thread on first use, with every signal blocked so that
 * process signals go to the threads that expect them. */
int timer_service_start(timer_service &svc)
{
    if (svc.started)
        return VALT_OK;
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, stack_size_for(0));
    pthread_t id;
    const int err = pthread_create(&id, &attr, timer_service_main, nullptr);
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (err != 0)
        return VALT_ERR_FAILURE;
    svc.started = true;
    return VALT_OK;
}

/* Runs body(service, timer, lock) with the service lock held, once the
 * handle has been checked under that lock. */
template <typename Body>
int with_timer(valt_rtos_handle handle, Body body)
{
    timer_service &svc = service();
    std::unique_lock<std::mutex> lock(svc.lock);
    timer_object *timer = nullptr;
    int rc = lookup(handle, kind::timer, timer);
    return rc != VALT_OK ? rc : body(svc, timer, lock);
}

} // namespace

extern "C" {

/* ---- threads ---- */
int valt_rtos_thread_create(valt_rtos_handle *handle, const valt_rtos_thread_params *params)
{
    if (handle == nullptr || params == nullptr || params->entry == nullptr)
        return VALT_ERR_NULL;
    thread_object *thread = new (std::nothrow) thread_object;
    if (thread == nullptr)
        return VALT_ERR_NO_MEMORY;
    thread->head.tag = kind::thread;
    thread->entry = params->entry;
    thread->argument = params->argument;
    thread->name[0] = '\0';
    if (params->name != nullptr) {
        std::strncpy(thread->name, params->name, sizeof thread->name - 1);
        thread->name[sizeof thread->name - 1] = '\0';
    }
    thread->state.store(thread_running);
    /* The priority is not applied: real-time classes need privileges the
     * daemon does not have, and every thread of the system asks the same. */
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int err = pthread_attr_setstacksize(&attr, stack_size_for(params->stack_size));
    if (err == 0)
        err = pthread_create(&thread->id, &attr, thread_main, thread);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        delete thread;
        return err == EAGAIN || err == ENOMEM ? VALT_ERR_NO_MEMORY : VALT_ERR_FAILURE;
    }
    *handle = to_handle(thread);
    return VALT_OK;
}

int valt_rtos_thread_delete(valt_rtos_handle handle)
{
    thread_object *thread = nullptr;
    int rc = lookup(handle, kind::thread, thread);
    if (rc != VALT_OK)
        return rc;
    thread->head.tag = kind::none;
    if (thread == current_thread) {
        /* A thread cannot join itself: let it go, it frees its record on leaving. */
        pthread_detach(pthread_self());
        thread->state.store(thread_self_deleted);
        return VALT_OK;
    }
    if (pthread_join(thread->id, nullptr) != 0) {
        thread->head.tag = kind::thread;
        return VALT_ERR_FAILURE;
    }
    delete thread;
    return VALT_OK;
}

int valt_rtos_thread_is_current(valt_rtos_handle handle, uint8_t *is_current)
{
    thread_object *thread = nullptr;
    int rc = lookup(handle, kind::thread, thread);
    if (rc != VALT_OK)
        return rc;
    if (is_current == nullptr)
        return VALT_ERR_NULL;
    *is_current = thread == current_thread ? 1 : 0;
    return VALT_OK;
}

/* ---- timers ---- */
int valt_rtos_timer_create(valt_rtos_handle *handle, const valt_rtos_timer_params *params)
{
    if (handle == nullptr || params == nullptr || params->expiry == nullptr)
        return VALT_ERR_NULL;
    timer_service &svc = service();
    std::lock_guard<std::mutex> guard(svc.lock);
    int rc = timer_service_start(svc);
    if (rc != VALT_OK)
        return rc;
    timer_object *timer = new (std::nothrow) timer_object;
    if (timer == nullptr)
        return VALT_ERR_NO_MEMORY;
    timer->head.tag = kind::timer;
    timer->expiry = params->expiry;
    timer->argument = params->argument;
    timer->initial = params->initial;
    timer->period = params->period;
    timer->active = false;
    timer->running = false;
    timer->deleted = false;
    *handle = to_handle(timer);
    return VALT_OK;
}

int valt_rtos_timer_activate(valt_rtos_handle handle)
{
    return with_timer(handle, [](timer_service &svc, timer_object *timer, std::unique_lock<std::mutex> &) {
        if (timer->active)
            return VALT_ERR_STATE;
        timer->due = steady::now() + real_duration(timer->initial);
        svc.active.push_back(timer);
        timer->active = true;
        svc.wake.notify_one();
        return VALT_OK;
    });
}

int valt_rtos_timer_deactivate(valt_rtos_handle handle)
{
    return with_timer(handle, [](timer_service &svc, timer_object *timer, std::unique_lock<std::mutex> &) {
        unlist(svc, timer);
        return VALT_OK;
    });
}

int valt_rtos_timer_change(valt_rtos_handle handle, uint32_t initial, uint32_t period)
{
    return with_timer(handle, [=](timer_service &, timer_object *timer, std::unique_lock<std::mutex> &) {
        if (timer->active)
            return VALT_ERR_STATE;
        timer->initial = initial;
        timer->period = period;
        return VALT_OK;
    });
}

int valt_rtos_timer_delete(valt_rtos_handle handle)
{
    return with_timer(handle, [](timer_service &svc, timer_object *timer, std::unique_lock<std::mutex> &lock) {
        timer->head.tag = kind::none;
        unlist(svc, timer);
        if (timer->running && on_timer_service) {
            /* Its own expiry deletes it: the service frees it once the expiry returns. */
            timer->deleted = true;
            return VALT_OK;
        }
        svc.idle.wait(lock, [timer] { return !timer->running; });
        delete timer;
        return VALT_OK;
    });
}

} // extern "C"
