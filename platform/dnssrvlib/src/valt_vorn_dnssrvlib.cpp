/* SRV look-ups through a resolver state of each handle. */
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "valt_vorn_result.h"
#include "vorn_dnssrv_codec.h"

#pragma GCC visibility push(default)
#include "valt_vorn_dnssrvlib.h"
#pragma GCC visibility pop

// Callers receive this record through the C interface, so a changed layout has to stop the build.
// The sum is 4 + 1028 + 3 * 4 + 1028 + 3132 = 5204, without padding.
static_assert(sizeof(valt_vorn_dnssrvlib_service_result) == 5204, "the answer record is 5204 bytes");
static_assert(offsetof(valt_vorn_dnssrvlib_service_result, target) == 4, "the target host starts at byte 4");
static_assert(NS_MAXDNAME <= VALT_VORN_DNSSRVLIB_NAME_SIZE, "a domain name fits the record");

#define DNSSRV_LOG(level, code, ...) \
    valt_vorn_log_log_message(VALT_VORN_DNSSRVLIB_LOG_MODULE, (level), __LINE__, (code), __VA_ARGS__)

// What a handle points to. The answers and the query belong to the last look-up, so a handle holds
// one result set at a time.
struct valt_vorn_dnssrvlib_lookup {
    struct __res_state resolver;
    std::string query;
    std::vector<vorn_dnssrv_record> answers;
};

namespace {

std::mutex users_mutex;
// Calls of init not yet matched by a reset. Only open asks for it to be above zero; look-ups and
// close on an existing handle do not consult it.
unsigned users = 0;

/* A whole number in [low, high] from the environment, else 0. */
int setting(const char *name, int low, int high)
{
    const char *text = getenv(name);
    if (!text || !*text)
        return 0;
    char *end = nullptr;
    long value = strtol(text, &end, 10);
    // Text without digits or with a tail, such as "5s", leaves end before the terminator. A number
    // too large for long comes back as the largest long and fails the range test.
    if (*end != '\0' || value < low || value > high) {
        DNSSRV_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s=%s ignored: a number from %d to %d is expected", name,
                   text, low, high);
        return 0;
    }
    return static_cast<int>(value);
}

/* A label of the service or protocol: 1..62 characters (with its "_" a label), no dot. */
bool usable_label(const char *label)
{
    // Reading stops after 63 characters, and strchr runs only once a terminator was found within
    // them. A length of 62 passes, as the added "_" makes 63, the longest label DNS allows.
    size_t length = strnlen(label, 63);
    return length > 0 && length < 63 && !strchr(label, '.');
}

} // namespace

int valt_vorn_dnssrvlib_init(uint32_t *reserved)
{
    std::lock_guard<std::mutex> lock(users_mutex);
    ++users;
    if (reserved)
        *reserved = 0;
    return 0;
}

int valt_vorn_dnssrvlib_reset(void)
{
    std::lock_guard<std::mutex> lock(users_mutex);
    // Without this test the unsigned count would wrap around to its maximum, and open would take
    // the library for initialised.
    if (users == 0)
        return VALT_ERR_STATE;
    --users;
    return 0;
}

int valt_vorn_dnssrvlib_open(valt_vorn_dnssrvlib_handle *handle)
{
    if (!handle)
        return VALT_ERR_NULL;
    *handle = nullptr;
    {
        std::lock_guard<std::mutex> lock(users_mutex);
        if (users == 0)
            return VALT_ERR_STATE;
    }
    // The parentheses zero the resolver state before res_ninit sees it, and nothrow turns a failed
    // allocation into a result code instead of an exception crossing the C interface.
    auto *lookup = new (std::nothrow) valt_vorn_dnssrvlib_lookup();
    if (!lookup)
        return VALT_ERR_NO_MEMORY;
    if (res_ninit(&lookup->resolver) != 0) {
        DNSSRV_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "valt_vorn_dnssrvlib_open: res_ninit failed");
        res_nclose(&lookup->resolver);
        delete lookup;
        return VALT_ERR_FAILURE;
    }
    // Both ranges start at 1, so 0 can stand for "not set" and leaves the value res_ninit chose.
    if (int timeout = setting("VORN_DNSSRVLIB_TIMEOUT", 1, 30))
        lookup->resolver.retrans = timeout;
    if (int attempts = setting("VORN_DNSSRVLIB_ATTEMPTS", 1, 5))
        lookup->resolver.retry = attempts;
    *handle = lookup;
    return 0;
}

int valt_vorn_dnssrvlib_close(valt_vorn_dnssrvlib_handle handle)
{
    if (!handle)
        return VALT_ERR_NULL;
    // The resolver's own resources must be released while its state still exists, hence before the
    // delete.
    res_nclose(&handle->resolver);
    delete handle;
    return 0;
}

