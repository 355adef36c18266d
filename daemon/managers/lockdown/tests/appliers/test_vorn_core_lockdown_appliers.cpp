// The setting appliers of a lockdown against simulated devices over TLS: what each version group
// sends, in which order and to which targets, is read back from the device's request log.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dalocl_test_fixture.h"
#include "valt_vorn_log.h"
#include "vorn_core_lockdown_appliers.h"
#include "vorn_core_lockdown_chain.h"

namespace {

using dalocl_test::log_mark;
using dalocl_test::log_since;
using dalocl_test::sim;

// The type goes to the simulator when a device is added and to the group appliers, which choose by
// it what the target gets.
constexpr int32_t kClient = 0;
constexpr int32_t kHost = 1;

// Every attribute the groups read or write, which the test devices know.
const char *const kAttributes[] = {
    "sessionLostTimeout", "mtuSize", "deviceBandwidthTarget", "deviceBandwidthTargetKbps",
    "deviceBandwidthLimitKbps", "enablePasswordProtection", "enable64bitAudio", "deviceBandwidthFloor",
    "deviceBandwidthFloorKbps", "enableSnmp", "enableHostDriver", "enablePeerLossOverlay",
    "enableVdmLoginUsernameCaching", "enableVdmAutoLaunchIfOnlyOneDesktop", "enableVdmUseOsdLogoForViewBanner",
    "enablePreferGSCISOverPIVEndpoint", "enableWebInterface", "hideMenuItemMask", "vdmServerCacheMode",
    "enableClientImageSettings", "imageQualityPreference", "disableBuildToLossless", "maximumFrameRate",
    "enhancedLoggingModeMask", "disconnectDialogDisplayMode", "audioInMode", "usbEhciMode",
    "enableHotkeyResetParams", "hideOsdHotkeyResetParamsSeq", "preparingDesktopOverlayMode",
    "vcsCertificateCheckMode", "vcsCertificateCheckLockoutMode", "clearVerifiedVcsAddressCache",
    "onesignCertificateCheckMode", "wakeOnUsbMode", "wakeOnLanMode", "powerOnAfterAcPowerLossMode",
    "sessionNegotiationSecurityLevel", "onesignDesktopNameMode", "sessionDisconnectHotkeyMode",
    "onesignProxBeepMode",
};
// String attributes are a kind of their own, read and written through getSecondaryStringAttrib and
// setSecondaryStringAttrib, so device() seeds them with a separate call.
const char *const kStringAttributes[] = {"vdmDesktopNameToSelect", "onesignBootstrapUrl", "snmpCommunityName"};
// The value each attribute of kAttributes starts with on a test device, so that an applier's read
// finds the attribute there.
constexpr uint32_t kDeviceAttributeValue = 7;

// The passwords profiles carry; none may reach the log.
const char *const kPasswords[] = {"DevicePass-c41f", "KioskPass-81d2", "LogonPass-0be7", "HelpDeskPass-5a93",
                                  "Dot1xPass-e62c"};

// Owns one profile on the heap. make_unique value-initialises the record, so a test starts from
// clear flags and empty fields and sets only what it is about. The unique_ptr also keeps the
// holder from being copied, which is why MergedProfileWritesTheChainsSettings loops over pointers
// to its profiles.
struct Profile {
    std::unique_ptr<vorn_core_lockdown_profile> p = std::make_unique<vorn_core_lockdown_profile>();
    vorn_core_lockdown_profile *operator->() { return p.get(); }
    vorn_core_lockdown_profile &operator*() { return *p; }
};

// N is deduced from the field, so a plain pointer in place of an array does not compile. The text
// has to be shorter than the field, because the cleared rest of the field supplies the zero that
// ends it.
template <size_t N>
void put(char (&field)[N], const std::string &text)
{
    // On a failure ASSERT_LT leaves only this function: the field stays unchanged and the caller
    // goes on, though the test is marked as failed.
    ASSERT_LT(text.size(), N);
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size());
}

// The password a column stores, or "" for any other column.
std::string password_of(const char *label)
{
    // Keyed by the column's label, in the form section->record.field. If a label changes in the
    // store's tables, its entry has to follow: otherwise the column gets an ordinary text and the
    // log test searches for a password the profile no longer carries.
    static const std::map<std::string, const char *> passwords = {
        {"profile_1_0->password_params.password", kPasswords[0]},
        {"profile_1_7->vdm_kiosk_mode_params.vdm_kiosk_mode_password", kPasswords[1]},
        {"profile_1_8->vdm_logon_params.vdm_logon_password", kPasswords[2]},
        {"profile_1_10->vdm_help_desk_params.vdm_help_desk_password", kPasswords[3]},
    };
    auto found = passwords.find(label);
    return found == passwords.end() ? "" : found->second;
}

// A profile that sets every field a profile can store, as the store's column tables list them, with
// its USB lists, a certificate in slot 3 and both display topologies.
void set_everything(vorn_core_lockdown_profile &profile)
{
    // The tables give offsets in bytes, info.offset from the start of the profile and c.flag and
    // c.field from the start of the section, hence the unsigned char pointers. A new column with
    // one of the two rules below is picked up from the tables without a change here.
    unsigned char *base = reinterpret_cast<unsigned char *>(&profile);
    for (const vorn_core_lockdown_profile_section_info &info : vorn_core_lockdown_profile_sections) {
        unsigned char *section = base + info.offset;
        for (uint32_t i = 0; i < info.column_count; ++i) {
            const vorn_core_lockdown_profile_column &c = info.columns[i];
            // Under these two rules a column has a flag of its own that says whether its field
            // counts. A column with another rule is passed over, with neither flag nor field
            // written for it.
            if (c.rule != VORN_CORE_LOCKDOWN_PROFILE_FLAG_WHEN_STORED &&
                c.rule != VORN_CORE_LOCKDOWN_PROFILE_FLAG_WHEN_ONE)
                continue;
            section[c.flag] = 1;
            unsigned char *field = section + c.field;
            uint32_t number = 0;
            switch (c.form) {
            case VORN_CORE_LOCKDOWN_PROFILE_STRING: {
                std::string text = password_of(c.label);
                // A text that is no password is made of the section's name, a dash and the
                // column's number, so the columns of one section get different texts.
                if (text.empty())
                    text = std::string(info.name) + "-" + std::to_string(i);
                // The text must be shorter than c.size, so that at least one cleared byte is left
                // to end it.
                std::memset(field, 0, c.size);
                std::memcpy(field, text.data(), text.size());
                continue;
            }
            // A switch is written as a single byte. The continue matters here: the four-byte copy
            // after the switch statement would also overwrite the three bytes behind it.
            case VORN_CORE_LOCKDOWN_PROFILE_BOOLEAN:
                *field = 1;
                continue;
            // The column number makes the figures of a section differ: column 4 gets 1004, column
            // 5 gets 1005.
            case VORN_CORE_LOCKDOWN_PROFILE_NUMBER:
                number = 1000 + i;
                break;
            case VORN_CORE_LOCKDOWN_PROFILE_MASK:
                number = 0x11;
                break;
            default: // enumerations and bytes: 1 is a value of every one
                number = 1;
                break;
            }
            // Numbers, masks and the forms of the default case share this four-byte copy. memcpy
            // writes them through the byte pointer, with no need for a pointer of the field's own
            // type.
            std::memcpy(field, &number, sizeof number);
        }
    }
    // 802.1X has no password column; its record carries one all the same
    put(profile.profile_1_10.authentication_8021x_params.password, kPasswords[4]);
    // With the flag set the password belongs to what the applier writes, which gives
    // ProfilePasswordsNeverReachTheLog its fifth password to look for.
    profile.profile_1_10.authentication_8021x_params_set.password = 1;

    // Being present is not enough for a list to be sent. For the authorization and bridged lists
    // UsbListsAndTheirEraseWhenEmpty shows that one with only unused entries is left out, so the
    // loop below puts every entry in use.
    profile.profile_1_0_usb_authorization.present = 1;
    profile.profile_1_1_usb_unauthorization.present = 1;
    profile.profile_1_8_usb_bridged.present = 1;
    for (uint32_t i = 0; i < VALT_VORN_DALOCL_USB_RULE_ENTRIES; ++i) {
        auto &a = profile.profile_1_0_usb_authorization.usb_authorization_params.authorization_mask_array[i];
        // Specifier 1 goes out as usbId. The vendor number differs from row to row, from 0x100 in
        // the first to 0x109 in the tenth.
        a.class_id_specifier = 1;
        a.usb_device.vendor_id = 0x100 + i;
        auto &u = profile.profile_1_1_usb_unauthorization.usb_unauthorization_params.unauthorization_mask_array[i];
        u.class_id_specifier = 2;
        u.usb_device.device_class = 3;
        auto &b = profile.profile_1_8_usb_bridged.usb_bridged_params.bridged_mask_array[i];
        b.bridged_specifier = 1;
        b.bridged_device.vendor_id = 0x200 + i;
    }
    // A present slot whose certificate_index is not its own is refused before anything is sent.
    // The empty slots are numbered as well, because writing the store sends each of them under its
    // number.
    for (uint32_t i = 0; i < VALT_VORN_DALOCL_CERTIFICATE_STORE_SLOTS; ++i)
        profile.profile_1_10_certificate_store[i].certificate_store_params.certificate_index = i;
    certificate_store_profile &slot = profile.profile_1_10_certificate_store[3];
    slot.present = 1;
    slot.certificate_store_params.usage = VALT_VORN_DALOCL_CERTIFICATE_STORE_USAGE_MANAGEMENT;
    put(slot.certificate_store_params.certificate,
        "-----BEGIN CERTIFICATE-----\nslot-three\n-----END CERTIFICATE-----");
    // The index t is the display type the topology is for: type 0 has two displays and type 1 has
    // four. primary_display follows t, so the two records differ in that as well.
    for (int t = 0; t < VORN_CORE_LOCKDOWN_PROFILE_DISPLAY_TOPOLOGIES; ++t) {
        display_topology_profile &topology = profile.profile_1_12_display_topology[t];
        topology.present = 1;
        topology.display_topology_params.display_topology_array_size = t == 0 ? 2 : 4;
        topology.display_topology_params.enable_configuration = 1;
        topology.display_topology_params.primary_display = static_cast<uint32_t>(t);
    }
}

