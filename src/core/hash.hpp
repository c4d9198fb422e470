#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.hpp"

namespace vh::hash {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// Incremental SHA-256 over OpenSSL's EVP interface.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* data, std::size_t size);
    std::array<std::uint8_t, 32> finish();

  private:
    void* ctx_;
};

// SHA-256 of a regular file as 64 lower-case hexadecimal digits. Symbolic links
// are not followed and anything but a regular file is refused (EINVAL), so a FIFO
// or a device can never stall or flood the reader.
struct FileHashError {
    bool opening; // true: the file could not be opened; false: reading it failed
    std::error_code error;
};
std::expected<std::string, FileHashError> sha256_file_hex(const std::filesystem::path& path);
// The same for a name in the folder open as `dirfd` (AT_FDCWD: the working folder).
std::expected<std::string, FileHashError> sha256_file_hex_at(int dirfd, const std::filesystem::path& path);
// What a symbolic link at `path` points to (or the file itself, when it is none):
// read through it, only when that is a regular file, which is looked at before it
// is opened (EINVAL for anything else, never opened).
std::expected<std::string, FileHashError> sha256_target_hex(const std::filesystem::path& path);

} // namespace vh::hash
