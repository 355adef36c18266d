// TLS material of one test process, made at test time with the openssl command (nothing of it is
// kept), and the settings that hand it to the library.
#ifndef DALOCL_TEST_CERTS_H
#define DALOCL_TEST_CERTS_H

#include <string>

namespace dalocl_test {

struct Certs {
    std::string dir;
    std::string pass;       // the pass phrase of the library's keys
    std::string pass_file;  // holds it, mode 0600
    std::string ca, rogueca, inter;
    std::string library, library_crt, library_key, keyfirst, chain, mismatch;
    std::string device, device_crt, device_key, rogue;
};

// Made once per process; the directory is removed when the process exits.
const Certs &certs();

// Writes text to a new file of the directory with that mode; its path.
std::string write_file(const std::string &name, const std::string &text, unsigned mode = 0600);
std::string read_file(const std::string &path);

// The library's four TLS settings; an empty value unsets it.
void set_tls_settings(const std::string &ca, const std::string &cert, const std::string &key,
                      const std::string &pass_file);
// The working set: ca.pem, library.pem with its pass phrase.
void set_default_tls_settings();

}  // namespace dalocl_test

#endif
