#include "core/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <random>

namespace vh::fs {
namespace {
std::error_code last_error() {
    return {errno, std::generic_category()};
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads to the end; fails once more than max_bytes have come (a file may grow while read).
IoResult<std::string> read_to_end(int fd, std::size_t max_bytes, std::size_t expected_size = 0) {
    std::string out;
    out.reserve(expected_size);
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > max_bytes)
            return std::unexpected(std::make_error_code(std::errc::file_too_large));
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}
} // namespace

IoResult<std::string> read_file(const stdfs::path& path) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return std::unexpected(last_error());
    return read_to_end(f.fd, std::string().max_size());
}

namespace {
class FileKindCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "file kind"; }
    std::string message(int) const override { return "not a regular file"; }
};
} // namespace

std::error_code not_a_regular_file() {
    static const FileKindCategory category;
    return {1, category};
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

IoResult<UniqueFd> open_regular_file(const stdfs::path& path, int flags, unsigned mode, Links links) {
    const bool truncate = flags & O_TRUNC;
    flags &= ~O_TRUNC;
    flags |= O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (links == Links::Refuse) flags |= O_NOFOLLOW;
    UniqueFd f(::open(path.c_str(), flags, mode));
    if (f.get() < 0) {
        // A FIFO without a reader (opened for writing) or a socket cannot be opened at
        // all: ENXIO would hide what it is.
        if (errno == ENXIO) return std::unexpected(not_a_regular_file());
        return std::unexpected(last_error());
    }
    struct stat st {};
    if (::fstat(f.get(), &st) != 0) return std::unexpected(last_error());
    if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_regular_file());
    // A regular file never blocks; the flag only had to keep the open from waiting.
    // (F_SETFL changes only the status flags, which the open was given here.)
    if (::fcntl(f.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(last_error());
    // An empty file is left as it is: truncating it changes nothing, yet ext4 then
    // starts writing the file out when it is closed (its guard for truncate-and-rewrite).
    if (truncate && st.st_size != 0 && ::ftruncate(f.get(), 0) != 0) return std::unexpected(last_error());
    return f;
}

IoResult<std::string> read_outside_file(const stdfs::path& path, std::size_t max_bytes) {
    auto f = open_regular_file(path, O_RDONLY, 0, Links::Follow);
    if (!f) return std::unexpected(f.error());
    struct stat st {};
    if (::fstat(f->get(), &st) != 0) return std::unexpected(last_error());
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return std::unexpected(std::make_error_code(std::errc::file_too_large));
    return read_to_end(f->get(), max_bytes, static_cast<std::size_t>(st.st_size));
}

IoResult<> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

IoResult<> write_file(const stdfs::path& path, std::string_view bytes, unsigned mode) {
    auto f = open_regular_file(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (!f) return std::unexpected(f.error());
    if (auto w = write_all(f->get(), bytes); !w) return w;
    // A failed close can be the only report of a failed write.
    if (::close(f->release()) != 0) return std::unexpected(last_error());
    return {};
}

IoResult<AtomicFile> AtomicFile::create(const stdfs::path& path, unsigned mode, std::string_view tag) {
    remove_stale_temporaries(path, tag);
    std::random_device rd;
    for (int attempt = 0;; ++attempt) {
        stdfs::path tmp = path;
        tmp += std::string(tag) + std::to_string(rd());
        Fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode)};
        if (f.fd < 0) {
            if (errno == EEXIST && attempt < 16) continue;
            return std::unexpected(last_error());
        }
        // Without locks (a file system that has none) the file is simply never taken for stale.
        while (::flock(f.fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        // A cleaner may have taken the file for stale between open and lock; then
        // its name is gone and another one is made.
        struct stat opened {};
        struct stat named {};
        if (::fstat(f.fd, &opened) != 0) return std::unexpected(last_error());
        if (::lstat(tmp.c_str(), &named) != 0 || named.st_ino != opened.st_ino ||
            named.st_dev != opened.st_dev) {
            if (attempt < 16) continue;
            return std::unexpected(std::make_error_code(std::errc::device_or_resource_busy));
        }
        int fd = f.fd;
        f.fd = -1;
        return AtomicFile(path, tmp, fd);
    }
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : final_(std::move(other.final_)), temp_(std::move(other.temp_)), fd_(other.fd_) {
    other.fd_ = -1;
    other.temp_.clear();
}

AtomicFile::~AtomicFile() {
    // Removed while still locked, so that no cleaner ever sees it unlocked.
    if (!temp_.empty()) ::unlink(temp_.c_str());
    if (fd_ >= 0) ::close(fd_);
}

IoResult<> AtomicFile::write(std::string_view bytes) {
    return write_all(fd_, bytes);
}

IoResult<> AtomicFile::commit() {
    if (::fsync(fd_) != 0) return std::unexpected(last_error());
    // Renamed while still locked; the data is on disk, so closing cannot lose it.
    if (::rename(temp_.c_str(), final_.c_str()) != 0) return std::unexpected(last_error());
    temp_.clear();
    ::close(fd_);
    fd_ = -1;
    return {};
}

void remove_stale_temporaries(const stdfs::path& final_path, std::string_view tag) {
    const std::string prefix = final_path.filename().native() + std::string(tag);
    auto folder = final_path.parent_path();
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    const int dfd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (!name.starts_with(prefix)) continue;
        auto number = name.substr(prefix.size());
        if (number.empty() ||
            !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // Never through a symbolic link, never a folder.
        Fd f{::openat(dfd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
        struct stat opened {};
        struct stat named {};
        if (f.fd < 0 || ::fstat(f.fd, &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
        if (::flock(f.fd, LOCK_EX | LOCK_NB) != 0) continue; // a live writer holds it
        if (::fstatat(dfd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_ino == opened.st_ino && named.st_dev == opened.st_dev) {
            ::unlinkat(dfd, entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

IoResult<> sync_folder(const stdfs::path& folder) {
    Fd f{::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (f.fd < 0 || ::fsync(f.fd) != 0) return std::unexpected(last_error());
    return {};
}

IoResult<> write_file_atomic(const stdfs::path& path, std::string_view bytes, unsigned mode) {
    auto file = AtomicFile::create(path, mode);
    if (!file) return std::unexpected(file.error());
    if (auto w = file->write(bytes); !w) return w;
    return file->commit();
}

bool is_plain_component(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool is_safe_relative_path(std::string_view path, bool also_backslash) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return false;
    if (path.front() == '/' || (also_backslash && path.front() == '\\')) return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && path[end] != '/' && !(also_backslash && path[end] == '\\'))
            ++end;
        std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

bool lexically_inside(const stdfs::path& outer, const stdfs::path& inner) {
    auto o = outer.lexically_normal();
    auto i = inner.lexically_normal();
    auto [oe, ie] = std::mismatch(o.begin(), o.end(), i.begin(), i.end());
    // A trailing empty element (from "dir/") in `outer` still counts as a match.
    return oe == o.end() || (std::next(oe) == o.end() && oe->empty());
}

stdfs::path home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return {};
}

namespace {
stdfs::path xdg(const char* var, const char* fallback) {
    if (const char* v = std::getenv(var); v && *v == '/') return v;
    auto home = home_dir();
    if (home.empty()) return {};
    return home / fallback;
}
} // namespace

stdfs::path xdg_config_home() {
    return xdg("XDG_CONFIG_HOME", ".config");
}
stdfs::path xdg_data_home() {
    return xdg("XDG_DATA_HOME", ".local/share");
}
stdfs::path xdg_cache_home() {
    return xdg("XDG_CACHE_HOME", ".cache");
}

} // namespace vh::fs
