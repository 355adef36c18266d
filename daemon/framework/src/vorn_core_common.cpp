/* Manager framework: manager threads, message queues, blocking sends and
 * callback lists. */
#include "vorn_core_common.h"

#include <stdio.h>
#include <string.h>

#include <chrono>
#include <thread>

#include "valt_vorn_cost.h"
#include "valt_vorn_log.h"
#include "vorn_core_frame.h"

// Indexed by manager id: the list's row order gives both the ids and these entries, so id 2 is
// "Discovery Manager". Moving a row changes its id.
const char *const vorn_core_manager_name_array[VORN_CORE_MANAGER_COUNT] = {
#define VORN_CORE_MANAGER_ROW(symbol, name, section, built, init, start, reset, undo) section,
#include "vorn_core_manager_list.h"
#undef VORN_CORE_MANAGER_ROW
};

namespace {
// Both texts of each row in one array, 32 entries for the 16 rows, so that the check below also
// catches a name that equals another row's section.
constexpr const char *manager_names[] = {
#define VORN_CORE_MANAGER_ROW(symbol, name, section, built, init, start, reset, undo) #name, section,
#include "vorn_core_manager_list.h"
#undef VORN_CORE_MANAGER_ROW
};
constexpr bool names_are_unique()
{
    // Compares each entry with those after it, so that each pair is looked at once. It runs while
    // compiling and costs nothing in the daemon.
    for (size_t i = 0; i < sizeof manager_names / sizeof manager_names[0]; ++i)
        for (size_t j = i + 1; j < sizeof manager_names / sizeof manager_names[0]; ++j)
            if (vorn_core_frame_same_text(manager_names[i], manager_names[j]))
                return false;
    return true;
}
static_assert(names_are_unique(), "vorn_core_manager_list.h: a name or section is given twice");
} // namespace

namespace {

/* The queues hold pointers; 4 is the item size every caller of the OS layer
 * passes, which it reads as one pointer. */
constexpr uint32_t kItemSize = 4;
constexpr size_t kNameSize = 256;

/* A reset with sends still under way polls the queue at this interval. */
constexpr int32_t kDrainPollMs = 10;

// The words are plain uint32_t fields of the manager record, read and written by several threads;
// go through these two helpers for state, stopping and senders. Sequential consistency is what the
// handshake between a send and a reset rests on.
uint32_t atomic_load(const uint32_t &word) { return __atomic_load_n(&word, __ATOMIC_SEQ_CST); }
void atomic_store(uint32_t &word, uint32_t value) { __atomic_store_n(&word, value, __ATOMIC_SEQ_CST); }

/* Counts a send as in progress for as long as it may touch the manager's
 * objects, so that a reset deletes nothing under it. */
class sender_scope {
public:
    // The header must outlive the scope, since the destructor writes to it again. Copying is
    // deleted because a copy would lower the count twice for one increase.
    explicit sender_scope(vorn_core_manager *header) : header_(header)
    {
        __atomic_add_fetch(&header_->senders, 1u, __ATOMIC_SEQ_CST);
    }
    ~sender_scope() { __atomic_sub_fetch(&header_->senders, 1u, __ATOMIC_SEQ_CST); }
    sender_scope(const sender_scope &) = delete;
    sender_scope &operator=(const sender_scope &) = delete;

private:
    vorn_core_manager *header_;
};

const char *name_of(const vorn_core_manager *header)
{
    return vorn_core_common_manager_name(header->manager_id);
}

/* Deletes every object of the manager that exists, in the reset's order:
 * the api event pool, the api events by index, the message queue, the event
 * group, the callback mutex.  Logs each failure when log is set. */
int delete_objects(vorn_core_manager *header, bool log)
{
    int result = VALT_OK;
    // A handle of 0 stands for an object that was not created, so this also works on a manager
    // whose init stopped halfway. One failed deletion does not end the walk: the remaining objects
    // are still deleted and the result becomes VALT_ERR_FAILURE.
    auto remove = [&](valt_rtos_handle &handle, int (*deleter)(valt_rtos_handle), auto &&report) {
        if (handle == 0) {
            return;
        }
        const int rc = deleter(handle);
        // Cleared whether or not the deletion succeeded, so that a second pass does not delete the
        // same handle again.
        handle = 0;
        if (rc != VALT_OK) {
            result = VALT_ERR_FAILURE;
            if (log) {
                report(rc);
            }
        }
    };
    // The texts name the reset because only the reset passes log as true; a failed init has logged
    // its own cause already and cleans up silently.
    static const char *const fn = "valt_vorn_core_common_manager_reset";
    remove(header->api_event_pool, valt_rtos_queue_delete, [&](int rc) {
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: could not delete api event queue", fn);
    });
    for (uint32_t i = 0; i < VORN_CORE_COMMON_API_EVENT_COUNT; i++) {
        remove(header->api_events[i], valt_rtos_event_delete, [&](int rc) {
            VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: could not delete api event %d", fn,
                          static_cast<int>(i));
        });
    }
    remove(header->message_queue, valt_rtos_queue_delete, [&](int rc) {
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: could not delete message queue", fn);
    });
    remove(header->event_group, valt_rtos_event_delete, [&](int rc) {
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: could not delete event", fn);
    });
    remove(header->callback_mutex, valt_rtos_mutex_delete, [&](int rc) {
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: could not delete mutex", fn);
    });
    return result;
}

