#pragma once
// minisign signature checking (libsodium): Ed25519 over the file, or over its
// BLAKE2b-512 digest for prehashed ("ED") signatures, plus the trusted comment.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vh::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// The text of a public-key file ("untrusted comment: ...\n<base64>\n") or its bare base64 line.
Result<PublicKey> parse_public_key(std::string_view text);
// The same, given as base64 of the whole public-key file (as build settings store it).
Result<PublicKey> parse_public_key_base64(std::string_view base64_of_file);

// Checks the text of a .minisig file against the file's bytes.
Result<> verify(const PublicKey& key, std::string_view signature_file_text, const std::filesystem::path& file);
Result<> verify_bytes(const PublicKey& key, std::string_view signature_file_text, std::string_view bytes);

Result<std::string> base64_decode(std::string_view text);

} // namespace vh::minisign
