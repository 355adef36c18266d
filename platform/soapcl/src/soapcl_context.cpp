/* The layer's gSOAP contexts: settings every context carries, the transport
 * hooks that notice stalled sends and receives (and count the client's
 * connects, sends, receives and closes as step costs), the redacting message
 * dump and the SIGPIPE guard of TLS writes. */
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <string_view>

#include "soapcl_internal.h"
#include "valt_vorn_cost.h"

namespace soapcl {

namespace {

const char kPluginId[] = "valt_vorn_soapcl";
constexpr size_t kDumpLimit = 64 * 1024; /* bytes of one message shown */
constexpr size_t kDumpPiece = 1500;      /* bytes per log line */
constexpr char kRedacted[] = "***";

uint32_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - since)
                                     .count());
}

/* gSOAP waits its full stall time-out before it gives up, so a failure that
 * comes after (nearly) that long is the time-out, not the peer. */
bool stalled(uint32_t waited_ms, uint32_t timeout_ms) {
    return timeout_ms != 0 && static_cast<uint64_t>(waited_ms) * 10 >= uint64_t{timeout_ms} * 9;
}

bool starts_with_nocase(std::string_view text, std::string_view word) {
    return text.size() >= word.size() && strncasecmp(text.data(), word.data(), word.size()) == 0;
}

bool secret_name(std::string_view name) {
    static const std::string_view kWords[] = {"password", "passwd", "passphrase", "secret"};
    for (std::string_view word : kWords) {
        for (size_t i = 0; i + word.size() <= name.size(); ++i) {
            if (starts_with_nocase(name.substr(i), word)) {
                return true;
            }
        }
    }
    return false;
}

/* Replaces the text of every element whose local name names a secret, and
 * the value of HTTP authorisation headers, with "***". */
