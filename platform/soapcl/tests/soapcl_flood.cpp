/*
 * Holds open a set of connections that never deliver a complete request, and times calls made
 * meanwhile. One thread owns all the flood's sockets: each connection leaves a queue of indexes,
 * passes a non-blocking connect and, for stalled bodies, a TLS handshake, then is only read from
 * until the peer closes it, which puts it back in the queue. Other threads see that thread only
 * through atomics: a stop flag, a failure flag, a flag that everything was open once, and
 * reopening counts per kind. The helpers after it run calls at a fixed pace and compare their
 * times with and without the flood.
 */
#include "soapcl_flood.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <malloc.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <deque>

namespace soapcl_test {

namespace {

using Clock = std::chrono::steady_clock;

/* Connections opened per millisecond, at most kOpenBurst at once: a burst of
 * connects beyond the server's listening backlog would only have the kernel
 * drop them (or leave the flood's side connected to nothing). */
constexpr double kOpensPerMs = 1;
constexpr double kOpenBurst = 4;

// The values index reopened_, whose accessors in the header read places 0, 1 and 2, so the numbers
// and their order must match there.
enum Kind { kIdle = 0, kHandshake = 1, kStalled = 2 };
enum class Phase { closed, connecting, tls, holding };

// fd and ssl are plain handles that no destructor releases; shut() does that. Copying a Conn is
// harmless only while it is still closed, as when run() fills its vector.
struct Conn {
    Kind kind = kIdle;
    bool partial = false; /* a handshake that stops within its ClientHello */
    int fd = -1;
    SSL *ssl = nullptr;
    Phase phase = Phase::closed;
    short events = 0;
    bool opened = false; /* was open once */
    // The zero time point means that no retry is due. A closed connection is then already in the
    // queue; otherwise it waits for this time to pass.
    Clock::time_point retry_at{};
};

// The phrase must fit with its terminator: in a buffer of 8, 7 characters pass and 8 give 0, which
// makes loading the key fail instead of using a cut phrase.
int pass_cb(char *buf, int size, int, void *data) {
    const char *pass = static_cast<const char *>(data);
    const int n = static_cast<int>(strlen(pass));
    if (n >= size) {
        return 0;
    }
    memcpy(buf, pass, static_cast<size_t>(n) + 1);
    return n;
}

/* The first flight of a TLS client, as a stalling handshake sends it. */
std::string client_hello() {
    std::string hello;
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    SSL *ssl = ctx != nullptr ? SSL_new(ctx) : nullptr;
    if (ssl != nullptr) {
        // Memory buffers stand in for a socket: SSL_connect writes its first message into out,
        // finds in empty and returns. SSL_set_bio hands both to ssl, so SSL_free releases them as
        // well.
        BIO *in = BIO_new(BIO_s_mem());
        BIO *out = BIO_new(BIO_s_mem());
        SSL_set_bio(ssl, in, out);
        SSL_connect(ssl); /* wants to read the server's answer */
        char *data = nullptr;
        const long n = BIO_get_mem_data(out, &data);
        if (n > 0) {
            // data points into memory that out owns, so the bytes are copied before SSL_free.
            hello.assign(data, static_cast<size_t>(n));
        }
        SSL_free(ssl);
    }
    SSL_CTX_free(ctx);
    // SSL_get_error also looks at the thread's error queue, so an entry left behind could make a
    // later, harmless result look like a failure.
    ERR_clear_error();
    return hello;
}

// Returns a socket whose connect is usually still under way (EINPROGRESS), or -1. The caller must
// wait until it is writable and then read SO_ERROR to learn the outcome.
int connect_to(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

// SSL_set_fd leaves the descriptor with the caller, so it is closed separately after SSL_free. May
// be called on a closed connection; opened and retry_at keep their values.
void shut(Conn &c) {
    if (c.ssl != nullptr) {
        SSL_free(c.ssl);
        c.ssl = nullptr;
    }
    if (c.fd >= 0) {
        close(c.fd);
        c.fd = -1;
    }
    c.phase = Phase::closed;
    ERR_clear_error();
}

/* Everything the server sent, until it has nothing more now: false when it
 * closed the connection. */
bool drain(Conn &c) {
    char buf[4096];
    for (;;) {
        if (c.ssl != nullptr) {
            const int n = SSL_read(c.ssl, buf, sizeof buf);
            if (n > 0) {
                continue;
            }
            const int why = SSL_get_error(c.ssl, n);
            ERR_clear_error();
            // Wanting to read or write only means that nothing more is there now. Any other result
            // counts as closed by the server.
            return why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE;
        }
        const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
            continue;
        }
        // A result of 0 is the peer's orderly close; an error other than "would block", such as a
        // reset, counts as closed too.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

} // namespace

// The thread starts inside the initializer list. That works because thread_ is the last member
// declared: spec_ and the atomics are ready before run() reads them.
Flood::Flood(const FloodSpec &spec) : spec_(spec), thread_([this] { run(); }) {}

Flood::~Flood() { stop(); }

// May be called more than once, as the destructor does after an explicit stop: a joined thread is
// no longer joinable. The thread sees the flag after its current round, whose poll lasts at most
// 20 ms.
void Flood::stop() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

// A failed set-up ends the wait early instead of using up the limit. Once true, all_open_ stays
// true while connections are being reopened, since opened is never cleared.
bool Flood::wait_until_open(std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (!all_open_ && !failed_ && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return all_open_;
}

void Flood::run() {
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    const std::string hello = client_hello();
    // The order of the operands matters: a null ctx stops the chain before it is used, and the
    // comma expression installs the pass phrase callback before the key is loaded. The callback's
    // pointer refers to spec_.pass, which outlives the context. One file supplies both certificate
    // chain and key.
    if (ctx == nullptr || hello.empty() ||
        SSL_CTX_load_verify_locations(ctx, spec_.ca.c_str(), nullptr) != 1 ||
        (SSL_CTX_set_default_passwd_cb(ctx, pass_cb),
         SSL_CTX_set_default_passwd_cb_userdata(ctx, const_cast<char *>(spec_.pass.c_str())),
         SSL_CTX_use_certificate_chain_file(ctx, spec_.certificate.c_str()) != 1) ||
        SSL_CTX_use_PrivateKey_file(ctx, spec_.certificate.c_str(), SSL_FILETYPE_PEM) != 1) {
        failed_ = true;
        SSL_CTX_free(ctx);
        ERR_clear_error();
        return;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    std::vector<Conn> conns;
    for (int i = 0; i < spec_.idle; ++i) {
        conns.push_back(Conn{});
    }
    for (int i = 0; i < spec_.handshakes; ++i) {
        Conn c;
        c.kind = kHandshake;
        // Odd indexes stop within the ClientHello, so 100 handshakes give 50 of each sort.
        c.partial = i % 2 == 1;
        conns.push_back(c);
    }
    for (int i = 0; i < spec_.stalled; ++i) {
        Conn c;
        c.kind = kStalled;
        conns.push_back(c);
    }
    std::deque<size_t> to_open;
    // When no socket can be had, the connection stays closed and is queued again after 10 ms by
    // the main loop, so a shortage of descriptors does not make the loop spin.
    const auto start = [&](Conn &c) {
        c.fd = connect_to(spec_.port);
        if (c.fd < 0) {
            c.retry_at = Clock::now() + std::chrono::milliseconds(10);
            return;
        }
        c.phase = Phase::connecting;
        c.events = POLLOUT;
    };
    /* the server closed it: open it again */
    const auto reopen = [&](Conn &c) {
        // Needs a reference to an element of conns, because the index comes from its address;
        // conns therefore must not grow once the loop runs. retry_at is zero here, so the main
        // loop does not queue the connection a second time.
        ++reopened_[c.kind];
        shut(c);
        to_open.push_back(static_cast<size_t>(&c - conns.data()));
    };
    // Waiting for input is what reveals the server's close, even on a connection that expects no
    // data.
    const auto hold = [&](Conn &c) {
        c.phase = Phase::holding;
        c.events = POLLIN;
        c.opened = true;
    };
    const auto tls_step = [&](Conn &c) {
        const int r = SSL_connect(c.ssl);
        if (r == 1) {
            SSL_write(c.ssl, spec_.stall.data(), static_cast<int>(spec_.stall.size()));
            ERR_clear_error();
            hold(c);
            return;
        }
        const int why = SSL_get_error(c.ssl, r);
        ERR_clear_error();
        if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
            // Polls for just the direction the handshake waits on. Asking for POLLOUT while it
            // wants to read would return at once every time.
            c.events = why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
            return;
        }
        reopen(c);
    };
    // Writability says only that the connect has ended; SO_ERROR says how. A failed connect is
    // retried later and is not counted as closed by the server.
    const auto connected = [&](Conn &c) {
        int error = 0;
        socklen_t len = sizeof error;
        if (getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
            shut(c);
            c.retry_at = Clock::now() + std::chrono::milliseconds(10);
            return;
        }
        switch (c.kind) {
        case kIdle:
            hold(c);
            break;
        case kHandshake: {
            // A partial hello is cut at half its bytes, 150 of 301 for instance, so the server
            // keeps waiting for the rest. After a whole one the server's answer is read and
            // dropped, and the handshake goes no further.
            const size_t n = c.partial ? hello.size() / 2 : hello.size();
            if (send(c.fd, hello.data(), n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) {
                reopen(c);
                return;
            }
            hold(c);
            break;
        }
        case kStalled:
            c.ssl = SSL_new(ctx);
            SSL_set_fd(c.ssl, c.fd);
            SSL_set_connect_state(c.ssl);
            c.phase = Phase::tls;
            tls_step(c);
            break;
        }
    };
    for (size_t i = 0; i < conns.size(); ++i) {
        to_open.push_back(i);
    }
    std::vector<struct pollfd> fds(conns.size());
    double may_open = kOpenBurst;
    Clock::time_point refilled = Clock::now();
    while (!stop_) {
        const Clock::time_point round = Clock::now();
        // Refills the allowance by elapsed time and carries fractions over: 0.5 left and 2.5 ms
        // passed give 3 opens, while a pause of 20 ms still gives only 4.
        may_open = std::min(kOpenBurst, may_open + kOpensPerMs * std::chrono::duration<double, std::milli>(round - refilled).count());
        refilled = round;
        while (may_open >= 1 && !to_open.empty()) {
            start(conns[to_open.front()]);
            to_open.pop_front();
            may_open -= 1;
        }
        for (size_t i = 0; i < conns.size(); ++i) {
            // Each entry of fds describes the connection at the same index. poll skips a negative
            // descriptor and reports no events for it.
            fds[i] = {conns[i].fd, conns[i].fd >= 0 ? conns[i].events : short(0), 0};
        }
        // A short time-out while connections are queued lets the allowance refill in time; the
        // longer one bounds the delay before stop_ or a due retry is noticed.
        if (poll(fds.data(), fds.size(), to_open.empty() ? 20 : 1) < 0 && errno != EINTR) {
            break;
        }
        const Clock::time_point now = Clock::now();
        bool all = true;
        for (size_t i = 0; i < conns.size(); ++i) {
            Conn &c = conns[i];
            if (c.fd < 0) {
                if (c.phase == Phase::closed && c.retry_at != Clock::time_point{} && now >= c.retry_at) {
                    // Cleared before queueing, or the next round would queue the same connection
                    // again.
                    c.retry_at = {};
                    to_open.push_back(i);
                }
            } else if (fds[i].revents != 0) {
                switch (c.phase) {
                case Phase::connecting:
                    connected(c);
                    break;
                case Phase::tls:
                    tls_step(c);
                    break;
                case Phase::holding:
                    if (!drain(c)) {
                        reopen(c);
                    }
                    break;
                case Phase::closed:
                    break;
                }
            }
            all = all && c.opened;
        }
        all_open_ = all;
    }
    for (Conn &c : conns) {
        shut(c);
    }
    SSL_CTX_free(ctx);
}

// The limit is read again after setrlimit, so the result is what is in force even if raising it
// failed. With soft 1024, hard 4096 and n 10000 it returns 4096; without a limit UINT64_MAX, and 0
// when the limit can't be read.
uint64_t raise_descriptor_limit(uint64_t n) {
    struct rlimit lim {};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) {
        return 0;
    }
    if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < n) {
        lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? n : std::min<rlim_t>(n, lim.rlim_max);
        setrlimit(RLIMIT_NOFILE, &lim);
        getrlimit(RLIMIT_NOFILE, &lim);
    }
    return lim.rlim_cur == RLIM_INFINITY ? UINT64_MAX : lim.rlim_cur;
}

// Meant for comparing two calls: each count also takes in the entries "." and ".." and the
// directory stream's own descriptor, so the extra cancels out.
size_t open_descriptors() {
    size_t count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

size_t heap_in_use() {
    malloc_trim(0);
    return mallinfo2().uordblks;
}

double Timed::longest() const { return seconds.empty() ? 0 : *std::max_element(seconds.begin(), seconds.end()); }

// The schedule is fixed at the start and doesn't shift with slow calls: at 10 ms intervals, after
// a first call of 25 ms the next two start without a pause. Each time covers the call alone, not
// its delay against the schedule, and failed calls are timed too.
Timed call_every(std::chrono::milliseconds interval, int count, const std::function<bool()> &call) {
    Timed t;
    auto next = Clock::now();
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_until(next);
        next += interval;
        const auto start = Clock::now();
        if (!call()) {
            ++t.failures;
        }
        t.seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    return t;
}

// Works on its own copy, so the caller's order survives sorting. With 10 values, 0.5 picks index 5
// and 0.99 index 9; a fraction of 1 would give 10 and is held to 9.
double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
    return values[at];
}

FloodRun calls_under_flood(const FloodSpec &spec, std::chrono::milliseconds interval, int count,
                           const std::function<bool()> &call) {
    FloodRun run;
    Flood flood(spec);
    run.opened = flood.wait_until_open(std::chrono::seconds(30)) && !flood.failed();
    if (run.opened) {
        run.timed = call_every(interval, count, call);
    }
    // Read while the flood still runs; its destructor stops it on return. The counts also include
    // connections closed while the flood was still opening.
    run.reopened_idle = flood.reopened_idle();
    run.reopened_handshakes = flood.reopened_handshakes();
    run.reopened_stalled = flood.reopened_stalled();
    return run;
}

// A flood that didn't open hides all other findings; otherwise every shortfall is collected. A
// call that takes exactly limit counts as too slow, and closed mid-body connections are not
// required.
std::string FloodRun::shortfall(double limit) const {
    std::string why;
    if (!opened) {
        return "the flood did not open";
    }
    if (timed.failures != 0) {
        why += std::to_string(timed.failures) + " calls failed; ";
    }
    if (timed.longest() >= limit) {
        why += "the slowest call took " + std::to_string(timed.longest()) + " s; ";
    }
    if (reopened_idle == 0) {
        why += "no silent connection was closed to make room; ";
    }
    if (reopened_handshakes == 0) {
        why += "no stalled handshake was closed; ";
    }
    return why;
}

bool descriptors_back_to(size_t before, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (open_descriptors() > before && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return open_descriptors() <= before;
}

bool compare_under_flood(const char *what, const FloodSpec &spec, std::chrono::milliseconds interval, int count,
                         const std::function<bool()> &call) {
    // The quiet series runs first, before the flood exists, and serves as the base of the ratios.
    const Timed quiet = call_every(interval, count, call);
    const FloodRun run = calls_under_flood(spec, interval, count, call);
    const Timed &flooded = run.timed;
    const uint64_t closed = run.reopened_idle + run.reopened_handshakes + run.reopened_stalled;
    if (!run.opened) {
        std::printf("%s: the flood did not open\n", what);
        return false;
    }
    const auto ms = [](const Timed &t, double fraction) { return 1000 * percentile(t.seconds, fraction); };
    std::printf("%s, %d calls every %lld ms; flood of %d idle, %d stalled handshakes, %d stalled bodies "
                "(%llu of its connections closed by the server and opened again):\n",
                what, count, static_cast<long long>(interval.count()), spec.idle, spec.handshakes, spec.stalled,
                static_cast<unsigned long long>(closed));
    for (const auto &[name, t] : {std::pair<const char *, const Timed &>{"quiet", quiet}, {"flooded", flooded}}) {
        std::printf("  %-8s median %7.2f ms, 90%% %7.2f ms, 99%% %7.2f ms, longest %7.2f ms, failed %d\n", name,
                    ms(t, 0.5), ms(t, 0.9), ms(t, 0.99), 1000 * t.longest(), t.failures);
    }
    // Gives 0 instead of dividing by an empty or zero base. A quiet median of 2 ms and a flooded
    // one of 3 ms give 1.50.
    const auto ratio = [&](double fraction) {
        const double q = percentile(quiet.seconds, fraction);
        return q > 0 ? percentile(flooded.seconds, fraction) / q : 0;
    };
    std::printf("  flooded / quiet: median %.2f, 90%% %.2f, 99%% %.2f, longest %.2f\n", ratio(0.5), ratio(0.9),
                ratio(0.99), quiet.longest() > 0 ? flooded.longest() / quiet.longest() : 0);
    return quiet.failures == 0 && flooded.failures == 0;
}

} // namespace soapcl_test
