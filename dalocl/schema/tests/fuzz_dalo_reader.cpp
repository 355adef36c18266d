// libFuzzer target for the device binding's readers: every input is read as a message the way the
// event server reads one (any element, through the reading dispatcher) and the way a client stub
// reads a response or a fault, in lax and strict mode, with the library's limits; whatever was read is
// written back. Nothing may crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "soap_message_io.h"
#include "valt_dalo_H.h"
#include "valt_dalo_namespaces.h"
#include "vorn_dalocl_limits.h"

namespace {

struct soap *context(bool strict)
{
    struct soap *soap = soap_new1(SOAP_C_UTFSTRING | (strict ? SOAP_XML_STRICT : 0));
    soap_set_namespaces(soap, valt_dalo__namespaces);
    vorn_dalocl_apply_limits(soap);
    return soap;
}

// Marks and writes a value read, into a discarded stream.
void write_back(struct soap *soap, const void *value, int type)
{
    std::ostringstream out;
    soap->is = nullptr;
    soap->os = &out;
    soap->error = SOAP_OK;
    soap_markelement(soap, value, type);
    if (!soap_begin_send(soap) && !soap_envelope_begin_out(soap) && !soap_body_begin_out(soap) &&
        !soap_putelement(soap, value, "tamsu:value", -1, type) && !soap_body_end_out(soap))
        soap_envelope_end_out(soap);
    soap_end_send(soap);
}

// As the event server: the body's elements, whatever their type.
void read_any(const std::string &message, bool strict)
{
    struct soap *soap = context(strict);
    std::istringstream in(message);
    soap->is = &in;
    void *value = nullptr;
    int type = 0;
    if (vorn_soap_io::begin_body(soap)) {
        value = soap_getelement(soap, nullptr, &type);
        if (value && !soap_getindependent(soap))
            vorn_soap_io::end_body(soap);
    }
    if (value && !soap->error)
        write_back(soap, value, type);
    vorn_soap_io::free_context(soap);
}

// As a client stub: one response, or a fault in its place.
void read_response(const std::string &message, bool strict)
{
    struct soap *soap = context(strict);
    tamsu__getInventoryResponse response;
    soap_default_tamsu__getInventoryResponse(soap, &response);
    vorn_soap_io::read_answer(soap, message, [&](struct soap *s) {
        soap_get_tamsu__getInventoryResponse(s, &response, "tamsu:getInventoryResponse", "");
    });
    if (!soap->error)
        write_back(soap, &response, SOAP_TYPE_tamsu__getInventoryResponse);
    vorn_soap_io::free_context(soap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string message(reinterpret_cast<const char *>(data), size);
    for (bool strict : {false, true}) {
        read_any(message, strict);
        read_response(message, strict);
    }
    return 0;
}
