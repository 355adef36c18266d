// Request, response and event elements: member names, optional members, repeated and unknown
// children, references between elements, the elements after the body's first one, and writing.
#include <gtest/gtest.h>

#include <string>

#include "dalo_test_support.h"

namespace {

using dalo_test::Context;
using dalo_test::ElementIO;
using dalo_test::read_element;

constexpr int kOk = SOAP_OK;

// An element whose child is not one of its members: skipped in lax mode (member left null), refused
// in strict mode. Each case also says how to look at the member that must stay null.
struct StrayChild {
    const char *what;
    // The io, body and member of one case must agree on the element: io reads body into a value,
    // and member casts that value back without a check.
    ElementIO io;
    std::string body;
    void *(*member)(void *element);  // null for empty elements
};

// Passing the pointer to member as a template argument makes each instantiation a plain function,
// so it fits the single function pointer type in StrayChild although the element types differ. The
// cast holds only when e really points to an E. The result is converted to void *, which is enough
// to compare it with null.
template <class E, class M, M *E::*member>
void *member_of(void *e)
{
    return static_cast<E *>(e)->*member;
}

const char kVideo[] = "<videoParams><enableLocalCursor>1</enableLocalCursor><minimumImageQuality>1</minimumImageQuality>"
                      "<maximumInitialImageQuality>2</maximumInitialImageQuality></videoParams>";

// Runs each case in both modes. For example, auth8021xParams is sent where setAuthentication8021x
// has the member auth8021xRequest: lax mode returns 0 and leaves auth8021xRequest null, strict
// mode returns SOAP_TAG_MISMATCH. The cases pin member names that do not follow one pattern, such
// as clientButtonParams in one power button element and clientPowerButtonParams in the other, so a
// renamed member shows up here.
TEST(DaloElement, ChildrenThatAreNotMembers)
{
    // The struct keyword in the template arguments selects the type even where gSOAP declares a
    // service function of the same name.
    const StrayChild cases[] = {
        {"set 802.1X under the get name", DALO_ELEMENT(setAuthentication8021x),
         "<tamsu:setAuthentication8021x><auth8021xParams><enable>1</enable></auth8021xParams></tamsu:setAuthentication8021x>",
         member_of<struct tamsu__setAuthentication8021x, tamsu__auth8021xParamsType,
                   &tamsu__setAuthentication8021x::auth8021xRequest>},
        {"power button response under the request name", DALO_ELEMENT(getClientPowerButtonResponse),
         "<tamsu:getClientPowerButtonResponse><clientPowerButtonParams><clientPowerButton>hardPowerOff</clientPowerButton>"
         "</clientPowerButtonParams></tamsu:getClientPowerButtonResponse>",
         member_of<tamsu__getClientPowerButtonResponse, tamsu__clientPowerButtonParamsType,
                   &tamsu__getClientPowerButtonResponse::clientButtonParams>},
        {"power button request under the response name", DALO_ELEMENT(setClientPowerButton),
         "<tamsu:setClientPowerButton><clientButtonParams><clientPowerButton>hardPowerOff</clientPowerButton>"
         "</clientButtonParams></tamsu:setClientPowerButton>",
         member_of<struct tamsu__setClientPowerButton, tamsu__clientPowerButtonParamsType,
                   &tamsu__setClientPowerButton::clientPowerButtonParams>},
        {"DHCP option request under the response name", DALO_ELEMENT(getDhcpOptionValue),
         "<tamsu:getDhcpOptionValue><dhcpOptionValueParams><optionNumber>43</optionNumber></dhcpOptionValueParams>"
         "</tamsu:getDhcpOptionValue>",
         member_of<struct tamsu__getDhcpOptionValue, tamsu__getDhcpOptionValueRequest, &tamsu__getDhcpOptionValue::request>},
        {"event with another event's payload", DALO_ELEMENT(eventDeviceStatus),
         "<tamsu:eventDeviceStatus><sessionStatusParams><status>sessionLost</status></sessionStatusParams>"
         "</tamsu:eventDeviceStatus>",
         member_of<struct tamsu__eventDeviceStatus, tamsu__deviceStatusParamsType,
                   &tamsu__eventDeviceStatus::deviceStatusParams>},
        {"get request with the response's member", DALO_ELEMENT(getVideo),
         std::string("<tamsu:getVideo>") + kVideo + "</tamsu:getVideo>", nullptr},
        {"reset request with a child", DALO_ELEMENT(resetParams), "<tamsu:resetParams><now>1</now></tamsu:resetParams>",
         nullptr},
        {"set response with a child", DALO_ELEMENT(setWolResponse),
         "<tamsu:setWolResponse><wolParams><enableWol>1</enableWol></wolParams></tamsu:setWolResponse>", nullptr},
    };
    for (const StrayChild &c : cases) {
        SCOPED_TRACE(c.what);
        for (bool strict : {false, true}) {
            Context ctx(strict);
            // The table mixes element types, so the value is kept as void * and only the case's
            // own getter knows what it points to.
            auto r = read_element<void>(ctx.get(), c.io, c.body);
            // A wrong result ends the test here, before the getter below could be handed a value
            // that was not read.
            ASSERT_EQ(r.rc, strict ? SOAP_TAG_MISMATCH : kOk) << (strict ? "strict" : "lax");
            if (!strict && c.member) {
                EXPECT_EQ(c.member(r.value), nullptr);
            }
        }
    }
}

// The counterpart of the stray-child cases: the same two elements with the names they do accept.
// Strict mode is used on purpose, because lax mode would skip a wrong name and still return 0.
TEST(DaloElement, MembersUnderTheirOwnNames)
{
    Context ctx(true);
    auto button = read_element<tamsu__getClientPowerButtonResponse>(
        ctx.get(), DALO_ELEMENT(getClientPowerButtonResponse),
        "<tamsu:getClientPowerButtonResponse><clientButtonParams><clientPowerButton>softHardPowerOff</clientPowerButton>"
        "</clientButtonParams></tamsu:getClientPowerButtonResponse>");
    ASSERT_EQ(button.rc, 0);
    ASSERT_NE(button.value->clientButtonParams, nullptr);
    EXPECT_EQ(button.value->clientButtonParams->clientPowerButton,
              tamsu__clientPowerButtonType__softHardPowerOff);
    // This releases button.value along with the rest of the first message, so the checks on it
    // have to come before.
    ctx.clear();
    auto auth = read_element<struct tamsu__setAuthentication8021x>(
        ctx.get(), DALO_ELEMENT(setAuthentication8021x),
        "<tamsu:setAuthentication8021x><auth8021xRequest><enable>auth8021xEnableModeEnabled</enable>"
        "<authenticationType>auth8021xAuthenticationTLS</authenticationType><identity>i</identity>"
        "<password>p</password></auth8021xRequest></tamsu:setAuthentication8021x>");
    ASSERT_EQ(auth.rc, 0);
    EXPECT_EQ(auth.value->auth8021xRequest->enable, tamsu__auth8021xEnableModeType__auth8021xEnableModeEnabled);
}

// A reference member may be absent or nil even in strict mode: the read returns 0 and the pointer
// is null. Code that handles these elements therefore has to test the members before it follows
// them, whichever mode the context uses.
TEST(DaloElement, MissingOrNilMembersAreNullInEveryMode)
{
    struct Case {
        const char *what;
        ElementIO io;
        const char *body;
    } const cases[] = {
        {"response without member", DALO_ELEMENT(getSessionStatisticsResponse),
         "<tamsu:getSessionStatisticsResponse/>"},
        {"response with nil member", DALO_ELEMENT(getSessionStatisticsResponse),
         "<tamsu:getSessionStatisticsResponse><sessionStatisticsParams xsi:nil=\"true\"/></tamsu:getSessionStatisticsResponse>"},
        {"attribute request without name", DALO_ELEMENT(getSecondaryAttrib), "<tamsu:getSecondaryAttrib></tamsu:getSecondaryAttrib>"},
        {"event without children", DALO_ELEMENT(eventSessionStatus), "<tamsu:eventSessionStatus/>"},
        {"event test without its record", DALO_ELEMENT(setEventTest), "<tamsu:setEventTest/>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (bool strict : {false, true}) {
            Context ctx(strict);
            auto r = read_element<void>(ctx.get(), c.io, c.body);
            ASSERT_EQ(r.rc, kOk) << (strict ? "strict" : "lax");
            // Every one of these elements holds one or two references and nothing else.
            const auto *members = reinterpret_cast<void *const *>(r.value);
            EXPECT_EQ(members[0], nullptr);
            // The second slot is looked at only for the event, which has both eventIdParams and
            // sessionStatusParams. In an element with a single reference, members[1] would lie
            // past its end.
            if (c.io.type == SOAP_TYPE_tamsu__eventSessionStatus) {
                EXPECT_EQ(members[1], nullptr);
            }
        }
    }
}

// A complete identity record. Its deviceType is host because a record without that child reads as
// client in lax mode, so a value that was really read can be told from the default.
const char kEventId[] = "<eventIdParams><macAddr>m</macAddr><uniqueId>u</uniqueId><ipAddress>i</ipAddress>"
                        "<deviceType>host</deviceType></eventIdParams>";
const char kSessionLost[] = "<sessionStatusParams><status>sessionLost</status></sessionStatusParams>";

// Four reads per mode share one context. The order of the members is free and either mode accepts
// a missing sessionStatusParams. The modes differ on a repeated member and on an identity record
// that lacks a child: strict mode refuses both, lax mode returns 0 for both.
TEST(DaloEvent, MemberOrderRepeatsAndIncompleteIdentity)
{
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "lax");
        Context ctx(strict);
        auto reversed = read_element<struct tamsu__eventSessionStatus>(
            ctx.get(), DALO_ELEMENT(eventSessionStatus),
            std::string("<tamsu:eventSessionStatus>") + kSessionLost + kEventId + "</tamsu:eventSessionStatus>");
        ASSERT_EQ(reversed.rc, 0);
        EXPECT_STREQ(reversed.value->eventIdParams->uniqueId, "u");
        EXPECT_EQ(reversed.value->sessionStatusParams->status, tamsu__sessionStatusType__sessionLost);
        // Each clear ends the life of the value read before it, so a later step must not use an
        // earlier result.
        ctx.clear();

