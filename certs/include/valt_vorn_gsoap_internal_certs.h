/* TLS set-up of the device interface library's connections: the connection layer calls
 * valt_vorn_gsoap_ssl_add_internal_certs for each TLS context it creates (the client connections
 * and the device event server), and the callback loads the authorities the library trusts, the
 * library's certificate with its chain, and its private key.
 *
 * The material is read, at every call, from files named by these settings of the environment:
 *   VORN_DALOCL_CA_FILE               PEM certificates of the authorities that device certificates
 *                                     must chain to (devices that send events present one too)
 *   VORN_DALOCL_CERT_FILE             PEM: the library's certificate, then its chain; it may also
 *                                     hold the private key
 *   VORN_DALOCL_KEY_FILE              optional: PEM private key (default: taken from the
 *                                     certificate file)
 *   VORN_DALOCL_KEY_PASSPHRASE_FILE   optional: file whose first line unlocks the key; it must be
 *                                     accessible by its owner only
 * Nothing is built in and the pass phrase is never logged; its copies are wiped after use. */
#ifndef VALT_VORN_GSOAP_INTERNAL_CERTS_H
#define VALT_VORN_GSOAP_INTERNAL_CERTS_H

#ifdef __cplusplus
extern "C" {
#endif

struct soap;

#define VALT_VORN_GSOAP_CA_FILE_SETTING "VORN_DALOCL_CA_FILE"
#define VALT_VORN_GSOAP_CERT_FILE_SETTING "VORN_DALOCL_CERT_FILE"
#define VALT_VORN_GSOAP_KEY_FILE_SETTING "VORN_DALOCL_KEY_FILE"
#define VALT_VORN_GSOAP_PASSPHRASE_FILE_SETTING "VORN_DALOCL_KEY_PASSPHRASE_FILE"

/* Loads the material into soap->ctx.  0 when the context is ready, else 30 (the gSOAP TLS error)
 * with a receiver fault set in the context: fault string and detail name the step that failed. */
int valt_vorn_gsoap_ssl_add_internal_certs(struct soap *soap);

/* PEM pass-phrase callback: copies the text given as data into buffer, at most size - 1
 * characters, NUL-terminated, and returns the length copied; the flag is ignored. */
int valt_vorn_gsoap_ssl_internal_certs_password_cb(char *buffer, int size, int rwflag, void *data);

#ifdef __cplusplus
}
#endif

#endif
