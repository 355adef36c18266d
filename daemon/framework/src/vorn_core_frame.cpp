/* The life cycle every manager shares, the services managers offer each
 * other, and what the database layer lends the framework. */
#include "vorn_core_frame.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "vorn_core_cause.h"

namespace {

/* Init, start and reset run on the process's first thread; the slots are
 * atomic because manager threads, timers and callers of services read them. */
std::atomic<void *> records[VORN_CORE_MANAGER_COUNT];
// Written by init before the record is published. Neither reset nor a failed init clears it, so a
// lookup through a header's manager_id finds its descriptor.
std::atomic<const vorn_core_manager_descriptor *> descriptors[VORN_CORE_MANAGER_COUNT];
// The service table of each manager; null means that a caller finds none, either before init has
// finished or after reset has begun.
std::atomic<const void *> offered[VORN_CORE_MANAGER_COUNT];
/* Calls into each manager's services under way (vorn_core_call_service). */
std::atomic<uint32_t> service_calls[VORN_CORE_MANAGER_COUNT];

/* A reset with service calls under way polls their count at this interval. */
constexpr uint32_t kServiceCallPollMs = 2;
// Null until a database layer lends its functions; whoever needs a connection then gets
// VALT_ERR_STATE.
std::atomic<const vorn_core_frame_database *> lent_database{nullptr};

constexpr size_t kFunctionSize = 96;

/* "valt_vorn_core_<name>_<step>", the entry point named in the log. */
struct entry_point {
    entry_point(const vorn_core_manager_descriptor *descriptor, const char *step)
    {
        // snprintf cuts a name that is too long and still ends it with a zero. The text lives in
        // the object, so it is valid while the entry_point is in scope.
        snprintf(text, sizeof text, "valt_vorn_core_%s_%s", descriptor->name, step);
    }
    char text[kFunctionSize];
};

// Reaches a member of a manager's record by the byte offset its descriptor gives. It returns a
// reference, so callers can assign in place; T must be the type that really lies at that offset.
template <typename T> T &field(void *record, size_t offset)
{
    return *reinterpret_cast<T *>(static_cast<unsigned char *>(record) + offset);
}

// The header has to be the first member of the record, so that one pointer serves as both. Init
// refuses records smaller than a header.
vorn_core_manager *header_of(void *record)
{
    return static_cast<vorn_core_manager *>(record);
}

bool valid_id(uint32_t manager_id)
{
    // A negative sender id cast to uint32_t becomes a very large number and fails here as well.
    return manager_id < VORN_CORE_MANAGER_COUNT;
}

// Runs with the record as its argument, as init set it up. It does no work of the manager itself
// but posts the descriptor's event, which reaches the manager as a message. A post that fails is
// logged and dropped.
void frame_timer_expiry(void *argument)
{
    vorn_core_manager *header = header_of(argument);
    const vorn_core_manager_descriptor *descriptor = descriptors[header->manager_id].load();
    const int rc = vorn_core_common_post_event(header, descriptor->timer.event);
    if (rc == VALT_ERR_NO_MEMORY)
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "vorn_core_%s_timer_expiry: could not allocate message memory",
                      descriptor->name);
    else if (rc != 0)
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "vorn_core_%s_timer_expiry: valt_vorn_core_common_send_message failed",
                      descriptor->name);
}

/* What every manager's handler began with: the connection for the commit
 * after the message, the system manager's callbacks ignored, the messages of
 * a manager it does not take refused. */
