/* Filling a TLS context's certificate caches before its first connection. */
#ifndef VORN_TLS_WARM_H
#define VORN_TLS_WARM_H

#include <openssl/ssl.h>

/* OpenSSL fills a certificate's extension and name caches on first use,
 * under that certificate's lock, while readers of a filled cache take none.
 * Calling this once after a context's certificates are loaded, before any
 * connection runs, keeps the threads that share the context from filling
 * the caches of its trusted, own and chain certificates at the same time. */
void vorn_tls_warm_certificate_caches(SSL_CTX *ctx);

#endif