// One device of the test: its index in the simulator, its URL and kind.
struct Device {
    // The index names the device in calls to the simulator, while the appliers know it only by its
    // URL.
    uint32_t index = 0;
    std::string url;
    int32_t type = kClient;
    // Family and display type stay on the test's side: the simulator is not told of them, and they
    // take effect only as arguments that apply() passes on.
    int32_t family = 1;
    int32_t display = 0;
    // Version 1.13 by default, which matches the newest group in kGroups. Bandwidths therefore go
    // out in kbit/s unless a test lowers minor below 5.
    int major = 1;
    int minor = 13;
};

// Runs version groups against simulated devices and reads the outcome from their request logs. A
// test usually adds a device with device(), gives it values of its own with change_setting(),
// empties a used log with clear() and calls apply(). Then requests() shows what was sent and in
// which order, and sent_value() or expect_sent() shows what the requests carried.
class Appliers : public dalocl_test::LibraryTest {
protected:
    void SetUp() override
    {
        // The base class sets up first, before the log level is touched. The level is set for each
        // test, as several of them count or search lines in the log.
        LibraryTest::SetUp();
        ASSERT_EQ(valt_vorn_log_set_level(VALT_LOG_MODULE_CORE, 4), 0);
    }

    // Adds a device that knows every attribute of the two lists, so a test that needs an unknown
    // one takes it away with forget_attribute. The checks are EXPECT and not ASSERT, because a
    // function that returns a value cannot use ASSERT.
    Device device(int32_t type, int32_t family = 1, int32_t display = 0)
    {
        Device d;
        d.type = type;
        d.family = family;
        d.display = display;
        d.index = dalocl_test::add_device(type, &d.url);
        for (const char *name : kAttributes)
            EXPECT_EQ(vorn_device_sim_set_attrib(sim(), d.index, name, kDeviceAttributeValue), VALT_OK);
        for (const char *name : kStringAttributes)
            EXPECT_EQ(vorn_device_sim_set_string_attrib(sim(), d.index, name, "device-text"), VALT_OK);
        return d;
    }

    // The device's requests since the last clear: "operation", or "operation(key)" for a keyed
    // request (attribute name, certificate index).
    std::vector<std::string> requests(const Device &d)
    {
        std::vector<std::string> out;
        for (const vorn_device_sim_request &r : dalocl_test::requests(d.index)) {
            // The key tells requests of one operation apart, as in setSecondaryAttrib(mtuSize) or
            // setCertificateStore(3). The name is tried first and certificateIndex only when there
            // is none; a request with neither is listed by its operation alone.
            std::string key = vorn_device_sim_xml_text(r.xml, "name");
            if (key.empty())
                key = vorn_device_sim_xml_text(r.xml, "certificateIndex");
            out.push_back(key.empty() ? r.operation : r.operation + "(" + key + ")");
        }
        return out;
    }
    // requests() covers everything since the last clear, so a device that has already been sent
    // something is cleared before its next sequence is compared.
    void clear(const Device &d) { ASSERT_EQ(vorn_device_sim_clear_requests(sim(), d.index), VALT_OK); }

    // The XML of every request of the operation, in order.
    std::vector<std::string> sent(const Device &d, const std::string &operation)
    {
        // Unlike requests(), this keeps the whole XML, for tests that look into lists or go
        // through several requests of the same operation.
        std::vector<std::string> out;
        for (const vorn_device_sim_request &r : dalocl_test::requests(d.index))
            if (r.operation == operation)
                out.push_back(r.xml);
        return out;
    }
    // The value the one request of that operation (and attribute name, when given) carried.
    std::string sent_value(const Device &d, const std::string &operation, const std::string &member,
                           const std::string &name = "")
    {
        // Stands when no request matches, so that a table can expect absence like any other value,
        // as BandwidthsInTheDevicesUnits does for a version 1.4 device.
        std::string value = "(not sent)";
        int found = 0;
        // Without a name every request of the operation matches; with one, only the request for
        // that attribute. If several match, the last value is returned and the check below marks
        // the test as failed.
        for (const std::string &xml : sent(d, operation))
            if (name.empty() || vorn_device_sim_xml_text(xml, "name") == name) {
                value = vorn_device_sim_xml_text(xml, member);
                ++found;
            }
        EXPECT_LE(found, 1) << operation << " " << name;
        return value;
    }

    // Each {operation, member, value}: what the one request of the operation carried in the member.
    struct Sent {
        std::string operation, member, value;
    };
    // Each entry goes through sent_value, so it also fails when the operation was sent more than
    // once, and when it was not sent although a value is expected.
    void expect_sent(const Device &d, const std::vector<Sent> &expected)
    {
        for (const Sent &e : expected)
            EXPECT_EQ(sent_value(d, e.operation, e.member), e.value) << e.operation << " " << e.member;
    }

    std::string setting(const Device &d, const std::string &key)
    {
        std::string xml;
        EXPECT_EQ(vorn_device_sim_get_setting(sim(), d.index, key, &xml), VALT_OK);
        return xml;
    }
    // Reads the setting, replaces the given members in its XML and stores it whole, so the members
    // not named keep what they had. This prepares the device's own state before an applier runs,
    // which is how a test tells a value the device kept from one the profile wrote.
    void change_setting(const Device &d, const std::string &key,
                        const std::vector<std::pair<std::string, std::string>> &members)
    {
        std::string xml = setting(d, key);
        // Each replacement has to find its member. A misspelt name is reported here instead of
        // silently leaving the device with its old value.
        for (const auto &[member, text] : members)
            ASSERT_TRUE(vorn_device_sim_xml_replace(&xml, member, text)) << key << " " << member;
        ASSERT_EQ(vorn_device_sim_set_setting(sim(), d.index, key, xml), VALT_OK) << xml;
    }
    // Undoes for one attribute what device() has set up: the key is the attribute's name behind
    // "SecondaryAttrib/", and the device no longer knows the attribute afterwards.
    void forget_attribute(const Device &d, const std::string &name)
    {
        ASSERT_EQ(vorn_device_sim_clear_setting(sim(), d.index, "SecondaryAttrib/" + name), VALT_OK);
    }

