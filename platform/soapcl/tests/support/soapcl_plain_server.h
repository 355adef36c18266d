/* The plainest gSOAP TLS server of a binding, for the benchmarks that put
 * a server on the connection layer beside it: threads that take turns
 * accepting on one listening context on 127.0.0.1, each completing the
 * handshake on a copy of it and handing the connection to a serve function
 * of the benchmark's, with no gatherer, no limits and nothing logged. */
#ifndef SOAPCL_PLAIN_SERVER_H
#define SOAPCL_PLAIN_SERVER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdsoap2.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace soapcl_test {

class PlainServer {
  public:
    /* serve runs one connection whose handshake is done; the context is
     * freed after it.  certificate holds the server's certificate and key
     * (pass unlocks it), authority what the clients' must chain to; flags
     * are gSOAP's SOAP_SSL_* of the server context.  port() is 0 when the
     * server could not start. */
    PlainServer(const struct Namespace *namespaces, soap_mode mode, unsigned short flags, const std::string &certificate,
                const std::string &pass, const std::string &authority, unsigned threads,
                std::function<void(struct soap *)> serve)
        : serve_(std::move(serve)) {
        master_ = soap_new1(mode);
        soap_set_namespaces(master_, namespaces);
        master_->bind_flags = SO_REUSEADDR;
        master_->accept_timeout = -200000; /* 200 ms, to notice the end */
        if (soap_ssl_server_context(master_, flags, certificate.c_str(), pass.c_str(), authority.c_str(), nullptr,
                                    nullptr, nullptr, nullptr) != SOAP_OK ||
            !soap_valid_socket(soap_bind(master_, "127.0.0.1", 0, 64))) {
            return;
        }
        struct sockaddr_in addr {};
        socklen_t len = sizeof addr;
        getsockname(master_->master, reinterpret_cast<struct sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        for (unsigned t = 0; t < threads; ++t) {
            threads_.emplace_back([this] { run(); });
        }
    }
    ~PlainServer() {
        stop_ = true;
        for (std::thread &t : threads_) {
            t.join();
        }
        soap_destroy(master_);
        soap_end(master_);
        soap_free(master_);
    }
    PlainServer(const PlainServer &) = delete;
    PlainServer &operator=(const PlainServer &) = delete;
    int port() const { return port_; }

  private:
    void run() {
        while (!stop_) {
            struct soap *conn = nullptr;
            {
                std::lock_guard<std::mutex> lock(accept_);
                if (soap_valid_socket(soap_accept(master_))) {
                    conn = soap_copy(master_);
                    master_->socket = SOAP_INVALID_SOCKET;
                }
            }
            if (conn == nullptr) {
                continue;
            }
            conn->recv_timeout = conn->send_timeout = 5;
            if (soap_ssl_accept(conn) == SOAP_OK) {
                serve_(conn);
            }
            soap_destroy(conn);
            soap_end(conn);
            soap_free(conn);
        }
    }

    std::function<void(struct soap *)> serve_;
    struct soap *master_ = nullptr;
    int port_ = 0;
    std::mutex accept_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

} // namespace soapcl_test

#endif
