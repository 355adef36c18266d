/* valt_vorn_core: the program entry.  Reads the command line and the
 * database password, optionally detaches as a daemon, optionally sets up
 * logging, runs the system until it is told to stop (SIGTERM as a daemon, the
 * q key on the console) and shuts it down. */
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "valt_rtos.h"
#include "valt_vorn_dalocl.h"
#include "valt_vorn_dnssrvlib.h"
#include "valt_vorn_log.h"
#include "valt_vorn_slpcl.h"
#include "vorn_core_cause.h"
#include "vorn_core_system.h"

#define VORN_CORE_MAIN_LOG(level, code, ...) \
    valt_vorn_log_log_message(VALT_LOG_MODULE_CORE, (level), __LINE__, (code), __VA_ARGS__)

/* The process-wide control block; the signal handlers read it. */
struct vorn_core_control_block {
    uint8_t help;
    uint8_t debug;
    uint8_t daemon;
    valt_rtos_handle stop_event;
};
vorn_core_control_block cblk;

int vorn_core_parse_options(int argc, char **argv);
void vorn_core_usage(void);
int vorn_core_daemonize(void);
int vorn_core_daemon_main_body(void);
int vorn_core_application_main_body(void);
int vorn_core_read_key(void);
void vorn_core_parent_signal_handler(int signal_number);
void vorn_core_stop_signal_handler(int signal_number);
int vorn_core_log_init(const valt_vorn_log_config *config);
int vorn_core_log_set_level(uint32_t level);
int vorn_core_log_reset(void);

namespace {

constexpr uint32_t stop_bit = 0x10000000u;
constexpr int key_end_of_input = -1;
constexpr int key_stop = -2; /* SIGINT or SIGTERM on the console */

/* Console mode: set by SIGINT and SIGTERM, which stop as q does. */
volatile sig_atomic_t stop_requested = 0;
/* The terminal's settings while a key is read with echo and line buffering
 * off, for a signal that ends the process meanwhile to put back. */
struct termios saved_terminal;
volatile sig_atomic_t terminal_changed = 0;

/* Daemon files and account.  The environment may name others (tests run
 * without root's paths). */
const char *const default_lock_file = "/var/lock/quelvanemcd";
const char *const default_pid_file = "/var/run/quelvanemcd";
const char *const default_run_as_user = "quelvanemc";
const char *const console_log_file = "core_log.log";
const char *const daemon_log_identity = "quelvanemcd";

const char *setting(const char *name, const char *fallback)
{
    const char *value = getenv(name);
    return value && *value ? value : fallback;
}

/* The database password, read before the process detaches; cleared once the
 * database manager has connected. */
char database_password[VORN_CORE_DATABASE_CREDENTIAL_SIZE];

int set_up_logging();
bool logging_set_up = false;

/* A start-up failure: logged (level 0; with -debug the log is set up first
 * if it is not yet) and, while a terminal may still see it, written to
 * standard error. */
void report(int code, const char *format, ...) __attribute__((format(printf, 2, 3)));
void report(int code, const char *format, ...)
{
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (cblk.debug && !logging_set_up)
        (void)set_up_logging();
    VORN_CORE_MAIN_LOG(VALT_LOG_ERROR, code, "%s", text);
    fprintf(stderr, "valt_vorn_core: %s\n", text);
    fflush(stderr);
}

/* Reads the password from the owner-only file named by
 * VORN_CORE_DB_PASSWORD_FILE, else from VORN_CORE_DB_PASSWORD, whose value
 * is then wiped from the environment.  false with the reason written. */
bool read_database_password()
{
    const char *file = getenv("VORN_CORE_DB_PASSWORD_FILE");
    if (file && *file) {
        int fd = open(file, O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            report(errno, "cannot open the database password file %s (%s)", file, strerror(errno));
            return false;
        }
        struct stat st;
        bool ok = false;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            report(VALT_ERR_INVALID, "the database password file %s is not a regular file", file);
        } else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
            report(VALT_ERR_INVALID, "the database password file %s must be readable by its owner only (chmod 600)",
                   file);
        } else {
            /* one byte more than fits tells a password that is too long */
            char text[VORN_CORE_DATABASE_CREDENTIAL_SIZE + 1];
            ssize_t n = 0;
            size_t length = 0;
            while (length < sizeof text && (n = read(fd, text + length, sizeof text - length)) > 0)
                length += static_cast<size_t>(n);
            if (n < 0) {
                report(errno, "cannot read the database password file %s (%s)", file, strerror(errno));
            } else {
                if (length > 0 && text[length - 1] == '\n')
                    --length;
                if (length >= sizeof database_password) {
                    report(VALT_ERR_INVALID, "the database password in %s is longer than %d characters", file,
                           VORN_CORE_DATABASE_CREDENTIAL_SIZE - 1);
                } else {
                    memcpy(database_password, text, length);
                    database_password[length] = '\0';
                    ok = true;
                }
            }
            explicit_bzero(text, sizeof text);
        }
        close(fd);
        return ok;
    }
    char *value = getenv("VORN_CORE_DB_PASSWORD");
    if (value) {
        size_t length = strlen(value);
        bool ok = length < sizeof database_password;
        if (ok)
            memcpy(database_password, value, length + 1);
        else
            report(VALT_ERR_INVALID, "VORN_CORE_DB_PASSWORD is longer than %d characters",
                   VORN_CORE_DATABASE_CREDENTIAL_SIZE - 1);
        explicit_bzero(value, length);
        unsetenv("VORN_CORE_DB_PASSWORD");
        return ok;
    }
    report(VALT_ERR_INVALID, "no database password: set VORN_CORE_DB_PASSWORD_FILE (a file readable by its owner "
                             "only) or VORN_CORE_DB_PASSWORD");
    return false;
}

