// Reading rules of the value types in lax and strict mode: enumerations, booleans, records, arrays
// and the certificate-store response, with the gSOAP error each refusal gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "dalo_test_support.h"
#include "vorn_dalocl_limits.h"

namespace {

using dalo_test::Context;
using dalo_test::read_element;

// gSOAP's success code is 0, so kOk in the tables and the plain rc == 0 or if (rc) checks further
// down ask the same thing.
constexpr int kOk = SOAP_OK;

// An expected outcome per mode: error code, and the value when the code is 0.
struct Outcome {
    // Compared in both modes for every row, whether the read passes or is refused.
    int rc;
    // Wide enough for any 32-bit signed code, so a kept -1 compares as -1. In a row that expects a
    // refusal the 0 here only fills the field and is not compared.
    long long value;
};

// A count of zero gives an empty string, which is how the array tests build an array element
// without items.
std::string repeat(const std::string &item, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += item;
    return out;
}

// --- Enumerations -------------------------------------------------------------------------------

// Codes are 32-bit signed words, so that lax mode can keep any number a device sends.
static_assert(std::is_same<std::underlying_type_t<tamsu__certificateStoreUsageType>, int32_t>::value, "");
static_assert(std::is_same<std::underlying_type_t<tamsu__sessionConnectionTypeType>, int32_t>::value, "");
static_assert(std::is_same<std::underlying_type_t<xsd__boolean>, int32_t>::value, "");

// One usage element with its outcome in each mode. The two differ only for a number outside the
// value list: lax mode keeps 7 and -1, strict mode refuses them with SOAP_TYPE.
struct EnumCase {
    const char *usage;  // the whole usage element
    Outcome lax, strict;
};

// Reads usage inside getCertificateStoreResponse because usage alone is enough for that message in
// strict mode. A missing certificate therefore cannot cause the refusals expected here.
TEST(DaloEnumeration, TextByNameOrNumberAndStrictRange)
{
    // Note the pair of empty forms. An opening and closing tag give an empty text, which is
    // neither a name nor a number and is refused. The self-closing tag has no text to convert, so
    // the default 0 stays, and strict mode still counts the member as present.
    const EnumCase cases[] = {
        {"<usage xsi:type=\"tamsu:certificateStoreUsageType\">certificateStoreUsage8021x</usage>", {kOk, 2}, {kOk, 2}},
        {"<usage>certificateStoreUsageManagement</usage>", {kOk, 4}, {kOk, 4}},
        {"<usage>3</usage>", {kOk, 3}, {kOk, 3}},
        {"<usage>7</usage>", {kOk, 7}, {SOAP_TYPE, 0}},
        {"<usage>-1</usage>", {kOk, -1}, {SOAP_TYPE, 0}},
        {"<usage>CertificateStoreUsageNone</usage>", {SOAP_TYPE, 0}, {SOAP_TYPE, 0}},  // names are case-sensitive
        {"<usage>certificateStoreUsage</usage>", {SOAP_TYPE, 0}, {SOAP_TYPE, 0}},
        {"<usage></usage>", {SOAP_TYPE, 0}, {SOAP_TYPE, 0}},
        {"<usage/>", {kOk, 0}, {kOk, 0}},  // no body: the default stays
        {"<usage xsi:type=\"tamsu:deviceType\">host</usage>", {SOAP_TYPE, 0}, {SOAP_TYPE, 0}},
    };
    // The trace puts the element's text into each failure message. The checks are EXPECTs, so one
    // wrong row does not hide the rows after it.
    for (const EnumCase &c : cases) {
        SCOPED_TRACE(c.usage);
        for (bool strict : {false, true}) {
            // A new context for each mode and row, so that an error code left by a refused read
            // cannot reach the next one.
            Context ctx(strict);
            const Outcome &want = strict ? c.strict : c.lax;
            auto r = read_element<struct tamsu__getCertificateStoreResponse>(
                ctx.get(), DALO_ELEMENT(getCertificateStoreResponse),
                std::string("<tamsu:getCertificateStoreResponse>") + c.usage + "</tamsu:getCertificateStoreResponse>");
            EXPECT_EQ(r.rc, want.rc) << (strict ? "strict" : "lax");
            // The value is looked at only when the read passed and was meant to pass. A refused
            // read has no value to follow, and a wrong code has already been reported by the line
            // above.
            if (r.rc == 0 && want.rc == 0) {
                EXPECT_EQ(static_cast<long long>(r.value->usage), want.value) << (strict ? "strict" : "lax");
            }
        }
    }
}

// Shows that the strict range belongs to the enumeration and is not one shared limit: 11 passes
// here in strict mode, while 7 is already refused for the usage type above. 12, the next number
// after monitorInventoryChange (11), is kept by lax mode and refused by strict mode.
TEST(DaloEnumeration, RangeFollowsEachTypesValueList)
{
    // Only the status text varies; the loop wraps it in the same message each time. A name is
    // looked up in the type's own list, so fwDownloadDone fails in both modes although it is a
    // valid name elsewhere.
    struct Case {
        const char *status;
        Outcome lax, strict;
    } const cases[] = {
        {"11", {kOk, 11}, {kOk, 11}},
        {"monitorInventoryChange", {kOk, 11}, {kOk, 11}},
        {"12", {kOk, 12}, {SOAP_TYPE, 0}},
        {"sessionRequest", {kOk, 0}, {kOk, 0}},
        {"fwDownloadDone", {SOAP_TYPE, 0}, {SOAP_TYPE, 0}},  // a value name of another enumeration
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        for (bool strict : {false, true}) {
            Context ctx(strict);
            const Outcome &want = strict ? c.strict : c.lax;
            auto r = read_element<struct tamsu__eventSessionStatus>(
                ctx.get(), DALO_ELEMENT(eventSessionStatus),
                std::string("<tamsu:eventSessionStatus><sessionStatusParams><status>") + c.status +
                    "</status></sessionStatusParams></tamsu:eventSessionStatus>");
            EXPECT_EQ(r.rc, want.rc) << (strict ? "strict" : "lax");
            if (r.rc == 0 && want.rc == 0) {
                // sessionStatusParams is a pointer to a nested record, so it may be followed only
                // after both codes are known to be 0.
                EXPECT_EQ(static_cast<long long>(r.value->sessionStatusParams->status), want.value);
            }
        }
    }
}

// Calls the generated converters directly, without a message. Writing never fails for an unlisted
// number: 3 and 7 come out as decimal text, which lax reading accepts again, so a kept unknown
// code survives a round trip.
TEST(DaloEnumeration, WriterUsesNamesAndDecimalOutsideTheList)
{
    Context ctx;
    struct soap *s = ctx.get();
    EXPECT_STREQ(soap_tamsu__deviceType2s(s, tamsu__deviceType__host), "host");
    EXPECT_STREQ(soap_tamsu__clientPowerControlType2s(s, static_cast<tamsu__clientPowerControlType>(3)), "3");
    EXPECT_STREQ(soap_tamsu__certificateStoreUsageType2s(s, static_cast<tamsu__certificateStoreUsageType>(7)), "7");
    // Starts as client so that the later host can only come from the conversion. The last check of
    // d then covers two calls: neither the refused HOST nor the null text may change it.
    tamsu__deviceType d = tamsu__deviceType__client;
    EXPECT_EQ(soap_s2tamsu__deviceType(s, "host", &d), SOAP_OK);
    EXPECT_EQ(d, tamsu__deviceType__host);
    EXPECT_EQ(soap_s2tamsu__deviceType(s, "HOST", &d), SOAP_TYPE);
    // The refused conversion leaves SOAP_TYPE in the context. With null text the converter has
    // nothing to do and hands back the context's error, so without this reset the next check would
    // see the old failure.
    s->error = SOAP_OK;
    EXPECT_EQ(soap_s2tamsu__deviceType(s, nullptr, &d), SOAP_OK);  // null text: unchanged
    EXPECT_EQ(d, tamsu__deviceType__host);
}

// --- Booleans -----------------------------------------------------------------------------------

TEST(DaloBoolean, AcceptedTextsAndTypes)
{
    // Booleans have no wider lax range, so one code serves both modes: the number 2 is refused
    // even where an enumeration would keep it. The type attribute counts as well. xsd:int is
    // refused although its text 1 is good, while a type named boolean from a namespace missing in
    // the table is accepted.
    struct Case {
        const char *element;
        int rc;  // the same in both modes
        // Compared only when rc is 0; the refused rows carry 0 as a filler.
        int value;
    } const cases[] = {
        {"<enableDhcp>true</enableDhcp>", kOk, 1},
        {"<enableDhcp>1</enableDhcp>", kOk, 1},
        {"<enableDhcp>false</enableDhcp>", kOk, 0},
        {"<enableDhcp>0</enableDhcp>", kOk, 0},
        {"<enableDhcp>2</enableDhcp>", SOAP_TYPE, 0},
        {"<enableDhcp>TRUE</enableDhcp>", SOAP_TYPE, 0},
        {"<enableDhcp></enableDhcp>", SOAP_TYPE, 0},
        {"<enableDhcp xsi:type=\"xsd:int\">1</enableDhcp>", SOAP_TYPE, 0},
        {"<enableDhcp xsi:type=\"xsd:boolean\">true</enableDhcp>", kOk, 1},
        {"<enableDhcp xmlns:b=\"urn:elsewhere\" xsi:type=\"b:boolean\">true</enableDhcp>", kOk, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.element);
        for (bool strict : {false, true}) {
            // The mode also decides the message: lax mode reads enableDhcp alone, strict mode
            // needs the whole record, or its refusal would be about missing members and not about
            // the boolean.
            Context ctx(strict);
            // In strict mode the other members must be there too.
            const std::string rest = strict ? "<ipAddress/><subnetMask/><gateway/><primaryDns/><secondaryDns/>"
                                              "<vlanTag>1</vlanTag><bandwidth>2</bandwidth>"
                                            : "";
            auto r = read_element<struct tamsu__getNetworkResponse>(
                ctx.get(), DALO_ELEMENT(getNetworkResponse),
                std::string("<tamsu:getNetworkResponse><networkParams>") + c.element + rest +
                    "</networkParams></tamsu:getNetworkResponse>");
            EXPECT_EQ(r.rc, c.rc) << (strict ? "strict" : "lax");
            if (r.rc == 0 && c.rc == 0) {
                EXPECT_EQ(static_cast<int>(r.value->networkParams->enableDhcp), c.value);
            }
        }
    }
}

// --- Records ------------------------------------------------------------------------------------

const char kIdentity[] = "<macAddr>00:11:22:33:44:55</macAddr><serial>S1</serial><version>V</version>"
                         "<firmwareVersion>1.13</firmwareVersion><firmwareBuildId>B7</firmwareBuildId>"
                         "<firmwareBuildDate>2024-01-02</firmwareBuildDate><firmwareBuildTime>12:00</firmwareBuildTime>"
                         "<tamsuProcessorRev>R3</tamsuProcessorRev>";

// Gives the record the matching xsi:type. Rows that need another type, or a record without a body,
// spell out the whole message themselves.
std::string provisioned(const std::string &members)
{
    return "<tamsu:getProvisionedIdResponse><provisionedIdParams xsi:type=\"tamsu:provisionedIdParamsType\">" +
           members + "</provisionedIdParams></tamsu:getProvisionedIdResponse>";
}

// Works in two passes. The table checks only the result code of each body in both modes; after it,
// selected bodies are read again in lax mode to see which values were kept.
TEST(DaloRecord, PresenceOrderUnknownAndRepeatedMembers)
{
    // All nine members in their usual order. kIdentity without the added deviceType serves as the
    // body with one required member missing.
    const std::string full = std::string(kIdentity) + "<deviceType>host</deviceType>";
    // Row positions matter: the checks after the loop pick bodies as cases[1], [2], [3], [4] and
    // [6]. A row inserted before them shifts these numbers, so add new rows at the end or adjust
    // the indexes.
    struct Case {
        const char *what;
        std::string body;
        // Strict mode reports a missing member as SOAP_OCCURS and an unknown or repeated one as
        // SOAP_TAG_MISMATCH; lax mode lets these pass. An envelope element, a must-understand
        // child and a wrong record type are refused in both modes. In the nil row, substr drops
        // the original macAddr, so the nil element replaces it and does not count as a repeat.
        int lax, strict;
    } const cases[] = {
        {"complete", provisioned(full), kOk, kOk},
        {"reversed", provisioned("<deviceType>host</deviceType><tamsuProcessorRev>R3</tamsuProcessorRev>"
                                 "<firmwareBuildTime>12:00</firmwareBuildTime><firmwareBuildDate>2024-01-02</firmwareBuildDate>"
                                 "<firmwareBuildId>B7</firmwareBuildId><firmwareVersion>1.13</firmwareVersion>"
                                 "<version>V</version><serial>S1</serial><macAddr>00:11:22:33:44:55</macAddr>"),
         kOk, kOk},
        {"missing deviceType", provisioned(kIdentity), kOk, SOAP_OCCURS},
        {"nil string member", provisioned("<macAddr xsi:nil=\"true\"/>" + full.substr(full.find("<serial>"))), kOk, kOk},
        {"empty record", "<tamsu:getProvisionedIdResponse><provisionedIdParams/></tamsu:getProvisionedIdResponse>", kOk,
         SOAP_OCCURS},
        {"unknown child with content", provisioned(full + "<extra><deep><deeper>x</deeper></deep></extra>"), kOk,
         SOAP_TAG_MISMATCH},
        {"member twice", provisioned(full + "<serial>S2</serial>"), kOk, SOAP_TAG_MISMATCH},
        {"envelope child", provisioned(full + "<SOAP-ENV:Header/>"), SOAP_TAG_MISMATCH, SOAP_TAG_MISMATCH},
        {"must-understand child", provisioned(full + "<extra SOAP-ENV:mustUnderstand=\"true\">x</extra>"),
         SOAP_MUSTUNDERSTAND, SOAP_MUSTUNDERSTAND},
        {"record of another type",
         "<tamsu:getProvisionedIdResponse><provisionedIdParams xsi:type=\"tamsu:identityParamsType\">" + full +
             "</provisionedIdParams></tamsu:getProvisionedIdResponse>",
         SOAP_TYPE, SOAP_TYPE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (bool strict : {false, true}) {
            Context ctx(strict);
            auto r = read_element<struct tamsu__getProvisionedIdResponse>(ctx.get(), DALO_ELEMENT(getProvisionedIdResponse), c.body);
            // An ASSERT, unlike in the enumeration tests: a wrong code ends the test here, before
            // the reads below depend on the same bodies.
            ASSERT_EQ(r.rc, strict ? c.strict : c.lax) << (strict ? "strict" : "lax");
        }
    }

    // What lax mode keeps.
    Context lax;
    auto reversed = read_element<struct tamsu__getProvisionedIdResponse>(lax.get(), DALO_ELEMENT(getProvisionedIdResponse),
                                                                 cases[1].body);
    ASSERT_EQ(reversed.rc, 0);
    // The record belongs to the gSOAP context that read it, so the checks through p all come
    // before the context is cleared.
    const tamsu__provisionedIdParamsType *p = reversed.value->provisionedIdParams;
    EXPECT_STREQ(p->macAddr, "00:11:22:33:44:55");
    EXPECT_STREQ(p->tamsuProcessorRev, "R3");
    EXPECT_EQ(p->deviceType, tamsu__deviceType__host);
    // Clearing between reads lets one lax context serve all five bodies. Nothing from an earlier
    // result is used after this point.
    lax.clear();
    auto missing = read_element<struct tamsu__getProvisionedIdResponse>(lax.get(), DALO_ELEMENT(getProvisionedIdResponse),
                                                                cases[2].body);
    ASSERT_EQ(missing.rc, 0);
    // A member that lax mode does not find keeps its default, which for this type is client. The
    // caller gets no sign that the element was missing.
    EXPECT_EQ(missing.value->provisionedIdParams->deviceType, tamsu__deviceType__client);
    lax.clear();
    auto nil = read_element<struct tamsu__getProvisionedIdResponse>(lax.get(), DALO_ELEMENT(getProvisionedIdResponse),
                                                            cases[3].body);
    ASSERT_EQ(nil.rc, 0);
    // Nil gives a null pointer and not an empty string, so code that uses such a member must test
    // it first.
    EXPECT_EQ(nil.value->provisionedIdParams->macAddr, nullptr);
    lax.clear();
    auto twice = read_element<struct tamsu__getProvisionedIdResponse>(lax.get(), DALO_ELEMENT(getProvisionedIdResponse),
                                                              cases[6].body);
    ASSERT_EQ(twice.rc, 0);
    // The first occurrence wins. Once serial is filled, the second element matches no open member
    // and is skipped like an unknown child, which is also why strict mode gives both cases the
    // same code.
    EXPECT_STREQ(twice.value->provisionedIdParams->serial, "S1");
    lax.clear();
    auto empty = read_element<struct tamsu__getProvisionedIdResponse>(lax.get(), DALO_ELEMENT(getProvisionedIdResponse),
                                                              cases[4].body);
    ASSERT_EQ(empty.rc, 0);
    // A self-closing record is still a record: the pointer is set and its string members are null.
    // Testing only the record pointer does not prove that there is any content.
    ASSERT_NE(empty.value->provisionedIdParams, nullptr);
    EXPECT_EQ(empty.value->provisionedIdParams->serial, nullptr);
}

// In strict mode a required member may be nil: the element satisfies the presence check, yet the
// pointer stays null. Passing strict mode is therefore no proof that usbDevice can be followed.
TEST(DaloRecord, NilReferenceMemberCountsAsPresent)
{
    // Every member of the item is given, with usbDevice as the only nil one, so the strict read
    // depends on how that one is counted. The members after it are checked too, to show that
    // reading goes on correctly past the nil element.
    const std::string item = "<usbDeviceAttached><portNum>4</portNum><usbDevice xsi:nil=\"true\"/><productName>P</productName>"
                             "<productSerial>S</productSerial><authorized>1</authorized>"
                             "<hostController>hostControllerEhci</hostController></usbDeviceAttached>";
    for (bool strict : {false, true}) {
        Context ctx(strict);
        auto r = read_element<struct tamsu__getInventoryResponse>(
            ctx.get(), DALO_ELEMENT(getInventoryResponse),
            "<tamsu:getInventoryResponse><inventoryParams><usbDevicesAttached>" + item +
                "</usbDevicesAttached><monitorsAttached/></inventoryParams></tamsu:getInventoryResponse>");
        ASSERT_EQ(r.rc, 0) << (strict ? "strict" : "lax");
        const tamsu__usbInventoryArrayType *usb = r.value->inventoryParams->usbDevicesAttached;
        // Must stop the test when it fails, since the lines below index item 0.
        ASSERT_EQ(usb->__sizeusbDeviceAttached, 1);
        EXPECT_EQ(usb->usbDeviceAttached[0].usbDevice, nullptr);
        EXPECT_EQ(usb->usbDeviceAttached[0].portNum, 4u);
        EXPECT_EQ(usb->usbDeviceAttached[0].hostController, tamsu__usbHostControllerType__hostControllerEhci);
    }
}

// --- Arrays -------------------------------------------------------------------------------------

const char kUsbAuthItem[] =
    "<usbDevice><classIdSpecifier>usbId</classIdSpecifier><anySpecifier>anyNone</anySpecifier>"
    "<authorizedUsbDevice><vendorId>1</vendorId><productId>2</productId><deviceClass>0</deviceClass>"
    "<subClass>0</subClass><protocol>0</protocol><deviceId>0</deviceId><deviceParentId>0</deviceParentId>"
    "<deviceIntExtStatus>internal</deviceIntExtStatus></authorizedUsbDevice></usbDevice>";

// An empty argument leaves an opening and a closing tag with nothing between them. The
// self-closing form is a separate row in the table, because the two take different paths through a
// reader.
std::string usb_auth(const std::string &items)
{
    return "<tamsu:getUsbAuthResponse><usbAuthParams><usbAuthDevices>" + items +
           "</usbAuthDevices></usbAuthParams></tamsu:getUsbAuthResponse>";
}

// numOutstanding is fixed at 5 whatever n is, so the test can tell this plain member from the item
// count.
std::string event_log(int n)
{
    return "<tamsu:getEventLogResponse><eventLogParams><numOutstanding>5</numOutstanding><eventLog>" +
           repeat("<log><logString>line</logString></log>", n) + "</eventLog></eventLogParams></tamsu:getEventLogResponse>";
}

// Two kinds of bounds are tried at their edges. The USB authorization array must have exactly 10
// items, so 9 and 11 both fail; the event log takes 0 to 10, so only 11 fails. Lax mode reads each
// body whole, with the count as sent.
TEST(DaloArray, CountBoundsInStrictModeOnly)
{
    struct Case {
        const char *what;
        std::string body;
        // Rows hold two different messages, so each carries its own reader and type number. The
        // type number later selects the struct to cast the result to.
        dalo_test::ElementIO io;
        // There is no lax code because lax mode is expected to pass every row. In the row with an
        // incomplete item the count is a correct 10, so the strict refusal comes from the member
        // missing in the last item, not from the array's own bounds.
        int strict;
        int count;  // items read in lax mode (and in strict mode when it passes)
    } const cases[] = {
        {"usbAuth 9", usb_auth(repeat(kUsbAuthItem, 9)), DALO_ELEMENT(getUsbAuthResponse), SOAP_OCCURS, 9},
        {"usbAuth 10", usb_auth(repeat(kUsbAuthItem, 10)), DALO_ELEMENT(getUsbAuthResponse), kOk, 10},
        {"usbAuth 11", usb_auth(repeat(kUsbAuthItem, 11)), DALO_ELEMENT(getUsbAuthResponse), SOAP_OCCURS, 11},
        {"usbAuth 0", usb_auth(""), DALO_ELEMENT(getUsbAuthResponse), SOAP_OCCURS, 0},
        {"usbAuth empty element",
         "<tamsu:getUsbAuthResponse><usbAuthParams><usbAuthDevices/></usbAuthParams></tamsu:getUsbAuthResponse>",
         DALO_ELEMENT(getUsbAuthResponse), SOAP_OCCURS, 0},
        {"usbAuth 10, one item incomplete",
         usb_auth(repeat(kUsbAuthItem, 9) +
                  "<usbDevice><classIdSpecifier>unused</classIdSpecifier><anySpecifier>anyNone</anySpecifier></usbDevice>"),
         DALO_ELEMENT(getUsbAuthResponse), SOAP_OCCURS, 10},
        {"eventLog 0", event_log(0), DALO_ELEMENT(getEventLogResponse), kOk, 0},
        {"eventLog 10", event_log(10), DALO_ELEMENT(getEventLogResponse), kOk, 10},
        {"eventLog 11", event_log(11), DALO_ELEMENT(getEventLogResponse), SOAP_OCCURS, 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (bool strict : {false, true}) {
            Context ctx(strict);
            void *value = nullptr;
            // The message type is known only at run time, so this uses the untyped reader in place
            // of read_element. The callback stores its result in value, which is captured by
            // reference and used after the call returns.
            int rc = dalo_test::read_message(ctx.get(), dalo_test::envelope(c.body),
                                             [&](struct soap *s) { value = c.io.get(s); });
            ASSERT_EQ(rc, strict ? c.strict : kOk) << (strict ? "strict" : "lax");
            // A refusal that was expected leaves nothing to count.
            if (rc)
                continue;
            // The cast must agree with the reader stored in the row. A third message type in the
            // table would need its own branch, as everything else is treated as an event log.
            if (c.io.type == SOAP_TYPE_tamsu__getUsbAuthResponse) {
                const tamsu__usbAuthArrayType *a = static_cast<tamsu__getUsbAuthResponse *>(value)->usbAuthParams->usbAuthDevices;
                ASSERT_NE(a, nullptr);
                EXPECT_EQ(a->__sizeusbDevice, c.count);
                // Compares two truth values, so it checks both directions: the item pointer is
                // null for a count of 0 and set for a count above 0.
                EXPECT_EQ(a->usbDevice == nullptr, c.count == 0);  // no items: no item block
            } else {
                const tamsu__eventLogParamsType *p = static_cast<tamsu__getEventLogResponse *>(value)->eventLogParams;
                EXPECT_EQ(p->numOutstanding, 5u);
                EXPECT_EQ(p->eventLog->__sizelog, c.count);
                EXPECT_EQ(p->eventLog->log == nullptr, c.count == 0);
            }
        }
    }
}

// The counts are well above 10, the limit of the bounded arrays, so a bound applied to the wrong
// array would show up here as SOAP_OCCURS.
TEST(DaloArray, UnboundedArraysAndNestedBounds)
{
    // 25 monitors and 3000 option bytes read whole in strict mode; the inner optionValue elements are
    // the items of the outer optionValue member.
    const std::string monitors =
        repeat("<monitorAttached><portNum>1</portNum><monitor><vendorId>V</vendorId><productId>P</productId>"
               "<productName>N</productName><productDate>D</productDate><productSerial>S</productSerial></monitor>"
               "</monitorAttached>",
               25);
    // One strict context serves all three messages and is cleared between them; each result is
    // checked before its clear.
    Context strict(true);
    auto inv = read_element<struct tamsu__getInventoryResponse>(
        strict.get(), DALO_ELEMENT(getInventoryResponse),
        "<tamsu:getInventoryResponse><inventoryParams><usbDevicesAttached/><monitorsAttached>" + monitors +
            "</monitorsAttached></inventoryParams></tamsu:getInventoryResponse>");
    ASSERT_EQ(inv.rc, 0);
    EXPECT_EQ(inv.value->inventoryParams->monitorsAttached->__sizemonitorAttached, 25);
    // An empty element gives an array record with size 0, not a null record, and strict mode
    // accepts it because this array has no lower bound.
    EXPECT_EQ(inv.value->inventoryParams->usbDevicesAttached->__sizeusbDeviceAttached, 0);
    strict.clear();

    std::string bytes;
    // The remainder keeps each item within a byte, and the changing pattern makes a lost or
    // shifted item visible, which equal values would not.
    for (int i = 0; i < 3000; ++i)
        bytes += "<optionValue>" + std::to_string(i % 256) + "</optionValue>";
    auto dhcp = read_element<struct tamsu__getDhcpOptionValueResponse>(
        strict.get(), DALO_ELEMENT(getDhcpOptionValueResponse),
        "<tamsu:getDhcpOptionValueResponse><dhcpOptionValueParams><optionNumber>224</optionNumber>"
        "<optionFound>true</optionFound><optionValue>" +
            bytes + "</optionValue></dhcpOptionValueParams></tamsu:getDhcpOptionValueResponse>");
    ASSERT_EQ(dhcp.rc, 0);
    const tamsu__dhcpOptionValueArrayType *v = dhcp.value->dhcpOptionValueParams->optionValue;
    ASSERT_EQ(v->__sizeoptionValue, 3000);
    // These indexes sit on the wrap: item 255 holds the largest byte, item 256 starts again at 0,
    // and the last item holds 2999 - 11 * 256 = 183.
    EXPECT_EQ(v->optionValue[255], 255);
    EXPECT_EQ(v->optionValue[256], 0);
    EXPECT_EQ(v->optionValue[2999], 2999 % 256);
    strict.clear();

    // A byte item above 255 does not convert.
    auto bad = read_element<struct tamsu__getDhcpOptionValueResponse>(
        strict.get(), DALO_ELEMENT(getDhcpOptionValueResponse),
        "<tamsu:getDhcpOptionValueResponse><dhcpOptionValueParams><optionNumber>1</optionNumber>"
        "<optionFound>true</optionFound><optionValue><optionValue>256</optionValue></optionValue>"
        "</dhcpOptionValueParams></tamsu:getDhcpOptionValueResponse>");
    EXPECT_EQ(bad.rc, SOAP_TYPE);
}

// The bound of an inner array has to be checked for each outer item. The outer array stays at its
// accepted 10 fields, so only the nested count can cause the refusal.
TEST(DaloArray, TextListQueryBoundsNest)
{
    // last_values changes the tenth field alone. query(10) gives 10 fields of 10 values, and
    // query(11) gives nine fields of 10 and a last one of 11, so a check that looked only at the
    // first field would miss it.
    auto query = [](int last_values) {
        std::string fields;
        for (int f = 0; f < 10; ++f)
            fields += "<osdTextListFieldDescriptorParams><type>fieldTypeList</type><tag>t</tag><label>l</label><valueArray>" +
                      repeat("<osdTextListFieldValueParams><value>v</value></osdTextListFieldValueParams>",
                             f == 9 ? last_values : 10) +
                      "</valueArray></osdTextListFieldDescriptorParams>";
        return "<tamsu:setOsdTextListQuery><osdTextListQueryParams><title>T</title><subTitle>S</subTitle><fieldArray>" +
               fields + "</fieldArray></osdTextListQueryParams></tamsu:setOsdTextListQuery>";
    };
    for (bool strict : {false, true}) {
        Context ctx(strict);
        auto ok = read_element<struct tamsu__setOsdTextListQuery>(ctx.get(), DALO_ELEMENT(setOsdTextListQuery), query(10));
        ASSERT_EQ(ok.rc, 0);
        EXPECT_EQ(ok.value->osdTextListQueryParams->fieldArray->__sizeosdTextListFieldDescriptorParams, 10);
        ctx.clear();
        auto over = read_element<struct tamsu__setOsdTextListQuery>(ctx.get(), DALO_ELEMENT(setOsdTextListQuery), query(11));
        EXPECT_EQ(over.rc, strict ? SOAP_OCCURS : kOk);
        // Strict mode has refused the message, so there is a value to follow only in lax mode.
        // There the eleventh value must be kept, not cut off at the bound.
        if (!strict) {
            EXPECT_EQ(over.value->osdTextListQueryParams->fieldArray->osdTextListFieldDescriptorParams[9]
                          .valueArray->__sizeosdTextListFieldValueParams,
                      11);
        }
    }
}

// Lax mode ignores the schema's bounds but not the limit set on the context, which caps how many
// items a message can make the reader store. The same SOAP_OCCURS is returned for both, so callers
// cannot tell them apart by code.
TEST(DaloArray, ItemsAboveTheContextLimitAreRefused)
{
    std::string bytes;
    // One item more than the limit. The message leaves out optionNumber and optionFound, which lax
    // mode allows, so the refusal can only come from the item count.
    for (unsigned i = 0; i < VORN_DALOCL_MAX_OCCURS + 1; ++i)
        bytes += "<optionValue>1</optionValue>";
    Context ctx;
    auto r = read_element<struct tamsu__getDhcpOptionValueResponse>(
        ctx.get(), DALO_ELEMENT(getDhcpOptionValueResponse),
        "<tamsu:getDhcpOptionValueResponse><dhcpOptionValueParams><optionValue>" + bytes +
            "</optionValue></dhcpOptionValueParams></tamsu:getDhcpOptionValueResponse>");
    EXPECT_EQ(r.rc, SOAP_OCCURS);
}

// --- getCertificateStoreResponse ----------------------------------------------------------------

TEST(DaloCertificateStore, UsageRequiredInStrictModeOnly)
{
    // The certificate may be absent in both modes, while usage may be absent only in lax mode. The
    // order of the two is free even in strict mode.
    struct Case {
        const char *what;
        const char *content;
        int lax, strict;
        // 0 where lax mode found no usage element, which differs from certificateStoreUsageNone,
        // whose code is 1. In rows that strict mode refuses, only the lax read is compared with
        // it.
        long long usage;
        const char *certificate;  // null: absent
    } const cases[] = {
        {"both", "<usage>certificateStoreUsageNone</usage><certificate>PEM</certificate>", kOk, kOk, 1, "PEM"},
        {"certificate first", "<certificate>PEM</certificate><usage>certificateStoreUsageNone</usage>", kOk, kOk, 1, "PEM"},
        {"only certificate", "<certificate>PEM</certificate>", kOk, SOAP_OCCURS, 0, "PEM"},
        {"only usage", "<usage>certificateStoreUsageManagement</usage>", kOk, kOk, 4, nullptr},
        {"empty", "", kOk, SOAP_OCCURS, 0, nullptr},
        {"usage 7", "<usage>7</usage>", kOk, SOAP_TYPE, 7, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (bool strict : {false, true}) {
            Context ctx(strict);
            auto r = read_element<struct tamsu__getCertificateStoreResponse>(
                ctx.get(), DALO_ELEMENT(getCertificateStoreResponse),
                std::string("<tamsu:getCertificateStoreResponse>") + c.content + "</tamsu:getCertificateStoreResponse>");
            ASSERT_EQ(r.rc, strict ? c.strict : c.lax) << (strict ? "strict" : "lax");
            if (r.rc)
                continue;
            EXPECT_EQ(static_cast<long long>(r.value->usage), c.usage);
            if (c.certificate) {
                EXPECT_STREQ(r.value->certificate, c.certificate);
            } else {
                // An absent certificate is a null pointer, not an empty string.
                EXPECT_EQ(r.value->certificate, nullptr);
            }
        }
    }
    // An empty element without body in strict mode too.
    Context strict(true);
    auto r = read_element<struct tamsu__getCertificateStoreResponse>(strict.get(), DALO_ELEMENT(getCertificateStoreResponse),
                                                              "<tamsu:getCertificateStoreResponse/>");
    EXPECT_EQ(r.rc, SOAP_OCCURS);
}

// Uses a text of about 6.5 KB, 100 lines of 64 characters between the markers, to show that
// neither length nor line breaks alter a string member. It holds no character that XML would need
// escaped, so it can go into the element as it is.
TEST(DaloCertificateStore, LongCertificatePassesUnchanged)
{
    std::string pem = "-----BEGIN CERTIFICATE-----\n";
    for (int i = 0; i < 100; ++i)
        pem += "MIIDdzCCAl+gAwIBAgIEAgAAuTANBgkqhkiG9w0BAQUFADBaMQswCQYDVQQGEwJJ\n";
    pem += "-----END CERTIFICATE-----\n";
    Context ctx(true);
    auto r = read_element<struct tamsu__getCertificateStoreResponse>(
        ctx.get(), DALO_ELEMENT(getCertificateStoreResponse),
        "<tamsu:getCertificateStoreResponse><usage>certificateStoreUsage8021x</usage><certificate>" + pem +
            "</certificate></tamsu:getCertificateStoreResponse>");
    ASSERT_EQ(r.rc, 0);
    // Compares the whole text, including each line break and the final one, so trimmed or
    // collapsed white space would fail.
    EXPECT_EQ(std::string(r.value->certificate), pem);
}

}  // namespace
