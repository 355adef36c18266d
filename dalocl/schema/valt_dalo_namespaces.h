// Namespace table of the device interface binding: handed to the connection layer for every context
// of the library (client connections and the event server).
#ifndef VALT_DALO_NAMESPACES_H
#define VALT_DALO_NAMESPACES_H

#include <stdsoap2.h>

extern SOAP_NMAC struct Namespace valt_dalo__namespaces[];

#endif
