/* The frame of every manager: one descriptor of hooks per manager, and the
 * frame owns what every manager repeats (its record, header, thread, queue,
 * timer, database connection, configuration check, the undo of a failed init
 * and the reset steps).
 *
 * A manager is (see vorn_core_manager_list.h for its row):
 *
 *   struct vorn_core_example_manager {
 *       vorn_core_manager header;                  // first
 *       valt_rtos_handle timer;
 *       vorn_core_database_connection *connection;
 *       example_settings settings;                 // what its section's table stores
 *   };
 *   const vorn_core_manager_descriptor vorn_core_example_descriptor = {
 *       VORN_CORE_MANAGER_EXAMPLE, "example", sizeof(vorn_core_example_manager),
 *       vorn_core_example_handle_message,
 *       VORN_CORE_FRAME_HOOKS_NONE,                // or {prepare, init, start, reset, release}
 *       &example_section, offsetof(vorn_core_example_manager, settings),
 *       VORN_CORE_FRAME_CONNECTION_AT_INIT, offsetof(vorn_core_example_manager, connection),
 *       {"example_manager_timer", offsetof(vorn_core_example_manager, timer), 60000, 0x1, nullptr},
 *       VORN_CORE_FRAME_REGISTERS, nullptr, &example_services,
 *       VORN_CORE_FRAME_OWN_MESSAGES};             // or the senders of callbacks it handles
 *   VORN_CORE_FRAME_ENTRY_POINTS(example, vorn_core_example_descriptor)  // init, start, reset, ...
 *
 * Init, in this order, each failure logged as "valt_vorn_core_<name>_init:
 * <operation> failed" and undone in reverse (-500): refuse a second record
 * (-503), allocate and zero the record (-507), the common header, the
 * prepare hook, the configuration check over a pool connection given back at
 * once, the own connection, the timer, the init hook.  Start: -503 unless the
 * state is 0; the header, the own connection when taken at start, the timer,
 * the registration with the system manager (mask 0xf0010001), the start
 * hook.  Reset: -503 without a record; the reset hook, the timer, the header,
 * the own connection, the release hook, the record; the first failure stops
 * it with -500 and the record stays.
 *
 * Messages: the frame names the manager's own connection for the commit
 * after each message (when it has one), answers a message of the system
 * manager's id (its callbacks) with 0 without the handler, and refuses a
 * message of another manager's id than the manager's own and its senders
 * with "vorn_core_<name>_handle_message: invalid event manager %d" (level 0,
 * code -501), -500; the result of a blocking sender is written either way.
 * The handler gets the rest. */
#ifndef VORN_CORE_FRAME_H
#define VORN_CORE_FRAME_H

#include <stddef.h>
#include <stdint.h>

#include "vorn_core_common.h"
#include "vorn_core_config.h"

/* The mask every manager registers its callback with at start. */
#define VORN_CORE_SYSTEM_CALLBACK_MASK 0xf0010001u

/* Hooks of a manager; any may be null.  Each gets the manager's record. */
typedef struct vorn_core_frame_hooks {
    /* Before the configuration check, with the argument of vorn_core_frame_init;
     * undone by release. */
    int (*prepare)(void *record, const void *argument);
    /* Last step of init; undoes its own steps when it fails. */
    int (*init)(void *record);
    /* Last step of start; the caller resets after a failure. */
    int (*start)(void *record);
    /* First step of reset: undoes start and init. */
    int (*reset)(void *record);
    /* Last step of reset and of a failed init: undoes prepare, however far
     * it came. */
    int (*release)(void *record);
} vorn_core_frame_hooks;
#define VORN_CORE_FRAME_HOOKS_NONE {nullptr, nullptr, nullptr, nullptr, nullptr}

/* When the frame takes the manager's own connection from the pool. */
enum vorn_core_frame_connection {
    VORN_CORE_FRAME_NO_CONNECTION,
    VORN_CORE_FRAME_CONNECTION_AT_INIT,  /* after the configuration check */
    VORN_CORE_FRAME_CONNECTION_AT_START, /* right after the header started */
};

