/*
 * Tests UTF-8 validation, the Latin-1 copy and the six conversions between UTF-32, UTF-16 and
 * UTF-8. Most tests walk a table of byte strings or code units with the expected status, position
 * and output. The conversion tests hold units of any width as 32-bit numbers; run picks the
 * function for a direction, and run_typed narrows the input, calls it and widens the output again,
 * so one table serves all directions. Guard values behind the output buffers reveal writes past
 * the given size, and preset values in output arguments reveal results that were not stored.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "valt_util.h"

using namespace std::string_literals;

namespace {

// Negative, so it cannot be mistaken for an offset; offset 0 is a real failure position.
constexpr long kLegal = -1;

/* The text sits in a 256-byte field of NULs, with a byte after the NUL that
 * must never be looked at. */
std::string field(const std::string &text) {
    // A text of up to 254 bytes leaves at least one NUL in front of the final FF. Validation that
    // ran on past the NUL would fail on that byte, since FF is not a legal lead.
    std::string bytes(256, '\0');
    bytes.replace(0, text.size(), text);
    bytes[255] = '\xFF';
    return bytes;
}

TEST(Utf8Validation, EdgeCases) {
    struct {
        const char *what;
        // A std::string built with the s suffix keeps embedded NULs, so "\xC3\x00" really has two
        // bytes.
        std::string bytes;
        long first_bad; /* offset, or kLegal */
        // Set only where the size must be smaller than the data: "xy\xC3\xA9" with size 3 cuts the
        // last sequence, although its second byte is there in memory.
        size_t size;    /* 0: the whole of bytes */
    } const cases[] = {
        {"text in a NUL-filled field", field("abc"), kLegal, 0},
        {"empty", ""s, kLegal, 0},
        {"no NUL: the whole size", "abc"s, kLegal, 0},
        {"characters of every length", "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9D\x84\x9E"s, kLegal, 0},
        {"first and last of each range",
         "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"s,
         kLegal, 0},
        {"overlong NUL", "\xC0\x80"s, 0, 0},
        {"overlong two-byte", "\xC1\xBF"s, 0, 0},
        {"overlong three-byte", "\xE0\x9F\xBF"s, 0, 0},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF"s, 0, 0},
        {"surrogate", "ab\xED\xA0\x80"s, 2, 0},
        {"above U+10FFFF", "\xF4\x90\x80\x80"s, 0, 0},
        {"lead above F4", "\xF5\x80\x80\x80"s, 0, 0},
        {"five-byte sequence", "\xF8\x88\x80\x80\x80"s, 0, 0},
        {"six-byte sequence", "\xFC\x84\x80\x80\x80\x80"s, 0, 0},
        {"two-byte lead as the last byte of the field", std::string(255, 'x') + "\xC3", 255, 0},
        {"sequence running past the size", "xy\xC3\xA9"s, 2, 3},
        {"stray continuation byte", "a\x80"s, 1, 0},
        {"stray last continuation byte", "\xBF"s, 0, 0},
        {"bad second byte", "\xE2\x28\xA1"s, 0, 0},
        {"bad third byte", "\xE2\x82\x41"s, 0, 0},
        {"bad fourth byte", "\xF0\x9F\x98\xC0"s, 0, 0},
        {"NUL inside a sequence", "\xC3\x00"s, 0, 0},
        {"ASCII second byte after ED", "\xED\x41\x80"s, 0, 0},
        {"ASCII second byte after F4", "\xF4\x7F\x80\x80"s, 0, 0},
        {"legal text then a bad byte", "ok \xC3\xA9 \xFF"s, 6, 0},
    };
    for (const auto &c : cases) {
        const size_t size = c.size != 0 ? c.size : c.bytes.size();
        // Preset to a non-null pointer, so the legal rows prove that success stores nullptr
        // instead of leaving the argument alone.
        const char *first_bad = "untouched";
        const int rc = valt_util_validate_utf8(c.bytes.data(), size, &first_bad);
        if (c.first_bad == kLegal) {
            EXPECT_EQ(rc, VALT_OK) << c.what;
            EXPECT_EQ(first_bad, nullptr) << c.what;
        } else {
            EXPECT_EQ(rc, VALT_ERR_FAILURE) << c.what;
            // Compares addresses: the reported position is the lead of the bad sequence, not the
            // byte that breaks it. "\xE2\x82\x41" is therefore expected at 0, not 2.
            EXPECT_EQ(first_bad, c.bytes.data() + c.first_bad) << c.what;
        }
    }
    const char *first_bad = "untouched";
    EXPECT_EQ(valt_util_validate_utf8(nullptr, 4, &first_bad), VALT_ERR_NULL);
    EXPECT_EQ(first_bad, nullptr);
    // The position argument is optional, and the verdict is the same without it.
    EXPECT_EQ(valt_util_validate_utf8("\xC0\x80", 2, nullptr), VALT_ERR_FAILURE);
}

