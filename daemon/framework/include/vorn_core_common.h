/* Manager framework: every long-lived activity of the daemon is a manager, a
 * record that begins with vorn_core_manager and is served by one thread that
 * takes messages from its queue and hands each to the manager's handler.
 * Other threads reach a manager only through valt_vorn_core_common_send_message
 * and through the callbacks registered with it. */
#ifndef VORN_CORE_COMMON_H
#define VORN_CORE_COMMON_H

#include <stdint.h>

#include "valt_rtos.h"
#include "valt_vorn_log.h"
#include "valt_vorn_result.h"

/* The daemon core's log line (module 6). */
#define VORN_CORE_LOG(level, code, ...) \
    valt_vorn_log_log_message(VALT_LOG_MODULE_CORE, (level), __LINE__, (code), __VA_ARGS__)

/* Manager ids, the index into vorn_core_manager_name_array: the places of
 * the rows of vorn_core_manager_list.h. */
enum vorn_core_manager_id : uint32_t {
#define VORN_CORE_MANAGER_ROW(symbol, name, section, built, init, start, reset, undo) VORN_CORE_MANAGER_##symbol,
#include "vorn_core_manager_list.h"
#undef VORN_CORE_MANAGER_ROW
    VORN_CORE_MANAGER_LIST_LENGTH
};
#define VORN_CORE_MANAGER_COUNT 16u
static_assert(VORN_CORE_MANAGER_LIST_LENGTH == VORN_CORE_MANAGER_COUNT, "one row per manager id");

/* Display names by manager id; they name the manager's OS objects and key its
 * configuration section in the database. */
extern const char *const vorn_core_manager_name_array[VORN_CORE_MANAGER_COUNT];

/* The bit values every manager passes to valt_vorn_core_common_manager_init,
 * and the message bit every sender uses. */
#define VORN_CORE_COMMON_START_BIT 0x20000000u
#define VORN_CORE_COMMON_RESET_BIT 0x40000000u
#define VORN_CORE_COMMON_EXIT_BIT 0x80000000u
#define VORN_CORE_COMMON_MESSAGE_BIT 0x10000000u
#define VORN_CORE_COMMON_WAIT_MASK 0xf0000000u
/* Set on a blocking sender's api event once its message is answered. */
#define VORN_CORE_COMMON_API_EVENT_BIT 0x1u

#define VORN_CORE_COMMON_QUEUE_LENGTH 250u    /* message pointers per manager */
#define VORN_CORE_COMMON_QUEUE_WARN_LENGTH 125u /* queue length worth a log line */
#define VORN_CORE_COMMON_API_EVENT_COUNT 15u  /* blocking sends in flight per manager */

#define VORN_CORE_COMMON_STATE_CREATED 0u
#define VORN_CORE_COMMON_STATE_STARTED 1u

struct vorn_core_manager;
struct vorn_core_message;
/* A connection of the database layer's pool; the framework only passes it on. */
struct vorn_core_database_connection;
typedef struct vorn_core_database_connection vorn_core_database_connection;

/* Handles one message on the manager's thread.  Names the manager's database
 * connection through *connection first, writes its result through
 * message->result when that is not null and returns a result code. */
typedef int (*vorn_core_message_handler)(vorn_core_manager *header, vorn_core_message *message,
                                         vorn_core_database_connection **connection);

/* Called as callback(key, source manager id, event, data, data length); the
 * result is not read.  The data stays the invoker's: copy what you keep. */
typedef int (*vorn_core_callback_function)(void *key, int32_t source_manager_id, uint32_t event,
                                           const void *data, uint32_t data_length);

/* One callback registration. */
typedef struct vorn_core_callback_node {
    uint32_t event_mask;
    void *key; /* the registering manager's record; identifies the registration */
    vorn_core_callback_function callback;
    vorn_core_callback_node *next;
} vorn_core_callback_node;

/* Common manager header, the first member of every manager record. */
typedef struct vorn_core_manager {
    uint32_t manager_id;
    void *owner;    /* the record that begins with this header */
    uint32_t state; /* VORN_CORE_COMMON_STATE_*; stays 1 after a reset of a started manager */
    valt_rtos_handle thread;
    valt_rtos_handle event_group;
    valt_rtos_handle message_queue;
    vorn_core_callback_node *callback_list;
    valt_rtos_handle callback_mutex;
    valt_rtos_handle api_events[VORN_CORE_COMMON_API_EVENT_COUNT];
    valt_rtos_handle api_event_pool;
    uint32_t start_bit;
    uint32_t reset_bit;
    uint32_t exit_bit;
    uint32_t message_bit;
    uint32_t wait_mask;
    vorn_core_message_handler handle_message;
    uint32_t message_count; /* written by the manager thread only */
    double average_time;    /* ms, running average, written by the manager thread only */
    /* Framework bookkeeping, touched only through atomic operations: set once a
     * reset began (sends are refused from then on), and the number of sends
     * still inside valt_vorn_core_common_send_message. */
    uint32_t stopping;
    uint32_t senders;
} vorn_core_manager;

/* A message; the sender allocates it and its data with valt_rtos_mem_alloc.
 * Once queued both belong to the manager thread, which frees them. */
typedef struct vorn_core_message {
    int32_t manager_id; /* own id for API and timer messages, the invoker's for callbacks */
    uint32_t event;
    void *data;
    uint32_t data_length;
    void *out;       /* blocking: where the handler writes returned data, or null */
    int32_t *result; /* blocking: where the handler writes its result, or null */
    uint8_t asynchronous; /* 1 asynchronous, 0 blocking */
    valt_rtos_handle api_event; /* filled in by the send of a blocking message */
} vorn_core_message;