std::string redact(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        const char c = in[i];
        if (c == '<' && i + 1 < in.size() && in[i + 1] != '/' && in[i + 1] != '?' &&
            in[i + 1] != '!') {
            const size_t close = in.find('>', i);
            if (close == std::string_view::npos) {
                out.append(in.substr(i));
                break;
            }
            const std::string_view tag = in.substr(i + 1, close - i - 1);
            const size_t name_end = tag.find_first_of(" \t\r\n/");
            std::string_view name = tag.substr(0, name_end);
            const size_t colon = name.rfind(':');
            if (colon != std::string_view::npos) {
                name.remove_prefix(colon + 1);
            }
            out.append(in.substr(i, close - i + 1));
            i = close + 1;
            if (!tag.empty() && tag.back() != '/' && secret_name(name)) {
                const size_t next = in.find('<', i);
                out.append(kRedacted);
                i = next == std::string_view::npos ? in.size() : next;
            }
            continue;
        }
        if ((i == 0 || in[i - 1] == '\n') && (starts_with_nocase(in.substr(i), "Authorization:") ||
                                              starts_with_nocase(in.substr(i), "Proxy-Authorization:"))) {
            const size_t colon = in.find(':', i);
            size_t end = in.find('\n', colon);
            end = end == std::string_view::npos ? in.size() : end;
            out.append(in.substr(i, colon - i + 1)).append(" ").append(kRedacted);
            i = end;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

/* A compressed body cannot be redacted; it is not shown. */
std::string hide_compressed_body(std::string text) {
    const size_t body = text.find("\r\n\r\n");
    if (body == std::string::npos) {
        return text;
    }
    std::string head = text.substr(0, body);
    for (char &ch : head) {
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    }
    const size_t enc = head.find("content-encoding:");
    if (enc == std::string::npos) {
        return text;
    }
    const size_t line_end = head.find('\n', enc);
    const std::string value = head.substr(enc, line_end == std::string::npos ? line_end : line_end - enc);
    if (value.find("gzip") == std::string::npos && value.find("deflate") == std::string::npos) {
        return text;
    }
    const size_t hidden = text.size() - body - 4;
    text.resize(body + 4);
    text.append("(compressed body of ").append(std::to_string(hidden)).append(" bytes not shown)");
    return text;
}

/* A stalled peer will not answer a TLS close either: close without waiting
 * for its close_notify (gSOAP would wait several seconds for it). */
void note_stall(ContextTag &tag, struct soap *soap) {
    tag.timed_out = true;
    if (soap->ssl != nullptr) {
        SSL_set_quiet_shutdown(soap->ssl, 1);
    }
}

void dump_append(ContextTag &tag, struct soap *soap, int direction, const char *data, size_t n) {
    if (tag.dump_direction != direction) {
        flush_dump(soap);
        tag.dump_direction = direction;
    }
    const size_t room = kDumpLimit > tag.dump.size() ? kDumpLimit - tag.dump.size() : 0;
    const size_t take = n < room ? n : room;
    tag.dump.append(data, take);
    tag.dump_dropped += n - take;
}

/* A served message is read from what the gatherer received for it, and
 * ends where it ends: a body cut short meets the end of input at once. */
size_t served_recv(ContextTag &tag, char *buf, size_t n) {
    const size_t left = tag.request_end - tag.request_pos;
    const size_t take = n < left ? n : left;
    memcpy(buf, tag.request.data() + tag.request_pos, take);
    tag.request_pos += take;
    return take;
}

/* The answer to a served message, within the server's send time-out. */
int served_send(ContextTag &tag, struct soap *soap, const char *data, size_t n) {
    const auto start = std::chrono::steady_clock::now();
    while (n > 0) {
        ERR_clear_error();
        const int chunk = n < 0x40000000u ? static_cast<int>(n) : 0x40000000;
        const int sent = SSL_write(soap->ssl, data, chunk);
        if (sent > 0) {
            data += sent;
            n -= static_cast<size_t>(sent);
            continue;
        }
        const int why = SSL_get_error(soap->ssl, sent);
        if (why != SSL_ERROR_WANT_WRITE && why != SSL_ERROR_WANT_READ) {
            ERR_clear_error();
            return SOAP_EOF;
        }
        const uint32_t waited = elapsed_ms(start);
        struct pollfd p = {soap->socket, static_cast<short>(why == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
        if (waited >= tag.send_timeout_ms ||
            poll(&p, 1, static_cast<int>(tag.send_timeout_ms - waited)) == 0) {
            note_stall(tag, soap);
            return SOAP_EOF;
        }
    }
    return SOAP_OK;
}

size_t layer_frecv(struct soap *soap, char *buf, size_t n) {
    ContextTag *tag = tag_of(soap);
    if (tag->served) {
        const size_t got = served_recv(*tag, buf, n);
        if (got > 0 && tag->instance->debug.load(std::memory_order_relaxed)) {
            dump_append(*tag, soap, 2, buf, got);
        }
        return got;
    }
    if (tag->answer_framed) {
        /* the answer has ended: what the run time still looks for (in a
         * body that is not well-formed) is not coming, and waiting for it
         * would only end at the receive time-out */
        if (tag->answer_left == 0) {
            return 0;
        }
        n = static_cast<size_t>(std::min<uint64_t>(n, tag->answer_left));
    }
    const auto start = std::chrono::steady_clock::now();
    const uint64_t cost = valt_vorn_cost_start(VALT_VORN_COST_RECEIVE);
    const size_t got = tag->next_frecv(soap, buf, n);
    valt_vorn_cost_end(VALT_VORN_COST_RECEIVE, cost);
    if (tag->answer_framed) {
        tag->answer_left -= got;
    }
    tag->answer_bytes += got;
    if (got == 0 && stalled(elapsed_ms(start), tag->recv_timeout_ms)) {
        note_stall(*tag, soap);
    }
    if (got > 0 && tag->instance->debug.load(std::memory_order_relaxed)) {
        dump_append(*tag, soap, 2, buf, got);
    }
    return got;
}

int layer_fsend(struct soap *soap, const char *data, size_t n) {
    ContextTag *tag = tag_of(soap);
    if (tag->instance->debug.load(std::memory_order_relaxed)) {
        dump_append(*tag, soap, 1, data, n);
    }
    if (tag->served && soap->ssl != nullptr) {
        return served_send(*tag, soap, data, n);
    }
    const auto start = std::chrono::steady_clock::now();
    const uint64_t cost = valt_vorn_cost_start(VALT_VORN_COST_SEND);
    const int rc = tag->next_fsend(soap, data, n);
    valt_vorn_cost_end(VALT_VORN_COST_SEND, cost);
    if (rc != SOAP_OK && stalled(elapsed_ms(start), tag->send_timeout_ms)) {
        note_stall(*tag, soap);
    }
    return rc;
}

/* A client's answer header: whether it gives the body's length. */
int layer_fparsehdr(struct soap *soap, const char *key, const char *value) {
    ContextTag *tag = tag_of(soap);
    if (!tag->served && key != nullptr && strcasecmp(key, "Content-Length") == 0) {
        tag->answer_length_given = true;
    }
    return tag->next_fparsehdr(soap, key, value);
}

/* After a client's answer header (each one, when an interim 1xx answer
 * comes first): a body framed by its Content-Length ends there.  The run
 * time holds the body bytes that came with the header in its buffer. */
int layer_fparse(struct soap *soap) {
    ContextTag *tag = tag_of(soap);
    tag->answer_length_given = false;
    tag->answer_framed = false;
    const int rc = tag->next_fparse(soap);
    if (rc != SOAP_OK || tag->served || !tag->answer_length_given || soap->status < 200 ||
        (soap->mode & SOAP_IO) == SOAP_IO_CHUNK) {
        return rc;
    }
    const uint64_t held = soap->buflen > soap->bufidx ? soap->buflen - soap->bufidx : 0;
    tag->answer_framed = true;
    tag->answer_left = held < soap->length ? soap->length - held : 0;
    tag->answer_surplus = tag->answer_surplus || held > soap->length;
    return rc;
}

/* Notes that the request opens a connection of its own (the run time reuses
 * a kept one without opening). */
SOAP_SOCKET layer_fopen(struct soap *soap, const char *endpoint, const char *host, int port) {
    ContextTag *tag = tag_of(soap);
    tag->opened = true;
    valt_vorn_cost_scope cost(VALT_VORN_COST_CONNECT);
    return tag->next_fopen(soap, endpoint, host, port);
}

/* Closes a connection (its TLS close included); a client's close is counted. */
int layer_fclose(struct soap *soap) {
    ContextTag *tag = tag_of(soap);
    if (tag->next_fclose == nullptr) {
        return SOAP_OK;
    }
    if (tag->served || !soap_valid_socket(soap->socket)) {
        return tag->next_fclose(soap);
    }
    valt_vorn_cost_scope cost(VALT_VORN_COST_CLOSE);
    return tag->next_fclose(soap);
}

/* The socket of a served connection leaves its slot before it is closed,
 * so that a reset never shuts down a descriptor that was reused. */
int layer_fclosesocket(struct soap *soap, SOAP_SOCKET sk) {
    ContextTag *tag = tag_of(soap);
    if (tag->slot != nullptr) {
        std::lock_guard<std::mutex> lock(tag->slot->mutex);
        if (tag->slot->socket == sk) {
            tag->slot->socket = SOAP_INVALID_SOCKET;
        }
    }
    return tag->next_fclosesocket(soap, sk);
}

/* After each served message: the answer is out, so what was read for it
 * can go (keep-alive would otherwise keep it for the whole connection).
 * The serve function returns after it: the connection waits for its next
 * request in the gatherer, not on a server thread. */
int release_after_message(struct soap *soap) {
    flush_dump(soap);
    soap_destroy(soap);
    soap_end(soap); /* closes the socket unless keep-alive is on */
    ContextTag *tag = tag_of(soap);
    tag->keep_alive = soap->keep_alive != 0 && soap_valid_socket(soap->socket);
    soap->keep_alive = 0;
    return SOAP_OK;
}

void plugin_delete(struct soap *, struct soap_plugin *p) {
    delete static_cast<ContextTag *>(p->data);
    p->data = nullptr;
}

int plugin_copy(struct soap *, struct soap_plugin *dst, struct soap_plugin *src) {
    const ContextTag *from = static_cast<const ContextTag *>(src->data);
    ContextTag *to = new (std::nothrow) ContextTag;
    if (to == nullptr) {
        return SOAP_EOM;
    }
    to->instance = from->instance;
    to->next_frecv = from->next_frecv;
    to->next_fsend = from->next_fsend;
    to->next_fclosesocket = from->next_fclosesocket;
    to->next_fopen = from->next_fopen;
    to->next_fclose = from->next_fclose;
    to->next_fparse = from->next_fparse;
    to->next_fparsehdr = from->next_fparsehdr;
    to->recv_timeout_ms = from->recv_timeout_ms;
    to->send_timeout_ms = from->send_timeout_ms;
    dst->data = to;
    return SOAP_OK;
}

int plugin_create(struct soap *soap, struct soap_plugin *p, void *arg) {
    ContextTag *tag = new (std::nothrow) ContextTag;
    if (tag == nullptr) {
        return SOAP_EOM;
    }
    tag->instance = static_cast<Instance *>(arg);
    tag->next_frecv = soap->frecv;
    tag->next_fsend = soap->fsend;
    tag->next_fclosesocket = soap->fclosesocket;
    tag->next_fopen = soap->fopen;
    tag->next_fclose = soap->fclose;
    tag->next_fparse = soap->fparse;
    tag->next_fparsehdr = soap->fparsehdr;
    p->id = kPluginId;
    p->data = tag;
    p->fcopy = plugin_copy;
    p->fdelete = plugin_delete;
    soap->frecv = layer_frecv;
    soap->fsend = layer_fsend;
    soap->fclosesocket = layer_fclosesocket;
    soap->fopen = layer_fopen;
    soap->fclose = layer_fclose;
    soap->fparse = layer_fparse;
    soap->fparsehdr = layer_fparsehdr;
    return SOAP_OK;
}

/* What every context of the instance carries, whoever changed it before. */
void apply_common(Instance &inst, struct soap *soap) {
    const Settings &s = inst.settings;
    soap_set_mode(soap, SOAP_C_UTFSTRING);
    soap_set_namespaces(soap, inst.namespaces);
    soap->maxlevel = s.max_xml_depth;
    soap->maxlength = static_cast<long>(s.max_string_length);
    soap->maxoccurs = s.max_occurs;
    soap->recv_maxlength = s.max_message_length;
    soap->socket_flags = MSG_NOSIGNAL;
    /* Without a socket the run time would fall back to the process's
     * standard input and output; no message of the layer goes there. */
    soap->sendfd = -1;
    soap->recvfd = -1;
}

} // namespace

int gsoap_timeout(uint32_t ms) {
    /* gSOAP takes negative values as microseconds, positive as seconds. */
    if (ms == 0) {
        return 0;
    }
    if (ms >= 2000000u) {
        return static_cast<int>(ms / 1000u);
    }
    return -static_cast<int>(ms * 1000u);
}

ContextTag *tag_of(struct soap *soap) {
    if (soap == nullptr) {
        return nullptr;
    }
    return static_cast<ContextTag *>(soap_lookup_plugin(soap, kPluginId));
}

struct soap *new_context(Instance &inst) {
    struct soap *soap = soap_new1(SOAP_C_UTFSTRING);
    if (soap == nullptr) {
        return nullptr;
    }
    if (soap_register_plugin_arg(soap, plugin_create, &inst) != SOAP_OK) {
        soap_free(soap);
        return nullptr;
    }
    apply_common(inst, soap);
    return soap;
}

struct soap *copy_context(Instance &inst, struct soap *master) {
    struct soap *soap = soap_copy(master);
    if (soap == nullptr) {
        return nullptr;
    }
    if (tag_of(soap) == nullptr) {
        soap_free(soap);
        return nullptr;
    }
    apply_common(inst, soap);
    return soap;
}

void free_context(struct soap *soap) {
    if (soap == nullptr) {
        return;
    }
    flush_dump(soap);
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
}

void prepare_client_call(Instance &inst, struct soap *soap, bool keep_alive) {
    const Settings &s = inst.settings;
    apply_common(inst, soap);
    if (keep_alive) {
        soap_set_omode(soap, SOAP_IO_KEEPALIVE);
        soap_set_imode(soap, SOAP_IO_KEEPALIVE);
    } else {
        soap_clr_omode(soap, SOAP_IO_KEEPALIVE);
        soap_clr_imode(soap, SOAP_IO_KEEPALIVE);
    }
    soap->connect_timeout = gsoap_timeout(s.connect_timeout_ms);
    soap->send_timeout = gsoap_timeout(s.send_timeout_ms);
    soap->recv_timeout = gsoap_timeout(s.recv_timeout_ms);
    soap->transfer_timeout = 0;
    /* the connection's previous failure is not this call's */
    soap->error = SOAP_OK;
    soap->errnum = 0;
    ContextTag *tag = tag_of(soap);
    tag->recv_timeout_ms = s.recv_timeout_ms;
    tag->send_timeout_ms = s.send_timeout_ms;
    tag->timed_out = false;
    tag->opened = false;
    tag->answer_bytes = 0;
    tag->answer_framed = false;
    tag->answer_surplus = false;
}

void prepare_served_connection(Instance &inst, struct soap *soap) {
    const Settings &s = inst.settings;
    apply_common(inst, soap);
    soap_set_mode(soap, SOAP_IO_KEEPALIVE);
    soap->max_keep_alive = static_cast<int>(s.server_max_keep_alive);
    /* The run time reads a served message from memory and the layer bounds
     * the answer's send itself; without time-outs of its own the run time
     * also answers a message whose bytes end too soon with its fault. */
    soap->recv_timeout = 0;
    soap->send_timeout = 0;
    /* nor does it skip the fault when the peer has ended its side: a sender
     * that closes after a message cut short still reads why it was refused */
    soap->fpoll = nullptr;
    soap->fserveloop = release_after_message;
    ContextTag *tag = tag_of(soap);
    tag->served = true;
    tag->recv_timeout_ms = s.server_recv_timeout_ms;
    tag->send_timeout_ms = s.server_send_timeout_ms;
    tag->timed_out = false;
    install_served_hooks(soap);
}

void flush_dump(struct soap *soap) {
    ContextTag *tag = tag_of(soap);
    if (tag == nullptr || tag->dump.empty()) {
        if (tag != nullptr) {
            tag->dump_direction = 0;
        }
        return;
    }
    const char *what = tag->dump_direction == 1 ? "sent" : "received";
    std::string text = redact(hide_compressed_body(std::move(tag->dump)));
    tag->dump.clear();
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    for (char &ch : text) {
        if ((static_cast<unsigned char>(ch) < 0x20 && ch != '\n') || ch == 0x7f) {
            ch = '.';
        }
    }
    SOAPCL_LOG(VALT_LOG_DEBUG, 0, "soapcl %s: message %s (%zu bytes):", tag->instance->name.c_str(),
               what, text.size() + tag->dump_dropped);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end;
        for (size_t piece = pos; piece < end || piece == pos; piece += kDumpPiece) {
            const size_t len = end - piece < kDumpPiece ? end - piece : kDumpPiece;
            SOAPCL_LOG(VALT_LOG_DEBUG, 0, "soapcl %s: %.*s", tag->instance->name.c_str(),
                       static_cast<int>(len), text.data() + piece);
            if (len == 0) {
                break;
            }
        }
        pos = end + 1;
    }
    if (tag->dump_dropped != 0) {
        SOAPCL_LOG(VALT_LOG_DEBUG, 0, "soapcl %s: (%zu more bytes not shown)",
                   tag->instance->name.c_str(), tag->dump_dropped);
    }
    tag->dump_dropped = 0;
    tag->dump_direction = 0;
}

SigpipeGuard::SigpipeGuard() {
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
}

SigpipeGuard::~SigpipeGuard() {
    if (!was_pending_) {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipe_set;
            sigemptyset(&pipe_set);
            sigaddset(&pipe_set, SIGPIPE);
            const struct timespec zero = {0, 0};
            sigtimedwait(&pipe_set, nullptr, &zero);
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

void block_sigpipe_forever() {
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
}

void name_thread(const Instance &inst, const char *role, unsigned index) {
    char name[16];
    snprintf(name, sizeof name, "%.6s_%s%u", inst.name.c_str(), role, index);
    pthread_setname_np(pthread_self(), name);
}

} // namespace soapcl