TEST(Utf8Validation, NextSequenceReportsTheAnnouncedLength) {
    struct {
        std::string bytes;
        uint32_t length;
        bool legal;
    } const cases[] = {
        {"A"s, 1, true},          {"\x80"s, 1, false},        {"\xC3\xA9"s, 2, true},
        {"\xC3"s, 2, false},      {"\xE2\x82\xAC"s, 3, true}, {"\xE2\x82"s, 3, false},
        {"\xF0\x9F\x98\x80"s, 4, true}, {"\xF8\x88\x80\x80\x80"s, 5, false},
        {"\xFC\x84\x80\x80\x80\x80"s, 6, false},
    };
    for (const auto &c : cases) {
        const uint8_t *position = reinterpret_cast<const uint8_t *>(c.bytes.data());
        // Matches no expected length, so a length that was not stored would show up. The illegal
        // rows need it too, such as a lone C3, which must still report 2.
        uint32_t length = 99;
        EXPECT_EQ(valt_util_utf8_next_is_legal(position, position + c.bytes.size(), &length), c.legal)
            << c.length;
        EXPECT_EQ(length, c.length);
    }
    const uint8_t ascii[] = {'a', 'b', 'c', 'd', 'e', 'f'};
    // 0, 5 and 6 are outside the accepted lengths, while 2 is refused because 'b' is not a
    // continuation byte.
    for (uint32_t length : {0u, 2u, 5u, 6u}) {
        EXPECT_FALSE(valt_util_utf8_sequence_is_legal(ascii, length)) << length;
    }
    EXPECT_TRUE(valt_util_utf8_sequence_is_legal(ascii, 1));
}

TEST(Latin1ToUtf8, CopiesWhatFitsAndStaysTerminated) {
    struct {
        std::string text;
        // The size passed to the call, terminator included: "a" needs 2 and "\xE9" needs 3, as it
        // grows to two bytes.
        size_t size;
        int expected;
        std::string output;
    } const cases[] = {
        {"caf\xE9"s, 16, VALT_OK, "caf\xC3\xA9"s},
        {"\x7F\x80\xFF"s, 16, VALT_OK, "\x7F\xC2\x80\xC3\xBF"s},
        {""s, 1, VALT_OK, ""s},
        {"a"s, 2, VALT_OK, "a"s},
        {"ab"s, 2, VALT_ERR_NO_ROOM, "a"s},
        {"\xE9"s, 2, VALT_ERR_NO_ROOM, ""s},
        {"\xE9"s, 3, VALT_OK, "\xC3\xA9"s},
        {"a\xE9"s, 3, VALT_ERR_NO_ROOM, "a"s},
    };
    for (const auto &c : cases) {
        // One byte more than the call is told about; it must still be '#' afterwards.
        std::string target(c.size + 1, '#');
        EXPECT_EQ(valt_util_latin1_to_utf8(c.text.c_str(), &target[0], c.size), c.expected) << c.text;
        // Reads up to the first NUL, so the failing rows also check that the part that fitted is
        // terminated.
        EXPECT_EQ(std::string(target.c_str()), c.output) << c.text;
        EXPECT_EQ(target[c.size], '#') << "written past the size: " << c.text;
    }
    // With size 0 there is no room even for the terminator, so the first byte must stay as it was.
    char target[4] = "##";
    EXPECT_EQ(valt_util_latin1_to_utf8("x", target, 0), VALT_ERR_NO_ROOM);
    EXPECT_EQ(target[0], '#');
    EXPECT_EQ(valt_util_latin1_to_utf8(nullptr, target, 4), VALT_ERR_NULL);
    EXPECT_EQ(valt_util_latin1_to_utf8("x", nullptr, 4), VALT_ERR_NULL);
}

