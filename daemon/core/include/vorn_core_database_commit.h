/* The one database call the manager framework makes: after every message the
 * manager thread commits whatever transaction the handler left open on the
 * connection it named.  Defined by the database layer. */
#ifndef VORN_CORE_DATABASE_COMMIT_H
#define VORN_CORE_DATABASE_COMMIT_H

struct vorn_core_database_connection;
typedef struct vorn_core_database_connection vorn_core_database_connection;

/* 0 committed; -501 null connection; -503 not initialised; -509 no
 * transaction was open; -500 failure. */
int valt_vorn_core_database_commit_transaction(vorn_core_database_connection *connection);

#endif
