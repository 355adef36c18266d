/* The event manager on the manager frame: its record and configuration
 * section, the intake of device events from the library's thread into the
 * manager's queue, the worker threads that take them off, the address
 * notices of its own thread and the entry points. */
#include "vorn_core_event.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "vorn_core_device_link.h"
#include "vorn_core_event_manager.h"
#include "vorn_core_event_services.h"

namespace {

/* One row, num_slave_threads: a worker count that the slave state group can
 * represent.  0 would leave every event queued for ever. */
const vorn_core_config_entry section_entries[] = {
    {"num_slave_threads", VORN_CORE_CONFIG_UNSIGNED, 1, VORN_CORE_EVENT_MAX_SLAVE_THREADS, 0, true},
};
// The range 1 to 31 in the entries is what all_slaves_mask and the shift by slave index in
// slave_thread rely on, so a higher limit needs a wider state group as well as a new constant.
const vorn_core_config_section section =
    VORN_CORE_CONFIG_SECTION(VORN_CORE_MANAGER_EVENT, "Event Manager", "vorn_core_event_init_get_configuration",
                             section_entries, VORN_CORE_CONFIG_REFUSE_REPEATS);

constexpr uint32_t kStackSize = 0x4000;
constexpr uint32_t kPriority = 15;

uint32_t all_slaves_mask(const vorn_core_event_manager *manager)
{
    // The lowest num_slave_threads bits, one for each worker: 4 workers give 0xF, 31 give
    // 0x7FFFFFFF. A count of 32 would shift by the full width of the type, which C++ leaves
    // undefined.
    return (1u << manager->num_slave_threads) - 1u;
}

void free_entry(vorn_core_event_queue_entry *entry)
{
    // Entry and data are separate allocations, and the pointer to the data lives in the entry, so
    // the data has to go first.
    valt_rtos_mem_free(entry->data);
    valt_rtos_mem_free(entry);
}

/* ---- intake ----------------------------------------------------------------------------------- */

void count_lost(vorn_core_event_manager *manager)
{
    // Relaxed order is enough because the number stands alone: no reader concludes from it that
    // other memory has been written.
    __atomic_add_fetch(&manager->lost_events, 1u, __ATOMIC_RELAXED);
}

/* Runs on the library's event thread: copies and queues, never waits.  Every
 * event it cannot queue is logged and counted. */
void dalocl_event_cback(void *user, uint32_t source, uint32_t class_id, uint32_t code_id, void *record,
                        uint32_t size)
{
    const char *const function = "vorn_core_event_dalocl_event_cback";
    auto *manager = static_cast<vorn_core_event_manager *>(user);
    if (record == nullptr || size == 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: received event without data, event lost", function);
        count_lost(manager);
        return;
    }
    auto *entry = static_cast<vorn_core_event_queue_entry *>(valt_rtos_mem_alloc(sizeof(vorn_core_event_queue_entry)));
    if (entry == nullptr) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_NO_MEMORY, "%s: could not allocate event message memory, event lost",
                      function);
        count_lost(manager);
        return;
    }
    std::memset(entry, 0, sizeof *entry);
    entry->source = source;
    entry->class_id = class_id;
    entry->code_id = code_id;
    // A worker handles the entry after this callback has returned, so it gets a copy of its own
    // instead of the library's record pointer.
    entry->data = valt_rtos_mem_alloc(size);
    if (entry->data == nullptr) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_NO_MEMORY, "%s: could not allocate event data memory, event lost",
                      function);
        valt_rtos_mem_free(entry);
        count_lost(manager);
        return;
    }
    std::memcpy(entry->data, record, size);
    entry->size = size;
    entry->stop = 0;
    // The queue carries the pointer, not the entry. Once the put succeeds, the entry belongs to
    // whoever takes it off and may already be freed, so it must not be touched here again. Only
    // after a failed put is it still this function's to free.
    const int rc = valt_rtos_queue_put(manager->queue, &entry, sizeof entry, VALT_RTOS_NO_WAIT);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_rtos_queue_put failed, event lost", function);
        free_entry(entry);
        count_lost(manager);
    }
}

/* ---- workers ---------------------------------------------------------------------------------- */

