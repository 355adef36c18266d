/*
 * Makes the TLS files and the log that a test process runs on. A random pass phrase reaches the
 * certificate script through the environment, and the PEM paths are built from fixed names. The
 * log is opened in the same directory, and an exit handler closes it and deletes the tree. A
 * missing directory or a failing script aborts the process.
 */
#include "soapcl_test_material.h"

#include <ftw.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "valt_vorn_log.h"
#include "vorn_temp_dir.h"

namespace soapcl_test {

namespace {

int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

// Each byte gives two hex digits, so 12 bytes add 24 characters to the prefix.
std::string random_text(const char *prefix) {
    unsigned char bytes[12];
    RAND_bytes(bytes, sizeof bytes);
    std::string out(prefix);
    char hex[3];
    for (unsigned char b : bytes) {
        snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
    }
    return out;
}

} // namespace

Material make_test_material(const char *prefix, const char *log_name) {
    Material m;
    m.dir = vorn_test::make_temp_dir(prefix);
    if (m.dir.empty()) {
        abort();
    }
    m.pass = random_text("pp-");
    setenv("SOAPCL_TEST_PASS", m.pass.c_str(), 1);
    const std::string cmd = std::string("sh ") + SOAPCL_CERT_SCRIPT + " " + m.dir;
    const int rc = system(cmd.c_str());
    unsetenv("SOAPCL_TEST_PASS");
    if (rc != 0) {
        fprintf(stderr, "making the test certificates failed\n");
        abort();
    }
    for (auto [field, name] : {std::pair{&m.ca, "ca"}, {&m.rogueca, "rogueca"}, {&m.server, "server"},
                               {&m.client, "client"}, {&m.rogue, "rogue"}, {&m.mismatch, "mismatch"},
                               {&m.serveronly, "serveronly"}, {&m.nousage, "nousage"}}) {
        *field = m.dir + "/" + name + ".pem";
    }
    m.log = m.dir + "/" + log_name;
    static std::string log_file = m.log;
    valt_vorn_log_config log = {};
    log.version = VALT_LOG_CONFIG_VERSION;
    log.file_name = log_file.c_str();
    valt_vorn_log_init(&log);
    valt_vorn_log_set_level(VALT_LOG_MODULE_SOAPCL, VALT_LOG_DEBUG + 1);
    // atexit takes a plain function pointer, so the handler can capture nothing and needs the path
    // in static storage.
    static std::string keep_dir = m.dir;
    if (getenv("SOAPCL_TEST_KEEP") != nullptr) { /* to read the log after a run */
        fprintf(stderr, "test material and log in %s\n", keep_dir.c_str());
        return m;
    }
    atexit([] {
        valt_vorn_log_reset();
        // Depth first, since remove() deletes a directory only when it is empty; symbolic links
        // are not followed.
        nftw(keep_dir.c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS);
    });
    return m;
}

// A phrase longer than size - 1 bytes is cut; the returned length leaves out the NUL.
int test_pass_cb(char *buf, int size, int, void *data) {
    const char *pass = static_cast<const char *>(data);
    const int n = static_cast<int>(strnlen(pass, static_cast<size_t>(size - 1)));
    memcpy(buf, pass, static_cast<size_t>(n));
    buf[n] = '\0';
    return n;
}

} // namespace soapcl_test
