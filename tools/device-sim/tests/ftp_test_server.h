// An FTP server of the test's own: Debian's python3 with pyftpdlib on 127.0.0.1 at a free port, one
// read-only user whose home is a temporary directory, logging logins and retrievals to a file there.
// Stopped and removed with the object, on every path of the test.
#ifndef VORN_FTP_TEST_SERVER_H
#define VORN_FTP_TEST_SERVER_H

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include "vorn_temp_dir.h"

extern char **environ;

class FtpTestServer {
public:
    FtpTestServer()
    {
        dir_ = vorn_test::make_temp_dir("vorn_ftp_test");
        if (dir_.empty()) {
            return;
        }
        root = dir_ + "/root";
        log_path = dir_ + "/ftp.log";
        std::filesystem::create_directory(root);
        std::random_device rd;
        password = "ftp" + std::to_string(rd()) + std::to_string(rd());
        const std::string password_file = dir_ + "/password";
        std::ofstream(password_file) << password << "\n";
        chmod(password_file.c_str(), 0600);
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string args[] = {"/usr/bin/python3", VORN_FTP_TEST_SERVER_SCRIPT, root, user, password_file, log_path};
        char *argv[] = {&args[0][0], &args[1][0], &args[2][0], &args[3][0], &args[4][0], &args[5][0], nullptr};
        if (posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv, environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string line;
        for (char c = 0; pid_ > 0 && c != '\n';) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0 || read(out[0], &c, 1) != 1) {
                break;
            }
            line += c;
        }
        close(out[0]);
        port = static_cast<uint16_t>(std::atoi(line.c_str()));
    }
    ~FtpTestServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) {
            std::filesystem::remove_all(dir_);
        }
    }
    FtpTestServer(const FtpTestServer &) = delete;
    FtpTestServer &operator=(const FtpTestServer &) = delete;

    bool ok() const { return pid_ > 0 && port != 0; }
    // Writes a file under the FTP root (relative path, folders made as needed); its full path.
    std::string put(const std::string &relative, const std::string &bytes) const
    {
        const std::filesystem::path file = std::filesystem::path(root) / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
        return file.string();
    }
    std::string log() const
    {
        std::ifstream in(log_path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    uint16_t port = 0;
    std::string root;
    std::string user = "device";
    std::string password;
    std::string log_path;

private:
    std::string dir_;
    pid_t pid_ = -1;
};

#endif