void slave_thread(void *argument)
{
    // The argument points into manager->slaves, so that array has to outlive the thread;
    // reset_slaves frees it only after deleting the threads.
    auto *slave = static_cast<vorn_core_event_slave *>(argument);
    vorn_core_event_manager *manager = slave->manager;
    const uint32_t bit = 1u << slave->index;
    uint32_t seen = 0;
    // A set bit means that the worker is not running. init_slaves sets all the bits before it
    // creates a thread, so this worker finds its own set and clears it without waiting.
    if (valt_rtos_event_get(manager->slave_state, bit, VALT_RTOS_EVENT_ALL | VALT_RTOS_EVENT_CLEAR, &seen,
                            VALT_RTOS_NO_WAIT) != 0) {
        VORN_CORE_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "event slave thread %u: valt_rtos_event_get failed",
                      slave->index);
        // The bit goes back to set on this early way out too, because reset_slaves waits without a
        // time limit for the bits of all workers.
        valt_rtos_event_set(manager->slave_state, bit, 0);
        return;
    }
    bool failed = false;
    for (;;) {
        vorn_core_event_queue_entry *entry = nullptr;
        uint32_t size = 0;
        const int got = valt_rtos_queue_get(manager->queue, &entry, sizeof entry, &size, VALT_RTOS_WAIT_FOREVER);
        // A failed get ends this worker only; the others go on taking entries from the same queue.
        if (got != 0 || entry == nullptr) {
            VORN_CORE_LOG(VALT_LOG_ERROR, got, "event slave thread %u: valt_rtos_queue_get failed", slave->index);
            failed = true;
            break;
        }
        // A worker leaves after one stop entry, so one entry for each worker stops them all, no
        // matter which worker takes which entry. The count is not raised for it.
        if (entry->stop) {
            free_entry(entry);
            break;
        }
        // Two clocks run side by side: the RTOS time feeds the average in the log, the steady
        // clock the summed busy time that vorn_core_event_busy_seconds reports.
        const uint32_t started = valt_rtos_time_get();
        const auto began = std::chrono::steady_clock::now();
        const int rc = vorn_core_event_process_dalocl_event(manager, entry, slave->connection);
        vorn_core_event_add_elapsed(&slave->busy_ns, began);
        // A failed event is logged but does not stop the worker, and it is counted below like a
        // successful one.
        if (rc != 0)
            VORN_CORE_LOG(VALT_LOG_ERROR, rc, "event slave thread %u: vorn_core_event_process_dalocl_event failed",
                          slave->index);
        // Unsigned subtraction stays right when the time value wraps around: from 0xFFFFFFF0 to
        // 0x10 gives 0x20, that is 32.
        const uint32_t elapsed = valt_rtos_time_get() - started;
        // The busy time is added before this release increment, so a reader that sees the new
        // count through the acquire load in vorn_core_event_events_finished also sees the time of
        // that event.
        const uint32_t count = __atomic_add_fetch(&slave->count, 1u, __ATOMIC_RELEASE);
        // A moving average that starts at 0 and gives each new event a weight of 0.5 percent. If
        // every event takes 10 ms it reads about 3.9 ms after 100 events and about 9.5 ms after
        // 600.
        slave->average_ms = slave->average_ms * 0.995 + elapsed * 0.005;
        if (slave->index == 0 && count % 100 == 0)
            VORN_CORE_LOG(VALT_LOG_INFO, 0, "%s slave thread %u: %u messages, avg %.2f ms",
                          vorn_core_manager_name_array[VORN_CORE_MANAGER_EVENT], slave->index, count,
                          slave->average_ms);
    }
    if (failed)
        VORN_CORE_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "event slave thread %u: exiting due to failure", slave->index);
    else
        VORN_CORE_LOG(VALT_LOG_INFO, 0, "event slave thread %u: exiting normally", slave->index);
    // Both ways out of the loop come through here. This is the worker's last use of the manager,
    // and it lets the wait in reset_slaves end.
    if (valt_rtos_event_set(manager->slave_state, bit, 0) != 0)
        VORN_CORE_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "event slave thread %u: could not set event on exit",
                      slave->index);
}

/* Logs the failure, a format of the function's name. */
int slaves_failed(const char *function, const char *failure, int code)
{
    // The failure text is itself the format, so it must hold exactly one %s, for the function
    // name. The code only reaches the log; callers get VALT_ERR_FAILURE whatever it was.
    VORN_CORE_LOG(VALT_LOG_ERROR, code, failure, function);
    return VALT_ERR_FAILURE;
}

/* Frees the device events still queued (there is no intake any more) and
 * says how many were dropped. */