/* The conversions, driven through one table with every code unit held as a
 * 32-bit number. */
enum class Conversion { u32_u16, u32_u8, u16_u32, u16_u8, u8_u16, u8_u32 };

using Units = std::vector<uint32_t>;

// What one conversion did, counted in units and not in characters: consumed is the distance the
// source pointer moved, and output holds the units written before the target pointer.
struct Outcome {
    int result;
    size_t consumed;
    Units output;
};

// Source and Target are named by the caller, while the function's type is deduced. The input is
// narrowed to Source, so its numbers must fit that width to arrive unchanged.
template <typename Source, typename Target, typename Function>
Outcome run_typed(Function function, const Units &input, size_t room, int flags) {
    const std::vector<Source> source(input.begin(), input.end());
    // The cast cuts the pattern to the unit width: 0xA5 for bytes, 0xA5A5 for 16-bit units.
    constexpr Target kUnwritten = static_cast<Target>(0xA5A5A5A5u);
    // The extra element lies exactly at the target end handed to the function, so a write one unit
    // too far changes it.
    std::vector<Target> target(room + 1, kUnwritten);
    // The function moves these two pointers; their final positions give consumed and the length of
    // the output.
    const Source *in = source.data();
    Target *out = target.data();
    const int result = function(&in, source.data() + source.size(), &out, target.data() + room, flags);
    EXPECT_EQ(target[room], kUnwritten) << "written past the target end";
    return {result, static_cast<size_t>(in - source.data()), Units(target.data(), out)};
}

Outcome run(Conversion conversion, const Units &input, size_t room, int flags) {
    switch (conversion) {
    case Conversion::u32_u16:
        return run_typed<uint32_t, uint16_t>(valt_util_utf32_to_utf16, input, room, flags);
    case Conversion::u32_u8:
        return run_typed<uint32_t, uint8_t>(valt_util_utf32_to_utf8, input, room, flags);
    case Conversion::u16_u32:
        return run_typed<uint16_t, uint32_t>(valt_util_utf16_to_utf32, input, room, flags);
    case Conversion::u16_u8:
        return run_typed<uint16_t, uint8_t>(valt_util_utf16_to_utf8, input, room, flags);
    case Conversion::u8_u16:
        return run_typed<uint8_t, uint16_t>(valt_util_utf8_to_utf16, input, room, flags);
    case Conversion::u8_u32:
        return run_typed<uint8_t, uint32_t>(valt_util_utf8_to_utf32, input, room, flags);
    }
    // Reached by no enumerator, as each case returns; it gives the function a value on the
    // remaining path.
    return {};
}

/* One text in the three forms: the ends of every UTF-8 length and UTF-16
 * surrogate pairs. */
