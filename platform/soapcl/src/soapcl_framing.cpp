/* HTTP framing of the requests the server gathers: where a request ends, or
 * why it is refused before the run time sees it.  The run time reads a
 * request only from the bytes framed here, so whatever this accepts must be
 * framed the same way by any HTTP reader: a length is a plain number that
 * fits, a body has one framing, chunks end where their sizes say. */
#include <strings.h>

#include <algorithm>

#include "soapcl_internal.h"

namespace soapcl {

namespace {

/* A chunk-size line (with its extensions) longer than this is refused. */
constexpr size_t kMaxChunkLine = 1024;

// The views need not end in a null byte, so the sizes are compared first and then bound the
// comparison.
bool equals_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view trim(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) {
        v.remove_prefix(1);
    }
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) {
        v.remove_suffix(1);
    }
    return v;
}

/* The line at pos (without its CRLF or LF) and where the next one starts;
 * false while it has not ended. */
bool line_at(std::string_view data, size_t &pos, std::string_view &line) {
    const size_t end = data.find('\n', pos);
    if (end == std::string_view::npos) {
        return false;
    }
    line = data.substr(pos, end - pos);
    // Both CRLF and a bare LF end a line; just one CR is removed, so a further one stays in the
    // line for the caller's checks.
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    pos = end + 1;
    return true;
}

/* RFC 9110 token characters (method and field names). */
bool is_tchar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != '\0' && std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos);
}

bool is_token(std::string_view v) {
    if (v.empty()) {
        return false;
    }
    for (char c : v) {
        if (!is_tchar(c)) {
            return false;
        }
    }
    return true;
}

/* "METHOD target HTTP/d.d" */
bool is_request_line(std::string_view line) {
    const size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos || !is_token(line.substr(0, sp1))) {
        return false;
    }
    const size_t sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || sp2 == sp1 + 1) {
        return false;
    }
    // Everything after the second space must be the version, so a target with a space fails: "GET
    // /a b HTTP/1.1" leaves "b HTTP/1.1", ten characters instead of eight.
    const std::string_view version = line.substr(sp2 + 1);
    return version.size() == 8 && version.compare(0, 5, "HTTP/") == 0 && version[5] >= '0' &&
           version[5] <= '9' && version[6] == '.' && version[7] >= '0' && version[7] <= '9';
}