void drop_queued_events(vorn_core_event_manager *manager, const char *function)
{
    uint32_t dropped = 0;
    vorn_core_event_queue_entry *entry = nullptr;
    uint32_t size = 0;
    // Ends at the first get that finds nothing. When reset_slaves calls this, the workers are
    // still taking entries too, so the number logged covers only what this loop took.
    while (valt_rtos_queue_get(manager->queue, &entry, sizeof entry, &size, VALT_RTOS_NO_WAIT) == 0) {
        if (entry == nullptr)
            continue;
        // Stop entries that no worker took can still be in the queue; they are freed but are not
        // device events, so they stay out of the number.
        if (!entry->stop)
            ++dropped;
        free_entry(entry);
    }
    if (dropped != 0)
        VORN_CORE_LOG(VALT_LOG_INFO, 0, "%s: %u queued events dropped", function, dropped);
}

/* Stops every worker that has a thread and gives back the slots.  Each gets
 * one stop entry, whether or not it has cleared its bit yet: a worker just
 * created may not have.  The device events still queued are dropped first,
 * so the stop entries always find room. */
int reset_slaves(vorn_core_event_manager *manager)
{
    const char *const function = "vorn_core_event_reset_slaves";
    // No array means that the workers were never started or are already gone, so a repeated call
    // has nothing to do.
    if (manager->slaves == nullptr)
        return 0;
    drop_queued_events(manager, function);
    for (uint32_t i = 0; i < manager->num_slave_threads; ++i) {
        // A slot without a manager has no thread, and a stop entry for it would be left in the
        // queue.
        if (manager->slaves[i].manager == nullptr)
            continue;
        auto *stop = static_cast<vorn_core_event_queue_entry *>(valt_rtos_mem_alloc(sizeof(vorn_core_event_queue_entry)));
        if (stop == nullptr)
            return slaves_failed(function, "%s: unable to allocate message", VALT_ERR_NO_MEMORY);
        std::memset(stop, 0, sizeof *stop);
        stop->stop = 1;
        // At most 31 stop entries go into a queue of 100 that was just emptied. From here the
        // entry belongs to the worker that takes it.
        const int rc = valt_rtos_queue_front_put(manager->queue, &stop, sizeof stop, VALT_RTOS_WAIT_FOREVER);
        if (rc != 0) {
            valt_rtos_mem_free(stop);
            return slaves_failed(function, "%s: unable to post message", rc);
        }
    }
    uint32_t seen = 0;
    // Slots whose worker could not be started still have the bit that init_slaves set, so waiting
    // for the full mask also works after a partial start.
    int rc = valt_rtos_event_get(manager->slave_state, all_slaves_mask(manager), VALT_RTOS_EVENT_ALL, &seen,
                                 VALT_RTOS_WAIT_FOREVER);
    if (rc != 0)
        return slaves_failed(function, "%s: unable to get event", rc);
    for (uint32_t i = 0; i < manager->num_slave_threads; ++i) {
        vorn_core_event_slave &slave = manager->slaves[i];
        if (slave.manager == nullptr)
            continue;
        // The thread goes before its connection because the worker uses that connection for its
        // events. The slot's manager is cleared last, since it marks the slot as occupied for the
        // loops here.
        if ((rc = valt_rtos_thread_delete(slave.thread)) != 0)
            return slaves_failed(function, "%s: valt_rtos_thread_delete() failed", rc);
        slave.thread = 0;
        if ((rc = valt_vorn_core_database_free_connection(slave.connection)) != 0)
            return slaves_failed(function, "%s: valt_vorn_core_database_free_connection() failed", rc);
        slave.connection = nullptr;
        slave.manager = nullptr;
    }
    // Deleted only after the threads, whose last act is to set a bit in this group.
    if ((rc = valt_rtos_event_delete(manager->slave_state)) != 0)
        return slaves_failed(function, "%s: valt_rtos_event_delete() failed", rc);
    manager->slave_state = 0;
    // The workers' counts and busy times go with the array, so the totals read 0 from now on;
    // lost_events and lookup_ns are in the manager's record and are not touched here.
    valt_rtos_mem_free(manager->slaves);
    manager->slaves = nullptr;
    return 0;
}

