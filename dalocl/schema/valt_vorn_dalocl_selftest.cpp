#include "valt_vorn_dalocl_selftest.h"

#include <cstring>
#include <sstream>
#include <string>

#include "valt_dalo_H.h"
#include "valt_dalo_namespaces.h"
#include "valt_vorn_result.h"
#include "vorn_dalocl_limits.h"

namespace {

const char kUniqueId[] = "dalocl-selftest";

std::string selftest_fault()
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                       "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\""
                       " xmlns:tamsu=\"") +
           valt_dalo__namespaces[4].ns +
           "\"><SOAP-ENV:Body><SOAP-ENV:Fault>"
           "<SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Receiver</SOAP-ENV:Value></SOAP-ENV:Code>"
           "<SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">selftest</SOAP-ENV:Text></SOAP-ENV:Reason>"
           "<SOAP-ENV:Detail><tamsu:identityParamsType><uniqueId>" +
           kUniqueId +
           "</uniqueId></tamsu:identityParamsType></SOAP-ENV:Detail>"
           "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

}  // namespace

extern "C" int valt_vorn_dalocl_selftest(void)
{
    struct soap *soap = soap_new1(SOAP_C_UTFSTRING);
    if (!soap)
        return VALT_ERR_NO_MEMORY;
    vorn_dalocl_apply_limits(soap);
    int result = VALT_ERR_FAILURE;
    std::istringstream in(selftest_fault());
    soap->is = &in;
    // The run time reads the fault through the hooks that the dynamic linker bound for it; they must be
    // this library's, and so must the default namespace table that soap_new gave the context.
    // Read as a client stub reads a fault in place of its response. The result code names the fault's
    // kind (a receiver fault here); what counts is the detail read.
    if (!soap_begin_recv(soap) && !soap_envelope_begin_in(soap) && !soap_recv_header(soap) && !soap_body_begin_in(soap))
        (void)soap_recv_fault(soap, 1);
    if (soap->namespaces == valt_dalo__namespaces && soap->fault) {
        const SOAP_ENV__Detail *detail = soap->fault->SOAP_ENV__Detail;
        if (detail && detail->__type == SOAP_TYPE_tamsu__identityParamsType && detail->fault) {
            const auto *identity = static_cast<const tamsu__identityParamsType *>(detail->fault);
            if (identity->uniqueId && std::strcmp(identity->uniqueId, kUniqueId) == 0)
                result = VALT_OK;
        }
    }
    soap->is = nullptr;
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
    return result;
}
