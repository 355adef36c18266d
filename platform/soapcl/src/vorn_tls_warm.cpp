/*
 * Makes OpenSSL work out the lazily computed data of a context's store certificates, own
 * certificate and chain ahead of their use.
 */
#include "vorn_tls_warm.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

void warm_caches(X509 *cert) {
    if (cert != nullptr) {
        // Purpose -1 tests no purpose but still parses and caches the extensions.
        X509_check_purpose(cert, -1, 0);
        X509_subject_name_hash(cert);
        X509_issuer_name_hash(cert);
    }
}

} // namespace

void vorn_tls_warm_certificate_caches(SSL_CTX *ctx) {
    STACK_OF(X509) *trusted = X509_STORE_get1_all_certs(SSL_CTX_get_cert_store(ctx));
    for (int i = 0; i < sk_X509_num(trusted); ++i) {
        warm_caches(sk_X509_value(trusted, i));
    }
    // The get1 list holds its own references; the get0 results below are borrowed and not freed.
    sk_X509_pop_free(trusted, X509_free);
    warm_caches(SSL_CTX_get0_certificate(ctx));
    STACK_OF(X509) *chain = nullptr;
    SSL_CTX_get0_chain_certs(ctx, &chain);
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        warm_caches(sk_X509_value(chain, i));
    }
}
