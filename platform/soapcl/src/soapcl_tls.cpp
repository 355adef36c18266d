/* TLS set-up of an instance's master contexts.  Peers are verified against
 * the configured authorities only (never the system's), without a host-name
 * check: devices are reached by address. */
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string.h>

#include "soapcl_internal.h"
#include "vorn_tls_warm.h"

namespace soapcl {

namespace {

/* Installed before the set-up callback runs: an encrypted key that the
 * callback loads without its own pass phrase fails instead of prompting on
 * a terminal. */
int no_pass_phrase(char *, int, int, void *) { return 0; }

/* The pass phrase copy lives only for the set-up and is wiped after. */
struct Secret {
    char text[VALT_VORN_SOAPCL_PATH_SIZE];
    explicit Secret(const char *from) {
        const size_t n = strnlen(from, sizeof text - 1);
        memcpy(text, from, n);
        text[n] = '\0';
    }
    ~Secret() { OPENSSL_cleanse(text, sizeof text); }
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
};

/* A client certificate that does not name clientAuth among its extended key
 * usages is refused, also one without that extension (which the purpose
 * check alone lets through as good for anything).  gSOAP's own callback,
 * replaced here, only passes OpenSSL's verdict on. */
int verify_client_usage(int ok, X509_STORE_CTX *store) {
    if (ok != 1 || X509_STORE_CTX_get_error_depth(store) != 0) {
        return ok;
    }
    X509 *cert = X509_STORE_CTX_get_current_cert(store);
    if (cert != nullptr && (X509_get_extension_flags(cert) & EXFLAG_XKUSAGE) != 0 &&
        (X509_get_extended_key_usage(cert) & XKU_SSL_CLIENT) != 0) {
        return 1;
    }
    X509_STORE_CTX_set_error(store, X509_V_ERR_INVALID_PURPOSE);
    return 0;
}

std::string bounded(const char *field) { return std::string(field, strnlen(field, VALT_VORN_SOAPCL_PATH_SIZE)); }

int fail(Instance &inst, bool server, const char *what, struct soap *soap) {
    const char *side = server ? "server" : "client";
    if (soap != nullptr && soap->error != SOAP_OK) {
        SOAPCL_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "soapcl %s: %s TLS set-up failed: %s (%s)",
                   inst.name.c_str(), side, what, fault_text(soap).c_str());
    } else {
        SOAPCL_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "soapcl %s: %s TLS set-up failed: %s",
                   inst.name.c_str(), side, what);
    }
    ERR_clear_error();
    return VALT_ERR_FAILURE;
}

} // namespace

int setup_tls(Instance &inst, const valt_vorn_soapcl_ssl_config &ssl, struct soap *master,
              bool server) {
    const bool use_cback = server ? ssl.use_server_ctx_cback != 0 : ssl.use_client_ctx_cback != 0;
    const bool verify = !server || inst.settings.verify_clients;
    unsigned short flags = SOAP_SSL_NO_DEFAULT_CA_PATH;
    if (server) {
        flags |= verify ? SOAP_SSL_REQUIRE_CLIENT_AUTHENTICATION : 0;
    } else {
        flags |= SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION | SOAP_SSL_SKIP_HOST_CHECK;
    }
    const std::string keyfile = bounded(ssl.keyfile_path);
    const std::string cafile = bounded(ssl.cacert_file_path);
    Secret pass(ssl.keyfile_password);
    const char *sid = inst.name.c_str();

    int rc;
    if (use_cback) {
        rc = server ? soap_ssl_server_context(master, flags, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, sid)
                    : soap_ssl_client_context(master, flags, nullptr, nullptr, nullptr, nullptr,
                                              nullptr);
    } else {
        /* never a null pass phrase: gSOAP then installs no callback and an
         * encrypted key would be asked for on a terminal */
        const char *key = keyfile.empty() ? nullptr : keyfile.c_str();
        const char *ca = cafile.empty() ? nullptr : cafile.c_str();
        rc = server ? soap_ssl_server_context(master, flags, key, pass.text, ca, nullptr, nullptr,
                                              nullptr, sid)
                    : soap_ssl_client_context(master, flags, key, pass.text, ca, nullptr, nullptr);
    }
    SSL_CTX *ctx = master->ctx;
    if (ctx != nullptr) {
        /* gSOAP keeps a pointer to the pass phrase in both places */
        SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
        SSL_CTX_set_default_passwd_cb(ctx, no_pass_phrase);
    }
    master->password = nullptr;
    if (rc != SOAP_OK) {
        return fail(inst, server, use_cback ? "TLS context" : "loading the key and CA files", master);
    }
    if (ctx == nullptr) {
        return fail(inst, server, "no TLS context", nullptr);
    }
    if (use_cback) {
        rc = ssl.ssl_ctx_cback(master);
        /* the callback's pass phrase is not needed once its key is in */
        SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
        SSL_CTX_set_default_passwd_cb(ctx, no_pass_phrase);
        if (rc != SOAP_OK) {
            if (master->error == SOAP_OK) {
                master->error = rc;
            }
            return fail(inst, server, "the set-up callback refused", master);
        }
    }
    if (SSL_CTX_get0_certificate(ctx) == nullptr) {
        if (server) {
            return fail(inst, server, "no certificate", nullptr);
        }
    } else if (SSL_CTX_check_private_key(ctx) != 1) {
        return fail(inst, server, "the private key does not match the certificate", nullptr);
    }
    if (verify) {
        X509_STORE *store = SSL_CTX_get_cert_store(ctx);
        if (store == nullptr || sk_X509_OBJECT_num(X509_STORE_get0_objects(store)) <= 0) {
            return fail(inst, server, "no CA certificate to verify peers with", nullptr);
        }
        const int mode = SSL_VERIFY_PEER | (server ? SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0);
        const bool usage_named = server && inst.settings.require_client_usage;
        SSL_CTX_set_verify(ctx, mode, usage_named ? verify_client_usage : SSL_CTX_get_verify_callback(ctx));
        /* the peer's certificate must allow the end it takes: a client's
         * clientAuth, a server's serverAuth, where it names usages at all */
        SSL_CTX_set_purpose(ctx, server ? X509_PURPOSE_SSL_CLIENT : X509_PURPOSE_SSL_SERVER);
    } else {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        SOAPCL_LOG(VALT_LOG_INFO, 0,
                   "soapcl %s: server accepts clients without verifying their certificates",
                   inst.name.c_str());
    }
    if (!server) {
        /* gSOAP turns session tickets off in every context it makes: a client
         * that offers none resumes only with a peer that keeps a session
         * cache, and never with one that resumes by tickets alone */
        SSL_CTX_clear_options(ctx, SSL_OP_NO_TICKET);
    }
    vorn_tls_warm_certificate_caches(ctx);
    ERR_clear_error();
    return VALT_OK;
}

} // namespace soapcl
