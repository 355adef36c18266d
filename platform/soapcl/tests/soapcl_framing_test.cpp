/* HTTP framing of served requests: where a request ends, and what is
 * refused with which status, fed whole and in pieces. */
#include <gtest/gtest.h>

#include <string>

#include "soapcl_internal.h"

namespace {

using soapcl::RequestFraming;
using State = RequestFraming::State;

// The body limit given to each RequestFraming. The hexadecimal chunk sizes below are chosen around
// it: 1f4 is 500, so two such chunks just reach it, and 3e9 is 1001, one too many.
constexpr size_t kBound = 1000;
const std::string kHead = "POST / HTTP/1.1\r\nHost: h\r\n";

// Takes the length as text and doesn't compare it with the body, so the tests can write lengths
// that are malformed or don't match.
std::string with_length(const std::string &length, const std::string &body) {
    return kHead + "Content-Length: " + length + "\r\n\r\n" + body;
}

std::string chunked(const std::string &chunks) { return kHead + "Transfer-Encoding: chunked\r\n\r\n" + chunks; }

// The tests read end only for complete requests and status only for refused ones.
struct Framed {
    State state;
    size_t end;
    int status;
};

Framed frame(const std::string &data) {
    RequestFraming f(kBound);
    const State s = f.feed(data);
    return {s, f.end(), f.status()};
}

/* The same bytes fed one at a time end in the same state at the same place. */
Framed frame_bytewise(const std::string &data) {
    // Each feed gets everything from the first byte on, not just the new byte, as if a receive
    // buffer were growing. The loop stops at the first state other than incomplete, so a request
    // taken as complete too early shows up as an end that is too small.
    RequestFraming f(kBound);
    State s = State::incomplete;
    for (size_t n = 1; n <= data.size() && s == State::incomplete; ++n) {
        s = f.feed(std::string_view(data).substr(0, n));
    }
    return {s, f.end(), f.status()};
}

// Each request is tried with the start of another one behind it, byte by byte, and with its last
// byte missing. Together these pin the end from both sides: not a byte too late, not a byte too
// early.
TEST(Framing, RequestsEndWhereTheirFramingSays) {
    const std::string body = "<e>12345</e>";
    const std::string by_length = with_length(std::to_string(body.size()), body);
    // The chunks carry 5 bytes (<e>12) and 7 bytes (345</e>), together the 12 bytes of body. The
    // request ends only after the empty line that follows the trailer.
    const std::string in_chunks = chunked("5\r\n<e>12\r\n7;ext=1\r\n345</e>\r\n0\r\nTrailer: x\r\n\r\n");
    /* each request whole, as it ends */
    const struct {
        const char *what;
        std::string request;
    } cases[] = {
        {"by length", by_length},
        {"length with leading zeros and blanks",
         kHead + "Content-Length:  00" + std::to_string(body.size()) + " \r\n\r\n" + body},
        {"no body", kHead + "\r\n"},
        {"line ends without CR", "POST / HTTP/1.1\nContent-Length: 2\n\nab"},
        {"in chunks with an extension and a trailer", in_chunks},
        {"chunked in any case", kHead + "transfer-encoding: CHUNKED\r\n\r\n0\r\n\r\n"},
        {"empty lines before the request line", "\r\n\r\n" + by_length},
        {"a body at the bound", with_length(std::to_string(kBound), std::string(kBound, 'x'))},
        {"chunks up to the bound", chunked("1f4\r\n" + std::string(500, 'x') + "\r\n1f4\r\n" + std::string(500, 'x') +
                                           "\r\n0\r\n\r\n")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        /* what follows the request (the next one) is not its */
        const Framed whole = frame(c.request + "POST / HTTP/1.1\r\n");
        EXPECT_EQ(whole.state, State::complete);
        // The end must leave out the appended request line, or the next request on the connection
        // would lose its beginning.
        EXPECT_EQ(whole.end, c.request.size());
        const Framed pieces = frame_bytewise(c.request);
        EXPECT_EQ(pieces.state, State::complete);
        EXPECT_EQ(pieces.end, c.request.size());
        /* one byte short is not complete */
        EXPECT_EQ(frame(c.request.substr(0, c.request.size() - 1)).state, State::incomplete);
    }
}

// Text that is no valid number or framing gets 400, a readable size over the bound 413, and an
// overlong header 431. So 2^64 - 1 gives 413 while 2^64, which no longer fits 64 bits, gives 400.
// The values 2^64 + 7 and 2^64 + 5 would wrap round to a plain 7 and 5 if overflow went unnoticed.
TEST(Framing, LengthsAndChunksThatAreNotPlainAreRefused) {
    const std::string body = "<e/>";
    const struct {
        const char *what;
        std::string request;
        int status;
    } cases[] = {
        {"negative length", with_length("-5", body), 400},
        {"signed length", with_length("+4", body), 400},
        {"non-numeric length", with_length("4x", body), 400},
        {"empty length", with_length("", body), 400},
        {"length in hexadecimal", with_length("0x4", body), 400},
        {"length with a blank inside", with_length("1 0", body), 400},
        {"length 10^30", with_length("1" + std::string(30, '0'), body), 400},
        {"length 2^64", with_length("18446744073709551616", body), 400},
        {"length 2^64 + 7", with_length("18446744073709551623", body), 400},
        {"two different lengths", kHead + "Content-Length: 4\r\nContent-Length: 5\r\n\r\n" + body, 400},
        {"negative chunk size", chunked("-4\r\n" + body + "\r\n0\r\n\r\n"), 400},
        {"non-numeric chunk size", chunked("4g\r\n" + body + "\r\n0\r\n\r\n"), 400},
        {"empty chunk size", chunked("\r\n" + body + "\r\n0\r\n\r\n"), 400},
        {"chunk size 2^64", chunked("10000000000000000\r\n" + body), 400},
        {"chunk size 2^64 + 5", chunked("10000000000000005\r\n" + body), 400},
        {"chunk size 16^30", chunked("1" + std::string(30, '0') + "\r\n" + body), 400},
        {"chunk longer than its size", chunked("3\r\n" + body + "\r\n0\r\n\r\n"), 400},
        {"chunk size line without end", chunked(std::string(2000, '1')), 400},
        {"malformed trailer", chunked("4\r\n" + body + "\r\n0\r\nno colon\r\n\r\n"), 400},
        {"length and chunks", kHead + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n" + body, 400},
        {"two transfer codings", kHead + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"another transfer coding", kHead + "Transfer-Encoding: gzip, chunked\r\n\r\n", 400},
        {"no request line", "<SOAP-ENV:Envelope>\r\n\r\n", 400},
        {"a response line", "HTTP/1.1 1000 Stop\r\n\r\n", 400},
        {"field without a colon", kHead + "Broken\r\n\r\n", 400},
        {"folded field", kHead + " continued: x\r\n\r\n", 400},
        {"length over the bound", with_length(std::to_string(kBound + 1), ""), 413},
        {"length 2^64 - 1", with_length("18446744073709551615", ""), 413},
        {"a chunk over the bound", chunked("3e9\r\n"), 413},
        {"chunks over the bound", chunked("1f4\r\n" + std::string(500, 'x') + "\r\n1f5\r\n"), 413},
        {"chunks of a byte, their framing over twice the bound", [] {
             // Each chunk is 6 bytes long, of which 1 is data. 700 of them hold 700 bytes of data,
             // under the bound of 1000, but 3500 bytes of framing, over twice the bound, so it is
             // the framing that gets them refused.
             std::string chunks;
             for (int i = 0; i < 700; ++i) {
                 chunks += "1\r\nx\r\n";
             }
             return chunked(chunks);
         }(), 413},
        {"header too long", kHead + "X: " + std::string(70000, 'h'), 431},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Framed whole = frame(c.request);
        EXPECT_EQ(whole.state, State::refused);
        EXPECT_EQ(whole.status, c.status);
        // The verdict must not depend on how the bytes arrive: fed singly, the same request has to
        // be refused with the same status.
        const Framed pieces = frame_bytewise(c.request);
        EXPECT_EQ(pieces.state, State::refused);
        EXPECT_EQ(pieces.status, c.status);
    }
}

// Tells three results apart: a number, digits whose value needs more than 64 bits, and text that
// isn't a number in the given base.
TEST(Framing, ANumberIsDigitsWithin64Bits) {
    uint64_t n = 0;
    EXPECT_EQ(soapcl::parse_length("18446744073709551615", 10, n), soapcl::NumberText::number);
    EXPECT_EQ(n, UINT64_MAX);
    EXPECT_EQ(soapcl::parse_length("ffffffffffffffff", 16, n), soapcl::NumberText::number);
    EXPECT_EQ(n, UINT64_MAX);
    EXPECT_EQ(soapcl::parse_length("FfFf", 16, n), soapcl::NumberText::number);
    // Digits above 9 count in either case, also mixed: FfFf is 65535.
    EXPECT_EQ(n, 0xffffu);
    EXPECT_EQ(soapcl::parse_length("18446744073709551616", 10, n), soapcl::NumberText::out_of_range);
    EXPECT_EQ(soapcl::parse_length("10000000000000000", 16, n), soapcl::NumberText::out_of_range);
    // The digits alone would already overflow, yet the letter at the end decides the result. The
    // whole text therefore has to be looked at before it is called out of range.
    EXPECT_EQ(soapcl::parse_length("99999999999999999999x", 10, n), soapcl::NumberText::not_a_number);
    // The base decides what a digit is: ff is 255 in base 16 but no number in base 10.
    EXPECT_EQ(soapcl::parse_length("ff", 10, n), soapcl::NumberText::not_a_number);
    EXPECT_EQ(soapcl::parse_length("", 10, n), soapcl::NumberText::not_a_number);
}

} // namespace
