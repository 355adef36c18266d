/* SOAP connection layer: named instances over the gSOAP run time, each with
 * a pool of TLS client connections that run requests synchronously, TLS
 * server threads that serve accepted connections, and an event queue that
 * hands queued records to the callbacks of the instance's handles.
 *
 * This layer is compiled into each side that uses it (a PIC static archive)
 * and does not link the gSOAP run time: the side supplies its own run time
 * and binding, built with the same `pkg-config --cflags gsoapssl++` macros.
 *
 * Results are 0 or a code of valt_vorn_result.h unless a function says
 * otherwise.  Instance and handle words are opaque and never 0.  Every call
 * may be made from any thread. */
#ifndef VALT_VORN_SOAPCL_H
#define VALT_VORN_SOAPCL_H

#include <stddef.h>
#include <stdint.h>

#include "valt_vorn_result.h"

#ifdef __cplusplus
extern "C" {
#endif

struct soap;
struct Namespace;

typedef uint32_t valt_vorn_soapcl_instance;
typedef uint32_t valt_vorn_soapcl_handle;

#define VALT_VORN_SOAPCL_NAME_SIZE 32 /* instance names: at most 31 characters */
#define VALT_VORN_SOAPCL_PATH_SIZE 256

/* Sizes of one instance.  Every user sets enable_server to 1; 0 makes an
 * instance without server threads (client connections and events only). */
typedef struct valt_vorn_soapcl_config {
    uint32_t async_queue_length;       /* event queue room, 1 .. 65536 */
    uint32_t max_soapcl_handles;       /* open handles at once, 1 .. 1024 */
    uint32_t num_slave_server_threads; /* connections served at once, 1 .. 256 */
    uint32_t num_client_connections;   /* requests run at once, 0 .. 256 */
    uint8_t enable_server;             /* 1: listen on server_port */
    int32_t server_port;               /* 0 .. 65535; 0 takes a free port */
    int32_t server_backlog;            /* 1 .. 65535 */
} valt_vorn_soapcl_config;

/* TLS set-up of an instance's contexts.  Called with a context whose TLS
 * context (soap->ctx) exists; loads what the caller trusts and presents.
 * 0 = ready, else the gSOAP error it set in the context. */
typedef int (*valt_vorn_soapcl_ssl_ctx_cback)(struct soap *soap);

/* With a switch at 1 the contexts of that side are set up by ssl_ctx_cback;
 * with 0 the layer loads the files: keyfile_path holds the certificate (and
 * chain) with its private key, keyfile_password unlocks the key,
 * cacert_file_path holds the authorities that peers must chain to.  Peers
 * are always verified against those authorities (no host-name check); the
 * key must match the certificate.  The pass phrase is never logged and the
 * layer wipes its copy once the key is loaded. */
typedef struct valt_vorn_soapcl_ssl_config {
    uint8_t use_client_ctx_cback;
    uint8_t use_server_ctx_cback;
    valt_vorn_soapcl_ssl_ctx_cback ssl_ctx_cback;
    char keyfile_path[VALT_VORN_SOAPCL_PATH_SIZE];
    char keyfile_password[VALT_VORN_SOAPCL_PATH_SIZE];
    char cacert_file_path[VALT_VORN_SOAPCL_PATH_SIZE];
} valt_vorn_soapcl_ssl_config;

/* Settings beyond the two records, for valt_vorn_soapcl_init_ex.  Zero-fill
 * it: every 0 (or empty text) takes the default named below. */
typedef struct valt_vorn_soapcl_options {
    uint32_t version;                   /* VALT_VORN_SOAPCL_OPTIONS_VERSION */
    char bind_address[64];              /* "" = every address (IPv6 and IPv4) */
    uint32_t connect_timeout_ms;        /* client connect and TLS handshake: 10000 */
    uint32_t send_timeout_ms;           /* client send stall: 30000 */
    uint32_t recv_timeout_ms;           /* client receive stall: 30000 */
    uint32_t server_recv_timeout_ms;    /* time a server connection has to deliver
                                           each request (TLS handshake, header and
                                           body), from its accept or its last
                                           answer: 30000 */
    uint32_t server_send_timeout_ms;    /* answer send stall: 30000 */
    uint32_t server_max_keep_alive;     /* messages per connection: 100 */
    uint32_t max_xml_depth;             /* element nesting: 200 */
    uint32_t max_string_length;         /* characters of one text: 1048576 */
    uint32_t max_occurs;                /* items of one array: 100000 */
    uint32_t max_message_length;        /* bytes of one received message: 16777216 */
    uint8_t server_skip_client_verify;  /* 1: accept clients without a trusted
                                           certificate (logged at init) */
    uint8_t server_require_client_usage; /* 1: a client certificate must name
                                           clientAuth in its extended key usage
                                           (one without that extension is
                                           refused too); 0: only one whose
                                           extension leaves clientAuth out is */
    uint8_t reserved[2];
    uint32_t client_keep_alive_idle_ms; /* a client connection whose peer kept it
                                           open serves the next request to the
                                           same https host and port while idle
                                           up to this long: 0 none (one
                                           connection per request), at most
                                           600000 */
} valt_vorn_soapcl_options;

#define VALT_VORN_SOAPCL_OPTIONS_VERSION 2u

/* Serves one accepted connection (a generated `<prefix>serve`): the context
 * carries the namespace table and the TLS connection.  The layer releases
 * the context's memory after each served message and when it returns. */
typedef int (*valt_vorn_soapcl_serve_function)(struct soap *soap);

/* Runs one request on a client connection: soap is ready (namespaces, TLS,
 * time-outs, limits), endpoint is the caller's URL.  Its result is returned
 * by valt_vorn_soapcl_do_rpc, except that a failure caused by a time-out or
 * an unreachable peer is returned as -504.  What the handler allocates in
 * the context lives until it returns. */
typedef int (*valt_vorn_soapcl_client_handler)(struct soap *soap, const char *endpoint,
                                                uint32_t rpc_id, void *request, void *result);

/* Event callback: user data, the receiving handle, class bit, index, the
 * record and its size.  Runs on the instance's event thread, one event at a
 * time, events in queue order; the record is read-only and is freed by the
 * layer after the last callback returns. */
typedef void (*valt_vorn_soapcl_event_cback)(void *user, uint32_t handle, uint32_t event_class,
                                             uint32_t event_index, void *record,
                                             uint32_t record_size);

/* Called on the caller's thread when a valt_vorn_soapcl_do_rpc of the handle
 * ends: user data, handle, RPC id, the result being returned. */
typedef void (*valt_vorn_soapcl_rpc_cback)(void *user, uint32_t handle, uint32_t rpc_id,
                                           int32_t result);

/* Starts an instance: TLS set-up, client connections, server threads on the
 * port (when enabled), the event thread.  On 0 the new word is stored
 * atomically (release) in *instance; on failure *instance is not written.
 * -502 a null argument (also a null callback a switch asks for, or a null
 * serve function with the server enabled); -501 a value out of range, an
 * empty key or CA file path where the files are used; -503 an instance of
 * that name runs; -507 no memory; -500 TLS set-up, bind or thread start
 * failed (logged). */
int valt_vorn_soapcl_init(const char *name, const valt_vorn_soapcl_config *config,
                          const valt_vorn_soapcl_ssl_config *ssl_config,
                          const struct Namespace *namespaces,
                          valt_vorn_soapcl_serve_function serve,
                          valt_vorn_soapcl_client_handler handler,
                          valt_vorn_soapcl_instance *instance);
/* The same with settings; options may be null (all defaults). */
int valt_vorn_soapcl_init_ex(const char *name, const valt_vorn_soapcl_config *config,
                             const valt_vorn_soapcl_ssl_config *ssl_config,
                             const valt_vorn_soapcl_options *options,
                             const struct Namespace *namespaces,
                             valt_vorn_soapcl_serve_function serve,
                             valt_vorn_soapcl_client_handler handler,
                             valt_vorn_soapcl_instance *instance);
/* Ends the instance: stops accepting, ends the connections being served,
 * waits for running requests and callbacks, closes its handles and frees
 * the events still queued.  -501 for a word that names no instance; -503
 * when called from one of the instance's own threads (a serve function or
 * event callback) or from its client handler. */
int valt_vorn_soapcl_reset(valt_vorn_soapcl_instance instance);

/* Atomic access to an instance word that other threads read. */
static inline valt_vorn_soapcl_instance valt_vorn_soapcl_instance_load(
    const valt_vorn_soapcl_instance *word) {
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}
static inline void valt_vorn_soapcl_instance_store(valt_vorn_soapcl_instance *word,
                                                   valt_vorn_soapcl_instance value) {
    __atomic_store_n(word, value, __ATOMIC_RELEASE);
}

/* Handles: -502 null out; -501 unknown instance or handle; -504 all
 * max_soapcl_handles handles are open.  Close also ends the handle's
 * registrations and waits for a callback of it that is running (unless
 * called from that callback). */
int valt_vorn_soapcl_open(valt_vorn_soapcl_instance instance, valt_vorn_soapcl_handle *handle);
int valt_vorn_soapcl_close(valt_vorn_soapcl_handle handle);

/* Runs the instance's client handler on a free client connection, waiting
 * for one (with keep-alive, preferably the one kept open to the URL's host
 * and port); returns the handler's result (time-outs and unreachable peers as
 * -504).  The request is sent once: a peer that closed a kept connection
 * before it read the request cannot be told from one that carried the
 * request out and closed before answering.  An absent record is null with
 * size 0.  -502 null URL or a null record with a size; -501 unknown handle;
 * -503 the instance has no client connections or is being reset. */
int valt_vorn_soapcl_do_rpc(valt_vorn_soapcl_handle handle, const char *url, uint32_t rpc_id,
                            void *request, uint32_t request_size, void *result,
                            uint32_t result_size);

/* Flags of valt_vorn_soapcl_do_rpc_ex. */
/* The request only reads (running it twice changes nothing): when the kept
 * connection it went out on is found closed by the peer without a byte of
 * the answer, it is run once more on a new connection. */
#define VALT_VORN_SOAPCL_RPC_READ_ONLY 0x1u

/* valt_vorn_soapcl_do_rpc with flags; -501 for a flag not defined above. */
int valt_vorn_soapcl_do_rpc_ex(valt_vorn_soapcl_handle handle, const char *url, uint32_t rpc_id,
                               uint32_t flags, void *request, uint32_t request_size, void *result,
                               uint32_t result_size);

/* One registration per handle; registering again replaces it.  The mask
 * selects event classes.  -502 null callback; -501 unknown handle or mask 0.
 * Deregister waits for a callback of the handle that is running (unless
 * called from that callback). */
int valt_vorn_soapcl_register_event_cback(valt_vorn_soapcl_handle handle, uint32_t mask,
                                          valt_vorn_soapcl_event_cback cback, void *user);
int valt_vorn_soapcl_deregister_event_cback(valt_vorn_soapcl_handle handle);
int valt_vorn_soapcl_register_rpc_cback(valt_vorn_soapcl_handle handle,
                                        valt_vorn_soapcl_rpc_cback cback, void *user);
int valt_vorn_soapcl_deregister_rpc_cback(valt_vorn_soapcl_handle handle);

/* Queues an event record on the instance that owns soap (any of its
 * contexts).  0: the layer owns the record and frees it with
 * valt_rtos_mem_free after delivery.  Otherwise the caller keeps it: -502
 * null context or record; -501 a context of no instance, a class that is
 * not one bit, or size 0; -504 the queue is full; -503 the instance is
 * being reset. */
int valt_vorn_soapcl_server_queue_event(struct soap *soap, uint32_t event_class,
                                        uint32_t event_index, void *record, uint32_t size);

/* Copies the NUL-terminated src with its terminator into dst when it fits in
 * size bytes and returns 0.  Otherwise returns -505 (src too long; dst is
 * left empty) or -502 (null dst) / -505 (size 0).  A null src copies "". */
int valt_vorn_soapcl_copy_rpc_str_to_user(char *dst, const char *src, uint32_t size);

/* Logs the context's fault (module 3, level 1).  -502 for a null context. */
int valt_vorn_soapcl_print_gsoap_fault(struct soap *soap);
/* 1 when the context's fault says that the peer does not know the
 * operation (or the context's own error is the no-method error), else 0. */
int valt_vorn_soapcl_check_gsoap_unrecognized_method(struct soap *soap);

/* Status of an instance; the result is the value (>= 0) or a negative code
 * (-501 unknown instance or item). */
#define VALT_VORN_SOAPCL_STATE_RUNNING 0u        /* 1 while the instance runs */
#define VALT_VORN_SOAPCL_STATE_OPEN_HANDLES 1u
#define VALT_VORN_SOAPCL_STATE_QUEUED_EVENTS 2u
#define VALT_VORN_SOAPCL_STATE_BUSY_CLIENTS 3u   /* client connections in use */
#define VALT_VORN_SOAPCL_STATE_BUSY_SERVERS 4u   /* open server connections */
#define VALT_VORN_SOAPCL_STATE_LOST_EVENTS 5u    /* refused because the queue was full */
int32_t valt_vorn_soapcl_get_status_state(uint32_t instance, uint32_t item);

#define VALT_VORN_SOAPCL_CONFIG_ASYNC_QUEUE_LENGTH 0u
#define VALT_VORN_SOAPCL_CONFIG_MAX_HANDLES 1u
#define VALT_VORN_SOAPCL_CONFIG_SERVER_THREADS 2u
#define VALT_VORN_SOAPCL_CONFIG_CLIENT_CONNECTIONS 3u
#define VALT_VORN_SOAPCL_CONFIG_SERVER_PORT 4u /* the port bound (also when 0 was asked) */
#define VALT_VORN_SOAPCL_CONFIG_SERVER_BACKLOG 5u
/* reserved must be 0. */
int32_t valt_vorn_soapcl_get_status_config(uint32_t instance, uint32_t item, uint32_t reserved);

/* Text of a result code of the system or of a gSOAP error; never null. */
const char *valt_vorn_soapcl_get_error_string(int32_t code, uint32_t reserved);

/* Dumps every message the instance sends and receives to the log (module 3,
 * level 3) while enabled; password elements and authorisation headers are
 * shown as "***".  -501 unknown instance. */
int valt_vorn_soapcl_enable_soap_debug_log(valt_vorn_soapcl_instance instance, uint8_t enable);

#ifdef __cplusplus
}
#endif

#endif
