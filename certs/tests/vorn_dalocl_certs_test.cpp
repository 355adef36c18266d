// The TLS set-up callback on real TLS contexts: which authorities, certificate, chain and key it
// loads from the settings, and the fault it sets for each way the material can be wrong.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "dalocl_test_certs.h"
#include "valt_dalo_H.h"
#include "valt_vorn_gsoap_internal_certs.h"

namespace {

using dalocl_test::certs;

// A client context as the connection layer makes it before it runs the callback.
class Context {
  public:
    // The callback works on soap->ctx, so a soap context alone is not enough: the TLS context must
    // exist before the callback runs, otherwise it stops at "No TLS context".
    Context() : soap_(soap_new())
    {
        // Without the default CA path the store starts empty, so authorities() counts just what
        // the callback added and not what the machine trusts.
        EXPECT_EQ(SOAP_OK, soap_ssl_client_context(soap_, SOAP_SSL_NO_DEFAULT_CA_PATH | SOAP_SSL_NO_AUTHENTICATION,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr));
    }
    ~Context()
    {
        // gSOAP wants this order: managed C++ objects first, then managed data, then the context
        // itself, on which both earlier calls depend.
        soap_destroy(soap_);
        soap_end(soap_);
        soap_free(soap_);
    }
    // The destructor frees soap_, so a copy would free the same context twice.
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    struct soap *soap() const { return soap_; }
    SSL_CTX *ctx() const { return soap_->ctx; }
    int authorities() const { return sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx()))); }
    // Counts the certificates after the library's own one. The stack still belongs to the context
    // and must not be freed here; it is null when no chain was added, which counts as 0.
    int chain_length() const
    {
        STACK_OF(X509) *chain = nullptr;
        SSL_CTX_get_extra_chain_certs(ctx(), &chain);
        return chain ? sk_X509_num(chain) : 0;
    }
    std::string fault() const { return text(soap_fault_string(soap_)); }
    std::string detail() const { return text(soap_fault_detail(soap_)); }

  private:
    static std::string text(const char *s) { return s ? s : ""; }
    struct soap *soap_;
};

// The four strings are file paths, in the order set_tls_settings takes them. An empty one stands
// for a setting not given: the callback treats unset and empty alike.
struct Case {
    const char *name;
    std::string ca, cert, key, pass;
    int result;          // 0 or 30
    const char *detail;  // part of the fault detail on failure
    // Checked on failure too, as it shows how far the callback got: every file is read before the
    // first authority is added, so a bad setting or file leaves 0, while a certificate or key
    // failure leaves 1.
    int authorities;     // in the store afterwards
    int chain;           // extra chain certificates afterwards
};

