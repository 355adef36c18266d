/* CRC-32 of IEEE 802.3, reflected form (polynomial 0xEDB88320), one table
 * lookup per byte. */
#include <atomic>
#include <mutex>

#include "valt_util.h"

namespace {

uint32_t g_table[256];
// Announces the finished table to updates, which do not go through g_table_once. The release store
// in build_table pairs with the acquire load in valt_util_crc32_update, so a thread that reads
// true also sees all 256 entries.
std::atomic<bool> g_table_built{false};
std::once_flag g_table_once;

void build_table() {
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
        g_table[byte] = crc;
    }
    g_table_built.store(true, std::memory_order_release);
}

} // namespace

int valt_util_crc32_make_table(void) {
    std::call_once(g_table_once, build_table);
    return VALT_OK;
}

int valt_util_crc32_update(const void *data, size_t length, uint32_t *crc) {
    if (crc == nullptr || (data == nullptr && length > 0)) {
        return VALT_ERR_NULL;
    }
    if (!g_table_built.load(std::memory_order_acquire)) {
        *crc = 0;
        return VALT_ERR_STATE;
    }
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    // Undoes the inversion that ended the previous update, so calls can be chained. A first call
    // with 0 starts the register at 0xFFFFFFFF.
    uint32_t value = ~*crc;
    for (size_t i = 0; i < length; ++i) {
        value = g_table[(value ^ bytes[i]) & 0xFFu] ^ (value >> 8);
    }
    *crc = ~value;
    return VALT_OK;
}
