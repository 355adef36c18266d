// libFuzzer target for the vorncore service's reader: every input is posted to the serve loop as the
// body of an HTTP request (the skeletons, the handlers' checks and the fault path run), and read as
// a client stub reads a response or a fault in its place; in lax and strict mode, with the limits the
// connection layer gives its contexts. Nothing may crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "soap_message_io.h"
#include "valt_vornci_H.h"
#include "valt_vornci_namespaces.h"

namespace {

struct soap *context(bool strict)
{
    struct soap *soap = soap_new1(SOAP_C_UTFSTRING | (strict ? SOAP_XML_STRICT : 0));
    soap_set_namespaces(soap, valt_vornci__namespaces);
    soap->maxlevel = 200;
    soap->maxlength = 1048576;
    soap->maxoccurs = 100000;
    soap->recv_maxlength = 16777216;
    return soap;
}

// As a connection of the service: the request, the answer into a discarded stream.
void serve(const std::string &message, bool strict)
{
    struct soap *soap = context(strict);
    const std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/soap+xml; charset=utf-8"
                                "\r\nContent-Length: " + std::to_string(message.size()) + "\r\n\r\n" + message;
    std::istringstream in(request);
    std::ostringstream out;
    soap->is = &in;
    soap->os = &out;
    (void)valt_vornci__serve(soap);
    vorn_soap_io::free_context(soap);
}

// As a client stub: the password check's response, or a fault in its place.
void read_response(const std::string &message, bool strict)
{
    struct soap *soap = context(strict);
    struct vorncore__discoveryCheckPasswordResponse response;
    soap_default_vorncore__discoveryCheckPasswordResponse(soap, &response);
    vorn_soap_io::read_answer(soap, message, [&](struct soap *s) {
        soap_get_vorncore__discoveryCheckPasswordResponse(s, &response, "vorncore:discoveryCheckPasswordResponse", "");
    });
    vorn_soap_io::free_context(soap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string message(reinterpret_cast<const char *>(data), size);
    for (bool strict : {false, true}) {
        serve(message, strict);
        read_response(message, strict);
    }
    return 0;
}
