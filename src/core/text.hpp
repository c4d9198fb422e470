#pragma once
// UTF-8, hexadecimal and trimming helpers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace vh::text {

bool is_valid_utf8(std::string_view s);
// Byte index of the first invalid sequence, if any.
std::optional<std::size_t> first_invalid_utf8(std::string_view s);
// Invalid sequences become U+FFFD, as a lossy decoder does.
std::string utf8_lossy(std::string_view s);
// Trims Unicode white space (the White_Space property) at both ends.
std::string_view trim_unicode(std::string_view s);

std::string base64_encode(std::string_view bytes);

std::string hex_lower(const void* data, std::size_t size);
// Accepts upper and lower case; errors: "Invalid character 'x' at position N",
// "Odd number of digits".
Result<std::vector<std::uint8_t>> hex_decode(std::string_view hex);

// RFC 3986: every byte but the unreserved characters (A-Z a-z 0-9 - . _ ~) becomes
// %XX with upper-case hexadecimal digits.
std::string percent_encode(std::string_view s);
// A relative path as URL path segments: each "/"-separated segment percent-encoded,
// the "/" between them kept.
std::string percent_encode_path(std::string_view path);
// A size for people: "512 bytes", "1.5 KiB (1536 bytes)", "2.0 MiB (2097152 bytes)";
// the figure is rounded up, so a size never reads smaller than it is.
std::string byte_size_text(std::uint64_t bytes);

// The items with `separator` between them.
std::string join(const std::vector<std::string>& items, std::string_view separator);

bool ends_with_ascii_ci(std::string_view s, std::string_view suffix);
std::string ascii_lower(std::string_view s);

} // namespace vh::text
