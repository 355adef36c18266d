/* SLPv2 wire codec. */
#include "slpcl_codec.h"

#include <array>
#include <cctype>
#include <type_traits>

namespace vorn_slp {

namespace {

/* Big-endian writer of one message; the length field is patched at the end. */
class Writer {
  public:
    // Writes everything ahead of the body: 14 fixed bytes and then the characters of the language
    // tag, so the body starts at offset 16 for "en". The fields must stay in this order, since
    // decode_header reads them back in the same one.
    explicit Writer(const Header &header)
    {
        u8(kVersion);
        u8(header.function);
        // Holds the place of the length at offsets 2 to 4; finish fills it in once the size is
        // known.
        u24(0);
        u16(header.flags);
        u24(0); /* no extensions */
        u16(header.xid);
        text(header.language);
    }
    // Keeps the low eight bits only, which lets u16 and u24 pass shifted values without masking
    // the upper part away.
    void u8(uint32_t v) { out_.push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v)
    {
        u8(v >> 8);
        u8(v);
    }
    void u24(uint32_t v)
    {
        u8(v >> 16);
        u16(v & 0xffff);
    }
    void text(std::string_view s)
    {
        u16(static_cast<uint32_t>(s.size()));
        out_.insert(out_.end(), s.begin(), s.end());
    }
    // Call it once, as the last step: the buffer is moved out, so the writer has nothing left to
    // add to.
    std::vector<uint8_t> finish()
    {
        const size_t n = out_.size();
        out_[2] = static_cast<uint8_t>(n >> 16);
        out_[3] = static_cast<uint8_t>(n >> 8);
        out_[4] = static_cast<uint8_t>(n);
        return std::move(out_);
    }

