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
constexpr std::size_t max_comment = 65535;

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

// Where the central directory starts by the end record at `end` (the zip64 one when
// the record points to it); nothing when the record does not describe a one-disk
// archive whose directory lies before it.
std::optional<std::uint64_t> directory_offset(int fd, std::uint64_t size, std::uint64_t end, const char* p) {
    if (le(p + 4, 2) != 0 || le(p + 6, 2) != 0 || le(p + 8, 2) != le(p + 10, 2)) return std::nullopt;
    std::uint64_t offset = le(p + 16, 4);
    if (offset + le(p + 12, 4) > end) return std::nullopt;
    if (end >= 20) {
        Cursor locator(fd, size, end - 20);
        const char* l = locator.peek(20);
        // One disk, holding the directory: anything else the reader ignores too.
        if (l && std::string_view(l, 4) == locator64_sig && le(l + 4, 4) == 0 && le(l + 16, 4) == 1) {
            Cursor record(fd, size, le(l + 8, 8));
            const char* r = record.peek(56);
            if (r && std::string_view(r, 4) == end64_sig) offset = le(r + 48, 8);
        }
    }
    return offset;
}

} // namespace

std::optional<std::uint64_t> zip_directory_records(int fd, std::uint64_t limit) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(end_size)) return std::nullopt;
    auto size = static_cast<std::uint64_t>(st.st_size);

    // The last end record in the tail (a comment may follow it), as the reader looks for it.
    std::uint64_t tail_start = size > end_size + max_comment ? size - end_size - max_comment : 0;
    Cursor tail(fd, size, tail_start);
    const char* t = tail.peek(static_cast<std::size_t>(size - tail_start));
    if (!t) return std::nullopt;
    std::string_view tail_bytes(t, static_cast<std::size_t>(size - tail_start));
    std::optional<std::uint64_t> offset;
    for (auto at = tail_bytes.size() - end_size + 1; at-- > 0 && !offset;) {
        if (tail_bytes.substr(at, 4) != end_sig) continue;
        offset = directory_offset(fd, size, tail_start + at, t + at);
    }
    if (!offset) return std::nullopt;

    // From there the reader looks for the first directory (or end) record, since
    // data put before the archive moves every offset, then follows the records.
    Cursor walk(fd, size, *offset);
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