/* The manager's periodic timer, created at init and activated at start. */
typedef struct vorn_core_frame_timer {
    const char *name;           /* null: no timer */
    size_t offset;              /* of its valt_rtos_handle in the record */
    uint32_t period_ms;         /* first expiry and period */
    uint32_t event;             /* posted to the manager by the frame's expiry */
    void (*expiry)(void *record); /* own expiry in place of the frame's, or null */
} vorn_core_frame_timer;
#define VORN_CORE_FRAME_NO_TIMER {nullptr, 0, 0, 0, nullptr}

enum vorn_core_frame_registration {
    VORN_CORE_FRAME_REGISTERS,  /* with the system manager at start */
    VORN_CORE_FRAME_IS_SYSTEM,  /* the system manager itself */
};

/* The other managers whose messages a manager handles: their callbacks, which
 * arrive under the invoker's id. */
#define VORN_CORE_FRAME_SENDER(id) (1u << (id))
#define VORN_CORE_FRAME_OWN_MESSAGES 0u

typedef struct vorn_core_manager_descriptor {
    uint32_t manager_id;
    const char *name;   /* the entry points are valt_vorn_core_<name>_init, _start, _reset */
    size_t record_size; /* the record begins with vorn_core_manager */
    /* Gets the messages of its own id and of its senders, its connection
     * already named. */
    vorn_core_message_handler handle_message;
    vorn_core_frame_hooks hooks;
    const vorn_core_config_section *section; /* checked over the pool at init, or null */
    size_t settings_offset;                  /* where the section's values go in the record */
    vorn_core_frame_connection connection;
    size_t connection_offset; /* of its vorn_core_database_connection pointer in the record */
    vorn_core_frame_timer timer;
    vorn_core_frame_registration registration;
    /* Rejects the argument of init: -502 for null when set. */
    const char *argument_name;
    /* Its record of services (see vorn_core_find_services), offered while
     * the manager is initialised; or null. */
    const void *services;
    /* VORN_CORE_FRAME_SENDER bits of the other managers it takes messages
     * from, or VORN_CORE_FRAME_OWN_MESSAGES. */
    uint32_t senders;
} vorn_core_manager_descriptor;

/* 0; -502 null argument when the descriptor asks for one; -503 a record
 * exists; -507 no memory for the record; -500 a step failed (undone). */
int vorn_core_frame_init(const vorn_core_manager_descriptor *descriptor, const void *argument);
/* 0; -503 no record or not in state 0; -500 a step failed (the caller resets); -507 the start
 * hook could not allocate a message. */
int vorn_core_frame_start(const vorn_core_manager_descriptor *descriptor);
/* 0; -503 no record; -500 at the first failed step (the record stays). */
int vorn_core_frame_reset(const vorn_core_manager_descriptor *descriptor);

/* A failed step of a life cycle: logs "<function>: <operation> failed" (level
 * 0, code) and notes "<operation> failed (<code>)" as the manager's cause of
 * a failed start (vorn_core_cause.h).  Returns -500. */
int vorn_core_frame_step_failed(uint32_t manager_id, const char *function, const char *operation, int code);

/* A message of an event the handler does not take: logs format with the
 * event ("%lu"; level 0, code -501), writes -500 through a blocking sender's
 * result and returns -500. */
int vorn_core_frame_refuse_event(const vorn_core_message *message, const char *format);

/* The record of an initialised manager, or null. */
void *vorn_core_frame_record(uint32_t manager_id);
template <typename Record> Record *vorn_core_frame_get(uint32_t manager_id)
{
    return static_cast<Record *>(vorn_core_frame_record(manager_id));
}
/* The record of a manager that is initialised and started, or null. */
void *vorn_core_frame_started_record(uint32_t manager_id);
template <typename Record> Record *vorn_core_frame_get_started(uint32_t manager_id)
{
    return static_cast<Record *>(vorn_core_frame_started_record(manager_id));
}
/* A manager's get_state and register_callback entry points: -503 without a
 * record, else those of its header (vorn_core_common.h). */