/* Runs body with the callback mutex held; the lock failures are logged under
 * fn at level. */
template <typename Body>
int with_callback_mutex(vorn_core_manager *header, const char *fn, uint32_t level, Body &&body)
{
    int rc = valt_rtos_mutex_get(header->callback_mutex, VALT_RTOS_WAIT_FOREVER);
    if (rc != VALT_OK) {
        VORN_CORE_LOG(level, rc, "%s: could not get mutex", fn);
        return VALT_ERR_FAILURE;
    }
    // The body runs only with the mutex held, and its result is returned only if the mutex could
    // be given back. A failed put replaces even a successful result with VALT_ERR_FAILURE,
    // although the body's changes stand.
    const int result = body();
    rc = valt_rtos_mutex_put(header->callback_mutex);
    if (rc != VALT_OK) {
        VORN_CORE_LOG(level, rc, "%s: could not put mutex", fn);
        return VALT_ERR_FAILURE;
    }
    return result;
}

/* Wakes the sender of a blocking message, then frees the message and its
 * data: from the wake-up on the sender reads only its own variables. */
void complete_message(const char *name, vorn_core_message *message)
{
    // Comes before the frees because it reads asynchronous and api_event out of the message. If
    // the wake-up fails, the message is freed all the same.
    const int rc = valt_vorn_core_common_unblock_api(message);
    if (rc != VALT_OK) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s thread : valt_vorn_core_common_unblock_api failed",
                      name);
    }
    valt_rtos_mem_free(message->data);
    valt_rtos_mem_free(message);
}

void handle_one(vorn_core_manager *header, const char *name, vorn_core_message *message)
{
    valt_vorn_cost_scope cost(VALT_VORN_COST_MESSAGE);
    const uint32_t started = valt_rtos_time_get();
    VORN_CORE_LOG(VALT_LOG_INFO, 0, "%s thread: processing message from %s with event 0x%x ",
                  name, vorn_core_common_manager_name(message->manager_id), message->event);
    vorn_core_database_connection *connection = nullptr;
    // A handler's failure is logged and goes no further: the loop carries on, and the sender
    // learns the outcome only through the variables the message points to. The handler may leave a
    // database connection in connection for the commit below.
    int rc = header->handle_message(header, message, &connection);
    if (rc != VALT_OK) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s thread: handle_message failed", name);
    }

    header->message_count++;
    const uint32_t elapsed = valt_rtos_time_get() - started;
    // A moving average in which the newest message weighs 0.5 percent. With an average of 10 ms, a
    // message of 210 ms gives 10 * 0.995 + 210 * 0.005 = 11 ms. It starts at 0, so it reads low
    // over the first few hundred messages.
    header->average_time = header->average_time * 0.995 + elapsed * 0.005;
    if (header->message_count % 100 == 0) {
        VORN_CORE_LOG(VALT_LOG_INFO, 0, "%s thread: %u messages, avg %.2f ms", name,
                      header->message_count, header->average_time);
    }

    /* Without a database layer (its tests) there is nothing to commit. */
    const vorn_core_frame_database *database = vorn_core_frame_get_database();
    // VALT_ERR_TRANSACTION is the expected answer here: no transaction was left open. Any other
    // result, VALT_OK included, means that the handler left one behind, and is logged. The null
    // case takes the same value to stay quiet.
    rc = database != nullptr ? database->commit_transaction(connection) : VALT_ERR_TRANSACTION;
    if (rc != VALT_ERR_TRANSACTION) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc,
                      "%s thread : uncommitted transaction after event type 0x%x", name,
                      message->event);
    }
    // Last, for two reasons: the log line above still reads message->event, and a blocking sender
    // must not go on before a transaction left open by its request has been dealt with.
    complete_message(name, message);
}

