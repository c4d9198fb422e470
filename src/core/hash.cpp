/*
 * Computes SHA-256 through OpenSSL's EVP interface, for byte strings and for files. Every file
 * path ends in hash_opened, which opens without blocking, accepts only a regular file (and, when a
 * prior stat is given, only that same device and inode), and streams the file in 256 KiB reads
 * into a Sha256. sha256_file_hex and sha256_file_hex_at refuse a symbolic link at the name itself.
 * sha256_target_hex follows links, but it looks at the target first so that only a regular file is
 * ever opened. Each error says whether opening or reading failed.
 */
#include "core/hash.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "core/openssl_init.hpp"
#include "core/text.hpp"

namespace vh::hash {

// The comma operator runs openssl_init before EVP_MD_CTX_new within the member initializer.
Sha256::Sha256() : ctx_((openssl_init(), EVP_MD_CTX_new())) {
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}
Sha256::~Sha256() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

void Sha256::update(const void* data, std::size_t size) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size);
}

// Writes the 32 digest bytes into a zeroed array.
std::array<std::uint8_t, 32> Sha256::finish() {
    std::array<std::uint8_t, 32> out{};
    unsigned int n = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &n);
    return out;
}

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
    Sha256 h;
    h.update(bytes.data(), bytes.size());
    return h.finish();
}

// The 32 digest bytes become 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes) {
    auto d = sha256(bytes);
    return text::hex_lower(d.data(), d.size());
}

std::expected<std::string, FileHashError> sha256_file_hex(const std::filesystem::path& path) {
    return sha256_file_hex_at(AT_FDCWD, path);
}

namespace {
// Opens `path` with `flags` and hashes it, when it is the regular file `seen` (where
// given: what a look before the opening found) and nothing else.
std::expected<std::string, FileHashError> hash_opened(int dirfd, const std::filesystem::path& path, int flags,
                                                      const struct stat* seen) {
    // Reads errno when it is called, so it must come right after the failing call. Its argument
    // becomes the error's opening flag.
    auto os_error = [](bool opening) {
        return std::unexpected(FileHashError{opening, std::error_code(errno, std::generic_category())});
    };
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the fstat check below then
    // refuses it.
    int fd = ::openat(dirfd, path.c_str(), flags | O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return os_error(true);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return os_error(true);
    // A file swapped between the caller's stat and this open has another inode and is refused as
    // EINVAL, just like a non-regular file.
    if (!S_ISREG(st.st_mode) || (seen && (st.st_dev != seen->st_dev || st.st_ino != seen->st_ino))) {
        return std::unexpected(FileHashError{true, std::make_error_code(std::errc::invalid_argument)});
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    // Large reads straight into the digest: one buffer per file, no further copies.
    constexpr std::size_t block = 256 * 1024;
    // At 256 KiB, the buffer is taken from the heap rather than the stack.
    std::unique_ptr<unsigned char[]> buf(new unsigned char[block]);
    Sha256 digest;
    for (;;) {
        ssize_t n = ::read(fd, buf.get(), block);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(false);
        }
        if (n == 0) break;
        digest.update(buf.get(), static_cast<std::size_t>(n));
    }
    auto d = digest.finish();
    return text::hex_lower(d.data(), d.size());
}
} // namespace

// With O_NOFOLLOW, openat fails with ELOOP when the last component is a symbolic link.
std::expected<std::string, FileHashError> sha256_file_hex_at(int dirfd, const std::filesystem::path& path) {
    return hash_opened(dirfd, path, O_NOFOLLOW, nullptr);
}

std::expected<std::string, FileHashError> sha256_target_hex(const std::filesystem::path& path) {
    // A device or a pipe behind a link is never opened: opening some has effects.
    struct stat st {};
    // stat follows links, so st describes the target.
    if (::stat(path.c_str(), &st) != 0)
        return std::unexpected(FileHashError{true, std::error_code(errno, std::generic_category())});
    if (!S_ISREG(st.st_mode))
        return std::unexpected(FileHashError{true, std::make_error_code(std::errc::invalid_argument)});
    // Flags 0 let the open follow the link; passing &st makes the target that is opened have to be
    // the one just looked at.
    return hash_opened(AT_FDCWD, path, 0, &st);
}

} // namespace vh::hash
