/* The event queue of an instance and its delivery thread: each queued
 * record goes, in queue order, to the callback of every handle whose mask
 * holds the record's class, and is freed once after the last of them. */
#include "soapcl_internal.h"
#include "valt_rtos.h"

namespace soapcl {

namespace {

// Runs on the event thread. reg_mutex is held while slots are read and released around each
// callback, so a callback can take it itself.
void deliver(Instance &inst, const QueuedEvent &ev) {
    std::unique_lock<std::mutex> lock(inst.reg_mutex);
    for (size_t i = 0; i < inst.handles.size(); ++i) {
        // A copy, since the handle list may change once the lock is released; indexing afresh each
        // round also survives a change of the vector.
        const HandleSlot slot = inst.handles[i];
        if (slot.word == 0 || slot.event_cback == nullptr || (slot.mask & ev.event_class) == 0) {
            continue;
        }
        // Marked before the unlock, so a close that gets the mutex next already sees which slot's
        // callback is running.
        inst.delivering_slot = static_cast<int>(i);
        lock.unlock();
        slot.event_cback(slot.event_user, slot.word, ev.event_class, ev.event_index, ev.record,
                         ev.size);
        lock.lock();
        inst.delivering_slot = -1;
        inst.reg_cv.notify_all();
    }
}

void event_thread(Instance *inst) {
    block_sigpipe_forever();
    name_thread(*inst, "ev", 0);
    for (;;) {
        QueuedEvent ev;
        {
            std::unique_lock<std::mutex> lock(inst->queue_mutex);
            inst->queue_cv.wait(lock, [inst] { return !inst->queue.empty() || !inst->queue_open; });
            // Tested before the queue is read: closing wins over records still waiting.
            if (!inst->queue_open) {
                return; /* what is left is freed by the reset */
            }
            ev = inst->queue.front();
            inst->queue.pop_front();
        }
        deliver(*inst, ev);
        valt_rtos_mem_free(ev.record);
    }
}

} // namespace

int start_events(Instance &inst) {
    {
        std::lock_guard<std::mutex> lock(inst.queue_mutex);
        // Opened before the thread exists; a thread that found the queue closed would return at
        // once.
        inst.queue_open = true;
    }
    try {
        inst.event_thread = std::thread(event_thread, &inst);
    } catch (const std::exception &) {
        std::lock_guard<std::mutex> lock(inst.queue_mutex);
        inst.queue_open = false;
        SOAPCL_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "soapcl %s: cannot start the event thread",
                   inst.name.c_str());
        return VALT_ERR_FAILURE;
    }
    std::lock_guard<std::mutex> lock(inst.reg_mutex);
    inst.event_thread_id = inst.event_thread.get_id();
    return VALT_OK;
}

void stop_events(Instance &inst) {
    std::deque<QueuedEvent> left;
    {
        std::lock_guard<std::mutex> lock(inst.queue_mutex);
        inst.queue_open = false;
        // Taken out under the lock, then the lock is released before the join, because the thread
        // needs queue_mutex to wake and see the closed queue.
        left.swap(inst.queue);
    }
    inst.queue_cv.notify_all();
    if (inst.event_thread.joinable()) {
        inst.event_thread.join();
    }
    for (const QueuedEvent &ev : left) {
        valt_rtos_mem_free(ev.record);
    }
}

// On VALT_OK the queue owns the record; on any other result it is not freed here and stays with
// the caller.
int queue_event(Instance &inst, uint32_t event_class, uint32_t event_index, void *record,
                uint32_t size) {
    {
        std::lock_guard<std::mutex> lock(inst.queue_mutex);
        if (!inst.queue_open) {
            return VALT_ERR_STATE;
        }
        // With a length of 100, the 101st waiting event is counted as lost instead of blocking the
        // caller.
        if (inst.queue.size() >= inst.config.async_queue_length) {
            inst.lost_events.fetch_add(1);
            return VALT_ERR_TIMEOUT;
        }
        inst.queue.push_back(QueuedEvent{event_class, event_index, record, size});
    }
    inst.queue_cv.notify_one();
    return VALT_OK;
}

} // namespace soapcl