/* The thread's loop; false when it ended on a failure. */
bool run_thread(vorn_core_manager *header, const char *name)
{
    // The thread exists from init on but handles nothing until the start bit arrives. A reset
    // without a start also ends this wait, and true makes it a normal exit.
    uint32_t seen = 0;
    int rc = valt_rtos_event_get(header->event_group, header->start_bit | header->reset_bit,
                                 VALT_RTOS_EVENT_CLEAR, &seen, VALT_RTOS_WAIT_FOREVER);
    if (rc != VALT_OK) {
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s thread: could not get event", name);
        return false;
    }
    /* A reset right after the start can arrive in the same wait: it wins, or
     * the clearing wait would have swallowed it and the thread never ends. */
    if ((seen & header->start_bit) == 0 || (seen & header->reset_bit) != 0) {
        return true;
    }
    for (;;) {
        uint32_t queued = 0;
        // Counted before the wait, because the count decides whether the wait may block. A message
        // queued after the count is not lost: its sender sets the message bit after queueing it,
        // and that bit ends the wait.
        rc = valt_rtos_queue_num_msgs(header->message_queue, &queued);
        if (rc != VALT_OK) {
            VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s thread: could not get queue length", name);
            return false;
        }
        if (queued > VORN_CORE_COMMON_QUEUE_WARN_LENGTH) {
            VORN_CORE_LOG(VALT_LOG_INFO, 0, "%s thread: %u messages in queue, max %d", name,
                          queued, static_cast<int>(VORN_CORE_COMMON_QUEUE_LENGTH));
        }
        /* Bits coalesce, so the thread polls while anything is queued. */
        const int32_t wait = queued == 0 ? VALT_RTOS_WAIT_FOREVER : VALT_RTOS_NO_WAIT;
        seen = 0;
        // Only an unbounded wait is measured as idle time; a poll between two queued messages
        // passes 0.
        const uint64_t idle = wait == VALT_RTOS_WAIT_FOREVER ? valt_vorn_cost_start(VALT_VORN_COST_IDLE) : 0;
        rc = valt_rtos_event_get(header->event_group, header->wait_mask, VALT_RTOS_EVENT_CLEAR, &seen,
                                 wait);
        valt_vorn_cost_end(VALT_VORN_COST_IDLE, idle);
        // A timeout of the poll is no failure. It says that no bit was set, seen stays 0, and the
        // loop goes on to the message it has already counted.
        if (rc != VALT_OK && !(wait == VALT_RTOS_NO_WAIT && rc == VALT_ERR_TIMEOUT)) {
            /* Also a failed unbounded wait: going on would only spin. */
            VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s thread: could not get event", name);
            return false;
        }
        // Looked at before the queue, so a reset does not wait for a long backlog: what is still
        // queued is left to drain_queue, which refuses it.
        if ((seen & header->reset_bit) != 0) {
            return true;
        }
        // Woken by another bit of the wait mask with nothing counted: wait again. With three
        // messages posted during one wait, the single message bit yields the first; the next
        // rounds count 2 and 1, poll and take the others, and at 0 the thread blocks again.
        if ((seen & header->message_bit) == 0 && queued == 0) {
            continue;
        }
        vorn_core_message *message = nullptr;
        uint32_t size = 0;
        rc = valt_rtos_queue_get(header->message_queue, &message, kItemSize, &size, VALT_RTOS_NO_WAIT);
        // An empty queue is normal here: the message bit may belong to a message that an earlier
        // round took by its count.
        if (rc == VALT_ERR_TIMEOUT) {
            continue;
        }
        // A null pointer from the queue is treated like a failed get and ends the thread, since
        // there would be nothing to hand to the handler.
        if (rc != VALT_OK || message == nullptr) {
            VORN_CORE_LOG(VALT_LOG_ERROR, rc,
                          "%s thread: could not get message from queue, queue length = %u, "
                          "event = 0x%x, wait_mode = %u",
                          name, queued, seen, static_cast<uint32_t>(wait));
            return false;
        }
        handle_one(header, name, message);
    }
}

/* After the thread ended: every message still queued, and every message a
 * send already under way still queues, is refused.  Returns when no send is
 * left inside valt_vorn_core_common_send_message, so that every api event is
 * back in the pool. */
int drain_queue(vorn_core_manager *header)
{
    const char *name = name_of(header);
    uint32_t refused = 0;
    for (;;) {
        /* Read before the queue: with no sender left then, an empty queue
         * stays empty, since sends are refused from the reset on. */
        const bool idle = atomic_load(header->senders) == 0;
        vorn_core_message *message = nullptr;
        uint32_t size = 0;
        // While a send is still under way, the get waits up to 10 ms, so that the loop neither
        // spins nor misses what that send may yet queue. With no sender left, it only empties the
        // queue.
        const int rc = valt_rtos_queue_get(header->message_queue, &message, kItemSize, &size,
                                           idle ? VALT_RTOS_NO_WAIT : kDrainPollMs);
        if (rc == VALT_OK && message != nullptr) {
            // Only a blocking sender is there to read the refusal. It finds it in its result
            // variable, because its send call itself returns VALT_OK once the message was queued.
            if (message->asynchronous == 0 && message->result != nullptr) {
                *message->result = VALT_ERR_STATE;
            }
            // Wakes the sender, which then puts its api event back and leaves the send; this is
            // how the count of senders reaches 0 and the loop can end.
            complete_message(name, message);
            refused++;
            continue;
        }
        if (rc != VALT_OK && rc != VALT_ERR_TIMEOUT) {
            VORN_CORE_LOG(VALT_LOG_ERROR, rc,
                          "valt_vorn_core_common_manager_reset: could not get message from queue");
            return VALT_ERR_FAILURE;
        }
        // Uses the value read before the get, not a fresh one: a sender could have queued a
        // message and left between the empty get and a new reading. If senders were present,
        // another round is needed.
        if (idle) {
            break;
        }
    }
    if (refused != 0) {
        VORN_CORE_LOG(VALT_LOG_INFO, 0,
                      "valt_vorn_core_common_manager_reset: %u queued messages of %s not handled",
                      refused, name);
    }
    return VALT_OK;
}

bool is_bit_missing(uint32_t start_bit, uint32_t reset_bit, uint32_t exit_bit, uint32_t message_bit,
                    uint32_t wait_mask)
{
    return start_bit == 0 || reset_bit == 0 || exit_bit == 0 || message_bit == 0 || wait_mask == 0;
}

