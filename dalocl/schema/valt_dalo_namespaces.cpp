// The device interface's namespace table. Written by hand rather than taken from the generator: the
// generator's table has SOAP 1.1 fall-backs, no SOAP-RPC row and no input pattern for tamsu.
// Output uses the first URI of a row; input also accepts the row's pattern ('*' for the year part).
#include "valt_dalo_namespaces.h"

#ifndef VORN_DALO_TAMSU_HOST
#error "VORN_DALO_TAMSU_HOST (host of the tamsu namespace URI) must be defined by the build"
#endif

SOAP_NMAC struct Namespace valt_dalo__namespaces[] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", NULL, NULL},
    {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding", NULL, NULL},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", NULL},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", NULL},
    {"tamsu", "http://" VORN_DALO_TAMSU_HOST "/2006/XMLSchema", "http://" VORN_DALO_TAMSU_HOST "/*/XMLSchema", NULL},
    {"SOAP-RPC", "http://www.w3.org/2003/05/soap-rpc", "http://www.w3.org/*/soap-rpc", NULL},
    {NULL, NULL, NULL, NULL}};

// The gSOAP run time gives every new context the global table "namespaces". Each binding defines that
// name for itself: the library exports it (the shared run time binds to it), a static user keeps it
// hidden in its own executable.
extern SOAP_NMAC struct Namespace namespaces[sizeof(valt_dalo__namespaces) / sizeof(valt_dalo__namespaces[0])]
    __attribute__((alias("valt_dalo__namespaces")));
