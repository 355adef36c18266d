// Downloads for real inside a test world, the pieces the tests of the download manager and of the
// managers that wait for its downloads share: the world with the private database relayed, the
// test's thread inside it (so that the simulator and the system it starts run there too), the
// "Download Manager" section pointing at the world's FTP server, files under its download root,
// devices that report to the daemon's event server, and what the FTP server logged.
#pragma once

#include <memory>
#include <string>

#include "vorn_db_test.h"
#include "vorn_device_sim.h"
#include "vorn_test_world.h"

namespace download_test {

// The numbers of the "Download Manager" section.
struct download_section {
    std::string max_simultaneous_updates = "10";
    std::string download_timeout = "600";
    std::string max_retries = "3";
    std::string target_lifetime = "604800";
    std::string ftp_root = ""; // download_ftp_root: the FTP directory the paths are under
};

// The calling thread inside another network namespace, and back at the end.
class network_namespace {
public:
    network_namespace() = default;
    network_namespace(const network_namespace &) = delete;
    network_namespace &operator=(const network_namespace &) = delete;
    bool enter(const std::string &file);
    ~network_namespace();

private:
    int saved_ = -1;
};

class ftp_world {
public:
    // Starts the world, enters it and writes the section with the world's FTP user and password and
    // its download root.  Called under ASSERT_NO_FATAL_FAILURE before the simulator and the system
    // start; needs root (the caller skips without).
    void enter(vorn_db_test::Connection &db, const download_section &section);
    // Back outside, the world stopped with everything it started; the destructor does it too.
    void leave();

    // The device sends its events to the daemon's event server (whose port the test's preparation
    // chose).  Called under ASSERT_NO_FATAL_FAILURE once the simulator runs.
    void report_to_daemon(vorn_db_test::Connection &db, vorn_device_sim *sim, uint32_t device);
    // Writes a file at <download root>/<path>/<name>.
    void put_file(const std::string &path, const std::string &name, const std::string &bytes) const;

    // A value of the world (see vorn_test::test_world::get).
    std::string get(const std::string &name) const;
    // The world's directory (its records of what it started under pids/).
    std::string dir() const;
    std::string ftp_log() const;
    // Whether the FTP log shows the device at the address logged in as the world's user and
    // retrieving <download root>/<path>/<name>.
    bool retrieved(const std::string &address, const std::string &path, const std::string &name) const;

    std::string root;         // the download root, as the section names it
    std::string ftp_password; // which the daemon's log must never show
    std::string event_url;    // of the daemon's event server, once a device reports to it

private:
    std::unique_ptr<vorn_test::test_world> world_;
    std::unique_ptr<network_namespace> inside_;
};

// A 24-bit OSD logo of 16 x 8 pixels.
std::string logo_bytes();

} // namespace download_test
