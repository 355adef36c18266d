// vorn_device_sim: simulated Tamsu devices in a process of their own, for end-to-end tests. Starts the
// devices, prints "ready <count>" and then takes commands (see "help") from standard input, or with
// --control from a Unix socket (one command per line, one or more answer lines per command), until
// "quit", end of input or SIGTERM/SIGINT.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vorn_device_sim.h"

namespace {

// Goes to standard output with exit status 0 for --help or -h, and to standard error with status 2
// after a bad argument. The adjacent literals join into one string, so each has to end in its own
// \n.
const char *const usage =
    "usage: vorn_device_sim --cert FILE [--key FILE] [--key-password-env NAME] [--client-ca FILE]\n"
    "         [--event-ca FILE] [--port N] [--io-timeout-ms N] [--ftp-port N] [--clients N] [--hosts N]\n"
    "         [--first-address A | --fleet] [--keep-alive] [--control SOCKET]\n"
    "Serves N client and M host devices on consecutive loopback addresses from A (127.0.0.2),\n"
    "prints \"ready <devices>\", then runs commands from standard input or the control socket.\n"
    "--fleet: the devices (at most 1016) take the addresses of 127.0.1.0/22 from 127.0.1.1 on.\n"
    "--keep-alive: a connection stays open for the next request when the client asks for it\n"
    "(without it every answer closes its connection).\n"
    "The key's pass phrase is read from the environment variable NAME, never from the command line.\n";

// The fleet's network, 127.0.1.0/22, holds 4 x 254 device addresses (no .0 or .255).
constexpr unsigned long kFleetDevices = 4 * 254;

// Takes text only if strtoul read it to its end and the number is at most max. "80x" fails because
// end stops at the x, "" fails on the first test, and "-1" wraps to a value far above the limits
// used here. *value is written even when the result is false.
bool parse_number(const char *text, unsigned long max, unsigned long *value)
{
    char *end = nullptr;
    *value = std::strtoul(text, &end, 10);
    return *text != '\0' && *end == '\0' && *value <= max;
}

// Answers one client of the control socket until it disconnects or is shut down; "quit" stops the
// program.
void serve_control_client(vorn_device_sim *sim, int fd)
{
    // Bytes read but not yet ended by a newline. A stream socket keeps no line borders, so one
    // read may bring half a command or several: after "count\nlog" the first command runs and
    // "log" waits here for its rest.
    std::string pending;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        // Zero means the client closed its end or main shut the socket down at exit. The
        // descriptor is left open here, because main closes it after joining this thread.
        if (n <= 0) {
            break;
        }
        pending.append(buf, static_cast<size_t>(n));
        for (size_t eol = pending.find('\n'); eol != std::string::npos; eol = pending.find('\n')) {
            const std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            std::string answer;
            if (line == "quit") {
                answer = "ok\n";
                (void)!write(fd, answer.data(), answer.size());
                // The answer is written first, since main cuts this connection once the signal
                // arrives. The signal is blocked in every thread, so it stays pending until main's
                // sigwait takes it, which makes "quit" and an outside SIGTERM end the program the
                // same way.
                kill(getpid(), SIGTERM);
                return;
            }
            vorn_device_sim_command(sim, line, &answer);
            // write may take only part of a long answer, such as a big request log, so the rest is
            // sent from off on. A failed write ends this client alone.
            for (size_t off = 0; off < answer.size();) {
                const ssize_t w = write(fd, answer.data() + off, answer.size() - off);
                if (w <= 0) {
                    return;
                }
                off += static_cast<size_t>(w);
            }
        }
    }
}

// The control socket's clients; their sockets are closed only after their threads end.
struct ControlClients {
    // Guards both vectors while the acceptor adds clients. main reads them without it, but only
    // after joining the acceptor.
    std::mutex mu;
    std::vector<int> fds;
    std::vector<std::thread> threads;
};

