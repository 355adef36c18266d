/*
 * Checks the CRC-32 and AES functions against known answers. The CRC test builds the table first,
 * since updates are refused without it, and then compares whole texts and every two-part split
 * with the same expected value. The AES test decodes hex vectors and passes them, with the
 * functions of one key size, to a shared template that checks the key schedule, both directions
 * and null arguments. A last block looks at single words inside the 256-bit key expansion.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "valt_util.h"

namespace {

uint32_t crc_of(const std::string &text) {
    uint32_t crc = 0;
    // EXPECT, because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_EQ(valt_util_crc32_update(text.data(), text.size(), &crc), VALT_OK);
    return crc;
}

TEST(Crc32, PublishedValuesAndChaining) {
    ASSERT_EQ(valt_util_crc32_make_table(), VALT_OK);
    // The second call shows that building again is accepted and still returns VALT_OK.
    ASSERT_EQ(valt_util_crc32_make_table(), VALT_OK);
    struct {
        std::string text;
        uint32_t crc;
    } const cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(crc_of(c.text), c.crc) << c.text;
        /* Two updates at any split give the CRC of the whole. */
        for (size_t split = 0; split <= c.text.size(); ++split) {
            // Carried from the first update into the second. Splits at 0 and at the full size also
            // cover an update of zero bytes.
            uint32_t crc = 0;
            ASSERT_EQ(valt_util_crc32_update(c.text.data(), split, &crc), VALT_OK);
            ASSERT_EQ(valt_util_crc32_update(c.text.data() + split, c.text.size() - split, &crc), VALT_OK);
            EXPECT_EQ(crc, c.crc) << c.text << " split at " << split;
        }
    }
    uint32_t crc = 0;
    // A null pointer is accepted as long as the length is 0.
    EXPECT_EQ(valt_util_crc32_update(nullptr, 0, &crc), VALT_OK);
    EXPECT_EQ(valt_util_crc32_update(nullptr, 1, &crc), VALT_ERR_NULL);
    EXPECT_EQ(valt_util_crc32_update("a", 1, nullptr), VALT_ERR_NULL);
}

// Takes two digits per byte; an odd digit at the end is dropped.
std::vector<uint8_t> hex(const char *text) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; text[i] != '\0' && text[i + 1] != '\0'; i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(std::string(text + i, 2), nullptr, 16)));
    }
    return bytes;
}

struct AesVector {
    const char *what, *key, *plain, *cipher;
    // An index into the expanded key. AES-128 expands to 4 * (10 + 1) = 44 words and AES-256 to 4
    // * (14 + 1) = 60, so 43 and 59 are the last ones.
    size_t schedule_word; /* one word of the encryption key schedule and its value */
    uint32_t schedule_value;
};

/* One key size: encrypt and decrypt the vector, also in place. */
template <typename Key, typename SetKey, typename Crypt>
void check(const AesVector &v, SetKey set_encrypt, SetKey set_decrypt, Crypt encrypt, Crypt decrypt) {
    const std::vector<uint8_t> key = hex(v.key), plain = hex(v.plain), cipher = hex(v.cipher);
    // A failed ASSERT leaves only this function; the caller's loop goes on with its next vector.
    ASSERT_EQ(plain.size(), 16u);
    Key encryption = {}, decryption = {};
    ASSERT_EQ(set_encrypt(key.data(), &encryption), VALT_OK);
    ASSERT_EQ(set_decrypt(key.data(), &decryption), VALT_OK);
    // Checked apart from the ciphertext, so a failure here points at the key expansion rather than
    // at the rounds.
    EXPECT_EQ(encryption.words[v.schedule_word], v.schedule_value) << v.what;

    uint8_t block[16];
    ASSERT_EQ(encrypt(plain.data(), block, &encryption), VALT_OK);
    EXPECT_EQ(std::vector<uint8_t>(block, block + 16), cipher) << v.what << " encrypt";
    // Source and target are the same block, which still holds the ciphertext just produced.
    ASSERT_EQ(decrypt(block, block, &decryption), VALT_OK);
    EXPECT_EQ(std::vector<uint8_t>(block, block + 16), plain) << v.what << " decrypt in place";
    // Starts from the expected ciphertext, so decryption is also judged independently of what
    // encrypt returned.
    ASSERT_EQ(decrypt(cipher.data(), block, &decryption), VALT_OK);
    EXPECT_EQ(std::vector<uint8_t>(block, block + 16), plain) << v.what << " decrypt";

    EXPECT_EQ(set_encrypt(nullptr, &encryption), VALT_ERR_NULL);
    EXPECT_EQ(encrypt(plain.data(), nullptr, &encryption), VALT_ERR_NULL);
    EXPECT_EQ(decrypt(plain.data(), block, nullptr), VALT_ERR_NULL);
}

/* FIPS-197: the examples of Appendix C and the one of Appendix B, each with
 * the last word of its key expansion. */
TEST(Aes, FipsVectorsBothWays) {
    const AesVector aes128[] = {
        {"C.1", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a", 43, 0x4d2b30c5u},
        {"B", "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32", 43, 0xb6630ca6u},
    };
    const AesVector aes256[] = {
        {"C.3", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089", 59, 0x6d68de36u},
    };
    for (const AesVector &v : aes128) {
        // The key type is spelled out because it appears in no parameter of check and cannot be
        // deduced.
        check<valt_util_aes128_key>(v, valt_util_aes128_set_encrypt_key, valt_util_aes128_set_decrypt_key,
                                    valt_util_aes128_encrypt, valt_util_aes128_decrypt);
    }
    for (const AesVector &v : aes256) {
        check<valt_util_aes256_key>(v, valt_util_aes256_set_encrypt_key, valt_util_aes256_set_decrypt_key,
                                    valt_util_aes256_encrypt, valt_util_aes256_decrypt);
    }
    /* Appendix A.3: the 256-bit expansion, whose every fourth word past the
     * key is substituted without rotation. */
    const std::vector<uint8_t> key = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    valt_util_aes256_key schedule = {};
    ASSERT_EQ(valt_util_aes256_set_encrypt_key(key.data(), &schedule), VALT_OK);
    // Word 8 is the first one derived, right after the eight words of the key. Word 12 lies four
    // past that multiple of eight, where the substitution without rotation applies.
    EXPECT_EQ(schedule.words[8], 0x9ba35411u);
    EXPECT_EQ(schedule.words[12], 0xa8b09c1au);
    EXPECT_EQ(schedule.words[59], 0x706c631eu);
}

} // namespace
