// The SLP wire codec: messages written and read back byte for byte, bad messages refused, attribute
// lists with their escapes, service URLs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "slpcl_codec.h"

namespace {

using namespace vorn_slp;

// Leaves the language at the struct's default, which the layout test below expects to be "en"; the
// byte offsets used in these tests rely on that two-letter tag.
Header header_of(uint8_t function, uint16_t flags = 0, uint16_t xid = 0x1234)
{
    Header h;
    h.function = function;
    h.flags = flags;
    h.xid = xid;
    return h;
}

// Encodes a reply with the struct's default error code, so a test only names the URL entries it
// needs.
std::vector<uint8_t> reply_with(std::vector<UrlEntry> entries)
{
    ServiceReply reply;
    reply.entries = std::move(entries);
    return encode(header_of(kServiceReply), reply);
}

TEST(SlpCodec, ServiceRequestHasTheWireLayout)
{
    const std::vector<uint8_t> m =
        encode(header_of(kServiceRequest, kFlagMulticast, 0xbeef), ServiceRequest{"1.2.3.4", "service:x", "DEFAULT", "", ""});
    // The header takes 16 bytes: version, function, three length bytes, two flag bytes, three
    // extension offset bytes, two XID bytes, then the language length and "en". The body adds 9 +
    // 11 + 9 + 2 + 2 = 33, which gives the 49 in the length field. Each string carries a two-byte
    // length, high byte first, so an empty one is two zeros.
    const std::vector<uint8_t> expected = {
        2, 1, 0, 0, 49, 0x20, 0, 0, 0, 0, 0xbe, 0xef, 0, 2, 'e', 'n',           // header
        0, 7, '1', '.', '2', '.', '3', '.', '4',                               // previous responders
        0, 9, 's', 'e', 'r', 'v', 'i', 'c', 'e', ':', 'x',                     // service type
        0, 7, 'D', 'E', 'F', 'A', 'U', 'L', 'T', 0, 0, 0, 0};                  // scopes, predicate, SPI
    EXPECT_EQ(m, expected);
    Header h;
    size_t body = 0;
    ASSERT_EQ(decode_header(m.data(), m.size(), h, body), nullptr);
    EXPECT_EQ(h.function, kServiceRequest);
    EXPECT_EQ(h.flags, kFlagMulticast);
    EXPECT_EQ(h.xid, 0xbeef);
    EXPECT_EQ(h.language, "en");
    ServiceRequest r;
    ASSERT_EQ(decode(m.data(), m.size(), body, r), nullptr);
    EXPECT_EQ(r.previous_responders, "1.2.3.4");
    EXPECT_EQ(r.service_type, "service:x");
    EXPECT_EQ(r.scopes, "DEFAULT");
}

TEST(SlpCodec, RepliesAndAttributeRequestsReadBack)
{
    const std::vector<uint8_t> m = reply_with({{65535, "service:a://1.1.1.1"}, {10, "service:b://[::1]:9/p"}});
    // The size helpers must agree with the encoder: the reply without entries plus the size of
    // each entry is the exact message length.
    EXPECT_EQ(m.size(), service_reply_size(header_of(kServiceReply)) + url_entry_size({65535, "service:a://1.1.1.1"}) +
                            url_entry_size({10, "service:b://[::1]:9/p"}));
    Header h;
    size_t body = 0;
    ServiceReply r;
    ASSERT_EQ(decode_header(m.data(), m.size(), h, body), nullptr);
    ASSERT_EQ(decode(m.data(), m.size(), body, r), nullptr);
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.entries[1].lifetime, 10);
    EXPECT_EQ(r.entries[1].url, "service:b://[::1]:9/p");

    const std::vector<uint8_t> a =
        encode(header_of(kAttributeRequest), AttributeRequest{"", "service:a://1.1.1.1", "DEFAULT", "uuid", ""});
    AttributeRequest ar;
    ASSERT_EQ(decode_header(a.data(), a.size(), h, body), nullptr);
    ASSERT_EQ(decode(a.data(), a.size(), body, ar), nullptr);
    EXPECT_EQ(ar.url, "service:a://1.1.1.1");
    EXPECT_EQ(ar.tags, "uuid");

    AttributeReply reply;
    reply.attributes = "(uuid=x)";
    const std::vector<uint8_t> b = encode(header_of(kAttributeReply), reply);
    AttributeReply back;
    ASSERT_EQ(decode_header(b.data(), b.size(), h, body), nullptr);
    ASSERT_EQ(decode(b.data(), b.size(), body, back), nullptr);
    EXPECT_EQ(back.attributes, "(uuid=x)");
}

