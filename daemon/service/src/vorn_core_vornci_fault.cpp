/* Fault texts of the vorncore operations. */
#include <cstdio>

#include "stdsoap2.h"
#include "valt_vorn_log.h"
#include "valt_vorn_result.h"
#include "vorn_core_vornci.h"

// Leaves a string in *fault on both paths, so callers need no null check. Code -501 with text
// "bad" gives "-501:bad"; without a text it gives "-501". The room belongs to the soap context, so
// callers do not free it.
void vorn_core_vornci_populate_fault_string(struct soap *soap, int code, const char *text, char **fault)
{
    // Static, since it is needed just when the context has no memory to give.
    static char no_memory[] = "-507:unable to allocate fault string to report actual error";
    char *room = static_cast<char *>(soap_malloc(soap, VORN_CORE_VORNCI_FAULT_TEXT_SIZE));
    if (room == nullptr) {
        valt_vorn_log_log_message(VALT_LOG_MODULE_CORE, VALT_LOG_FAILURE, __LINE__, VALT_ERR_NO_MEMORY,
                                  "%s: could not allocate string memory", "vorn_core_vornci_populate_fault_string");
        *fault = no_memory;
        return;
    }
    if (text != nullptr) {
        snprintf(room, VORN_CORE_VORNCI_FAULT_TEXT_SIZE, "%d:%s", code, text);
    } else {
        snprintf(room, VORN_CORE_VORNCI_FAULT_TEXT_SIZE, "%d", code);
    }
    *fault = room;
}
