// The system manager is not part of the database layer: a frame record of its id, never started,
// takes the registration the database manager's start makes, for the tests and the benchmark.
#include "vorn_core_database_test.h"

namespace {

int refuse_messages(vorn_core_manager *, vorn_core_message *message, vorn_core_database_connection **)
{
    if (message->result)
        *message->result = VALT_ERR_FAILURE;
    return VALT_ERR_FAILURE;
}

const vorn_core_manager_descriptor registrar = {
    VORN_CORE_MANAGER_SYSTEM, "test_system", sizeof(vorn_core_manager), refuse_messages, VORN_CORE_FRAME_HOOKS_NONE,
    nullptr, 0, VORN_CORE_FRAME_NO_CONNECTION, 0, VORN_CORE_FRAME_NO_TIMER, VORN_CORE_FRAME_IS_SYSTEM, nullptr,
    nullptr,
    VORN_CORE_FRAME_OWN_MESSAGES,
};

} // namespace

bool vorn_core_database_test::ensure_system_registrar()
{
    return vorn_core_frame_record(VORN_CORE_MANAGER_SYSTEM) != nullptr || vorn_core_frame_init(&registrar, nullptr) == 0;
}

std::vector<vorn_core_database_test::system_registration> vorn_core_database_test::system_registrations()
{
    std::vector<system_registration> registrations;
    auto *header = static_cast<vorn_core_manager *>(vorn_core_frame_record(VORN_CORE_MANAGER_SYSTEM));
    if (header == nullptr || valt_rtos_mutex_get(header->callback_mutex, VALT_RTOS_WAIT_FOREVER) != 0)
        return registrations;
    for (const vorn_core_callback_node *node = header->callback_list; node; node = node->next)
        registrations.push_back({node->callback, node->key, node->event_mask});
    valt_rtos_mutex_put(header->callback_mutex);
    return registrations;
}
