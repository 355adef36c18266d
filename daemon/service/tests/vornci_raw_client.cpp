#include "vornci_raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vornci_test {

namespace {

// open_tag_start comes without its '>', so that attributes such as xsi:type may follow; the text
// starts after the next '>'. A missing opening or closing tag gives an empty string, just as an
// empty element does.
std::string text_between(const std::string &xml, const std::string &open_tag_start, const std::string &close_tag)
{
    size_t at = xml.find(open_tag_start);
    if (at == std::string::npos)
        return {};
    at = xml.find('>', at);
    const size_t end = xml.find(close_tag, at);
    return at == std::string::npos || end == std::string::npos ? std::string() : xml.substr(at + 1, end - at - 1);
}

/* The key's pass phrase; never a prompt. */
int give_pass(char *buf, int size, int, void *user)
{
    const char *pass = static_cast<const char *>(user);
    const int length = static_cast<int>(strlen(pass));
    // The terminator is copied too, so a pass phrase of 4 characters needs a size of at least 5.
    if (length >= size)
        return 0;
    memcpy(buf, pass, static_cast<size_t>(length) + 1);
    return length;
}

}  // namespace

// The value goes in as it is, so a caller must escape characters such as & itself.
std::string text(const std::string &tag, const std::string &value, const std::string &type)
{
    return "<" + tag + " xsi:type=\"" + type + "\">" + value + "</" + tag + ">";
}

std::string target(const std::string &tag, const std::string &type, const std::string &mac, const std::string &uid)
{
    return "<" + tag + " xsi:type=\"vorncore:targetIdType\">" + text("targetType", type, "vorncore:targetType") +
           text("macAddress", mac) + text("uniqueId", uid) + "</" + tag + ">";
}

// The request element of op with its parameter element holding content.
std::string op(const std::string &name, const std::string &content)
{
    return "<vorncore:" + name + "><" + name + "Params xsi:type=\"vorncore:" + name + "ParamsType\">" + content +
           "</" + name + "Params></vorncore:" + name + ">";
}

// Strict mode requires both device flags, so they are sent as false; the optional device strings
// are left out.
std::string label(const std::string &tag_value, const std::string &set_tag)
{
    return "<label xsi:type=\"vorncore:targetLabel\">" + text("setTamsuDeviceName", "false", "xsd:boolean") +
           text("setTamsuDeviceDescription", "false", "xsd:boolean") + text("genericTag", tag_value) +
           text("setGenericTag", set_tag, "xsd:boolean") + "</label>";
}

std::string element_text(const std::string &xml, const std::string &name)
{
    return text_between(xml, "<" + name, "</" + name + ">");
}

std::string vorncore_ns()
{
    return "http://" VORN_VORNCORE_HOST "/2006/vorncore/XMLSchema";
}

std::string envelope(const std::string &body, const std::string &header)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\""
           " xmlns:SOAP-ENC=\"http://www.w3.org/2003/05/soap-encoding\""
           " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
           " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:vorncore=\"" +
           vorncore_ns() + "\" xmlns:SOAP-RPC=\"http://www.w3.org/2003/05/soap-rpc\">" +
           (header.empty() ? std::string() : "<SOAP-ENV:Header>" + header + "</SOAP-ENV:Header>") +
           "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://www.w3.org/2003/05/soap-encoding\">" + body +
           "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

ClientContext::ClientContext(const std::string &trust, const std::string &certificate, const std::string &pass)
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    ctx_ = ctx;
    if (ctx == nullptr)
        return;
    // The handshake fails unless the server's certificate chains to the trust file.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_load_verify_locations(ctx, trust.c_str(), nullptr);
    if (!certificate.empty()) {
        // the key is read here, once: the pass phrase is needed no longer
        SSL_CTX_set_default_passwd_cb(ctx, give_pass);
        SSL_CTX_set_default_passwd_cb_userdata(ctx, const_cast<char *>(pass.c_str()));
        SSL_CTX_use_certificate_chain_file(ctx, certificate.c_str());
        // One PEM file holds both chain and key; the certificate is loaded first so that the key
        // is checked against it.
        SSL_CTX_use_PrivateKey_file(ctx, certificate.c_str(), SSL_FILETYPE_PEM);
        // pass is the caller's string and may be gone after the constructor, so the context must
        // not keep its pointer.
        SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
    }
    // A failed load leaves entries in this thread's OpenSSL error queue, where a later
    // SSL_get_error() on the same thread could take them for its own.
    ERR_clear_error();
}

// Each SSL made from the context holds its own reference, so a shared ClientContext may go before
// its clients.
ClientContext::~ClientContext()
{
    if (ctx_ != nullptr)
        SSL_CTX_free(static_cast<SSL_CTX *>(ctx_));
}

RawClient::RawClient(int port, const std::string &trust, const std::string &certificate, const std::string &pass,
                     int timeout_s)
    : own_(new ClientContext(trust, certificate, pass))
{
    connect_with(port, own_->ssl_ctx(), timeout_s);
}

RawClient::RawClient(int port, const ClientContext &context, int timeout_s)
{
    connect_with(port, context.ssl_ctx(), timeout_s);
}

