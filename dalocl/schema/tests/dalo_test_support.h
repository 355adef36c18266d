// Helpers of the device binding tests: a context of the binding with the library's limits, and the
// message framing of the real flow (the client stubs' and the event server's run-time calls) around a
// body element, in memory.
#ifndef DALO_TEST_SUPPORT_H
#define DALO_TEST_SUPPORT_H

#include <functional>
#include <string>

#include "soap_message_io.h"
#include "valt_dalo_H.h"

namespace dalo_test {

// One context of the device binding: SOAP 1.2, UTF-8 strings, the library's limits; strict or lax.
class Context : public vorn_soap_io::Context {
public:
    explicit Context(bool strict = false);
};

// The message framing of the real flow, in memory (soap_message_io.h).
using vorn_soap_io::read_message;
using vorn_soap_io::write_message;

// Reading, marking and writing of one element type by its generated functions (see DALO_ELEMENT).
struct ElementIO {
    const char *tag;  // "tamsu:<E>"
    int type;         // its type id
    std::function<void *(struct soap *)> get;
    std::function<void(struct soap *, const void *)> mark;
    std::function<int(struct soap *, const void *)> put;
};

template <class T>
ElementIO element_io(const char *tag, int type, T *(*get)(struct soap *, T *, const char *, const char *),
                     void (*mark)(struct soap *, const T *), int (*put)(struct soap *, const T *, const char *, const char *))
{
    return ElementIO{tag, type, [=](struct soap *s) -> void * { return get(s, nullptr, tag, ""); },
                     [=](struct soap *s, const void *p) { mark(s, static_cast<const T *>(p)); },
                     [=](struct soap *s, const void *p) { return put(s, static_cast<const T *>(p), tag, ""); }};
}

#define DALO_ELEMENT(E)                                                                                 \
    ::dalo_test::element_io<struct tamsu__##E>("tamsu:" #E, SOAP_TYPE_tamsu__##E, soap_get_tamsu__##E, \
                                               soap_serialize_tamsu__##E, soap_put_tamsu__##E)

// Reads xml as the element and writes what was read back as the client stubs and skeletons write it.
// Returns the message written, or "" with *rc set to the failure of the read or the write.
std::string round_trip(struct soap *soap, const ElementIO &io, const std::string &xml, int *rc);

// The namespace URI of the tamsu prefix in this build.
std::string tamsu_ns();

// An envelope around the given body content, with the namespace declarations of the binding.
std::string envelope(const std::string &body);

using vorn_soap_io::normalise;

// Reads a file of the golden fixtures (the directory is fixed at build time); "{{tamsu-ns}}" in it is
// replaced by tamsu_ns().
std::string golden(const std::string &name);

// Reads the body content (wrapped in an envelope) as the element; value is null unless the read succeeded.
template <class T>
struct ReadResult {
    int rc;
    T *value;
};
template <class T>
ReadResult<T> read_element(struct soap *soap, const ElementIO &io, const std::string &body)
{
    void *value = nullptr;
    int rc = read_message(soap, envelope(body), [&](struct soap *s) { value = io.get(s); });
    return {rc, rc ? nullptr : static_cast<T *>(value)};
}

// Writes one value of the element type as the body of a message (mark pass first).
template <class T>
std::string write_element(struct soap *soap, const ElementIO &io, const T &value)
{
    return write_message(soap, [&](struct soap *s) { io.mark(s, &value); },
                         [&](struct soap *s) { return io.put(s, &value); });
}

}  // namespace dalo_test

#endif
