#include "soapcl_test_material.h"

#include <ftw.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

#include "valt_vorn_log.h"

namespace soapcl_test {

namespace {

int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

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

MaterialDir make_test_material(const char *prefix) {
    MaterialDir m;
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        abort();
    }
    m.dir = templ;
    m.pass = random_text("pp-");
    setenv("SOAPCL_TEST_PASS", m.pass.c_str(), 1);
    const std::string cmd = std::string("sh ") + SOAPCL_CERT_SCRIPT + " " + m.dir;
    const int rc = system(cmd.c_str());
    unsetenv("SOAPCL_TEST_PASS");
    if (rc != 0) {
        fprintf(stderr, "making the test certificates failed\n");
        abort();
    }
    static std::string keep_dir = m.dir;
    if (getenv("SOAPCL_TEST_KEEP") != nullptr) { /* to read the log after a run */
        fprintf(stderr, "test material and log in %s\n", keep_dir.c_str());
        return m;
    }
    atexit([] {
        valt_vorn_log_reset();
        nftw(keep_dir.c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS);
    });
    return m;
}

} // namespace soapcl_test
