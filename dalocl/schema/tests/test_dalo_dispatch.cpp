// The binding's schema-wide dispatchers: reading by recorded type, xsi:type or tag; writing and
// marking by type id; and the size of their tables.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "dalo_test_support.h"

namespace {

using dalo_test::Context;

struct Dispatched {
    int rc;
    int type;
    void *value;
};

constexpr int kUnwritten = -7;

Dispatched dispatch(const std::string &body, bool strict = false)
{
    static std::unique_ptr<Context> keep;  // the value read stays valid until the next call
    keep = std::make_unique<Context>(strict);
    Dispatched d{0, kUnwritten, nullptr};
    d.rc = dalo_test::read_message(keep->get(), dalo_test::envelope(body),
                                   [&](struct soap *s) { d.value = soap_getelement(s, nullptr, &d.type); });
    return d;
}

TEST(DaloReadDispatcher, ChoosesTheTypeByXsiTypeThenTag)
{
    struct Case {
        const char *body;
        int rc;
        int type;
    } const cases[] = {
        // xsi:type decides, whatever the tag
        {"<anything xsi:type=\"tamsu:networkParamsType\"><vlanTag>3</vlanTag></anything>", 0, SOAP_TYPE_tamsu__networkParamsType},
        {"<tamsu:getNetworkResponse xsi:type=\"tamsu:staticIpFallbackParamsType\"><timeout>4</timeout></tamsu:getNetworkResponse>",
         0, SOAP_TYPE_tamsu__staticIpFallbackParamsType},
        // an xsi:type of no binding type is not tried by its tag
        {"<tamsu:getNetworkResponse xsi:type=\"tamsu:nothing\"/>", SOAP_TAG_MISMATCH, 0},
        // the tag, for an element without xsi:type
        {"<tamsu:getNetworkResponse/>", 0, SOAP_TYPE_tamsu__getNetworkResponse},
        {"<tamsu:eventSessionStatus/>", 0, SOAP_TYPE_tamsu__eventSessionStatus},
        {"<tamsu:setEventTest/>", 0, SOAP_TYPE_tamsu__setEventTest},
        {"<tamsu:deviceType>host</tamsu:deviceType>", 0, SOAP_TYPE_tamsu__deviceType},
        {"<tamsu:usbAuthArrayType/>", 0, SOAP_TYPE_tamsu__usbAuthArrayType},
        // an unqualified member name is no type name
        {"<networkParams><vlanTag>1</vlanTag></networkParams>", SOAP_TAG_MISMATCH, 0},
        // basic types
        {"<b xsi:type=\"xsd:unsignedByte\">7</b>", 0, SOAP_TYPE_xsd__unsignedByte},
        {"<b xsi:type=\"xsd:unsignedLong\">18446744073709551615</b>", 0, SOAP_TYPE_ULONG64},
        {"<b xsi:type=\"xsd:unsignedInt\">4294967295</b>", 0, SOAP_TYPE_unsignedInt},
        {"<b xsi:type=\"xsd:boolean\">true</b>", 0, SOAP_TYPE_xsd__boolean},
        {"<b xsi:type=\"xsd:int\">-5</b>", 0, SOAP_TYPE_int},
        {"<b xsi:type=\"xsd:string\">abc</b>", 0, SOAP_TYPE_string},
        // a qualified name only by its tag, after everything else
        {"<q xsi:type=\"xsd:QName\">tamsu:x</q>", SOAP_TAG_MISMATCH, 0},
        {"<xsd:QName>tamsu:x</xsd:QName>", 0, SOAP_TYPE__QName},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        Dispatched d = dispatch(c.body);
        EXPECT_EQ(d.rc, c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(d.type, c.type);
            EXPECT_NE(d.value, nullptr);
        } else {
            EXPECT_EQ(d.value, nullptr);
        }
    }

    // What the dispatcher hands back: the value's address, or the string itself.
    Dispatched n = dispatch(cases[0].body);
    EXPECT_EQ(static_cast<tamsu__networkParamsType *>(n.value)->vlanTag, 3u);
    Dispatched b = dispatch("<b xsi:type=\"xsd:unsignedByte\">7</b>");
    EXPECT_EQ(*static_cast<unsigned char *>(b.value), 7);
    Dispatched s = dispatch("<b xsi:type=\"xsd:string\">abc</b>");
    EXPECT_STREQ(static_cast<char *>(s.value), "abc");
    Dispatched q = dispatch("<xsd:QName>tamsu:x</xsd:QName>");
    EXPECT_NE(std::strstr(static_cast<char *>(q.value), "x"), nullptr);
    Dispatched e = dispatch("<tamsu:deviceType>host</tamsu:deviceType>");
    EXPECT_EQ(*static_cast<tamsu__deviceType *>(e.value), tamsu__deviceType__host);
}

TEST(DaloReadDispatcher, AtTheEndTagNothingIsRead)
{
    Context ctx;
    int type = kUnwritten;
    void *value = reinterpret_cast<void *>(1);
    int error = -1;
    dalo_test::read_message(ctx.get(), dalo_test::envelope(""), [&](struct soap *s) {
        value = soap_getelement(s, nullptr, &type);
        error = s->error;
        s->error = SOAP_OK;
    });
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(error, SOAP_NO_TAG);
    EXPECT_EQ(type, kUnwritten);
}

// Writes one value through the writing dispatcher; returns the body content.
std::string put(const void *value, const char *tag, int id, int type)
{
    Context ctx;
    int rc = -1;
    std::string out = dalo_test::write_message(
        ctx.get(), [&](struct soap *s) { soap_markelement(s, value, type); },
        [&](struct soap *s) { return rc = soap_putelement(s, value, tag, id, type); });
    EXPECT_EQ(rc, 0);
    const std::string open = "<SOAP-ENV:Body>", close = "</SOAP-ENV:Body>";
    size_t b = out.find(open), e = out.find(close);
    if (b == std::string::npos || e == std::string::npos)
        return "(no body)";
    return out.substr(b + open.size(), e - b - open.size());
}

TEST(DaloWriteDispatcher, TypesWithoutEntryWriteNothing)
{
    tamsu__networkParamsType n;
    soap_default_tamsu__networkParamsType(nullptr, &n);
    for (int type : {0, -1, 9999, SOAP_TYPE_SOAP_ENV__Fault, SOAP_TYPE_SOAP_ENV__Detail, SOAP_TYPE_SOAP_ENV__Header,
                     SOAP_TYPE_SOAP_ENV__Code, SOAP_TYPE_SOAP_ENV__Reason}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(put(&n, "x", -1, type), "");
    }
    // A null value is written as nothing for every type but the two string types.
    EXPECT_EQ(put(nullptr, "x", -1, SOAP_TYPE_tamsu__networkParamsType), "");
    EXPECT_EQ(put(nullptr, "x", -1, SOAP_TYPE_tamsu__getNetworkResponse), "");
    EXPECT_EQ(put(nullptr, "x", -1, SOAP_TYPE_tamsu__deviceType), "");
}

TEST(DaloWriteDispatcher, NamesAndTypesItWrites)
{
    const char *text = "abc";
    EXPECT_EQ(put(text, "s", -1, SOAP_TYPE_string), "<s xsi:type=\"xsd:string\">abc</s>");
    // A qualified name is always the element xsd:QName, without xsi:type, with the id handed on.
    const std::string qname = put("tamsu:x", "id", 3, SOAP_TYPE__QName);
    EXPECT_EQ(qname.rfind("<xsd:QName", 0), 0u) << qname;
    EXPECT_EQ(qname.find("xsi:type"), std::string::npos) << qname;
    EXPECT_NE(qname.find("tamsu:x</xsd:QName>"), std::string::npos) << qname;

    unsigned char byte = 200;
    EXPECT_EQ(put(&byte, "b", -1, SOAP_TYPE_xsd__unsignedByte), "<b xsi:type=\"xsd:unsignedByte\">200</b>");
    EXPECT_EQ(put(&byte, "b", -1, SOAP_TYPE_unsignedByte), "<b xsi:type=\"xsd:unsignedByte\">200</b>");
    unsigned char *byte_cell = &byte;
    EXPECT_EQ(put(&byte_cell, "b", -1, SOAP_TYPE_PointerToxsd__unsignedByte), "<b xsi:type=\"xsd:unsignedByte\">200</b>");
    ULONG64 big = 18446744073709551615ULL;
    EXPECT_EQ(put(&big, "l", -1, SOAP_TYPE_ULONG64), "<l xsi:type=\"xsd:unsignedLong\">18446744073709551615</l>");
    tamsu__deviceType host = tamsu__deviceType__host;
    EXPECT_EQ(put(&host, "d", -1, SOAP_TYPE_tamsu__deviceType), "<d xsi:type=\"tamsu:deviceType\">host</d>");

    // A reference is written with the referred type's name; a null cell writes nothing.
    tamsu__resolutionParamsType r;
    r.width = 1920;
    r.height = 1080;
    tamsu__resolutionParamsType *cell = &r;
    EXPECT_EQ(put(&cell, "resolution", -1, SOAP_TYPE_PointerTotamsu__resolutionParamsType),
              "<resolution xsi:type=\"tamsu:resolutionParamsType\"><width xsi:type=\"xsd:unsignedInt\">1920</width>"
              "<height xsi:type=\"xsd:unsignedInt\">1080</height></resolution>");
    cell = nullptr;
    EXPECT_EQ(put(&cell, "resolution", -1, SOAP_TYPE_PointerTotamsu__resolutionParamsType), "");
    // Elements carry their own name as xsi:type when written by id.
    tamsu__setNetworkResponse empty;
    EXPECT_EQ(put(&empty, "tamsu:setNetworkResponse", -1, SOAP_TYPE_tamsu__setNetworkResponse),
              "<tamsu:setNetworkResponse xsi:type=\"tamsu:setNetworkResponse\"></tamsu:setNetworkResponse>");
}

// A fault's detail: its first child is offered to the reading dispatcher, under any element name; what
// no type takes stays raw XML.
TEST(DaloReadDispatcher, FaultDetailContent)
{
    struct Case {
        const char *detail;
        int type;
    } const cases[] = {
        {"<tamsu:identityParamsType><uniqueId>u1</uniqueId></tamsu:identityParamsType>", SOAP_TYPE_tamsu__identityParamsType},
        {"<fault xsi:type=\"tamsu:identityParamsType\"><uniqueId>u1</uniqueId></fault>", SOAP_TYPE_tamsu__identityParamsType},
        {"<reason>device busy</reason>", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.detail);
        Context ctx;
        const std::string body = std::string("<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Receiver</SOAP-ENV:Value>"
                                             "</SOAP-ENV:Code><SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">x</SOAP-ENV:Text>"
                                             "</SOAP-ENV:Reason><SOAP-ENV:Detail>") +
                                 c.detail + "</SOAP-ENV:Detail></SOAP-ENV:Fault>";
        // As a client stub reads a fault in place of its response (soap_recv_fault ends the message).
        std::istringstream in(dalo_test::envelope(body));
        ctx->is = &in;
        ASSERT_EQ(soap_begin_recv(ctx.get()) || soap_envelope_begin_in(ctx.get()) || soap_recv_header(ctx.get()) ||
                      soap_body_begin_in(ctx.get()),
                  0);
        EXPECT_EQ(soap_recv_fault(ctx.get(), 1), SOAP_SVR_FAULT);
        ctx->is = nullptr;
        ASSERT_NE(ctx->fault, nullptr);
        const SOAP_ENV__Detail *d = ctx->fault->SOAP_ENV__Detail;
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->__type, c.type);
        if (c.type) {
            ASSERT_NE(d->fault, nullptr);
            EXPECT_STREQ(static_cast<tamsu__identityParamsType *>(d->fault)->uniqueId, "u1");
        } else {
            EXPECT_EQ(d->fault, nullptr);
            ASSERT_NE(d->__any, nullptr);
            EXPECT_NE(std::strstr(d->__any, "device busy"), nullptr);
        }
    }
}

