#include "core/zip_directory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace vh::archive {
namespace {

constexpr std::string_view directory_sig{"PK\1\2", 4};
constexpr std::string_view end_sig{"PK\5\6", 4};
constexpr std::string_view end64_sig{"PK\6\6", 4};
constexpr std::string_view locator64_sig{"PK\6\7", 4};
constexpr std::size_t end_size = 22;
// The reader looks for the end record in this much of the file's tail, no further.
constexpr std::uint64_t end_search = 16 * 1024;

std::uint64_t le(const char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

// Reads forward from an offset through a buffer, so that walking many small records
// costs few system calls.
class Cursor {
  public:
    Cursor(int fd, std::uint64_t size, std::uint64_t at) : fd_(fd), size_(size), at_(at) {}

    // The next `n` bytes without consuming them; nothing at the end of the file.
    const char* peek(std::size_t n) {
        if (at_ + n > size_) return nullptr;
        if (at_ < start_ || at_ + n > start_ + buf_.size()) {
            buf_.resize(std::max<std::size_t>(n, 1 << 16));
            auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf_.size(), size_ - at_));
            std::size_t got = 0;
            while (got < want) {
                ssize_t r = ::pread(fd_, buf_.data() + got, want - got, static_cast<off_t>(at_ + got));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) return nullptr;
                got += static_cast<std::size_t>(r);
            }
            buf_.resize(got);
            start_ = at_;
        }
        return buf_.data() + (at_ - start_);
    }
    void skip(std::uint64_t n) { at_ += n; }
    std::uint64_t at() const { return at_; }

  private:
    int fd_;
    std::uint64_t size_;
    std::uint64_t at_;
    std::uint64_t start_ = 0;
    std::string buf_;
};

// Where the reader starts to look for the central directory, by the end record `p`
// found at `end`: just before the end record by the directory's size, since data
// put before the archive moves every offset the archive records. Nothing when the
// record does not describe a one-disk archive whose directory lies before it.
std::optional<std::uint64_t> plain_directory_start(const char* p, std::uint64_t end) {
    if (le(p + 4, 2) != 0 || le(p + 6, 2) != 0 || le(p + 8, 2) != le(p + 10, 2)) return std::nullopt;
    std::uint64_t size = le(p + 12, 4);
    if (le(p + 16, 4) + size > end) return std::nullopt;
    return end - size;
}

// The same by the zip64 locator `l`: the zip64 end record's offset, taken as it
// stands (the reader does not correct it).
std::optional<std::uint64_t> zip64_directory_start(int fd, std::uint64_t size, const char* l) {
    if (le(l + 4, 4) != 0 || le(l + 16, 4) != 1) return std::nullopt;
    Cursor record(fd, size, le(l + 8, 8));
    const char* r = record.peek(56);
    if (!r) return std::nullopt;
    std::uint64_t record_size = le(r + 4, 8) + 12;
    if (record_size < 56 || record_size > end_search || !record.peek(static_cast<std::size_t>(record_size)))
        return std::nullopt;
    if (le(r + 16, 4) != 0 || le(r + 20, 4) != 0 || le(r + 24, 8) != le(r + 32, 8)) return std::nullopt;
    return le(r + 48, 8);
}

} // namespace

std::optional<std::uint64_t> zip_directory_records(int fd, std::uint64_t limit) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(end_size)) return std::nullopt;
    auto size = static_cast<std::uint64_t>(st.st_size);

    // The last end record in the tail, as the reader finds it: the last one only
    // (an earlier one is some stored file's bytes), never at the tail's first byte.
    std::uint64_t tail_size = std::min(size, end_search);
    std::uint64_t tail_start = size - tail_size;
    Cursor tail(fd, size, tail_start);
    const char* t = tail.peek(static_cast<std::size_t>(tail_size));
    if (!t) return std::nullopt;
    std::string_view tail_bytes(t, static_cast<std::size_t>(tail_size));
    auto at = tail_bytes.substr(0, tail_bytes.size() - end_size + 4).rfind(end_sig);
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    auto start = plain_directory_start(t + at, tail_start + at);
    if (at >= 20 && tail_bytes.substr(at - 20, 4) == locator64_sig) {
        if (auto start64 = zip64_directory_start(fd, size, t + at - 20)) start = start64;
    }
    if (!start) return std::nullopt;

    // From there the reader looks for the first directory (or end) record, then
    // follows the records.
    Cursor walk(fd, size, *start);
    for (;;) {
        const char* p = walk.peek(4);
        if (!p) return 0;
        std::string_view sig(p, 4);
        if (sig == directory_sig || sig == end_sig || sig == end64_sig) break;
        walk.skip(1);
    }
    std::uint64_t count = 0;
    while (count <= limit) {
        const char* p = walk.peek(46);
        if (!p || std::string_view(p, 4) != directory_sig) break;
        ++count;
        walk.skip(46 + le(p + 28, 2) + le(p + 30, 2) + le(p + 32, 2));
    }
    return count;
}

} // namespace vh::archive