    // Runs one version group on the device, by its minor number.
    int apply(const Device &d, int group, vorn_core_lockdown_profile &p)
    {
        const char *url = d.url.c_str();
        // The type goes to every group, the other arguments only to some: the family to 1.2 and
        // 1.12, the display type to 1.12 and 1.13, the version to 1.0 and 1.3. A group added here
        // belongs in kGroups too, or the password test passes it by.
        switch (group) {
        case 0:
            return vorn_core_lockdown_lockdown_target_apply_profile_1_0(handle_, url, d.type, &p.profile_1_0,
                                                                        &p.profile_1_0_usb_authorization, d.major,
                                                                        d.minor);
        case 1:
            return vorn_core_lockdown_lockdown_target_apply_profile_1_1(handle_, url, d.type, &p.profile_1_1,
                                                                        &p.profile_1_1_usb_unauthorization);
        case 2:
            return vorn_core_lockdown_lockdown_target_apply_profile_1_2(handle_, url, d.type, d.family, &p.profile_1_2);
        case 3:
            return vorn_core_lockdown_lockdown_target_apply_profile_1_3(handle_, url, d.type, &p.profile_1_3, d.major,
                                                                        d.minor);
        case 4:
            return vorn_core_lockdown_lockdown_target_apply_profile_1_4(handle_, url, d.type, &p.profile_1_4);
        case 6:
            return vorn_core_lockdown_lockdown_target_apply_profile_1_6(handle_, url, d.type, &p.profile_1_6);
        case 7:
            return vorn_core_lockdown_lockdown_target_apply_profile_1_7(handle_, url, d.type, &p.profile_1_7);
        case 8:
            return vorn_core_lockdown_lockdown_target_apply_profile_1_8(handle_, url, d.type, &p.profile_1_8,
                                                                        &p.profile_1_8_usb_bridged);
        case 9:
            return vorn_core_lockdown_lockdown_target_apply_profile_1_9(handle_, url, d.type, &p.profile_1_9);
        case 10:
            return vorn_core_lockdown_lockdown_target_apply_profile_1_10(handle_, url, d.type, &p.profile_1_10,
                                                                         p.profile_1_10_certificate_store);
        case 11:
            return vorn_core_lockdown_lockdown_target_apply_profile_1_11(handle_, url, d.type, &p.profile_1_11);
        case 12:
            return vorn_core_lockdown_lockdown_target_apply_profile_1_12(handle_, url, d.type, d.family, d.display,
                                                                         &p.profile_1_12,
                                                                         p.profile_1_12_display_topology);
        case 13:
            return vorn_core_lockdown_lockdown_target_apply_profile_1_13(handle_, url, d.type, d.display,
                                                                         &p.profile_1_13);
        }
        // A number without a case, such as 5, ends here. The -1 is none of the results the tests
        // expect, so the caller's own check fails along with this one.
        ADD_FAILURE() << "no group 1." << group;
        return -1;
    }
};

// Has to match the cases of apply(): there is no group 1.5, so the list goes from 4 to 6.
const int kGroups[] = {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13};

// The sequence of a record that is read, changed in the fields the profile sets and written back:
// "Ntp" gives getNtp and setNtp. A record written without a read is listed in the tables by its
// set request alone.
std::vector<std::string> read_and_write(const std::string &operation)
{
    return {"get" + operation, "set" + operation};
}
// For "mtuSize" this gives getSecondaryAttrib(mtuSize) and setSecondaryAttrib(mtuSize). That is
// the form requests() builds from the log, so the two have to change together.
std::vector<std::string> attribute_read_and_write(const std::string &name)
{
    return {"getSecondaryAttrib(" + name + ")", "setSecondaryAttrib(" + name + ")"};
}
// The same pair for a string attribute, whose operations differ from those of a numeric one; the
// wrong helper would fail the comparison even for the right attribute.
std::vector<std::string> string_attribute_read_and_write(const std::string &name)
{
    return {"getSecondaryStringAttrib(" + name + ")", "setSecondaryStringAttrib(" + name + ")"};
}
// For an attribute written without a read. It returns one string and not a list, so in a sequence
// it stands in braces of its own, alone or beside other single requests.
std::string attribute_write(const std::string &name)
{
    return "setSecondaryAttrib(" + name + ")";
}
// The store goes out as one request per slot in rising order, from setCertificateStore(0) to
// setCertificateStore(15), with empty slots included.
std::vector<std::string> certificate_slots()
{
    std::vector<std::string> slots;
    for (int i = 0; i < VALT_VORN_DALOCL_CERTIFICATE_STORE_SLOTS; ++i)
        slots.push_back("setCertificateStore(" + std::to_string(i) + ")");
    return slots;
}

// Joins pieces of an expected request sequence.
struct Sequence {
    std::vector<std::string> items;
    // Takes lists, so a table can mix the results of the helpers with lists written in braces. An
    // empty pair of braces gives an empty sequence, which stands for a group that sends the device
    // nothing.
    Sequence(std::initializer_list<std::vector<std::string>> parts)
    {
        for (const std::vector<std::string> &part : parts)
            items.insert(items.end(), part.begin(), part.end());
    }
};

// Both sequences belong to the same profile, so a difference between them comes from the target
// and not from what was set.
struct GroupCase {
    int group;
    Sequence client; // of processor family 2 with two display ports
    Sequence host;   // of processor family 1 with four display ports
};

// With every flag set, a request that is missing for a device was left out because of its type,
// family or display type and not because the profile lacks the setting. That makes the table the
// reference for who gets what, and a change to an applier's order or targets has to be made here
// too.
TEST_F(Appliers, EveryGroupWritesWhatTheProfileSetsInOrderOnItsTargets)
{
    Profile profile;
    set_everything(*profile);
    // The two devices differ in type, family and display type at once, so this test alone does not
    // tell which of them decides. SettingsOfOneFamilyOrDisplayTypeReachOnlyThose varies family and
    // display type further.
    const Device client = device(kClient, 2, 0);
    const Device host = device(kHost, 1, 1);

    // In group 1.0, MonitorEmulation goes to the host alone, between the password and the session
    // time-out. The screensaver, OSD peripherals, power button, video and USB list go to the
    // client alone. In group 1.10 it is the host that gets Video. Both devices are at version
    // 1.13, so setNetwork is followed by the limit in deviceBandwidthLimitKbps.
    const std::vector<GroupCase> cases = {
        {0,
         {read_and_write("Operation"), read_and_write("Network"), {attribute_write("deviceBandwidthLimitKbps")},
          {"setPassword"}, attribute_read_and_write("sessionLostTimeout"), attribute_read_and_write("mtuSize"),
          attribute_read_and_write("deviceBandwidthTargetKbps"), read_and_write("DnsSrvDiscovery"),
          read_and_write("Ntp"), {"setOsdScreensaver"}, read_and_write("OsdPeripherals"), {"setClientPowerButton"},
          {"setAudio"}, read_and_write("Video"), {"setDaloDiagnostics", "setEventLogFilterMode"},
          read_and_write("VornHeartbeat"), {"setUsbAuth"}},
         {read_and_write("Operation"), read_and_write("Network"), {attribute_write("deviceBandwidthLimitKbps")},
          {"setPassword"}, read_and_write("MonitorEmulation"), attribute_read_and_write("sessionLostTimeout"),
          attribute_read_and_write("mtuSize"), attribute_read_and_write("deviceBandwidthTargetKbps"),
          read_and_write("DnsSrvDiscovery"), read_and_write("Ntp"), {"setAudio"},
          {"setDaloDiagnostics", "setEventLogFilterMode"}, read_and_write("VornHeartbeat")}},
        {1, {{"setSessionType"}, read_and_write("SnmpTrap"), {"setUsbUnauth"}}, {read_and_write("SnmpTrap")}},
        {2,
         {attribute_read_and_write("enablePasswordProtection")},
         {attribute_read_and_write("enablePasswordProtection"), {attribute_write("enable64bitAudio")}}},
        {3,
         {attribute_read_and_write("deviceBandwidthFloorKbps"), read_and_write("Vdm")},
         {attribute_read_and_write("deviceBandwidthFloorKbps")}},
        {4, {attribute_read_and_write("enableSnmp")}, {attribute_read_and_write("enableSnmp")}},
        {6, {}, {attribute_read_and_write("enableHostDriver")}},
        {7,
         {attribute_read_and_write("enablePeerLossOverlay"), attribute_read_and_write("enableVdmLoginUsernameCaching"),
          attribute_read_and_write("enableVdmAutoLaunchIfOnlyOneDesktop"),
          attribute_read_and_write("enableVdmUseOsdLogoForViewBanner"),
          attribute_read_and_write("enablePreferGSCISOverPIVEndpoint"), read_and_write("VdmKioskMode")},
         {}},
        {8,
         {string_attribute_read_and_write("vdmDesktopNameToSelect"), attribute_read_and_write("enableWebInterface"),
          attribute_read_and_write("hideMenuItemMask"), attribute_read_and_write("vdmServerCacheMode"),
          read_and_write("VdmLogon"), {"setUsbBridge"}},
         {attribute_read_and_write("enableWebInterface")}},
        {9,
         {read_and_write("StaticIpFallback"), read_and_write("Syslog")},
         {read_and_write("StaticIpFallback"), read_and_write("Syslog")}},
        {10,
         {{attribute_write("imageQualityPreference"), attribute_write("disableBuildToLossless"),
           attribute_write("maximumFrameRate"), attribute_write("enhancedLoggingModeMask")},
          string_attribute_read_and_write("onesignBootstrapUrl"), read_and_write("VdmHelpDesk"),
          {attribute_write("disconnectDialogDisplayMode"), attribute_write("usbEhciMode"),
           attribute_write("enableHotkeyResetParams"), attribute_write("hideOsdHotkeyResetParamsSeq"),
           "setVdmLocalAddressMask"},
          certificate_slots(), read_and_write("Authentication8021x"), read_and_write("NetworkExtension")},
         {{attribute_write("enableClientImageSettings"), attribute_write("imageQualityPreference"),
           attribute_write("disableBuildToLossless"), attribute_write("maximumFrameRate"),
           attribute_write("enhancedLoggingModeMask")},
          read_and_write("Video"), {attribute_write("audioInMode")}, certificate_slots(),
          read_and_write("Authentication8021x"), read_and_write("NetworkExtension")}},
        {11, {{attribute_write("preparingDesktopOverlayMode")}}, {}},
        {12,
         {{attribute_write("vcsCertificateCheckMode"), attribute_write("vcsCertificateCheckLockoutMode"),
           attribute_write("clearVerifiedVcsAddressCache"), attribute_write("onesignCertificateCheckMode"),
           "setDisplayTopology", attribute_write("wakeOnUsbMode"), attribute_write("wakeOnLanMode"),
           attribute_write("powerOnAfterAcPowerLossMode"), attribute_write("sessionNegotiationSecurityLevel"),
           attribute_write("sessionLostTimeout")}},
         {{attribute_write("sessionNegotiationSecurityLevel"), attribute_write("sessionLostTimeout")}}},
        {13,
         {{attribute_write("onesignDesktopNameMode"), "setSecondaryStringAttrib(snmpCommunityName)",
           attribute_write("sessionDisconnectHotkeyMode"), attribute_write("onesignProxBeepMode")}},
         {{"setSecondaryStringAttrib(snmpCommunityName)"}, read_and_write("MonitorEmulation")}},
    };
    for (const GroupCase &c : cases) {
        SCOPED_TRACE("group 1." + std::to_string(c.group));
        for (const auto &[d, expected] : {std::pair{client, c.client.items}, std::pair{host, c.host.items}}) {
            SCOPED_TRACE(d.type == kClient ? "client" : "host");
            // The same two devices serve all groups, so the requests of the group before have to
            // go first.
            clear(d);
            EXPECT_EQ(apply(d, c.group, *profile), 0);
            // The whole list is compared, so an additional request or a changed order fails just
            // as a missing request does.
            EXPECT_EQ(requests(d), expected);
        }
    }
}