// The dispatchers' tables in the generated serializers: one writing entry per serializable type but
// the SOAP envelope types, one marking entry per type that can hold a reference.
TEST(DaloRegistry, DispatcherTablesCoverTheSchema)
{
    std::ifstream in(DALO_SERIALIZERS);
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    const std::string src = text.str();
    auto body_of = [&](const std::string &signature) {
        size_t b = src.find(signature);
        EXPECT_NE(b, std::string::npos) << signature;
        size_t e = src.find("\n}\n", b);
        return src.substr(b, e - b);
    };
    auto count = [](const std::string &s, const std::string &what) {
        size_t n = 0;
        for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
            ++n;
        return n;
    };
    // 10 basic types, 45 enumerations, 97 records, 13 arrays, 222 elements, 216 references.
    EXPECT_EQ(count(body_of("SOAP_FMAC4 soap_putelement(struct soap *soap"), "\n\tcase SOAP_TYPE_"), 603u);
    EXPECT_EQ(count(body_of("SOAP_FMAC4 soap_markelement(struct soap *soap"), "\n\tcase SOAP_TYPE_"), 551u);
    EXPECT_EQ(count(src, "\nstatic const struct soap_code_map soap_codes_tamsu__"), 45u);
    EXPECT_EQ(count(src, "SOAP_FMAC4 soap_in_PointerTotamsu__"), 216u);
}

}  // namespace