/* System init with the credentials; the password is wiped afterwards, also
 * on failure. */
int system_init()
{
    vorn_core_database_credentials credentials;
    memset(&credentials, 0, sizeof credentials);
    strncpy(credentials.dsn, "vorn_core_db", sizeof credentials.dsn - 1);
    strncpy(credentials.username, "vorn_core", sizeof credentials.username - 1);
    memcpy(credentials.password, database_password, sizeof credentials.password);
    credentials.password[sizeof credentials.password - 1] = '\0';
    int rc = valt_vorn_core_system_init(&credentials);
    explicit_bzero(&credentials, sizeof credentials);
    explicit_bzero(database_password, sizeof database_password);
    return rc;
}

void install(int signal_number, void (*handler)(int))
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

void write_error(const char *text)
{
    ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
    (void)ignored;
}

/* Sets the user, its group and its supplementary groups; false with errno. */
bool set_user(const struct passwd *account)
{
    return initgroups(account->pw_name, account->pw_gid) == 0 && setgid(account->pw_gid) == 0 &&
           setuid(account->pw_uid) == 0;
}

/* One step of the logging set-up and the line printed when it fails. */
struct log_step {
    int (*run)(const valt_vorn_log_config *config);
    const char *failure;
};

/* With -debug every module logs at the daemon's level: the daemon, the device
 * library with the connection layer under it (one call sets both), the two
 * discovery libraries; a refused handshake or a connection closed for its
 * silence is then in the log beside the daemon's own lines. */
constexpr uint32_t debug_level = 4;
int core_level(const valt_vorn_log_config *) { return vorn_core_log_set_level(debug_level); }
int dalocl_init(const valt_vorn_log_config *config) { return valt_vorn_dalocl_log_init(config); }
int dalocl_level(const valt_vorn_log_config *) { return valt_vorn_dalocl_log_set_level(debug_level); }
int slpcl_level(const valt_vorn_log_config *) { return valt_vorn_slpcl_log_set_level(debug_level); }
int dnssrvlib_level(const valt_vorn_log_config *) { return valt_vorn_dnssrvlib_log_set_level(debug_level); }

const log_step log_steps[] = {
    {vorn_core_log_init, "Failed to initialize Core logging."},
    {core_level, "Failed to set level for Core logging."},
    {dalocl_init, "Failed to initialize dalocl logging."},
    {dalocl_level, "Failed to set level for dalocl logging."},
    {valt_vorn_slpcl_log_init, "Failed to initialize slpcl logging."},
    {slpcl_level, "Failed to set level for slpcl logging."},
    {valt_vorn_dnssrvlib_log_init, "Failed to initialize dnssrvlib logging."},
    {dnssrvlib_level, "Failed to set level for dnssrvlib logging."},
};