int frame_handle_message(vorn_core_manager *header, vorn_core_message *message, vorn_core_database_connection **connection)
{
    const vorn_core_manager_descriptor *descriptor = descriptors[header->manager_id].load();
    // Filled in before the sender is judged, so an ignored or refused message carries the
    // connection too. For a manager without one, *connection is left alone.
    if (descriptor->connection != VORN_CORE_FRAME_NO_CONNECTION && connection != nullptr)
        *connection = field<vorn_core_database_connection *>(header->owner, descriptor->connection_offset);
    const int32_t sender = message->manager_id;
    const bool own = sender == static_cast<int32_t>(descriptor->manager_id);
    // A manager takes its own messages without listing itself in senders. The id is checked before
    // VORN_CORE_FRAME_SENDER sees it, so an id out of range does not reach the mask. The system
    // manager's messages get through too if senders names it.
    if (own || (valid_id(static_cast<uint32_t>(sender)) && (descriptor->senders & VORN_CORE_FRAME_SENDER(sender)) != 0))
        return descriptor->handle_message(header, message, connection);
    // Stays 0 for the system manager: its messages count as handled although nothing is done with
    // them.
    int result = 0;
    if (sender != static_cast<int32_t>(VORN_CORE_MANAGER_SYSTEM)) {
        VORN_CORE_LOG(VALT_LOG_ERROR, VALT_ERR_INVALID, "vorn_core_%s_handle_message: invalid event manager %d",
                      descriptor->name, static_cast<int>(sender));
        result = VALT_ERR_FAILURE;
    }
    // The sender may wait for no answer, so result can be null. Messages passed to the
    // descriptor's handler left above, and their result is that handler's to fill in.
    if (message->result != nullptr)
        *message->result = result;
    return result;
}

/* What a manager registers with the system manager. */
int frame_callback(void *key, int32_t source_manager_id, uint32_t event, const void *data, uint32_t data_length)
{
    // key is the record that start gave when it registered this function.
    vorn_core_manager *header = header_of(key);
    const int rc = vorn_core_common_callback_handler(header, source_manager_id, header->message_bit, event, data,
                                                     data_length);
    if (rc != 0)
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "vorn_core_%s_callback_handler: valt_vorn_core_common_callback_handler failed",
                      descriptors[header->manager_id].load()->name);
    return rc;
}

/* Reads the section over a pool connection that goes back at once. */
int check_configuration(const vorn_core_manager_descriptor *descriptor, void *record)
{
    const vorn_core_config_section *section = descriptor->section;
    const char *const function = section->function;
    const vorn_core_frame_database *database = lent_database.load();
    vorn_core_database_connection *connection = nullptr;
    // Without a lent database the same failure path is taken as when no connection could be had.
    int rc = database != nullptr ? database->get_connection(&connection) : VALT_ERR_STATE;
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: valt_vorn_core_database_get_connection failed", function);
        return VALT_ERR_FAILURE;
    }
    vorn_core_configuration_parameter *rows = nullptr;
    uint32_t count = 0;
    // The result is kept apart from rc, because the connection has to go back whether or not the
    // read worked.
    const int read = database->read_section(connection, section->name, &rows, &count);
    rc = database->free_connection(connection);
    /* The reader answers -510 for a section without rows: the section that must be empty has its
     * count, every other one the reader's failure. */
    if (read == VALT_ERR_NOT_FOUND && section->expected == 0) {
        // The empty section still goes through vorn_core_config_check below, with no rows.
        count = 0;
    } else if (read != 0) {
        VORN_CORE_LOG(VALT_LOG_ERROR, read, "%s: valt_vorn_core_database_get_core_configuration_all_parameters failed",
                      function);
        valt_rtos_mem_free(rows);
        return VALT_ERR_FAILURE;
    }
    // Looked at after the read result, so when both failed the read failure is the one that is
    // logged.
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: valt_vorn_core_database_free_connection failed", function);
        valt_rtos_mem_free(rows);
        return VALT_ERR_FAILURE;
    }
    // The section's offsets count from the start of the settings within the record, so the address
    // of that first byte is passed. Text values are copied there, which is why the rows can be
    // freed right after.
    const int result = vorn_core_config_check(section, rows, count, &field<unsigned char>(record, descriptor->settings_offset));
    valt_rtos_mem_free(rows);
    return result;
}

// Puts a connection straight into the record's field, for init or start as the descriptor says.
int take_connection(const vorn_core_manager_descriptor *descriptor, void *record, const char *function)
{
    const vorn_core_frame_database *database = lent_database.load();
    vorn_core_database_connection *&connection = field<vorn_core_database_connection *>(record, descriptor->connection_offset);
    const int rc = database != nullptr ? database->get_connection(&connection) : VALT_ERR_STATE;
    if (rc != 0) {
        // undo_frame_steps takes a connection that is not null for one to give back, so a failed
        // call must leave null here.
        connection = nullptr;
        return vorn_core_frame_step_failed(descriptor->manager_id, function, "valt_vorn_core_database_get_connection", rc);
    }
    return 0;
}

