/* The system manager: life cycle of the whole daemon, the core tick and the
 * external-broker request. */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <atomic>

#include "valt_vorn_log.h"
#include "vorn_core_cause.h"
#include "vorn_core_system_internal.h"

#define VORN_CORE_SYSTEM_LOG(level, code, ...) \
    valt_vorn_log_log_message(VALT_LOG_MODULE_CORE, (level), __LINE__, (code), __VA_ARGS__)

/* A manager of the program: its three life-cycle operations.  A manager not
 * built yet: skipped.  Adding a manager is changing its line from ABSENT to
 * MANAGER (and including its header). */
#define VORN_CORE_SYSTEM_NAMES(name) \
    "valt_vorn_core_" #name "_init", "valt_vorn_core_" #name "_start", "valt_vorn_core_" #name "_reset"
#define VORN_CORE_SYSTEM_MANAGER(id, name)                                                                 \
    {                                                                                                      \
        id, valt_vorn_core_##name##_init, valt_vorn_core_##name##_start, valt_vorn_core_##name##_reset,    \
            VORN_CORE_SYSTEM_NAMES(name)                                                                   \
    }
#define VORN_CORE_SYSTEM_ABSENT(id, name) \
    {                                     \
        id, nullptr, nullptr, nullptr, VORN_CORE_SYSTEM_NAMES(name) \
    }