/* The display name of a manager id, or "unknown" for an id outside 0 to 15. */
const char *vorn_core_common_manager_name(int64_t manager_id);

/* 0; -502 null header, owner or handler; -501 id above 15 or a bit value 0;
 * -500 when an object could not be created. */
int valt_vorn_core_common_manager_init(vorn_core_manager *header, uint32_t manager_id, void *owner,
                                       uint32_t start_bit, uint32_t reset_bit, uint32_t exit_bit,
                                       uint32_t message_bit, uint32_t wait_mask,
                                       vorn_core_message_handler handle_message);
int valt_vorn_core_common_manager_start(vorn_core_manager *header);
/* Ends the thread and deletes the manager's objects.  Sends are refused from
 * the moment it begins; messages still queued are not handled: a blocking
 * sender gets -503 through its result, asynchronous messages are freed.  The
 * callback nodes are freed.  The state word is left as it was. */
int valt_vorn_core_common_manager_reset(vorn_core_manager *header);
int valt_vorn_core_common_manager_get_state(vorn_core_manager *header, uint32_t *state);

/* timeout must be 0.  0; -503 not started or being reset; -502 null header or
 * message; -501 non-zero timeout, or a blocking send from the manager's own
 * thread; -504 queue full; -500 other failure.  Any failure leaves message
 * and data to the sender; on 0 they belong to the manager thread.  A blocking
 * send returns when the handler has answered (or the reset refused the
 * message, writing -503 through the result). */
int valt_vorn_core_common_send_message(vorn_core_manager *header, vorn_core_message *message,
                                       int32_t timeout, uint32_t message_bit);
/* Wakes the sender of a blocking message; nothing for an asynchronous one. */
int valt_vorn_core_common_unblock_api(vorn_core_message *message);
int valt_vorn_core_common_get_api_event(vorn_core_manager *header, valt_rtos_handle *api_event);
int valt_vorn_core_common_put_api_event(vorn_core_manager *header, valt_rtos_handle api_event);

/* Registers, replaces (same key, non-zero mask) or removes (mask 0) the
 * registration of key with the manager.  0; -502 null header, key or
 * callback; -501 mask 0 for a key that is not registered; -507; -500. */
int valt_vorn_core_common_manager_register_callback(vorn_core_manager *header,
                                                    vorn_core_callback_function callback,
                                                    void *key, uint32_t event_mask);
/* Calls, in registration order and with the callback mutex held, every
 * callback whose mask covers all bits of event. */
int valt_vorn_core_common_manager_invoke_callbacks(vorn_core_manager *header,
                                                   int32_t source_manager_id, uint32_t event,
                                                   const void *data, uint32_t data_length);
/* The usual body of a manager's callback: queues an asynchronous message with
 * a copy of the data to the receiving manager.  0; -502 null header; -507;
 * -500 send failed. */
int vorn_core_common_callback_handler(vorn_core_manager *header, int32_t source_manager_id,
                                      uint32_t message_bit, uint32_t event, const void *data,
                                      uint32_t data_length);
/* Thread entry of every manager; the argument is the header. */
void vorn_core_common_manager_thread(void *argument);

/* Queues to the manager an asynchronous message without data, {its own id,
 * event}: how a manager's timer expiry or start reaches its own thread.
 * 0; -502 null header; -507 no memory for the message; any other failure is
 * the code of valt_vorn_core_common_send_message, the message freed. */
int vorn_core_common_post_event(vorn_core_manager *header, uint32_t event);

/* How a sender words the failure to allocate a message or its data, as its
 * callers read it: the lines (formats of the function's name), the code they
 * are logged with and the result the sender answers. */
typedef struct vorn_core_allocation_wording {
    const char *message; /* "%s: could not allocate message memory" */
    const char *data;    /* "%s: could not allocate message data memory" */
    int32_t logged;
    int32_t result;
} vorn_core_allocation_wording;
/* "... message memory", "... message data memory": -507 logged and answered. */
extern const vorn_core_allocation_wording vorn_core_allocation_memory;
/* "... message", "... message data": -507 logged, -500 answered. */
extern const vorn_core_allocation_wording vorn_core_allocation_message;
/* "... message memory", "... message data": -507 logged and answered. */
extern const vorn_core_allocation_wording vorn_core_allocation_memory_data;

/* Queues to the manager a message {its own id, event} with a copy of length
 * bytes of data (no data when data is null): asynchronous when result is
 * null (0 once queued), else blocking (0 once answered, the handler's result
 * in *result).  When the message or the copy cannot be allocated, the
 * wording's result after its line (by default "<function>: could not
 * allocate message memory" or "... message data memory", -507); -500 when
 * the send fails (logged "<function>: valt_vorn_core_common_send_message
 * failed"); on a failure nothing stays allocated. */
int vorn_core_common_send_request(vorn_core_manager *header, uint32_t event, const void *data, uint32_t length,
                                  int32_t *result, const char *function,
                                  const vorn_core_allocation_wording &wording = vorn_core_allocation_memory);
/* The same for a blocking request that also returns data: the handler
 * writes it through message->out, which is out. */
int vorn_core_common_send_request_out(vorn_core_manager *header, uint32_t event, const void *data, uint32_t length,
                                      void *out, int32_t *result, const char *function,
                                      const vorn_core_allocation_wording &wording = vorn_core_allocation_memory);

#endif