/* Starts the workers; on a failure the ones started are stopped again. */
int init_slaves(vorn_core_event_manager *manager)
{
    const char *const function = "vorn_core_event_init_slaves";
    const uint32_t n = manager->num_slave_threads;
    manager->slaves = static_cast<vorn_core_event_slave *>(valt_rtos_mem_alloc(n * sizeof(vorn_core_event_slave)));
    if (manager->slaves == nullptr)
        return slaves_failed(function, "%s: unable to allocate slave array", VALT_ERR_NO_MEMORY);
    // Zero is the starting value for the counts, times and averages, and a null manager marks a
    // slot as empty.
    std::memset(manager->slaves, 0, n * sizeof(vorn_core_event_slave));
    int rc = valt_rtos_event_create(&manager->slave_state, "event_manager_slave_state");
    // The bits must be set before the first thread exists, because a worker fails at once if it
    // does not find its own. With 4 workers the group starts at 0xF, and if worker 2 never starts,
    // its bit 0x4 simply stays set.
    if (rc != 0 || (rc = valt_rtos_event_set(manager->slave_state, all_slaves_mask(manager), 0)) != 0) {
        slaves_failed(function, manager->slave_state == 0 ? "%s: unable to create event" : "%s: unable to set event", rc);
        if (manager->slave_state != 0)
            valt_rtos_event_delete(manager->slave_state);
        manager->slave_state = 0;
        valt_rtos_mem_free(manager->slaves);
        manager->slaves = nullptr;
        return VALT_ERR_FAILURE;
    }
    // A failure does not end the loop: the remaining slots are still tried, so the log shows each
    // one that fails, and reset_slaves then stops those that did start.
    bool complete = true;
    for (uint32_t i = 0; i < n; ++i) {
        vorn_core_event_slave &slave = manager->slaves[i];
        slave.index = i;
        slave.manager = manager;
        // Fetched before the thread is created, so that the worker has its connection when it
        // takes its first entry.
        if ((rc = valt_vorn_core_database_get_connection(&slave.connection)) != 0) {
            slaves_failed(function, "%s: valt_vorn_core_database_get_connection() failed", rc);
            slave.connection = nullptr;
            // Marks the slot as empty again, so that reset_slaves neither posts a stop entry for
            // it nor tries to delete a thread.
            slave.manager = nullptr;
            complete = false;
            continue;
        }
        char name[48];
        std::snprintf(name, sizeof name, "event_manager_slave_%u_thread", i);
        valt_rtos_thread_params params{name, kPriority, kStackSize, slave_thread, &slave, {0, 0}};
        if ((rc = valt_rtos_thread_create(&slave.thread, &params)) != 0) {
            slaves_failed(function, "%s: valt_rtos_thread_create() failed", rc);
            valt_vorn_core_database_free_connection(slave.connection);
            slave.connection = nullptr;
            slave.thread = 0;
            slave.manager = nullptr;
            complete = false;
        }
    }
    if (complete)
        return 0;
    reset_slaves(manager);
    return VALT_ERR_FAILURE;
}

/* ---- life cycle ------------------------------------------------------------------------------- */

/* The manager's periodic timer has nothing to do. */
void timer_expiry(void *) {}

int init(void *record)
{
    auto *manager = static_cast<vorn_core_event_manager *>(record);
    // The queue has to exist before the workers, which block on it as soon as they run. Its
    // messages are the size of a pointer because only entry addresses pass through it.
    const int rc = valt_rtos_queue_create(&manager->queue, "event_queue", sizeof(void *), VORN_CORE_EVENT_QUEUE_LENGTH);
    if (rc != 0) {
        // Tells release that there is no queue to delete.
        manager->queue = 0;
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "valt_vorn_core_event_init: could not create queue");
        return VALT_ERR_FAILURE;
    }
    if (init_slaves(manager) != 0)
        return vorn_core_frame_step_failed(VORN_CORE_MANAGER_EVENT, "valt_vorn_core_event_init",
                                           "vorn_core_event_init_slaves", VALT_ERR_FAILURE);
    return 0;
}

// The workers have been waiting on the queue since init, so events may arrive as soon as the
// registration takes effect, even before this function returns.
int start(void *record)
{
    const char *const function = "valt_vorn_core_event_start";
    auto *manager = static_cast<vorn_core_event_manager *>(record);
    if (vorn_core_device_link_open(VORN_CORE_MANAGER_EVENT, function, &manager->handle) != 0)
        return VALT_ERR_FAILURE;
    // Set before the registration is tried, so that release closes the handle even if the
    // registration fails.
    manager->handle_open = 1;
    const int rc = valt_vorn_dalocl_register_event_cback(manager->handle, VORN_CORE_EVENT_DALOCL_MASK, dalocl_event_cback,
                                               manager);
    if (rc != 0)
        return vorn_core_frame_step_failed(VORN_CORE_MANAGER_EVENT, function, "valt_vorn_dalocl_register_event_cback",
                                           rc);
    manager->registered = 1;
    return 0;
}

