/* Logging library.
 *
 * Every message becomes one whole line: it is formatted completely into a
 * buffer on the caller's stack and handed to the destination in a single
 * write(2) on an O_APPEND descriptor (or a single syslog call), so lines of
 * concurrent callers never mix and no lock is held while writing.
 *
 * The destination is an immutable record behind an atomic pointer.  A writer
 * announces itself in one of two counters chosen by the current epoch before
 * it loads the pointer; whoever replaces the destination flips the epoch and
 * waits until the counter of the old epoch drains before it closes the old
 * descriptor, so a writer never uses a closed or reused descriptor. */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>

#pragma GCC visibility push(default)
#include "valt_vorn_log.h"
#pragma GCC visibility pop
#include "valt_vorn_cost.h"
#include "valt_vorn_result.h"

namespace {

constexpr size_t kLineSize = 2048;
/* Ends a line whose message did not fit. */
constexpr char kCutMark[] = " [cut]\n";
constexpr size_t kCutMarkLength = sizeof kCutMark - 1;

enum class Kind { file, identity };

struct Destination {
    Kind kind;
    int fd; /* file mode only */
    char file_name[PATH_MAX];
    /* syslog keeps the pointer given to openlog, so the identity lives here
     * until closelog or the next openlog. */
    char identity[VALT_LOG_IDENTITY_SIZE];
};

std::atomic<uint32_t> g_levels[VALT_LOG_MODULE_MAX] = {};
std::atomic<Destination *> g_destination{nullptr};
std::atomic<uint32_t> g_epoch{0};
std::atomic<uint32_t> g_writers[2] = {};
std::mutex g_setup_mutex; /* serialises init and reset, never taken by writers */

/* Keeps the destination that the holder loads alive until it is destroyed. */
class WriterGuard {
  public:
    WriterGuard() {
        for (;;) {
            const uint32_t epoch = g_epoch.load();
            slot_ = epoch & 1u;
            g_writers[slot_].fetch_add(1);
            if (g_epoch.load() == epoch) {
                return;
            }
            g_writers[slot_].fetch_sub(1);
        }
    }
    ~WriterGuard() { g_writers[slot_].fetch_sub(1); }
    WriterGuard(const WriterGuard &) = delete;
    WriterGuard &operator=(const WriterGuard &) = delete;

  private:
    uint32_t slot_ = 0;
};

/* Caller holds g_setup_mutex.  Publishes next and returns the previous
 * destination once no writer can still be using it. */
Destination *swap_destination(Destination *next) {
    Destination *previous = g_destination.exchange(next);
    const uint32_t old_slot = g_epoch.fetch_add(1) & 1u;
    while (g_writers[old_slot].load() != 0) {
        sched_yield();
    }
    return previous;
}

/* Caller holds g_setup_mutex; previous no longer reachable by writers. */
void retire(Destination *previous, const Destination *next) {
    if (previous == nullptr) {
        return;
    }
    if (previous->kind == Kind::identity && (next == nullptr || next->kind != Kind::identity)) {
        closelog();
    }
    if (previous->kind == Kind::file) {
        close(previous->fd);
    }
    delete previous;
}

bool bounded_copy(char *target, size_t size, const char *source) {
    const size_t length = strnlen(source, size);
    if (length == size) {
        return false;
    }
    memcpy(target, source, length + 1);
    return true;
}

int describe(const valt_vorn_log_config &config, Destination *wanted) {
    if (config.use_identity != 0) {
        wanted->kind = Kind::identity;
        if (config.identity[0] == '\0' ||
            !bounded_copy(wanted->identity, sizeof wanted->identity, config.identity)) {
            return VALT_ERR_INVALID;
        }
        return VALT_OK;
    }
    wanted->kind = Kind::file;
    if (config.file_name == nullptr) {
        return VALT_ERR_NULL;
    }
    if (config.file_name[0] == '\0' ||
        !bounded_copy(wanted->file_name, sizeof wanted->file_name, config.file_name)) {
        return VALT_ERR_INVALID;
    }
    return VALT_OK;
}

bool same_destination(const Destination &a, const Destination &b) {
    if (a.kind != b.kind) {
        return false;
    }
    return a.kind == Kind::file ? strcmp(a.file_name, b.file_name) == 0
                                : strcmp(a.identity, b.identity) == 0;
}

const char *module_name(uint32_t module) {
    switch (module) {
    case VALT_LOG_MODULE_DALOCL:
        return "dalocl";
    case VALT_LOG_MODULE_SOAPCL:
        return "soapcl";
    case VALT_LOG_MODULE_CORE:
        return "core";
    default:
        return nullptr;
    }
}

constexpr const char *kLevelNames[] = {"ERROR", "FAIL", "INFO", "DEBUG"};

int syslog_priority(uint32_t level) {
    static constexpr int priorities[] = {LOG_ERR, LOG_WARNING, LOG_INFO};
    return level < sizeof priorities / sizeof priorities[0] ? priorities[level] : LOG_DEBUG;
}

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }

struct Line {
    char text[kLineSize];
    size_t length;       /* including the final '\n' */
    size_t stamp_length; /* the time stamp and the blank after it */
};

