// Resource limits for every gSOAP context that reads device interface messages. Nothing in the schema
// bounds strings, most arrays or the nesting of unknown elements, and the peers are devices on the
// network, so each context caps what one message may cost. The values leave room for the largest
// legitimate messages: certificates of some tens of KiB, DHCP option values of a few thousand bytes,
// inventories of some hundred entries, nesting below 20 levels.
#ifndef VORN_DALOCL_LIMITS_H
#define VORN_DALOCL_LIMITS_H

#include <stdsoap2.h>

// Deepest element nesting of a message (envelope included); deeper input fails with SOAP_LEVEL.
#define VORN_DALOCL_MAX_LEVEL 64u
// Most items in one array or block; more fail with SOAP_OCCURS.
#define VORN_DALOCL_MAX_OCCURS 8192u
// Longest string value in bytes; longer fails with SOAP_LENGTH.
#define VORN_DALOCL_MAX_LENGTH 262144L
// Largest message in bytes; more fails with SOAP_EOM.
#define VORN_DALOCL_MAX_MESSAGE 4194304ULL

// Applies the limits above to a context (before it reads its first message).
static inline void vorn_dalocl_apply_limits(struct soap *soap)
{
    soap->maxlevel = VORN_DALOCL_MAX_LEVEL;
    soap->maxoccurs = VORN_DALOCL_MAX_OCCURS;
    soap->maxlength = VORN_DALOCL_MAX_LENGTH;
    soap->recv_maxlength = VORN_DALOCL_MAX_MESSAGE;
}

#endif