/* The frame's own steps of reset and of the undo of a failed init, after the
 * manager's reset hook: timer, header, connection.  Each step done is marked
 * undone, so that a reset that stopped can be repeated. */
int undo_frame_steps(const vorn_core_manager_descriptor *descriptor, void *record, const char *function)
{
    if (descriptor->timer.name != nullptr) {
        valt_rtos_handle &timer = field<valt_rtos_handle>(record, descriptor->timer.offset);
        // Zero means not created or already deleted; init clears the record and zeroes the handle
        // again if creation fails.
        if (timer != 0) {
            const int rc = valt_rtos_timer_delete(timer);
            if (rc != 0) {
                VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: could not delete timer", function);
                return VALT_ERR_FAILURE;
            }
            // Marked at once: if a later step fails and reset is repeated, the timer is not
            // deleted twice.
            timer = 0;
        }
    }
    vorn_core_manager *header = header_of(record);
    // The event group tells whether the header is set up. It comes after the timer, whose expiry
    // posts through this header, and before the connection, which the message handler hands out.
    if (header->event_group != 0) {
        const int rc = valt_vorn_core_common_manager_reset(header);
        if (rc != 0) {
            VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: valt_vorn_core_common_manager_reset failed", function);
            return VALT_ERR_FAILURE;
        }
        header->event_group = 0;
    }
    if (descriptor->connection != VORN_CORE_FRAME_NO_CONNECTION) {
        vorn_core_database_connection *&connection =
            field<vorn_core_database_connection *>(record, descriptor->connection_offset);
        if (connection != nullptr) {
            const vorn_core_frame_database *database = lent_database.load();
            // Giving a connection back needs the lent database. If it was taken away before, this
            // step fails and the reset stops with the connection still marked as held.
            const int rc = database != nullptr ? database->free_connection(connection) : VALT_ERR_STATE;
            if (rc != 0) {
                VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: valt_vorn_core_database_free_connection failed", function);
                return VALT_ERR_FAILURE;
            }
            connection = nullptr;
        }
    }
    return 0;
}

/* Waits until no call that found the manager's services is left.  The
 * services were taken back before: a call entering from now on finds none. */
void wait_for_service_calls(uint32_t manager_id)
{
    // There is no time limit: each entered call has to leave. A service that reset its own manager
    // would wait for itself, because its own call keeps the count above 0.
    while (service_calls[manager_id].load() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(kServiceCallPollMs));
}

/* After a failed init step: everything the frame did, then release; the
 * record is freed so that a later init can succeed. */
int undo_init(const vorn_core_manager_descriptor *descriptor, void *record, bool prepared, const char *function)
{
    // Taken out of the table first, so that no new lookup finds a record that is being taken
    // apart.
    records[descriptor->manager_id].store(nullptr);
    (void)undo_frame_steps(descriptor, record, function);
    // prepared is also true when the prepare hook itself failed, so release must cope with a
    // preparation that stopped halfway. The reset hook is not called on this path, and the answer
    // of release is dropped because the init has failed anyway.
    if (prepared && descriptor->hooks.release != nullptr)
        (void)descriptor->hooks.release(record);
    valt_rtos_mem_free(record);
    // The fixed answer lets each failing step of init return this call directly.
    return VALT_ERR_FAILURE;
}

} // namespace

// Reports a failed step twice, in the log and as the manager's cause. The code goes into both
// texts, while the caller gets VALT_ERR_FAILURE whatever it was, ready to be returned.
int vorn_core_frame_step_failed(uint32_t manager_id, const char *function, const char *operation, int code)
{
    VORN_CORE_LOG(VALT_LOG_ERROR, code, "%s: %s failed", function, operation);
    vorn_core_cause_note(manager_id, "%s failed (%d)", operation, code);
    return VALT_ERR_FAILURE;
}

void *vorn_core_frame_record(uint32_t manager_id)
{
    // Null stands for an id out of range as well as for a manager that is not initialized.
    return valid_id(manager_id) ? records[manager_id].load() : nullptr;
}

