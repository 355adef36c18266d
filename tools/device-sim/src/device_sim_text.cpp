// XML text: records written and read through the binding in memory, the settings' defaults filled
// with a device's identity, and small element helpers for tests.
#include <cstdlib>
#include <sstream>

#include "device_sim_internal.h"
#include "valt_dalo_namespaces.h"
#include "vorn_dalocl_limits.h"

namespace vorn_sim {
namespace {

// xmlns declarations of every prefix of the binding's namespace table.
const std::string &namespace_declarations()
{
    // Built once, on first use, and then shared by reference. The loop stops at the table entry
    // whose id is null, and every declaration starts with a space so that the string can be
    // appended directly after an element name.
    static const std::string decls = [] {
        std::string d;
        for (const struct Namespace *ns = valt_dalo__namespaces; ns->id != nullptr; ++ns) {
            // An entry with an empty prefix or no URI cannot form an xmlns:prefix declaration, so
            // it is passed over.
            if (*ns->id != '\0' && ns->ns != nullptr) {
                d += std::string(" xmlns:") + ns->id + "=\"" + ns->ns + "\"";
            }
        }
        return d;
    }();
    return decls;
}

// Works character by character, so an ampersand it has just written is not escaped again: a<b&c
// becomes a&lt;b&amp;c.
std::string escape(const std::string &value)
{
    std::string out;
    for (const char c : value) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Reverses escape() in a single pass. Decoded output is not scanned again, so &amp;lt; yields the
// text &lt; and not a bare <. References it does not recognise are copied through unchanged.
std::string unescape(const std::string &text)
{
    static const struct {
        const char *entity;
        char c;
    } entities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto &e : entities) {
                // compare() clamps at the end of the text, so an entity cut short there simply
                // fails to match.
                if (text.compare(i, std::char_traits<char>::length(e.entity), e.entity) == 0) {
                    out += e.c;
                    i += std::char_traits<char>::length(e.entity);
                    replaced = true;
                    break;
                }
            }
            if (!replaced && text.compare(i, 2, "&#") == 0) {
                const size_t end = text.find(';', i);
                const bool hex = i + 2 < text.size() && (text[i + 2] == 'x' || text[i + 2] == 'X');
                if (end != std::string::npos) {
                    // The digits start after &# or &#x, and strtoul stops at the semicolon: &#65;
                    // and &#x41; both give 65, the letter A.
                    const unsigned long code = std::strtoul(text.c_str() + i + (hex ? 3 : 2), nullptr, hex ? 16 : 10);
                    // Only codes below 0x80 are a single byte in UTF-8. A larger one such as
                    // &#233; stays in the text as written.
                    if (code < 0x80) {
                        out += static_cast<char>(code);
                        i = end + 1;
                        replaced = true;
                    }
                }
            }
        }
        if (!replaced) {
            out += text[i++];
        }
    }
    return out;
}

// The start tag of the first element named member: [open, after the start tag), self-closing or not.
bool find_element(const std::string &xml, const std::string &member, size_t *open, size_t *content, bool *empty)
{
    // The search is textual and ignores nesting, so the first match in document order wins at
    // whatever depth. The name must directly follow the <, so a prefixed tag does not match. The
    // outputs are written only when the result is true.
    const std::string start = "<" + member;
    for (size_t at = xml.find(start); at != std::string::npos; at = xml.find(start, at + 1)) {
        const size_t after = at + start.size();
        // The character after the name must end it, otherwise a search for serial would stop at
        // <serialNumber>. On such a partial match the loop goes on from the next position.
        if (after < xml.size() && (xml[after] == '>' || xml[after] == '/' || xml[after] == ' ' || xml[after] == '\t' || xml[after] == '\n')) {
            const size_t close = xml.find('>', after);
            if (close == std::string::npos) {
                return false;
            }
            *open = at;
            *content = close + 1;
            *empty = xml[close - 1] == '/';
            return true;
        }
    }
    return false;
}

// The device values that a setting's default carries, by setting key and member.
struct Derived {
    // Compared with the key given to setting_xml(). Several rows may share a key, and each of them
    // is applied.
    const char *key;
    const char *member;
    // Returns plain text, which vorn_device_sim_xml_replace() escapes. It runs while setting_xml()
    // holds dev.mu, so it must not lock that mutex itself.
    std::string (*value)(const Device &dev);
};

// Type 1 is a host; every other value is reported as a client.
std::string device_type_name(const Device &d) { return d.identity.device_type == 1 ? "host" : "client"; }

