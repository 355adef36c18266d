// A fleet of 1,000 simulated devices in one process on 127.0.1.0/22, asked by the device library for
// their identity: every device answers its own, and the devices given a fault behave as configured;
// and a fleet inside the test world, whose device fetches a download from the world's FTP server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dalocl_test_fixture.h"
#include "sim_program.h"
#include "vorn_test_addresses.h"
#include "vorn_test_world.h"

namespace {

using namespace dalocl_test;

// Clients take the device indexes 0 to 599 and hosts 600 to 999, the order in which the program
// adds them. The expected identity below picks its device type by d < kClients.
constexpr uint32_t kClients = 600;
constexpr uint32_t kHosts = 400;
constexpr uint32_t kDevices = kClients + kHosts;

class Fleet : public LibraryTest {
protected:
    valt_vorn_soapcl_config config() const override { return test_config(8); }
};

// What one identity request returned. The callers write to different elements of a vector that is
// already full size, so they need no lock, and the results are read only after the threads are
// joined.
struct Answer {
    int32_t rc = 1;
    std::string unique_id;
    int64_t ms = 0;
};

TEST_F(Fleet, ThousandDevicesAnswerTheLibrarysIdentityRequestAndFaultyOnesAsConfigured)
{
    // A device port of this process's own (the library's own simulator takes another).
    const int reserved = vorn_test::reserve_port();
    ASSERT_NE(reserved, 0) << "no reserved port was left";
    const std::string port = std::to_string(reserved);
    const std::string control = certs().dir + "/fleet.sock";
    SimProgram fleet({VORN_SIM_PROGRAM, "--cert", certs().device, "--client-ca", certs().ca, "--port", port, "--fleet", "--clients",
                      std::to_string(kClients), "--hosts", std::to_string(kHosts)},
                     control);
    // The program prints this after its last device was added, so the count also proves that no
    // address was refused.
    ASSERT_EQ(fleet.ready_line(), "ready " + std::to_string(kDevices) + "\n");
    ASSERT_TRUE(fleet.ready());

    std::vector<std::string> addresses(kDevices);
    for (uint32_t d = 0; d < kDevices; ++d) {
        const std::string url = fleet.ask("url " + std::to_string(d));
        ASSERT_EQ(url.rfind("ok https://127.0.", 0), 0u) << url;
        addresses[d] = url.substr(11, url.find(':', 11) - 11);
    }
    EXPECT_EQ(addresses.front(), "127.0.1.1");
    // Each /24 gives 254 addresses: three full ones hold 762 devices, and the remaining 238 end at
    // 127.0.4.238.
    EXPECT_EQ(addresses.back(), "127.0.4.238") << "1,000 addresses of 127.0.1.0/22, without .0 and .255";

    // Faults of single devices: unreachable, slow, a chosen fault, a malformed answer.
    constexpr uint32_t kUnreachable = 17, kSlow = 250, kFault = 601, kMalformed = 999;
    // The slow device still has to return VALT_OK below, so this delay must stay under the
    // library's own time limit for a request.
    constexpr int64_t kSlowMs = 1500;
    EXPECT_EQ(fleet.ask("present " + std::to_string(kUnreachable) + " 0"), "ok\n");
    // The kind none leaves the answer itself as it is, so this device is only late and still
    // counts among those that answered.
    EXPECT_EQ(fleet.ask("fault " + std::to_string(kSlow) + " getIdentity none delay=" + std::to_string(kSlowMs)), "ok\n");
    EXPECT_EQ(fleet.ask("fault " + std::to_string(kFault) + " getIdentity fault receiver=1 text=\"identity store busy\""), "ok\n");
    EXPECT_EQ(fleet.ask("fault " + std::to_string(kMalformed) +
                        " getIdentity body text=\"<tamsu:getIdentityResponse><identityParams><uniqueId>x\""),
              "ok\n");

    std::vector<Answer> answers(kDevices);
    // Hands out the device indexes: each next++ gives a different one, so every device is asked
    // once and a thread held up by a slow device does not stop the others. A thread ends when it
    // draws an index past the last device.
    std::atomic<uint32_t> next{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&] {
            for (uint32_t d = next++; d < kDevices; d = next++) {
                const std::string url = "https://" + addresses[d] + ":" + port;
                valt_vorn_dalocl_identity_params identity{};
                const auto start = std::chrono::steady_clock::now();
                answers[d].rc = valt_vorn_dalocl_rpc_get_identity(handle_, url.c_str(), &identity);
                answers[d].ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
                answers[d].unique_id = identity.unique_id;
            }
        });
    }
    for (std::thread &t : callers) {
        t.join();
    }

    uint32_t answered = 0;
    for (uint32_t d = 0; d < kDevices; ++d) {
        SCOPED_TRACE(addresses[d]);
        if (d == kUnreachable) {
            EXPECT_EQ(answers[d].rc, VALT_ERR_TIMEOUT) << "nothing listens there";
        } else if (d == kFault || d == kMalformed) {
            EXPECT_EQ(answers[d].rc, VALT_ERR_FAILURE);
        } else {
            // Worked out in this process from the address and type alone, then compared with what
            // came over the network. Two devices that swapped their answers would show here.
            vorn_device_sim_identity expected;
            ASSERT_EQ(vorn_device_sim_default_identity(addresses[d], d < kClients ? 0 : 1, &expected), VALT_OK);
            EXPECT_EQ(answers[d].rc, VALT_OK);
            EXPECT_EQ(answers[d].unique_id, expected.unique_id);
            answered += answers[d].rc == VALT_OK && answers[d].unique_id == expected.unique_id ? 1 : 0;
        }
    }
    // 997 devices: all but the unreachable one, the one with the chosen fault and the one with the
    // malformed answer. The slow one is included.
    EXPECT_EQ(answered, kDevices - 3);
    EXPECT_GE(answers[kSlow].ms, kSlowMs) << "the slow device answered after its delay";
    // Shows that the failure came from the answer and not from a connection that was never made.
    const std::string log = fleet.ask("log " + std::to_string(kFault));
    EXPECT_NE(log.find(" getIdentity "), std::string::npos) << "the faulty device read the request first: " << log;
    EXPECT_EQ(fleet.ask("quit"), "ok\n");
    EXPECT_EQ(fleet.wait(), 0);
}

}  // namespace

