#include "dalo_test_support.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "valt_dalo_namespaces.h"
#include "vorn_dalocl_limits.h"

namespace dalo_test {

Context::Context(bool strict) : soap_(soap_new1(SOAP_C_UTFSTRING | (strict ? SOAP_XML_STRICT : 0)))
{
    if (!soap_)
        throw std::runtime_error("soap_new1 failed");
    soap_set_namespaces(soap_, valt_dalo__namespaces);
    vorn_dalocl_apply_limits(soap_);
}

Context::~Context()
{
    soap_->is = nullptr;
    soap_->os = nullptr;
    soap_destroy(soap_);
    soap_end(soap_);
    soap_free(soap_);
}

void Context::clear()
{
    soap_destroy(soap_);
    soap_end(soap_);
}

int read_message(struct soap *soap, const std::string &xml, const std::function<void(struct soap *)> &read)
{
    std::istringstream in(xml);
    soap->is = &in;
    int rc = 0;
    if (soap_begin_recv(soap) || soap_envelope_begin_in(soap) || soap_recv_header(soap) || soap_body_begin_in(soap)) {
        rc = soap->error;
    } else {
        soap->error = SOAP_OK;
        read(soap);
        if (soap->error)
            rc = soap->error;
        else if (soap_body_end_in(soap) || soap_envelope_end_in(soap) || soap_end_recv(soap))
            rc = soap->error;
    }
    soap->is = nullptr;
    return rc;
}

std::string write_message(struct soap *soap, const std::function<void(struct soap *)> &mark,
                          const std::function<int(struct soap *)> &write)
{
    std::ostringstream out;
    soap->os = &out;
    soap_begin(soap);
    soap->encodingStyle = "";  // SOAP encoding, as the client stubs set it
    soap_serializeheader(soap);
    mark(soap);
    bool ok = !soap_begin_send(soap) && !soap_envelope_begin_out(soap) && !soap_putheader(soap) &&
              !soap_body_begin_out(soap) && !write(soap) && !soap_body_end_out(soap) &&
              !soap_envelope_end_out(soap) && !soap_end_send(soap);
    soap->os = nullptr;
    return ok ? out.str() : std::string();
}

std::string round_trip(struct soap *soap, const ElementIO &io, const std::string &xml, int *rc)
{
    void *value = nullptr;
    *rc = read_message(soap, xml, [&](struct soap *s) { value = io.get(s); });
    if (*rc)
        return std::string();
    std::string out = write_message(soap, [&](struct soap *s) { io.mark(s, value); },
                                    [&](struct soap *s) { return io.put(s, value); });
    if (out.empty())
        *rc = soap->error;
    return out;
}

std::string tamsu_ns()
{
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

std::string normalise(const std::string &xml)
{
    std::string out;
    out.reserve(xml.size());
    size_t i = 0;
    while (i < xml.size()) {
        if (xml[i] == '>') {
            out += '>';
            size_t j = i + 1;
            while (j < xml.size() && isspace(static_cast<unsigned char>(xml[j])))
                ++j;
            if (j < xml.size() && xml[j] == '<')
                i = j;
            else
                i = i + 1;
            continue;
        }
        out += xml[i++];
    }
    size_t b = out.find_first_not_of(" \t\r\n");
    size_t e = out.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : out.substr(b, e - b + 1);
}

std::string golden(const std::string &name)
{
    std::ifstream in(std::string(DALO_GOLDEN_DIR) + "/" + name);
    if (!in)
        throw std::runtime_error("no golden fixture " + name);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    const std::string token = "{{tamsu-ns}}";
    for (size_t at = s.find(token); at != std::string::npos; at = s.find(token, at))
        s.replace(at, token.size(), tamsu_ns());
    return s;
}

}  // namespace dalo_test
