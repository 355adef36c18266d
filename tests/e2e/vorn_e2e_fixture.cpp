// The end-to-end fixture: the simulator process, the daemon program, the front-end client, the
// password check at the end; inside a test world also FTP, the locked service key and SLP.
#include "vorn_e2e_fixture.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "slp_test_support.h"
#include "vorn_core_test_sim.h"
#include "vorn_device_sim.h"
#include "vorn_test_world.h"
#include "vornci_raw_client.h"

namespace vorn_e2e {

namespace {

using vorn_core_test::read_file;
using vorn_db_test::Param;

// A text as the simulator's command line reads it back: quoted, with \" \\ and \n.
std::string sim_quote(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return out + "\"";
}

// The text of a quoted word of the simulator's answers.
std::string sim_unquote(const std::string &quoted)
{
    std::string out;
    for (size_t i = 1; i + 1 < quoted.size(); ++i) {
        char c = quoted[i];
        if (c == '\\' && i + 2 < quoted.size()) {
            c = quoted[++i];
            c = c == 'n' ? '\n' : c;
        }
        out += c;
    }
    return out;
}

// The first line of a file without its line end.
std::string first_line(const std::string &path)
{
    std::string text = read_file(path);
    return text.substr(0, text.find_first_of("\r\n"));
}

// Random letters and digits of the run.
std::string random_text(size_t length)
{
    std::ifstream in("/dev/urandom", std::ios::binary);
    const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    std::string text;
    while (in && text.size() < length)
        text += alphabet[static_cast<unsigned char>(in.get()) % (sizeof alphabet - 1)];
    return text;
}

}  // namespace

std::string Device::json() const
{
    return std::string("{\"targetType\":\"") + (type == "host" ? "targetTypeHost" : "targetTypeClient") +
           "\",\"macAddress\":\"" + mac + "\",\"uniqueId\":\"" + unique_id + "\"}";
}

std::string Device::key() const
{
    return "get_target_id(" + std::string(type == "host" ? "1" : "0") + ", '" + mac + "', '" + unique_id + "')";
}

std::string field(const std::string &line, const std::string &name)
{
    const size_t at = line.find(" " + name + "=\"");
    if (at == std::string::npos)
        return "";
    const size_t start = at + name.size() + 3;
    return line.substr(start, line.find('"', start) - start);
}

void EndToEnd::SetUp()
{
    DbTest::SetUp();
    std::string error;
    tls = vorn_core_test::prepare(db, error);
    ASSERT_FALSE(tls.empty()) << error;
    port = vorn_core_test::service_port();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(vorn_db_test::read_password(db_password, error)) << error;
}

void EndToEnd::TearDown()
{
    stop_daemon();
    sim.reset();
    const std::string log = daemon_log(), out = console();
    std::vector<std::string> passwords = secrets;
    passwords.insert(passwords.end(), {kDevicePassword, db_password});
    // where one is found, the text around it shows who wrote it
    auto around = [](const std::string &text, size_t at) { return text.substr(at < 200 ? 0 : at - 200, 400); };
    for (const std::string &password : passwords) {
        if (password.empty())
            continue;
        const size_t in_log = log.find(password), in_console = out.find(password);
        EXPECT_EQ(in_log, std::string::npos) << "a password in the daemon's log:\n" << around(log, in_log);
        EXPECT_EQ(in_console, std::string::npos) << "a password in the console output:\n" << around(out, in_console);
    }
    DbTest::TearDown();
}

void EndToEnd::start_devices(int clients, int hosts)
{
    // bash only redirects: the simulator keeps its pid, and tee ends with its output
    sim = std::make_unique<SimProgram>(
        std::vector<std::string>{"/bin/bash", "-c", "out=$1 err=$2; shift 2; exec \"$@\" 2>>\"$err\" > >(exec tee -a \"$out\")",
                                 "sim", streams.file("sim.out"), streams.file("sim.err"), VORN_SIM_PROGRAM, "--cert",
                                 tls + "/device.pem", "--clients", std::to_string(clients), "--hosts",
                                 std::to_string(hosts), "--first-address", vorn_core_test::address_prefix() + "2"},
        streams.file("sim.ctl"));
    ASSERT_TRUE(sim->ready()) << sim->ready_line();
    for (int i = 0; i < clients + hosts; ++i)
        ASSERT_NO_FATAL_FAILURE(set_up_device(i, kDevicePassword));
}

void EndToEnd::add_device(const std::string &type, const std::string &address, const std::string &password)
{
    const std::string answer = ask("add type=" + type + " address=" + address);
    ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    ASSERT_NO_FATAL_FAILURE(set_up_device(std::stoi(answer.substr(3)), password));
}

void EndToEnd::set_up_device(int index, const std::string &password)
{
    const std::string i = std::to_string(index);
    ASSERT_EQ(ask("identity " + i + " version=1.0 processor_rev=1-rev-b password=" + sim_quote(password)), "ok");
    for (const char *name : {"deviceBandwidthLimit", "deviceBandwidthLimitKbps", "deviceBandwidthTarget",
                             "deviceBandwidthFloor", "sessionLostTimeout", "mtuSize", "enablePasswordProtection",
                             "enable64bitAudio", "enableSnmp"})
        ASSERT_EQ(ask("attrib " + i + " " + name + " 1"), "ok");
    const std::string line = ask("identity " + i);
    Device d;
    d.index = index;
    d.type = line.rfind("ok type=host", 0) == 0 ? "host" : "client";
    d.address = field(line, "address");
    d.unique_id = field(line, "unique_id");
    d.mac = field(line, "mac");
    ASSERT_FALSE(d.unique_id.empty()) << line;
    devices.push_back(d);
}

std::string EndToEnd::ask(const std::string &command)
{
    std::string answer = sim->ask(command);
    while (!answer.empty() && answer.back() == '\n')
        answer.pop_back();
    return answer.substr(answer.rfind('\n') == std::string::npos ? 0 : answer.rfind('\n') + 1);
}

std::string EndToEnd::requests(const Device &d, const std::string &operation)
{
    return ask("log " + std::to_string(d.index) + " " + operation).substr(3);
}

std::string EndToEnd::last_request(const Device &d, const std::string &operation)
{
    // "request <seq> <rpc id> <op> <time ms> <peer> <quoted xml>" lines, then "ok <count>"
    std::istringstream answer(sim->ask("log " + std::to_string(d.index) + " " + operation));
    std::string line, xml;
    while (std::getline(answer, line))
        if (line.rfind("request ", 0) == 0 && line.find('"') != std::string::npos)
            xml = sim_unquote(line.substr(line.find('"')));
    return xml;
}

void EndToEnd::report_peer(const Device &d, const Device *peer)
{
    const std::string info = vorn_core_test::session_peer_setting(peer ? peer->address : "", peer ? peer->mac : "");
    ASSERT_EQ(ask("setting " + std::to_string(d.index) + " ConnectedSessionInfo " + sim_quote(info)), "ok");
}

void EndToEnd::send_session_status(const Device &d, const std::string &status)
{
    // "ok <soap error> <fault>": the server took the event
    ASSERT_EQ(ask("event " + std::to_string(d.index) + " " + event_url() + " eventSessionStatus " +
                  sim_quote("<p><status>" + status + "</status></p>")),
              "ok 0 \"\"");
}

std::vector<std::string> EndToEnd::session_rows(const std::string &condition)
{
    std::map<std::string, std::string> labels;
    std::map<std::string, int> of_type;
    for (const Device &d : devices) {
        const int n = ++of_type[d.type];
        labels[d.unique_id] = (d.type == "host" ? "H" : "C") + (n > 1 ? std::to_string(n) : "");
    }
    return vorn_core_test::session_rows(db, labels, condition);
}

std::string EndToEnd::event_url()
{
    return "https://127.0.0.1:" +
           scalar("SELECT value FROM core_configuration WHERE core_manager_id = 0 AND name = 'dalocl_server.port'");
}

void EndToEnd::start_daemon(const std::vector<std::string> &environment)
{
    std::string error;
    daemon = vorn_core_test::start_system_program(dir.path(), dir.file("core.log"), streams.path(), environment, error);
    ASSERT_GT(daemon, 0) << error;
}

void EndToEnd::stop_daemon()
{
    vorn_core_test::stop_started_system_program(daemon, [this] { return daemon_log(); });
}

std::string EndToEnd::daemon_log()
{
    return read_file(dir.file("core.log"));
}

std::string EndToEnd::console()
{
    std::string text;
    for (const char *name : {"out", "err", "sim.out", "sim.err"})
        text += read_file(streams.file(name));
    return text;
}

void EndToEnd::front_end(const std::string &calls)
{
    const vornci_test::FrontEnd client = {VORNCI_NODE_MODULES, VORNCI_FRONTEND_CLIENT, VORNCI_WSDL,
                                          tls + "/ca.pem", tls + "/frontend.pem", "", streams.path()};
    std::string raw;
    const std::vector<vornci_test::FrontEndLine> lines = vornci_test::run_front_end(client, port, calls, &raw);
    ASSERT_GE(lines.size(), 2u) << raw;
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].outcome, "ok") << raw;
}