int open_control(const std::string &path)
{
    sockaddr_un sa{};
    // The path needs room for its terminating zero too, hence >= and the size() + 1 in the copy
    // below. A longer path is refused rather than cut, which would bind another name.
    if (path.size() >= sizeof sa.sun_path) {
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    // A socket file left by an earlier run would make bind fail with "address in use", even with
    // no process listening on it.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char **argv)
{
    vorn_device_sim_config config;
    unsigned long clients = 0;
    unsigned long hosts = 0;
    std::string first_address = "127.0.0.2";
    std::string control;
    bool fleet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The next argument, looked at but not yet consumed. The ++i at the end of the loop skips
        // it, and options without a value use continue to get past that step.
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        unsigned long n = 0;
        bool ok = value != nullptr;
        if (arg == "--help" || arg == "-h") {
            std::cout << usage;
            return 0;
        } else if (arg == "--fleet") {
            fleet = true;
            first_address = "127.0.1.1";
            continue;
        } else if (arg == "--keep-alive") {
            config.keep_alive = true;
            continue;
        } else if (ok && arg == "--cert") {
            config.cert_file = value;
        } else if (ok && arg == "--key") {
            config.key_file = value;
        } else if (ok && arg == "--key-password-env") {
            const char *pass = std::getenv(value);
            ok = pass != nullptr;
            config.key_password = ok ? pass : "";
        } else if (ok && arg == "--client-ca") {
            config.client_ca_file = value;
        } else if (ok && arg == "--event-ca") {
            config.event_ca_file = value;
        } else if (ok && arg == "--port" && parse_number(value, 65535, &n)) {
            config.port = static_cast<uint16_t>(n);
        } else if (ok && arg == "--io-timeout-ms" && parse_number(value, 2000000, &n)) {
            config.io_timeout_ms = static_cast<uint32_t>(n);
        } else if (ok && arg == "--ftp-port" && parse_number(value, 65535, &n) && n > 0) {
            config.ftp_port = static_cast<uint16_t>(n);
        } else if (ok && arg == "--clients" && parse_number(value, 60000, &clients)) {
        } else if (ok && arg == "--hosts" && parse_number(value, 60000, &hosts)) {
        } else if (ok && arg == "--first-address" && !fleet) {
            // Refused after --fleet. Given before it, the address is replaced by the fleet's
            // 127.0.1.1. The two branches above have empty bodies because parse_number has already
            // stored the count in their condition.
            first_address = value;
        } else if (ok && arg == "--control") {
            control = value;
        } else {
            ok = false;
        }
        if (!ok) {
            std::cerr << "vorn_device_sim: bad argument " << arg << "\n" << usage;
            return 2;
        }
        ++i;
    }

    if (fleet && clients + hosts > kFleetDevices) {
        std::cerr << "vorn_device_sim: 127.0.1.0/22 holds " << kFleetDevices << " devices, not " << clients + hosts << "\n";
        return 2;
    }
    // Every device listens on a socket of its own, and each connection takes one more.
    rlimit files{};
    // Raising the soft limit up to the hard one needs no privilege. If it fails the program goes
    // on with the old limit.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    // SIGTERM and SIGINT are taken by sigwait below, in no other thread.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // A new thread inherits the mask of the thread that starts it, so this has to come before the
    // simulator and the acceptor start theirs. An unblocked thread would take the signal's default
    // action and end the process without cleanup.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    vorn_device_sim *sim = nullptr;
    int32_t rc = vorn_device_sim_create(config, &sim);
    if (rc != VALT_OK) {
        std::cerr << "vorn_device_sim: cannot start (" << rc << "): check the certificate, key and pass phrase\n";
        return 1;
    }
    for (unsigned long i = 0; i < clients + hosts; ++i) {
        vorn_device_sim_identity id;
        id.address = i == 0 ? first_address : "";
        // Clients come first, then hosts: with --clients 1 --hosts 1, device 0 is a client on the
        // first address and device 1 a host on the next.
        id.device_type = i < clients ? 0 : 1;
        uint32_t index = 0;
        rc = vorn_device_sim_add_device(sim, id, &index);
        if (rc != VALT_OK) {
            std::cerr << "vorn_device_sim: cannot add device " << i << " (" << rc << "): is the address in use?\n";
            vorn_device_sim_destroy(sim);
            return 1;
        }
    }
    int control_fd = -1;
    if (!control.empty()) {
        control_fd = open_control(control);
        if (control_fd < 0) {
            std::cerr << "vorn_device_sim: cannot listen on " << control << "\n";
            vorn_device_sim_destroy(sim);
            return 1;
        }
    }
    // Printed only when the devices are added and the control socket listens, so whoever waits for
    // this line can connect at once. std::endl flushes it through a pipe.
    std::cout << "ready " << vorn_device_sim_device_count(sim) << std::endl;

    if (control_fd < 0) {
        std::string line;
        while (std::getline(std::cin, line) && line != "quit") {
            std::string answer;
            vorn_device_sim_command(sim, line, &answer);
            std::cout << answer << std::flush;
        }
    } else {
        ControlClients clients_of_control;
        std::thread acceptor([sim, control_fd, &clients_of_control] {
            for (;;) {
                const int fd = accept4(control_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) {
                    break;  // the socket was shut down at exit
                }
                std::lock_guard<std::mutex> lock(clients_of_control.mu);
                clients_of_control.fds.push_back(fd);
                clients_of_control.threads.emplace_back(serve_control_client, sim, fd);
            }
        });
        int sig = 0;
        sigwait(&stop_signals, &sig);
        // The order matters: this wakes the blocked accept4, and after the join no client can be
        // added. Shutting the clients' sockets then ends their reads, and only after their threads
        // are joined are the descriptors closed, so no thread can read from a number already given
        // to something else.
        shutdown(control_fd, SHUT_RDWR);
        acceptor.join();
        for (const int fd : clients_of_control.fds) {
            shutdown(fd, SHUT_RDWR);
        }
        for (std::thread &t : clients_of_control.threads) {
            t.join();
        }
        for (const int fd : clients_of_control.fds) {
            close(fd);
        }
        close(control_fd);
        unlink(control.c_str());
    }
    // In both modes no thread started by main is left that could still use sim.
    vorn_device_sim_destroy(sim);
    return 0;
}