        auto only_id = read_element<struct tamsu__eventSessionStatus>(
            ctx.get(), DALO_ELEMENT(eventSessionStatus),
            std::string("<tamsu:eventSessionStatus>") + kEventId + "</tamsu:eventSessionStatus>");
        ASSERT_EQ(only_id.rc, 0);
        EXPECT_EQ(only_id.value->sessionStatusParams, nullptr);
        ctx.clear();

        // Once eventIdParams has been read, a second one no longer counts as a member and is
        // treated like any unknown child. Lax mode skips it, which is why uniqueId stays "u" and
        // does not become "u2"; strict mode reports SOAP_TAG_MISMATCH.
        auto twice = read_element<struct tamsu__eventSessionStatus>(
            ctx.get(), DALO_ELEMENT(eventSessionStatus),
            std::string("<tamsu:eventSessionStatus>") + kEventId +
                "<eventIdParams><macAddr>m2</macAddr><uniqueId>u2</uniqueId><ipAddress>i2</ipAddress>"
                "<deviceType>client</deviceType></eventIdParams></tamsu:eventSessionStatus>");
        ASSERT_EQ(twice.rc, strict ? SOAP_TAG_MISMATCH : kOk);
        if (!strict) {
            EXPECT_STREQ(twice.value->eventIdParams->uniqueId, "u");
        }
        ctx.clear();

