/* UTF-8 validation, the conversions between UTF-32, UTF-16 and UTF-8, and the
 * Latin-1 copy.  Every conversion is one loop: read one character from the
 * source form, decide what an illegal one becomes, write it in the target
 * form if it fits. */
#include "valt_util.h"

namespace {

constexpr uint32_t kReplacement = 0xFFFD;
constexpr uint32_t kLastScalar = 0x10FFFF;

bool is_high_surrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

/* Sequence length announced by a UTF-8 lead byte; 5 and 6 are never legal. */
uint32_t utf8_length(uint8_t lead) {
    // A continuation byte (0x80 to 0xBF) is given length 1, so it gets past the callers' length
    // checks and is refused by the lead test in valt_util_utf8_sequence_is_legal.
    return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : lead < 0xFC ? 5 : 6;
}

enum class Kind {
    ok,
    source_ends,   /* the character runs past the source end */
    bad_sequence,  /* illegal UTF-8: always stops */
    bad_value,     /* unpaired surrogate: stops in strict mode, else U+FFFD */
    out_of_range,  /* above U+10FFFF: skipped in strict mode, else U+FFFD */
};

struct Character {
    Kind kind;
    uint32_t value;
    size_t units; /* source units the character takes */
};

// The read_one overloads are picked by the source pointer type and read source[0] unchecked, so
// the caller must have at least one unit left. A UTF-32 character is one unit, which is why this
// one ignores the end.
Character read_one(const uint32_t *source, const uint32_t *) {
    const uint32_t c = *source;
    if (c > kLastScalar) {
        return {Kind::out_of_range, c, 1};
    }
    return {is_high_surrogate(c) || is_low_surrogate(c) ? Kind::bad_value : Kind::ok, c, 1};
}

Character read_one(const uint16_t *source, const uint16_t *end) {
    const uint32_t c = source[0];
    if (is_high_surrogate(c)) {
        // A high surrogate in the last unit may be half of a pair continued in the next buffer, so
        // it counts as a cut character in both modes, not as an unpaired one.
        if (end - source < 2) {
            return {Kind::source_ends, c, 1};
        }
        const uint32_t low = source[1];
        if (is_low_surrogate(low)) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            return {Kind::ok, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00), 2};
        }
        // Takes one unit only, so the unit after the lone surrogate is read again by itself: D800
        // 0041 in lenient mode becomes U+FFFD and then 'A'.
        return {Kind::bad_value, c, 1};
    }
    return {is_low_surrogate(c) ? Kind::bad_value : Kind::ok, c, 1};
}

Character read_one(const uint8_t *source, const uint8_t *end) {
    const uint32_t length = utf8_length(source[0]);
    // Must come before the legality test, which reads all announced bytes. As a result F8 88 at
    // the end of the source is reported as cut off, although no five-byte form is legal.
    if (length > static_cast<size_t>(end - source)) {
        return {Kind::source_ends, 0, length};
    }
    if (!valt_util_utf8_sequence_is_legal(source, length)) {
        return {Kind::bad_sequence, 0, length};
    }
    // The shift leaves the payload bits of the lead: for length 3 the mask is 0x0F, and E2 82 AC
    // builds up as 0x2, 0x82, 0x20AC. Length 1 is kept apart because its mask would be 0x3F and
    // turn 'A' (0x41) into 0x01.
    uint32_t c = length == 1 ? source[0] : source[0] & (0x7Fu >> length);
    for (uint32_t i = 1; i < length; ++i) {
        c = (c << 6) | (source[i] & 0x3Fu);
    }
    return {Kind::ok, c, length};
}

/* Target units a legal scalar value needs, and its writing. */
size_t units_for(uint32_t, const uint32_t *) { return 1; }
// The pointer argument only selects the overload; it is not read.
size_t units_for(uint32_t c, const uint16_t *) { return c >= 0x10000 ? 2 : 1; }
size_t units_for(uint32_t c, const uint8_t *) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

void write_one(uint32_t c, uint32_t *target) { *target = c; }