/* Formats "<UTC time> [<thread>] <module> <level> line <n> code <c>: <message>\n".
 * Line breaks inside the message become blanks so that a message is always
 * one line; a message that does not fit is cut at a character boundary and
 * marked. */
void format_line(Line *line, uint32_t module, uint32_t level, uint32_t source_line, int code,
                 const char *format, va_list arguments) {
    char *const text = line->text;
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm utc = {};
    gmtime_r(&now.tv_sec, &utc);
    int head = snprintf(text, kLineSize, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ ", utc.tm_year + 1900,
                        utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                        now.tv_nsec / 1000000L);
    line->stamp_length = static_cast<size_t>(head);

    char module_text[16];
    const char *name = module_name(module);
    if (name == nullptr) {
        snprintf(module_text, sizeof module_text, "module%u", module);
        name = module_text;
    }
    char level_text[16];
    const char *level_name = level < 4 ? kLevelNames[level] : level_text;
    if (level >= 4) {
        snprintf(level_text, sizeof level_text, "L%u", level);
    }
    head += snprintf(text + head, kLineSize - head, "[%ld] %s %s line %u code %d: ",
                     static_cast<long>(gettid()), name, level_name, source_line, code);

    const size_t start = static_cast<size_t>(head);
    const size_t room = kLineSize - start - 1; /* one byte stays for '\n' */
    const int wanted = vsnprintf(text + start, room + 1, format, arguments);
    size_t end = start + (wanted < 0 ? 0 : static_cast<size_t>(wanted));
    const bool cut = wanted > 0 && static_cast<size_t>(wanted) > room;
    if (cut) {
        end = kLineSize - kCutMarkLength;
        while (end > start && is_utf8_continuation(text[end])) {
            --end;
        }
    } else {
        while (end > start && (text[end - 1] == '\n' || text[end - 1] == '\r')) {
            --end;
        }
    }
    for (size_t i = start; i < end; ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            text[i] = ' ';
        }
    }
    if (cut) {
        memcpy(text + end, kCutMark, kCutMarkLength);
        line->length = end + kCutMarkLength;
    } else {
        text[end] = '\n';
        line->length = end + 1;
    }
}

void emit(const Destination &destination, uint32_t level, Line *line) {
    if (destination.kind == Kind::identity) {
        line->text[line->length - 1] = '\0'; /* syslog ends the line and stamps it itself */
        syslog(syslog_priority(level), "%s", line->text + line->stamp_length);
        return;
    }
    const char *position = line->text;
    size_t left = line->length;
    while (left > 0) {
        const ssize_t written = write(destination.fd, position, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        position += written;
        left -= static_cast<size_t>(written);
    }
}

} // namespace

int valt_vorn_log_init(const valt_vorn_log_config *config) {
    if (config == nullptr) {
        return VALT_ERR_NULL;
    }
    if (config->version != VALT_LOG_CONFIG_VERSION) {
        return VALT_ERR_INVALID;
    }
    Destination *next = new (std::nothrow) Destination();
    if (next == nullptr) {
        return VALT_ERR_NO_MEMORY;
    }
    const int rc = describe(*config, next);
    if (rc != VALT_OK) {
        delete next;
        return rc;
    }
    std::lock_guard<std::mutex> lock(g_setup_mutex);
    const Destination *current = g_destination.load();
    if (current != nullptr && same_destination(*current, *next)) {
        delete next;
        return VALT_OK;
    }
    if (next->kind == Kind::file) {
        next->fd = open(next->file_name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (next->fd < 0) {
            delete next;
            return VALT_ERR_FAILURE;
        }
    } else {
        openlog(next->identity, LOG_PID, LOG_DAEMON);
    }
    retire(swap_destination(next), next);
    return VALT_OK;
}

int valt_vorn_log_set_level(uint32_t module, uint32_t level) {
    if (module >= VALT_LOG_MODULE_MAX) {
        return VALT_ERR_INVALID;
    }
    g_levels[module].store(level, std::memory_order_relaxed);
    return VALT_OK;
}

void valt_vorn_log_log_message(uint32_t module, uint32_t level, uint32_t line, int code,
                               const char *format, ...) {
    if (module >= VALT_LOG_MODULE_MAX || level >= g_levels[module].load(std::memory_order_relaxed) ||
        g_destination.load(std::memory_order_relaxed) == nullptr) {
        return;
    }
    const int saved_errno = errno;
    valt_vorn_cost_scope cost(VALT_VORN_COST_LOG_LINE);
    Line text;
    va_list arguments;
    va_start(arguments, format);
    format_line(&text, module, level, line, code, format != nullptr ? format : "", arguments);
    va_end(arguments);
    {
        WriterGuard guard;
        const Destination *destination = g_destination.load();
        if (destination != nullptr) {
            emit(*destination, level, &text);
        }
    }
    errno = saved_errno;
}

int valt_vorn_log_reset(void) {
    std::lock_guard<std::mutex> lock(g_setup_mutex);
    retire(swap_destination(nullptr), nullptr);
    return VALT_OK;
}
