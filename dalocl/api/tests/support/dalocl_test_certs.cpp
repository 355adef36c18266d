/*
 * Prepares the certificate files that the tests share and points the library's TLS settings at
 * them. The first call of certs() creates a temporary directory, runs the certificate script in it
 * and records the paths; later calls return the same object. The directory is removed at normal
 * process exit. The settings are environment variables, so a change holds for the whole process
 * until the next one.
 */
#include "dalocl_test_certs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "valt_vorn_gsoap_internal_certs.h"
#include "vorn_temp_dir.h"

namespace dalocl_test {

namespace {

std::string g_dir;

// Runs through atexit, with the path in g_dir because such a handler takes no arguments.
void remove_dir()
{
    if (!g_dir.empty()) {
        const std::string command = "rm -rf '" + g_dir + "'";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", g_dir.c_str());
    }
}

std::string write_in(const std::string &dir, const std::string &name, const std::string &text, unsigned mode)
{
    // The inner block closes the stream, so the text is flushed before the mode is set and the
    // path returned. chmod applies the mode exactly, whatever the umask.
    const std::string path = dir + "/" + name;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out)
            throw std::runtime_error("cannot write " + path);
    }
    chmod(path.c_str(), mode);
    return path;
}

Certs make()
{
    Certs c;
    c.dir = vorn_test::make_temp_dir("dalocl-certs");
    if (c.dir.empty())
        throw std::runtime_error("mkdtemp failed");
    // Set before the script runs, so that a directory left by a failed script is also removed at
    // exit.
    g_dir = c.dir;
    std::atexit(remove_dir);
    std::random_device random;
    c.pass = "pp-" + std::to_string(random()) + "-" + std::to_string(random());
    // The script inherits the passphrase through the environment, which keeps it off the command
    // line; it is unset afterwards so that later child processes do not receive it.
    setenv("DALOCL_TEST_PASS", c.pass.c_str(), 1);
    const std::string command = std::string("'") + VORN_TEST_CERT_SCRIPT + "' '" + c.dir + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("the test certificate script failed");
    unsetenv("DALOCL_TEST_PASS");
    // the files the script made
    const std::pair<std::string Certs::*, const char *> files[] = {
        {&Certs::ca, "ca.pem"},           {&Certs::rogueca, "rogueca.pem"},   {&Certs::inter, "inter.pem"},
        {&Certs::library, "library.pem"}, {&Certs::library_crt, "library.crt"}, {&Certs::library_key, "library.key"},
        {&Certs::keyfirst, "keyfirst.pem"}, {&Certs::chain, "chain.pem"},     {&Certs::mismatch, "mismatch.pem"},
        {&Certs::device, "device.pem"},   {&Certs::device_crt, "device.crt"}, {&Certs::device_key, "device.key"},
        {&Certs::rogue, "rogue.pem"},
    };
    // Each entry pairs a member pointer with a file name, so the entry for ca sets c.ca to the
    // directory followed by "/ca.pem".
    for (const auto &file : files)
        c.*file.first = c.dir + "/" + file.second;
    c.pass_file = write_in(c.dir, "pass", c.pass + "\n", 0600);
    return c;
}

// An empty value removes the variable, so nothing remains from an earlier test.
void set_or_unset(const char *name, const std::string &value)
{
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
}

}  // namespace

const Certs &certs()
{
    static const Certs c = make();
    return c;
}

// Creates the certificates if no call has yet. An existing file of that name is replaced,
// including one the script made.
std::string write_file(const std::string &name, const std::string &text, unsigned mode)
{
    return write_in(certs().dir, name, text, mode);
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void set_tls_settings(const std::string &ca, const std::string &cert, const std::string &key,
                      const std::string &pass_file)
{
    set_or_unset(VALT_VORN_GSOAP_CA_FILE_SETTING, ca);
    set_or_unset(VALT_VORN_GSOAP_CERT_FILE_SETTING, cert);
    set_or_unset(VALT_VORN_GSOAP_KEY_FILE_SETTING, key);
    set_or_unset(VALT_VORN_GSOAP_PASSPHRASE_FILE_SETTING, pass_file);
}

void set_default_tls_settings()
{
    const Certs &c = certs();
    // The empty key argument unsets the key file setting, leaving only the certificate file named.
    set_tls_settings(c.ca, c.library, "", c.pass_file);
}

}  // namespace dalocl_test