int digit_of(char c, int base) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (base == 16 && c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (base == 16 && c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

// Signs, blanks and prefixes such as "0x" fail the digit test. The value in out is meaningful just
// for NumberText::number: after an overflow or a bad character it holds a partial result.
NumberText parse_length(std::string_view text, int base, uint64_t &out) {
    if (text.empty()) {
        return NumberText::not_a_number;
    }
    out = 0;
    bool overflow = false;
    for (char c : text) {
        const int digit = digit_of(c, base);
        if (digit < 0) {
            return NumberText::not_a_number;
        }
        const uint64_t b = static_cast<uint64_t>(base);
        // Tests before multiplying, so the product cannot wrap. In base 10, 1844674407370955161
        // may still take a 5, which gives the largest 64-bit value, but a 6 lowers the limit to
        // 1844674407370955160 and overflows.
        if (out > (UINT64_MAX - static_cast<uint64_t>(digit)) / b) {
            overflow = true; /* the rest is still checked for digits */
            continue;
        }
        out = out * b + static_cast<uint64_t>(digit);
    }
    return overflow ? NumberText::out_of_range : NumberText::number;
}

RequestFraming::RequestFraming(size_t max_body) : max_body_(max_body) {}

// Makes the refusal final, as feed returns the stored state from then on. The reason is kept as a
// bare pointer, so it must outlive the object; the callers here pass string literals.
RequestFraming::State RequestFraming::refuse(int status, const char *reason) {
    state_ = State::refused;
    status_ = status;
    reason_ = reason;
    return state_;
}

// Data must start at the same byte in every call and only grow, because scanned_, body_start_ and
// next_ are offsets from its start that are kept between calls.
RequestFraming::State RequestFraming::feed(std::string_view data) {
    if (state_ != State::incomplete) {
        return state_;
    }
    if (!header_done_) {
        const State s = parse_header(data);
        // parse_header returns incomplete both when the header has not ended and when it is done
        // but the body is still to be framed; header_done_ tells the two apart.
        if (s != State::incomplete || !header_done_) {
            return s;
        }
    }
    if (!chunked_) {
        // With body_start_ 120 and length_ 50 the request ends at 170, even if 200 bytes are
        // there; the other 30 belong to what follows. Without a Content-Length, length_ is 0 and
        // the request ends with its header.
        if (data.size() >= body_start_ + length_) {
            end_ = body_start_ + static_cast<size_t>(length_);
            state_ = State::complete;
        }
        return state_;
    }
    return parse_chunks(data);
}

RequestFraming::State RequestFraming::parse_header(std::string_view data) {
    /* empty lines before the request line are skipped, as HTTP allows */
    size_t start = 0;
    while (start < data.size() && (data[start] == '\r' || data[start] == '\n')) {
        ++start;
    }
    if (start > kMaxRequestHeader) {
        return refuse(431, "header too long");
    }
    /* the end of the header: the first empty line after the request line */
    size_t end = std::string_view::npos;
    // Starting no earlier than start keeps the skipped empty lines from being taken for the end of
    // the header.
    for (size_t pos = std::max(scanned_, start); pos < data.size(); ++pos) {
        if (data[pos] != '\n') {
            continue;
        }
        // pos + 1 is at most data.size(), where substr gives an empty view, so a line end at the
        // very end of the data just does not match yet.
        if (data.substr(pos + 1, 1) == "\n") {
            end = pos + 2;
            break;
        }
        if (data.substr(pos + 1, 2) == "\r\n") {
            end = pos + 3;
            break;
        }
    }
    if (end == std::string_view::npos) {
        /* a line end seen last may start the empty line with the next bytes */
        scanned_ = data.size() > 2 ? data.size() - 2 : 0;
        if (data.size() > kMaxRequestHeader) {
            return refuse(431, "header too long");
        }
        return State::incomplete;
    }
    if (end > kMaxRequestHeader) {
        return refuse(431, "header too long");
    }
    // Cut at the empty line, so every line_at below finds its line end and the field loop stops at
    // that empty line.
    const std::string_view header = data.substr(0, end);
    size_t pos = start;
    std::string_view line;
    line_at(header, pos, line);
    if (!is_request_line(line)) {
        return refuse(400, "no HTTP request line");
    }
    bool has_length = false;
    bool has_coding = false;
    uint64_t length = 0;
    while (line_at(header, pos, line) && !line.empty()) {
        const size_t colon = line.find(':');
        // The name must be a token right up to the colon, which refuses a space before the colon
        // and folded continuation lines that start with a blank.
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
            return refuse(400, "malformed header field");
        }
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trim(line.substr(colon + 1));
        if (equals_nocase(name, "Content-Length")) {
            uint64_t n = 0;
            const NumberText t = parse_length(value, 10, n);
            if (t != NumberText::number) {
                return refuse(400, t == NumberText::out_of_range ? "Content-Length out of range"
                                                                 : "Content-Length is not a number");
            }
            // Repeats are compared as numbers, so two fields of 5 pass and 5 with 6 is refused; a
            // list such as "5, 5" has already failed as no number.
            if (has_length && n != length) {
                return refuse(400, "two different Content-Length fields");
            }
            has_length = true;
            length = n;
        } else if (equals_nocase(name, "Transfer-Encoding")) {
            // A second field is refused whatever its value, and a list such as "gzip, chunked"
            // matches neither coding below.
            if (has_coding) {
                return refuse(400, "more than one Transfer-Encoding field");
            }
            has_coding = true;
            if (equals_nocase(value, "chunked")) {
                chunked_ = true;
            } else if (!equals_nocase(value, "identity")) {
                return refuse(400, "unsupported Transfer-Encoding");
            }
        }
    }
    // Checked after the loop, since the two fields may come in either order.
    if (chunked_ && has_length) {
        return refuse(400, "both Content-Length and chunked framing");
    }
    // Refused from the header alone, before the body arrives. It also keeps length_ within
    // max_body_ for the sum in feed.
    if (has_length && length > max_body_) {
        return refuse(413, "Content-Length over the message bound");
    }
    header_done_ = true;
    body_start_ = end;
    length_ = has_length ? length : 0;
    next_ = end;
    return State::incomplete;
}

// next_ moves only past a chunk or trailer line that is wholly there. An incomplete return leaves
// it on the current size line, which the next call parses again, and body_total_ is not counted
// twice.
RequestFraming::State RequestFraming::parse_chunks(std::string_view data) {
    std::string_view line;
    for (;;) {
        /* chunks of a byte or two would hold several times the body */
        if (next_ - body_start_ > 2 * max_body_ + kMaxChunkLine) {
            return refuse(413, "chunked body over the message bound");
        }
        size_t pos = next_;
        if (!line_at(data, pos, line)) {
            // Bounds a line whose end has not come, so a peer cannot make the buffer grow by never
            // ending it.
            if (data.size() - next_ > (in_trailer_ ? kMaxRequestHeader : kMaxChunkLine)) {
                return refuse(400, in_trailer_ ? "trailer too long" : "chunk size line too long");
            }
            return State::incomplete;
        }
        if (in_trailer_) {
            // The empty line ends the whole message; it may follow the zero chunk directly, as in
            // "0\r\n\r\n".
            if (line.empty()) {
                end_ = pos;
                state_ = State::complete;
                return state_;
            }
            const size_t colon = line.find(':');
            if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
                return refuse(400, "malformed trailer field");
            }
            // Measured from trailer_start_, so many short fields together are bounded as well as
            // one long one.
            if (pos - trailer_start_ > kMaxRequestHeader) {
                return refuse(400, "trailer too long");
            }
            next_ = pos;
            continue;
        }
        if (line.size() > kMaxChunkLine) {
            return refuse(400, "chunk size line too long");
        }
        uint64_t size = 0;
        // Extensions are dropped: "1a;name=x" gives 26. Without a semicolon find returns npos and
        // substr takes the whole line.
        const NumberText t = parse_length(trim(line.substr(0, line.find(';'))), 16, size);
        if (t != NumberText::number) {
            return refuse(400, t == NumberText::out_of_range ? "chunk size out of range"
                                                             : "chunk size is not a hexadecimal number");
        }
        if (size == 0) {
            in_trailer_ = true;
            trailer_start_ = pos;
            next_ = pos;
            continue;
        }
        // The first test keeps the sum from wrapping for a huge size. With max_body_ 1000 and 900
        // bytes counted, a chunk of 200 is refused before its data is awaited.
        if (size > max_body_ || body_total_ + size > max_body_) {
            return refuse(413, "chunked body over the message bound");
        }
        /* the chunk's data and the line end after it */
        const size_t data_end = pos + static_cast<size_t>(size);
        if (data.size() < data_end + 1) {
            return State::incomplete;
        }
        // For "5\r\nhello\r\n" at offset 0, pos is 3 and data_end 8; the CR at 8 moves after to 9,
        // where the LF is, and next_ becomes 10. With a bare LF, after stays at data_end.
        size_t after = data_end;
        if (data[after] == '\r') {
            if (data.size() < after + 2) {
                return State::incomplete;
            }
            ++after;
        }
        // Any other byte here means the data runs on past the stated size, so the next size line
        // could not be found reliably.
        if (data[after] != '\n') {
            return refuse(400, "chunk longer than its size");
        }
        body_total_ += size;
        next_ = after + 1;
    }
}

} // namespace soapcl