std::string EndToEnd::call(const std::string &op, const std::string &members)
{
    return "[{\"op\":\"" + op + "\",\"args\":{\"" + op + "Params\":{" + members + "}}}]";
}

std::string EndToEnd::call(const std::string &op)
{
    return "[{\"op\":\"" + op + "\",\"args\":null}]";
}

std::string EndToEnd::scalar(const std::string &sql)
{
    const auto value = db.scalar(sql);
    return value ? *value : std::string("(none)");
}

bool EndToEnd::eventually(const std::string &sql, const std::string &expected)
{
    return vorn_core_test::wait_until([&] { return scalar(sql) == expected; });
}

EndToEndInWorld::EndToEndInWorld() = default;
EndToEndInWorld::~EndToEndInWorld() = default;

std::string EndToEndInWorld::world(const std::string &name)
{
    return vorn_test::own_world_value(name);
}

void EndToEndInWorld::SetUp()
{
    if (std::getenv(inside_setting) == nullptr || world("DIR").empty())
        GTEST_SKIP() << "runs inside the test world that EndToEndWorld makes";
    ASSERT_NO_FATAL_FAILURE(EndToEnd::SetUp());

    // devices fetch their files from the world's FTP server, which serves the download root
    ftp_password = first_line(world("FTP_PASSWORD_FILE"));
    ASSERT_FALSE(ftp_password.empty());
    secrets.push_back(ftp_password);
    const std::vector<std::pair<std::string, std::string>> section = {
        {"download_local_root", world("DOWNLOAD_ROOT")},
        {"download_ftp_root", ""},
        {"download_ftp_username", world("FTP_USER")},
        {"download_ftp_password", ftp_password},
        {"download_timeout", "3600"},  // two minutes of real time on the test's clock
    };
    for (const auto &row : section)
        ASSERT_TRUE(vorn_core_test::sql(db, "UPDATE core_configuration SET value = ? WHERE core_manager_id = 6 AND name = ?",
                                        {Param::of(row.second), Param::of(row.first)}))
            << db.diagnostics();

    // The service's key under a pass phrase of the run, which only the section holds: openssl
    // reads it from a file of the test's own, removed at once.
    key_pass_phrase = random_text(24);
    secrets.push_back(key_pass_phrase);
    const std::string pass_file = dir.file("key-pass"), key = dir.file("service.key"), cert = dir.file("service.crt");
    {
        std::ofstream out(pass_file);
        out << key_pass_phrase << "\n";
    }
    ASSERT_EQ(chmod(pass_file.c_str(), 0600), 0);
    const vorn_test::world_run encrypted = vorn_test::run_program(
        {VORN_E2E_OPENSSL, "pkey", "-in", tls + "/service.pem", "-aes-256-cbc", "-passout", "file:" + pass_file, "-out", key});
    const vorn_test::world_run certificate =
        vorn_test::run_program({VORN_E2E_OPENSSL, "x509", "-in", tls + "/service.pem", "-out", cert});
    std::filesystem::remove(pass_file);
    ASSERT_EQ(encrypted.status, 0) << encrypted.output;
    ASSERT_EQ(certificate.status, 0) << certificate.output;
    ASSERT_NE(read_file(key).find("BEGIN ENCRYPTED PRIVATE KEY"), std::string::npos);
    const std::string locked = dir.file("service-locked.pem");
    {
        std::ofstream out(locked);
        out << read_file(cert) << read_file(key);
    }
    ASSERT_EQ(chmod(locked.c_str(), 0600), 0);
    ASSERT_TRUE(vorn_core_test::sql(db, "UPDATE core_configuration SET value = CASE name WHEN 'soapcl.keyfile_path' "
                                        "THEN ? ELSE ? END WHERE core_manager_id = 7 AND name IN "
                                        "('soapcl.keyfile_path', 'soapcl.keyfile_password')",
                                    {Param::of(locked), Param::of(key_pass_phrase)}))
        << db.diagnostics();
    ASSERT_EQ(scalar("SELECT value FROM core_configuration WHERE core_manager_id = 7 AND name = 'soapcl.keyfile_path'"),
              locked);
}

