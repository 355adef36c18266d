// A front end's raw side of the vorncore service, with no binding of its own (a program that carries
// another binding, the simulated device's, can use it): envelopes written by hand, a TLS client that
// sends them over HTTP and reads the answer, the fault of an answer.
#ifndef VORNCI_RAW_CLIENT_H
#define VORNCI_RAW_CLIENT_H

#include <string>

namespace vornci_test {

// The vorncore namespace URI of this build.
std::string vorncore_ns();
// A SOAP 1.2 envelope around the body content, declaring the service's prefixes.
std::string envelope(const std::string &body, const std::string &header = "");

// One HTTP answer.
struct Answer {
    int status = 0;        // HTTP status, 0 when none was read
    std::string headers;   // the header lines
    std::string body;      // the XML
    bool ok() const { return status != 0; }
};

// A TLS connection to the service on the loopback address: the CA file to trust, the client
// certificate with its key or "", and the key's pass phrase ("" for a key without one).
class RawClient {
public:
    RawClient(int port, const std::string &trust, const std::string &certificate, const std::string &pass = "");
    ~RawClient();
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;
    bool connected() const { return ssl_ != nullptr; }
    // Sends one POST with the XML and reads its answer; keep_alive asks to keep the connection.
    Answer post(const std::string &xml, bool keep_alive = false,
                const std::string &content_type = "application/soap+xml; charset=utf-8");
    // Sends raw bytes as they are.
    bool send_raw(const std::string &bytes);
    // True when the service closed the connection (reads end of stream within a few seconds).
    bool closed_by_peer();

private:
    int fd_ = -1;
    void *ctx_ = nullptr;
    void *ssl_ = nullptr;
};

// The fault of an answer: the code value ("SOAP-ENV:Sender"), the reason text; empty when none.
struct Fault {
    std::string code, reason;
};
Fault fault_of(const Answer &answer);

}  // namespace vornci_test

#endif
