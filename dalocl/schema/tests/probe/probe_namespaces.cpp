/*
 * Defines the probe binding's table of SOAP 1.2, schema and probe namespaces and exports it under
 * a second name, so that both names denote one array.
 */
#include "valt_vornprobe_H.h"

SOAP_NMAC struct Namespace valt_vornprobe__namespaces[] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", NULL, NULL},
    {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding", NULL, NULL},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", NULL},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", NULL},
    {"probe", "urn:vorn-probe", NULL, NULL},
    {NULL, NULL, NULL, NULL}};

// An alias adds no storage, and its target must be defined in this same translation unit.
extern SOAP_NMAC struct Namespace namespaces[sizeof(valt_vornprobe__namespaces) / sizeof(valt_vornprobe__namespaces[0])]
    __attribute__((alias("valt_vornprobe__namespaces")));