// The devices of the other processor family or display type get none of the settings of one family
// or display type only.
TEST_F(Appliers, SettingsOfOneFamilyOrDisplayTypeReachOnlyThose)
{
    Profile profile;
    set_everything(*profile);
    struct Case {
        const char *what;
        int group;
        int32_t type, family, display;
        std::vector<std::string> expected;
    };
    // To be read against the sequences of the test above. The client of family 1 with display type
    // 2 loses setDisplayTopology, wakeOnUsbMode, wakeOnLanMode and powerOnAfterAcPowerLossMode.
    // The host of family 2 loses enable64bitAudio, and the host with two display ports loses
    // reading and writing MonitorEmulation.
    const std::vector<Case> cases = {
        {"family 1 client, display type 2", 12, kClient, 1, 2,
         {attribute_write("vcsCertificateCheckMode"), attribute_write("vcsCertificateCheckLockoutMode"),
          attribute_write("clearVerifiedVcsAddressCache"), attribute_write("onesignCertificateCheckMode"),
          attribute_write("sessionNegotiationSecurityLevel"), attribute_write("sessionLostTimeout")}},
        {"family 2 host", 2, kHost, 2, 0, attribute_read_and_write("enablePasswordProtection")},
        {"host with two display ports", 13, kHost, 1, 0, {"setSecondaryStringAttrib(snmpCommunityName)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new device, whose request log starts empty, so there is nothing to
        // clear.
        const Device d = device(c.type, c.family, c.display);
        EXPECT_EQ(apply(d, c.group, *profile), 0);
        EXPECT_EQ(requests(d), c.expected);
    }
}

// P sets the NTP host name and a certificate in slot 3; its child Q the host name, the port and ten USB
// authorization rows.  Merged, P's host name and Q's port reach the device, the rest of the NTP record
// stays the device's; Q's rows go whole; the store is written slot by slot.
TEST_F(Appliers, MergedProfileWritesTheChainsSettings)
{
    Profile merged, parent, child;
    // Both profiles set the host name, but only the child sets the port. That the parent's name is
    // expected on the device shows that a merge keeps a field an earlier merged profile has set
    // and fills in only what is still open.
    parent->profile_1_0.ntp_params_set.hostname = 1;
    put(parent->profile_1_0.ntp_params.hostname, "ntp.parent.example");
    child->profile_1_0.ntp_params_set.hostname = 1;
    put(child->profile_1_0.ntp_params.hostname, "ntp.child.example");
    child->profile_1_0.ntp_params_set.port = 1;
    child->profile_1_0.ntp_params.port = 1123;
    child->profile_1_0_usb_authorization.present = 1;
    // Each row gets numbers of its own, so the check on the request can find every single row and
    // not just the right count.
    for (uint32_t i = 0; i < VALT_VORN_DALOCL_USB_RULE_ENTRIES; ++i) {
        auto &rule = child->profile_1_0_usb_authorization.usb_authorization_params.authorization_mask_array[i];
        rule.class_id_specifier = 1;
        rule.usb_device.vendor_id = 0x1000 + i;
        rule.usb_device.product_id = 0x2000 + i;
    }
    // Group 1.10 later sends every slot of the merged store under its number, so the empty slots
    // need theirs as well, in both profiles.
    for (Profile *p : {&parent, &child})
        for (uint32_t i = 0; i < VALT_VORN_DALOCL_CERTIFICATE_STORE_SLOTS; ++i)
            (*p)->profile_1_10_certificate_store[i].certificate_store_params.certificate_index = i;
    certificate_store_profile &slot = parent->profile_1_10_certificate_store[3];
    slot.present = 1;
    slot.certificate_store_params.usage = VALT_VORN_DALOCL_CERTIFICATE_STORE_USAGE_8021X;
    put(slot.certificate_store_params.certificate, "parent-certificate-of-slot-3");
    // the store's merge takes each slot from the profile read last, which holds the ones before it
    child->profile_1_10_certificate_store[3] = slot;
    // The order decides which host name is kept: the parent is merged first, and the device is
    // then expected to get ntp.parent.example and not ntp.child.example.
    ASSERT_EQ(vorn_core_lockdown_merge_child_into_profile(&*merged, &*parent), 0);
    ASSERT_EQ(vorn_core_lockdown_merge_child_into_profile(&*merged, &*child), 0);

    const Device d = device(kClient);
    // The values show where each field of setNtp came from. 3600, true and +02:00 have to come
    // back as the device's own, while the host name and port 123 have to give way to the merged
    // ones.
    change_setting(d, "Ntp", {{"hostname", "ntp.device.example"}, {"port", "123"}, {"queryInterval", "3600"},
                              {"enableDst", "true"}, {"timeZoneOffset", "+02:00"}});
    ASSERT_EQ(apply(d, 0, *merged), 0);
    // No other flag of group 1.0 is set in either profile, so NTP and the USB list are all that
    // may be sent.
    EXPECT_EQ(requests(d), (std::vector<std::string>{"getNtp", "setNtp", "setUsbAuth"}));
    expect_sent(d, {
                       {"setNtp", "hostname", "ntp.parent.example"},
                       {"setNtp", "port", "1123"},
                       {"setNtp", "queryInterval", "3600"},
                       {"setNtp", "enableDst", "true"},
                       {"setNtp", "timeZoneOffset", "+02:00"},
                   });

    const std::vector<std::string> usb = sent(d, "setUsbAuth");
    ASSERT_EQ(usb.size(), 1u);
    EXPECT_EQ(dalocl_test::count(usb[0], ">usbId</classIdSpecifier>"), 10u);
    // The request carries the vendor numbers in decimal: the search is for 4096 in row 0 and for
    // 4105 in row 9. The ">" before the number keeps a longer number that merely ends in these
    // digits from matching.
    for (uint32_t i = 0; i < VALT_VORN_DALOCL_USB_RULE_ENTRIES; ++i)
        EXPECT_NE(usb[0].find(">" + std::to_string(0x1000 + i) + "</vendorId>"), std::string::npos) << i;

    clear(d);
    ASSERT_EQ(apply(d, 10, *merged), 0);
    EXPECT_EQ(requests(d), certificate_slots());
    const std::vector<std::string> slots = sent(d, "setCertificateStore");
    // One certificate makes the whole store go out. The other 15 slots are sent with
    // certificateStoreUsageEmpty and no text, so whatever the device held in them is replaced too.
    ASSERT_EQ(slots.size(), 16u);
    for (size_t i = 0; i < slots.size(); ++i) {
        SCOPED_TRACE("slot " + std::to_string(i));
        EXPECT_EQ(vorn_device_sim_xml_text(slots[i], "certificateIndex"), std::to_string(i));
        EXPECT_EQ(vorn_device_sim_xml_text(slots[i], "usage"),
                  i == 3 ? "certificateStoreUsage8021x" : "certificateStoreUsageEmpty");
        EXPECT_EQ(vorn_device_sim_xml_text(slots[i], "certificate"), i == 3 ? "parent-certificate-of-slot-3" : "");
    }
}

// A record read first goes back with the device's own values in every field the profile leaves; a
// record written without reading goes as the profile holds it.
TEST_F(Appliers, FieldsWhoseFlagIsClearKeepTheDevicesValues)
{
    const Device d = device(kClient);
    // These differ from the zeros and empty texts of an untouched profile, so a field wrongly
    // taken from the profile would show. Only enableDhcp has its flag set, and it has to turn from
    // false to true.
    change_setting(d, "Network", {{"enableDhcp", "false"}, {"ipAddress", "10.1.2.3"}, {"vlanTag", "12"},
                                  {"bandwidth", "93"}});
    change_setting(d, "Vdm", {{"vdmServerAddress", "vdm.device.example"}, {"vdmServerPort", "4443"},
                              {"enableVdmSsl", "true"}});
    // The audio record is the opposite case, as it is written without a read. The device has
    // compression on, but the profile's record holds 0 there, so setAudio carries false although
    // that field's flag is clear.
    change_setting(d, "Audio", {{"enableAudioCompression", "true"}});
    Profile p;
    p->profile_1_0.network_params_set.enable_dhcp = 1;
    p->profile_1_0.network_params.enable_dhcp = 1;
    p->profile_1_0.audio_params_set.enable_audio = 1;
    p->profile_1_0.audio_params.enable_audio = 1;
    p->profile_1_0.osd_screensaver_params_set.osd_screensaver_timeout = 1;
    p->profile_1_0.osd_screensaver_params.osd_screensaver_timeout = 600;
    // Belongs to group 1.3, so the first run, of group 1.0, sends nothing for it. In the second
    // run the port changes from 4443 to 443, while the address and the SSL switch stay the
    // device's.
    p->profile_1_3.vdm_params_set.vdm_server_port = 1;
    p->profile_1_3.vdm_params.vdm_server_port = 443;

    ASSERT_EQ(apply(d, 0, *p), 0);
    EXPECT_EQ(requests(d), (std::vector<std::string>{"getNetwork", "setNetwork", "setOsdScreensaver", "setAudio"}));
    expect_sent(d, {
                       {"setNetwork", "enableDhcp", "true"},
                       {"setNetwork", "ipAddress", "10.1.2.3"},
                       {"setNetwork", "vlanTag", "12"},
                       {"setNetwork", "bandwidth", "93"},
                       {"setOsdScreensaver", "osdScreensaverTimeout", "600"},
                       {"setOsdScreensaver", "osdScreensaverText", ""},
                       {"setAudio", "enableAudioCompression", "false"},
                   });

    clear(d);
    ASSERT_EQ(apply(d, 3, *p), 0);
    EXPECT_EQ(requests(d), (std::vector<std::string>{"getVdm", "setVdm"}));
    expect_sent(d, {
                       {"setVdm", "vdmServerAddress", "vdm.device.example"},
                       {"setVdm", "vdmServerPort", "443"},
                       {"setVdm", "enableVdmSsl", "true"},
                   });
}

// Profiles hold kbit/s; a device older than 1.5 takes whole Mbit/s (at least 1 for any non-zero
// figure) under the names without "Kbps".
TEST_F(Appliers, BandwidthsInTheDevicesUnits)
{
    // Tells the loop which field to fill and which group to run: the floor belongs to group 1.3,
    // the limit and the target to 1.0.
    enum Which { limit, target, floor };
    struct Case {
        int minor;
        Which which;
        uint32_t kilobits;
        std::string operation, name, member, expected;
    };
    // Below 1.5 the figure is divided by 1000 and cut off, so 2500 gives 2 and 1999 gives 1. 500
    // would give 0 and is raised to 1, while a real 0 stays 0. From 1.5 on the figure goes out
    // unchanged under the Kbps name. The limit is special: below 1.5 it travels inside the Network
    // record instead of in an attribute.
    const std::vector<Case> cases = {
        {4, limit, 2500, "setNetwork", "", "bandwidth", "2"},
        {4, limit, 500, "setNetwork", "", "bandwidth", "1"},
        {4, limit, 0, "setNetwork", "", "bandwidth", "0"},
        {5, limit, 2500, "setNetwork", "", "bandwidth", "93"}, // the device's own, written back
        {5, limit, 2500, "setSecondaryAttrib", "deviceBandwidthLimitKbps", "value", "2500"},
        {4, limit, 2500, "setSecondaryAttrib", "deviceBandwidthLimitKbps", "value", "(not sent)"},
        {4, target, 2500, "setSecondaryAttrib", "deviceBandwidthTarget", "value", "2"},
        {5, target, 2500, "setSecondaryAttrib", "deviceBandwidthTargetKbps", "value", "2500"},
        {4, floor, 500, "setSecondaryAttrib", "deviceBandwidthFloor", "value", "1"},
        {4, floor, 1999, "setSecondaryAttrib", "deviceBandwidthFloor", "value", "1"},
        {4, floor, 2000, "setSecondaryAttrib", "deviceBandwidthFloor", "value", "2"},
        {4, floor, 0, "setSecondaryAttrib", "deviceBandwidthFloor", "value", "0"},
        {5, floor, 500, "setSecondaryAttrib", "deviceBandwidthFloorKbps", "value", "500"},
        {5, floor, 0, "setSecondaryAttrib", "deviceBandwidthFloorKbps", "value", "0"},
    };
    Device d = device(kClient);
    for (const Case &c : cases) {
        // Set again for every case, so that the 93 expected at 1.5 does not depend on what an
        // earlier case wrote to the same device.
        change_setting(d, "Network", {{"bandwidth", "93"}});
        SCOPED_TRACE("1." + std::to_string(c.minor) + " " + std::to_string(c.kilobits) + " " + c.name + c.member);
        Profile p;
        switch (c.which) {
        case limit:
            p->profile_1_0.network_params_set.bandwidth = 1;
            p->profile_1_0.network_params.bandwidth = c.kilobits;
            break;
        case target:
            // A single attribute has one flag for its whole record, unlike network_params above,
            // which has a flag for each field.
            p->profile_1_0.device_bandwidth_target_params_set = 1;
            p->profile_1_0.device_bandwidth_target_params.value = c.kilobits;
            break;
        case floor:
            p->profile_1_3.device_bandwidth_floor_params_set = 1;
            p->profile_1_3.device_bandwidth_floor_params.value = c.kilobits;
            break;
        }
        // Changes only the version handed to the applier. The simulated device stays the same and
        // knows the attribute names with and without Kbps, so the name that is sent is the
        // applier's own choice and no reaction to an unknown attribute.
        d.minor = c.minor;
        clear(d);
        ASSERT_EQ(apply(d, c.which == floor ? 3 : 0, *p), 0);
        EXPECT_EQ(sent_value(d, c.operation, c.member, c.name), c.expected);
    }
}

// A device that stops answering ends the group there with -504: nothing after the request that got
// no answer is sent.
TEST_F(Appliers, DeviceThatDoesNotAnswerEndsTheGroup)
{
    Profile p;
    set_everything(*p);
    // Each sequence ends with the silenced request itself, which the device logs even though it
    // does not answer in time. The first case falls silent at a read, so setNtp must not follow;
    // the second at a write that no read precedes.
    const std::vector<std::pair<std::string, Sequence>> cases = {
        {"getNtp",
         {read_and_write("Operation"), read_and_write("Network"), {attribute_write("deviceBandwidthLimitKbps")},
          {"setPassword"}, attribute_read_and_write("sessionLostTimeout"), attribute_read_and_write("mtuSize"),
          attribute_read_and_write("deviceBandwidthTargetKbps"), read_and_write("DnsSrvDiscovery"), {"getNtp"}}},
        {"setPassword",
         {read_and_write("Operation"), read_and_write("Network"), {attribute_write("deviceBandwidthLimitKbps")},
          {"setPassword"}}},
    };
    for (const auto &[operation, expected] : cases) {
        SCOPED_TRACE(operation);
        // A new device for each case, so that the fault of the first does not hold up the second.
        const Device d = device(kClient);
        vorn_device_sim_fault silence;
        silence.delay_ms = 8000; // beyond the library's receive time-out
        // Only this one operation is delayed. The requests before it get their answers, which is
        // what lets the group come this far.
        dalocl_test::set_fault(d.index, operation, silence);
        EXPECT_EQ(apply(d, 0, *p), VALT_ERR_TIMEOUT);
        EXPECT_EQ(requests(d), expected.items);
    }
}

// What a device that does not know an attribute or request makes of its group.
TEST_F(Appliers, AttributesTheDeviceDoesNotKnow)
{
    Profile p;
    set_everything(*p);
    struct Case {
        const char *unknown; // an attribute, or an operation the device lacks
        bool operation;
        int32_t type; // a client, or a host of family 1 with four display ports
        int group;
        int expected_result;
        std::vector<std::string> expected;
    };
    // The outcome depends on the setting. The password protection attribute is passed over and the
    // group returns 0. An unknown bandwidth floor or a missing getVdm ends the group with
    // VALT_ERR_TIMEOUT although the device did answer, so that result alone does not prove a
    // silent device. mtuSize fails at its read and imageQualityPreference at its write, both with
    // VALT_ERR_FAILURE.
    const std::vector<Case> cases = {
        // skipped silently: the next setting still comes
        {"enablePasswordProtection", false, kHost, 2, 0,
         {"getSecondaryAttrib(enablePasswordProtection)", attribute_write("enable64bitAudio")}},
        {"deviceBandwidthFloorKbps", false, kClient, 3, VALT_ERR_TIMEOUT,
         {"getSecondaryAttrib(deviceBandwidthFloorKbps)"}},
        {"getVdm", true, kClient, 3, VALT_ERR_TIMEOUT,
         {"getSecondaryAttrib(deviceBandwidthFloorKbps)", "setSecondaryAttrib(deviceBandwidthFloorKbps)", "getVdm"}},
        {"mtuSize", false, kClient, 0, VALT_ERR_FAILURE,
         {"getOperation", "setOperation", "getNetwork", "setNetwork", attribute_write("deviceBandwidthLimitKbps"),
          "setPassword", "getSecondaryAttrib(sessionLostTimeout)", "setSecondaryAttrib(sessionLostTimeout)",
          "getSecondaryAttrib(mtuSize)"}},
        {"imageQualityPreference", false, kHost, 10, VALT_ERR_FAILURE,
         {attribute_write("enableClientImageSettings"), attribute_write("imageQualityPreference")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.unknown);
        // Family 1 matters for the first case: enable64bitAudio is the request that shows the
        // group went on, and a host of family 2 would not get it.
        const Device d = device(c.type, 1, 1);
        if (c.operation) {
            // For an operation the simulator is told to answer as if it did not know the request;
            // an attribute is removed from the device instead.
            vorn_device_sim_fault lacking;
            lacking.kind = VORN_DEVICE_SIM_FAULT_UNKNOWN_OPERATION;
            dalocl_test::set_fault(d.index, c.unknown, lacking);
        } else {
            forget_attribute(d, c.unknown);
        }
        EXPECT_EQ(apply(d, c.group, *p), c.expected_result);
        EXPECT_EQ(requests(d), c.expected);
    }
}

// A value no profile can hold is refused with a line that names its field, before anything of the
// group is sent.
TEST_F(Appliers, ValuesAProfileCannotHoldAreRefusedBeforeSending)
{
    struct Case {
        const char *line;
        int group;
        // The lambdas in the table capture nothing, so they convert to this plain function
        // pointer.
        void (*spoil)(vorn_core_lockdown_profile &p);
    };
    const std::vector<Case> cases = {
        {"profile value profile_1_0->ntp_params.hostname refused: text without its end", 0,
         [](vorn_core_lockdown_profile &p) {
             p.profile_1_0.ntp_params_set.hostname = 1;
             // Fills the field to its very last byte, so no zero is left to end the text.
             std::memset(p.profile_1_0.ntp_params.hostname, 'n', sizeof p.profile_1_0.ntp_params.hostname);
         }},
        {"profile value profile_1_9->syslog_params.hostname refused: text not UTF-8", 9,
         [](vorn_core_lockdown_profile &p) {
             p.profile_1_9.syslog_params_set.hostname = 1;
             // The byte 0xff occurs in no UTF-8 text. The dot behind it also ends the escape,
             // since a hex escape takes in all hex digits that follow it.
             std::strcpy(p.profile_1_9.syslog_params.hostname, "log\xff.example");
         }},
        {"profile value profile_1_0->network_params.enable_dhcp refused: switch neither 0 nor 1", 0,
         [](vorn_core_lockdown_profile &p) {
             p.profile_1_0.network_params_set.enable_dhcp = 1;
             p.profile_1_0.network_params.enable_dhcp = 2;
         }},
        {"profile value profile_1_2->enable_64bit_audio_params.value refused: byte above 255", 2,
         [](vorn_core_lockdown_profile &p) {
             // 256 is the first value over the limit: the record's field can hold more than the
             // byte the setting allows.
             p.profile_1_2.enable_64bit_audio_params_set = 1;
             p.profile_1_2.enable_64bit_audio_params.value = 256;
         }},
        {"profile value profile_1_10_certificate_store[5].certificate_index refused: not the slot's own index", 10,
         [](vorn_core_lockdown_profile &p) {
             // Slot 5 is empty in the full profile, so it is marked present and given a usage
             // before its index is made wrong, 7 instead of 5.
             p.profile_1_10_certificate_store[5].present = 1;
             p.profile_1_10_certificate_store[5].certificate_store_params.usage = 1;
             p.profile_1_10_certificate_store[5].certificate_store_params.certificate_index = 7;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Profile p;
        // Starts from a full profile so that the group has plenty to send besides the spoiled
        // field. NTP comes after Operation and Network in group 1.0, so an empty request log means
        // that the values are checked for the whole group before the first of them goes out.
        set_everything(*p);
        c.spoil(*p);
        // A host of family 1 gets all the fields spoiled here, enable64bitAudio included, which a
        // host of family 2 would not.
        const Device d = device(kHost, 1, 1);
        // Taken before apply(), so that the count below covers only the lines of this case; the
        // log itself goes on from case to case.
        const size_t mark = log_mark();
        EXPECT_EQ(apply(d, c.group, *p), VALT_ERR_FAILURE);
        EXPECT_EQ(requests(d), std::vector<std::string>{});
        EXPECT_EQ(dalocl_test::count(log_since(mark), c.line), 1u);
    }
}

// The two operations that write one attribute without reading it.
TEST_F(Appliers, SecondaryAttributeWrittenWithoutReading)
{
    const Device d = device(kClient);
    valt_vorn_dalocl_secondary_attrib_params attribute{};
    attribute.value = 42;
    // A clear flag is no error: the call returns 0 and sends nothing.
    uint8_t set = 0;
    EXPECT_EQ(vorn_core_lockdown_lockdown_target_apply_secondary_attribute(handle_, d.url.c_str(), &attribute, &set,
                                                                           "maximumFrameRate"),
              0);
    EXPECT_EQ(requests(d), std::vector<std::string>{});
    set = 1;
    EXPECT_EQ(vorn_core_lockdown_lockdown_target_apply_secondary_attribute(handle_, d.url.c_str(), &attribute, &set,
                                                                           "maximumFrameRate"),
              0);
    EXPECT_STREQ(attribute.name, "maximumFrameRate"); // written into the caller's record
    EXPECT_EQ(requests(d), std::vector<std::string>{"setSecondaryAttrib(maximumFrameRate)"});
    EXPECT_EQ(sent_value(d, "setSecondaryAttrib", "value", "maximumFrameRate"), "42");

    // set is still 1 from above, so this write goes out as well. The string call has a record type
    // of its own but handles flag and name in the same manner.
    valt_vorn_dalocl_secondary_string_attrib_params text{};
    put(text.value, "public-7");
    clear(d);
    EXPECT_EQ(vorn_core_lockdown_lockdown_target_apply_secondary_string_attribute(handle_, d.url.c_str(), &text, &set,
                                                                                  "snmpCommunityName"),
              0);
    EXPECT_EQ(sent_value(d, "setSecondaryStringAttrib", "value", "snmpCommunityName"), "public-7");

    // unknown to the device: a failure; a device that is gone: -504
    EXPECT_EQ(vorn_core_lockdown_lockdown_target_apply_secondary_attribute(handle_, d.url.c_str(), &attribute, &set,
                                                                           "noSuchAttribute"),
              VALT_ERR_FAILURE);
    // Attribute, flag and name are those of the write that succeeded before, so the changed result
    // comes from the missing device alone. It is put back at the end.
    ASSERT_EQ(vorn_device_sim_set_present(sim(), d.index, false), VALT_OK);
    EXPECT_EQ(vorn_core_lockdown_lockdown_target_apply_secondary_attribute(handle_, d.url.c_str(), &attribute, &set,
                                                                           "maximumFrameRate"),
              VALT_ERR_TIMEOUT);
    ASSERT_EQ(vorn_device_sim_set_present(sim(), d.index, true), VALT_OK);
}

// A help desk the profile switches off is written empty without reading; one it keeps on is read,
// changed in the fields the profile sets and written back.
TEST_F(Appliers, HelpDeskOffIsWrittenEmpty)
{
    struct Case {
        const char *what;
        bool mode_set;
        std::vector<std::string> expected;
        std::string mode, uri, username;
    };
    // In the first case the mode's flag is clear and its value is 0. The device's help desk, which
    // was on, is then switched off, and the server URI the profile does set is not sent either. A
    // profile that wants its help desk fields written therefore has to set the mode too.
    const std::vector<Case> cases = {
        {"only the server set", false, {"setVdmHelpDesk"}, "vdmHelpDeskModeDisabled", "", ""},
        {"mode on and the server set", true, {"getVdmHelpDesk", "setVdmHelpDesk"}, "vdmHelpDeskModeEnabled",
         "https://help.profile.example", "device-user"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Device d = device(kClient);
        // The help desk starts switched on, so the first case really changes it. device-user
        // appears in no profile, so in the second case it can only have come from the read.
        change_setting(d, "VdmHelpDesk", {{"vdmHelpDeskMode", "vdmHelpDeskModeEnabled"},
                                          {"vdmHelpDeskServerUri", "https://help.device.example"},
                                          {"vdmHelpDeskUsername", "device-user"}});
        Profile p;
        p->profile_1_10.vdm_help_desk_params_set.vdm_help_desk_server_uri = 1;
        put(p->profile_1_10.vdm_help_desk_params.vdm_help_desk_server_uri, "https://help.profile.example");
        if (c.mode_set) {
            p->profile_1_10.vdm_help_desk_params_set.vdm_help_desk_mode = 1;
            p->profile_1_10.vdm_help_desk_params.vdm_help_desk_mode = VALT_VORN_DALOCL_VDM_HELP_DESK_MODE_ENABLED;
        }
        ASSERT_EQ(apply(d, 10, *p), 0);
        EXPECT_EQ(requests(d), c.expected);
        expect_sent(d, {
                           {"setVdmHelpDesk", "vdmHelpDeskMode", c.mode},
                           {"setVdmHelpDesk", "vdmHelpDeskServerUri", c.uri},
                           {"setVdmHelpDesk", "vdmHelpDeskUsername", c.username},
                       });
    }
}

// A USB list is written when it has an entry in use, or when the profile asks for the device's list to
// be emptied; then the entries the profile does not fill go as unused ones.
TEST_F(Appliers, UsbListsAndTheirEraseWhenEmpty)
{
    struct Case {
        const char *what;
        bool present;
        bool in_use;
        uint8_t erase;
        size_t used; // entries sent in use; npos: nothing sent
    };
    // npos cannot be a number of entries, so it is free to mark the cases in which no request may
    // go out. A plain 0 has another meaning here: a request with ten unused entries.
    const size_t none = std::string::npos;
    // A list that is present but has no entry in use counts as no list. The erase flag then
    // decides, and it leads to the same request whether the list is present or not.
    const std::vector<Case> cases = {
        {"no list", false, false, 0, none},
        {"a list of unused entries", true, false, 0, none},
        {"a list of unused entries, erase when empty", true, false, 1, 0},
        {"no list, erase when empty", false, false, 1, 0},
        {"a list in use", true, true, 0, 10},
    };
    const Device d = device(kClient);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Profile p;
        // The authorization list and the bridged list have erase flags of their own, one in group
        // 1.0 and one in 1.8. Both get the same settings, so each case tests the two lists side by
        // side.
        p->profile_1_0.erase_usb_authorizations_when_empty = c.erase;
        p->profile_1_8.erase_usb_bridgeds_when_empty = c.erase;
        p->profile_1_0_usb_authorization.present = c.present;
        p->profile_1_8_usb_bridged.present = c.present;
        // in_use stands in the loop's condition, so for the other cases the loop does not run and
        // the specifiers stay 0, which goes out as unused.
        for (uint32_t i = 0; c.in_use && i < VALT_VORN_DALOCL_USB_RULE_ENTRIES; ++i) {
            p->profile_1_0_usb_authorization.usb_authorization_params.authorization_mask_array[i].class_id_specifier = 1;
            p->profile_1_8_usb_bridged.usb_bridged_params.bridged_mask_array[i].bridged_specifier = 1;
        }
        clear(d);
        // Group 1.0 runs before 1.8, which gives the order setUsbAuth, setUsbBridge expected
        // below.
        ASSERT_EQ(apply(d, 0, *p), 0);
        ASSERT_EQ(apply(d, 8, *p), 0);
        const std::vector<std::string> authorization = sent(d, "setUsbAuth"), bridged = sent(d, "setUsbBridge");
        if (c.used == none) {
            EXPECT_EQ(requests(d), std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(requests(d), (std::vector<std::string>{"setUsbAuth", "setUsbBridge"}));
        ASSERT_EQ(authorization.size(), 1u);
        ASSERT_EQ(bridged.size(), 1u);
        // The two counts have to add up to ten, as a list always goes out at its full length: 10
        // used and 0 unused for the list in use, 0 and 10 for an erased one.
        EXPECT_EQ(dalocl_test::count(authorization[0], ">usbId</classIdSpecifier>"), c.used);
        EXPECT_EQ(dalocl_test::count(authorization[0], ">unused</classIdSpecifier>"), 10 - c.used);
        EXPECT_EQ(dalocl_test::count(bridged[0], ">usbBridgeUsbId</bridgeSpecifier>"), c.used);
        EXPECT_EQ(dalocl_test::count(bridged[0], ">usbBridgeUnused</bridgeSpecifier>"), 10 - c.used);
    }
}

// Without a certificate the store is left alone, unless the profile asks for it to be emptied.
TEST_F(Appliers, CertificateStoreEmptiedOnlyWhenAsked)
{
    const Device d = device(kHost);
    Profile p;
    for (uint32_t i = 0; i < VALT_VORN_DALOCL_CERTIFICATE_STORE_SLOTS; ++i)
        p->profile_1_10_certificate_store[i].certificate_store_params.certificate_index = i;
    // The first run has no erase flag and must send nothing, which is also why the log needs no
    // clear before the second run.
    ASSERT_EQ(apply(d, 10, *p), 0);
    EXPECT_EQ(requests(d), std::vector<std::string>{});
    p->profile_1_10.erase_certificates_in_store_when_empty = 1;
    ASSERT_EQ(apply(d, 10, *p), 0);
    EXPECT_EQ(requests(d), certificate_slots());
    // Emptying is done by overwriting: every slot gets its own request with an empty usage and no
    // certificate.
    for (const std::string &xml : sent(d, "setCertificateStore")) {
        EXPECT_EQ(vorn_device_sim_xml_text(xml, "usage"), "certificateStoreUsageEmpty");
        EXPECT_EQ(vorn_device_sim_xml_text(xml, "certificate"), "");
    }
}

// The topology of the client's display type goes whole; a display type of neither kind gets none.
TEST_F(Appliers, DisplayTopologyOfTheDisplayType)
{
    Profile p;
    for (int t = 0; t < VORN_CORE_LOCKDOWN_PROFILE_DISPLAY_TOPOLOGIES; ++t) {
        display_topology_profile &topology = p->profile_1_12_display_topology[t];
        topology.present = 1;
        topology.display_topology_params.display_topology_array_size = t == 0 ? 2 : 4;
        // The primary display is 10 in the topology of type 0 and 11 in that of type 1, so the
        // request shows which of the two records was taken.
        topology.display_topology_params.primary_display = 10 + static_cast<uint32_t>(t);
    }
    // The profile holds both topologies in every round, so for type 2 the missing request is due
    // to the display type alone.
    for (int32_t display : {0, 1, 2}) {
        SCOPED_TRACE("display type " + std::to_string(display));
        const Device d = device(kClient, 1, display);
        ASSERT_EQ(apply(d, 12, *p), 0);
        if (display == 2) {
            EXPECT_EQ(requests(d), std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(requests(d), std::vector<std::string>{"setDisplayTopology"});
        const std::string xml = sent(d, "setDisplayTopology").at(0);
        EXPECT_EQ(vorn_device_sim_xml_text(xml, "primaryDisplay"), std::to_string(10 + display));
        // The count has to equal the array size set above, 2 or 4. The space after the name keeps
        // longer element names that begin alike out of the count.
        EXPECT_EQ(dalocl_test::count(xml, "<displayTopology "), display == 0 ? 2u : 4u);
    }
}

// The device has no read of the local address mask: a record with only the set fields is written.
TEST_F(Appliers, LocalAddressMaskWithoutReading)
{
    const Device d = device(kClient);
    Profile p;
    // Only the mask has its flag set. The base address is filled in as well to show that a value
    // without its flag does not count: it has to go out empty and not as 10.9.0.0.
    p->profile_1_10.vdm_local_address_mask_params_set.vdm_server_local_address_mask = 1;
    put(p->profile_1_10.vdm_local_address_mask_params.vdm_server_local_address_mask, "255.255.0.0");
    put(p->profile_1_10.vdm_local_address_mask_params.vdm_server_base_address, "10.9.0.0"); // flag clear
    ASSERT_EQ(apply(d, 10, *p), 0);
    EXPECT_EQ(requests(d), std::vector<std::string>{"setVdmLocalAddressMask"});
    expect_sent(d, {
                       {"setVdmLocalAddressMask", "vdmServerLocalAddressMask", "255.255.0.0"},
                       {"setVdmLocalAddressMask", "vdmServerBaseAddress", ""},
                   });
}

// The appliers the special steps run with sections of their own: each keeps its own targets.
TEST_F(Appliers, SingleAppliersKeepTheirTargets)
{
    Profile p;
    // The flags are set while the values stay at zero, so these fields are to be written as empty,
    // off or manual. A set flag with an empty value is thus an order to clear the field, unlike a
    // clear flag.
    p->profile_1_0.operation_params_set.enable_host_discovery = 1;
    p->profile_1_0.operation_params_set.vorn_address = 1;
    p->profile_1_3.vdm_params_set.vdm_server_address = 1;
    p->profile_1_7.vdm_kiosk_mode_params_set.enable_vdm_kiosk_mode = 1;
    p->profile_1_8.vdm_logon_params_set.vdm_logon_mode = 1;
    for (int32_t type : {kClient, kHost}) {
        SCOPED_TRACE(type == kClient ? "client" : "host");
        const Device d = device(type);
        // The device starts with values opposite to the profile's, so an empty text or a false in
        // a request cannot be the device's own. lang has no flag set and has to come back
        // unchanged.
        change_setting(d, "Operation", {{"enableHostDiscovery", "true"}, {"vornAddress", "https://old.example"},
                                        {"lang", "device-lang"}});
        change_setting(d, "Vdm", {{"vdmServerAddress", "vdm.device.example"}});
        change_setting(d, "VdmKioskMode", {{"enableVdmKioskMode", "true"}});
        change_setting(d, "VdmLogon", {{"vdmLogonMode", "vdmLogonModeAuto"}});
        const char *url = d.url.c_str();
        // Each of the four calls returns 0 on a host as well: a target of the wrong type is passed
        // over and not reported as a failure.
        EXPECT_EQ(vorn_core_lockdown_lockdown_target_apply_operation(handle_, url, type, &p->profile_1_0), 0);
        EXPECT_EQ(vorn_core_lockdown_lockdown_target_apply_vdm(handle_, url, type, &p->profile_1_3), 0);
        EXPECT_EQ(vorn_core_lockdown_lockdown_target_apply_vdm_kiosk_mode(handle_, url, type, &p->profile_1_7), 0);
        EXPECT_EQ(vorn_core_lockdown_lockdown_target_apply_vdm_logon(handle_, url, type, &p->profile_1_8), 0);
        // The Operation record goes to both types, the three VDM records to clients only.
        if (type == kHost) {
            EXPECT_EQ(requests(d), Sequence({read_and_write("Operation")}).items);
        } else {
            EXPECT_EQ(requests(d), Sequence({read_and_write("Operation"), read_and_write("Vdm"),
                                             read_and_write("VdmKioskMode"), read_and_write("VdmLogon")})
                                       .items);
            expect_sent(d, {
                               {"setVdm", "vdmServerAddress", ""},
                               {"setVdmKioskMode", "enableVdmKioskMode", "false"},
                               {"setVdmLogon", "vdmLogonMode", "vdmLogonModeManual"},
                           });
        }
        expect_sent(d, {
                           {"setOperation", "enableHostDiscovery", "false"},
                           {"setOperation", "vornAddress", ""},
                           {"setOperation", "lang", "device-lang"},
                       });
    }
}

// A failed request is logged under its applier and the applier's failure under its group; the group
// ends there.
TEST_F(Appliers, FailuresNameTheApplierAndTheGroup)
{
    struct Case {
        const char *what;
        const char *faulted; // operation answered with a fault, or "" for none
        int group;
        void (*set)(vorn_core_lockdown_profile &p);
        std::vector<std::string> expected_requests;
        std::vector<std::string> lines;
    };
    // The cases fail at different points: at the first slot of the store, in the library before
    // any request, at the write of an attribute, and at a read, after which setVdmLogon must not
    // be tried.
    const std::vector<Case> cases = {
        {"a certificate slot the device refuses", "setCertificateStore", 10,
         [](vorn_core_lockdown_profile &p) { p.profile_1_10.erase_certificates_in_store_when_empty = 1; },
         {"setCertificateStore(0)"},
         {"vorn_core_lockdown_lockdown_target_apply_certificate_store: valt_vorn_dalocl_rpc_set_certificate_store failed",
          "vorn_core_lockdown_lockdown_target_apply_profile_1_10: "
          "vorn_core_lockdown_lockdown_target_apply_certificate_store failed"}},
        {"a power button function the library refuses", "", 0,
         [](vorn_core_lockdown_profile &p) {
             p.profile_1_0.client_power_button_function_params_set.client_power_button = 1;
             // The value 7 is turned down by the library itself, so no request reaches the device
             // and the expected list is empty.
             p.profile_1_0.client_power_button_function_params.client_power_button = 7;
         },
         {},
         {"vorn_core_lockdown_lockdown_target_apply_client_power_button_function: "
          "valt_vorn_dalocl_rpc_set_client_power_button_function failed",
          "vorn_core_lockdown_lockdown_target_apply_profile_1_0: "
          "vorn_core_lockdown_lockdown_target_apply_client_power_button_function failed"}},
        {"an attribute the group writes itself", "setSecondaryAttrib", 11,
         [](vorn_core_lockdown_profile &p) { p.profile_1_11.preparing_desktop_overlay_mode_params_set = 1; },
         {attribute_write("preparingDesktopOverlayMode")},
         {"vorn_core_lockdown_lockdown_target_apply_secondary_attribute: "
          "valt_vorn_dalocl_rpc_set_secondary_attrib(preparingDesktopOverlayMode) failed",
          "vorn_core_lockdown_lockdown_target_apply_profile_1_11: "
          "vorn_core_lockdown_lockdown_target_apply_secondary_attribute failed for preparing_desktop_overlay_mode"}},
        {"a read first that fails", "getVdmLogon", 8,
         [](vorn_core_lockdown_profile &p) { p.profile_1_8.vdm_logon_params_set.vdm_logon_username = 1; },
         {"getVdmLogon"},
         {"vorn_core_lockdown_lockdown_target_apply_vdm_logon: valt_vorn_dalocl_rpc_get_vdm_logon failed",
          "vorn_core_lockdown_lockdown_target_apply_profile_1_8: vorn_core_lockdown_lockdown_target_apply_vdm_logon "
          "failed"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Device d = device(kClient);
        // An empty string stands for no fault; its first character is then the ending zero, which
        // counts as false.
        if (*c.faulted)
            dalocl_test::set_fault(d.index, c.faulted, dalocl_test::soap_fault(false, "refused"));
        Profile p;
        // Needed by the certificate case, in which each slot goes out under its number; the groups
        // of the other cases do not take the store.
        for (uint32_t i = 0; i < VALT_VORN_DALOCL_CERTIFICATE_STORE_SLOTS; ++i)
            p->profile_1_10_certificate_store[i].certificate_store_params.certificate_index = i;
        c.set(*p);
        const size_t mark = log_mark();
        EXPECT_EQ(apply(d, c.group, *p), VALT_ERR_FAILURE);
        EXPECT_EQ(requests(d), c.expected_requests);
        const std::string log = log_since(mark);
        // Each line has to appear exactly once: one from the applier that made the request and one
        // from the group that called it. A failure reported twice would fail the test as well.
        for (const std::string &line : c.lines)
            EXPECT_EQ(dalocl_test::count(log, line), 1u) << line;
    }
}

// No password of a profile reaches the log, at any level, also when the requests carrying them fail.
TEST_F(Appliers, ProfilePasswordsNeverReachTheLog)
{
    Profile p;
    set_everything(*p);
    for (int32_t type : {kClient, kHost}) {
        const Device d = device(type);
        // In the first pass every group has to succeed, so the passwords really are handed over
        // and sent before any fault is set.
        for (int group : kGroups)
            EXPECT_EQ(apply(d, group, *p), 0) << group;
        // These are the writes that carry the five passwords. On the client, group 1.10 ends at
        // the refused setVdmHelpDesk, which comes before 802.1X. The refused
        // setAuthentication8021x is therefore reached on the host, which gets no help desk.
        for (const char *operation :
             {"setPassword", "setVdmKioskMode", "setVdmLogon", "setVdmHelpDesk", "setAuthentication8021x"}) {
            SCOPED_TRACE(operation);
            dalocl_test::set_fault(d.index, operation, dalocl_test::soap_fault(false, "refused"));
        }
        // The results are ignored on purpose: groups with a refused write fail here, while the
        // others still succeed.
        for (int group : kGroups)
            apply(d, group, *p);
    }
    // The log is read whole and not from a mark on, so the search covers both passes on both
    // devices.
    const std::string log = dalocl_test::read_file(dalocl_test::log_path());
    // These two lines prove that the refused writes were logged at all. Without them the search
    // for passwords would also pass on a log in which nothing had been written.
    EXPECT_NE(log.find("valt_vorn_dalocl_rpc_set_password failed"), std::string::npos);
    EXPECT_NE(log.find("valt_vorn_dalocl_rpc_set_vdm_logon failed"), std::string::npos);
    for (const char *password : kPasswords)
        EXPECT_EQ(log.find(password), std::string::npos) << password;
}

}  // namespace
