/* Client connections kept open between requests to the same device.
 *
 * A context whose request succeeded, and whose peer answered that it keeps
 * the connection open, keeps its socket and TLS connection; the run time
 * sends the next request over it when the host and port are the same.  The
 * pool hands a request to the context kept open to its device first, so the
 * kept connections are bounded by the pool.  A kept connection is closed
 * when it has been idle longer than the setting (by the reaper thread),
 * when the peer has closed it or sent anything unasked before its reuse,
 * when the context is needed for another device, on any failed request and
 * when the instance ends.  Its certificate was verified when it was opened;
 * every new connection verifies again. */
#include <openssl/ssl.h>
#include <poll.h>

#include "soapcl_internal.h"

namespace soapcl {

namespace {

using Clock = std::chrono::steady_clock;

Clock::duration idle_limit(const Instance &inst) {
    return std::chrono::milliseconds(inst.settings.keep_alive_idle_ms);
}

bool expired(const Instance &inst, const ContextTag &tag, Clock::time_point now) {
    return now - tag.kept_since >= idle_limit(inst);
}

/* Nothing to read and no hang-up: a peer that closed, reset or spoke
 * unasked has left nothing a next request could rely on. */
bool quiet(struct soap *soap) {
    if (soap->ssl != nullptr && SSL_pending(soap->ssl) > 0) {
        return false;
    }
    struct pollfd p = {soap->socket, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
}

void reap(Instance &inst) {
    block_sigpipe_forever();
    name_thread(inst, "ka", 0);
    std::unique_lock<std::mutex> lock(inst.pool_mutex);
    while (!inst.stopping.load()) {
        const Clock::time_point now = Clock::now();
        std::vector<struct soap *> due;
        Clock::time_point next = Clock::time_point::max();
        for (auto it = inst.free_clients.begin(); it != inst.free_clients.end();) {
            ContextTag *tag = tag_of(*it);
            if (tag->kept_key.empty()) {
                ++it;
            } else if (expired(inst, *tag, now)) {
                due.push_back(*it);
                it = inst.free_clients.erase(it);
            } else {
                next = std::min(next, tag->kept_since + idle_limit(inst));
                ++it;
            }
        }
        if (due.empty()) {
            if (next == Clock::time_point::max()) {
                inst.reaper_unarmed = true;
                inst.reaper_cv.wait(lock);
                inst.reaper_unarmed = false;
            } else {
                inst.reaper_cv.wait_until(lock, next);
            }
            continue;
        }
        /* taken out of the pool like a request's context, so that neither a
         * request nor the reset meets them half closed */
        inst.active_rpcs += static_cast<uint32_t>(due.size());
        lock.unlock();
        for (struct soap *soap : due) {
            close_kept(inst, soap);
        }
        lock.lock();
        inst.free_clients.insert(inst.free_clients.end(), due.begin(), due.end());
        inst.active_rpcs -= static_cast<uint32_t>(due.size());
        inst.pool_cv.notify_all();
    }
}

} // namespace

struct soap *take_client(Instance &inst, const std::string &key) {
    std::vector<struct soap *> &free = inst.free_clients;
    constexpr size_t kNone = static_cast<size_t>(-1);
    size_t match = kNone, unkept = kNone, oldest = kNone;
    for (size_t i = 0; i < free.size() && match == kNone; ++i) {
        const ContextTag *tag = tag_of(free[i]);
        if (!key.empty() && tag->kept_key == key) {
            match = i;
        } else if (tag->kept_key.empty()) {
            unkept = i;
        } else if (oldest == kNone || tag->kept_since < tag_of(free[oldest])->kept_since) {
            oldest = i;
        }
    }
    const size_t chosen = match != kNone ? match : unkept != kNone ? unkept : oldest;
    struct soap *soap = free[chosen];
    free.erase(free.begin() + static_cast<std::ptrdiff_t>(chosen));
    return soap;
}

bool reuse_kept(Instance &inst, struct soap *soap, const std::string &key) {
    ContextTag *tag = tag_of(soap);
    if (tag->kept_key.empty()) {
        return false;
    }
    if (tag->kept_key == key && soap_valid_socket(soap->socket) && !expired(inst, *tag, Clock::now()) &&
        quiet(soap)) {
        return true;
    }
    close_kept(inst, soap);
    return false;
}

void close_kept(Instance &inst, struct soap *soap) {
    ContextTag *tag = tag_of(soap);
    if (tag->kept_key.empty()) {
        return;
    }
    const std::string key = std::move(tag->kept_key);
    tag->kept_key.clear();
    /* the session is back in the cache before the device sees the close: a
     * request to it that comes meanwhile, on another context, resumes it */
    if (soap->ssl != nullptr) {
        SSL_SESSION_free(soap->session);
        soap->session = SSL_get1_session(soap->ssl);
    }
    keep_session(inst, soap, key, true);
    end_client_connection(soap);
    SSL_SESSION_free(soap->session); /* the run time's own hold of the same session */
    soap->session = nullptr;
}

bool keep_connection(Instance &inst, struct soap *soap, const std::string &key) {
    if (inst.settings.keep_alive_idle_ms == 0 || key.empty() || soap->keep_alive == 0 ||
        !soap_valid_socket(soap->socket) || tag_of(soap)->answer_surplus) {
        return false;
    }
    soap_end(soap); /* leaves a kept socket open */
    if (!soap_valid_socket(soap->socket)) {
        return false;
    }
    ContextTag *tag = tag_of(soap);
    tag->kept_key = key;
    tag->kept_since = Clock::now();
    return true;
}

void give_back(Instance &inst, struct soap *soap) {
    inst.free_clients.push_back(soap);
    if (inst.reaper_unarmed && !tag_of(soap)->kept_key.empty()) {
        inst.reaper_cv.notify_one();
    }
}

bool found_closed(struct soap *soap) {
    const ContextTag *tag = tag_of(soap);
    const bool ended =
        soap->error == SOAP_EOF || soap->error == SOAP_SSL_ERROR || soap->error == SOAP_TCP_ERROR;
    return ended && !tag->opened && tag->answer_bytes == 0 && !tag->timed_out;
}

int start_reaper(Instance &inst) {
    if (inst.settings.keep_alive_idle_ms == 0 || inst.config.num_client_connections == 0) {
        return VALT_OK;
    }
    try {
        inst.reaper = std::thread(reap, std::ref(inst));
    } catch (const std::system_error &) {
        return VALT_ERR_NO_MEMORY;
    }
    return VALT_OK;
}

void stop_reaper(Instance &inst) {
    {
        std::lock_guard<std::mutex> lock(inst.pool_mutex);
        inst.reaper_cv.notify_all();
    }
    if (inst.reaper.joinable()) {
        inst.reaper.join();
    }
}

} // namespace soapcl