const Derived derived[] = {
    {"Identity", "uniqueId", [](const Device &d) { return d.identity.unique_id; }},
    {"HostIdentity", "hostUniqueId", [](const Device &d) { return d.identity.host_unique_id; }},
    {"ProvisionedId", "macAddr", [](const Device &d) { return d.identity.mac_addr; }},
    {"ProvisionedId", "serial", [](const Device &d) { return d.identity.serial; }},
    {"ProvisionedId", "version", [](const Device &d) { return d.identity.hardware_version; }},
    {"ProvisionedId", "firmwareVersion", [](const Device &d) { return d.identity.firmware_version; }},
    {"ProvisionedId", "firmwareBuildId", [](const Device &d) { return d.identity.firmware_build_id; }},
    {"ProvisionedId", "firmwareBuildDate", [](const Device &d) { return d.identity.firmware_build_date; }},
    {"ProvisionedId", "firmwareBuildTime", [](const Device &d) { return d.identity.firmware_build_time; }},
    {"ProvisionedId", "tamsuProcessorRev", [](const Device &d) { return d.identity.processor_rev; }},
    {"ProvisionedId", "deviceType", device_type_name},
    {"DaloProtocolVersion", "version", [](const Device &d) { return d.identity.protocol_version; }},
    {"FirmwarePartNumber", "firmwarePartNumber", [](const Device &d) { return d.identity.firmware_part_number; }},
    {"DeviceState", "uniqueId", [](const Device &d) { return d.identity.unique_id; }},
    {"DeviceState", "macAddr", [](const Device &d) { return d.identity.mac_addr; }},
    {"DeviceState", "deviceType", device_type_name},
    {"DeviceState", "firmwareVersion", [](const Device &d) { return d.identity.firmware_version; }},
    {"DeviceState", "firmwareBuildId", [](const Device &d) { return d.identity.firmware_build_id; }},
    {"DeviceState", "daloProtocolVersion", [](const Device &d) { return d.identity.protocol_version; }},
    {"DeviceState", "upTimeSeconds",
     [](const Device &d) {
         // Computed anew at each read of the default and truncated to whole seconds, so 59.9 s
         // gives 59. The steady clock keeps it unaffected by wall clock changes.
         return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - d.started).count());
     }},
    {"Network", "ipAddress", [](const Device &d) { return d.identity.address; }},
    {"Network", "subnetMask", [](const Device &) { return std::string("255.0.0.0"); }},
    {"Label", "tamsuDeviceName", [](const Device &d) { return d.identity.host_name; }},
    {"NetworkExtension", "enableIpv4", [](const Device &) { return std::string("true"); }},
    {"NetworkExtension", "ipv4Fqdn", [](const Device &d) { return d.identity.host_name; }},
    {"EventId", "macAddr", [](const Device &d) { return d.identity.mac_addr; }},
    {"EventId", "uniqueId", [](const Device &d) { return d.identity.unique_id; }},
    {"EventId", "ipAddress", [](const Device &d) { return d.identity.address; }},
    {"EventId", "deviceType", device_type_name},
};

}  // namespace

// Returns null if the context cannot be allocated. The caller owns the result and releases it with
// free_text_context().
struct soap *new_text_context()
{
    struct soap *soap = soap_new2(SOAP_C_UTFSTRING, SOAP_C_UTFSTRING | SOAP_XML_TREE);
    if (soap != nullptr) {
        soap_set_namespaces(soap, valt_dalo__namespaces);
        vorn_dalocl_apply_limits(soap);
        soap->prolog = "";
    }
    return soap;
}

void free_text_context(struct soap *soap)
{
    if (soap != nullptr) {
        // The order matters: managed objects and temporary data go first, then the context that
        // tracks them. Records obtained from read_text() live in this memory and must not be used
        // afterwards.
        soap_destroy(soap);
        soap_end(soap);
        soap_free(soap);
    }
}

std::string write_text(struct soap *soap, const std::function<int(struct soap *)> &write)
{
    std::ostringstream os;
    // The context borrows a local stream, so the pointer has to be cleared again before returning,
    // on failure too.
    soap->os = &os;
    int rc = soap_begin_send(soap);
    if (rc == SOAP_OK) {
        // A fragment: no XML declaration, and no namespace declarations (read_text supplies them).
        soap->ns = 1;
        rc = write(soap);
    }
    if (rc == SOAP_OK) {
        rc = soap_end_send(soap);
    }
    soap->os = nullptr;
    // Output produced before a failure is dropped, so callers never see a partial fragment.
    return rc == SOAP_OK ? os.str() : std::string();
}

