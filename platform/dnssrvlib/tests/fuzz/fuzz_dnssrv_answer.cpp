// libFuzzer target of the SRV answer reader: any bytes as the answer to the question for
// "_tamsu-tool._tcp.c.d", with the id the answer carries (so the fuzzer reaches past the header).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vorn_dnssrv_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65535)
        return 0;
    // A copy of exactly the input's length, so any read past it is caught.
    std::vector<unsigned char> answer(data, data + size);
    const uint16_t id = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0;
    std::vector<vorn_dnssrv_record> records;
    std::string reason;
    vorn_dnssrv_read_answer(answer.data(), static_cast<int>(answer.size()), id, "_tamsu-tool._tcp.c.d", records,
                            reason);
    return 0;
}