        // Unlike the reference members of the event, deviceType is held by value, so the record
        // has no null to show that it was missing. Strict mode reports SOAP_OCCURS; lax mode
        // leaves the default, client, which a caller cannot tell from a client that was sent.
        auto no_type = read_element<struct tamsu__eventSessionStatus>(
            ctx.get(), DALO_ELEMENT(eventSessionStatus),
            "<tamsu:eventSessionStatus><eventIdParams><macAddr>m</macAddr><uniqueId>u</uniqueId><ipAddress>i</ipAddress>"
            "</eventIdParams></tamsu:eventSessionStatus>");
        ASSERT_EQ(no_type.rc, strict ? SOAP_OCCURS : kOk);
        if (!strict) {
            EXPECT_EQ(no_type.value->eventIdParams->deviceType, tamsu__deviceType__client);
        }
    }
}

// --- References between elements ---------------------------------------------------------------

std::string usb_attached(const std::string &usb_device)
{
    // The usbDevice element is inserted as given, so that a test can pass one with content, one
    // that refers to an id or a nil one, while the members around it stay the same.
    return "<usbDeviceAttached><portNum>1</portNum>" + usb_device +
           "<productName>n</productName><productSerial>s</productSerial><authorized>0</authorized>"
           "<hostController>hostControllerOhci</hostController></usbDeviceAttached>";
}