/* Creates the manager's objects; a failure leaves the created ones for the
 * caller to delete. */
int create_objects(vorn_core_manager *header)
{
    static const char *const fn = "valt_vorn_core_common_manager_init";
    const char *display = name_of(header);
    char name[kNameSize];
    // Writes into the one name buffer and returns it, so each result holds only until the next
    // call. For the Event Manager and index 0, the api event is named "Event Manager_api_event_0".
    auto named = [&](const char *format, auto... args) {
        snprintf(name, sizeof name, format, display, args...);
        return name;
    };

    int rc = valt_rtos_queue_create(&header->message_queue, named("%s_common_message_queue"), kItemSize,
                                    VORN_CORE_COMMON_QUEUE_LENGTH);
    if (rc != VALT_OK) {
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: could not create message queue for %s manager", fn,
                      display);
        return VALT_ERR_FAILURE;
    }
    rc = valt_rtos_event_create(&header->event_group, named("%s_common_event"));
    if (rc != VALT_OK) {
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: could not create event for %s manager", fn, display);
        return VALT_ERR_FAILURE;
    }
    rc = valt_rtos_mutex_create(&header->callback_mutex, named("%s_callback_mutex"), 0);
    if (rc != VALT_OK) {
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: could not create mutex for %s manager", fn, display);
        return VALT_ERR_FAILURE;
    }
    // Holds exactly as many items as there are api events, so giving a taken event back always
    // finds room.
    rc = valt_rtos_queue_create(&header->api_event_pool, named("%s_api_event_queue"), kItemSize,
                                VORN_CORE_COMMON_API_EVENT_COUNT);
    if (rc != VALT_OK) {
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: could not create api event queue for %s manager", fn,
                      display);
        return VALT_ERR_FAILURE;
    }
    for (uint32_t i = 0; i < VORN_CORE_COMMON_API_EVENT_COUNT; i++) {
        const int index = static_cast<int>(i);
        // Each event is kept twice: in api_events, which owns it and from which it is deleted, and
        // in the pool, which only says that it is free to use.
        rc = valt_rtos_event_create(&header->api_events[i], named("%s_api_event_%d", index));
        if (rc != VALT_OK) {
            VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: could not create api event %d for %s manager", fn,
                          index, display);
            return VALT_ERR_FAILURE;
        }
        rc = valt_rtos_queue_put(header->api_event_pool, &header->api_events[i], kItemSize,
                                 VALT_RTOS_WAIT_FOREVER);
        if (rc != VALT_OK) {
            VORN_CORE_LOG(VALT_LOG_ERROR, rc,
                          "%s: could not put api event %d for %s manager on queue", fn, index,
                          display);
            return VALT_ERR_FAILURE;
        }
    }

    // The thread comes last because it uses the event group and the queue as soon as it runs. It
    // also means that no failure after this point has to stop a thread: delete_objects deletes
    // none.
    valt_rtos_thread_params params;
    memset(&params, 0, sizeof params);
    params.name = named("%s_thread");
    params.priority = 15;
    params.stack_size = 16384;
    params.entry = vorn_core_common_manager_thread;
    params.argument = header;
    rc = valt_rtos_thread_create(&header->thread, &params);
    if (rc != VALT_OK) {
        // Keeps the field at 0 for a thread that does not exist, whatever the failed call left in
        // it.
        header->thread = 0;
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: could not create thread for %s manager", fn, display);
        return VALT_ERR_FAILURE;
    }
    return VALT_OK;
}

/* Waits for the answer to a queued blocking message.  The handler writes
 * into the sender's variables, so the sender must not leave before the
 * answer, whatever the OS layer reports. */
void wait_for_answer(valt_rtos_handle api_event)
{
    bool logged = false;
    for (;;) {
        // Only a successful wait that shows the bit ends the loop. The event mode clears the bit,
        // so the event goes back to the pool ready for the next sender.
        uint32_t seen = 0;
        const int rc = valt_rtos_event_get(api_event, VORN_CORE_COMMON_API_EVENT_BIT,
                                           VALT_RTOS_EVENT_CLEAR | VALT_RTOS_EVENT_ALL, &seen,
                                           VALT_RTOS_WAIT_FOREVER);
        if (rc == VALT_OK && (seen & VORN_CORE_COMMON_API_EVENT_BIT) != 0) {
            return;
        }
        // Logged once per send, as the loop could otherwise write a line each millisecond while
        // the failure lasts.
        if (!logged) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "valt_vorn_core_common_send_message: could not get api event");
            logged = true;
        }
        // A wait that fails returns at once; the pause keeps the retry from using up a processor.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

const char *vorn_core_common_manager_name(int64_t manager_id)
{
    // The parameter is 64 bits wide so that both signed and unsigned ids arrive unchanged: a
    // message's -1 stays negative and gives "unknown", as does 16, the first number past the list.
    if (manager_id < 0 || manager_id >= static_cast<int64_t>(VORN_CORE_MANAGER_COUNT)) {
        return "unknown";
    }
    return vorn_core_manager_name_array[manager_id];
}

