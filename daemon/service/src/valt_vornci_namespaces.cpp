// The vorncore namespace table. Written by hand rather than taken from the generator: the generator's
// table has SOAP 1.1 fall-backs and no SOAP-RPC row. Output uses the first URI of a row; input also
// accepts the row's pattern ('*' for the year part). The vorncore row accepts only its exact name.
#include "valt_vornci_namespaces.h"

#ifndef VORN_VORNCORE_HOST
#error "VORN_VORNCORE_HOST (host of the vorncore namespace URI) must be defined by the build"
#endif

SOAP_NMAC struct Namespace valt_vornci__namespaces[] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", NULL, NULL},
    {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding", NULL, NULL},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", NULL},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", NULL},
    {"vorncore", "http://" VORN_VORNCORE_HOST "/2006/vorncore/XMLSchema", NULL, NULL},
    {"SOAP-RPC", "http://www.w3.org/2003/05/soap-rpc", "http://www.w3.org/*/soap-rpc", NULL},
    {NULL, NULL, NULL, NULL}};

// The gSOAP run time gives every new context the global table "namespaces". The daemon defines that
// name for its own static run time and keeps it hidden, as it keeps the whole binding.
extern SOAP_NMAC struct Namespace namespaces[sizeof(valt_vornci__namespaces) / sizeof(valt_vornci__namespaces[0])]
    __attribute__((alias("valt_vornci__namespaces")));