namespace {

/* Init and start order. */
const vorn_core_system_managed program_managers[] = {
    VORN_CORE_SYSTEM_ABSENT(VORN_CORE_MANAGER_DISCOVERY, discovery),
    VORN_CORE_SYSTEM_ABSENT(VORN_CORE_MANAGER_REDISCOVERY, rediscovery),
    VORN_CORE_SYSTEM_ABSENT(VORN_CORE_MANAGER_SLP, slp),
    VORN_CORE_SYSTEM_ABSENT(VORN_CORE_MANAGER_DNS_SRV, dns_srv),
    VORN_CORE_SYSTEM_ABSENT(VORN_CORE_MANAGER_EVENT, event),
    VORN_CORE_SYSTEM_ABSENT(VORN_CORE_MANAGER_PEERING, peering),
    VORN_CORE_SYSTEM_ABSENT(VORN_CORE_MANAGER_QUERY, query),
    VORN_CORE_SYSTEM_ABSENT(VORN_CORE_MANAGER_SESSION, session),
    VORN_CORE_SYSTEM_ABSENT(VORN_CORE_MANAGER_VORNCI, vornci),
    VORN_CORE_SYSTEM_ABSENT(VORN_CORE_MANAGER_DOWNLOAD, download),
    VORN_CORE_SYSTEM_ABSENT(VORN_CORE_MANAGER_LOCKDOWN, lockdown),
    VORN_CORE_SYSTEM_ABSENT(VORN_CORE_MANAGER_LOG, log),
    VORN_CORE_SYSTEM_ABSENT(VORN_CORE_MANAGER_AUTOCONFIG, autoconfig),
};

/* Reset order. */
const uint32_t reset_order[] = {
    VORN_CORE_MANAGER_AUTOCONFIG, VORN_CORE_MANAGER_LOG,     VORN_CORE_MANAGER_LOCKDOWN, VORN_CORE_MANAGER_DOWNLOAD,
    VORN_CORE_MANAGER_VORNCI,     VORN_CORE_MANAGER_SESSION, VORN_CORE_MANAGER_PEERING,  VORN_CORE_MANAGER_QUERY,
    VORN_CORE_MANAGER_EVENT,      VORN_CORE_MANAGER_DNS_SRV, VORN_CORE_MANAGER_SLP,      VORN_CORE_MANAGER_REDISCOVERY,
    VORN_CORE_MANAGER_DISCOVERY,
};

/* Undo order of a failed init: those initialised after the event manager,
 * newest first, then the event manager, then the four discovery managers in
 * their init order. */
const uint32_t undo_order[] = {
    VORN_CORE_MANAGER_AUTOCONFIG, VORN_CORE_MANAGER_LOG,       VORN_CORE_MANAGER_LOCKDOWN,
    VORN_CORE_MANAGER_DOWNLOAD,   VORN_CORE_MANAGER_VORNCI,    VORN_CORE_MANAGER_SESSION,
    VORN_CORE_MANAGER_QUERY,      VORN_CORE_MANAGER_PEERING,   VORN_CORE_MANAGER_EVENT,
    VORN_CORE_MANAGER_DISCOVERY,  VORN_CORE_MANAGER_REDISCOVERY, VORN_CORE_MANAGER_SLP,
    VORN_CORE_MANAGER_DNS_SRV,
};

constexpr uint32_t system_manager_id = VORN_CORE_MANAGER_SYSTEM;
const char *const section_name = "System Manager";

std::atomic<vorn_core_system_manager *> instance{nullptr};

/* The table init took, for the reset of the same managers. */
const vorn_core_system_managed *active_table = nullptr;
size_t active_count = 0;

const vorn_core_system_managed *find_managed(const vorn_core_system_managed *table, size_t count, uint32_t id)
{
    for (size_t i = 0; i < count; ++i)
        if (table[i].manager_id == id)
            return &table[i];
    return nullptr;
}

/* ---- configuration ---------------------------------------------------------- */

/* A signed 32-bit number in base 0 as strtol reads it; 0 and -1 (also what
 * does not fit 32 bits) are refused. */
bool parse_signed(const char *text, int32_t *value)
{
    errno = 0;
    long long number = strtoll(text, nullptr, 0);
    if (errno == ERANGE || number > INT32_MAX || number < INT32_MIN)
        return false;
    *value = static_cast<int32_t>(number);
    return number != 0 && number != -1;
}

enum class parameter_kind { unsigned_number, signed_number, text };

struct parameter_rule {
    const char *name;
    parameter_kind kind;
    size_t offset; /* of the field in valt_vorn_soapcl_config */
};

const parameter_rule parameter_rules[VORN_CORE_SYSTEM_PARAMETER_COUNT] = {
    {"dalocl.async_queue_length", parameter_kind::unsigned_number, offsetof(valt_vorn_soapcl_config, async_queue_length)},
    {"dalocl.max_soapcl_handles", parameter_kind::unsigned_number, offsetof(valt_vorn_soapcl_config, max_soapcl_handles)},
    {"dalocl.num_slave_server_threads", parameter_kind::unsigned_number,
     offsetof(valt_vorn_soapcl_config, num_slave_server_threads)},
    {"dalocl.num_client_connections", parameter_kind::unsigned_number,
     offsetof(valt_vorn_soapcl_config, num_client_connections)},
    {"dalocl_server.port", parameter_kind::signed_number, offsetof(valt_vorn_soapcl_config, server_port)},
    {"dalocl_server.backlog", parameter_kind::signed_number, offsetof(valt_vorn_soapcl_config, server_backlog)},
    {"default_language_code", parameter_kind::text, 0},
    {"web_ui_password", parameter_kind::text, 0},
    {"external_broker_present", parameter_kind::text, 0},
    {"labels_as_names", parameter_kind::text, 0},
    /* a flag of the web front end, accepted and never read */
    {"web_ui_advanced_mode", parameter_kind::text, 0},
};

/* Checks the section's rows and stores the library's parameters. */
int check_section(vorn_core_system_manager *manager, const vorn_core_configuration_parameter *rows, uint32_t count)
{
    const char *const function = "vorn_core_system_init_get_configuration";
    if (count != VORN_CORE_SYSTEM_PARAMETER_COUNT) {
        VORN_CORE_CAUSE_LOG(system_manager_id, VALT_ERR_FAILURE, function, "expected %d parameters, found %d",
                            VORN_CORE_SYSTEM_PARAMETER_COUNT, static_cast<int>(count));
        return VALT_ERR_FAILURE;
    }
    bool seen[VORN_CORE_SYSTEM_PARAMETER_COUNT] = {};
    for (uint32_t i = 0; i < count; ++i) {
        const char *name = rows[i].parameter_name;
        const char *value = rows[i].parameter_value;
        size_t rule = 0;
        while (rule < VORN_CORE_SYSTEM_PARAMETER_COUNT && strcmp(name, parameter_rules[rule].name) != 0)
            ++rule;
        if (rule == VORN_CORE_SYSTEM_PARAMETER_COUNT) {
            VORN_CORE_CAUSE_LOG(system_manager_id, VALT_ERR_INVALID, function, "configuration parameter %s not recognized",
                                name);
            return VALT_ERR_FAILURE;
        }
        /* Eleven rows with no name twice hold every name once. */
        if (seen[rule]) {
            VORN_CORE_CAUSE_LOG(system_manager_id, VALT_ERR_INVALID, function,
                                "configuration parameter %s given more than once", name);
            return VALT_ERR_FAILURE;
        }
        seen[rule] = true;
        unsigned char *field = reinterpret_cast<unsigned char *>(&manager->library_parameters) + parameter_rules[rule].offset;
        bool valid = true;
        if (parameter_rules[rule].kind == parameter_kind::unsigned_number) {
            uint32_t number = 0;
            valid = vorn_core_common_parse_config_u32(value, &number);
            if (valid)
                memcpy(field, &number, sizeof number);
        } else if (parameter_rules[rule].kind == parameter_kind::signed_number) {
            int32_t number = 0;
            valid = parse_signed(value, &number);
            if (valid)
                memcpy(field, &number, sizeof number);
        }
        if (!valid) {
            VORN_CORE_CAUSE_LOG(system_manager_id, VALT_ERR_INVALID, function,
                                "configuration parameter %s has invalid value %s", name, value);
            return VALT_ERR_FAILURE;
        }
    }
    return 0;
}

int init_get_configuration(vorn_core_system_manager *manager)
{
    const char *const function = "vorn_core_system_init_get_configuration";
    vorn_core_database_connection *connection = nullptr;
    int rc = valt_vorn_core_database_get_connection(&connection);
    if (rc != 0) {
        VORN_CORE_SYSTEM_LOG(VALT_LOG_ERROR, rc, "%s: valt_vorn_core_database_get_connection failed", function);
        return VALT_ERR_FAILURE;
    }
    vorn_core_configuration_parameter *rows = nullptr;
    uint32_t count = 0;
    int read = valt_vorn_core_database_get_core_configuration_all_parameters(connection, section_name, &rows, &count);
    rc = valt_vorn_core_database_free_connection(connection);
    if (read == VALT_ERR_NOT_FOUND) {
        count = 0; /* an empty section: reported as a wrong count */
    } else if (read != 0) {
        VORN_CORE_SYSTEM_LOG(VALT_LOG_ERROR, read,
                             "%s: valt_vorn_core_database_get_core_configuration_all_parameters failed", function);
        valt_rtos_mem_free(rows);
        return VALT_ERR_FAILURE;
    }
    if (rc != 0) {
        VORN_CORE_SYSTEM_LOG(VALT_LOG_ERROR, rc, "%s: valt_vorn_core_database_free_connection failed", function);
        valt_rtos_mem_free(rows);
        return VALT_ERR_FAILURE;
    }
    int result = check_section(manager, rows, count);
    valt_rtos_mem_free(rows);
    return result;
}

/* ---- life cycle ------------------------------------------------------------- */

/* What a failed init has done, for its undo. */
struct init_progress {
    bool header = false;
    bool database = false;
    bool library = false;
    bool managers[VORN_CORE_MANAGER_COUNT] = {};
};

void undo_init(vorn_core_system_manager *manager, const init_progress &done)
{
    const char *const function = "valt_vorn_core_system_init";
    for (uint32_t id : undo_order) {
        const vorn_core_system_managed *m = find_managed(active_table, active_count, id);
        if (m && done.managers[id] && m->reset() != 0)
            VORN_CORE_SYSTEM_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "%s: %s failed", function, m->reset_name);
    }
    if (manager->timer && valt_rtos_timer_delete(manager->timer) != 0)
        VORN_CORE_SYSTEM_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "%s: could not delete timer", function);
    /* The thread never started: it ends at once and holds nothing. */
    if (done.header && valt_vorn_core_common_manager_reset(&manager->header) != 0)
        VORN_CORE_SYSTEM_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "%s: valt_vorn_core_common_manager_reset failed",
                             function);
    /* A library left initialised would refuse the next init. */
    if (done.library && valt_vorn_dalocl_reset() != 0)
        VORN_CORE_SYSTEM_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "%s: valt_vorn_dalocl_reset failed", function);
    if (manager->connection && valt_vorn_core_database_free_connection(manager->connection) != 0)
        VORN_CORE_SYSTEM_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "%s: valt_vorn_core_database_free_connection failed",
                             function);
    if (done.database && valt_vorn_core_database_reset() != 0)
        VORN_CORE_SYSTEM_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "%s: valt_vorn_core_database_reset failed", function);
    valt_rtos_mem_free(manager);
}