int valt_vorn_core_common_manager_init(vorn_core_manager *header, uint32_t manager_id, void *owner,
                                       uint32_t start_bit, uint32_t reset_bit, uint32_t exit_bit,
                                       uint32_t message_bit, uint32_t wait_mask,
                                       vorn_core_message_handler handle_message)
{
    // The arguments are all checked before the record is touched, so a refused call leaves it as
    // it was.
    if (header == nullptr) {
        return VALT_ERR_NULL;
    }
    if (manager_id >= VORN_CORE_MANAGER_COUNT) {
        return VALT_ERR_INVALID;
    }
    if (owner == nullptr) {
        return VALT_ERR_NULL;
    }
    if (is_bit_missing(start_bit, reset_bit, exit_bit, message_bit, wait_mask)) {
        return VALT_ERR_INVALID;
    }
    if (handle_message == nullptr) {
        return VALT_ERR_NULL;
    }

    // Needed for more than tidiness: zero handles tell delete_objects what was never created, and
    // state, stopping and senders must start at 0. For the same reason init must not be called on
    // a manager that is running, whose handles would be lost.
    memset(header, 0, sizeof *header);
    header->manager_id = manager_id;
    header->owner = owner;
    header->start_bit = start_bit;
    header->reset_bit = reset_bit;
    header->exit_bit = exit_bit;
    header->message_bit = message_bit;
    header->wait_mask = wait_mask;
    header->handle_message = handle_message;

    if (create_objects(header) != VALT_OK) {
        delete_objects(header, false);
        return VALT_ERR_FAILURE;
    }
    // Sends are still refused in this state; they are accepted from VORN_CORE_COMMON_STATE_STARTED
    // on.
    atomic_store(header->state, VORN_CORE_COMMON_STATE_CREATED);
    return VALT_OK;
}

int valt_vorn_core_common_manager_start(vorn_core_manager *header)
{
    if (header == nullptr) {
        return VALT_ERR_NULL;
    }
    // Releases the thread from its first wait. The state changes only after that worked, so a
    // failed start leaves the manager in its former state with sends still refused.
    const int rc = valt_rtos_event_set(header->event_group, header->start_bit, 0);
    if (rc != VALT_OK) {
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "valt_vorn_core_common_manager_start: could not set event");
        return VALT_ERR_FAILURE;
    }
    atomic_store(header->state, VORN_CORE_COMMON_STATE_STARTED);
    return VALT_OK;
}

int valt_vorn_core_common_manager_reset(vorn_core_manager *header)
{
    static const char *const fn = "valt_vorn_core_common_manager_reset";
    if (header == nullptr) {
        return VALT_ERR_NULL;
    }
    // Set before the thread is told, so that new sends are refused while it ends. After a
    // completed reset it stays set and goes on refusing them until another init clears the record.
    atomic_store(header->stopping, 1);
    int rc = valt_rtos_event_set(header->event_group, header->reset_bit, 0);
    if (rc != VALT_OK) {
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: could not set event", fn);
        atomic_store(header->stopping, 0); /* the thread was not told: the manager runs on */
        return VALT_ERR_FAILURE;
    }
    uint32_t seen = 0;
    // The exit bit is set by the manager's thread on its way out. A reset called from that thread,
    // for example out of its handler, would therefore wait for itself forever.
    rc = valt_rtos_event_get(header->event_group, header->exit_bit, VALT_RTOS_EVENT_CLEAR, &seen,
                             VALT_RTOS_WAIT_FOREVER);
    if (rc != VALT_OK) {
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: could not get event", fn);
        return VALT_ERR_FAILURE;
    }
    // Must come between the end of the thread and the deletions: blocking senders still wait for
    // an answer that only this can now give, and they use the queue, the events and the pool until
    // they leave.
    if (drain_queue(header) != VALT_OK) {
        return VALT_ERR_FAILURE;
    }
    /* Only now: a blocking send still under way asks whether it runs on the
     * manager's thread. */
    rc = valt_rtos_thread_delete(header->thread);
    // Logged only: the thread function has already reported its end, so the clean-up continues,
    // and this failure does not change the reset's result.
    if (rc != VALT_OK) {
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: could not delete thread", fn);
    }
    header->thread = 0;
    with_callback_mutex(header, fn, VALT_LOG_ERROR, [header] {
        while (header->callback_list != nullptr) {
            // The head moves on before the node is freed, because node->next cannot be read
            // afterwards.
            vorn_core_callback_node *node = header->callback_list;
            header->callback_list = node->next;
            valt_rtos_mem_free(node);
        }
        return VALT_OK;
    });
    return delete_objects(header, true);
}

int valt_vorn_core_common_manager_get_state(vorn_core_manager *header, uint32_t *state)
{
    if (header == nullptr || state == nullptr) {
        return VALT_ERR_NULL;
    }
    *state = atomic_load(header->state);
    return VALT_OK;
}