/* 0, or 1 after printing the failed step's line. */
int set_up_logging()
{
    logging_set_up = true;
    valt_vorn_log_config config;
    memset(&config, 0, sizeof config);
    config.version = VALT_LOG_CONFIG_VERSION;
    /* VORN_CORE_LOG_FILE names a file for either mode (tests read the log of
     * a daemon there; this machine need not run a syslog service). */
    const char *file = setting("VORN_CORE_LOG_FILE", nullptr);
    if (file) {
        config.file_name = file;
    } else if (cblk.daemon) {
        config.use_identity = 1;
        strncpy(config.identity, daemon_log_identity, sizeof config.identity - 1);
    } else {
        config.file_name = console_log_file;
    }
    for (const log_step &s : log_steps) {
        if (s.run(&config) != 0) {
            printf("%s\n", s.failure);
            fflush(stdout);
            return 1;
        }
    }
    return 0;
}

/* Why the system did not start, as its managers explained it.  A daemon's
 * standard error leads nowhere once it has detached: the same line goes to
 * the system log (daemon facility, error level), with -debug or without,
 * the only line a daemon logs without -debug. */
void report_cause(int code)
{
    char cause[512];
    vorn_core_cause_get(cause, sizeof cause);
    const char *text = cause[0] ? cause : "no manager gave a reason";
    report(code, "start-up failed: %s", text);
    if (cblk.daemon) {
        openlog(daemon_log_identity, LOG_PID, LOG_DAEMON);
        syslog(LOG_ERR, "valt_vorn_core: start-up failed: %s", text);
    }
}

/* Puts the terminal back and ends the process by the signal's default action
 * (installed to run once). */
void restore_terminal_and_end(int signal_number)
{
    if (terminal_changed)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    raise(signal_number);
}

/* The console's signals: SIGINT and SIGTERM stop as q does.  They stay
 * blocked, also in every thread the system starts, except while the console
 * waits for a key or for them. */
void set_up_console_signals()
{
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    install(SIGINT, vorn_core_stop_signal_handler);
    install(SIGTERM, vorn_core_stop_signal_handler);
    for (int signal_number : {SIGQUIT, SIGHUP, SIGABRT}) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = restore_terminal_and_end;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaction(signal_number, &action, nullptr);
    }
}

/* The signal mask while waiting: the current one without SIGINT and SIGTERM. */
sigset_t waiting_mask()
{
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    sigdelset(&mask, SIGINT);
    sigdelset(&mask, SIGTERM);
    return mask;
}

/* Console mode after the end of input: SIGINT or SIGTERM stops as q would. */
void wait_for_stop_signal()
{
    const sigset_t mask = waiting_mask();
    while (!stop_requested)
        sigsuspend(&mask);
}

} // namespace

void vorn_core_usage(void)
{
    printf("Usage: valt_vorn_core [OPTIONS]\n");
    printf("The Quelvane Management Console\n\n");
    printf("  %s, %s:\n    Print this message and exit\n", "-h", "-help");
    printf("  %s\n    Run as a daemon\n", "-daemon");
    fflush(stdout);
}

int vorn_core_parse_options(int argc, char **argv)
{
    if (argc <= 0)
        return VALT_ERR_FAILURE;
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        if (argument[0] != '-') {
            printf("Invalid argument, expected %s to begin with '-'\n", argument);
            return VALT_ERR_FAILURE;
        }
        if (strcmp(argument, "-help") == 0 || strcmp(argument, "-h") == 0) {
            cblk.help = 1;
            return 0;
        }
        if (strcmp(argument, "-daemon") == 0) {
            cblk.daemon = 1;
        } else if (strcmp(argument, "-debug") == 0) {
            cblk.debug = 1;
        } else {
            printf("Unrecognized option %s\n", argument);
            return VALT_ERR_FAILURE;
        }
    }
    return 0;
}

void vorn_core_parent_signal_handler(int signal_number)
{
    _exit(signal_number == SIGUSR1 ? 0 : 1);
}

void vorn_core_stop_signal_handler(int signal_number)
{
    if (signal_number != SIGTERM && signal_number != SIGINT)
        return;
    stop_requested = 1;
    if (!cblk.daemon)
        return; /* the console sees the flag */
    if (valt_rtos_event_set(cblk.stop_event, stop_bit, 0) != 0) {
        write_error("valt_vorn_core: could not post stop event\n");
        _exit(1);
    }
}