/* ---- handler steps ------------------------------------------------------------ */

int timer_expired(vorn_core_system_manager *manager)
{
    int rc = valt_vorn_core_database_set_core_tick(manager->connection);
    if (rc != 0) {
        VORN_CORE_SYSTEM_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_set_core_tick failed",
                             "vorn_core_system_timer_expired");
        return VALT_ERR_FAILURE;
    }
    return 0;
}

int get_external_broker_present(vorn_core_system_manager *manager, vorn_core_message *message)
{
    const char *const function = "vorn_core_system_get_external_broker_present";
    get_core_configuration_parameter_params params;
    valt_rtos_mem_set(&params, 0, sizeof params);
    strncpy(params.manager_name, section_name, sizeof params.manager_name - 1);
    strncpy(params.parameter_name, "external_broker_present", sizeof params.parameter_name - 1);
    vorn_core_configuration_parameter *rows = nullptr;
    uint32_t count = 0;
    int rc = valt_vorn_core_database_get_core_configuration_parameter(manager->connection, &params, &rows, &count);
    int result = VALT_ERR_FAILURE;
    if (rc != 0 || count == 0 || !rows) {
        VORN_CORE_SYSTEM_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_get_core_configuration_parameter failed",
                             function);
    } else {
        errno = 0;
        unsigned long long number = strtoull(rows[0].parameter_value, nullptr, 0);
        if (errno == ERANGE || number >= 0xffffffffull) {
            VORN_CORE_SYSTEM_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: configuration parameter %s has invalid value %s",
                                 function, rows[0].parameter_name, rows[0].parameter_value);
        } else {
            if (message->out)
                *static_cast<uint8_t *>(message->out) = number != 0 ? 1 : 0;
            result = 0;
        }
    }
    valt_rtos_mem_free(rows);
    if (message->result)
        *message->result = result;
    return result;
}

} // namespace