void EndToEndInWorld::TearDown()
{
    stop_daemon();
    agent.reset();
    EndToEnd::TearDown();
}

void EndToEndInWorld::start_daemon_in_world(uint32_t time_scale)
{
    // searches go to the SLP group on the world's interface, waited for in real time
    start_daemon({"VORN_RTOS_TIME_SCALE=" + std::to_string(time_scale), "VORN_SLPCL_DIRECTORY_AGENTS=",
                  "VORN_SLPCL_MULTICAST_INTERFACE=" + world("ADDRESS"), "VORN_SLPCL_TIMEOUT_MS=500",
                  "VORN_SLPCL_RETRIES=1", "VORN_SLPCL_MAX_WAIT_MS=4000"});
}

void EndToEndInWorld::send_events_to_daemon(const Device &d)
{
    const std::string i = std::to_string(d.index);
    const std::string answer = ask("setting " + i + " Operation");
    ASSERT_EQ(answer.rfind("ok \"", 0), 0u) << answer;
    std::string operation = sim_unquote(answer.substr(3));
    ASSERT_TRUE(vorn_device_sim_xml_replace(&operation, "vornAddress", event_url())) << operation;
    ASSERT_EQ(ask("setting " + i + " Operation " + sim_quote(operation)), "ok");
}

void EndToEndInWorld::start_slp_agent(const std::vector<std::string> &table)
{
    const std::string file = dir.file("services.table");
    std::string text;
    for (const std::string &line : table)
        text += line + "\n";
    slp_test::write_file(file, text);
    agent = std::make_unique<slp_test::Agent>(std::vector<std::string>{
        "--multicast-interface", world("ADDRESS"), "--port", "427", "--table", file, "--log", dir.file("agent.log")});
    ASSERT_EQ(agent->port(), 427u);
}

std::string EndToEndInWorld::agent_log()
{
    return read_file(dir.file("agent.log"));
}

void EndToEndInWorld::place_file(const std::string &path, const std::string &name, const std::string &bytes)
{
    const std::string folder = world("DOWNLOAD_ROOT") + "/" + path;
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
}

}  // namespace vorn_e2e
