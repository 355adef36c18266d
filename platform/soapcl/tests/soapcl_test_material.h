/* TLS material of a test process, made at test time by make_test_certs.sh:
 * shared by the connection layer's tests and the tests of the services that
 * run on it. */
#ifndef SOAPCL_TEST_MATERIAL_H
#define SOAPCL_TEST_MATERIAL_H

#include <string>

namespace soapcl_test {

/* ca and rogueca: two authorities (only ca is trusted by the tests); server
 * and client: certificate and key issued by ca; rogue: issued by rogueca;
 * mismatch: server's certificate with client's key; serveronly and nousage:
 * issued by ca for serverAuth only and naming no extended key usage.  pass: the random pass
 * phrase of every key.  log: the log file of the test process. */
struct Material {
    std::string dir, pass, ca, rogueca, server, client, rogue, mismatch, serveronly, nousage, log;
};

/* A fresh directory under TMPDIR (prefix-XXXXXX) with the material, and the
 * log opened on a file in it (the connection layer's module at every level);
 * the directory is removed at the end of the process, after the log is
 * closed, unless SOAPCL_TEST_KEEP is set.  Aborts when it cannot be made. */
Material make_test_material(const char *prefix, const char *log_name);

/* OpenSSL pass phrase callback; data is the NUL-terminated pass phrase. */
int test_pass_cb(char *buf, int size, int rwflag, void *data);

} // namespace soapcl_test

#endif
