/* The kept cause of a failed start. */
#include "vorn_core_cause.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "valt_vorn_log.h"
#include "vorn_core_common.h"

namespace {

// Guards cause. It is not recursive, so code holding it must not call the functions below that
// lock it.
std::mutex cause_mutex;
// An empty string means that no cause is kept.
char cause[512];

/* Line breaks and tabs (database messages carry both) become single blanks;
 * blanks at the end go. */
void fold_blanks(char *text)
{
    // Folds in place: out never gets ahead of in. "a\n\tb " becomes "a b", and leading blanks are
    // dropped too.
    char *out = text;
    for (const char *in = text; *in; ++in) {
        bool blank = *in == '\n' || *in == '\r' || *in == '\t' || *in == ' ';
        if (blank && (out == text || out[-1] == ' '))
            continue;
        *out++ = blank ? ' ' : *in;
    }
    while (out > text && out[-1] == ' ')
        --out;
    *out = '\0';
}

// The first cause wins: later ones are dropped until vorn_core_cause_clear empties the buffer. The
// message is written over the terminator of the "name: " head and cut to what is left of the 512
// bytes.
void keep(uint32_t manager_id, const char *format, va_list arguments)
{
    std::lock_guard<std::mutex> lock(cause_mutex);
    if (cause[0] != '\0')
        return;
    int head = snprintf(cause, sizeof cause, "%s: ", vorn_core_common_manager_name(manager_id));
    if (head > 0 && static_cast<size_t>(head) < sizeof cause)
        vsnprintf(cause + head, sizeof cause - static_cast<size_t>(head), format, arguments);
    fold_blanks(cause);
}

} // namespace

void vorn_core_cause_clear(void)
{
    std::lock_guard<std::mutex> lock(cause_mutex);
    cause[0] = '\0';
}

void vorn_core_cause_note(uint32_t manager_id, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    keep(manager_id, format, arguments);
    va_end(arguments);
}

void vorn_core_cause_log(uint32_t manager_id, uint32_t line, int code, const char *function, const char *format, ...)
{
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    valt_vorn_log_log_message(VALT_LOG_MODULE_CORE, VALT_LOG_ERROR, line, code, "%s: %s", function, text);
    // The finished text goes through "%s", so a percent sign in it is not read as a format again.
    vorn_core_cause_note(manager_id, "%s", text);
}

void vorn_core_cause_get(char *text, size_t size)
{
    if (size == 0)
        return;
    std::lock_guard<std::mutex> lock(cause_mutex);
    snprintf(text, size, "%s", cause);
}
