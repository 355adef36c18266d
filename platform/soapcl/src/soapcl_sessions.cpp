/* TLS sessions of the client connections, kept per device address so that
 * the next request to a device resumes instead of repeating the full
 * handshake.  gSOAP offers the session of a context to its next connect when
 * the host and port match, and takes the connection's session back when it
 * closes it; the layer moves that session between the context and this
 * cache around each request.  A failed request drops the device's session:
 * the next request then verifies the device's certificate in a full
 * handshake, whatever went wrong. */
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "soapcl_internal.h"

namespace soapcl {

SessionCache::SessionCache(size_t bound) : bound_(bound == 0 ? 1 : bound) {}

SessionCache::~SessionCache() { clear(); }

SSL_SESSION *SessionCache::take(const std::string &key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) {
        return nullptr;
    }
    /* handed over, not shared: two connections never resume one session
     * object at once (each takes a ticket of its own back when it closes) */
    SSL_SESSION *session = it->second->second;
    lru_.erase(it->second);
    index_.erase(it);
    return session;
}

void SessionCache::put(const std::string &key, SSL_SESSION *session) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = index_.find(key);
    if (it != index_.end()) {
        SSL_SESSION_free(it->second->second);
        it->second->second = session;
        lru_.splice(lru_.begin(), lru_, it->second);
        return;
    }
    lru_.emplace_front(key, session);
    index_[key] = lru_.begin();
    while (lru_.size() > bound_) {
        SSL_SESSION_free(lru_.back().second);
        index_.erase(lru_.back().first);
        lru_.pop_back();
    }
}

void SessionCache::drop(const std::string &key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) {
        return;
    }
    SSL_SESSION_free(it->second->second);
    lru_.erase(it->second);
    index_.erase(it);
}

void SessionCache::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &entry : lru_) {
        SSL_SESSION_free(entry.second);
    }
    lru_.clear();
    index_.clear();
}

size_t SessionCache::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lru_.size();
}

bool SessionCache::contains(const std::string &key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return index_.count(key) != 0;
}

std::string session_key(const char *url, std::string *host, int *port) {
    static const char kScheme[] = "https://";
    if (url == nullptr || strncasecmp(url, kScheme, sizeof kScheme - 1) != 0) {
        return std::string();
    }
    const char *begin = url + sizeof kScheme - 1;
    const char *end = begin + strcspn(begin, "/?#");
    const char *colon = static_cast<const char *>(memchr(begin, ':', static_cast<size_t>(end - begin)));
    const char *host_end = colon != nullptr ? colon : end;
    if (host_end == begin || static_cast<size_t>(host_end - begin) >= SOAP_TAGLEN ||
        memchr(begin, '@', static_cast<size_t>(end - begin)) != nullptr || *begin == '[') {
        return std::string(); /* not a plain address: left to full handshakes */
    }
    long number = 443;
    if (colon != nullptr) {
        char *stop = nullptr;
        number = strtol(colon + 1, &stop, 10);
        if (stop != end || colon + 1 == end || number <= 0 || number > 65535) {
            return std::string();
        }
    }
    host->assign(begin, host_end);
    *port = static_cast<int>(number);
    return *host + ":" + std::to_string(number);
}

DeviceAddress device_address(const char *url) {
    DeviceAddress device;
    device.key = session_key(url, &device.host, &device.port);
    return device;
}

void offer_session(Instance &inst, struct soap *soap, const DeviceAddress &device) {
    if (soap->session != nullptr) {
        SSL_SESSION_free(soap->session);
        soap->session = nullptr;
    }
    if (device.key.empty()) {
        return;
    }
    soap->session = inst.sessions.take(device.key);
    if (soap->session != nullptr) {
        /* session_key took only hosts shorter than the field */
        memcpy(soap->session_host, device.host.c_str(), device.host.size() + 1);
        soap->session_port = device.port;
    }
}

void keep_session(Instance &inst, struct soap *soap, const std::string &key, bool succeeded) {
    SSL_SESSION *session = soap->session;
    soap->session = nullptr;
    const bool resumable = session != nullptr && SSL_SESSION_is_resumable(session) == 1;
    if (!key.empty() && succeeded && resumable) {
        inst.sessions.put(key, session);
        return;
    }
    if (session != nullptr) {
        SSL_SESSION_free(session);
    }
    if (!key.empty() && !succeeded) {
        inst.sessions.drop(key);
    }
}

/* The run time takes a connection's session into the context when it closes
 * the connection itself (soap_closesock), not when it only drops the socket.
 * The close_notify goes out first, at most what the socket takes without
 * waiting: an OpenSSL peer that meets the end of the connection without it
 * drops the session from its cache.  The peer's own close_notify is not
 * waited for, and a peer that stalled gets none. */
void end_client_connection(struct soap *soap) {
    soap->keep_alive = 0;
    if (!soap_valid_socket(soap->socket)) {
        return;
    }
    if (soap->ssl != nullptr) {
        const int flags = fcntl(soap->socket, F_GETFL);
        if (!tag_of(soap)->timed_out && SSL_is_init_finished(soap->ssl) && flags >= 0 &&
            fcntl(soap->socket, F_SETFL, flags | O_NONBLOCK) == 0) {
            SigpipeGuard guard;
            SSL_shutdown(soap->ssl);
        }
        SSL_set_quiet_shutdown(soap->ssl, 1);
        ERR_clear_error();
    }
    soap_closesock(soap);
}

} // namespace soapcl