TEST(InternalCerts, LoadsOrRefusesTheMaterial)
{
    const dalocl_test::Certs &c = certs();
    const std::string ca = dalocl_test::read_file(c.ca);
    const std::string rogueca = dalocl_test::read_file(c.rogueca);
    const std::string no_blocks = dalocl_test::write_file("ca-none.pem", "no certificate here\n");
    // AAAA decodes to three zero bytes, which are no certificate, so the scan ends there. The
    // valid block behind it is never reached and the store holds 1, not 2.
    const std::string broken_second = dalocl_test::write_file(
        "ca-broken.pem", ca + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n" + rogueca);
    const std::string twice = dalocl_test::write_file("ca-twice.pem", ca + ca);
    const std::string wrong_pass = dalocl_test::write_file("wrong-pass", "not the pass phrase\n");
    // The phrase itself is right; mode 0644 grants read access to group and others, and that alone
    // makes the callback refuse the file.
    const std::string open_pass = dalocl_test::write_file("open-pass", c.pass + "\n", 0644);
    const std::string garbage = dalocl_test::write_file("garbage.pem", "-----BEGIN CERTIFICATE-----\n!!\n");
    const Case cases[] = {
        {"certificate with its key", c.ca, c.library, "", c.pass_file, 0, nullptr, 1, 0},
        {"separate key file", c.ca, c.library_crt, c.library_key, c.pass_file, 0, nullptr, 1, 0},
        {"key before the certificate", c.ca, c.keyfirst, "", c.pass_file, 0, nullptr, 1, 0},
        {"chain after the certificate", c.ca, c.chain, "", c.pass_file, 0, nullptr, 1, 1},
        {"CA text without a block", no_blocks, c.library, "", c.pass_file, 0, nullptr, 0, 0},
        {"second CA block broken", broken_second, c.library, "", c.pass_file, 0, nullptr, 1, 0},
        // the TLS library keeps one copy of a certificate added twice and reports no error
        {"same CA twice", twice, c.library, "", c.pass_file, 0, nullptr, 1, 0},
        {"no private key", c.ca, c.library_crt, "", c.pass_file, 30, "Can't read key file", 1, 0},
        {"wrong pass phrase", c.ca, c.library, "", wrong_pass, 30, "Can't read key file", 1, 0},
        {"no pass phrase", c.ca, c.library, "", "", 30, "Can't read key file", 1, 0},
        {"key of another certificate", c.ca, c.mismatch, "", "", 30, "does not match", 1, 0},
        {"certificate text unreadable", c.ca, garbage, c.library_key, c.pass_file, 30, "Can't read certificate key", 1, 0},
        {"pass phrase file open to others", c.ca, c.library, "", open_pass, 30, "accessible by other users", 0, 0},
        {"no CA setting", "", c.library, "", c.pass_file, 30, "No CA certificate file set", 0, 0},
        {"no certificate setting", c.ca, "", "", c.pass_file, 30, "No certificate file set", 0, 0},
        {"missing file", c.dir + "/absent.pem", c.library, "", c.pass_file, 30, "Can't open", 0, 0},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        dalocl_test::set_tls_settings(t.ca, t.cert, t.key, t.pass);
        // A new context for each row keeps authorities and chain certificates of earlier rows out
        // of the counts.
        Context context;
        const int rc = valt_vorn_gsoap_ssl_add_internal_certs(context.soap());
        EXPECT_EQ(t.result, rc);
        EXPECT_EQ(t.authorities, context.authorities());
        if (t.result == 0) {
            EXPECT_NE(nullptr, SSL_CTX_get0_certificate(context.ctx()));
            EXPECT_EQ(1, SSL_CTX_check_private_key(context.ctx()));
            EXPECT_EQ(t.chain, context.chain_length());
        } else {
            EXPECT_EQ(SOAP_SSL_ERROR, context.soap()->error);
            EXPECT_EQ("SSL error", context.fault());
            EXPECT_NE(std::string::npos, context.detail().find(t.detail)) << context.detail();
        }
        // nothing may point at the wiped pass phrase once the callback is done
        EXPECT_EQ(nullptr, SSL_CTX_get_default_passwd_cb_userdata(context.ctx()));
        // The error queue belongs to the thread and not to the context, so the entries of a
        // refused row would otherwise outlive it.
        ERR_clear_error();
    }
}

TEST(InternalCerts, KeyReadFailureIsQueuedUnderTheModuleName)
{
    const dalocl_test::Certs &c = certs();
    // With no key file set, the key is looked for in the certificate file, which holds none here.
    dalocl_test::set_tls_settings(c.ca, c.library_crt, "", c.pass_file);
    Context context;
    ERR_clear_error();
    ASSERT_EQ(30, valt_vorn_gsoap_ssl_add_internal_certs(context.soap()));
    const char *file = nullptr;
    int line = 0;
    const char *function = nullptr;
    // The last entry is the one to look at: the PEM reader queues its own error first, and the
    // callback adds its entry after it.
    const unsigned long error = ERR_peek_last_error_all(&file, &line, &function, nullptr, nullptr);
    EXPECT_EQ(ERR_LIB_SSL, ERR_GET_LIB(error));
    EXPECT_EQ(ERR_R_PEM_LIB, ERR_GET_REASON(error));
    EXPECT_STREQ("valt_vorn_gsoap_internal_certs", file);
    EXPECT_STREQ("SSL_CTX_use_PrivateKey_file", function);
    // The file and function names point into the queue's entry, so clearing has to wait until they
    // have been compared.
    ERR_clear_error();
}

TEST(InternalCerts, PassPhraseCallbackCutsToTheBuffer)
{
    const std::string pass(2000, 'p');
    char buffer[16];
    // A non-zero fill means that the terminator found later was written by the callback: 16 bytes
    // take 15 characters and the NUL.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(15, valt_vorn_gsoap_ssl_internal_certs_password_cb(buffer, sizeof buffer, 0,
                                                                  const_cast<char *>(pass.c_str())));
    EXPECT_EQ(std::string(15, 'p'), std::string(buffer));
    EXPECT_EQ(4, valt_vorn_gsoap_ssl_internal_certs_password_cb(buffer, sizeof buffer, 1, const_cast<char *>("abcd")));
    EXPECT_STREQ("abcd", buffer);
    EXPECT_EQ(0, valt_vorn_gsoap_ssl_internal_certs_password_cb(buffer, sizeof buffer, 0, nullptr));
    EXPECT_STREQ("", buffer);
    // With size 0 there is no room even for the NUL, so the callback returns before it writes.
    EXPECT_EQ(0, valt_vorn_gsoap_ssl_internal_certs_password_cb(buffer, 0, 0, const_cast<char *>("abcd")));
}

}  // namespace
