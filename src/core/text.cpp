/*
 * Checks, repairs and trims UTF-8, and writes bytes as base64, hexadecimal, percent escapes and
 * sizes for people. The UTF-8 work rests on lead_of, which gives a lead byte's sequence length and
 * the range its second byte may take, and on sequence_prefix, which counts how many bytes really
 * follow that lead. valid_sequence and invalid_prefix are the two readings of that count, and the
 * public UTF-8 functions step through the text with them.
 */
#include "core/text.hpp"

#include <cmath>

namespace vh::text {
namespace {

// What a lead byte promises: the sequence length and the allowed range of the
// second byte (0 length: not a lead byte).
struct Lead {
    // Length 0 marks a byte that can never start a sequence: a continuation byte, 0xC0, 0xC1, or
    // 0xF5 and above.
    std::size_t length;
    unsigned char lo = 0x80, hi = 0xBF;
};

Lead lead_of(unsigned char c) {
    if (c < 0x80) return {1};
    if (c >= 0xC2 && c <= 0xDF) return {2};
    // The narrowed second-byte ranges reject overlong forms after 0xE0 and 0xF0, surrogates after
    // 0xED, and code points past U+10FFFF after 0xF4.
    if (c == 0xE0) return {3, 0xA0};
    if (c >= 0xE1 && c <= 0xEC) return {3};
    if (c == 0xED) return {3, 0x80, 0x9F};
    if (c >= 0xEE && c <= 0xEF) return {3};
    if (c == 0xF0) return {4, 0x90};
    if (c >= 0xF1 && c <= 0xF3) return {4};
    if (c == 0xF4) return {4, 0x80, 0x8F};
    return {0};
}

// How many bytes at s[i] belong to the sequence the lead byte starts: all of them when
// the sequence is valid, else the maximal prefix a lossy decoder replaces as one unit.
std::size_t sequence_prefix(std::string_view s, std::size_t i, const Lead& lead) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    if (lead.length <= 1) return 1;
    // A wrong or missing second byte makes the lead a unit of its own, so the byte after it is
    // examined afresh.
    if (i + 1 >= s.size() || b(i + 1) < lead.lo || b(i + 1) > lead.hi) return 1;
    std::size_t k = 2;
    while (k < lead.length && i + k < s.size() && (b(i + k) & 0xC0) == 0x80) ++k;
    return k;
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid.
std::size_t valid_sequence(std::string_view s, std::size_t i) {
    Lead lead = lead_of(static_cast<unsigned char>(s[i]));
    if (lead.length == 0) return 0;
    // A sequence cut off by the end of the text is shorter than its lead promised, so it counts as
    // invalid.
    return sequence_prefix(s, i, lead) == lead.length ? lead.length : 0;
}

// Length of the maximal prefix of an invalid sequence that a lossy decoder replaces as one unit.
std::size_t invalid_prefix(std::string_view s, std::size_t i) {
    return sequence_prefix(s, i, lead_of(static_cast<unsigned char>(s[i])));
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

char32_t decode_at(std::string_view s, std::size_t i, std::size_t n) {
    auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[k])); };
    switch (n) {
    case 1: return b(i);
    case 2: return ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
    case 3: return ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    // n comes from a valid sequence, so it is 1 to 4; the default case is the four-byte form.
    default: return ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
    }
}

} // namespace

std::optional<std::size_t> first_invalid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = valid_sequence(s, i);
        // The index is where the bad sequence starts: for "a", E2, 41 it is 1, the E2.
        if (n == 0) return i;
        i += n;
    }
    return std::nullopt;
}

bool is_valid_utf8(std::string_view s) { return !first_invalid_utf8(s); }

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // Valid runs are copied whole: server lists and replies are mostly ASCII.
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = valid_sequence(s, i);
        if (n) {
            i += n;
            continue;
        }
        out.append(s.substr(run, i - run));
        out += "\xEF\xBF\xBD";
        // The whole maximal prefix becomes one U+FFFD and is skipped; it is at least one byte
        // long, so the loop always advances.
        i += invalid_prefix(s, i);
        run = i;
    }
    // When nothing was invalid, this single append copies all of s.
    out.append(s.substr(run));
    return out;
}

std::string_view trim_unicode(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t n = valid_sequence(s, begin);
        // An invalid sequence stops the trim like any character that is not white space, so it is
        // kept.
        if (n == 0 || !is_white_space(decode_at(s, begin, n))) break;
        begin += n;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last sequence.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t n = valid_sequence(s, start);
        // The sequence must end exactly at end; a stray continuation byte or a cut sequence stops
        // the trim there.
        if (n != end - start || !is_white_space(decode_at(s, start, n))) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::string base64_encode(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    // Only whole three-byte groups are taken here; one or two leftover bytes go to the padded
    // branches. Example: 4 bytes make one group, then one byte gives two characters and "==", 8 in
    // all.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (i + 1 == bytes.size()) {
        unsigned v = b(i) << 16;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        unsigned v = b(i) << 16 | b(i + 1) << 8;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string hex_lower(const void* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    const auto* p = static_cast<const unsigned char*>(data);
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        out[2 * i] = digits[p[i] >> 4];
        out[2 * i + 1] = digits[p[i] & 0xF];
    }
    return out;
}

Result<std::vector<std::uint8_t>> hex_decode(std::string_view hex) {
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Length is checked before content, so "abz" reports an odd count rather than the 'z'.
    if (hex.size() % 2 != 0) return fail("Odd number of digits");
    for (std::size_t i = 0; i < hex.size(); ++i) {
        if (value(hex[i]) < 0) {
            // Name the whole character, not just its first byte.
            std::size_t n = valid_sequence(hex, i);
            // An invalid UTF-8 byte is named as U+FFFD, so the error text stays valid UTF-8.
            std::string ch = n ? std::string(hex.substr(i, n)) : "\xEF\xBF\xBD";
            return fail("Invalid character '" + ch + "' at position " + std::to_string(i));
        }
    }
    std::vector<std::uint8_t> out(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(value(hex[2 * i]) << 4 | value(hex[2 * i + 1]));
    }
    return out;
}

std::string percent_encode(std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

std::string byte_size_text(std::uint64_t bytes) {
    const std::string exact = std::to_string(bytes) + " bytes";
    if (bytes < 1024) return exact;
    static constexpr const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // Example: 1025 bytes scale to 1.0009765625 KiB; ceil(10.009765625) gives 11 tenths, so it
    // reads "1.1 KiB".
    long double scaled = static_cast<long double>(bytes) / 1024;
    // unit < 3 stops at TiB: larger sizes stay in TiB with a figure of 1024 or more.
    while (scaled >= 1024 && unit < 3) {
        scaled /= 1024;
        ++unit;
    }
    auto tenths = static_cast<std::uint64_t>(std::ceil(scaled * 10));
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + units[unit] + " (" + exact +
           ")";
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

std::string percent_encode_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (;;) {
        auto slash = path.find('/');
        // Each segment is encoded on its own so the slashes survive: "a b/c" becomes "a%20b/c",
        // and "a//b" keeps both slashes around an empty segment.
        out += percent_encode(path.substr(0, slash));
        if (slash == std::string_view::npos) return out;
        out += '/';
        path.remove_prefix(slash + 1);
    }
}

bool ends_with_ascii_ci(std::string_view s, std::string_view suffix) {
    if (suffix.size() > s.size()) return false;
    return ascii_lower(s.substr(s.size() - suffix.size())) == ascii_lower(suffix);
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

} // namespace vh::text
