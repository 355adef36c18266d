/* The managers of the daemon, one row each; a manager's id is its row's place.
 *
 * No include guard: a consumer defines VORN_CORE_MANAGER_ROW, includes this
 * file and undefines the macro (the id enum, the display names, the system
 * manager's init, start, reset and undo walks all come from here):
 *
 *   VORN_CORE_MANAGER_ROW(symbol, name, section, built, init, start, reset, undo)
 *
 *   symbol   VORN_CORE_MANAGER_<symbol> is the id
 *   name     the manager's entry points are valt_vorn_core_<name>_init, _start,
 *            _reset; its descriptor is vorn_core_<name>_descriptor
 *   section  display name: names its OS objects and keys its configuration
 *            section in the database
 *   built    PRESENT once the manager is part of the program, ABSENT before
 *   init .. undo  its place (from 1) in the system manager's init, start,
 *            reset and undo-of-a-failed-init orders; 0: not in the lists
 *
 * Adding a manager:
 *   1. here: turn its row to PRESENT;
 *   2. in daemon/managers/<name>: its record (vorn_core_manager first), its
 *      descriptor (vorn_core_frame.h) with its configuration table
 *      (vorn_core_config.h) and the other managers whose messages it takes,
 *      the entry points (VORN_CORE_FRAME_ENTRY_POINTS), and a CMakeLists.txt
 *      whose library the program links (vorn_manager_wait_for and
 *      vorn_manager_test in daemon/managers/CMakeLists.txt);
 *   3. services other managers call: a record of function pointers in its
 *      public header, offered through the descriptor (vorn_core_frame.h).
 * A duplicate symbol, name or place fails the build. */

/*                    symbol       name         section                     built    init start reset undo */
VORN_CORE_MANAGER_ROW(SYSTEM,      system,      "System Manager",           PRESENT, 0,   0,    0,    0)
VORN_CORE_MANAGER_ROW(DATABASE,    database,    "Database Manager",         PRESENT, 0,   0,    0,    0)
VORN_CORE_MANAGER_ROW(DISCOVERY,   discovery,   "Discovery Manager",        PRESENT, 1,   1,    13,   10)
VORN_CORE_MANAGER_ROW(EVENT,       event,       "Event Manager",            PRESENT, 5,   5,    9,    9)
VORN_CORE_MANAGER_ROW(PEERING,     peering,     "Peering Manager",          PRESENT, 6,   6,    7,    8)
VORN_CORE_MANAGER_ROW(SESSION,     session,     "Session Manager",          PRESENT, 8,   8,    6,    6)
VORN_CORE_MANAGER_ROW(DOWNLOAD,    download,    "Download Manager",         PRESENT, 10,  10,   4,    4)
VORN_CORE_MANAGER_ROW(VORNCI,      vornci,      "VORNCI Manager",           PRESENT, 9,   9,    5,    5)
VORN_CORE_MANAGER_ROW(LOCKDOWN,    lockdown,    "Lockdown Manager",         PRESENT, 11,  11,   3,    3)
VORN_CORE_MANAGER_ROW(QUERY,       query,       "Query Manager",            PRESENT, 7,   7,    8,    7)
VORN_CORE_MANAGER_ROW(MONITORING,  monitoring,  "TAMSU Monitoring Manager", PRESENT, 0,   0,    0,    0)
VORN_CORE_MANAGER_ROW(LOG,         log,         "Log Manager",              PRESENT, 12,  12,   2,    2)
VORN_CORE_MANAGER_ROW(SLP,         slp,         "SLP Manager",              PRESENT, 3,   3,    11,   12)
VORN_CORE_MANAGER_ROW(REDISCOVERY, rediscovery, "Rediscovery Manager",      PRESENT, 2,   2,    12,   11)
VORN_CORE_MANAGER_ROW(DNS_SRV,     dns_srv,     "DNS SRV Manager",          PRESENT, 4,   4,    10,   13)
VORN_CORE_MANAGER_ROW(AUTOCONFIG,  autoconfig,  "AutoConfig Manager",       PRESENT, 13,  13,   1,    1)