int vorn_core_frame_get_state(uint32_t manager_id, uint32_t *state);
int vorn_core_frame_register_callback(uint32_t manager_id, vorn_core_callback_function callback, void *key,
                                      uint32_t mask);
/* At a manager's reset: takes back the callback it registered with another
 * manager (when *registered is set; cleared once done).  That manager being gone
 * (-503) or reset and started again since (-501) took the registration with it
 * and counts as done; any other failure is logged under function and gives -500. */
int vorn_core_frame_take_back_callback(uint32_t manager_id, vorn_core_callback_function callback, void *key,
                                       uint8_t *registered, const char *function, const char *operation);

/* The entry points of a manager whose init takes no argument, each one call
 * into the frame: valt_vorn_core_<prefix>_init, _start, _reset, _get_state
 * and _register_callback, declared in the manager's public header. */
#define VORN_CORE_FRAME_ENTRY_POINTS(prefix, descriptor)                                                  \
    int valt_vorn_core_##prefix##_init(void) { return vorn_core_frame_init(&(descriptor), nullptr); }     \
    int valt_vorn_core_##prefix##_start(void) { return vorn_core_frame_start(&(descriptor)); }            \
    int valt_vorn_core_##prefix##_reset(void) { return vorn_core_frame_reset(&(descriptor)); }            \
    int valt_vorn_core_##prefix##_get_state(uint32_t *state)                                              \
    {                                                                                                     \
        return vorn_core_frame_get_state((descriptor).manager_id, state);                                 \
    }                                                                                                     \
    int valt_vorn_core_##prefix##_register_callback(vorn_core_callback_function callback, void *key,      \
                                                    uint32_t mask)                                        \
    {                                                                                                     \
        return vorn_core_frame_register_callback((descriptor).manager_id, callback, key, mask);           \
    }

/* ---- what the database layer lends the frame ----------------------------------- */

/* Set by the database manager once its pool is filled, cleared at its reset:
 * the frame commits after every message, and takes connections and reads
 * sections through these, so that the framework links nothing above it. */
typedef struct vorn_core_frame_database {
    int (*get_connection)(vorn_core_database_connection **connection);
    int (*free_connection)(vorn_core_database_connection *connection);
    int (*read_section)(vorn_core_database_connection *connection, const char *section,
                        vorn_core_configuration_parameter **rows, uint32_t *count);
    /* 0 committed; -509 no transaction was open. */
    int (*commit_transaction)(vorn_core_database_connection *connection);
} vorn_core_frame_database;
void vorn_core_frame_set_database(const vorn_core_frame_database *database);
const vorn_core_frame_database *vorn_core_frame_get_database(void);

/* ---- services between managers ------------------------------------------------- */

/* A manager's services are a record of function pointers declared in its
 * public header, with the manager's id:
 *
 *   struct vorn_core_example_services {
 *       static constexpr uint32_t manager_id = VORN_CORE_MANAGER_EXAMPLE;
 *       int (*do_something)(int argument);
 *   };
 *
 * The frame offers the descriptor's record while the manager is initialised;
 * a caller that finds none (the manager is absent or reset) answers -503:
 *
 *   return vorn_core_call_service(&vorn_core_example_services::do_something, 5);
 *
 * A call is counted while it runs: the manager's reset takes the services
 * back first and then waits until no call that found them is left, before
 * it stops the manager and frees its record, so that a call under way never
 * meets a record that is gone (the manager still answers it). */
int vorn_core_frame_offer_services(uint32_t manager_id, const void *services);
const void *vorn_core_frame_find_services(uint32_t manager_id);

/* The services offered, counted as a call under way until
 * vorn_core_frame_leave_services; null (nothing counted) when none are. */
const void *vorn_core_frame_enter_services(uint32_t manager_id);
void vorn_core_frame_leave_services(uint32_t manager_id);

