/* The vorncore service of the daemon: the SOAP 1.2 interface through which
 * the web front end drives the managers.  The generated binding (serve
 * function valt_vornci__serve, namespace table valt_vornci__namespaces) is
 * linked into the daemon only, hidden; the operation handlers vorncore__<op>
 * are the generated service functions.
 *
 * Results are 0 or a code of valt_vorn_result.h. */
#ifndef VORN_CORE_VORNCI_H
#define VORN_CORE_VORNCI_H

struct soap;

/* Room of a fault text in the request's context. */
#define VORN_CORE_VORNCI_FAULT_TEXT_SIZE 200

/* Builds the reason text of a fault, "%d:%s" (code, text) or "%d" without a
 * text, in the memory of the request's context (released with it) and
 * stores it in *fault.  When that memory runs out the text is a fixed one
 * naming -507. */
void vorn_core_vornci_populate_fault_string(struct soap *soap, int code, const char *text, char **fault);

#endif
