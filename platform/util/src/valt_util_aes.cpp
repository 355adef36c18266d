/* AES block cipher (FIPS-197) for 128-bit and 256-bit keys in the
 * table-driven form: each round of a direction is four lookups per column in
 * four 256-word round tables, the last round uses the S-box alone.  The
 * tables are computed at compile time from the field arithmetic that defines
 * them.  Words hold the bytes of a column big-endian. */
#include <stddef.h>

#include <array>

#include "valt_util.h"

namespace {

using Table = std::array<uint32_t, 256>;
using ByteTable = std::array<uint8_t, 256>;

/* Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1. */
constexpr uint8_t times_x(uint8_t a) { return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0x00)); }

constexpr uint8_t multiply(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    for (; b != 0; b = static_cast<uint8_t>(b >> 1), a = times_x(a)) {
        if (b & 1) {
            product = static_cast<uint8_t>(product ^ a);
        }
    }
    return product;
}

constexpr uint8_t rotate_left(uint8_t b, int n) { return static_cast<uint8_t>((b << n) | (b >> (8 - n))); }

constexpr ByteTable make_sbox() {
    ByteTable box{};
    for (int x = 0; x < 256; ++x) {
        /* Multiplicative inverse as x^254 (0 stays 0), then the affine map. */
        uint8_t inverse = 1, power = static_cast<uint8_t>(x);
        for (int e = 254; e != 0; e >>= 1, power = multiply(power, power)) {
            if (e & 1) {
                inverse = multiply(inverse, power);
            }
        }
        box[x] = static_cast<uint8_t>(inverse ^ rotate_left(inverse, 1) ^ rotate_left(inverse, 2) ^
                                      rotate_left(inverse, 3) ^ rotate_left(inverse, 4) ^ 0x63);
    }
    return box;
}

constexpr ByteTable kSbox = make_sbox();

constexpr ByteTable make_inverse_sbox() {
    ByteTable box{};
    for (int x = 0; x < 256; ++x) {
        box[kSbox[x]] = static_cast<uint8_t>(x);
    }
    return box;
}

constexpr ByteTable kInverseSbox = make_inverse_sbox();

constexpr uint32_t word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    return static_cast<uint32_t>(b0) << 24 | static_cast<uint32_t>(b1) << 16 | static_cast<uint32_t>(b2) << 8 | b3;
}

constexpr uint32_t rotate_right(uint32_t w, int n) { return n == 0 ? w : (w >> n) | (w << (32 - n)); }

/* Round table `rotation` of a direction: the column that one substituted
 * byte contributes through (Inv)MixColumns, rotated for its row. */
constexpr Table make_round_table(const ByteTable &box, const uint8_t (&column)[4], int rotation) {
    Table table{};
    for (int x = 0; x < 256; ++x) {
        const uint8_t s = box[x];
        table[x] = rotate_right(word(multiply(s, column[0]), multiply(s, column[1]), multiply(s, column[2]),
                                     multiply(s, column[3])),
                                8 * rotation);
    }
    return table;
}

constexpr uint8_t kMixColumn[4] = {2, 1, 1, 3};
constexpr uint8_t kInverseMixColumn[4] = {14, 9, 13, 11};

constexpr std::array<Table, 4> kEncryptTables = {
    make_round_table(kSbox, kMixColumn, 0), make_round_table(kSbox, kMixColumn, 1),
    make_round_table(kSbox, kMixColumn, 2), make_round_table(kSbox, kMixColumn, 3)};
constexpr std::array<Table, 4> kDecryptTables = {
    make_round_table(kInverseSbox, kInverseMixColumn, 0), make_round_table(kInverseSbox, kInverseMixColumn, 1),
    make_round_table(kInverseSbox, kInverseMixColumn, 2), make_round_table(kInverseSbox, kInverseMixColumn, 3)};

constexpr uint8_t byte_of(uint32_t w, int row) { return static_cast<uint8_t>(w >> (24 - 8 * row)); }

uint32_t load(const uint8_t *bytes) { return word(bytes[0], bytes[1], bytes[2], bytes[3]); }

void store(uint32_t w, uint8_t *bytes) {
    for (int row = 0; row < 4; ++row) {
        bytes[row] = byte_of(w, row);
    }
}

uint32_t substitute(uint32_t w) {
    return word(kSbox[byte_of(w, 0)], kSbox[byte_of(w, 1)], kSbox[byte_of(w, 2)], kSbox[byte_of(w, 3)]);
}

