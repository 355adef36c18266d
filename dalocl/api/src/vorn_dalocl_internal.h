// Inner declarations of libvalt_vorn_dalocl shared by its source files: the instance word, the log
// call of the library's module and the bounded string copy of device texts.
#ifndef VORN_DALOCL_INTERNAL_H
#define VORN_DALOCL_INTERNAL_H

#include <cstdint>

#include "valt_vorn_dalocl.h"
#include "valt_vorn_log.h"

#ifdef SOAP_DEBUG
#error "the gSOAP message log writes passwords in clear; never build the library with SOAP_DEBUG"
#endif

#define VORN_DALOCL_LOG(level, code, ...) \
    valt_vorn_log_log_message(VALT_LOG_MODULE_DALOCL, (level), __LINE__, (code), __VA_ARGS__)

// The connection-layer instance of the library; 0 while it is not initialised.  Written by the
// layer during init (atomically) and cleared by a successful reset; every other use reads it with
// vorn_dalocl_current_instance, from whatever thread calls.
extern valt_vorn_soapcl_instance vorn_dalocl_instance;

inline valt_vorn_soapcl_instance vorn_dalocl_current_instance()
{
    return valt_vorn_soapcl_instance_load(&vorn_dalocl_instance);
}

// The connection layer's client handler of the library: runs the client RPC function of rpc_id on
// the context of a client connection (vorn_dalocl_rpc.cpp).
int vorn_dalocl_soapcl_client_handler(struct soap *soap, const char *endpoint, uint32_t rpc_id, void *request,
                                      void *result);

// A text for a log line: received strings may be absent.
inline const char *vorn_dalocl_text(const char *s)
{
    return s ? s : "";
}

#endif
