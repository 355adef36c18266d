// In-memory message framing for the tests of every gSOAP binding of the project: the run-time calls
// of the real flow (client stubs, server skeletons, the event server) around a body element, read from
// or written to a string. Binding-neutral: it calls only the run time, so each test program links it
// beside its own binding.
#ifndef SOAP_MESSAGE_IO_H
#define SOAP_MESSAGE_IO_H

#include <functional>
#include <string>

struct soap;
struct Namespace;

namespace vorn_soap_io {

// One context of a binding: SOAP 1.2, UTF-8 strings, the binding's namespace table; strict or lax.
class Context {
public:
    Context(const struct Namespace *table, bool strict);
    ~Context();
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;
    struct soap *get() const { return soap_; }
    struct soap *operator->() const { return soap_; }
    // Releases what the last message left in the context.
    void clear();

private:
    struct soap *soap_;
};

// Reads a whole SOAP envelope from xml: envelope, header and body start, then read(soap), then body
// and envelope end and the end of the message (which resolves forward references). Returns 0 or the
// first error; read must leave its failure in soap->error.
int read_message(struct soap *soap, const std::string &xml, const std::function<void(struct soap *)> &read);

// Writes an envelope whose body holds what write(soap) puts, after mark(soap) has run the mark pass,
// as the client stubs and the server skeletons do (SOAP encoding). Returns the message, or "" with
// soap->error set.
std::string write_message(struct soap *soap, const std::function<void(struct soap *)> &mark,
                          const std::function<int(struct soap *)> &write);

// Reads a fault message as a client reads one (soap->fault holds what was read).
void read_fault(struct soap *soap, const std::string &xml);

// Reads an answer as a client stub does: get(soap) reads the response element; when it meets another
// element at the body's level, that is a fault, read in its place.
void read_answer(struct soap *soap, const std::string &xml, const std::function<void(struct soap *)> &get);

// The framing calls alone, for readers that drive the body themselves: true when the body is open.
bool begin_body(struct soap *soap);
// Closes body, envelope and message unless an error is pending.
void end_body(struct soap *soap);

// Detaches the streams, releases the context's memory and frees it.
void free_context(struct soap *soap);

// Collapses white space between tags and trims the ends, for comparing messages.
std::string normalise(const std::string &xml);

// The text of a fixture file with every token replaced by value; throws when it cannot be read.
std::string read_fixture(const std::string &path, const std::string &token, const std::string &value);

}  // namespace vorn_soap_io

#endif
