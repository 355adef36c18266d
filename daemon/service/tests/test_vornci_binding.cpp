// The vorncore binding against hand-written messages: requests and responses read and written back
// unchanged, the default responses, the strict-mode rules, the server's fault message and the WSDL
// that a front end builds its client from.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "valt_vornci_namespaces.h"
#include "vornci_test_support.h"

namespace {

using vornci_test::Context;
using vornci_test::golden;
using vorn_soap_io::normalise;

// Reading, marking and writing of one element type through its generated functions.
struct ElementIO {
    // The qualified element name, used for reading and writing alike and looked for in the written
    // default responses.
    const char *tag;
    // Gives the value read, which gSOAP allocates in the context: it must not be used after that
    // context is gone.
    std::function<void *(struct soap *)> get;
    // gSOAP's serialize pass, which has to see the value before put writes it, because it finds
    // what is referenced more than once.
    std::function<void(struct soap *, const void *)> mark;
    // Writes the element and returns gSOAP's error code, 0 for success.
    std::function<int(struct soap *, const void *)> put;
    // Fills storage that the caller provides with the type's defaults; it allocates nothing for
    // the top-level struct.
    std::function<void(struct soap *, void *)> preset;
};

// Hides T behind void pointers so that different element types fit in one table. T is deduced from
// all four functions, so a mix of functions for different types does not compile. After that the
// compiler checks nothing: mark, put and preset must be given a value of the same element type as
// the entry.
template <class T>
ElementIO element_io(const char *tag, T *(*get)(struct soap *, T *, const char *, const char *),
                     void (*mark)(struct soap *, const T *), int (*put)(struct soap *, const T *, const char *, const char *),
                     void (*preset)(struct soap *, T *))
{
    // The null value pointer makes gSOAP allocate the struct. Reading passes no expected type, and
    // writing passes an empty one, so the element itself is written without an xsi:type.
    return ElementIO{tag, [=](struct soap *s) -> void * { return get(s, nullptr, tag, nullptr); },
                     [=](struct soap *s, const void *p) { mark(s, static_cast<const T *>(p)); },
                     [=](struct soap *s, const void *p) { return put(s, static_cast<const T *>(p), tag, ""); },
                     [=](struct soap *s, void *p) { preset(s, static_cast<T *>(p)); }};
}

// Builds the entry from the bare name: discoveryCheckPassword gives the tag
// vorncore:discoveryCheckPassword and the four generated functions whose names end in it.
#define VORNCI_ELEMENT(E)                                                                                       \
    element_io<struct vorncore__##E>("vorncore:" #E, soap_get_vorncore__##E, soap_serialize_vorncore__##E,     \
                                     soap_put_vorncore__##E, soap_default_vorncore__##E)

// Reads the message as the element and writes the value back as the skeletons and stubs write it.
std::string round_trip(struct soap *soap, const ElementIO &io, const std::string &xml, int *rc, void **value)
{
    *rc = vornci_test::read_message(soap, xml, [&](struct soap *s) { *value = io.get(s); });
    // After a failed read there may be no value to mark or write; the empty text is returned and
    // rc tells the caller why.
    if (*rc)
        return {};
    // Both passes use the context that did the reading, since the value still lives there.
    return vornci_test::write_message(soap, [&](struct soap *s) { io.mark(s, *value); },
                                      [&](struct soap *s) { return io.put(s, *value); });
}

// Each fixture goes through read, member checks and write in both modes. The member checks show
// that values landed in the right fields, which the comparison of texts alone would not: two
// swapped fields could be written back just as they came.
TEST(VornciBinding, GoldenMessagesReadAndWrittenBackUnchanged)
{
    struct Case {
        const char *file;
        ElementIO io;
        // Looks at the value through the struct type that belongs to the entry's io; the two must
        // be changed together, as the cast is unchecked.
        std::function<void(const void *)> check;
    };
    const std::vector<Case> cases = {
        {"discovery_check_password.xml", VORNCI_ELEMENT(discoveryCheckPassword),
         [](const void *v) {
             const auto *p = static_cast<const struct vorncore__discoveryCheckPassword *>(v)->discoveryCheckPasswordParams;
             // A fatal assertion leaves only this lambda. It protects the lines below from a null
             // pointer, and the comparison of the written text still runs.
             ASSERT_NE(p, nullptr);
             EXPECT_EQ(p->target.targetType, vorncore__targetType__targetTypeHost);
             EXPECT_STREQ(p->target.macAddress, "00:1a:2b:3c:4d:5e");
             EXPECT_STREQ(p->target.uniqueId, "host-0001");
             // In XML text the ampersand and the opening angle bracket cannot stand bare, so this
             // value exercises unescaping on reading and escaping on writing.
             EXPECT_STREQ(p->password, "p&ss <word>");
         }},
        {"discovery_do_discovery.xml", VORNCI_ELEMENT(discoveryDoDiscovery),
         [](const void *v) {
             const auto *p = static_cast<const struct vorncore__discoveryDoDiscovery *>(v)->discoveryDoDiscoveryParams;
             ASSERT_NE(p, nullptr);
             // A named value other than the default-looking first one shows that the number in the
             // message is mapped to the enumeration.
             EXPECT_EQ(p->targetType, vorncore__discoveryTargetType__targetTypeClientOnly);
             EXPECT_EQ(p->getAttributes, valt_vornci_bool__true);
         }},
        {"lockdown_set_target_label.xml", VORNCI_ELEMENT(lockdownSetTargetLabel),
         [](const void *v) {
             const auto *p = static_cast<const struct vorncore__lockdownSetTargetLabel *>(v)->lockdownSetTargetLabelParams;
             ASSERT_NE(p, nullptr);
             EXPECT_STREQ(p->label.tamsuDeviceName, "Desk 7");
             EXPECT_EQ(p->label.tamsuDeviceDescription, nullptr);  // absent: null, and not written back
             EXPECT_EQ(p->label.setTamsuDeviceDescription, valt_vornci_bool__false);
             EXPECT_EQ(p->label.setGenericTag, valt_vornci_bool__true);
         }},
        {"download_register_ftp_file.xml", VORNCI_ELEMENT(downloadRegisterFtpFile),
         [](const void *v) {
             const auto *p = static_cast<const struct vorncore__downloadRegisterFtpFile *>(v)->downloadRegisterFtpFileParams;
             ASSERT_NE(p, nullptr);
             EXPECT_STREQ(p->file.identifier.path, "/firmware/4.2");
             EXPECT_EQ(p->file.type, vorncore__downloadFileType__downloadFileTypeOSDLogo);
         }},
        {"discovery_do_rediscovery.xml", VORNCI_ELEMENT(discoveryDoRediscovery), [](const void *) {}},
        {"discovery_check_password_response.xml", VORNCI_ELEMENT(discoveryCheckPasswordResponse),
         [](const void *v) {
             EXPECT_EQ(static_cast<const struct vorncore__discoveryCheckPasswordResponse *>(v)->verified, valt_vornci_bool__true);
         }},
        {"discovery_do_rediscovery_response.xml", VORNCI_ELEMENT(discoveryDoRediscoveryResponse), [](const void *) {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string fixture = golden(c.file);
        for (bool strict : {false, true}) {
            SCOPED_TRACE(strict ? "strict" : "lax");
            // A new context for each pass keeps an error or a mode from carrying over, and it
            // outlives the use of value below.
            Context ctx(strict);
            int rc = 0;
            void *value = nullptr;
            const std::string out = round_trip(ctx.get(), c.io, fixture, &rc, &value);
            // Has to stop the test here: value is still null when the read did not get as far as
            // setting it, and check dereferences it.
            ASSERT_EQ(rc, 0);
            c.check(value);
            // Both sides go through normalise, so the comparison is of normalised messages and not
            // of raw bytes.
            EXPECT_EQ(normalise(out), normalise(fixture));
        }
    }
}

// The skeletons preset every response: the password check's says "false", every other one is empty,
// and no identifiers are written under SOAP 1.2.
TEST(VornciBinding, DefaultResponses)
{
    // One entry for each operation in the list of the WSDL test below; a new operation needs an
    // entry here, there and in the counts.
    const std::vector<ElementIO> responses = {
        VORNCI_ELEMENT(discoveryDoDiscoveryResponse),      VORNCI_ELEMENT(discoveryRediscoverResponse),
        VORNCI_ELEMENT(discoveryDoRediscoveryResponse),    VORNCI_ELEMENT(discoveryAddTargetAtIPResponse),
        VORNCI_ELEMENT(discoveryScanIPAddressRangeResponse), VORNCI_ELEMENT(discoveryCancelScanIPAddressRangeResponse),
        VORNCI_ELEMENT(discoveryAddTargetAtFQDNResponse),  VORNCI_ELEMENT(discoveryCheckPasswordResponse),
        VORNCI_ELEMENT(discoveryDoDNSSRVUpdateResponse),   VORNCI_ELEMENT(downloadRegisterFtpFileResponse),
        VORNCI_ELEMENT(downloadDoDownloadResponse),        VORNCI_ELEMENT(lockdownDoLockdownResponse),
        VORNCI_ELEMENT(lockdownSetTargetLabelResponse),    VORNCI_ELEMENT(lockdownDoResetTargetsResponse),
        VORNCI_ELEMENT(peeringWriteClientPeeringResponse), VORNCI_ELEMENT(logReadEventLogResponse),
    };
    ASSERT_EQ(responses.size(), 16u);
    for (const ElementIO &io : responses) {
        SCOPED_TRACE(io.tag);
        Context ctx;
        // Raw storage in place of the typed struct, so every response type listed must fit in 64
        // bytes and 16-byte alignment. The initialiser sets only the first byte to 0xff and the
        // rest to zero, so a preset that leaves a flag at the start untouched does not pass for
        // false.
        alignas(16) unsigned char room[64] = {0xff};
        io.preset(ctx.get(), room);
        const std::string out = vornci_test::write_message(ctx.get(), [&](struct soap *s) { io.mark(s, room); },
                                                           [&](struct soap *s) { return io.put(s, room); });
        // Only this response has a member to write, and its preset value must appear even though
        // no handler has set it.
        const std::string inner = std::string(io.tag) == "vorncore:discoveryCheckPasswordResponse"
                                      ? "<verified xsi:type=\"xsd:boolean\">false</verified>"
                                      : "";
        // Searches for the element because the envelope surrounds it. The closing tag follows
        // inner directly, so an unexpected member in a response that should be empty makes the
        // search fail.
        EXPECT_NE(normalise(out).find(std::string("<") + io.tag +
                                      " SOAP-ENV:encodingStyle=\"http://www.w3.org/2003/05/soap-encoding\">" + inner +
                                      "</" + io.tag + ">"),
                  std::string::npos)
            << out;
        // Looks at the text as written, before normalise could alter it.
        EXPECT_EQ(out.find("id="), std::string::npos);
    }
}

// Strict mode (the connection layer's choice; the binding supports both): required members, value
// ranges, and what stays optional in every mode.
TEST(VornciBinding, StrictAndLaxReading)
{
    // This request suits all the cases because it nests two records and has an enumeration,
    // booleans and optional strings.
    const ElementIO io = VORNCI_ELEMENT(lockdownSetTargetLabel);
    // Adds only the operation element and the envelope. The parameter element comes from params
    // below, so that a case can leave it out or write it as nil.
    const auto request = [](const std::string &params) {
        return vornci_test::envelope("<vorncore:lockdownSetTargetLabel>" + params + "</vorncore:lockdownSetTargetLabel>");
    };
    // Has the three flags and none of the label's strings. As the complete case passes in strict
    // mode, those strings are optional in both modes. It also mixes the spellings 1, 0 and false,
    // which are all valid booleans.
    const std::string full_label =
        "<label><setTamsuDeviceName>1</setTamsuDeviceName><setTamsuDeviceDescription>0</setTamsuDeviceDescription>"
        "<setGenericTag>false</setGenericTag></label>";
    const auto params = [](const std::string &content) {
        return "<lockdownSetTargetLabelParams>" + content + "</lockdownSetTargetLabelParams>";
    };
    struct Case {
        const char *what;
        std::string xml;
        // The gSOAP code that reading must end with in each mode, 0 for success.
        int lax, strict;
    };
    // Missing, unknown or repeated members and values out of range are refused only in strict
    // mode: targetType 5 reads with 0 in lax mode and SOAP_TYPE in strict. A foreign xsi:type is
    // refused in both. An absent or nil parameter element is accepted in both, so a successful
    // read does not prove that there are parameters. An enumeration with an empty start and end
    // tag is refused in both modes, while the self-closed form is accepted in both.
    const std::vector<Case> cases = {
        {"complete", request(params("<target><targetType>1</targetType></target>" + full_label)), 0, 0},
        {"target without targetType", request(params("<target><macAddress>m</macAddress></target>" + full_label)), 0,
         SOAP_OCCURS},
        {"empty target", request(params("<target/>" + full_label)), 0, SOAP_OCCURS},
        {"label without its three flags", request(params("<target><targetType>0</targetType></target><label/>")), 0,
         SOAP_OCCURS},
        {"targetType 5", request(params("<target><targetType>5</targetType></target>" + full_label)), 0, SOAP_TYPE},
        {"flag 2", request(params("<target><targetType>0</targetType></target><label><setTamsuDeviceName>2"
                                  "</setTamsuDeviceName><setTamsuDeviceDescription>0</setTamsuDeviceDescription>"
                                  "<setGenericTag>0</setGenericTag></label>")),
         0, SOAP_TYPE},
        {"targetType with another value type",
         request(params("<target><targetType xsi:type=\"vorncore:downloadFileType\">0</targetType></target>" + full_label)),
         SOAP_TYPE, SOAP_TYPE},
        {"record with another record type",
         request(params("<target xsi:type=\"vorncore:targetLabel\"><targetType>0</targetType></target>" + full_label)),
         SOAP_TYPE, SOAP_TYPE},
        {"boolean typed as its own enumeration",
         request(params("<target><targetType>0</targetType></target><label><setTamsuDeviceName "
                        "xsi:type=\"valt-vornci-bool\">true</setTamsuDeviceName><setTamsuDeviceDescription>0"
                        "</setTamsuDeviceDescription><setGenericTag>0</setGenericTag></label>")),
         0, 0},
        {"boolean typed as a number",
         request(params("<target><targetType>0</targetType></target><label><setTamsuDeviceName xsi:type=\"xsd:int\">1"
                        "</setTamsuDeviceName></label>")),
         SOAP_TYPE, SOAP_TYPE},
        {"unknown member", request(params("<target><targetType>0</targetType><colour/></target>" + full_label)), 0,
         SOAP_TAG_MISMATCH},
        {"repeated member",
         request(params("<target><targetType>0</targetType><targetType>1</targetType></target>" + full_label)), 0,
         SOAP_TAG_MISMATCH},
        {"no parameter element", request(""), 0, 0},
        {"nil parameter element", request("<lockdownSetTargetLabelParams xsi:nil=\"true\"/>"), 0, 0},
        {"empty enumeration text", request(params("<target><targetType></targetType></target>" + full_label)), SOAP_TYPE,
         SOAP_TYPE},
        {"enumeration without a body", request(params("<target><targetType/></target>" + full_label)), 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (bool strict : {false, true}) {
            SCOPED_TRACE(strict ? "strict" : "lax");
            // gSOAP keeps its error in the context, so a refused message must not share one with
            // the next case.
            Context ctx(strict);
            // The value is dropped; only the code counts here.
            EXPECT_EQ(vornci_test::read_message(ctx.get(), c.xml, [&](struct soap *s) { (void)io.get(s); }),
                      strict ? c.strict : c.lax);
        }
    }
}

// Sends an operation without its parameter element to a running service. Reading accepts such a
// message, so the refusal has to come from the service's own code, and the whole body is compared
// with the stored fault.
TEST(VornciBinding, TheServersFaultMessage)
{
    vornci_test::Service service;
    ASSERT_EQ(service.result(), 0);
    const vornci_test::Answer a = vornci_test::call(service.port(), "<vorncore:discoveryRediscover/>");
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(normalise(a.body), normalise(golden("fault_missing_parameter.xml")));
}

// A file that cannot be opened gives an empty string and no error, which the WSDL test rules out
// before it searches.
std::string read_wsdl()
{
    std::ifstream in(VORNCI_WSDL);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns what the first group captured in each match, in the order of the text. A pattern needs a
// group even when only the number of matches matters, as with (rpc) below; without one the strings
// would be empty.
std::vector<std::string> all(const std::string &text, const std::string &pattern)
{
    std::vector<std::string> out;
    const std::regex re(pattern);
    // The iterator refers to text and re without copying them, which is why the expression is a
    // named local and not a temporary.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1].str());
    return out;
}

// The generated WSDL is the front end's contract: the 16 operations in the service's order, an
// rpc/encoded SOAP 1.2 binding, and a response part only for the password check's verified.
TEST(VornciBinding, Wsdl)
{
    const std::string wsdl = read_wsdl();
    ASSERT_FALSE(wsdl.empty());
    // Everything from here up to the binding is taken as the abstract operations, and everything
    // after that as their SOAP form. The length below is a subtraction of positions, so the port
    // type has to come first.
    const size_t port_type = wsdl.find("<portType");
    const size_t binding = wsdl.find("<binding");
    ASSERT_NE(port_type, std::string::npos);
    ASSERT_NE(binding, std::string::npos);
    // Compared as vectors, so a moved operation fails the test just as a missing one does.
    const std::vector<std::string> expected = {
        "discoveryDoDiscovery",     "discoveryRediscover",         "discoveryDoRediscovery",
        "discoveryAddTargetAtIP",   "discoveryScanIPAddressRange", "discoveryCancelScanIPAddressRange",
        "discoveryAddTargetAtFQDN", "discoveryCheckPassword",      "discoveryDoDNSSRVUpdate",
        "downloadRegisterFtpFile",  "downloadDoDownload",          "lockdownDoLockdown",
        "lockdownSetTargetLabel",   "lockdownDoResetTargets",      "peeringWriteClientPeering",
        "logReadEventLog"};
    EXPECT_EQ(all(wsdl.substr(port_type, binding - port_type), "<operation name=\"(\\w+)\""), expected);
    const std::string bound = wsdl.substr(binding);
    // The same names in the same order once more, so that no operation is declared without being
    // bound.
    EXPECT_EQ(all(bound, "<operation name=\"(\\w+)\""), expected);
    EXPECT_NE(wsdl.find("xmlns:SOAP=\"http://schemas.xmlsoap.org/wsdl/soap12/\""), std::string::npos);
    EXPECT_NE(bound.find("<SOAP:binding style=\"rpc\""), std::string::npos);
    EXPECT_EQ(all(bound, "<SOAP:operation style=\"(rpc)\"/>").size(), 16u);
    // the hand-written requests use the namespace of the binding's table
    EXPECT_EQ(vornci_test::vorncore_ns(), valt_vornci__namespaces[4].ns);
    const std::string body = "<SOAP:body use=\"encoded\" encodingStyle=\"http://www.w3.org/2003/05/soap-encoding\" "
                             "namespace=\"" + vornci_test::vorncore_ns() + "\"/>";
    size_t bodies = 0;
    // A plain search instead of all(), because the dots in the URLs would be wildcards in a
    // regular expression. Starting again at at + 1 moves past the match just counted.
    for (size_t at = bound.find(body); at != std::string::npos; at = bound.find(body, at + 1))
        ++bodies;
    // One body for the input and one for the output of each operation: 16 times 2.
    EXPECT_EQ(bodies, 32u);
    // message parts: one parameter element per operation with arguments, verified the only response part
    EXPECT_EQ(all(wsdl, "<message name=\"(\\w+Response)\">\\s*<part").size(), 1u);
    // Also fixes the name and type of that part; the count above would accept any part at all.
    EXPECT_EQ(all(wsdl, "<message name=\"(\\w+Response)\">\\s*<part name=\"verified\" type=\"xsd:boolean\"/>"),
              std::vector<std::string>{"discoveryCheckPasswordResponse"});
    EXPECT_EQ(all(wsdl, "<part name=\"(verified)\"").size(), 1u);
    // Ten of the 16 operations take a parameter element; the other six have no such part. The
    // pattern wants it as the first part of its message.
    EXPECT_EQ(all(wsdl, "<message name=\"\\w+\">\\s*<part name=\"(\\w+Params)\"").size(), 10u);
}

}  // namespace