// Answers null for a manager that is missing, whose state cannot be read, or that is in another
// state than started; the caller cannot tell these apart.
void *vorn_core_frame_started_record(uint32_t manager_id)
{
    void *record = vorn_core_frame_record(manager_id);
    uint32_t state = 0;
    if (record == nullptr || valt_vorn_core_common_manager_get_state(header_of(record), &state) != 0 ||
        state != VORN_CORE_COMMON_STATE_STARTED)
        return nullptr;
    return record;
}

int vorn_core_frame_get_state(uint32_t manager_id, uint32_t *state)
{
    void *record = vorn_core_frame_record(manager_id);
    // Checked before the pointer: a missing manager with a null state answers VALT_ERR_STATE, not
    // VALT_ERR_NULL.
    if (record == nullptr)
        return VALT_ERR_STATE;
    if (state == nullptr)
        return VALT_ERR_NULL;
    return valt_vorn_core_common_manager_get_state(header_of(record), state);
}

int vorn_core_frame_register_callback(uint32_t manager_id, vorn_core_callback_function callback, void *key,
                                      uint32_t mask)
{
    void *record = vorn_core_frame_record(manager_id);
    if (record == nullptr)
        return VALT_ERR_STATE;
    return valt_vorn_core_common_manager_register_callback(header_of(record), callback, key, mask);
}

// Undoes a registration remembered in *registered. The flag makes it repeatable: once cleared,
// another call answers 0 without doing anything, and after a real failure it stays set so that the
// caller can try again.
int vorn_core_frame_take_back_callback(uint32_t manager_id, vorn_core_callback_function callback, void *key,
                                       uint8_t *registered, const char *function, const char *operation)
{
    if (!*registered)
        return 0;
    // A mask of 0 asks for no events, which is how a registration is withdrawn.
    const int rc = vorn_core_frame_register_callback(manager_id, callback, key, 0);
    // VALT_ERR_STATE is what a manager without a record answers, and its registrations went with
    // it. That and VALT_ERR_INVALID count as taken back, so the order in which managers are reset
    // does not make this fail.
    if (rc != 0 && rc != VALT_ERR_STATE && rc != VALT_ERR_INVALID) {
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: %s failed", function, operation);
        return VALT_ERR_FAILURE;
    }
    *registered = 0;
    return 0;
}

int vorn_core_frame_refuse_event(const vorn_core_message *message, const char *format)
{
    // format must hold exactly one conversion, for an unsigned long such as %lu.
    VORN_CORE_LOG(VALT_LOG_ERROR, VALT_ERR_INVALID, format, static_cast<unsigned long>(message->event));
    if (message->result != nullptr)
        *message->result = VALT_ERR_FAILURE;
    return VALT_ERR_FAILURE;
}