void RawClient::connect_with(int port, void *ctx, int timeout_s)
{
    // a service that refuses the client closes the socket under a write: the write fails instead
    static const bool no_sigpipe = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)no_sigpipe;
    // Close-on-exec keeps the socket out of child processes such as the one run_front_end()
    // starts, which could otherwise hold the connection open.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The limit holds for each socket call, not for a whole answer; 0 seconds would mean no limit.
    struct timeval tv = {timeout_s, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure fd_ is left for the destructor to close; a null ssl_ is what marks the client as
    // unconnected.
    if (ctx == nullptr || connect(fd_, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0)
        return;
    SSL *ssl = SSL_new(static_cast<SSL_CTX *>(ctx));
    SSL_set_fd(ssl, fd_);
    // TLS 1.3 reports a refused client certificate only at the first read: finish with one exchange
    if (SSL_connect(ssl) != 1) {
        SSL_free(ssl);
        ERR_clear_error();
        return;
    }
    ssl_ = ssl;
}

// SSL_shutdown() still writes to the socket, so the descriptor must be closed after it.
RawClient::~RawClient()
{
    if (ssl_ != nullptr) {
        SSL_shutdown(static_cast<SSL *>(ssl_));
        SSL_free(static_cast<SSL *>(ssl_));
    }
    delete own_;
    if (fd_ >= 0)
        close(fd_);
    ERR_clear_error();
}

bool RawClient::send_raw(const std::string &bytes)
{
    if (ssl_ == nullptr)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const int n = SSL_write(static_cast<SSL *>(ssl_), bytes.data() + done, static_cast<int>(bytes.size() - done));
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// content_length is taken on the caller's word, so together with send_raw() a test can announce a
// length that differs from what it sends.
std::string post_header(size_t content_length, bool keep_alive, const std::string &content_type)
{
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + content_type +
           "\r\nContent-Length: " + std::to_string(content_length) +
           (keep_alive ? "\r\nConnection: keep-alive" : "\r\nConnection: close") + "\r\n\r\n";
}

Answer RawClient::post(const std::string &xml, bool keep_alive, const std::string &content_type)
{
    if (!send_raw(post_header(xml.size(), keep_alive, content_type) + xml))
        return Answer();
    return read_answer();
}

Answer RawClient::read_answer()
{
    Answer answer;
    SSL *ssl = static_cast<SSL *>(ssl_);
    if (ssl == nullptr)
        return answer;
    std::string in;
    size_t header_end = std::string::npos;
    long length = -1;
    char buf[8192];
    for (;;) {
        // Complete once the header, its 4-byte separator and the announced body are in: with
        // header_end 100 and length 20, at 124 bytes. Without a Content-Length, length stays -1
        // and the loop runs until the stream ends or a read fails.
        if (header_end != std::string::npos && length >= 0 && in.size() >= header_end + 4 + static_cast<size_t>(length))
            break;
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0)
            break;
        in.append(buf, static_cast<size_t>(n));
        // The search covers all bytes so far, so a separator split between two reads is still
        // found.
        if (header_end == std::string::npos && (header_end = in.find("\r\n\r\n")) != std::string::npos) {
            std::string lower = in.substr(0, header_end);
            for (char &c : lower)
                c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            const size_t at = lower.find("content-length:");
            if (at != std::string::npos)
                length = strtol(lower.c_str() + at + 15, nullptr, 10);
        }
    }
    ERR_clear_error();
    if (header_end == std::string::npos)
        return answer;
    answer.headers = in.substr(0, header_end);
    // In "HTTP/1.1 200 OK" the first blank is at index 8, so the number is read from index 9 and
    // gives 200.
    answer.status = atoi(answer.headers.c_str() + answer.headers.find(' ') + 1);
    // After an early end or a time-out the body is shorter than announced, although the status is
    // set.
    answer.body = in.substr(header_end + 4);
    return answer;
}

bool RawClient::closed_by_peer()
{
    if (ssl_ == nullptr)
        return true;
    struct pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0)
        return false;
    char c;
    // A byte read here is lost to a later read_answer(), so read the expected answer first.
    const int n = SSL_read(static_cast<SSL *>(ssl_), &c, 1);
    ERR_clear_error();
    return n <= 0;
}

Fault fault_of(const Answer &answer)
{
    Fault f;
    // The first Value is the outer code; in SOAP 1.2 a subcode's Value comes after it. Both
    // searches rely on the answer using the SOAP-ENV prefix.
    f.code = text_between(answer.body, "<SOAP-ENV:Value", "</SOAP-ENV:Value>");
    f.reason = text_between(answer.body, "<SOAP-ENV:Text", "</SOAP-ENV:Text>");
    return f;
}

// Output is added to *raw without clearing it first, so raw must not be null.
std::vector<FrontEndLine> run_front_end(const FrontEnd &f, int port, const std::string &calls, std::string *raw)
{
    const std::string passfile = f.work_dir + "/frontend.pass";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // child reads it.
    std::ofstream(passfile) << f.pass;
    const std::string callsfile = f.work_dir + "/frontend-calls.json";
    std::ofstream(callsfile) << calls;
    // The JSON reaches the script through cat inside double quotes, so its own quotes need no
    // escaping; the paths stand in single quotes and must not contain one. Error output is merged
    // in, so it ends up in the lines too.
    const std::string command = "NODE_PATH='" + f.node_modules + "' node '" + f.script + "' '" + f.wsdl +
                                "' 'https://127.0.0.1:" + std::to_string(port) + "' '" + f.ca + "' '" + f.certificate +
                                "' '" + passfile + "' \"$(cat '" + callsfile + "')\" 2>&1";
    std::vector<FrontEndLine> lines;
    FILE *out = popen(command.c_str(), "r");
    if (out == nullptr)
        return lines;
    char buf[4096];
    while (fgets(buf, sizeof buf, out) != nullptr) {
        *raw += buf;
        std::string line(buf);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        std::vector<std::string> fields;
        std::stringstream in(line);
        for (std::string field; std::getline(in, field, '\t');)
            fields.push_back(field);
        // A line with fewer than 4 fields is filled up with empty ones and extra fields are
        // dropped, so the indexes below stay valid.
        fields.resize(4);
        lines.push_back({fields[0], fields[1], fields[2], fields[3]});
    }
    pclose(out);
    return lines;
}

}  // namespace vornci_test