/* Undoes a step that done marks as done, and marks it undone: 0, or -500 after "<function>:
 * <operation> failed" (the step stays marked, so that a repeated reset tries again). */
template <typename Undo> int undo_step(uint8_t &done, const char *function, const char *operation, Undo undo)
{
    // A step that was never done counts as undone, so a manager that was initialised but not
    // started can be reset too.
    if (!done)
        return 0;
    const int rc = undo();
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: %s failed", function, operation);
        return VALT_ERR_FAILURE;
    }
    done = 0;
    return 0;
}

/* First step of reset: no more events come in, then the workers stop. */
int reset(void *record)
{
    const char *const function = "valt_vorn_core_event_reset";
    auto *manager = static_cast<vorn_core_event_manager *>(record);
    // The intake must end first: reset_slaves empties the queue once and then counts on the room
    // for its stop entries, which events still coming in could take.
    if (undo_step(manager->registered, function, "valt_vorn_dalocl_deregister_event_cback",
                  [&] { return valt_vorn_dalocl_deregister_event_cback(manager->handle); }) != 0)
        return VALT_ERR_FAILURE;
    if (reset_slaves(manager) != 0) {
        VORN_CORE_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "%s: vorn_core_event_reset_slaves failed", function);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

/* Last step of reset and of a failed init: once the workers have stopped
 * nothing uses the handle or the queue. */
int release(void *record)
{
    const char *const function = "valt_vorn_core_event_reset";
    auto *manager = static_cast<vorn_core_event_manager *>(record);
    /* closing the handle ends its registration too */
    if (undo_step(manager->handle_open, function, "valt_vorn_dalocl_close",
                  [&] { return valt_vorn_dalocl_close(manager->handle); }) != 0)
        return VALT_ERR_FAILURE;
    manager->registered = 0;
    if (manager->queue != 0) {
        // Deleting the queue would lose the pointers in it, so entries left over, stop entries
        // included, are taken off and freed first.
        drop_queued_events(manager, function);
        const int rc = valt_rtos_queue_delete(manager->queue);
        if (rc != 0) {
            VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: could not delete queue", function);
            return VALT_ERR_FAILURE;
        }
        manager->queue = 0;
    }
    return 0;
}

/* ---- the manager thread ----------------------------------------------------------------------- */

int send_target_ip_address_changed(vorn_core_event_manager *manager, const vorn_core_target_id *target)
{
    const int rc = valt_vorn_core_common_manager_invoke_callbacks(
        &manager->header, VORN_CORE_MANAGER_EVENT, VORN_CORE_EVENT_CALLBACK_TARGET_IP_ADDRESS_CHANGED, target,
        sizeof *target);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: valt_vorn_core_common_manager_invoke_callbacks failed",
                      "vorn_core_event_send_target_ip_address_changed");
        return VALT_ERR_FAILURE;
    }
    return 0;
}

int handle_message(vorn_core_manager *header, vorn_core_message *message, vorn_core_database_connection **)
{
    const char *const function = "vorn_core_event_handle_message";
    // The frame passes the common header; its owner leads back to the whole record of this
    // manager.
    auto *manager = static_cast<vorn_core_event_manager *>(header->owner);
    int rc = 0;
    // The length is compared with the size of the type because the data is read as a
    // vorn_core_target_id below. A message with the right number but another length is refused
    // like an unknown one.
    if (message->event == VORN_CORE_EVENT_EVENT_TARGET_IP_ADDRESS_CHANGED && message->data != nullptr &&
               message->data_length == sizeof(vorn_core_target_id)) {
        rc = send_target_ip_address_changed(manager, static_cast<const vorn_core_target_id *>(message->data));
        if (rc != 0)
            VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: vorn_core_event_send_target_ip_address_changed failed", function);
    } else {
        VORN_CORE_LOG(VALT_LOG_ERROR, VALT_ERR_INVALID, "%s: invalid event manager event %u", function,
                      static_cast<unsigned>(message->event));
        rc = VALT_ERR_FAILURE;
    }
    // Reached for handled and refused messages alike, so a sender that gave a place for the result
    // gets one in both cases.
    if (message->result)
        *message->result = rc;
    return rc;
}