const vorn_core_system_managed *vorn_core_system_managed_table = program_managers;
size_t vorn_core_system_managed_count = sizeof program_managers / sizeof program_managers[0];

vorn_core_system_manager *vorn_core_system_get_manager(void)
{
    return instance.load(std::memory_order_acquire);
}

int valt_vorn_core_system_init(const vorn_core_database_credentials *credentials)
{
    const char *const function = "valt_vorn_core_system_init";
    if (!credentials)
        return VALT_ERR_NULL;
    if (vorn_core_system_get_manager())
        return VALT_ERR_STATE;
    vorn_core_system_manager *manager =
        static_cast<vorn_core_system_manager *>(valt_rtos_mem_alloc(sizeof(vorn_core_system_manager)));
    if (!manager)
        return VALT_ERR_NO_MEMORY;
    valt_rtos_mem_set(manager, 0, sizeof *manager);
    active_table = vorn_core_system_managed_table;
    active_count = vorn_core_system_managed_count;
    init_progress done;

    auto fail = [&](const char *operation, int code) {
        VORN_CORE_SYSTEM_LOG(VALT_LOG_ERROR, code, "%s: %s failed", function, operation);
        vorn_core_cause_note(system_manager_id, "%s failed (%d)", operation, code);
        undo_init(manager, done);
        return VALT_ERR_FAILURE;
    };

    int rc = valt_vorn_core_common_manager_init(&manager->header, system_manager_id, manager, VORN_CORE_COMMON_START_BIT,
                                                VORN_CORE_COMMON_RESET_BIT, VORN_CORE_COMMON_EXIT_BIT,
                                                VORN_CORE_COMMON_MESSAGE_BIT, VORN_CORE_COMMON_WAIT_MASK,
                                                vorn_core_system_handle_message);
    if (rc != 0)
        return fail("valt_vorn_core_common_manager_init", rc);
    done.header = true;
    /* The database manager registers with the system manager at its start. */
    instance.store(manager, std::memory_order_release);
    auto fail_published = [&](const char *operation, int code) {
        instance.store(nullptr, std::memory_order_release);
        return fail(operation, code);
    };

    if ((rc = valt_vorn_core_database_init(credentials)) != 0)
        return fail_published("valt_vorn_core_database_init", rc);
    done.database = true;
    if ((rc = valt_vorn_core_database_start()) != 0)
        return fail_published("valt_vorn_core_database_start", rc);
    if ((rc = init_get_configuration(manager)) != 0)
        return fail_published("vorn_core_system_init_get_configuration", rc);
    if ((rc = valt_vorn_core_database_get_connection(&manager->connection)) != 0) {
        manager->connection = nullptr;
        return fail_published("valt_vorn_core_database_get_connection", rc);
    }
    manager->library_parameters.enable_server = 1;
    if ((rc = valt_vorn_dalocl_init(&manager->library_parameters)) != 0)
        return fail_published("valt_vorn_dalocl_init", rc);
    done.library = true;
    valt_rtos_timer_params timer{"system_manager_timer", vorn_core_system_timer_expiry, manager,
                                 VORN_CORE_SYSTEM_TIMER_PERIOD_MS, VORN_CORE_SYSTEM_TIMER_PERIOD_MS, 0};
    if ((rc = valt_rtos_timer_create(&manager->timer, &timer)) != 0) {
        manager->timer = 0;
        VORN_CORE_SYSTEM_LOG(VALT_LOG_ERROR, rc, "%s: could not create timer", function);
        instance.store(nullptr, std::memory_order_release);
        undo_init(manager, done);
        return VALT_ERR_FAILURE;
    }
    for (size_t i = 0; i < active_count; ++i) {
        const vorn_core_system_managed &m = active_table[i];
        if (!m.init)
            continue;
        if ((rc = m.init()) != 0)
            return fail_published(m.init_name, rc);
        done.managers[m.manager_id] = true;
    }
    VORN_CORE_SYSTEM_LOG(VALT_LOG_INFO, 0, "Core initialized");
    return 0;
}

