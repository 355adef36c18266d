// Test support of the SLP client.
#include "slp_test_support.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace slp_test {

// Opening the stream truncates an existing file, and the temporary closes at the end of the
// statement, so an Agent started next reads the whole text.
void write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

// A path that cannot be opened reads as an empty string.
std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts lines, not occurrences: a line holding the needle twice adds one.
size_t count_lines_with(const std::string &text, const std::string &needle)
{
    std::istringstream in(text);
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.find(needle) != std::string::npos;
    return n;
}

const char *agent_path()
{
    return VORN_SLP_AGENT;
}

// Forks the agent with its standard output on a pipe, then blocks until the port line arrives, so
// port() is valid once construction succeeds.
Agent::Agent(const std::vector<std::string> &prefix, const std::vector<std::string> &options)
{
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> args = prefix;
    args.push_back(agent_path());
    args.insert(args.end(), options.begin(), options.end());
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Leaves the forked copy without running the parent's exit handlers or flushing its
        // buffered output twice.
        _exit(127);
    }
    // With the parent's write end closed, a child that exits early gives end of file here instead
    // of a read that never returns.
    close(out[1]);
    // The agent prints "port <N>" once it listens.
    FILE *from = fdopen(out[0], "r");
    if (pid_ < 0 || from == nullptr || std::fscanf(from, "port %u", &port_) != 1) {
        if (from != nullptr)
            std::fclose(from);
        // A throwing constructor never reaches the destructor, so the child is ended and reaped
        // here.
        stop();
        throw std::runtime_error("the SLP agent did not start");
    }
    std::fclose(from);
}

Agent::~Agent()
{
    stop();
}

// The guard matters because kill with -1 would signal every process it may reach; resetting pid_
// makes a second call harmless.
void Agent::stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

// The environment is filled before the library's init, which checks these settings.
Client::Client(const std::vector<std::pair<std::string, std::string>> &settings, const std::string &log_file)
{
    for (const auto &[name, value] : settings) {
        setenv(name.c_str(), value.c_str(), 1);
        names_.push_back(name);
    }
    valt_vorn_log_config config{};
    config.version = VALT_LOG_CONFIG_VERSION;
    config.file_name = log_file.c_str();
    if (valt_vorn_slpcl_log_init(&config) != 0 || valt_vorn_slpcl_log_set_level(VALT_LOG_INFO) != 0 ||
        valt_vorn_slpcl_init(nullptr) != 0 || valt_vorn_slpcl_open(&handle_) != 0) {
        valt_vorn_slpcl_reset();
        throw std::runtime_error("the SLP client did not start");
    }
}

// The handle goes first, since the library refuses a reset while one is open.
Client::~Client()
{
    valt_vorn_slpcl_close(handle_);
    valt_vorn_slpcl_reset();
    valt_vorn_log_reset();
    for (const std::string &name : names_)
        unsetenv(name.c_str());
}

// Fetches by first index: 2500 results are read at 0, 1000 and 2000. A failed fetch appends
// nothing and ends the loop.
int Client::find(const char *type, bool attributes, std::vector<valt_vorn_slpcl_service_descriptor> &out,
                 std::vector<uint32_t> *chunk_counts) const
{
    out.clear();
    int32_t count = 0;
    int rc = valt_vorn_slpcl_find_service(handle_, type, attributes, &count);
    const auto chunk = std::make_unique<valt_vorn_slpcl_service_result>();
    for (int32_t first = 0; rc == 0 && first < count; first += VALT_VORN_SLPCL_RESULT_CHUNK) {
        rc = valt_vorn_slpcl_get_service_result(handle_, first, chunk.get());
        if (rc == 0 && chunk_counts != nullptr)
            chunk_counts->push_back(chunk->count);
        out.insert(out.end(), chunk->descriptors, chunk->descriptors + (rc == 0 ? chunk->count : 0));
    }
    return rc;
}

}  // namespace slp_test