// The tests look for vendorId 1133. Content that must not be read as a value carries 9 instead, so
// the two cannot be confused.
const char kUsbDeviceContent[] = "<vendorId>1133</vendorId><productId>2</productId><deviceClass>3</deviceClass>"
                                 "<subClass>4</subClass><protocol>5</protocol><deviceId>6</deviceId>"
                                 "<deviceParentId>7</deviceParentId><deviceIntExtStatus>external</deviceIntExtStatus>";

// Here items become children of the USB array, while after lands behind the response's end tag, as
// a sibling of the response inside the body. The second position is where values shared by
// reference may stand on their own.
std::string inventory(const std::string &items, const std::string &after = "")
{
    return "<tamsu:getInventoryResponse><inventoryParams><usbDevicesAttached>" + items +
           "</usbDevicesAttached><monitorsAttached/></inventoryParams></tamsu:getInventoryResponse>" + after;
}

// Two array items name one device, first with the value ahead of the reference, then behind it,
// then with "#u1" in place of "u1". Both modes must return 0 and give the same result for the
// three forms.
TEST(DaloReference, SharedValuesByIdAndReference)
{
    const std::string holder = std::string("<usbDevice SOAP-ENC:id=\"u1\">") + kUsbDeviceContent + "</usbDevice>";
    struct Case {
        const char *what;
        std::string body;
    } const cases[] = {
        {"reference after the value (SOAP 1.2 form)",
         inventory(usb_attached(holder) + usb_attached("<usbDevice SOAP-ENC:ref=\"u1\"/>"))},
        {"reference before the value (SOAP 1.2 form)",
         inventory(usb_attached("<usbDevice SOAP-ENC:ref=\"u1\"/>") + usb_attached(holder))},
        {"reference with a leading #", inventory(usb_attached(holder) + usb_attached("<usbDevice SOAP-ENC:ref=\"#u1\"/>"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (bool strict : {false, true}) {
            Context ctx(strict);
            auto r = read_element<tamsu__getInventoryResponse>(ctx.get(), DALO_ELEMENT(getInventoryResponse), c.body);
            ASSERT_EQ(r.rc, 0) << (strict ? "strict" : "lax");
            const tamsu__usbInventoryArrayType *a = r.value->inventoryParams->usbDevicesAttached;
            ASSERT_EQ(a->__sizeusbDeviceAttached, 2);
            ASSERT_NE(a->usbDeviceAttached[0].usbDevice, nullptr);
            // Compares addresses, not content: the items must share one device rather than hold
            // equal copies. In the second case item 0 is read while u1 is still unknown, and its
            // pointer is filled in once the value has been found.
            EXPECT_EQ(a->usbDeviceAttached[0].usbDevice, a->usbDeviceAttached[1].usbDevice);
            EXPECT_EQ(a->usbDeviceAttached[0].usbDevice->vendorId, 1133u);
        }
    }
}

TEST(DaloReference, ContentOfReferringAndNilElements)
{
    // Content inside a referring or nil member is never read as a value. Lax mode skips it; the 2.8 run
    // time's end-tag reader refuses any leftover content in strict mode (SOAP_END_TAG).
    const std::string holder = std::string("<usbDevice SOAP-ENC:id=\"u1\">") + kUsbDeviceContent + "</usbDevice>";
    // The second item refers to u1 but also carries a vendorId of 9, which must neither create a
    // new device nor overwrite the shared one.
    const std::string referring =
        inventory(usb_attached(holder) + usb_attached("<usbDevice SOAP-ENC:ref=\"u1\"><vendorId>9</vendorId></usbDevice>"));
    const std::string nil = inventory(usb_attached("<usbDevice xsi:nil=\"true\"><vendorId>9</vendorId></usbDevice>"));
    for (const std::string &body : {referring, nil}) {
        Context lax;
        auto r = read_element<tamsu__getInventoryResponse>(lax.get(), DALO_ELEMENT(getInventoryResponse), body);
        ASSERT_EQ(r.rc, 0);
        const tamsu__usbInventoryArrayType *a = r.value->inventoryParams->usbDevicesAttached;
        // The item under test is the last one: index 1 in the referring body, which has two items,
        // and index 0 in the nil body, which has one.
        const tamsu__usbDeviceParamsType *last = a->usbDeviceAttached[a->__sizeusbDeviceAttached - 1].usbDevice;
        if (body == nil) {
            EXPECT_EQ(last, nullptr);
        } else {
            // The same address as item 0 and a vendorId that is still 1133 together show that the
            // 9 was dropped.
            ASSERT_EQ(last, a->usbDeviceAttached[0].usbDevice);
            EXPECT_EQ(last->vendorId, 1133u);
        }
        Context strict(true);
        EXPECT_EQ(read_element<tamsu__getInventoryResponse>(strict.get(), DALO_ELEMENT(getInventoryResponse), body).rc,
                  SOAP_END_TAG);
    }
}

TEST(DaloReference, ReferencesThatCannotResolve)
{
    // The id x does exist, but it names an identity record while the reference stands in a
    // usbDevice member. The lookup succeeds and the types differ, hence SOAP_HREF; an id found
    // nowhere in the message gives SOAP_MISSING_ID.
    const std::string identity = "<tamsu:identityParamsType SOAP-ENC:id=\"x\"><uniqueId>u</uniqueId></tamsu:identityParamsType>";
    struct Case {
        const char *what;
        std::string body;
        int rc;
    } const cases[] = {
        {"no element with that id", inventory(usb_attached("<usbDevice SOAP-ENC:ref=\"nowhere\"/>")), SOAP_MISSING_ID},
        // The identity record is read first: lax mode offers an unknown child with an id to the dispatcher.
        {"element of another type", inventory(identity + usb_attached("<usbDevice SOAP-ENC:ref=\"x\"/>")), SOAP_HREF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Lax mode is needed for the second case: the identity record is no member of the array,
        // and it must be read, not refused, for its id to be known.
        Context ctx;
        auto r = read_element<tamsu__getInventoryResponse>(ctx.get(), DALO_ELEMENT(getInventoryResponse), c.body);
        EXPECT_EQ(r.rc, c.rc);
    }
}

TEST(DaloReference, ValuesBesideTheBodyElement)
{
    // The element name multiRef means nothing to the binding; only the id links this element to
    // the member that refers to it.
    const std::string sibling = std::string("<multiRef SOAP-ENC:id=\"u1\">") + kUsbDeviceContent + "</multiRef>";
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "lax");
        Context ctx(strict);
        // A forward reference to an element after the response: resolved once the message is read. The
        // element has no xsi:type and no schema tag: the type recorded under its id decides.
        auto r = read_element<tamsu__getInventoryResponse>(
            ctx.get(), DALO_ELEMENT(getInventoryResponse),
            inventory(usb_attached("<usbDevice SOAP-ENC:ref=\"u1\"/>"), sibling));
        ASSERT_EQ(r.rc, 0);
        const tamsu__usbDeviceParamsType *d = r.value->inventoryParams->usbDevicesAttached->usbDeviceAttached[0].usbDevice;
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->vendorId, 1133u);
        EXPECT_EQ(d->deviceIntExtStatus, tamsu__usbInternalExternalStatusType__external);
        ctx.clear();

        // A known element after the response is read and kept; an unknown one fails the read.
        auto known = read_element<tamsu__getInventoryResponse>(
            ctx.get(), DALO_ELEMENT(getInventoryResponse),
            inventory("", "<tamsu:identityParamsType><uniqueId>u</uniqueId></tamsu:identityParamsType>"));
        // Reading goes on past the response up to the end of the body, so a sibling that nothing
        // refers to still has to be readable.
        EXPECT_EQ(known.rc, 0);
        ctx.clear();
        auto unknown = read_element<tamsu__getInventoryResponse>(ctx.get(), DALO_ELEMENT(getInventoryResponse),
                                                                 inventory("", "<tamsu:nothing>1</tamsu:nothing>"));
        // This holds in lax mode too. Leniency towards unknown children applies inside an element
        // that is being read, not to the elements beside it in the body.
        EXPECT_EQ(unknown.rc, SOAP_TAG_MISMATCH);
    }
}

TEST(DaloReference, StrictModeRefusesValuesGivenOnlyByReference)
{
    // The body element itself refers to its value beside it: lax mode copies the value in, strict
    // mode refuses the element because nothing of it was read in place.
    const std::string body =
        "<tamsu:getCertificateStoreResponse SOAP-ENC:ref=\"c1\"/>"
        "<multiRef SOAP-ENC:id=\"c1\"><usage>certificateStoreUsage8021x</usage><certificate>PEM</certificate></multiRef>";
    for (bool strict : {false, true}) {
        Context ctx(strict);
        auto r = read_element<tamsu__getCertificateStoreResponse>(ctx.get(), DALO_ELEMENT(getCertificateStoreResponse), body);
        // In lax mode usage and certificate arrive from the element with id c1 when the reference
        // is resolved, so they may be used only after the whole message has been read.
        ASSERT_EQ(r.rc, strict ? SOAP_OCCURS : kOk) << (strict ? "strict" : "lax");
        if (!strict) {
            EXPECT_EQ(r.value->usage, tamsu__certificateStoreUsageType__certificateStoreUsage8021x);
            EXPECT_STREQ(r.value->certificate, "PEM");
        }
    }
    // An item of an exactly-ten array given by reference.
    const std::string item = "<usbDevice><bridgeSpecifier>usbBridgeUsbId</bridgeSpecifier>"
                             "<bridgedUsbDevice><vendorId>1</vendorId><productId>2</productId></bridgedUsbDevice></usbDevice>";
    std::string items;
    // Nine items in place and the one by reference below make exactly ten, so the different
    // results of the two modes come from the reference and not from an item that is missing.
    for (int i = 0; i < 9; ++i)
        items += item;
    const std::string bridge =
        "<tamsu:getUsbBridgeResponse><usbBridgeParams><usbBridgeDevices>" + items +
        "<usbDevice SOAP-ENC:ref=\"b\"/></usbBridgeDevices></usbBridgeParams></tamsu:getUsbBridgeResponse>"
        "<multiRef SOAP-ENC:id=\"b\"><bridgeSpecifier>usbBridgeUnused</bridgeSpecifier>"
        "<bridgedUsbDevice><vendorId>0</vendorId><productId>0</productId></bridgedUsbDevice></multiRef>";
    for (bool strict : {false, true}) {
        Context ctx(strict);
        auto r = read_element<tamsu__getUsbBridgeResponse>(ctx.get(), DALO_ELEMENT(getUsbBridgeResponse), bridge);
        EXPECT_EQ(r.rc, strict ? SOAP_OCCURS : kOk) << (strict ? "strict" : "lax");
    }
}

// --- Writing ------------------------------------------------------------------------------------

TEST(DaloWrite, NullMembersAbsentAndSharedValuesWrittenOnce)
{
    // The whole value is built from locals that outlive the write. The context owns none of them,
    // so its cleanup does not touch them.
    Context ctx;
    struct soap *s = ctx.get();
    tamsu__usbDeviceParamsType device;
    soap_default_tamsu__usbDeviceParamsType(s, &device);
    device.vendorId = 1133;
    tamsu__usbDeviceAttachedParamsType items[2];
    // Defaults come first, because they would reset the usbDevice pointer set after them. Both
    // items then hold the address of one device, which is what the mark pass has to notice.
    for (auto &item : items) {
        soap_default_tamsu__usbDeviceAttachedParamsType(s, &item);
        item.usbDevice = &device;  // one value, two holders
    }
    // The generated member is a plain char *, so the literal needs a cast; this is fine as long as
    // the text is only read, as it is when writing.
    items[1].productName = const_cast<char *>("second");
    tamsu__usbInventoryArrayType usb;
    // The size and the pointer are set together by hand: the writer takes the number of items from
    // the size field, so it has to match the array.
    usb.__sizeusbDeviceAttached = 2;
    usb.usbDeviceAttached = items;
    tamsu__inventoryParamsType inv;
    soap_default_tamsu__inventoryParamsType(s, &inv);
    inv.usbDevicesAttached = &usb;  // monitorsAttached stays null
    tamsu__getInventoryResponse response;
    response.inventoryParams = &inv;

    const std::string out = dalo_test::write_element(s, DALO_ELEMENT(getInventoryResponse), response);
    ASSERT_FALSE(out.empty());
    // A null member is left out entirely, not written as an empty or nil element.
    EXPECT_EQ(out.find("monitorsAttached"), std::string::npos);
    // The first and the last position agree when the text occurs once, but also when it is absent;
    // the read-back below rules out the latter. The leading "<" keeps end tags from being counted.
    EXPECT_EQ(out.find("<productName"), out.rfind("<productName"));  // only the second item has one
    EXPECT_EQ(out.find("<vendorId"), out.rfind("<vendorId"));        // the shared device is written once

    // Read back, both items hold the same device again.
    Context back;
    // A second context reads the text, so no id or address from the write can carry over, and the
    // sharing has to be rebuilt from the message alone.
    void *value = nullptr;
    ASSERT_EQ(dalo_test::read_message(back.get(), out,
                                      [&](struct soap *b) { value = DALO_ELEMENT(getInventoryResponse).get(b); }),
              0);
    const tamsu__usbInventoryArrayType *a =
        static_cast<tamsu__getInventoryResponse *>(value)->inventoryParams->usbDevicesAttached;
    // The size is asserted before the items are used, since index 1 exists only when both were
    // read.
    ASSERT_EQ(a->__sizeusbDeviceAttached, 2);
    // Equal addresses prove that the second item was written as a reference to the first item's
    // device, and that reading follows it.
    EXPECT_EQ(a->usbDeviceAttached[0].usbDevice, a->usbDeviceAttached[1].usbDevice);
    EXPECT_EQ(a->usbDeviceAttached[1].usbDevice->vendorId, 1133u);
    EXPECT_STREQ(a->usbDeviceAttached[1].productName, "second");
}

}  // namespace