int valt_vorn_core_common_send_message(vorn_core_manager *header, vorn_core_message *message,
                                       int32_t timeout, uint32_t message_bit)
{
    // Any result other than VALT_OK leaves message and data with the caller, who must free them.
    // After VALT_OK they belong to the manager and are freed with valt_rtos_mem_free, so they must
    // come from valt_rtos_mem_alloc.
    static const char *const fn = "valt_vorn_core_common_send_message";
    if (header == nullptr) {
        return VALT_ERR_NULL;
    }
    // Counted before stopping is read, while the reset sets stopping before it reads the count. So
    // either this send sees the reset and leaves, or the reset sees this send and waits for it.
    // Swapping the two steps here would let objects be deleted under a send.
    sender_scope scope(header);
    if (atomic_load(header->state) != VORN_CORE_COMMON_STATE_STARTED || atomic_load(header->stopping) != 0) {
        return VALT_ERR_STATE;
    }
    if (message == nullptr) {
        return VALT_ERR_NULL;
    }
    // Only 0 is accepted: a send does not wait for room in the queue.
    if (timeout != 0) {
        return VALT_ERR_INVALID;
    }

    // Kept in a local, like api_event below, because the message may already be freed once it is
    // on the queue; nothing after a successful put may read it.
    const bool blocking = message->asynchronous == 0;
    valt_rtos_handle api_event = 0;
    if (blocking) {
        /* The thread would wait for itself. */
        uint8_t is_current = 0;
        int rc = valt_rtos_thread_is_current(header->thread, &is_current);
        if (rc != VALT_OK) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_rtos_thread_is_current failed", fn);
            return VALT_ERR_FAILURE;
        }
        if (is_current != 0) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID,
                          "%s: blocking send to %s from its own thread refused", fn, name_of(header));
            return VALT_ERR_INVALID;
        }
        // Waits without limit when the pool is empty, so at most VORN_CORE_COMMON_API_EVENT_COUNT
        // blocking sends to one manager are under way at a time and further ones queue up here.
        rc = valt_vorn_core_common_get_api_event(header, &api_event);
        if (rc != VALT_OK) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: could not get API event", fn);
            return VALT_ERR_FAILURE;
        }
        // Tells complete_message which event to set; it has to be in the message before the thread
        // can see it.
        message->api_event = api_event;
    }

    vorn_core_message *item = message;
    // The queue carries the pointer, not the message, hence the address of item. A full queue
    // answers at once with VALT_ERR_TIMEOUT, which is passed on so that the caller can tell it
    // from other failures.
    int rc = valt_rtos_queue_put(header->message_queue, &item, kItemSize, VALT_RTOS_NO_WAIT);
    if (rc != VALT_OK) {
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: could not place message on queue", fn);
        // Nobody will set this event now, so it goes straight back; otherwise each failed send
        // would leave the pool one event smaller.
        if (blocking && valt_vorn_core_common_put_api_event(header, api_event) != VALT_OK) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: could not put api event on queue", fn);
        }
        return rc == VALT_ERR_TIMEOUT ? VALT_ERR_TIMEOUT : VALT_ERR_FAILURE;
    }

    /* Queued: message and data are the thread's now.  A failure reported from
     * here on would make the sender free what the thread frees, so what
     * follows is logged, not returned. */
    rc = valt_rtos_event_set(header->event_group, message_bit, 0);
    if (rc != VALT_OK) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: could not set event", fn);
    }
    if (!blocking) {
        return VALT_OK;
    }
    wait_for_answer(api_event);
    // Only after the answer: an event returned earlier could be given to a second sender, and one
    // answer would then wake the wrong one.
    rc = valt_vorn_core_common_put_api_event(header, api_event);
    if (rc != VALT_OK) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: could not put api event on queue", fn);
    }
    // Says that the message was answered, not that the request succeeded. The outcome, including a
    // refusal by a reset, is in the variable message->result points to.
    return VALT_OK;
}

int valt_vorn_core_common_unblock_api(vorn_core_message *message)
{
    if (message == nullptr) {
        return VALT_ERR_NULL;
    }
    // Nobody waits for an asynchronous message and it carries no api event, so there is nothing to
    // set.
    if (message->asynchronous != 0) {
        return VALT_OK;
    }
    const int rc = valt_rtos_event_set(message->api_event, VORN_CORE_COMMON_API_EVENT_BIT, 0);
    if (rc != VALT_OK) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "valt_vorn_core_common_unblock_api: valt_rtos_event_set failed");
        return VALT_ERR_FAILURE;
    }
    return VALT_OK;
}

int valt_vorn_core_common_get_api_event(vorn_core_manager *header, valt_rtos_handle *api_event)
{
    if (header == nullptr || api_event == nullptr) {
        return VALT_ERR_NULL;
    }
    uint32_t size = 0;
    // The queue writes the handle itself into the caller's variable. The caller now holds that
    // event alone and must return it with valt_vorn_core_common_put_api_event.
    const int rc = valt_rtos_queue_get(header->api_event_pool, api_event, kItemSize, &size,
                                       VALT_RTOS_WAIT_FOREVER);
    if (rc != VALT_OK) {
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "valt_vorn_core_common_get_api_event: could not get event from queue");
        return VALT_ERR_FAILURE;
    }
    return VALT_OK;
}

