// The system manager is not part of the database layer: its callback registration, which the
// database manager's start makes, is recorded here for the tests and the benchmark.
#include <mutex>

#include "vorn_core_database_test.h"

namespace {

std::mutex registrations_mutex;
std::vector<vorn_core_database_test::system_registration> registrations;

} // namespace

int valt_vorn_core_system_register_callback(vorn_core_callback_function callback, void *key, uint32_t mask)
{
    std::lock_guard<std::mutex> lock(registrations_mutex);
    registrations.push_back({callback, key, mask});
    return 0;
}

std::vector<vorn_core_database_test::system_registration> vorn_core_database_test::system_registrations()
{
    std::lock_guard<std::mutex> lock(registrations_mutex);
    return registrations;
}