int vorn_core_frame_init(const vorn_core_manager_descriptor *descriptor, const void *argument)
{
    // A missing argument is an error for descriptors that name one; the others may be given null.
    if (descriptor == nullptr || (descriptor->argument_name != nullptr && argument == nullptr))
        return VALT_ERR_NULL;
    const uint32_t id = descriptor->manager_id;
    if (!valid_id(id) || descriptor->record_size < sizeof(vorn_core_manager))
        return VALT_ERR_INVALID;
    // One record per manager: a second init is refused until a reset has freed the first.
    if (records[id].load() != nullptr)
        return VALT_ERR_STATE;
    void *record = valt_rtos_mem_alloc(descriptor->record_size);
    if (record == nullptr)
        return VALT_ERR_NO_MEMORY;
    // The undo steps rely on these zeros: a timer handle of 0, an event group of 0 and a null
    // connection each mean that there is nothing to undo.
    valt_rtos_mem_set(record, 0, descriptor->record_size);
    const entry_point function(descriptor, "init");

    // A descriptor without a handler registers none; with one, messages pass through
    // frame_handle_message first, which checks the sender.
    int rc = valt_vorn_core_common_manager_init(header_of(record), id, record, VORN_CORE_COMMON_START_BIT,
                                                VORN_CORE_COMMON_RESET_BIT, VORN_CORE_COMMON_EXIT_BIT,
                                                VORN_CORE_COMMON_MESSAGE_BIT, VORN_CORE_COMMON_WAIT_MASK,
                                                descriptor->handle_message != nullptr ? frame_handle_message : nullptr);
    if (rc != 0) {
        vorn_core_frame_step_failed(id, function.text, "valt_vorn_core_common_manager_init", rc);
        // Keeps undo_frame_steps from resetting a header that was not set up. Release is skipped
        // as well, since prepare has not run.
        header_of(record)->event_group = 0; /* nothing of the header is left */
        return undo_init(descriptor, record, false, function.text);
    }
    /* From here on the record is found: the managers the prepare hook brings
     * up register with it. */
    descriptors[id].store(descriptor);
    // Stored after the descriptor, so whoever finds the record also finds the descriptor that goes
    // with it.
    records[id].store(record);
    if (descriptor->hooks.prepare != nullptr && descriptor->hooks.prepare(record, argument) != 0)
        return undo_init(descriptor, record, true, function.text);
    // Runs after prepare, which may have brought up what the reading needs, and before the init
    // hook, which can therefore use the checked settings.
    if (descriptor->section != nullptr && check_configuration(descriptor, record) != 0) {
        vorn_core_frame_step_failed(id, function.text, descriptor->section->function, VALT_ERR_FAILURE);
        return undo_init(descriptor, record, true, function.text);
    }
    if (descriptor->connection == VORN_CORE_FRAME_CONNECTION_AT_INIT && take_connection(descriptor, record, function.text) != 0)
        return undo_init(descriptor, record, true, function.text);
    if (descriptor->timer.name != nullptr) {
        // Created here but set going by vorn_core_frame_start. A descriptor without an expiry
        // function of its own gets frame_timer_expiry, which posts timer.event.
        valt_rtos_timer_params timer{descriptor->timer.name,
                                     descriptor->timer.expiry != nullptr ? descriptor->timer.expiry : frame_timer_expiry,
                                     record,
                                     descriptor->timer.period_ms,
                                     descriptor->timer.period_ms,
                                     0};
        valt_rtos_handle &handle = field<valt_rtos_handle>(record, descriptor->timer.offset);
        if ((rc = valt_rtos_timer_create(&handle, &timer)) != 0) {
            // The creation may have written to the handle; 0 tells the undo that there is no timer
            // to delete.
            handle = 0;
            VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: could not create timer", function.text);
            return undo_init(descriptor, record, true, function.text);
        }
    }
    // The last step that can fail. The hook finds settings, connection and timer in place, as far
    // as the descriptor asks for them.
    if (descriptor->hooks.init != nullptr && descriptor->hooks.init(record) != 0)
        return undo_init(descriptor, record, true, function.text);
    // Offered last, so no caller reaches the services of a manager whose init could still fail.
    // With a null table here, one that a hook offered itself stays in place.
    if (descriptor->services != nullptr)
        offered[id].store(descriptor->services);
    return 0;
}

// Takes a created manager to started: header, connection, timer, registration, hook. A step that
// fails undoes nothing; what was done before it stays until vorn_core_frame_reset clears it.
int vorn_core_frame_start(const vorn_core_manager_descriptor *descriptor)
{
    if (descriptor == nullptr || !valid_id(descriptor->manager_id))
        return VALT_ERR_NULL;
    void *record = records[descriptor->manager_id].load();
    uint32_t state = 0;
    // A manager that was not initialized or was already started is refused before anything is
    // touched.
    if (record == nullptr || valt_vorn_core_common_manager_get_state(header_of(record), &state) != 0 ||
        state != VORN_CORE_COMMON_STATE_CREATED)
        return VALT_ERR_STATE;
    const entry_point function(descriptor, "start");
    int rc = valt_vorn_core_common_manager_start(header_of(record));
    if (rc != 0)
        return vorn_core_frame_step_failed(descriptor->manager_id, function.text, "valt_vorn_core_common_manager_start",
                                           rc);
    // The connection is in the record before the timer is activated, so it is there for the work
    // the timer brings.
    if (descriptor->connection == VORN_CORE_FRAME_CONNECTION_AT_START && take_connection(descriptor, record, function.text) != 0)
        return VALT_ERR_FAILURE;
    if (descriptor->timer.name != nullptr &&
        (rc = valt_rtos_timer_activate(field<valt_rtos_handle>(record, descriptor->timer.offset))) != 0) {
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: could not activate timer", function.text);
        return VALT_ERR_FAILURE;
    }
    if (descriptor->registration == VORN_CORE_FRAME_REGISTERS) {
        // The system manager must have been initialized before any manager that registers with it,
        // otherwise this start fails with VALT_ERR_STATE as the cause.
        void *system = records[VORN_CORE_MANAGER_SYSTEM].load();
        rc = system != nullptr ? valt_vorn_core_common_manager_register_callback(header_of(system), frame_callback, record,
                                                                                 VORN_CORE_SYSTEM_CALLBACK_MASK)
                               : VALT_ERR_STATE;
        if (rc != 0)
            return vorn_core_frame_step_failed(descriptor->manager_id, function.text,
                                               "valt_vorn_core_system_register_callback", rc);
    }
    /* a start hook's message that could not be allocated is said as such */
    if (descriptor->hooks.start != nullptr && (rc = descriptor->hooks.start(record)) != 0)
        return rc == VALT_ERR_NO_MEMORY ? rc : VALT_ERR_FAILURE;
    return 0;
}