int valt_vorn_core_common_put_api_event(vorn_core_manager *header, valt_rtos_handle api_event)
{
    if (header == nullptr) {
        return VALT_ERR_NULL;
    }
    // The unbounded wait does not block for an event taken from this pool, since its place has
    // been free since then.
    const int rc = valt_rtos_queue_put(header->api_event_pool, &api_event, kItemSize, VALT_RTOS_WAIT_FOREVER);
    if (rc != VALT_OK) {
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "valt_vorn_core_common_put_api_event: could not put event onto queue");
        return VALT_ERR_FAILURE;
    }
    return VALT_OK;
}

int valt_vorn_core_common_manager_register_callback(vorn_core_manager *header,
                                                    vorn_core_callback_function callback,
                                                    void *key, uint32_t event_mask)
{
    static const char *const fn = "valt_vorn_core_common_manager_register_callback";
    if (header == nullptr || key == nullptr || callback == nullptr) {
        return VALT_ERR_NULL;
    }
    return with_callback_mutex(header, fn, VALT_LOG_FAILURE, [&] {
        // link points at the pointer that leads to the current node, first the list head and then
        // each next field. Changing or removing an entry therefore needs no special case for the
        // first one.
        vorn_core_callback_node **link = &header->callback_list;
        while (*link != nullptr && (*link)->key != key) {
            link = &(*link)->next;
        }
        vorn_core_callback_node *node = *link;
        if (node != nullptr) {
            // A key has at most one entry: registering it again replaces mask and callback in
            // place and keeps its position, while a mask of 0 removes it.
            if (event_mask != 0) {
                node->event_mask = event_mask;
                node->callback = callback;
            } else {
                *link = node->next;
                valt_rtos_mem_free(node);
            }
            return VALT_OK;
        }
        // Removing a key that was not registered is an error, not a silent success.
        if (event_mask == 0) {
            return VALT_ERR_INVALID;
        }
        node = static_cast<vorn_core_callback_node *>(valt_rtos_mem_alloc(sizeof *node));
        if (node == nullptr) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_NO_MEMORY, "%s: could not allocate memory for entry", fn);
            return VALT_ERR_NO_MEMORY;
        }
        node->event_mask = event_mask;
        node->key = key;
        node->callback = callback;
        node->next = nullptr;
        *link = node; /* link is the last next pointer: the node goes to the end */
        return VALT_OK;
    });
}

int valt_vorn_core_common_manager_invoke_callbacks(vorn_core_manager *header,
                                                   int32_t source_manager_id, uint32_t event,
                                                   const void *data, uint32_t data_length)
{
    if (header == nullptr) {
        return VALT_ERR_NULL;
    }
    // The callbacks run on the calling thread, in the order of registration and with the mutex
    // held. No entry can be removed by another thread during the round, but a slow callback delays
    // others that register or invoke.
    return with_callback_mutex(header, "valt_vorn_core_common_manager_invoke_callbacks", VALT_LOG_ERROR, [&] {
        for (vorn_core_callback_node *node = header->callback_list; node != nullptr; node = node->next) {
            // Each bit of the event must be in the mask. With a mask of 0x6, event 0x2 is
            // delivered, but 0x3 is not, since 0x3 & 0x6 is only 0x2.
            if ((event & node->event_mask) == event) {
                node->callback(node->key, source_manager_id, event, data, data_length);
            }
        }
        return VALT_OK;
    });
}

int vorn_core_common_callback_handler(vorn_core_manager *header, int32_t source_manager_id,
                                      uint32_t message_bit, uint32_t event, const void *data,
                                      uint32_t data_length)
{
    static const char *const fn = "vorn_core_common_callback_handler";
    if (header == nullptr) {
        return VALT_ERR_NULL;
    }
    // Turns an event into a message for this manager's own thread. The data is copied because it
    // belongs to the caller and the message is handled after this function has returned.
    auto *message = static_cast<vorn_core_message *>(valt_rtos_mem_alloc(sizeof(vorn_core_message)));
    void *copy = nullptr;
    // A null pointer or a length of 0 both count as an event without data; the message then
    // carries a null pointer and length 0.
    const bool has_data = data != nullptr && data_length != 0;
    if (has_data) {
        copy = valt_rtos_mem_alloc(data_length);
    }
    if (message == nullptr || (has_data && copy == nullptr)) {
        VORN_CORE_LOG(VALT_LOG_ERROR, VALT_ERR_NO_MEMORY, "%s: could not allocate memory", fn);
        valt_rtos_mem_free(copy);
        valt_rtos_mem_free(message);
        return VALT_ERR_NO_MEMORY;
    }
    memset(message, 0, sizeof *message);
    // The source, not the receiving manager: handlers and the thread's log line see where the
    // event came from.
    message->manager_id = source_manager_id;
    message->event = event;
    if (has_data) {
        memcpy(copy, data, data_length);
        message->data = copy;
        message->data_length = data_length;
    }
    message->asynchronous = 1;
    const int rc = valt_vorn_core_common_send_message(header, message, 0, message_bit);
    // The send did not take the message over, so both blocks are freed here. The exact code is
    // only logged; the caller gets VALT_ERR_FAILURE.
    if (rc != VALT_OK) {
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: valt_vorn_core_common_send_message failed", fn);
        valt_rtos_mem_free(copy);
        valt_rtos_mem_free(message);
        return VALT_ERR_FAILURE;
    }
    return VALT_OK;
}

