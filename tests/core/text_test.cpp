/*
 * Tests the text helpers: UTF-8 checking, lossy decoding and trimming, hex and Base64 encoding,
 * percent-encoding of paths and readable byte sizes. Each table pairs an input with its exact
 * expected output, so any change of format, wording or rounding fails a case.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

namespace vh::text {
namespace {

// Lossy decoding and hex error messages both put this in place of bytes that do not decode.
const std::string R = "\xEF\xBF\xBD"; // U+FFFD

// A truncated but otherwise well-formed prefix such as "\xF0\x9F\x8E" becomes one replacement.
// Each byte of a form that can never be valid, such as an overlong or surrogate form, becomes one
// replacement of its own. first_invalid_utf8 gives the byte offset of the first invalid part, and
// is_valid_utf8 must agree with it.
TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidPart) {
    struct Case {
        std::string in;
        std::string out;
        std::optional<std::size_t> first_invalid;
    };
    // In the case with a cut-short four-byte prefix followed by a complete character, the prefix
    // ends at the next lead byte. That gives one replacement, then the full character kept, with
    // the first invalid offset 1. A NUL byte is valid and passes through, which needs the explicit
    // length of 3.
    const std::vector<Case> cases = {
        {"", "", std::nullopt},
        {"plain/path", "plain/path", std::nullopt},
        {"h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE", "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE", std::nullopt},
        {"a\xFF"
         "b",
         "a" + R + "b", 1},
        {"\xC0\xAF", R + R, 0},                 // overlong "/"
        {"\xE0\x80\xAF", R + R + R, 0},         // overlong, three bytes
        {"\xED\xA0\x80", R + R + R, 0},         // surrogate
        {"\xF4\x90\x80\x80", R + R + R + R, 0}, // above U+10FFFF
        {"\xF0\x9F\x8E", R, 0},                 // cut short at the end
        {"\xE2\x82"
         "x",
         R + "x", 0}, // cut short before ASCII
        {"x\xF0\x9F\x8E\xF0\x9F\x8E\xAE", "x" + R + "\xF0\x9F\x8E\xAE", 1},
        {"\x80\x80", R + R, 0}, // lone continuation bytes
        {std::string("a\0b", 3), std::string("a\0b", 3), std::nullopt},
    };
    // PrintToString shows the input bytes escaped, since raw invalid bytes may not print.
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
        EXPECT_EQ(first_invalid_utf8(c.in), c.first_invalid) << testing::PrintToString(c.in);
        EXPECT_EQ(is_valid_utf8(c.in), !c.first_invalid.has_value());
    }
}

// Both ASCII and Unicode white space are removed from each end. Trimming stops at the first byte
// that does not decode, so in " \xC2" the space goes and the lone lead byte stays.
TEST(Utf8, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"  id  ", "id"},
        {"\xC2\xA0id\xE3\x80\x80", "id"}, // no-break space, ideographic space
        {"\xE2\x80\xA8id\xC2\x85", "id"}, // line separator, next line
        {"a b", "a b"},
        {"\xE2\x80\x8Bid", "\xE2\x80\x8Bid"}, // zero-width space is not white space
        {"\xFF id \xFF", "\xFF id \xFF"},     // invalid bytes stop the trim
        {" \xC2", "\xC2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trim_unicode(c.in), c.out) << testing::PrintToString(c.in);
}

// Decoding accepts both letter cases, and a valid input gives a value, so the dereferences hold.
// In error messages the position counts from 0. A multi-byte UTF-8 character is quoted whole,
// while a byte that does not decode is quoted as the replacement character. "0x" shows that no
// prefix is accepted.
TEST(Hex, EncodesLowerCaseAndDecodesBothCases) {
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(hex_lower(bytes, 4), "000fa5ff");
    EXPECT_EQ(hex_lower(bytes, 0), "");
    EXPECT_EQ(*hex_decode("000fA5Ff"), std::vector<std::uint8_t>(bytes, bytes + 4));
    EXPECT_EQ(*hex_decode(""), std::vector<std::uint8_t>{});
    struct Case {
        std::string in, error;
    };
    const std::vector<Case> cases = {
        {"abc", "Odd number of digits"},
        {"0g", "Invalid character 'g' at position 1"},
        {"x0", "Invalid character 'x' at position 0"},
        {"00:0", "Invalid character ':' at position 2"},
        {"00-1", "Invalid character '-' at position 2"},
        {"0\xC3\xA9"
         "0",
         "Invalid character '\xC3\xA9' at position 1"},
        {"00\xFF"
         "0",
         "Invalid character '" + R + "' at position 2"},
        {"0x", "Invalid character 'x' at position 1"},
    };
    // ASSERT_FALSE stops the test before error() is read on a result that succeeded.
    for (const auto& c : cases) {
        auto r = hex_decode(c.in);
        ASSERT_FALSE(r) << c.in;
        EXPECT_EQ(r.error(), c.error) << c.in;
    }
}

} // namespace
} // namespace vh::text

namespace vh::text {
namespace {
// Inputs of one to four bytes cover two "=", one "=", none, and two again. The last case shows NUL
// and 0xFF bytes are encoded as unsigned values.
TEST(Base64, EncodesEveryPaddingLength) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\0\xff", 2), "AP8="}};
    for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(in), out);
}

// Bytes outside letters, digits and "-._~" are written as "%" and two upper-case hex digits, and
// that includes "%" itself and the backslash. Only "/" is kept as it is. Each byte of a UTF-8
// character is encoded on its own, and an empty path stays empty.
TEST(PercentEncoding, EachPathSegmentIsEncodedAndTheSlashesStay) {
    struct Case {
        std::string path;
        std::string encoded;
    };
    const std::vector<Case> cases = {
        {"data/Read Me.txt", "data/Read%20Me.txt"},
        {"a#b/c?d.txt", "a%23b/c%3Fd.txt"},
        {"100%/x+y&z;w=v.txt", "100%25/x%2By%26z%3Bw%3Dv.txt"},
        {"\xC3\xBC"
         "ber/\xD1\x84.txt",
         "%C3%BCber/%D1%84.txt"},
        {"game/resources0.qvz", "game/resources0.qvz"},
        {"a~b-c_d.e", "a~b-c_d.e"},
        {"back\\slash", "back%5Cslash"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(percent_encode_path(c.path), c.encoded) << c.path;
}

// Below 1024 only the byte count is shown. From 1024 up, the size is scaled by powers of 1024,
// rounded up to one decimal and followed by the exact count. For example, 1025/1024 is about
// 1.001, shown as 1.1 KiB, and 307205/1024 is about 300.005, shown as 300.1.
TEST(ByteSize, SmallSizesInBytesLargerOnesRoundedUpWithTheExactCount) {
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.0 KiB (1024 bytes)"},
        {1025, "1.1 KiB (1025 bytes)"},
        {307205, "300.1 KiB (307205 bytes)"},
        {1048576, "1.0 MiB (1048576 bytes)"},
        {5ull << 30, "5.0 GiB (5368709120 bytes)"},
        {3ull << 40, "3.0 TiB (3298534883328 bytes)"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(byte_size_text(bytes), text) << bytes;
}

} // namespace
} // namespace vh::text
