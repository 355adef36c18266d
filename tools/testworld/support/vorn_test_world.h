// The test world from C++: a private network namespace (host address, host name, dnsmasq, a
// silent name server, an FTP server) made by tools/testworld/testworld.sh for one test and
// removed with everything it started when the object goes, also when the test fails.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vorn_test {

struct test_world_options {
    std::string hostname;                 // the world's host name; "" for "a.b.c.d"
    std::string address;                  // "A/P" of the dummy interface; "" for 10.200.0.2/24
    std::vector<std::string> dns_records; // dnsmasq lines: host-record=, ptr-record=, srv-host=
    std::vector<int> relay_ports;         // outer 127.0.0.1 ports that programs inside reach
    bool relay_database = false;          // relay the port of the private PostgreSQL server
};

// A finished command inside the world.
struct world_run {
    int status = -1;    // exit status, 128 + signal, or -1 when it outlived its patience
    std::string output; // standard output and standard error together
};

class test_world {
public:
    explicit test_world(const test_world_options &options = {});
    ~test_world();
    test_world(const test_world &) = delete;
    test_world &operator=(const test_world &) = delete;

    // Whether the world runs; when not, why (the script's output).
    bool started() const { return started_; }
    const std::string &error() const { return error_; }

    // A value of the world's env file by its name without "TESTWORLD_" ("ADDRESS", "FTP_USER").
    std::string get(const std::string &name) const;
    const std::string &dir() const { return dir_; }
    // The whole file ("" when it cannot be read).
    static std::string read_file(const std::string &path);

    // The command line that runs argv inside the world, for callers that start programs their
    // own way; resolv_conf, when given, replaces the world's resolv.conf for that program.
    std::vector<std::string> command(const std::vector<std::string> &argv,
                                     const std::string &resolv_conf = "") const;
    // Runs argv inside the world and waits for it (at most patience_ms).
    world_run run(const std::vector<std::string> &argv, const std::string &resolv_conf = "",
                  int patience_ms = 60000) const;

    // Stops the world; the destructor calls it too.  Its result is the script's exit status.
    int stop();

private:
    std::string dir_;
    std::string base_;
    std::map<std::string, std::string> env_;
    bool started_ = false;
    std::string error_;
};

// Runs the program argv[0] with its arguments outside any world, output captured.
world_run run_program(const std::vector<std::string> &argv, int patience_ms = 60000);

// Runs this program again, with the arguments and the setting "<inside>=1" in its environment (so
// that the run knows where it is), inside a world of its own that relays the private PostgreSQL
// server; the world is gone when it returns.  Status -1 with the reason as output when the world
// or the program's path could not be had.
world_run run_self_in_world(const std::string &inside, const std::vector<std::string> &arguments,
                            int patience_ms);
// The same in a world of these options (the database is relayed in any case).
world_run run_self_in_world(const std::string &inside, const std::vector<std::string> &arguments,
                            int patience_ms, const test_world_options &options);

// In a program that run_self_in_world started: a value of its world's env file, as
// test_world::get names it; "" in any other program.
std::string own_world_value(const std::string &name);

} // namespace vorn_test