namespace {

// Runs f on a thread of its own inside the network namespace of the file; false when it cannot enter.
bool in_network_of(const std::string &netns_file, const std::function<void()> &f)
{
    // Written by the thread and read after the join, which orders the two accesses.
    bool entered = false;
    std::thread t([&] {
        const int fd = open(netns_file.c_str(), O_RDONLY | O_CLOEXEC);
        // setns moves only the calling thread into the other network. Since that thread ends after
        // f, the test's main thread stays in its own network throughout. The descriptor is not
        // needed once the switch is made.
        entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0) {
            close(fd);
        }
        if (entered) {
            f();
        }
    });
    t.join();
    return entered;
}

void copy_field(char (&field)[VALT_VORN_DALOCL_STRING_SIZE], const std::string &value)
{
    // Taking the field as an array reference keeps its size known here. A value that is too long
    // is cut to fit and still ends in a zero.
    snprintf(field, sizeof field, "%s", value.c_str());
}

// A fleet device inside the test world, told by the library to download firmware from the world's FTP
// server: it fetches the file as the world's FTP user, and the server's log shows the retrieval.
TEST_F(Fleet, DeviceInTheTestWorldFetchesFromTheWorldsFtpServer)
{
    vorn_test::test_world world;
    ASSERT_TRUE(world.started()) << world.error();
    const std::string image = world.get("DOWNLOAD_ROOT") + "/firmware/fleet.bin";
    std::filesystem::create_directories(world.get("DOWNLOAD_ROOT") + "/firmware");
    // 100,000 bytes and "end" make the 100,003 checked below. The stream is a temporary, so the
    // file is closed and complete at the end of this statement, before any device asks for it.
    std::ofstream(image, std::ios::binary) << std::string(100000, 'w') << "end";
    std::string password = vorn_test::test_world::read_file(world.get("FTP_PASSWORD_FILE"));
    // Drops the line end that the password file may have. If only line breaks were found, npos + 1
    // is 0 and the whole string is erased.
    password.erase(password.find_last_not_of("\r\n") + 1);

    // A port from 20000 to 49999 that depends on the process id: id 1000 gives 20000 + 21001 =
    // 41001.
    const std::string port = std::to_string(20000 + (getpid() * 17 + 4001) % 30000);
    SimProgram fleet(world.command({VORN_SIM_PROGRAM, "--cert", certs().device, "--client-ca", certs().ca, "--port", port,
                                    "--fleet", "--clients", "2"}),
                     certs().dir + "/world-fleet.sock");
    ASSERT_EQ(fleet.ready_line(), "ready 2\n");
    ASSERT_TRUE(fleet.ready());
    EXPECT_EQ(fleet.ask("download 1 expected=" + image), "ok\n");

    valt_vorn_dalocl_start_firmware_download_params start{};
    copy_field(start.host, world.get("FTP_HOST"));
    copy_field(start.path, "firmware");
    copy_field(start.filename, "fleet.bin");
    copy_field(start.username, world.get("FTP_USER"));
    copy_field(start.password, password);
    int32_t rc = 1;
    const std::string url = "https://127.0.1.2:" + port;
    // The fleet listens inside the world's network, where this test's main thread cannot reach it.
    // rc keeps its starting value of 1 if the thread never got in.
    ASSERT_TRUE(in_network_of(world.get("NETNS_FILE"), [&] {
        rc = valt_vorn_dalocl_rpc_set_start_firmware_download(handle_, url.c_str(), &start);
    }));
    ASSERT_EQ(rc, VALT_OK);
    // The start command returns before the download is finished, so the test waits here for one
    // download of device 1, up to 20,000 ms.
    ASSERT_EQ(fleet.ask("wait-downloads 1 1 20000"), "ok\n");
    const std::string listed = fleet.ask("downloads 1");
    // finished, 100003 bytes, matched, not stopped, firmware done; no event target to send it to
    EXPECT_NE(listed.find(" startFirmwareDownload 1 100003 1 0 0 -503 \"\"\n"), std::string::npos) << listed;
    const std::string log = vorn_test::test_world::read_file(world.get("FTP_LOG"));
    EXPECT_NE(log.find("LOGIN " + world.get("FTP_USER") + " 127.0.1.2"), std::string::npos) << log;
    EXPECT_NE(log.find("RETR " + world.get("FTP_USER") + " 127.0.1.2 " + image), std::string::npos) << log;
    // The server's log names the user and the file, but the password must not appear in it.
    EXPECT_EQ(log.find(password), std::string::npos);
    EXPECT_EQ(fleet.ask("quit"), "ok\n");
    EXPECT_EQ(fleet.wait(), 0);
}

}  // namespace