const vorn_core_event_services services = {valt_vorn_core_event_target_ip_address_changed};

} // namespace

// The offsets show the frame where the worker count, connection and timer lie in the record. The
// count has to be there before init runs, since init_slaves sizes its array by it. Setting up goes
// queue, workers, handle, registration; taking down goes registration, workers, handle, queue.
const vorn_core_manager_descriptor vorn_core_event_descriptor = {
    VORN_CORE_MANAGER_EVENT,
    "event",
    sizeof(vorn_core_event_manager),
    handle_message,
    {nullptr, init, start, reset, release},
    &section,
    offsetof(vorn_core_event_manager, num_slave_threads),
    VORN_CORE_FRAME_CONNECTION_AT_INIT,
    offsetof(vorn_core_event_manager, connection),
    {"event_manager_timer", offsetof(vorn_core_event_manager, timer), VORN_CORE_EVENT_TIMER_PERIOD_MS, 0,
     timer_expiry},
    VORN_CORE_FRAME_REGISTERS,
    nullptr,
    &services,
    VORN_CORE_FRAME_OWN_MESSAGES,
};

int valt_vorn_core_event_init(void)
{
    return vorn_core_frame_init(&vorn_core_event_descriptor, nullptr);
}

int valt_vorn_core_event_start(void)
{
    return vorn_core_frame_start(&vorn_core_event_descriptor);
}

int valt_vorn_core_event_reset(void)
{
    return vorn_core_frame_reset(&vorn_core_event_descriptor);
}

int valt_vorn_core_event_register_callback(vorn_core_callback_function callback, void *key, uint32_t mask)
{
    return vorn_core_frame_register_callback(VORN_CORE_MANAGER_EVENT, callback, key, mask);
}

int valt_vorn_core_event_get_state(uint32_t *state)
{
    return vorn_core_frame_get_state(VORN_CORE_MANAGER_EVENT, state);
}

int valt_vorn_core_event_target_ip_address_changed(const vorn_core_target_id *target)
{
    auto *manager = vorn_core_frame_get<vorn_core_event_manager>(VORN_CORE_MANAGER_EVENT);
    // The state is checked before the argument, so a null target gives -503 rather than -502 while
    // there is no manager.
    if (manager == nullptr)
        return VALT_ERR_STATE;
    if (target == nullptr)
        return VALT_ERR_NULL;
    // The size sent here is the one handle_message insists on, so the two have to change together.
    return vorn_core_common_send_request(&manager->header, VORN_CORE_EVENT_EVENT_TARGET_IP_ADDRESS_CHANGED, target,
                                         sizeof *target, nullptr, "valt_vorn_core_event_target_ip_address_changed");
}

uint32_t vorn_core_event_events_finished(const vorn_core_event_manager *manager)
{
    uint32_t finished = 0;
    // Without the array the sum is 0. The array is read without a lock, so the caller has to make
    // sure that no reset frees it meanwhile.
    for (uint32_t i = 0; manager->slaves != nullptr && i < manager->num_slave_threads; ++i)
        finished += __atomic_load_n(&manager->slaves[i].count, __ATOMIC_ACQUIRE);
    return finished;
}

double vorn_core_event_busy_seconds(const vorn_core_event_manager *manager)
{
    // The sum runs over all workers and can exceed the time that passed: 16 workers busy for 0.5 s
    // each give 8 s. An event still being processed is not in it. To be sure of the times of
    // counted events, read vorn_core_event_events_finished first.
    uint64_t busy = 0;
    for (uint32_t i = 0; manager->slaves != nullptr && i < manager->num_slave_threads; ++i)
        busy += __atomic_load_n(&manager->slaves[i].busy_ns, __ATOMIC_RELAXED);
    return static_cast<double>(busy) / 1e9;
}

double vorn_core_event_lookup_seconds(const vorn_core_event_manager *manager)
{
    // One counter in the manager's record serves all workers, so this does not depend on the slave
    // array.
    return static_cast<double>(__atomic_load_n(&manager->lookup_ns, __ATOMIC_RELAXED)) / 1e9;
}

uint32_t vorn_core_event_events_lost(const vorn_core_event_manager *manager)
{
    // Only what the intake could not queue is counted; events that a reset drops from the queue
    // appear in the log alone.
    return __atomic_load_n(&manager->lost_events, __ATOMIC_RELAXED);
}
