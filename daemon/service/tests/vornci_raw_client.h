// A front end's raw side of the vorncore service, with no binding of its own (a program that carries
// another binding, the simulated device's, can use it): envelopes written by hand, a TLS client that
// sends them over HTTP and reads the answer, the fault of an answer.
#ifndef VORNCI_RAW_CLIENT_H
#define VORNCI_RAW_CLIENT_H

#include <string>
#include <vector>

namespace vornci_test {

// The vorncore namespace URI of this build.
std::string vorncore_ns();
// A SOAP 1.2 envelope around the body content, declaring the service's prefixes.
std::string envelope(const std::string &body, const std::string &header = "");

// Request members written by hand: a text member with its xsi:type; a vorncore:targetIdType member
// named tag; the request element of the operation name with its parameter element holding content;
// a label whose generic tag is tag_value, set when set_tag is "true".
std::string text(const std::string &tag, const std::string &value, const std::string &type = "xsd:string");
std::string target(const std::string &tag, const std::string &type, const std::string &mac = "00:11:22:33:44:55",
                   const std::string &uid = "u-1");
std::string op(const std::string &name, const std::string &content);
std::string label(const std::string &tag_value, const std::string &set_tag);
// The text of the first element with that name ("" when there is none).
std::string element_text(const std::string &xml, const std::string &name);

// One HTTP answer.
struct Answer {
    int status = 0;        // HTTP status, 0 when none was read
    std::string headers;   // the header lines
    std::string body;      // the XML
    bool ok() const { return status != 0; }
};

// The header of a POST that announces content_length bytes of the content type.
std::string post_header(size_t content_length, bool keep_alive = false,
                        const std::string &content_type = "application/soap+xml; charset=utf-8");

// A front end's TLS settings, read once for many connections: the CA file to trust, the client
// certificate with its key or "", the key's pass phrase ("" for a key without one).
class ClientContext {
public:
    ClientContext(const std::string &trust, const std::string &certificate, const std::string &pass = "");
    ~ClientContext();
    ClientContext(const ClientContext &) = delete;
    ClientContext &operator=(const ClientContext &) = delete;
    void *ssl_ctx() const { return ctx_; }

private:
    void *ctx_ = nullptr;
};

// A TLS connection to the service on the loopback address, with the settings of a context of its
// own (trust, certificate, pass as ClientContext's) or of a context made before, and how many
// seconds a send or a read of the answer may take.
class RawClient {
public:
    RawClient(int port, const std::string &trust, const std::string &certificate, const std::string &pass = "",
              int timeout_s = 10);
    RawClient(int port, const ClientContext &context, int timeout_s = 10);
    ~RawClient();
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;
    bool connected() const { return ssl_ != nullptr; }
    // Sends one POST with the XML and reads its answer; keep_alive asks to keep the connection.
    Answer post(const std::string &xml, bool keep_alive = false,
                const std::string &content_type = "application/soap+xml; charset=utf-8");
    // Sends raw bytes as they are.
    bool send_raw(const std::string &bytes);
    // Reads one HTTP answer (until its Content-Length, the end of the stream or the time-out).
    Answer read_answer();
    // True when the service closed the connection (reads end of stream within a few seconds).
    bool closed_by_peer();

private:
    void connect_with(int port, void *ctx, int timeout_s);

    int fd_ = -1;
    ClientContext *own_ = nullptr;
    void *ssl_ = nullptr;
};

// The fault of an answer: the code value ("SOAP-ENV:Sender"), the reason text; empty when none.
struct Fault {
    std::string code, reason;
};
Fault fault_of(const Answer &answer);

// An independent front end: the npm package "soap" builds a client from the WSDL alone
// (frontend_client.js) and calls the service over TLS with SOAP 1.2 and a client certificate.
struct FrontEnd {
    std::string node_modules, script, wsdl;  // the package's folder, the client, the contract
    std::string ca, certificate;              // whom it trusts, its certificate with its key
    std::string pass;                         // the key's pass phrase ("" for none)
    std::string work_dir;                     // where its call list and pass phrase file go
};
// One line of its output: the operation ("operations" first, listing those of the WSDL), "ok",
// "fault" or "error", the fault code or the response as JSON, the fault reason.
struct FrontEndLine {
    std::string op, outcome, detail, reason;
};
// Runs the calls (a JSON list of {"op", "args"}) against https://127.0.0.1:<port>; its lines in
// order, and everything it wrote in *raw.
std::vector<FrontEndLine> run_front_end(const FrontEnd &front_end, int port, const std::string &calls,
                                        std::string *raw);

}  // namespace vornci_test

#endif