int valt_vorn_core_system_start(void)
{
    const char *const function = "valt_vorn_core_system_start";
    vorn_core_system_manager *manager = vorn_core_system_get_manager();
    uint32_t state = 0;
    if (!manager || valt_vorn_core_common_manager_get_state(&manager->header, &state) != 0 ||
        state != VORN_CORE_COMMON_STATE_CREATED)
        return VALT_ERR_STATE;
    auto fail = [&](const char *operation, int code) {
        VORN_CORE_SYSTEM_LOG(VALT_LOG_ERROR, code, "%s: %s failed", function, operation);
        vorn_core_cause_note(system_manager_id, "%s failed (%d)", operation, code);
        return VALT_ERR_FAILURE;
    };
    int rc = valt_vorn_core_common_manager_start(&manager->header);
    if (rc != 0)
        return fail("valt_vorn_core_common_manager_start", rc);
    if ((rc = valt_rtos_timer_activate(manager->timer)) != 0) {
        VORN_CORE_SYSTEM_LOG(VALT_LOG_ERROR, rc, "%s: could not activate timer", function);
        return VALT_ERR_FAILURE;
    }
    if ((rc = valt_vorn_dalocl_open(&manager->device_handle)) != 0) {
        vorn_core_cause_note(system_manager_id, "the device event server could not be opened on port %d (%s %d)",
                             static_cast<int>(manager->library_parameters.server_port), "valt_vorn_dalocl_open", rc);
        return fail("valt_vorn_dalocl_open", rc);
    }
    for (size_t i = 0; i < active_count; ++i) {
        const vorn_core_system_managed &m = active_table[i];
        if (m.start && (rc = m.start()) != 0)
            return fail(m.start_name, rc);
    }
    /* The first core tick now, not a period later. */
    rc = vorn_core_common_post_event(&manager->header, VORN_CORE_SYSTEM_EVENT_TIMER);
    if (rc == VALT_ERR_NO_MEMORY) {
        VORN_CORE_SYSTEM_LOG(VALT_LOG_ERROR, rc, "%s: could not allocate message", function);
        return VALT_ERR_FAILURE;
    }
    if (rc != 0)
        return fail("valt_vorn_core_common_send_message", VALT_ERR_FAILURE);
    VORN_CORE_SYSTEM_LOG(VALT_LOG_INFO, 0, "Core started");
    return 0;
}

