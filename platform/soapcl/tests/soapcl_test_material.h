/* TLS material of a test process, made at test time by make_test_certs.sh:
 * shared by the connection layer's tests and the tests of the services that
 * run on it. */
#ifndef SOAPCL_TEST_MATERIAL_H
#define SOAPCL_TEST_MATERIAL_H

#include <string>

namespace soapcl_test {

struct MaterialDir {
    std::string dir;  /* ca, rogueca, server, client, rogue, mismatch (.pem) */
    std::string pass; /* the pass phrase of every key, random */
};

/* A fresh directory under TMPDIR (prefix-XXXXXX) with the material; it is
 * removed at the end of the process, after the log is closed (the tests log
 * into it), unless SOAPCL_TEST_KEEP is set.  Aborts when it cannot be made. */
MaterialDir make_test_material(const char *prefix);

} // namespace soapcl_test

#endif
