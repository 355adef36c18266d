/* The database layer's connection and commit as the framework's tests and
 * benchmark lend them to the framework: counts the commits made on each
 * connection and answers what the test set. */
#ifndef VORN_CORE_COMMIT_STANDIN_H
#define VORN_CORE_COMMIT_STANDIN_H

#include <atomic>

#include "vorn_core_common.h"
#include "valt_vorn_result.h"

struct vorn_core_database_connection {
    std::atomic<int> commits{0};
    /* -509: no transaction was open; 0: one was open and is now committed. */
    std::atomic<int> commit_result{VALT_ERR_TRANSACTION};
};

/* Commits asked for on a null connection. */
int vorn_core_commit_standin_null_commits();

#endif