int valt_vorn_core_system_reset(void)
{
    const char *const function = "valt_vorn_core_system_reset";
    vorn_core_system_manager *manager = vorn_core_system_get_manager();
    if (!manager)
        return VALT_ERR_STATE;
    auto fail = [&](const char *operation, int code) {
        VORN_CORE_SYSTEM_LOG(VALT_LOG_ERROR, code, "%s: %s failed", function, operation);
        return VALT_ERR_FAILURE;
    };
    int rc = 0;
    for (uint32_t id : reset_order) {
        const vorn_core_system_managed *m = find_managed(active_table, active_count, id);
        if (m && m->reset && (rc = m->reset()) != 0)
            return fail(m->reset_name, rc);
    }
    /* The timer and the thread use the system connection: both stop before
     * the database manager closes it. */
    if (manager->timer) {
        if ((rc = valt_rtos_timer_delete(manager->timer)) != 0) {
            VORN_CORE_SYSTEM_LOG(VALT_LOG_ERROR, rc, "%s: could not delete timer", function);
            return VALT_ERR_FAILURE;
        }
        manager->timer = 0;
    }
    if (manager->header.event_group) {
        if ((rc = valt_vorn_core_common_manager_reset(&manager->header)) != 0)
            return fail("valt_vorn_core_common_manager_reset", rc);
        manager->header.event_group = 0;
    }
    if (manager->connection) {
        if ((rc = valt_vorn_core_database_free_connection(manager->connection)) != 0)
            return fail("valt_vorn_core_database_free_connection", rc);
        manager->connection = nullptr;
    }
    if ((rc = valt_vorn_core_database_reset()) != 0)
        return fail("valt_vorn_core_database_reset", rc);
    if ((rc = valt_vorn_dalocl_reset()) != 0)
        return fail("valt_vorn_dalocl_reset", rc);
    instance.store(nullptr, std::memory_order_release);
    valt_rtos_mem_free(manager);
    VORN_CORE_SYSTEM_LOG(VALT_LOG_INFO, 0, "Core reset");
    return 0;
}

int valt_vorn_core_system_register_callback(vorn_core_callback_function callback, void *key, uint32_t mask)
{
    vorn_core_system_manager *manager = vorn_core_system_get_manager();
    if (!manager)
        return VALT_ERR_STATE;
    return valt_vorn_core_common_manager_register_callback(&manager->header, callback, key, mask);
}

int valt_vorn_core_system_get_state(uint32_t *state)
{
    vorn_core_system_manager *manager = vorn_core_system_get_manager();
    if (!manager)
        return VALT_ERR_STATE;
    return valt_vorn_core_common_manager_get_state(&manager->header, state);
}

int valt_vorn_core_system_get_external_broker_present(uint8_t *present)
{
    vorn_core_system_manager *manager = vorn_core_system_get_manager();
    uint32_t state = 0;
    if (!manager || valt_vorn_core_common_manager_get_state(&manager->header, &state) != 0 ||
        state != VORN_CORE_COMMON_STATE_STARTED)
        return VALT_ERR_STATE;
    if (!present)
        return VALT_ERR_NULL;
    vorn_core_message *message = static_cast<vorn_core_message *>(valt_rtos_mem_alloc(sizeof(vorn_core_message)));
    if (!message)
        return VALT_ERR_NO_MEMORY;
    valt_rtos_mem_set(message, 0, sizeof *message);
    int32_t result = VALT_ERR_FAILURE;
    message->manager_id = system_manager_id;
    message->event = VORN_CORE_SYSTEM_EVENT_EXTERNAL_BROKER_PRESENT;
    message->out = present;
    message->result = &result;
    message->asynchronous = 0;
    int rc = valt_vorn_core_common_send_message(&manager->header, message, 0, VORN_CORE_COMMON_MESSAGE_BIT);
    if (rc != 0) {
        valt_rtos_mem_free(message);
        VORN_CORE_SYSTEM_LOG(VALT_LOG_FAILURE, rc, "valt_vorn_core_system_get_external_broker_present: "
                                                   "valt_vorn_core_common_send_message failed");
        return VALT_ERR_FAILURE;
    }
    return result;
}