  private:
    std::vector<uint8_t> out_;
};

/* Bounds-checked big-endian reader; the first fault sticks. */
class Reader {
  public:
    // A start offset beyond the data is clamped and counts as a fault at once, so pos_ never
    // exceeds size_ and the subtraction in take cannot wrap.
    Reader(const uint8_t *data, size_t size, size_t pos)
        : data_(data), size_(size), pos_(pos > size ? size : pos), failed_(pos > size)
    {
    }
    bool take(size_t n)
    {
        // Compares with the bytes left instead of computing pos_ + n, which could overflow for a
        // huge n. After a fault even take(0) fails, so callers may read several fields in a row
        // and check once at the end.
        if (failed_ || n > size_ - pos_) {
            failed_ = true;
            return false;
        }
        pos_ += n;
        return true;
    }
    // Gives 0 after a fault, so a count or length read past the end becomes 0 and the loops that
    // depend on it do not run. The result has 32 bits, so n may be at most 4.
    uint32_t uint(size_t n)
    {
        const size_t at = pos_;
        if (!take(n))
            return 0;
        uint32_t v = 0;
        for (size_t i = 0; i < n; ++i)
            v = (v << 8) | data_[at + i];
        return v;
    }
    // Reads a two-byte length and then that many bytes; out keeps its old content when either part
    // is missing.
    bool text(std::string &out)
    {
        const size_t n = uint(2);
        const size_t at = pos_;
        if (!take(n))
            return false;
        out.assign(reinterpret_cast<const char *>(data_) + at, n);
        return true;
    }
    bool failed() const { return failed_; }
    bool at_end() const { return !failed_ && pos_ == size_; }
    size_t pos() const { return pos_; }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_;
    bool failed_;
};

/* Authentication blocks are skipped whole: descriptor, length (of the whole
 * block, at least its own four bytes), contents. */
bool skip_auth_blocks(Reader &r, uint32_t count)
{
    for (uint32_t i = 0; i < count && !r.failed(); ++i) {
        r.uint(2);
        const uint32_t length = r.uint(2);
        // The length includes the four bytes just read, so a length of 10 leaves 6 to skip. A
        // length below 4 is refused first, because length - 4 would wrap around to a huge number.
        if (r.failed() || length < 4 || !r.take(length - 4))
            return false;
    }
    return !r.failed();
}

// The verdict shared by the body decoders. A fault is reported ahead of trailing bytes, as the
// position means little after one.
const char *finish(const Reader &r)
{
    if (r.failed())
        return "a length runs past the end of the message";
    return r.at_end() ? nullptr : "bytes after the end of the body";
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool iequal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // The casts matter: std::tolower is undefined for negative values, which a plain char above
    // 0x7F may have.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The value 0 to 15 of a digit in either case, or -1 for any other character.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

/* Decodes one value: "\HH" escapes, or an opaque value "\FF\HH..."; a NUL
 * byte or an unescaped '(' cannot stand in a text value. */
bool decode_value(std::string_view in, std::string &out)
{
    // The marker is matched by digit value, so "\ff" works as well as "\FF". "\FF\41\42" decodes
    // to "AB", while "a\2Cb" is a text value and gives "a,b".
    const bool opaque = in.size() >= 3 && in[0] == '\\' && hex_digit(in[1]) == 15 && hex_digit(in[2]) == 15;
    for (size_t i = opaque ? 3 : 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '\\') {
            // Both digits must lie inside the value; "\4" at its end is refused.
            if (i + 2 >= in.size())
                return false;
            const int hi = hex_digit(in[i + 1]), lo = hex_digit(in[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (opaque || c == '(') {
            // An opaque value consists of escapes alone, so a plain character in it is an error.
            return false;
        }
        // Tested after decoding, so an escaped "\00" is refused like a raw NUL; the result can
        // therefore be handled as a C string.
        if (c == '\0')
            return false;
        out.push_back(c);
    }
    return true;
}

/* Calls item(tag, values, has_values, whole) for every attribute of a list;
 * false when the list is malformed or item answers false. */
template <typename Item> bool for_each_attribute(std::string_view list, Item &&item)
{
    // Each round consumes one attribute and the comma behind it. "(a=1,2),b" gives item the tag
    // "a" with the values "1,2", then "b" without values. An empty list is well formed and calls
    // nothing.
    size_t pos = 0;
    while (pos < list.size()) {
        size_t end;
        std::string_view tag, values;
        bool has_values = false;
        if (list[pos] == '(') {
            end = list.find(')', pos);
            if (end == std::string_view::npos)
                return false;
            const std::string_view inner = list.substr(pos + 1, end - pos - 1);
            const size_t eq = inner.find('=');
            if (inner.find('(') != std::string_view::npos)
                return false;
            // Without '=' eq is npos and the whole inner text becomes the tag, so "(a)" is taken
            // like the keyword "a".
            tag = inner.substr(0, eq);
            if (eq != std::string_view::npos) {
                values = inner.substr(eq + 1);
                has_values = true;
            }
            ++end;
        } else {
            end = list.find(',', pos);
            if (end == std::string_view::npos)
                end = list.size();
            tag = list.substr(pos, end - pos);
            if (tag.find_first_of("()") != std::string_view::npos)
                return false;
        }
        tag = trim(tag);
        // An empty tag is refused here, which also catches two commas in a row: the keyword branch
        // then finds an empty item.
        if (tag.empty() || tag.find_first_of("\\!<=>~*") != std::string_view::npos)
            return false;
        if (!item(tag, values, has_values, list.substr(pos, end - pos)))
            return false;
        pos = end;
        if (pos < list.size()) {
            // After an attribute only a comma may follow, and something must follow the comma, so
            // "a," and "(a=1)b" are malformed.
            if (list[pos] != ',' || pos + 1 == list.size())
                return false;
            ++pos;
        }
    }
    return true;
}

/* The five texts of a request, in their order on the wire. */
template <typename Request> auto request_texts(Request &r)
{
    using Text = decltype(&r.scopes);
    // Request is const when encoding and not const when decoding, so const is dropped before the
    // comparison. Both directions take the order from here and cannot drift apart.
    if constexpr (std::is_same_v<std::remove_const_t<Request>, ServiceRequest>)
        return std::array<Text, 5>{&r.previous_responders, &r.service_type, &r.scopes, &r.predicate, &r.spi};
    else
        return std::array<Text, 5>{&r.previous_responders, &r.url, &r.scopes, &r.tags, &r.spi};
}

template <typename Request> std::vector<uint8_t> encode_request(const Header &header, const Request &body)
{
    Writer w(header);
    for (const std::string *text : request_texts(body))
        w.text(*text);
    return w.finish();
}

template <typename Request> const char *decode_request(const uint8_t *data, size_t size, size_t body, Request &out)
{
    Reader r(data, size, body);
    // The results of text are ignored because the first fault sticks and finish reports it. A
    // refused message may leave out partly filled.
    for (std::string *text : request_texts(out))
        r.text(*text);
    return finish(r);
}

}  // namespace

std::vector<uint8_t> encode(const Header &header, const ServiceRequest &body)
{
    return encode_request(header, body);
}

std::vector<uint8_t> encode(const Header &header, const AttributeRequest &body)
{
    return encode_request(header, body);
}

// After the error code and the entry count, each entry is a reserved zero byte, the lifetime, the
// URL and a count of authentication blocks. url_entry_size must change along with this layout.
std::vector<uint8_t> encode(const Header &header, const ServiceReply &body)
{
    Writer w(header);
    w.u16(body.error);
    w.u16(static_cast<uint32_t>(body.entries.size()));
    for (const UrlEntry &e : body.entries) {
        w.u8(0);
        w.u16(e.lifetime);
        w.text(e.url);
        w.u8(0); /* no URL authentication blocks */
    }
    return w.finish();
}

// The attribute list is written as it stands; any escapes must already be in it.
std::vector<uint8_t> encode(const Header &header, const AttributeReply &body)
{
    Writer w(header);
    w.u16(body.error);
    w.text(body.attributes);
    w.u8(0); /* no attribute authentication blocks */
    return w.finish();
}

size_t service_reply_size(const Header &header)
{
    // The 4 bytes are the error code and the entry count, so an empty reply in "en" takes 14 + 2 +
    // 4 = 20 bytes.
    return kHeaderFixedSize + header.language.size() + 4;
}

size_t url_entry_size(const UrlEntry &entry)
{
    // In order: reserved byte, lifetime, URL length, URL, authentication count. A 13-character URL
    // takes 19 bytes.
    return 1 + 2 + 2 + entry.url.size() + 1;
}

size_t message_length(const uint8_t *data, size_t size)
{
    // Bytes 00 01 2C at offsets 2 to 4 give 300. The value is not compared with size, so the first
    // part of a message is enough to learn its full length.
    return size < 5 ? 0 : (size_t{data[2]} << 16) | (size_t{data[3]} << 8) | data[4];
}

const char *decode_header(const uint8_t *data, size_t size, Header &header, size_t &body)
{
    if (size < kHeaderFixedSize)
        return "shorter than a header";
    if (data[0] != kVersion)
        return "not SLP version 2";
    if (message_length(data, size) != size)
        return "its length field does not match its size";
    // Starts at offset 1, the version being checked already; the three bytes skipped below are the
    // length, also checked.
    Reader r(data, size, 1);
    header.function = static_cast<uint8_t>(r.uint(1));
    r.uint(3);
    header.flags = static_cast<uint16_t>(r.uint(2));
    const uint32_t extension = r.uint(3);
    header.xid = static_cast<uint16_t>(r.uint(2));
    if (!r.text(header.language))
        return "its language tag runs past the end";
    // Zero means no extension. Any other offset must lie behind the language tag and inside the
    // message.
    if (extension != 0 && (extension < r.pos() || extension >= size))
        return "its extension offset is outside the message";
    body = r.pos();
    return nullptr;
}

const char *decode(const uint8_t *data, size_t size, size_t body, ServiceRequest &out)
{
    return decode_request(data, size, body, out);
}

const char *decode(const uint8_t *data, size_t size, size_t body, AttributeRequest &out)
{
    return decode_request(data, size, body, out);
}

const char *decode(const uint8_t *data, size_t size, size_t body, ServiceReply &out)
{
    Reader r(data, size, body);
    out.error = static_cast<uint16_t>(r.uint(2));
    // The count is only an upper bound for the loop: entries are added one by one as they are
    // read, so a large count in a short message reserves no memory.
    const uint32_t count = r.uint(2);
    out.entries.clear();
    for (uint32_t i = 0; i < count && !r.failed(); ++i) {
        UrlEntry e;
        r.uint(1);
        e.lifetime = static_cast<uint16_t>(r.uint(2));
        if (!r.text(e.url) || !skip_auth_blocks(r, r.uint(1)))
            break;
        out.entries.push_back(std::move(e));
    }
    /* An error reply may end after its error code. */
    if (out.error != 0 && r.failed() && out.entries.empty())
        return nullptr;
    return finish(r);
}

const char *decode(const uint8_t *data, size_t size, size_t body, AttributeReply &out)
{
    Reader r(data, size, body);
    out.error = static_cast<uint16_t>(r.uint(2));
    r.text(out.attributes);
    // Runs even after a fault in the list, which is harmless: the count then reads as 0 and the
    // fault stays set for the checks below.
    skip_auth_blocks(r, r.uint(1));
    if (out.error != 0 && r.failed())
        return nullptr;
    return finish(r);
}

AttributeStatus find_attribute(std::string_view list, std::string_view tag, std::string &value)
{
    bool found = false;
    value.clear();
    const bool ok = for_each_attribute(list, [&](std::string_view t, std::string_view values, bool has_values,
                                                 std::string_view) {
        // The first attribute with the tag wins. Later ones are still walked, so a structural
        // error further on makes the whole list malformed, but their values are not decoded.
        if (found || !iequal(t, trim(tag)))
            return true;
        found = true;
        size_t pos = 0;
        while (has_values) {
            const size_t comma = values.find(',', pos);
            if (pos > 0)
                value.push_back(',');
            // Splitting and trimming come before decoding, so an escaped comma or blank stays part
            // of its value. For the last value comma is npos, and substr cuts the oversized length
            // at the end.
            if (!decode_value(trim(values.substr(pos, comma - pos)), value))
                return false;
            if (comma == std::string_view::npos)
                break;
            pos = comma + 1;
        }
        return true;
    });
    if (!ok) {
        value.clear();
        return AttributeStatus::malformed;
    }
    return found ? AttributeStatus::found : AttributeStatus::absent;
}

/* Calls item(text) for every comma-separated item of a list, blanks
 * trimmed, until it answers true; whether one did. */
template <typename Item> bool any_item(std::string_view list, Item &&item)
{
    // The bound includes list.size(), so an empty list yields one empty item and "a," yields "a"
    // and an empty one.
    for (size_t pos = 0; pos <= list.size();) {
        size_t comma = list.find(',', pos);
        if (comma == std::string_view::npos)
            comma = list.size();
        if (item(trim(list.substr(pos, comma - pos))))
            return true;
        pos = comma + 1;
    }
    return false;
}

bool list_contains(std::string_view list, std::string_view item)
{
    return any_item(list, [&](std::string_view x) { return iequal(x, trim(item)); });
}

bool lists_meet(std::string_view a, std::string_view b)
{
    // Empty items are passed over; otherwise two lists with stray commas, or two empty lists,
    // would meet.
    return any_item(a, [&](std::string_view x) { return !x.empty() && list_contains(b, x); });
}

bool tag_listed(std::string_view tags, std::string_view tag)
{
    return trim(tags).empty() || list_contains(tags, tag);
}

bool select_attributes(std::string_view list, std::string_view tags, std::string &out)
{
    out.clear();
    // Copies the raw text of each chosen attribute, parentheses and escapes included, so the
    // result is an attribute list again. When false is returned, out may hold the attributes
    // before the error.
    return for_each_attribute(list, [&](std::string_view tag, std::string_view, bool, std::string_view whole) {
        if (tag_listed(tags, tag)) {
            if (!out.empty())
                out.push_back(',');
            out.append(whole);
        }
        return true;
    });
}

bool parse_service_url(std::string_view url, ServiceUrl &out)
{
    out = ServiceUrl();
    const size_t sep = url.find("://");
    if (url.size() < 8 || !iequal(url.substr(0, 8), "service:") || sep == std::string_view::npos || sep <= 8)
        return false;
    out.service_type.assign(url.substr(0, sep));
    std::string_view rest = url.substr(sep + 3);
    // The path is cut off before the '@' and ':' are looked for, so those characters in a path are
    // not taken for a user or a port.
    const size_t path = rest.find_first_of("/;");
    std::string_view authority = rest.substr(0, path);
    if (path != std::string_view::npos)
        out.path.assign(rest.substr(path));
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view port;
    // Brackets hold an IPv6 address, whose colons must not be read as the start of a port:
    // "[fe80::1]:80" gives the host "fe80::1" and the port 80.
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        out.host.assign(authority.substr(1, close - 1));
        port = authority.substr(close + 1);
        if (!port.empty() && port.front() != ':')
            return false;
    } else {
        const size_t colon = authority.find(':');
        out.host.assign(authority.substr(0, colon));
        if (colon != std::string_view::npos)
            port = authority.substr(colon);
    }
    if (!port.empty()) {
        // port still begins with its ':', so "host:" leaves no digits and is refused, while a URL
        // without a colon keeps port 0.
        if (!parse_port(port.substr(1), out.port))
            return false;
    }
    return !out.host.empty();
}

bool parse_port(std::string_view digits, uint16_t &port)
{
    uint32_t value = 0;
    // Five digits reach 99999 at most, so value cannot overflow and the range test below is
    // enough. Leading zeros count: "00080" is 80, "000080" is refused. port is written only on
    // success.
    if (digits.empty() || digits.size() > 5)
        return false;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

bool service_type_matches(std::string_view wanted, std::string_view type)
{
    // The ':' after the common part keeps whole names apart: "service:printer" matches
    // "service:printer:lpr" but not "service:printers". The test runs one way; a concrete wanted
    // type does not match its abstract one.
    return iequal(wanted, type) ||
           (type.size() > wanted.size() && type[wanted.size()] == ':' && iequal(type.substr(0, wanted.size()), wanted));
}

}  // namespace vorn_slp