// Ends a manager in a fixed order: services withdrawn, calls drained, reset hook, frame steps,
// release hook, record freed. If a step fails, the record stays in the table and reset can be
// called again; the reset hook then runs once more and must allow for that.
int vorn_core_frame_reset(const vorn_core_manager_descriptor *descriptor)
{
    if (descriptor == nullptr || !valid_id(descriptor->manager_id))
        return VALT_ERR_NULL;
    const uint32_t id = descriptor->manager_id;
    void *record = records[id].load();
    if (record == nullptr)
        return VALT_ERR_STATE;
    const entry_point function(descriptor, "reset");
    /* A caller from now on finds the manager gone rather than stopping; one
     * that found it before is let finish while the manager still runs. */
    offered[id].store(nullptr);
    wait_for_service_calls(id);
    // Runs while timer, header and connection still exist, so the hook can use them to wind the
    // manager down.
    if (descriptor->hooks.reset != nullptr && descriptor->hooks.reset(record) != 0)
        return VALT_ERR_FAILURE;
    if (undo_frame_steps(descriptor, record, function.text) != 0)
        return VALT_ERR_FAILURE;
    // Comes after the frame steps, when neither the timer nor the header can bring the manager new
    // work that needs what release frees.
    if (descriptor->hooks.release != nullptr && descriptor->hooks.release(record) != 0)
        return VALT_ERR_FAILURE;
    // The table is cleared before the memory goes, so a lookup does not return a freed record.
    records[id].store(nullptr);
    valt_rtos_mem_free(record);
    return 0;
}

void vorn_core_frame_set_database(const vorn_core_frame_database *database)
{
    // Only the pointer is kept, so the table must outlive its use. Passing null takes it back,
    // which should wait until the managers have returned their connections: without it their reset
    // fails.
    lent_database.store(database);
}

const vorn_core_frame_database *vorn_core_frame_get_database(void)
{
    // Null while nothing is lent, which callers have to check.
    return lent_database.load();
}

int vorn_core_frame_offer_services(uint32_t manager_id, const void *services)
{
    if (!valid_id(manager_id))
        return VALT_ERR_INVALID;
    // Replaces whatever was offered before; null withdraws it, but unlike reset this does not wait
    // for calls under way.
    offered[manager_id].store(services);
    return 0;
}

const void *vorn_core_frame_find_services(uint32_t manager_id)
{
    // Leaves the count alone, so a reset does not wait for whoever uses this pointer. A call that
    // must finish before the manager goes has to use vorn_core_frame_enter_services.
    return valid_id(manager_id) ? offered[manager_id].load() : nullptr;
}

// Returns the services and holds off a reset until vorn_core_frame_leave_services is called. A
// caller that gets a table must leave exactly once; one that gets null must not leave, because its
// count was already given back.
const void *vorn_core_frame_enter_services(uint32_t manager_id)
{
    if (!valid_id(manager_id))
        return nullptr;
    /* Counted first, read after: a reset that took the services back either
     * sees this count or is seen here as having taken them. */
    service_calls[manager_id].fetch_add(1);
    const void *services = offered[manager_id].load();
    if (services == nullptr)
        service_calls[manager_id].fetch_sub(1);
    return services;
}

void vorn_core_frame_leave_services(uint32_t manager_id)
{
    // Needs a successful enter before it: the count is unsigned, and one leave too many would wrap
    // 0 to 4294967295 and keep a reset waiting.
    if (valid_id(manager_id))
        service_calls[manager_id].fetch_sub(1);
}

