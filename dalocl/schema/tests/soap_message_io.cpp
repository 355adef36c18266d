/*
 * Frames SOAP messages around callbacks: a local string stream is attached to the context,
 * envelope, header and body are opened in order, the caller's function handles the element inside,
 * and the closing calls run only while no error is pending. Failures stay in soap->error. The
 * functions that attach a stream detach it before they return, because it dies with them. Values
 * read belong to the context and last until it is cleared or freed.
 */
#include "soap_message_io.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "stdsoap2.h"

namespace vorn_soap_io {

Context::Context(const struct Namespace *table, bool strict)
    : soap_(soap_new1(SOAP_C_UTFSTRING | (strict ? SOAP_XML_STRICT : 0)))
{
    if (!soap_)
        throw std::runtime_error("soap_new1 failed");
    soap_set_namespaces(soap_, table);
}

Context::~Context()
{
    free_context(soap_);
}

void Context::clear()
{
    soap_destroy(soap_);
    soap_end(soap_);
}

bool begin_body(struct soap *soap)
{
    return !soap_begin_recv(soap) && !soap_envelope_begin_in(soap) && !soap_recv_header(soap) && !soap_body_begin_in(soap);
}

void end_body(struct soap *soap)
{
    if (!soap->error && !soap_body_end_in(soap) && !soap_envelope_end_in(soap))
        soap_end_recv(soap);
}

int read_message(struct soap *soap, const std::string &xml, const std::function<void(struct soap *)> &read)
{
    std::istringstream in(xml);
    soap->is = &in;
    int rc = 0;
    if (!begin_body(soap)) {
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
    soap->encodingStyle = "";  // SOAP encoding, as the client stubs and skeletons set it
    soap_serializeheader(soap);
    // Marking has to come before any output: it finds the values with several holders, which are
    // then written once with an id and referred to elsewhere.
    mark(soap);
    const bool ok = !soap_begin_send(soap) && !soap_envelope_begin_out(soap) && !soap_putheader(soap) &&
                    !soap_body_begin_out(soap) && !write(soap) && !soap_body_end_out(soap) &&
                    !soap_envelope_end_out(soap) && !soap_end_send(soap);
    soap->os = nullptr;
    return ok ? out.str() : std::string();
}

void read_fault(struct soap *soap, const std::string &xml)
{
    std::istringstream in(xml);
    soap->is = &in;
    if (begin_body(soap))
        (void)soap_recv_fault(soap, 1);
    soap->is = nullptr;
}

void read_answer(struct soap *soap, const std::string &xml, const std::function<void(struct soap *)> &get)
{
    std::istringstream in(xml);
    soap->is = &in;
    if (begin_body(soap)) {
        get(soap);
        // Level 2 is the body's child level, so the response element itself did not match. A
        // mismatch deeper inside the response is a real read error, and end_body leaves it
        // pending.
        if (soap->error == SOAP_TAG_MISMATCH && soap->level == 2)
            soap_recv_fault(soap, 1);
        else
            end_body(soap);
    }
    soap->is = nullptr;
}

void free_context(struct soap *soap)
{
    soap->is = nullptr;
    soap->os = nullptr;
    // Class instances go first, then the remaining managed memory, and the context last, since the
    // first two calls still use it.
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
}

std::string normalise(const std::string &xml)
{
    std::string out;
    out.reserve(xml.size());
    size_t i = 0;
    while (i < xml.size()) {
        // White space after a tag is dropped only when another tag follows: "<a> <b> x</b>"
        // becomes "<a><b> x</b>".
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

std::string read_fixture(const std::string &path, const std::string &token, const std::string &value)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("no fixture " + path);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    // The search resumes behind the inserted value, so a value that contains the token is not
    // expanded again.
    for (size_t at = s.find(token); at != std::string::npos; at = s.find(token, at + value.size()))
        s.replace(at, token.size(), value);
    return s;
}

}  // namespace vorn_soap_io
