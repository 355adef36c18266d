// Test support of the SLP client: the test service agent as a child process, the library set up
// with settings of the test, and the client's log in a file of the test.
#ifndef SLP_TEST_SUPPORT_H
#define SLP_TEST_SUPPORT_H

#include <string>
#include <utility>
#include <vector>

#include "valt_vorn_slpcl.h"
#include "vorn_temp_dir.h"

namespace slp_test {

using TempDir = vorn_test::TempDir;

void write_file(const std::string &path, const std::string &text);
std::string read_file(const std::string &path);
size_t count_lines_with(const std::string &text, const std::string &needle);

// The test service agent (command prefix, e.g. a test world's exec, then the agent's options);
// started at construction, stopped with SIGTERM at destruction.
class Agent {
  public:
    Agent(const std::vector<std::string> &prefix, const std::vector<std::string> &options);
    explicit Agent(const std::vector<std::string> &options) : Agent({}, options) {}
    ~Agent();
    Agent(const Agent &) = delete;
    Agent &operator=(const Agent &) = delete;
    unsigned port() const { return port_; }

  private:
    void stop();
    int pid_ = -1;
    unsigned port_ = 0;
};

// The SLP client set up with the given settings (environment variables) and one open handle;
// its log goes to log_file.
class Client {
  public:
    Client(const std::vector<std::pair<std::string, std::string>> &settings, const std::string &log_file);
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    valt_vorn_slpcl_handle handle() const { return handle_; }
    // All results of a search, through chunks of at most 1000; the chunk sizes into chunk_counts.
    int find(const char *type, bool attributes, std::vector<valt_vorn_slpcl_service_descriptor> &out,
             std::vector<uint32_t> *chunk_counts = nullptr) const;

  private:
    std::vector<std::string> names_;
    valt_vorn_slpcl_handle handle_ = 0;
};

const char *agent_path();

}  // namespace slp_test

#endif
