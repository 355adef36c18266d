// Namespace table of the vorncore service: handed to the connection layer with the serve function when
// the service's instance is created.
#ifndef VALT_VORNCI_NAMESPACES_H
#define VALT_VORNCI_NAMESPACES_H

#include <stdsoap2.h>

extern SOAP_NMAC struct Namespace valt_vornci__namespaces[];

#endif