int vorn_core_daemonize(void)
{
    if (getppid() == 1) {
        /* Started by init: nothing to detach from, but a stop by init still
         * resets the system. */
        install(SIGTERM, vorn_core_stop_signal_handler);
        return 0;
    }
    const char *lock_path = setting("VORN_CORE_LOCK_FILE", default_lock_file);
    const char *pid_path = setting("VORN_CORE_PID_FILE", default_pid_file);
    int lock_fd = open(lock_path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (lock_fd < 0) {
        report(errno, "unable to create lock file %s (%s)", lock_path, strerror(errno));
        return VALT_ERR_FAILURE;
    }
    int pid_fd = open(pid_path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (pid_fd < 0) {
        report(errno, "unable to create pid file %s (%s)", pid_path, strerror(errno));
        close(lock_fd);
        return VALT_ERR_FAILURE;
    }
    FILE *pid_file = fdopen(pid_fd, "r+");
    if (!pid_file) {
        report(errno, "unable to open pid file %s (%s)", pid_path, strerror(errno));
        close(pid_fd);
        close(lock_fd);
        return VALT_ERR_FAILURE;
    }
    const char *user = setting("VORN_CORE_RUN_AS_USER", default_run_as_user);
    if (getuid() == 0 || geteuid() == 0) {
        const struct passwd *account = getpwnam(user);
        if (account) {
            VORN_CORE_MAIN_LOG(VALT_LOG_DEBUG, 0, "setting user to %s", user);
            if (!set_user(account)) {
                report(errno, "unable to set user to %s (%s)", user, strerror(errno));
                fclose(pid_file);
                close(lock_fd);
                return VALT_ERR_FAILURE;
            }
        }
    }
    install(SIGCHLD, vorn_core_parent_signal_handler);
    install(SIGUSR1, vorn_core_parent_signal_handler);
    install(SIGALRM, vorn_core_parent_signal_handler);
    pid_t child = fork();
    if (child < 0) {
        report(errno, "unable to fork daemon (%s)", strerror(errno));
        fclose(pid_file);
        close(lock_fd);
        return VALT_ERR_FAILURE;
    }
    if (child > 0) {
        /* The child's SIGUSR1 ends this process with 0; its end (SIGCHLD) or
         * two seconds without word (SIGALRM) with 1. */
        alarm(2);
        for (;;)
            pause();
    }
    pid_t parent = getppid();
    /* One daemon at a time: the lock is the child's, held until it ends. */
    if (lockf(lock_fd, F_TLOCK, 0) != 0) {
        report(errno, "another daemon is running: lock file %s is locked (%s)", lock_path, strerror(errno));
        return VALT_ERR_FAILURE;
    }
    rewind(pid_file);
    fprintf(pid_file, "%d\n", static_cast<int>(getpid()));
    fflush(pid_file);
    if (ftruncate(fileno(pid_file), ftell(pid_file)) != 0) {
        report(errno, "unable to write pid file %s (%s)", pid_path, strerror(errno));
        return VALT_ERR_FAILURE;
    }
    install(SIGCHLD, SIG_DFL);
    install(SIGTSTP, SIG_IGN);
    install(SIGTTOU, SIG_IGN);
    install(SIGTTIN, SIG_IGN);
    install(SIGHUP, SIG_IGN);
    install(SIGTERM, vorn_core_stop_signal_handler);
    umask(027);
    if (setsid() < 0) {
        report(errno, "unable to create a new session (%s)", strerror(errno));
        return VALT_ERR_FAILURE;
    }
    if (chdir("/") != 0) {
        report(errno, "unable to change directory to %s (%s)", "/", strerror(errno));
        return VALT_ERR_FAILURE;
    }
    if (!freopen("/dev/null", "r", stdin) || !freopen("/dev/null", "w", stdout) ||
        !freopen("/dev/null", "w", stderr))
        return VALT_ERR_FAILURE;
    kill(parent, SIGUSR1);
    return 0;
}

int vorn_core_log_init(const valt_vorn_log_config *config)
{
    return valt_vorn_log_init(config) == 0 ? 0 : VALT_ERR_FAILURE;
}

int vorn_core_log_set_level(uint32_t level)
{
    return valt_vorn_log_set_level(VALT_LOG_MODULE_CORE, level) == 0 ? 0 : VALT_ERR_FAILURE;
}

int vorn_core_log_reset(void)
{
    return valt_vorn_log_reset();
}

int vorn_core_daemon_main_body(void)
{
    vorn_core_cause_clear();
    int rc = system_init();
    if (rc != 0) {
        VORN_CORE_MAIN_LOG(VALT_LOG_ERROR, rc, "Failed to initialize System Manager");
        report_cause(rc);
        return VALT_ERR_FAILURE;
    }
    rc = valt_vorn_core_system_start();
    if (rc != 0) {
        VORN_CORE_MAIN_LOG(VALT_LOG_ERROR, rc, "Failed to start System Manager");
        report_cause(rc);
        valt_vorn_core_system_reset();
        return VALT_ERR_FAILURE;
    }
    uint32_t seen = 0;
    rc = valt_rtos_event_get(cblk.stop_event, stop_bit, VALT_RTOS_EVENT_CLEAR, &seen, VALT_RTOS_WAIT_FOREVER);
    if (rc != 0) {
        VORN_CORE_MAIN_LOG(VALT_LOG_ERROR, rc, "valt_rtos_event_get() failed");
        return VALT_ERR_FAILURE;
    }
    if (valt_vorn_core_system_reset() != 0) {
        printf("Failed to reset system manager\n");
        fflush(stdout);
    }
    return 0;
}

int vorn_core_read_key(void)
{
    struct termios saved;
    bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        saved_terminal = saved;
        terminal_changed = 1;
        struct termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    /* SIGINT and SIGTERM reach the process only inside ppoll: one that came
     * earlier is seen there at once, none is lost between a check and a
     * blocking read. */
    const sigset_t mask = waiting_mask();
    unsigned char key = 0;
    ssize_t n = -1;
    while (!stop_requested) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        int ready = ppoll(&input, 1, nullptr, &mask);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            break;
        n = read(STDIN_FILENO, &key, 1);
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        terminal_changed = 0;
    }
    if (stop_requested)
        return key_stop;
    return n == 1 ? key : key_end_of_input;
}

int vorn_core_application_main_body(void)
{
    set_up_console_signals();
    vorn_core_cause_clear();
    int rc = system_init();
    if (rc != 0) {
        printf("Failed to initialize System Manager.\n");
        fflush(stdout);
        report_cause(rc);
        return VALT_ERR_FAILURE;
    }
    if ((rc = valt_vorn_core_system_start()) != 0) {
        printf("Failed to start System Manager.\n");
        fflush(stdout);
        report_cause(rc);
        valt_vorn_core_system_reset();
        return VALT_ERR_FAILURE;
    }
    printf(" Success! VORN Core started");
    printf("\n\nType 'q' to safely exit Valtaro VORN Core.\n");
    fflush(stdout);
    for (;;) {
        int key = vorn_core_read_key();
        if (key == key_end_of_input) {
            /* Nothing more will be typed: wait for a signal instead of
             * reading the end again and again. */
            wait_for_stop_signal();
            break;
        }
        if (key == key_stop || key == 'q' || key == 'Q')
            break;
    }
    printf("\nSafely shutting down VORN Core. Please wait. \n");
    fflush(stdout);
    if (valt_vorn_core_system_reset() != 0) {
        printf("Failed to reset system manager\n");
        fflush(stdout);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

int main(int argc, char **argv)
{
    memset(&cblk, 0, sizeof cblk);
    if (vorn_core_parse_options(argc, argv) != 0 || cblk.help) {
        vorn_core_usage();
        return 0;
    }
    if (!read_database_password())
        return 1;
    if (!cblk.daemon) {
        printf("\n_____________________________________________________________\n");
        vorn_core_build_id id;
        if (valt_vorn_core_system_get_build_id(reinterpret_cast<char *>(&id)) != 0) {
            printf("Failed to get build_id of Core.\n");
            return 1;
        }
        printf("Version %s Build date: %s\n\n\n", id.version, id.build_date);
        fflush(stdout);
    } else {
        if (valt_rtos_event_create(&cblk.stop_event, "daemon_event") != 0) {
            report(VALT_ERR_FAILURE, "unable to create daemon event");
            return 1;
        }
        if (vorn_core_daemonize() != 0) {
            VORN_CORE_MAIN_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "unable to daemonize");
            valt_rtos_event_delete(cblk.stop_event);
            return 1;
        }
    }
    if (cblk.debug && set_up_logging() != 0)
        return 1;
    if (cblk.daemon) {
        int rc = vorn_core_daemon_main_body();
        if (rc != 0) {
            VORN_CORE_MAIN_LOG(VALT_LOG_ERROR, rc, "daemon main body failed");
            return 1;
        }
        valt_rtos_event_delete(cblk.stop_event);
        return 0;
    }
    int rc = vorn_core_application_main_body();
    if (rc != 0) {
        VORN_CORE_MAIN_LOG(VALT_LOG_ERROR, rc, "application main body failed");
        printf("Application main body failed\n");
        return 1;
    }
    return 0;
}
