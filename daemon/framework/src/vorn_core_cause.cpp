/* The kept cause of a failed start. */
#include "vorn_core_cause.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "valt_vorn_log.h"
#include "vorn_core_common.h"

namespace {

// Guards cause. An empty text means that nothing is kept yet, which is what keep tests before it
// writes.
std::mutex cause_mutex;
char cause[512];

/* Line breaks and tabs (database messages carry both) become single blanks;
 * blanks at the end go. */
void fold_blanks(char *text)
{
    // Works in place, since out never overtakes in: "a\n\t b " becomes "a b". Blanks at the start
    // go too, because nothing has been written before them.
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

void keep(uint32_t manager_id, const char *format, va_list arguments)
{
    std::lock_guard<std::mutex> lock(cause_mutex);
    // The first cause wins: later notes usually follow from it, so they are dropped until
    // vorn_core_cause_clear empties the text.
    if (cause[0] != '\0')
        return;
    int head = snprintf(cause, sizeof cause, "%s: ", vorn_core_common_manager_name(manager_id));
    // head is the length the prefix needed, not what fitted; the check keeps the remaining size
    // from wrapping below zero.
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
    // Passed as an argument, not as the format: the finished text may itself contain a percent
    // sign.
    vorn_core_cause_note(manager_id, "%s", text);
}

// Tries the port by binding and listening on it for a moment. 0 means the port was free, is out of
// range or could not be tried; otherwise the errno, such as EADDRINUSE.
int vorn_core_cause_listen_error(int port)
{
    if (port <= 0 || port > 65535)
        return 0;
    int sock = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return 0;
    /* as a listener binds: a connection of an earlier one in TIME_WAIT does not count */
    const int on = 1, off = 0;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // With V6ONLY off the bind also covers IPv4, so an IPv4 listener on the port counts as well.
    setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    const bool free = bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && listen(sock, 1) == 0;
    // Taken before close, which may overwrite errno.
    const int error = free ? 0 : errno;
    close(sock);
    return error;
}

void vorn_core_cause_get(char *text, size_t size)
{
    if (size == 0)
        return;
    std::lock_guard<std::mutex> lock(cause_mutex);
    snprintf(text, size, "%s", cause);
}