template <typename Services> const Services *vorn_core_find_services()
{
    return static_cast<const Services *>(vorn_core_frame_find_services(Services::manager_id));
}
template <typename Services, typename... Parameters, typename... Arguments>
int vorn_core_call_service(int (*Services::*function)(Parameters...), Arguments &&...arguments)
{
    const auto *services = static_cast<const Services *>(vorn_core_frame_enter_services(Services::manager_id));
    if (services == nullptr)
        return VALT_ERR_STATE;
    struct leave {
        ~leave() { vorn_core_frame_leave_services(Services::manager_id); }
    } counted;
    if (services->*function == nullptr)
        return VALT_ERR_STATE;
    return (services->*function)(static_cast<Arguments &&>(arguments)...);
}

/* ---- the walk over a list of managers ------------------------------------------ */

/* One row of a manager list as the walks read it. */
typedef struct vorn_core_frame_row {
    uint32_t manager_id;
    const char *name;
    const vorn_core_manager_descriptor *descriptor; /* null: absent, skipped */
    uint32_t init, start, reset, undo;                /* places from 1; 0 not in the lists */
} vorn_core_frame_row;

typedef struct vorn_core_frame_list {
    const vorn_core_frame_row *rows;
    size_t count;
} vorn_core_frame_list;

/* Initialises the present managers in init order; on a failure (logged as
 * "<function>: valt_vorn_core_<name>_init failed") resets those initialised
 * in undo order and returns -500. */
int vorn_core_frame_init_all(const vorn_core_frame_list *list, const char *function);
/* Starts them in start order, stopping at the first failure (-500). */
int vorn_core_frame_start_all(const vorn_core_frame_list *list, const char *function);
/* Resets them in reset order, stopping at the first failure (-500). */
int vorn_core_frame_reset_all(const vorn_core_frame_list *list, const char *function);

/* Rows from a list file in the form of vorn_core_manager_list.h:
 *   #define VORN_CORE_MANAGER_ROW VORN_CORE_FRAME_DECLARATION
 *   #include "vorn_core_manager_list.h"          // declares the descriptors
 *   #undef VORN_CORE_MANAGER_ROW
 *   #define VORN_CORE_MANAGER_ROW VORN_CORE_FRAME_ROW
 *   const vorn_core_frame_row rows[] = {
 *   #include "vorn_core_manager_list.h"
 *   };
 *   #undef VORN_CORE_MANAGER_ROW
 * A PRESENT row names the descriptor vorn_core_<name>_descriptor, which the
 * manager defines (extern const) and the program links. */
#define VORN_CORE_FRAME_DECLARE_PRESENT(name) extern const vorn_core_manager_descriptor vorn_core_##name##_descriptor;
#define VORN_CORE_FRAME_DECLARE_ABSENT(name)
#define VORN_CORE_FRAME_DECLARATION(symbol, name, section, built, init, start, reset, undo) \
    VORN_CORE_FRAME_DECLARE_##built(name)
#define VORN_CORE_FRAME_DESCRIPTOR_PRESENT(name) &vorn_core_##name##_descriptor
#define VORN_CORE_FRAME_DESCRIPTOR_ABSENT(name) nullptr
#define VORN_CORE_FRAME_ROW(symbol, name, section, built, init, start, reset, undo)                     \
    {VORN_CORE_MANAGER_##symbol, #name, VORN_CORE_FRAME_DESCRIPTOR_##built(name), init, start, reset, undo},

/* Compile-time checks of a list: each place of an order is taken once. */
constexpr bool vorn_core_frame_orders_are_unique(const vorn_core_frame_row *rows, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        for (size_t j = i + 1; j < count; ++j) {
            const vorn_core_frame_row &a = rows[i], &b = rows[j];
            if ((a.init && a.init == b.init) || (a.start && a.start == b.start) ||
                (a.reset && a.reset == b.reset) || (a.undo && a.undo == b.undo))
                return false;
        }
    return true;
}
constexpr bool vorn_core_frame_same_text(const char *a, const char *b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}
constexpr bool vorn_core_frame_names_are_unique(const vorn_core_frame_row *rows, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        for (size_t j = i + 1; j < count; ++j)
            if (vorn_core_frame_same_text(rows[i].name, rows[j].name))
                return false;
    return true;
}

#endif