/* ---- walks ------------------------------------------------------------------------ */

namespace {

/* Calls step on the present rows in the order of the place that place_of
 * reads, until step answers false. */
template <typename Place, typename Step> bool walk(const vorn_core_frame_list *list, Place place_of, Step step)
{
    // Places count from 1, so a row with place 0 or one above list->count is skipped. With three
    // rows at places 2, 0 and 1, the third row comes first, then the first, and the second is left
    // out. Rows that share a place go in table order.
    for (uint32_t place = 1; place <= list->count; ++place)
        for (size_t i = 0; i < list->count; ++i) {
            const vorn_core_frame_row &row = list->rows[i];
            // The descriptor is tested before step runs, so steps can use row.descriptor without a
            // check of their own.
            if (place_of(row) == place && row.descriptor != nullptr && !step(row))
                return false;
        }
    return true;
}

} // namespace

int vorn_core_frame_init_all(const vorn_core_frame_list *list, const char *function)
{
    // Says which managers this call brought up, so the undo does not reset one that was already
    // running and made its init fail.
    bool done[VORN_CORE_MANAGER_COUNT] = {};
    const bool all = walk(list, [](const vorn_core_frame_row &row) { return row.init; },
                          [&](const vorn_core_frame_row &row) {
                              // No argument is passed on, so a descriptor that names one is
                              // refused here and ends the walk.
                              if (vorn_core_frame_init(row.descriptor, nullptr) != 0) {
                                  const entry_point init(row.descriptor, "init");
                                  vorn_core_frame_step_failed(row.manager_id, function, init.text, VALT_ERR_FAILURE);
                                  return false;
                              }
                              // Reached on success alone: a failed init has already cleaned up
                              // after itself and must not be reset.
                              done[row.manager_id] = true;
                              return true;
                          });
    if (all)
        return 0;
    // The undo has an order of its own in the table rather than the init order reversed. A manager
    // whose undo place is 0 would be left as it is.
    walk(list, [](const vorn_core_frame_row &row) { return row.undo; },
         [&](const vorn_core_frame_row &row) {
             if (done[row.manager_id] && vorn_core_frame_reset(row.descriptor) != 0)
                 VORN_CORE_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "%s: valt_vorn_core_%s_reset failed", function,
                               row.name);
             // Goes on after a failed reset, so that one manager does not keep the others from
             // being undone.
             return true;
         });
    return VALT_ERR_FAILURE;
}

namespace {

/* Runs one entry point on every present manager in the order of place_of,
 * stopping at the first failure ("<function>: valt_vorn_core_<name>_<step> failed"). */
template <typename Place>
int run_all(const vorn_core_frame_list *list, const char *function, Place place_of,
            int (*entry)(const vorn_core_manager_descriptor *), const char *step)
{
    // Managers handled before the failure stay as they are: a start that stops at the third leaves
    // the first two started, and the caller decides about a reset.
    const bool all = walk(list, place_of, [&](const vorn_core_frame_row &row) {
        if (entry(row.descriptor) == 0)
            return true;
        const entry_point failed(row.descriptor, step);
        // The entry point has logged its own code; here the failure is noted under the manager's
        // id with VALT_ERR_FAILURE, so a code such as VALT_ERR_NO_MEMORY does not reach the
        // caller.
        vorn_core_frame_step_failed(row.manager_id, function, failed.text, VALT_ERR_FAILURE);
        return false;
    });
    return all ? 0 : VALT_ERR_FAILURE;
}

} // namespace

int vorn_core_frame_start_all(const vorn_core_frame_list *list, const char *function)
{
    // The order is the table's start place, independent of the init place.
    return run_all(list, function, [](const vorn_core_frame_row &row) { return row.start; }, vorn_core_frame_start,
                   "start");
}

int vorn_core_frame_reset_all(const vorn_core_frame_list *list, const char *function)
{
    // Uses the reset place, not the undo place that a failed vorn_core_frame_init_all follows, and
    // stops at the first failure where that undo goes on.
    return run_all(list, function, [](const vorn_core_frame_row &row) { return row.reset; }, vorn_core_frame_reset,
                   "reset");
}
