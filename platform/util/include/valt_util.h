/* Self-contained text and checksum routines of the daemon: UTF-8 validation,
 * conversions between UTF-32, UTF-16 and UTF-8, a Latin-1 to UTF-8 copy,
 * CRC-32 (IEEE 802.3, reflected) and the AES block cipher for 128-bit and
 * 256-bit keys, one 16-byte block per call. */
#ifndef VALT_UTIL_H
#define VALT_UTIL_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "valt_vorn_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- UTF-8 validation ---------------------------------------------------- */

/* Checks text up to its first NUL or size bytes, whichever comes first.
 * 0 when legal (*first_bad = NULL); -500 when not, *first_bad then points at
 * the first byte of the first illegal sequence; -502 for a null text.
 * first_bad may be null when the position is not wanted. */
int valt_util_validate_utf8(const char *text, size_t size, const char **first_bad);

/* True when the sequence starting at position lies wholly before end and is
 * legal.  *length receives the sequence length its lead byte announces (1 to
 * 6) in any case; position must be before end. */
bool valt_util_utf8_next_is_legal(const uint8_t *position, const uint8_t *end, uint32_t *length);

/* True when the length bytes (the length the lead byte announces) form one
 * well-formed UTF-8 character: no overlong form, no surrogate, nothing above
 * U+10FFFF; lengths 0 and 5 and above are never legal. */
bool valt_util_utf8_sequence_is_legal(const uint8_t *sequence, uint32_t length);

/* ---- Unicode conversions ------------------------------------------------- */

/* Results of the conversions. */
#define VALT_UTIL_CONVERSION_OK 0
#define VALT_UTIL_SOURCE_EXHAUSTED 1 /* the source ends inside a character */
#define VALT_UTIL_TARGET_EXHAUSTED 2 /* no room for the next character */
#define VALT_UTIL_SOURCE_ILLEGAL 3

/* Flags of the conversions. */
#define VALT_UTIL_STRICT 0
#define VALT_UTIL_LENIENT 1 /* an illegal value is written as U+FFFD instead of stopping */

/* Each conversion reads from *source up to source_end and writes from *target
 * up to target_end, and leaves both positions where it stopped: on the
 * character that did not fit, that runs past the source end or that is
 * illegal.  A UTF-32 value above U+10FFFF is skipped in strict mode (the
 * conversion goes on and answers SOURCE_ILLEGAL at the end); an illegal UTF-8
 * sequence stops the conversion in both modes. */
int valt_util_utf32_to_utf16(const uint32_t **source, const uint32_t *source_end, uint16_t **target,
                             uint16_t *target_end, int flags);
int valt_util_utf16_to_utf32(const uint16_t **source, const uint16_t *source_end, uint32_t **target,
                             uint32_t *target_end, int flags);
int valt_util_utf16_to_utf8(const uint16_t **source, const uint16_t *source_end, uint8_t **target,
                            uint8_t *target_end, int flags);
int valt_util_utf8_to_utf16(const uint8_t **source, const uint8_t *source_end, uint16_t **target,
                            uint16_t *target_end, int flags);
int valt_util_utf32_to_utf8(const uint32_t **source, const uint32_t *source_end, uint8_t **target,
                            uint8_t *target_end, int flags);
int valt_util_utf8_to_utf32(const uint8_t **source, const uint8_t *source_end, uint32_t **target,
                            uint32_t *target_end, int flags);

/* Copies the NUL-terminated Latin-1 text into target as UTF-8, keeping the
 * target NUL-terminated after every character.  0; -502 null text or target;
 * -505 target_size 0 or the output does not fit (target then holds the
 * characters that fitted). */
int valt_util_latin1_to_utf8(const char *text, char *target, size_t target_size);

/* ---- CRC-32 -------------------------------------------------------------- */

/* Builds the table once; safe to call again and from several threads.  0. */
int valt_util_crc32_make_table(void);

/* Continues *crc over length bytes; a new CRC starts from 0 and updates chain.
 * 0; -503 before valt_util_crc32_make_table (*crc is then set to 0); -502 for
 * a null crc, or null data with a length. */
int valt_util_crc32_update(const void *data, size_t length, uint32_t *crc);

/* ---- AES ----------------------------------------------------------------- */

#define VALT_UTIL_AES_BLOCK_SIZE 16

typedef struct valt_util_aes128_key {
    uint32_t words[44]; /* 10 rounds */
} valt_util_aes128_key;

typedef struct valt_util_aes256_key {
    uint32_t words[60]; /* 14 rounds */
} valt_util_aes256_key;

/* Key schedules from 16 or 32 key bytes, for encryption or decryption.
 * 0; -502 for a null pointer. */
int valt_util_aes128_set_encrypt_key(const uint8_t key[16], valt_util_aes128_key *schedule);
int valt_util_aes128_set_decrypt_key(const uint8_t key[16], valt_util_aes128_key *schedule);
int valt_util_aes256_set_encrypt_key(const uint8_t key[32], valt_util_aes256_key *schedule);
int valt_util_aes256_set_decrypt_key(const uint8_t key[32], valt_util_aes256_key *schedule);

/* One 16-byte block with a schedule of the matching direction; input and
 * output may be the same block.  0; -502 for a null pointer. */
int valt_util_aes128_encrypt(const uint8_t input[16], uint8_t output[16], const valt_util_aes128_key *schedule);
int valt_util_aes128_decrypt(const uint8_t input[16], uint8_t output[16], const valt_util_aes128_key *schedule);
int valt_util_aes256_encrypt(const uint8_t input[16], uint8_t output[16], const valt_util_aes256_key *schedule);
int valt_util_aes256_decrypt(const uint8_t input[16], uint8_t output[16], const valt_util_aes256_key *schedule);

#ifdef __cplusplus
}
#endif

#endif