/* Key expansion for a key of key_words words into a schedule of Words words. */
template <size_t Words>
void expand_key(const uint8_t *key, size_t key_words, uint32_t (&w)[Words]) {
    for (size_t i = 0; i < key_words; ++i) {
        w[i] = load(key + 4 * i);
    }
    uint8_t round_constant = 1;
    for (size_t i = key_words; i < Words; ++i) {
        uint32_t temp = w[i - 1];
        if (i % key_words == 0) {
            temp = substitute(rotate_right(temp, 24)) ^ static_cast<uint32_t>(round_constant) << 24;
            round_constant = times_x(round_constant);
        } else if (key_words > 6 && i % key_words == 4) {
            temp = substitute(temp);
        }
        w[i] = w[i - key_words] ^ temp;
    }
}

/* The schedule of the equivalent inverse cipher: round keys in reverse order,
 * InvMixColumns applied to all but the first and the last. */
template <size_t Words>
void invert_key(uint32_t (&w)[Words]) {
    constexpr size_t rounds = Words / 4 - 1;
    for (size_t low = 0, high = Words - 4; low < high; low += 4, high -= 4) {
        for (size_t j = 0; j < 4; ++j) {
            const uint32_t swap = w[low + j];
            w[low + j] = w[high + j];
            w[high + j] = swap;
        }
    }
    for (size_t i = 4; i < 4 * rounds; ++i) {
        uint32_t mixed = 0;
        for (int row = 0; row < 4; ++row) {
            mixed ^= kDecryptTables[row][kSbox[byte_of(w[i], row)]];
        }
        w[i] = mixed;
    }
}

/* One block.  Row r of output column j comes from input column j + r * step
 * (step 1 for ShiftRows, 3 for InvShiftRows). */
template <size_t Words>
void crypt_block(const uint8_t *input, uint8_t *output, const uint32_t (&w)[Words],
                 const std::array<Table, 4> &tables, const ByteTable &last_box, size_t step) {
    constexpr size_t rounds = Words / 4 - 1;
    uint32_t state[4];
    for (size_t j = 0; j < 4; ++j) {
        state[j] = load(input + 4 * j) ^ w[j];
    }
    for (size_t round = 1; round <= rounds; ++round) {
        uint32_t next[4];
        for (size_t j = 0; j < 4; ++j) {
            uint32_t column = w[4 * round + j];
            for (int row = 0; row < 4; ++row) {
                const uint8_t b = byte_of(state[(j + row * step) % 4], row);
                column ^= round < rounds ? tables[row][b] : static_cast<uint32_t>(last_box[b]) << (24 - 8 * row);
            }
            next[j] = column;
        }
        for (size_t j = 0; j < 4; ++j) {
            state[j] = next[j];
        }
    }
    for (size_t j = 0; j < 4; ++j) {
        store(state[j], output + 4 * j);
    }
}

template <typename Key>
int set_key(const uint8_t *key, Key *schedule, size_t key_words, bool decrypt) {
    if (key == nullptr || schedule == nullptr) {
        return VALT_ERR_NULL;
    }
    expand_key(key, key_words, schedule->words);
    if (decrypt) {
        invert_key(schedule->words);
    }
    return VALT_OK;
}

template <typename Key>
int crypt(const uint8_t *input, uint8_t *output, const Key *schedule, bool decrypt) {
    if (input == nullptr || output == nullptr || schedule == nullptr) {
        return VALT_ERR_NULL;
    }
    if (decrypt) {
        crypt_block(input, output, schedule->words, kDecryptTables, kInverseSbox, 3);
    } else {
        crypt_block(input, output, schedule->words, kEncryptTables, kSbox, 1);
    }
    return VALT_OK;
}

} // namespace

int valt_util_aes128_set_encrypt_key(const uint8_t key[16], valt_util_aes128_key *schedule) {
    return set_key(key, schedule, 4, false);
}

int valt_util_aes128_set_decrypt_key(const uint8_t key[16], valt_util_aes128_key *schedule) {
    return set_key(key, schedule, 4, true);
}

int valt_util_aes256_set_encrypt_key(const uint8_t key[32], valt_util_aes256_key *schedule) {
    return set_key(key, schedule, 8, false);
}

int valt_util_aes256_set_decrypt_key(const uint8_t key[32], valt_util_aes256_key *schedule) {
    return set_key(key, schedule, 8, true);
}

int valt_util_aes128_encrypt(const uint8_t input[16], uint8_t output[16], const valt_util_aes128_key *schedule) {
    return crypt(input, output, schedule, false);
}

int valt_util_aes128_decrypt(const uint8_t input[16], uint8_t output[16], const valt_util_aes128_key *schedule) {
    return crypt(input, output, schedule, true);
}

int valt_util_aes256_encrypt(const uint8_t input[16], uint8_t output[16], const valt_util_aes256_key *schedule) {
    return crypt(input, output, schedule, false);
}

int valt_util_aes256_decrypt(const uint8_t input[16], uint8_t output[16], const valt_util_aes256_key *schedule) {
    return crypt(input, output, schedule, true);
}