void *read_text(struct soap *soap, const std::string &xml, void *(*in)(struct soap *))
{
    // Inside an element that declares the binding's prefixes, so that text written without them reads too.
    std::istringstream is("<w" + namespace_declarations() + ">" + xml + "</w>");
    soap->is = &is;
    void *value = nullptr;
    // This consumes the start tag of the wrapper, whatever its name, which leaves the reader at
    // the first element of xml for in().
    if (soap_begin_recv(soap) == SOAP_OK && soap_element_begin_in(soap, nullptr, 0, nullptr) == SOAP_OK) {
        value = in(soap);
        // A record counts only if the wrapper and the message also close properly. A rejected
        // record is not freed here; its memory stays with the context.
        if (value != nullptr && (soap_element_end_in(soap, nullptr) != SOAP_OK || soap_end_recv(soap) != SOAP_OK)) {
            value = nullptr;
        }
    }
    soap->is = nullptr;
    return value;
}

// Maps a setter and its getter to one key: setNetwork and getNetwork both give Network. The
// capital after the prefix is required, so a name like settle is kept whole. op must not be null.
std::string operation_key(const char *op)
{
    const std::string name(op);
    if (name.size() > 3 && (name.compare(0, 3, "set") == 0 || name.compare(0, 3, "get") == 0) && name[3] >= 'A' && name[3] <= 'Z') {
        return name.substr(3);
    }
    return name;
}

// A stored setting is returned exactly as stored, without filling in identity values; only the
// default gets them. stored must not be null.
std::string setting_xml(Device &dev, const std::string &key, const std::string &default_xml, bool *stored)
{
    // Held over both the lookup and the filling in, so the derived values are read under the same
    // lock. The result is a copy and stays valid after unlocking.
    std::lock_guard<std::mutex> lock(dev.mu);
    const auto it = dev.settings.find(key);
    *stored = it != dev.settings.end();
    if (*stored) {
        return it->second;
    }
    std::string xml = default_xml;
    for (const Derived &d : derived) {
        if (key == d.key) {
            // The result is ignored on purpose: a member absent from the default leaves the text
            // as it was.
            vorn_device_sim_xml_replace(&xml, d.member, d.value(dev));
        }
    }
    return xml;
}

// Replaces any earlier text for the key. From then on setting_xml() no longer applies derived
// values to it.
void store_setting(Device &dev, const std::string &key, const std::string &xml)
{
    std::lock_guard<std::mutex> lock(dev.mu);
    dev.settings[key] = xml;
}

bool host_identity_missing(Device &dev)
{
    std::lock_guard<std::mutex> lock(dev.mu);
    // Either source is enough: an identity value or a stored HostIdentity setting, whatever that
    // setting contains.
    return dev.identity.host_unique_id.empty() && dev.settings.count("HostIdentity") == 0;
}

}  // namespace vorn_sim

// Returns an empty string for a missing member, a self-closing one and one without an end tag, so
// callers cannot tell these apart.
std::string vorn_device_sim_xml_text(const std::string &xml, const std::string &member)
{
    size_t open = 0;
    size_t content = 0;
    bool empty = false;
    if (!vorn_sim::find_element(xml, member, &open, &content, &empty) || empty) {
        return "";
    }
    const size_t end = xml.find("</" + member + ">", content);
    return end == std::string::npos ? "" : vorn_sim::unescape(xml.substr(content, end - content));
}

// Changes only the first matching element. When it returns false the text is untouched.
bool vorn_device_sim_xml_replace(std::string *xml, const std::string &member, const std::string &value)
{
    size_t open = 0;
    size_t content = 0;
    bool empty = false;
    if (xml == nullptr || !vorn_sim::find_element(*xml, member, &open, &content, &empty)) {
        return false;
    }
    const std::string text = vorn_sim::escape(value);
    if (empty) {
        // Opens up a self-closing tag by replacing everything from its slash to the >, keeping any
        // attributes. With the value 7, <serial/> has its slash at 7 and content at 9, and becomes
        // <serial>7</serial>.
        const size_t slash = xml->rfind('/', content - 1);
        xml->replace(slash, content - slash, ">" + text + "</" + member + ">");
        return true;
    }
    const size_t end = xml->find("</" + member + ">", content);
    if (end == std::string::npos) {
        return false;
    }
    xml->replace(content, end - content, text);
    return true;
}

// The body is inserted without escaping, so it must already be XML. Its prefixes are declared on
// the envelope, which suits the fragments of write_text().
std::string vorn_device_sim_envelope(const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope" + vorn_sim::namespace_declarations() +
           "><SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://www.w3.org/2003/05/soap-encoding\">" + body +
           "</SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
}