// URL entries carrying authentication blocks are read past the blocks.
TEST(SlpCodec, AuthenticationBlocksAreSkipped)
{
    std::vector<uint8_t> m = reply_with({{1, "service:a://h"}, {2, "service:b://h"}});
    Header h;
    size_t body = 0;
    ASSERT_EQ(decode_header(m.data(), m.size(), h, body), nullptr);
    const size_t first_auth_count = body + 4 + 5 + 13;
    ASSERT_EQ(m[first_auth_count], 0);
    m[first_auth_count] = 1;
    // Two bytes of descriptor, two of block length, two of data; the length of 6 covers the whole
    // block, its own four leading bytes included.
    const std::vector<uint8_t> block = {0x00, 0x02, 0x00, 0x06, 0xaa, 0xbb};
    m.insert(m.begin() + static_cast<long>(first_auth_count) + 1, block.begin(), block.end());
    // The message grew from 58 to 64 bytes, and the decoder refuses a length field that differs
    // from the size. One byte is enough while the message stays below 256.
    m[4] = static_cast<uint8_t>(m.size());
    ServiceReply r;
    ASSERT_EQ(decode_header(m.data(), m.size(), h, body), nullptr);
    ASSERT_EQ(decode(m.data(), m.size(), body, r), nullptr);
    ASSERT_EQ(r.entries.size(), 2u);
    // The second URL comes out right only if the decoder moved on by exactly the block's length.
    EXPECT_EQ(r.entries[1].url, "service:b://h");
}

// Every way a reply can lie about its lengths is refused, never read past.
TEST(SlpCodec, BadMessagesAreRefused)
{
    // This message has 39 bytes, and the cases below patch it by offset: 0 is the version, 4 the
    // low byte of the length, 9 the low byte of the extension offset, 12 the high byte of the
    // language length, 19 the low byte of the URL count, 23 the high byte of the URL length, and
    // the last byte the authentication block count.
    const std::vector<uint8_t> good = reply_with({{1, "service:a://h"}});
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        // Tells which stage has to refuse: decode_header, or the body decoder after the header was
        // accepted.
        bool header_refused;
    };
    auto with = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> m = good;
        m[at] = value;
        return m;
    };
    // The length field still says 39 while only 36 bytes are left.
    std::vector<uint8_t> shorter(good.begin(), good.end() - 3);
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    // The length field is raised to match the added byte, so the header passes and the body
    // decoder has to notice the leftover.
    longer[4] = static_cast<uint8_t>(longer.size());
    const std::vector<Case> cases = {
        {"empty", {}, true},
        {"shorter than a header", std::vector<uint8_t>(good.begin(), good.begin() + 10), true},
        {"truncated", shorter, true},
        {"length field too large", with(4, static_cast<uint8_t>(good.size() + 1)), true},
        {"length field too small", with(4, static_cast<uint8_t>(good.size() - 1)), true},
        {"version 1", with(0, 1), true},
        {"language tag past the end", with(12, 0x40), true},
        {"extension offset past the end", with(9, 0x7f), true},
        {"URL count too large", with(19, 9), false},
        {"URL length past the end", with(23, 0x50), false},
        {"bytes after the body", longer, false},
        {"authentication block count without blocks", with(good.size() - 1, 3), false},
    };
    for (const Case &c : cases) {
        Header h;
        size_t body = 0;
        const char *why = decode_header(c.bytes.data(), c.bytes.size(), h, body);
        if (c.header_refused) {
            EXPECT_NE(why, nullptr) << c.what;
            continue;
        }
        // The header must pass here, otherwise the case would not exercise the body decoder at
        // all.
        ASSERT_EQ(why, nullptr) << c.what;
        ServiceReply r;
        EXPECT_NE(decode(c.bytes.data(), c.bytes.size(), body, r), nullptr) << c.what;
    }
}

TEST(SlpCodec, AttributeValuesDecodeTheirEscapes)
{
    struct Case {
        const char *list;
        const char *tag;
        AttributeStatus status;
        const char *value;
    };
    // The doubled backslashes are C++ spelling; the list itself holds \2C for a comma. A leading
    // \FF marks an opaque value in which each byte is escaped, so \FF\41\42 gives "AB" and \FFab
    // is malformed. An escaped NUL is refused too. Tags match without regard to case or
    // surrounding blanks, a bare keyword is found with an empty value, and damage after the wanted
    // attribute still spoils the list.
    const std::vector<Case> cases = {
        {"(mac-address=00:11:22:33:44:55),(uuid=abc)", "uuid", AttributeStatus::found, "abc"},
        {"(mac-address=00:11:22:33:44:55),(uuid=abc)", "mac-address", AttributeStatus::found, "00:11:22:33:44:55"},
        {"(UUID = a\\2Cb\\5Cc\\28d\\29)", "uuid", AttributeStatus::found, "a,b\\c(d)"},
        {"(uuid=\\FF\\41\\42)", "uuid", AttributeStatus::found, "AB"},
        {"(uuid=a,b,c)", "uuid", AttributeStatus::found, "a,b,c"},
        {"(uuid=)", "uuid", AttributeStatus::found, ""},
        {"secure,(uuid=x)", "secure", AttributeStatus::found, ""},
        {"secure,(uuid=x)", "uuid", AttributeStatus::found, "x"},
        {"(mac-address=00:11:22:33:44:55)", "uuid", AttributeStatus::absent, ""},
        {"", "uuid", AttributeStatus::absent, ""},
        {"(uuid=a\\2)", "uuid", AttributeStatus::malformed, ""},
        {"(uuid=a\\zz)", "uuid", AttributeStatus::malformed, ""},
        {"(uuid=a\\00b)", "uuid", AttributeStatus::malformed, ""},
        {"(uuid=\\FFab)", "uuid", AttributeStatus::malformed, ""},
        {"(uuid=x", "uuid", AttributeStatus::malformed, ""},
        {"(uuid=(x))", "uuid", AttributeStatus::malformed, ""},
        {"(uuid=x),", "uuid", AttributeStatus::malformed, ""},
        {"(uuid=x)(a=b)", "uuid", AttributeStatus::malformed, ""},
        {"(=x)", "uuid", AttributeStatus::malformed, ""},
    };
    for (const Case &c : cases) {
        // Starts non-empty to show that absent and malformed results clear the output as well.
        std::string value = "left over";
        EXPECT_EQ(find_attribute(c.list, c.tag, value), c.status) << c.list << " " << c.tag;
        EXPECT_EQ(value, c.value) << c.list << " " << c.tag;
    }
}

