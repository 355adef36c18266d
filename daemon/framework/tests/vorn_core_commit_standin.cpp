#include "vorn_core_commit_standin.h"

#include "vorn_core_frame.h"

namespace {

std::atomic<int> null_commits{0};

int count_commit(vorn_core_database_connection *connection)
{
    if (connection == nullptr) {
        null_commits++;
        return VALT_ERR_INVALID;
    }
    connection->commits++;
    return connection->commit_result.load();
}

/* Only the commit: these programs have no pool. */
const vorn_core_frame_database counting_database = {nullptr, nullptr, nullptr, count_commit};

/* Lent before main, as the database manager lends its own at init. */
const bool lent = (vorn_core_frame_set_database(&counting_database), true);

} // namespace

int vorn_core_commit_standin_null_commits() { return null_commits.load(); }