int vorn_core_common_post_event(vorn_core_manager *header, uint32_t event)
{
    if (header == nullptr) {
        return VALT_ERR_NULL;
    }
    // An event without data that a manager sends to itself. As it is asynchronous, it may be
    // posted from the manager's own thread, where a blocking send is refused.
    auto *message = static_cast<vorn_core_message *>(valt_rtos_mem_alloc(sizeof(vorn_core_message)));
    if (message == nullptr) {
        return VALT_ERR_NO_MEMORY;
    }
    memset(message, 0, sizeof *message);
    message->manager_id = static_cast<int32_t>(header->manager_id);
    message->event = event;
    message->asynchronous = 1;
    const int rc = valt_vorn_core_common_send_message(header, message, 0, header->message_bit);
    if (rc != VALT_OK) {
        valt_rtos_mem_free(message);
    }
    // Passed on unchanged and without a log line of its own, so that a caller can tell a full
    // queue (VALT_ERR_TIMEOUT) from a manager that takes no messages (VALT_ERR_STATE).
    return rc;
}

// The fields are the line for a failed message, the line for failed data, the code logged and the
// code returned. Each line needs exactly one %s, filled with the function name.
const vorn_core_allocation_wording vorn_core_allocation_memory = {
    "%s: could not allocate message memory", "%s: could not allocate message data memory", VALT_ERR_NO_MEMORY,
    VALT_ERR_NO_MEMORY};
// The one wording whose two codes differ: the log shows VALT_ERR_NO_MEMORY while the caller gets
// VALT_ERR_FAILURE.
const vorn_core_allocation_wording vorn_core_allocation_message = {
    "%s: could not allocate message", "%s: could not allocate message data", VALT_ERR_NO_MEMORY, VALT_ERR_FAILURE};
// Differs from vorn_core_allocation_memory only in the line for failed data.
const vorn_core_allocation_wording vorn_core_allocation_memory_data = {
    "%s: could not allocate message memory", "%s: could not allocate message data", VALT_ERR_NO_MEMORY,
    VALT_ERR_NO_MEMORY};

int vorn_core_common_send_request(vorn_core_manager *header, uint32_t event, const void *data, uint32_t length,
                                  int32_t *result, const char *function, const vorn_core_allocation_wording &wording)
{
    return vorn_core_common_send_request_out(header, event, data, length, nullptr, result, function, wording);
}

int vorn_core_common_send_request_out(vorn_core_manager *header, uint32_t event, const void *data, uint32_t length,
                                      void *out, int32_t *result, const char *function,
                                      const vorn_core_allocation_wording &wording)
{
    if (header == nullptr) {
        return VALT_ERR_NULL;
    }
    auto *message = static_cast<vorn_core_message *>(valt_rtos_mem_alloc(sizeof(vorn_core_message)));
    if (message == nullptr) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, wording.logged, wording.message, function);
        return wording.result;
    }
    memset(message, 0, sizeof *message);
    // Copied, so the caller may reuse its buffer after an asynchronous send. The pointer alone
    // decides: a null one sends no data, and length is then ignored.
    if (data != nullptr) {
        message->data = valt_rtos_mem_alloc(length);
        if (message->data == nullptr) {
            valt_rtos_mem_free(message);
            VORN_CORE_LOG(VALT_LOG_FAILURE, wording.logged, wording.data, function);
            return wording.result;
        }
        memcpy(message->data, data, length);
        message->data_length = length;
    }
    message->manager_id = static_cast<int32_t>(header->manager_id);
    message->event = event;
    // Handed on as it is, not copied. A blocking call keeps the caller here until the answer;
    // without a result pointer nobody waits, so whatever out points to must live until the handler
    // is done.
    message->out = out;
    message->result = result;
    // The result pointer chooses the mode: with one, the call blocks until the request is
    // answered; with null it returns as soon as the message is queued.
    message->asynchronous = result == nullptr ? 1 : 0;
    const int rc = valt_vorn_core_common_send_message(header, message, 0, header->message_bit);
    // The refused message is still ours to free. Codes such as VALT_ERR_STATE appear only in the
    // log, as the answer is VALT_ERR_FAILURE for each of them.
    if (rc != VALT_OK) {
        valt_rtos_mem_free(message->data);
        valt_rtos_mem_free(message);
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_common_send_message failed", function);
        return VALT_ERR_FAILURE;
    }
    return VALT_OK;
}

void vorn_core_common_manager_thread(void *argument)
{
    auto *header = static_cast<vorn_core_manager *>(argument);
    // Taken once at the start; it points into the static name array, so it can still be used when
    // the manager's objects are gone.
    const char *name = name_of(header);
    if (run_thread(header, name)) {
        VORN_CORE_LOG(VALT_LOG_INFO, 0, "%s thread: exiting normally", name);
    } else {
        VORN_CORE_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "%s thread: exiting due to failure", name);
    }
    // Set after a failure as well, or a later reset would wait forever. It has to be the thread's
    // last use of the header, because the reset goes on to delete the objects once it sees the
    // bit; the log line below needs only name and rc.
    const int rc = valt_rtos_event_set(header->event_group, header->exit_bit, 0);
    if (rc != VALT_OK) {
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s thread: could not set event on exit", name);
    }
}
