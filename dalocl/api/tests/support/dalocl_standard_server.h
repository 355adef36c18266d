// A standard TLS server in place of a device: openssl s_server, for what the simulated device
// (built on the same run time as the library) cannot show, such as TLS resumption with a peer that
// resumes by session tickets alone, or answers framed in any way.
#ifndef DALOCL_STANDARD_SERVER_H
#define DALOCL_STANDARD_SERVER_H

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace dalocl_test {

// openssl s_server on 127.0.0.1 and a port of this process, limited to one TLS version ("-tls1_2"
// or "-tls1_3"), presenting cert and resuming sessions by tickets only (no session cache). Every
// request it receives (each SOAP envelope) is answered with answer, byte for byte; a connection
// stays open until the client closes it. The process ends with the object, also when the test
// fails.
class StandardServer {
  public:
    // port 0: a port reserved for this process.
    StandardServer(const std::string &version, const std::string &cert, const std::string &answer, int port = 0);
    ~StandardServer();
    StandardServer(const StandardServer &) = delete;
    StandardServer &operator=(const StandardServer &) = delete;

    // Listening (it says so before the first connection).
    bool ready();
    int port() const { return port_; }
    std::string url() const;
    // Waits until that many requests have arrived; how many of them came over a resumed session.
    size_t resumed_of(size_t requests);
    // Waits until the client has closed that many connections; whether it did in time.
    bool closed(size_t connections);
    size_t requests();
    // What s_server printed, for failure messages.
    std::string output();

  private:
    void read_output();
    template <typename Done>
    void wait(Done done);

    std::string answer_;
    int port_;
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    bool listening_ = false;
    bool ended_ = false;
    size_t resumed_ = 0;
    size_t requests_ = 0;
    size_t closed_ = 0;
};

// An HTTP answer whose body is framed by its Content-Length (or in one chunk and the last one),
// saying that the connection stays open.
std::string http_answer(const std::string &body, bool chunked = false);

}  // namespace dalocl_test

#endif
