#include <gtest/gtest.h>

#include "valt_util.h"

/* Runs in a process of its own, so that nothing built the table before. */
TEST(Crc32, UpdateBeforeTheTableIsRefused) {
    uint32_t crc = 0x12345678u;
    EXPECT_EQ(valt_util_crc32_update("123456789", 9, &crc), VALT_ERR_STATE);
    EXPECT_EQ(crc, 0u);
    ASSERT_EQ(valt_util_crc32_make_table(), VALT_OK);
    EXPECT_EQ(valt_util_crc32_update("123456789", 9, &crc), VALT_OK);
    EXPECT_EQ(crc, 0xCBF43926u);
}
