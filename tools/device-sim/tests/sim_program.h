// The vorn_device_sim program in a process of its own, driven over its control socket: started by
// a command line (the program and its arguments, or a command that runs them inside a test world)
// to which the control socket's option is added, and stopped with the object, also when the test
// fails.
#ifndef VORN_SIM_PROGRAM_H
#define VORN_SIM_PROGRAM_H

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char **environ;

class SimProgram {
public:
    SimProgram(const std::vector<std::string> &command, const std::string &control)
    {
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        std::vector<std::string> all = command;
        all.push_back("--control");
        all.push_back(control);
        std::vector<char *> argv;
        for (std::string &a : all) {
            argv.push_back(&a[0]);
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        out_ = out[0];
        ready_ = read_until(out_, {"ready"});
        if (ready_.rfind("ready", 0) != 0) {
            return;
        }
        ctl_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        snprintf(sa.sun_path, sizeof sa.sun_path, "%s", control.c_str());
        if (connect(ctl_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
            close(ctl_);
            ctl_ = -1;
        }
    }
    ~SimProgram()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            wait();
        }
        if (ctl_ >= 0) {
            close(ctl_);
        }
        if (out_ >= 0) {
            close(out_);
        }
    }
    SimProgram(const SimProgram &) = delete;
    SimProgram &operator=(const SimProgram &) = delete;

    // The program's first line ("ready <devices>\n"), or what it wrote before it failed.
    const std::string &ready_line() const { return ready_; }
    bool ready() const { return ctl_ >= 0; }

    // One command line; its answer up to the line that starts with "ok" or "error".
    std::string ask(const std::string &line)
    {
        const std::string l = line + "\n";
        if (ctl_ < 0 || write(ctl_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) {
            return "(no control socket)";
        }
        return read_until(ctl_, {"ok", "error"});
    }

    // Waits for the program to end; its exit status, or -1 when it ended otherwise.
    int wait()
    {
        int status = 0;
        const pid_t pid = pid_;
        pid_ = -1;
        if (pid <= 0 || waitpid(pid, &status, 0) != pid) {
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    // Reads up to a line that starts with one of the prefixes (generous time-out).
    static std::string read_until(int fd, const std::vector<std::string> &ends)
    {
        std::string got;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            char c = 0;
            if (poll(&p, 1, 60000) <= 0 || read(fd, &c, 1) != 1) {
                return got;
            }
            got += c;
            if (c == '\n') {
                const size_t start = got.rfind('\n', got.size() - 2);
                const std::string last = got.substr(start == std::string::npos ? 0 : start + 1);
                for (const std::string &e : ends) {
                    if (last.rfind(e, 0) == 0) {
                        return got;
                    }
                }
            }
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int ctl_ = -1;
    std::string ready_;
};

#endif
