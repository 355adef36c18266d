// TLS set-up of the device interface library's connections: trusted authorities, the library's
// certificate with its chain, and its private key, from the files the library's settings name.
#include "valt_vorn_gsoap_internal_certs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <stdsoap2.h>

#ifdef SOAP_DEBUG
#error "the gSOAP message log writes passwords in clear; never build the library with SOAP_DEBUG"
#endif

namespace {

// The source module named in the TLS library's error queue.
const char kModule[] = "valt_vorn_gsoap_internal_certs";
const char kSslError[] = "SSL error";
const char kBeginCertificate[] = "-----BEGIN CERTIFICATE-----";
const char kEndCertificate[] = "-----END CERTIFICATE-----";
// Largest settings file read.
constexpr off_t kMaxFileSize = 1 << 20;

// Text that is wiped when it goes.
class Secret {
  public:
    Secret() = default;
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    ~Secret() { wipe(); }
    std::string &text() { return text_; }
    void wipe()
    {
        if (!text_.empty())
            OPENSSL_cleanse(&text_[0], text_.size());
        text_.clear();
    }

  private:
    std::string text_;
};

struct BioFree {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

int fail(struct soap *soap, const char *fault, const char *detail)
{
    soap_receiver_fault(soap, fault, detail);
    soap->error = SOAP_SSL_ERROR;
    return SOAP_SSL_ERROR;
}

// Records a failed loading step in the TLS library's error queue under this module's name.
void put_error(const char *step, int reason)
{
    ERR_new();
    ERR_set_debug(kModule, __LINE__, step);
    ERR_set_error(ERR_LIB_SSL, reason, nullptr);
}

// Reads a whole settings file into out; nullptr, or the detail of the failure.  A file that holds a
// secret must be a regular file accessible by its owner only.
const char *read_file(const char *path, std::string &out, bool secret)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return "Can't open a TLS settings file";
    struct stat st {};
    const char *detail = nullptr;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        detail = "A TLS settings file is not a regular file";
    else if (st.st_size > kMaxFileSize)
        detail = "A TLS settings file is too large";
    else if (secret && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        detail = "The pass phrase file is accessible by other users";
    if (!detail) {
        out.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = read(fd, &out[done], out.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        if (done != out.size())
            detail = "Can't read a TLS settings file";
    }
    close(fd);
    return detail;
}

// The material of one call.
struct Material {
    std::string ca;
    std::string certificate;
    std::string key_file; // empty: the key is in the certificate text
    Secret pass;

    const std::string &key() const { return key_file.empty() ? certificate : key_file; }
};

// nullptr, or the detail of the first setting that cannot be obtained.
const char *obtain(Material &m)
{
    const char *ca = std::getenv(VALT_VORN_GSOAP_CA_FILE_SETTING);
    const char *certificate = std::getenv(VALT_VORN_GSOAP_CERT_FILE_SETTING);
    const char *key = std::getenv(VALT_VORN_GSOAP_KEY_FILE_SETTING);
    const char *pass = std::getenv(VALT_VORN_GSOAP_PASSPHRASE_FILE_SETTING);
    if (!ca || !*ca)
        return "No CA certificate file set (" VALT_VORN_GSOAP_CA_FILE_SETTING ")";
    if (!certificate || !*certificate)
        return "No certificate file set (" VALT_VORN_GSOAP_CERT_FILE_SETTING ")";
    const char *detail = read_file(ca, m.ca, false);
    if (!detail)
        detail = read_file(certificate, m.certificate, false);
    if (!detail && key && *key)
        detail = read_file(key, m.key_file, false);
    if (!detail && pass && *pass) {
        detail = read_file(pass, m.pass.text(), true);
        std::string &text = m.pass.text();
        const size_t line_end = text.find_first_of("\r\n");
        if (line_end != std::string::npos) {
            OPENSSL_cleanse(&text[line_end], text.size() - line_end);
            text.resize(line_end);
        }
    }
    return detail;
}

// Adds every certificate block of the CA text to the context's store, in order; a block that
// cannot be decoded or parsed ends the scan (those before it stay).  SOAP_OK or the fault's code.
int add_authorities(struct soap *soap, SSL_CTX *ctx, const std::string &ca)
{
    X509_STORE *store = SSL_CTX_get_cert_store(ctx);
    std::vector<char> der;
    std::string block;
    size_t pos = 0;
    for (;;) {
        const size_t begin = ca.find(kBeginCertificate, pos);
        if (begin == std::string::npos)
            break;
        const size_t start = begin + sizeof kBeginCertificate - 1;
        const size_t end = ca.find(kEndCertificate, start);
        if (end == std::string::npos)
            break;
        block.assign(ca, start, end - start);
        const size_t room = (block.size() + 3) / 4 * 3;
        if (der.size() < room)
            der.resize(room);
        int length = 0;
        if (!soap_base642s(soap, block.c_str(), der.data(), der.size(), &length)) {
            soap->error = SOAP_OK;
            break;
        }
        const unsigned char *p = reinterpret_cast<const unsigned char *>(der.data());
        X509 *certificate = d2i_X509(nullptr, &p, length);
        if (!certificate)
            break;
        const int added = X509_STORE_add_cert(store, certificate);
        // the server side names its authorities to the devices that connect
        if (added)
            SSL_CTX_add_client_CA(ctx, certificate);
        X509_free(certificate);
        if (!added)
            return fail(soap, soap_ssl_error(soap, 0, SSL_ERROR_SSL),
                        "SSL add certificate failed in valt_vorn_gsoap_ssl_client_context_internal_certs()");
        pos = end + sizeof kEndCertificate - 1;
    }
    ERR_clear_error();
    return SOAP_OK;
}

// The context's certificate and its chain from the certificate text, the way the TLS library
// reads a certificate chain file.
bool use_certificate_chain(SSL_CTX *ctx, const std::string &text)
{
    static const char kStep[] = "SSL_CTX_use_certificate_chain_file";
    Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) {
        put_error(kStep, ERR_R_BUF_LIB);
        return false;
    }
    X509 *certificate = PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr);
    if (!certificate) {
        put_error(kStep, ERR_R_PEM_LIB);
        return false;
    }
    const int used = SSL_CTX_use_certificate(ctx, certificate);
    X509_free(certificate);
    if (!used || ERR_peek_error() != 0)
        return false;
    SSL_CTX_clear_extra_chain_certs(ctx);
    while (X509 *chain = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        if (!SSL_CTX_add_extra_chain_cert(ctx, chain)) {
            X509_free(chain);
            return false;
        }
    }
    const unsigned long last = ERR_peek_last_error();
    if (ERR_GET_LIB(last) != ERR_LIB_PEM || ERR_GET_REASON(last) != PEM_R_NO_START_LINE)
        return false;
    ERR_clear_error();
    return true;
}

const char kKeyUnreadable[] = "Can't read key file";
// A key of another certificate would only fail later, in every handshake.
const char kKeyMismatch[] = "The private key does not match the certificate";

// The first private key of the key text, unlocked with the pass phrase, as the context's key;
// nullptr, or the fault detail.
const char *use_private_key(SSL_CTX *ctx, const std::string &text, Secret &pass)
{
    static const char kStep[] = "SSL_CTX_use_PrivateKey_file";
    SSL_CTX_set_default_passwd_cb(ctx, valt_vorn_gsoap_ssl_internal_certs_password_cb);
    SSL_CTX_set_default_passwd_cb_userdata(ctx, const_cast<char *>(pass.text().c_str()));
    const char *detail = kKeyUnreadable;
    Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) {
        put_error(kStep, ERR_R_BUF_LIB);
    } else if (EVP_PKEY *key = PEM_read_bio_PrivateKey(bio.get(), nullptr, SSL_CTX_get_default_passwd_cb(ctx),
                                                        SSL_CTX_get_default_passwd_cb_userdata(ctx))) {
        if (X509_check_private_key(SSL_CTX_get0_certificate(ctx), key) != 1)
            detail = kKeyMismatch;
        else if (SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1)
            detail = nullptr;
        EVP_PKEY_free(key);
    } else {
        put_error(kStep, ERR_R_PEM_LIB);
    }
    // the pass phrase is wiped on return: nothing may point at it afterwards
    SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
    return detail;
}

}  // namespace

extern "C" {

int valt_vorn_gsoap_ssl_internal_certs_password_cb(char *buffer, int size, int, void *data)
{
    if (!buffer || size <= 0)
        return 0;
    const char *pass = data ? static_cast<const char *>(data) : "";
    const size_t length = strnlen(pass, static_cast<size_t>(size) - 1);
    std::memcpy(buffer, pass, length);
    buffer[length] = '\0';
    return static_cast<int>(length);
}

int valt_vorn_gsoap_ssl_add_internal_certs(struct soap *soap)
{
    if (!soap)
        return SOAP_SSL_ERROR;
    SSL_CTX *ctx = soap->ctx;
    if (!ctx)
        return fail(soap, kSslError, "No TLS context");
    Material material;
    if (const char *detail = obtain(material))
        return fail(soap, kSslError, detail);
    const int rc = add_authorities(soap, ctx, material.ca);
    if (rc != SOAP_OK)
        return rc;
    if (!use_certificate_chain(ctx, material.certificate))
        return fail(soap, kSslError, "Can't read certificate key");
    if (const char *detail = use_private_key(ctx, material.key(), material.pass))
        return fail(soap, kSslError, detail);
    ERR_clear_error();
    return SOAP_OK;
}

}  // extern "C"
