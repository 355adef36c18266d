// The test world fixture: drives testworld.sh and reads the world's env file.
#include "vorn_test_world.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include "vorn_temp_dir.h"

namespace vorn_test {

namespace {

// Builds a throwaway world by running a shell script as a child process and reading back the env
// file it leaves. The script's start and stop, and the commands given to run(), pass through
// run_program, which captures output under a time limit. The constructor makes a temporary
// directory, starts the world below it and fills env_; stop() has the script take the world down
// before that directory is deleted. run_self_in_world starts the current program again in such a
// world and hands over the env file's path in the environment, where own_world_value finds it.
const char *const kScript = VORN_TESTWORLD_SH;

/* The port of the private PostgreSQL server, from the odbc.ini the database tests are given. */
std::string database_port()
{
    // An unset ODBCINI becomes the path "", which cannot be opened, so the port comes out as "".
    const char *ini = getenv("ODBCINI");
    std::istringstream text(test_world::read_file(ini ? ini : ""));
    for (std::string line; std::getline(text, line);) {
        std::istringstream words(line);
        std::string key, eq, value;
        // The three words must stand apart: "Port = 5433" gives "5433", while "Port=5433" is a
        // single word and is passed over. The first match wins, whatever section it is in.
        if (words >> key >> eq >> value && key == "Port" && eq == "=")
            return value;
    }
    return "";
}

/* A value as the script's printf %q wrote it; the world's values are paths, names and numbers. */
std::string unquote(const std::string &value)
{
    if (value == "''")
        return "";
    std::string plain;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size())
            ++i;
        plain += value[i];
    }
    return plain;
}

/* The settings of an env file, by their names without "TESTWORLD_". */
std::map<std::string, std::string> read_env(const std::string &path)
{
    std::map<std::string, std::string> values;
    std::istringstream env(test_world::read_file(path));
    for (std::string line; std::getline(env, line);) {
        size_t eq = line.find('=');
        const std::string prefix = "TESTWORLD_";
        if (eq != std::string::npos && line.compare(0, prefix.size(), prefix) == 0)
            values[line.substr(prefix.size(), eq - prefix.size())] = unquote(line.substr(eq + 1));
    }
    return values;
}

/* Names the env file of the world a program runs in, for own_world_value. */
const char *const kOwnWorldEnv = "VORN_TESTWORLD_ENV_FILE";

} // namespace

std::string test_world::read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

world_run run_program(const std::vector<std::string> &argv, int patience_ms)
{
    world_run result;
    int out[2];
    // dup2 clears close-on-exec on its copies, so the program keeps the pipe only as its standard
    // output and error.
    if (argv.empty() || pipe2(out, O_CLOEXEC) != 0)
        return result;
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        // execv does not search PATH, so argv[0] has to be a path.
        execv(args[0], args.data());
        // _exit leaves out the exit handlers and stream buffers copied from the parent, which
        // would otherwise run or be written twice.
        _exit(127);
    }
    // While the parent held its own write end, read would never report the end of the output.
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
    bool timed_out = false;
    for (;;) {
        // The time left is worked out afresh each round, so a program that keeps writing cannot
        // stretch its patience.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char buffer[4096];
        ssize_t n = read(out[0], buffer, sizeof buffer);
        // The end comes only when every copy of the write end is closed; a background process that
        // kept the output open would hold this loop until the deadline.
        if (n <= 0)
            break;
        result.output.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    if (timed_out)
        kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out)
        result.status = -1;
    else
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

test_world::test_world(const test_world_options &options)
{
    base_ = vorn_test::make_temp_dir("vorn-world");
    if (base_.empty()) {
        error_ = "mkdtemp failed";
        return;
    }
    dir_ = base_ + "/world";
    std::vector<std::string> argv{kScript, "start", dir_, "--owner", std::to_string(getpid())};
    if (!options.hostname.empty())
        argv.insert(argv.end(), {"--hostname", options.hostname});
    if (!options.address.empty())
        argv.insert(argv.end(), {"--address", options.address});
    if (!options.dns_records.empty()) {
        const std::string records = base_ + "/dns-records.conf";
        // The stream closes with this block, so the records are on disk before the script starts.
        std::ofstream file(records);
        for (const std::string &line : options.dns_records)
            file << line << '\n';
        argv.insert(argv.end(), {"--dns-records", records});
    }
    for (int port : options.relay_ports)
        argv.insert(argv.end(), {"--relay-port", std::to_string(port)});
    if (options.relay_database) {
        const std::string port = database_port();
        if (port.empty()) {
            error_ = "no database port in ODBCINI";
            return;
        }
        argv.insert(argv.end(), {"--relay-port", port});
    }
    world_run start = run_program(argv);
    // base_ stays set after a failed start, so stop() still runs the script's stop and removes the
    // directory.
    if (start.status != 0) {
        error_ = "testworld.sh start failed (" + std::to_string(start.status) + "): " + start.output;
        return;
    }
    env_ = read_env(dir_ + "/env");
    started_ = !env_.empty();
    if (!started_)
        error_ = "the world wrote no env file";
}

test_world::~test_world()
{
    stop();
}

int test_world::stop()
{
    // An empty base_ means that no directory was made or that stop() has already run, which makes
    // repeated calls harmless.
    if (base_.empty())
        return 0;
    world_run result = run_program({kScript, "stop", dir_});
    // With an error code remove_all does not throw on a file system error; an exception leaving
    // the destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
    base_.clear();
    started_ = false;
    return result.status;
}

std::string test_world::get(const std::string &name) const
{
    auto found = env_.find(name);
    return found == env_.end() ? "" : found->second;
}

std::vector<std::string> test_world::command(const std::vector<std::string> &argv,
                                             const std::string &resolv_conf) const
{
    std::vector<std::string> line{kScript, "exec", dir_};
    if (!resolv_conf.empty())
        line.insert(line.end(), {"--resolv-conf", resolv_conf});
    line.insert(line.end(), argv.begin(), argv.end());
    return line;
}

world_run test_world::run(const std::vector<std::string> &argv, const std::string &resolv_conf,
                          int patience_ms) const
{
    return run_program(command(argv, resolv_conf), patience_ms);
}

world_run run_self_in_world(const std::string &inside, const std::vector<std::string> &arguments, int patience_ms)
{
    return run_self_in_world(inside, arguments, patience_ms, test_world_options{});
}

world_run run_self_in_world(const std::string &inside, const std::vector<std::string> &arguments, int patience_ms,
                            const test_world_options &world_options)
{
    world_run result;
    char self[4096] = {};
    // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        result.output = "no path of this program";
        return result;
    }
    test_world_options options = world_options;
    options.relay_database = true;
    test_world world(options);
    if (!world.started()) {
        result.output = "the test world did not start: " + world.error();
        return result;
    }
    // env sets both variables for the new run only, leaving this process's environment as it was.
    std::vector<std::string> line = {"/usr/bin/env", inside + "=1",
                                     std::string(kOwnWorldEnv) + "=" + world.dir() + "/env", self};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return world.run(line, "", patience_ms);
}

std::string own_world_value(const std::string &name)
{
    const char *file = getenv(kOwnWorldEnv);
    if (file == nullptr)
        return "";
    const std::map<std::string, std::string> values = read_env(file);
    auto found = values.find(name);
    return found == values.end() ? "" : found->second;
}

} // namespace vorn_test