int valt_vorn_dnssrvlib_find_service(valt_vorn_dnssrvlib_handle handle, const char *service, const char *protocol,
                                     const char *domain, uint32_t *count)
{
    const char *const function = "valt_vorn_dnssrvlib_find_service";
    if (!handle || !service || !protocol || !domain || !count)
        return VALT_ERR_NULL;
    *count = 0;
    // Cleared before the names are checked, so a look-up that is refused leaves no earlier answers
    // to be read. A null argument returns sooner and leaves them in place.
    handle->answers.clear();
    handle->query.clear();
    if (!usable_label(service) || !usable_label(protocol) || domain[0] == '\0' || domain[0] == '.' ||
        strnlen(domain, NS_MAXDNAME) >= NS_MAXDNAME)
        return VALT_ERR_INVALID;
    // "sip", "tcp" and "example.com." become "_sip._tcp.example.com"; dropping the final dot gives
    // both spellings of a domain the same query text.
    std::string name = std::string("_") + service + "._" + protocol + "." + domain;
    if (name.back() == '.')
        name.pop_back();

    unsigned char question[NS_PACKETSZ];
    // Only builds the packet, sending nothing, and takes the name as complete: the resolver's
    // search domains are not appended.
    int question_length = res_nmkquery(&handle->resolver, ns_o_query, name.c_str(), ns_c_in, ns_t_srv, nullptr, 0,
                                       nullptr, question, sizeof question);
    if (question_length < 0) {
        DNSSRV_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: %s is no domain name", function, name.c_str());
        return VALT_ERR_INVALID;
    }
    // The first two bytes of a DNS message are its id, high byte first: 0x12 and 0x34 give 0x1234.
    // The answer reader gets it along with the name asked.
    const uint16_t id = static_cast<uint16_t>(question[0] << 8 | question[1]);
    /* Room for a whole TCP answer: a truncated UDP answer is asked again over TCP. */
    std::vector<unsigned char> answer(NS_MAXMSG);
    // Cleared so that the log line below cannot show an error left by some earlier call.
    errno = 0;
    int answer_length = res_nsend(&handle->resolver, question, question_length, answer.data(),
                                  static_cast<int>(answer.size()));
    if (answer_length < 0) {
        /* Time-outs, refusals and answers from the wrong peer or with the wrong id all end here. */
        DNSSRV_LOG(VALT_LOG_FAILURE, VALT_ERR_TIMEOUT, "%s: no answer for %s (%s)", function, name.c_str(),
                   strerror(errno));
        return VALT_ERR_TIMEOUT;
    }
    std::string reason;
    // The length is capped at the buffer's size, so the reader is never told of more bytes than
    // the buffer holds.
    int result = vorn_dnssrv_read_answer(answer.data(), std::min<int>(answer_length, NS_MAXMSG), id, name.c_str(),
                                         handle->answers, reason);
    // An absent service is an ordinary outcome, so it is logged at debug level and handed on
    // unchanged. Other reader errors keep their code in the log only; the caller gets
    // VALT_ERR_FAILURE.
    if (result == VALT_ERR_NOT_FOUND) {
        DNSSRV_LOG(VALT_LOG_DEBUG, VALT_ERR_NOT_FOUND, "%s: %s not found", function, name.c_str());
        return result;
    }
    if (result != 0) {
        DNSSRV_LOG(VALT_LOG_FAILURE, result, "%s: answer for %s dropped: %s", function, name.c_str(), reason.c_str());
        return VALT_ERR_FAILURE;
    }
    // Stored only on success, for get_service_result to copy into each record.
    handle->query = name;
    *count = static_cast<uint32_t>(handle->answers.size());
    DNSSRV_LOG(VALT_LOG_DEBUG, 0, "%s: %s has %u answers", function, name.c_str(), *count);
    return 0;
}

int valt_vorn_dnssrvlib_get_service_result(valt_vorn_dnssrvlib_handle handle, uint32_t index,
                                           valt_vorn_dnssrvlib_service_result *result)
{
    if (!handle || !result)
        return VALT_ERR_NULL;
    // Also covers a handle that has made no look-up yet, or whose last one was refused: the list
    // is empty, so index 0 is already past the end.
    if (index >= handle->answers.size())
        return VALT_ERR_NOT_FOUND;
    const vorn_dnssrv_record &answer = handle->answers[index];
    // Zeroing supplies the terminators: the copies below write at most 1027 of 1028 bytes and add
    // none themselves. It also clears the reserved bytes.
    memset(result, 0, sizeof *result);
    result->port = answer.port;
    result->priority = answer.priority;
    result->weight = answer.weight;
    result->ttl = answer.ttl;
    /* Both fit: a name the resolver expanded is shorter than NS_MAXDNAME. */
    memcpy(result->target, answer.target.data(), std::min(answer.target.size(), sizeof result->target - 1));
    memcpy(result->query, handle->query.data(), std::min(handle->query.size(), sizeof result->query - 1));
    return 0;
}
