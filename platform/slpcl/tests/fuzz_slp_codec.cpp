// libFuzzer target of the SLP codec: every input is read as a message (header, then the body of
// each request and reply kind), as an attribute list and as a service URL.  Whatever was read is
// written back and read again.  Nothing may crash, overrun or leak.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "slpcl_codec.h"

namespace {

using namespace vorn_slp;

template <typename Body> void read_body(const uint8_t *data, size_t size, size_t at, const Header &header)
{
    Body body;
    if (decode(data, size, at, body) != nullptr)
        return;
    const std::vector<uint8_t> again = encode(header, body);
    Header h;
    size_t b = 0;
    Body back;
    if (decode_header(again.data(), again.size(), h, b) != nullptr || decode(again.data(), again.size(), b, back))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Header header;
    size_t body = 0;
    if (decode_header(data, size, header, body) == nullptr) {
        read_body<ServiceRequest>(data, size, body, header);
        read_body<AttributeRequest>(data, size, body, header);
        read_body<ServiceReply>(data, size, body, header);
        read_body<AttributeReply>(data, size, body, header);
    }
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::string value, selected, again;
    for (const char *tag : {"mac-address", "uuid", "x"})
        find_attribute(text, tag, value);
    // A selection is itself a well-formed list, which selects to itself.
    if (select_attributes(text, "uuid,mac-address", selected) &&
        (!select_attributes(selected, "", again) || again != selected))
        __builtin_trap();
    ServiceUrl url;
    parse_service_url(text, url);
    list_contains(text, "10.0.0.1");
    lists_meet(text, "DEFAULT");
    return 0;
}
