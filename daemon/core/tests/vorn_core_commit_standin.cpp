/*
 * Takes the place of the commit call: null connections are counted and refused, others count their
 * commits and return their preset result.
 */
#include "vorn_core_commit_standin.h"

namespace {
std::atomic<int> null_commits{0};
}

int vorn_core_commit_standin_null_commits() { return null_commits.load(); }

int valt_vorn_core_database_commit_transaction(vorn_core_database_connection *connection)
{
    if (connection == nullptr) {
        null_commits++;
        return VALT_ERR_INVALID;
    }
    connection->commits++;
    return connection->commit_result.load();
}