const Units kText32 = {0x41, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
// The last three characters of kText32 take a pair each, so 12 characters become 15 units: 0x10000
// is D800 DC00, 0x1F600 is D83D DE00 and 0x10FFFF is DBFF DFFF.
const Units kText16 = {0x0041, 0x007F, 0x0080, 0x07FF, 0x0800, 0xD7FF, 0xE000, 0xFFFD,
                       0xFFFF, 0xD800, 0xDC00, 0xD83D, 0xDE00, 0xDBFF, 0xDFFF};
// The same 12 characters in 33 bytes: two of one byte, two of two, five of three and three of
// four. 0xD7FF and 0xE000 sit on either side of the surrogates, as ED 9F BF and EE 80 80.
const Units kText8 = {0x41, 0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xED, 0x9F, 0xBF, 0xEE, 0x80, 0x80,
                      0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBF, 0xF0, 0x90, 0x80, 0x80, 0xF0, 0x9F, 0x98, 0x80,
                      0xF4, 0x8F, 0xBF, 0xBF};

TEST(UnicodeConversion, EveryDirectionConvertsTheWholeText) {
    struct {
        Conversion conversion;
        const Units &from, &to;
    } const cases[] = {
        {Conversion::u32_u16, kText32, kText16}, {Conversion::u32_u8, kText32, kText8},
        {Conversion::u16_u32, kText16, kText32}, {Conversion::u16_u8, kText16, kText8},
        {Conversion::u8_u16, kText8, kText16},   {Conversion::u8_u32, kText8, kText32},
    };
    for (const auto &c : cases) {
        // Legal text must come out the same in both modes, since the flags matter only for illegal
        // values.
        for (int flags : {VALT_UTIL_STRICT, VALT_UTIL_LENIENT}) {
            // The room is exactly the expected length, so the last character has to be accepted
            // when it just fills the target.
            const Outcome outcome = run(c.conversion, c.from, c.to.size(), flags);
            EXPECT_EQ(outcome.result, VALT_UTIL_CONVERSION_OK) << static_cast<int>(c.conversion);
            EXPECT_EQ(outcome.consumed, c.from.size()) << static_cast<int>(c.conversion);
            EXPECT_EQ(outcome.output, c.to) << static_cast<int>(c.conversion);
        }
    }
}

TEST(UnicodeConversion, IllegalInputAndExhaustion) {
    constexpr int S = VALT_UTIL_STRICT, L = VALT_UTIL_LENIENT;
    constexpr int ok = VALT_UTIL_CONVERSION_OK, source_ends = VALT_UTIL_SOURCE_EXHAUSTED,
                  no_room = VALT_UTIL_TARGET_EXHAUSTED, illegal = VALT_UTIL_SOURCE_ILLEGAL;
    // U+FFFD in UTF-8, three bytes for a single replaced unit; this is why the replacement can
    // itself run out of room.
    const Units fffd8 = {0xEF, 0xBF, 0xBD};
    struct {
        const char *what;
        Conversion conversion;
        Units input;
        // Target size in units. The no_room rows set it just short of what the next character
        // needs, for instance 2 for 0x41 and a surrogate pair, where one free unit is left and two
        // are needed.
        size_t room;
        int flags;
        int result;
        // Where the conversion stopped, which is the index of the offending character when it
        // stops there. Skipped and replaced values count as consumed: 0x110000, 0x41 gives 2 in
        // both modes, but a strict stop at the surrogate in 0x41, 0xD800, 0x42 gives 1.
        size_t consumed;
        // Whatever was converted before a stop is kept, so the failing rows expect it too.
        Units output;
    } const cases[] = {
        {"32>16 surrogate, strict", Conversion::u32_u16, {0x41, 0xD800, 0x42}, 8, S, illegal, 1, {0x41}},
        {"32>16 surrogate, lenient", Conversion::u32_u16, {0x41, 0xD800, 0x42}, 8, L, ok, 3, {0x41, 0xFFFD, 0x42}},
        {"32>16 above U+10FFFF, strict, skipped", Conversion::u32_u16, {0x110000, 0x41}, 8, S, illegal, 2, {0x41}},
        {"32>16 above U+10FFFF, lenient", Conversion::u32_u16, {0x110000, 0x41}, 8, L, ok, 2, {0xFFFD, 0x41}},
        {"32>8 above U+10FFFF, strict, skipped", Conversion::u32_u8, {0xFFFFFFFF, 0x41}, 8, S, illegal, 2, {0x41}},
        {"32>8 above U+10FFFF, lenient", Conversion::u32_u8, {0xFFFFFFFF, 0x41}, 8, L, ok, 2, {0xEF, 0xBF, 0xBD, 0x41}},
        {"32>8 surrogate, strict", Conversion::u32_u8, {0xDFFF}, 8, S, illegal, 0, {}},
        {"32>8 surrogate, lenient", Conversion::u32_u8, {0xDFFF}, 8, L, ok, 1, fffd8},
        {"16>32 lone low surrogate, strict", Conversion::u16_u32, {0x41, 0xDC00, 0x42}, 8, S, illegal, 1, {0x41}},
        {"16>32 lone low surrogate, lenient", Conversion::u16_u32, {0x41, 0xDC00, 0x42}, 8, L, ok, 3, {0x41, 0xFFFD, 0x42}},
        {"16>8 high surrogate without low, strict", Conversion::u16_u8, {0xD800, 0x41}, 8, S, illegal, 0, {}},
        {"16>8 high surrogate without low, lenient", Conversion::u16_u8, {0xD800, 0x41}, 8, L, ok, 2, {0xEF, 0xBF, 0xBD, 0x41}},
        {"16>32 high surrogate at the end, strict", Conversion::u16_u32, {0x41, 0xD83D}, 8, S, source_ends, 1, {0x41}},
        {"16>32 high surrogate at the end, lenient", Conversion::u16_u32, {0x41, 0xD83D}, 8, L, source_ends, 1, {0x41}},
        {"8>32 overlong, strict", Conversion::u8_u32, {0x41, 0xC0, 0x80}, 8, S, illegal, 1, {0x41}},
        {"8>32 overlong, lenient stops too", Conversion::u8_u32, {0x41, 0xC0, 0x80}, 8, L, illegal, 1, {0x41}},
        {"8>16 surrogate, lenient stops too", Conversion::u8_u16, {0xED, 0xA0, 0x80}, 8, L, illegal, 0, {}},
        {"8>32 five-byte sequence", Conversion::u8_u32, {0xF8, 0x88, 0x80, 0x80, 0x80}, 8, L, illegal, 0, {}},
        {"8>16 sequence cut by the end", Conversion::u8_u16, {0x41, 0xE2, 0x82}, 8, S, source_ends, 1, {0x41}},
        {"8>16 five-byte lead cut by the end", Conversion::u8_u16, {0xF8, 0x88}, 8, L, source_ends, 0, {}},
        {"32>16 pair does not fit", Conversion::u32_u16, {0x41, 0x1F600}, 2, S, no_room, 1, {0x41}},
        {"32>16 no room at all", Conversion::u32_u16, {0x41}, 0, S, no_room, 0, {}},
        {"8>16 no room for the second", Conversion::u8_u16, {0x61, 0xE2, 0x82, 0xAC}, 1, S, no_room, 1, {0x61}},
        {"8>32 after a four-byte character", Conversion::u8_u32, {0xF0, 0x9F, 0x98, 0x80, 0x41}, 1, S, no_room, 4, {0x1F600}},
        {"16>8 three bytes into two", Conversion::u16_u8, {0x20AC}, 2, S, no_room, 0, {}},
        {"16>32 after a pair", Conversion::u16_u32, {0xD83D, 0xDE00, 0x41}, 1, S, no_room, 2, {0x1F600}},
        {"32>8 four bytes into three", Conversion::u32_u8, {0x1F600}, 3, S, no_room, 0, {}},
        {"16>8 replacement does not fit", Conversion::u16_u8, {0xDC00}, 2, L, no_room, 0, {}},
    };
    for (const auto &c : cases) {
        const Outcome outcome = run(c.conversion, c.input, c.room, c.flags);
        EXPECT_EQ(outcome.result, c.result) << c.what;
        EXPECT_EQ(outcome.consumed, c.consumed) << c.what;
        EXPECT_EQ(outcome.output, c.output) << c.what;
    }
}

/* Every scalar value but NUL survives 32 > 8 > 16 > 32 and is legal UTF-8. */
TEST(UnicodeConversion, RoundTripOfEveryScalarValue) {
    Units all;
    // Starts at 1 because validation at the end of the test stops at a NUL and would leave the
    // rest of the text unexamined.
    for (uint32_t c = 1; c <= 0x10FFFF; ++c) {
        // Surrogates are not scalar values, and a strict conversion would stop at the first one.
        if (c < 0xD800 || c > 0xDFFF) {
            all.push_back(c);
        }
    }
    // The rooms are upper bounds, four bytes and then two 16-bit units per character. The way back
    // to UTF-32 gets exactly one unit per character.
    const Outcome utf8 = run(Conversion::u32_u8, all, all.size() * 4, VALT_UTIL_STRICT);
    // Fatal, because the next step takes this output as its input and would only report follow-on
    // failures.
    ASSERT_EQ(utf8.result, VALT_UTIL_CONVERSION_OK);
    const Outcome utf16 = run(Conversion::u8_u16, utf8.output, all.size() * 2, VALT_UTIL_STRICT);
    ASSERT_EQ(utf16.result, VALT_UTIL_CONVERSION_OK);
    const Outcome back = run(Conversion::u16_u32, utf16.output, all.size(), VALT_UTIL_STRICT);
    ASSERT_EQ(back.result, VALT_UTIL_CONVERSION_OK);
    EXPECT_TRUE(back.output == all);

    // Each unit of the UTF-8 output is below 0x100, so narrowing the 32-bit numbers to char keeps
    // every byte.
    std::string text(utf8.output.begin(), utf8.output.end());
    const char *first_bad = "untouched";
    EXPECT_EQ(valt_util_validate_utf8(text.data(), text.size(), &first_bad), VALT_OK);
}

} // namespace