int vorn_core_system_handle_message(vorn_core_manager *header, vorn_core_message *message,
                                    vorn_core_database_connection **connection)
{
    const char *const function = "vorn_core_system_handle_message";
    vorn_core_system_manager *manager = static_cast<vorn_core_system_manager *>(header->owner);
    if (connection)
        *connection = manager->connection;
    int result = 0;
    if (message->manager_id != static_cast<int32_t>(system_manager_id)) {
        VORN_CORE_SYSTEM_LOG(VALT_LOG_ERROR, VALT_ERR_INVALID, "%s: invalid event manager %d", function,
                             static_cast<int>(message->manager_id));
        result = VALT_ERR_FAILURE;
    } else if (message->event == VORN_CORE_SYSTEM_EVENT_TIMER) {
        if (timer_expired(manager) != 0) {
            VORN_CORE_SYSTEM_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: vorn_core_system_timer_expired failed",
                                 function);
            result = VALT_ERR_FAILURE;
        }
    } else if (message->event == VORN_CORE_SYSTEM_EVENT_EXTERNAL_BROKER_PRESENT) {
        if (get_external_broker_present(manager, message) != 0) {
            VORN_CORE_SYSTEM_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE,
                                 "%s: vorn_core_system_get_external_broker_present failed", function);
            result = VALT_ERR_FAILURE;
        }
        return result; /* the step wrote the result */
    } else {
        VORN_CORE_SYSTEM_LOG(VALT_LOG_ERROR, VALT_ERR_INVALID, "%s: invalid system manager event %u", function,
                             message->event);
        result = VALT_ERR_FAILURE;
    }
    if (message->result)
        *message->result = result;
    return result;
}

void vorn_core_system_timer_expiry(void *argument)
{
    const char *const function = "vorn_core_system_timer_expiry";
    int rc = vorn_core_common_post_event(&static_cast<vorn_core_system_manager *>(argument)->header,
                                         VORN_CORE_SYSTEM_EVENT_TIMER);
    if (rc == VALT_ERR_NO_MEMORY)
        VORN_CORE_SYSTEM_LOG(VALT_LOG_FAILURE, rc, "%s: could not allocate message memory", function);
    else if (rc != 0)
        VORN_CORE_SYSTEM_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: valt_vorn_core_common_send_message failed",
                             function);
}

/* ---- build id ------------------------------------------------------------------ */

#ifndef VORN_CORE_NAME_KEYWORD
#define VORN_CORE_NAME_KEYWORD "$Name:  $"
#endif

void vorn_core_system_version_from_keyword(const char *keyword, char version[VORN_CORE_BUILD_ID_FIELD_SIZE])
{
    static const char prefix[] = "$Name: ";
    const char *tag = strncmp(keyword, prefix, sizeof prefix - 1) == 0 ? keyword + sizeof prefix - 1 : keyword;
    size_t length = strnlen(tag, VORN_CORE_BUILD_ID_FIELD_SIZE - 1);
    if (length > 0 && tag[length - 1] == '$')
        --length; /* the keyword's closing delimiter, only where there is one */
    memset(version, 0, VORN_CORE_BUILD_ID_FIELD_SIZE);
    memcpy(version, tag, length);
}

int valt_vorn_core_system_get_build_id(char *buffer)
{
    if (!buffer)
        return VALT_ERR_NULL;
    vorn_core_build_id id;
    memset(&id, 0, sizeof id);
    vorn_core_system_version_from_keyword(VORN_CORE_NAME_KEYWORD, id.version);
    strncpy(id.build_date, __DATE__, sizeof id.build_date - 1);
    strncpy(id.build_time, __TIME__, sizeof id.build_time - 1);
    memcpy(buffer, &id, sizeof id);
    return 0;
}