void write_one(uint32_t c, uint16_t *target) {
    if (c < 0x10000) {
        target[0] = static_cast<uint16_t>(c);
        return;
    }
    // The 20 bits left after the subtraction are split in two: 0x1F600 becomes 0xF600, whose upper
    // ten bits 0x3D give D83D and lower ten bits 0x200 give DE00.
    c -= 0x10000;
    target[0] = static_cast<uint16_t>(0xD800 + (c >> 10));
    target[1] = static_cast<uint16_t>(0xDC00 + (c & 0x3FF));
}

void write_one(uint32_t c, uint8_t *target) {
    // Indexed by sequence length, 1 to 4; entry 0 is only padding.
    static constexpr uint8_t lead_marks[] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
    const size_t length = units_for(c, target);
    // Filled from the back, six bits at a time, so that c ends up holding just the lead's bits:
    // 0x20AC writes AC, then 82, and the remaining 2 joins 0xE0 as E2.
    for (size_t i = length - 1; i > 0; --i) {
        target[i] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        c >>= 6;
    }
    target[0] = static_cast<uint8_t>(lead_marks[length] | c);
}

template <typename Source, typename Target>
int convert(const Source **source, const Source *source_end, Target **target, Target *target_end,
            int flags) {
    // Works on copies and stores both positions on every exit, so after a stop the caller finds
    // *source at the character that was not converted and *target just past the last complete one.
    const Source *in = *source;
    Target *out = *target;
    int result = VALT_UTIL_CONVERSION_OK;
    while (in < source_end) {
        const Character character = read_one(in, source_end);
        if (character.kind == Kind::source_ends) {
            result = VALT_UTIL_SOURCE_EXHAUSTED;
            break;
        }
        if (character.kind == Kind::bad_sequence) {
            result = VALT_UTIL_SOURCE_ILLEGAL;
            break;
        }
        uint32_t value = character.value;
        if (character.kind != Kind::ok) {
            if (flags == VALT_UTIL_STRICT) {
                // The result outlives the skip: strict UTF-32 input 0x110000, 0x41 writes 'A',
                // consumes both units and still returns VALT_UTIL_SOURCE_ILLEGAL. A later stop in
                // the same call replaces it with its own result.
                result = VALT_UTIL_SOURCE_ILLEGAL;
                if (character.kind != Kind::out_of_range) {
                    break;
                }
                in += character.units;
                continue;
            }
            value = kReplacement;
        }
        const size_t units = units_for(value, out);
        // Tested before either position moves, so a surrogate pair or a multibyte sequence is
        // written whole or not at all.
        if (static_cast<size_t>(target_end - out) < units) {
            result = VALT_UTIL_TARGET_EXHAUSTED;
            break;
        }
        write_one(value, out);
        out += units;
        in += character.units;
    }
    *source = in;
    *target = out;
    return result;
}

} // namespace

// Takes the length as given and does not compare it with the lead byte; the callers here get it
// from utf8_length. The caller must also make sure that this many bytes can be read.
bool valt_util_utf8_sequence_is_legal(const uint8_t *sequence, uint32_t length) {
    if (sequence == nullptr || length < 1 || length > 4) {
        return false;
    }
    // Starts at the third byte, because the range of the second depends on the lead and is tested
    // below.
    for (uint32_t i = 2; i < length; ++i) {
        if (sequence[i] < 0x80 || sequence[i] > 0xBF) {
            return false;
        }
    }
    const uint8_t lead = sequence[0];
    if (length >= 2) {
        /* The second byte's range rules out overlong forms (E0, F0),
         * surrogates (ED) and values above U+10FFFF (F4). */
        uint8_t low = 0x80, high = 0xBF;
        switch (lead) {
        case 0xE0: low = 0xA0; break;
        case 0xED: high = 0x9F; break;
        case 0xF0: low = 0x90; break;
        case 0xF4: high = 0x8F; break;
        default: break;
        }
        if (sequence[1] < low || sequence[1] > high) {
            return false;
        }
    }
    // 80 to BF are continuation bytes, C0 and C1 could only start overlong forms of ASCII, and
    // leads from F5 up would exceed U+10FFFF. For length 1 this is the only test.
    return !(lead >= 0x80 && lead <= 0xC1) && lead <= 0xF4;
}

