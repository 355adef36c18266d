/*
 * Moves a test's thread into a private network world, points the daemon's download settings at
 * that world's FTP server, and reads the server's log to confirm what devices fetched. Entering
 * comes first, because it fills the download root and password that the file writer and the log
 * check build on. Leaving reverses it, and the world's value getters then return empty strings.
 */
#include "vorn_core_download_test_world.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "vorn_core_test.h"

namespace download_test {

namespace fs = std::filesystem;
using vorn_db_test::Param;

bool network_namespace::enter(const std::string &file)
{
    // A network namespace belongs to a thread, not the process: only the caller moves, and threads
    // it creates afterwards inherit the new one.
    saved_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // The way back is checked before setns, so the thread never moves without a descriptor to
    // return by.
    const bool entered = saved_ >= 0 && fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0)
        close(fd);
    return entered;
}

network_namespace::~network_namespace()
{
    if (saved_ >= 0) {
        // Acts on whichever thread runs the destructor, so the object must be destroyed on the
        // thread that entered.
        EXPECT_EQ(setns(saved_, CLONE_NEWNET), 0);
        close(saved_);
    }
}

void ftp_world::enter(vorn_db_test::Connection &db, const download_section &section)
{
    vorn_test::test_world_options options;
    options.relay_database = true;
    world_ = std::make_unique<vorn_test::test_world>(options);
    ASSERT_TRUE(world_->started()) << world_->error();
    ftp_password = vorn_test::test_world::read_file(world_->get("FTP_PASSWORD_FILE"));
    // "abc\n" is cut from index 3; with nothing but line ends, npos + 1 wraps to 0 and the whole
    // string goes, which the next check catches.
    ftp_password.erase(ftp_password.find_last_not_of("\r\n") + 1);
    ASSERT_FALSE(ftp_password.empty());
    root = world_->get("DOWNLOAD_ROOT");

    // everything that talks to the network from here on runs inside the world
    inside_ = std::make_unique<network_namespace>();
    ASSERT_TRUE(inside_->enter(world_->get("NETNS_FILE")));

    const std::vector<std::pair<std::string, std::string>> rows = {
        {"max_simultaneous_updates", section.max_simultaneous_updates},
        {"download_timeout", section.download_timeout},
        {"max_retries", section.max_retries},
        {"target_lifetime", section.target_lifetime},
        {"download_local_root", root},
        {"download_ftp_root", section.ftp_root},
        {"download_ftp_username", world_->get("FTP_USER")},
        {"download_ftp_password", ftp_password},
    };
    // UPDATE adds no rows, so the section must already exist in the table.
    for (const auto &row : rows)
        ASSERT_TRUE(vorn_core_test::sql(db, "UPDATE core_configuration SET value = ? WHERE core_manager_id = 6 AND name = ?",
                                        {Param::of(row.second), Param::of(row.first)}));
}

void ftp_world::leave()
{
    // The thread returns before the world it stands in is torn down; the members' declaration
    // order gives the destructor the same sequence.
    inside_.reset();
    world_.reset();
}

void ftp_world::report_to_daemon(vorn_db_test::Connection &db, vorn_device_sim *sim, uint32_t device)
{
    // The port is looked up for the first device only; later ones reuse the stored URL.
    if (event_url.empty()) {
        const std::string port =
            db.scalar("SELECT value FROM core_configuration WHERE core_manager_id = 0 AND name = 'dalocl_server.port'")
                .value_or("");
        ASSERT_FALSE(port.empty());
        event_url = "https://127.0.0.1:" + port;
    }
    std::string operation;
    ASSERT_EQ(vorn_device_sim_get_setting(sim, device, "Operation", &operation), VALT_OK);
    ASSERT_TRUE(vorn_device_sim_xml_replace(&operation, "vornAddress", event_url));
    ASSERT_EQ(vorn_device_sim_set_setting(sim, device, "Operation", operation), VALT_OK);
}

void ftp_world::put_file(const std::string &path, const std::string &name, const std::string &bytes) const
{
    fs::create_directories(root + "/" + path);
    // Replaces an existing file; the temporary stream closes at the end of the statement, so the
    // bytes are written out on return.
    std::ofstream(root + "/" + path + "/" + name, std::ios::binary) << bytes;
}

std::string ftp_world::get(const std::string &name) const
{
    return world_ ? world_->get(name) : "";
}

std::string ftp_world::dir() const
{
    return world_ ? world_->dir() : "";
}

std::string ftp_world::ftp_log() const
{
    return vorn_test::test_world::read_file(get("FTP_LOG"));
}

bool ftp_world::retrieved(const std::string &address, const std::string &path, const std::string &name) const
{
    // One reading of the log serves both searches, which don't check that the login precedes the
    // retrieval.
    const std::string log = ftp_log(), user = get("FTP_USER");
    return log.find("LOGIN " + user + " " + address) != std::string::npos &&
           log.find("RETR " + user + " " + address + " " + root + "/" + path + "/" + name) != std::string::npos;
}

std::string logo_bytes()
{
    // A row is 48 bytes, already a multiple of 4 as BMP requires, so it needs no padding; size is
    // 54 + 48 * 8 = 438.
    const uint32_t width = 16, height = 8, row = width * 3, size = 54 + row * height;
    std::string bmp(size, '\0');
    // Stores the low byte first: 438 (0x1b6) in 4 bytes becomes b6 01 00 00.
    auto put = [&](size_t at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            bmp[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put(2, size, 4);
    // Pixels start after the 14-byte file header and 40-byte info header; fields left zero mean
    // uncompressed, and zero pixels are black.
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, width, 4);
    put(22, height, 4);
    put(26, 1, 2);
    put(28, 24, 2);
    return bmp;
}

} // namespace download_test
