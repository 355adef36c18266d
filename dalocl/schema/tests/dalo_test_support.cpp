/*
 * Ties the shared message functions to this binding by giving them its namespace table, limits and
 * golden directory, and by chaining a read and a write of one element in round_trip.
 */
#include "dalo_test_support.h"

#include "valt_dalo_namespaces.h"
#include "vorn_dalocl_limits.h"

namespace dalo_test {

Context::Context(bool strict) : vorn_soap_io::Context(valt_dalo__namespaces, strict)
{
    vorn_dalocl_apply_limits(get());
}

std::string round_trip(struct soap *soap, const ElementIO &io, const std::string &xml, int *rc)
{
    void *value = nullptr;
    *rc = read_message(soap, xml, [&](struct soap *s) { value = io.get(s); });
    if (*rc)
        return std::string();
    std::string out = write_message(soap, [&](struct soap *s) { io.mark(s, value); },
                                    [&](struct soap *s) { return io.put(s, value); });
    // An empty message means the write failed; *rc then takes the context's error, while on
    // success it keeps the zero from the read.
    if (out.empty())
        *rc = soap->error;
    return out;
}

std::string tamsu_ns()
{
    // Index 4 must stay the tamsu entry of the table, because envelope and golden both take their
    // URI from here.
    return valt_dalo__namespaces[4].ns;
}

std::string envelope(const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\""
           " xmlns:SOAP-ENC=\"http://www.w3.org/2003/05/soap-encoding\""
           " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
           " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:tamsu=\"" +
           tamsu_ns() + "\" xmlns:SOAP-RPC=\"http://www.w3.org/2003/05/soap-rpc\"><SOAP-ENV:Body>" + body +
           "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string golden(const std::string &name)
{
    return vorn_soap_io::read_fixture(std::string(DALO_GOLDEN_DIR) + "/" + name, "{{tamsu-ns}}", tamsu_ns());
}

}  // namespace dalo_test