bool valt_util_utf8_next_is_legal(const uint8_t *position, const uint8_t *end, uint32_t *length) {
    if (position == nullptr || end <= position) {
        if (length != nullptr) {
            *length = 0;
        }
        return false;
    }
    const uint32_t announced = utf8_length(*position);
    // Stored before the verdict, so the caller learns the announced length of an illegal or cut
    // sequence too; empty input reports 0.
    if (length != nullptr) {
        *length = announced;
    }
    return announced <= static_cast<size_t>(end - position) &&
           valt_util_utf8_sequence_is_legal(position, announced);
}

int valt_util_validate_utf8(const char *text, size_t size, const char **first_bad) {
    if (first_bad != nullptr) {
        *first_bad = nullptr;
    }
    if (text == nullptr) {
        return VALT_ERR_NULL;
    }
    const uint8_t *position = reinterpret_cast<const uint8_t *>(text);
    const uint8_t *const end = position + size;
    // Ends at the first NUL or at size, whichever comes first, and what follows a NUL is not
    // examined. A NUL inside a sequence is no end: C3 00 fails at the C3, since 00 is no
    // continuation byte.
    while (position < end && *position != 0) {
        uint32_t length = 0;
        if (!valt_util_utf8_next_is_legal(position, end, &length)) {
            if (first_bad != nullptr) {
                *first_bad = reinterpret_cast<const char *>(position);
            }
            return VALT_ERR_FAILURE;
        }
        position += length;
    }
    return VALT_OK;
}

int valt_util_utf32_to_utf16(const uint32_t **source, const uint32_t *source_end, uint16_t **target,
                             uint16_t *target_end, int flags) {
    return convert(source, source_end, target, target_end, flags);
}

int valt_util_utf16_to_utf32(const uint16_t **source, const uint16_t *source_end, uint32_t **target,
                             uint32_t *target_end, int flags) {
    return convert(source, source_end, target, target_end, flags);
}

int valt_util_utf16_to_utf8(const uint16_t **source, const uint16_t *source_end, uint8_t **target,
                            uint8_t *target_end, int flags) {
    return convert(source, source_end, target, target_end, flags);
}

int valt_util_utf8_to_utf16(const uint8_t **source, const uint8_t *source_end, uint16_t **target,
                            uint16_t *target_end, int flags) {
    return convert(source, source_end, target, target_end, flags);
}

int valt_util_utf32_to_utf8(const uint32_t **source, const uint32_t *source_end, uint8_t **target,
                            uint8_t *target_end, int flags) {
    return convert(source, source_end, target, target_end, flags);
}

int valt_util_utf8_to_utf32(const uint8_t **source, const uint8_t *source_end, uint32_t **target,
                            uint32_t *target_end, int flags) {
    return convert(source, source_end, target, target_end, flags);
}

int valt_util_latin1_to_utf8(const char *text, char *target, size_t target_size) {
    if (text == nullptr || target == nullptr) {
        return VALT_ERR_NULL;
    }
    // Has to precede the first terminator, which already needs one byte.
    if (target_size == 0) {
        return VALT_ERR_NO_ROOM;
    }
    uint8_t *const out = reinterpret_cast<uint8_t *>(target);
    size_t used = 0;
    out[0] = 0;
    for (const uint8_t *in = reinterpret_cast<const uint8_t *>(text); *in != 0; ++in) {
        // A Latin-1 byte is its own scalar value, so units_for and write_one apply directly and
        // give one byte below 0x80, two from there on.
        const size_t units = units_for(*in, out);
        // The extra 1 keeps room for the terminator. With "a\xE9" and size 3, the second character
        // needs 1 + 2 + 1 = 4, so the call fails and leaves "a", terminated by the previous round.
        if (used + units + 1 > target_size) {
            return VALT_ERR_NO_ROOM;
        }
        write_one(*in, out + used);
        used += units;
        out[used] = 0;
    }
    return VALT_OK;
}