TEST(SlpCodec, SelectionKeepsTheListedTagsAsSent)
{
    std::string out;
    // The result follows the order of the list, not of the requested tags, and \2C stays escaped
    // so that the output is again a valid list.
    ASSERT_TRUE(select_attributes("(a=1),(uuid=x\\2Cy),k,(mac-address=m)", "mac-address, UUID", out));
    EXPECT_EQ(out, "(uuid=x\\2Cy),(mac-address=m)");
    // An empty tag list selects everything, keywords included.
    ASSERT_TRUE(select_attributes("(a=1),k", "", out));
    EXPECT_EQ(out, "(a=1),k");
    EXPECT_FALSE(select_attributes("(a=1", "a", out));
}

TEST(SlpCodec, ServiceUrlsSplitIntoTypeHostPortAndPath)
{
    struct Case {
        const char *url;
        bool ok;
        const char *type, *host;
        uint16_t port;
        const char *path;
    };
    // A missing port reads as 0, while a colon without digits, 65536 and trailing letters are
    // refused. Text before the @ is dropped, the brackets of an IPv6 host are removed, and the
    // path keeps its leading slash or semicolon.
    const std::vector<Case> cases = {
        {"service:client.tamsu://10.0.0.5", true, "service:client.tamsu", "10.0.0.5", 0, ""},
        {"service:host.tamsu://10.0.0.6:8443/dalo/v1", true, "service:host.tamsu", "10.0.0.6", 8443, "/dalo/v1"},
        {"service:printer:lpr://admin@printer.example:515/queue", true, "service:printer:lpr", "printer.example",
         515, "/queue"},
        {"service:x://[fe80::1]:427;attr=1", true, "service:x", "fe80::1", 427, ";attr=1"},
        {"service:x://h:", false, "", "", 0, ""},
        {"service:x://h:65536", false, "", "", 0, ""},
        {"service:x://h:8a", false, "", "", 0, ""},
        {"service:x://", false, "", "", 0, ""},
        {"service:x://[fe80::1", false, "", "", 0, ""},
        {"service:x:10.0.0.1", false, "", "", 0, ""},
        {"http://10.0.0.1", false, "", "", 0, ""},
        {"service:://10.0.0.1", false, "", "", 0, ""},
    };
    for (const Case &c : cases) {
        ServiceUrl u;
        ASSERT_EQ(parse_service_url(c.url, u), c.ok) << c.url;
        // The output fields of a refused URL are left unchecked; only the return value counts.
        if (!c.ok)
            continue;
        EXPECT_EQ(u.service_type, c.type) << c.url;
        EXPECT_EQ(u.host, c.host) << c.url;
        EXPECT_EQ(u.port, c.port) << c.url;
        EXPECT_EQ(u.path, c.path) << c.url;
    }
}

TEST(SlpCodec, ServiceTypesAndListsMatchWithoutCase)
{
    EXPECT_TRUE(service_type_matches("service:client.tamsu", "SERVICE:Client.Tamsu"));
    // An abstract type covers its concrete types, but only when a colon follows the shared part,
    // hence the refusal of "printers" below.
    EXPECT_TRUE(service_type_matches("service:printer", "service:printer:lpr"));
    EXPECT_FALSE(service_type_matches("service:printer", "service:printers"));
    EXPECT_FALSE(service_type_matches("service:client.tamsu", "service:host.tamsu"));
    EXPECT_TRUE(list_contains("10.0.0.1, 10.0.0.2", "10.0.0.2"));
    EXPECT_FALSE(list_contains("10.0.0.12", "10.0.0.1"));
    EXPECT_TRUE(lists_meet("site, default", "DEFAULT"));
    EXPECT_FALSE(lists_meet("site", "DEFAULT"));
    EXPECT_FALSE(lists_meet("", "DEFAULT"));
}

}  // namespace
