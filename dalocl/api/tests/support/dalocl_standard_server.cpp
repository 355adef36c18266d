/*
 * Runs openssl s_server as a child process and learns what it is doing from the text it prints.
 * The constructor joins the child's standard streams to two pipes and starts a thread in
 * read_output(), which turns printed markers into flags and counters and writes the stored answer
 * back for each request. Test threads call ready(), resumed_of() and closed(), which sleep on the
 * condition variable until a counter is high enough, the output ends or the patience runs out. The
 * mutex guards the text, flags and counters that both sides use.
 */
#include "dalocl_standard_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vorn_test_addresses.h"

extern char **environ;

namespace dalocl_test {

namespace {

// The longest that one wait lasts; a condition already met returns at once.
constexpr auto kPatience = std::chrono::seconds(20);

}  // namespace

StandardServer::StandardServer(const std::string &version, const std::string &cert, const std::string &answer,
                               int port)
    : answer_(answer), port_(port != 0 ? port : vorn_test::reserve_port())
{
    // Returning early leaves the descriptors and pid_ at -1 and no reader thread, which the
    // destructor checks for; ready() then gives false. Close-on-exec keeps the pipe ends out of
    // the child except for the copies made by dup2 below.
    int in[2], out[2];
    if (port_ == 0 || pipe2(in, O_CLOEXEC) != 0)
        return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    // -ign_eof: the answers come on standard input, whose end is no reason to stop
    std::vector<std::string> args = {"openssl", "s_server", version,  "-no_cache", "-cert", cert,
                                      "-accept", "127.0.0.1:" + std::to_string(port_), "-ign_eof"};
    // The pointers lead into the strings of args, so args must stay unchanged until the spawn.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    // posix_spawnp leaves the pid unspecified on failure, and the destructor signals any pid above
    // 0, hence the reset to -1.
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends. While it held out[1], the reader would never see end of
    // file after the child exits.
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    reader_ = std::thread([this] { read_output(); });
}

// The order matters: the child's exit closes the last write end, which ends the reader's loop, and
// only after the join may the descriptors go, since the reader uses both.
StandardServer::~StandardServer()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable())
        reader_.join();
    if (in_ >= 0)
        close(in_);
    if (out_ >= 0)
        close(out_);
}

// Runs done with mutex_ held, so done must not lock it. The end of the output also ends the wait,
// so callers read the state again to learn which it was.
template <typename Done>
void StandardServer::wait(Done done)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kPatience, [&] { return done() || ended_; });
}

bool StandardServer::ready()
{
    wait([this] { return listening_; });
    std::lock_guard<std::mutex> lock(mutex_);
    return listening_;
}

std::string StandardServer::url() const
{
    return "https://127.0.0.1:" + std::to_string(port_);
}

size_t StandardServer::resumed_of(size_t requests)
{
    wait([&] { return requests_ >= requests; });
    std::lock_guard<std::mutex> lock(mutex_);
    return resumed_;
}

bool StandardServer::closed(size_t connections)
{
    wait([&] { return closed_ >= connections; });
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_ >= connections;
}

size_t StandardServer::requests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::string StandardServer::output()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

// Follows what s_server prints: that it listens ("ACCEPT"), that a handshake resumed ("Reused
// session-id", before the request's bytes), the request's bytes (each ends with its envelope),
// and that the client closed a connection ("DONE").
void StandardServer::read_output()
{
    static const char *const kMarkers[] = {"ACCEPT", "Reused session-id", "Envelope>", "DONE"};
    // Position after the last marker handled. A marker split between two reads is found once its
    // rest has been appended, and none is counted twice.
    size_t scanned = 0;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0)
            break;
        std::lock_guard<std::mutex> lock(mutex_);
        text_.append(buf, static_cast<size_t>(n));
        for (;;) {
            size_t at = std::string::npos;
            size_t which = 0;
            for (size_t m = 0; m < sizeof kMarkers / sizeof kMarkers[0]; ++m) {
                const size_t found = text_.find(kMarkers[m], scanned);
                // npos is the largest size_t, so a marker that is absent never wins and the
                // earliest one present does.
                if (found < at) {
                    at = found;
                    which = m;
                }
            }
            if (at == std::string::npos)
                break;
            scanned = at + std::strlen(kMarkers[which]);
            if (which == 0) {
                listening_ = true;
            } else if (which == 1) {
                ++resumed_;
            } else if (which == 2) {
                ++requests_;
                if (write(in_, answer_.data(), answer_.size()) != static_cast<ssize_t>(answer_.size()))
                    text_ += "\n(the answer could not be handed to s_server)\n";
            } else {
                ++closed_;
            }
        }
        changed_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

std::string http_answer(const std::string &body, bool chunked)
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml; charset=utf-8\r\nConnection: keep-alive\r\n";
    if (!chunked)
        return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // The chunk size is written in hexadecimal: a body of 300 bytes gives "12c".
    char size[32];
    std::snprintf(size, sizeof size, "%zx", body.size());
    return head + "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + body + "\r\n0\r\n\r\n";
}

}  // namespace dalocl_test
