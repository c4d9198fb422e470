#include "mods/file_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "core/fs.hpp"
#include "core/text.hpp"

namespace vh::mods {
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

// A hidden temporary file beside `target`, removed unless committed.
class TempBeside {
  public:
    explicit TempBeside(const stdfs::path& target) : target_(target) {
        std::random_device rd;
        temp_ = target.parent_path() / ("." + target.filename().string() + ".part-" + std::to_string(rd()));
    }
    ~TempBeside() {
        if (fd_.fd >= 0) {
            ::close(fd_.fd);
            fd_.fd = -1;
        }
        if (!committed_) ::unlink(temp_.c_str());
    }
    std::error_code open(mode_t mode) {
        fd_.fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_.fd < 0) return last_error();
        // The copy takes the permission bits as they are, not as the umask leaves them.
        if (::fchmod(fd_.fd, mode & 0777) != 0) return last_error();
        return {};
    }
    int fd() const { return fd_.fd; }
    std::error_code commit() {
        if (::fsync(fd_.fd) != 0) return last_error();
        int fd = fd_.fd;
        fd_.fd = -1;
        if (::close(fd) != 0) return last_error();
        if (::rename(temp_.c_str(), target_.c_str()) != 0) return last_error();
        committed_ = true;
        return {};
    }

  private:
    stdfs::path target_;
    stdfs::path temp_;
    Fd fd_;
    bool committed_ = false;
};

} // namespace

std::error_code FileOps::copy(const stdfs::path& from, const stdfs::path& to) const {
    Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (in.fd < 0) return last_error();
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) return last_error();
    if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
    ::fcntl(in.fd, F_SETFL, ::fcntl(in.fd, F_GETFL) & ~O_NONBLOCK);

    TempBeside out(to);
    if (auto ec = out.open(st.st_mode)) return ec;
    // In-kernel copy first; file systems that cannot do it get the read/write loop.
    for (;;) {
        ssize_t n = ::copy_file_range(in.fd, nullptr, out.fd(), nullptr, std::size_t{1} << 30, 0);
        if (n > 0) continue;
        if (n == 0) return out.commit();
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return last_error();
        break;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (n == 0) break;
        if (auto w = fs::write_all(out.fd(), std::string_view(buf, static_cast<std::size_t>(n))); !w) {
            return w.error();
        }
    }
    return out.commit();
}

std::error_code FileOps::rename(const stdfs::path& from, const stdfs::path& to) const {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return last_error();
    // File systems without the flag: a hard link cannot replace anything either.
    if (::link(from.c_str(), to.c_str()) == 0) {
        if (::unlink(from.c_str()) == 0) return {};
        auto ec = last_error();
        ::unlink(to.c_str());
        return ec;
    }
    if (errno == EEXIST) return last_error();
    // Nor hard links: look first; only a file created in between can still be lost.
    if (entry_exists(to)) return std::make_error_code(std::errc::file_exists);
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

std::error_code FileOps::remove(const stdfs::path& file) const {
    if (::unlink(file.c_str()) != 0) return last_error();
    return {};
}

std::error_code FileOps::remove_tree(const stdfs::path& folder) const {
    std::error_code ec;
    stdfs::remove_all(folder, ec);
    return ec;
}

std::error_code FileOps::replace_content(const stdfs::path& file, std::string_view bytes) const {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return last_error();
    if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    TempBeside out(file);
    if (auto ec = out.open(st.st_mode)) return ec;
    if (auto w = fs::write_all(out.fd(), bytes); !w) return w.error();
    return out.commit();
}

std::error_code FileOps::write_file(const stdfs::path& file, std::string_view bytes) const {
    TempBeside out(file);
    if (auto ec = out.open(0644)) return ec;
    if (auto w = fs::write_all(out.fd(), bytes); !w) return w.error();
    return out.commit();
}

std::string new_aside_name(std::string_view name) {
    static thread_local std::mt19937 random{std::random_device{}()};
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    return "." + std::string(name) + ".aside-" + suffix;
}

namespace {
constexpr std::string_view aside_tag = ".aside-";
constexpr std::string_view part_tag = ".part-";
bool all_of(std::string_view text, bool (*pred)(char)) {
    if (text.empty()) return false;
    for (char c : text)
        if (!pred(c)) return false;
    return true;
}
bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
} // namespace

std::string aside_original(std::string_view hidden) {
    if (hidden.size() < 1 + 1 + aside_tag.size() + 8 || hidden.front() != '.') return {};
    auto tag = hidden.size() - 8 - aside_tag.size();
    if (hidden.substr(tag, aside_tag.size()) != aside_tag ||
        !all_of(hidden.substr(tag + aside_tag.size()), is_hex))
        return {};
    return std::string(hidden.substr(1, tag - 1));
}

bool is_copy_temporary(std::string_view name) {
    if (name.size() < 2 || name.front() != '.') return false;
    auto tag = name.rfind(part_tag);
    if (tag == std::string_view::npos || tag < 2) return false;
    return all_of(name.substr(tag + part_tag.size()), is_digit);
}

std::error_code SetAside::move(const stdfs::path& file) {
    std::error_code ec;
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto hidden = file.parent_path() / new_aside_name(file.filename().string());
        ec = ops_.rename(file, hidden);
        if (!ec) {
            moved_.emplace_back(file, std::move(hidden));
            return {};
        }
        if (ec != std::errc::file_exists || !entry_exists(file)) return ec;
    }
    return ec;
}

void SetAside::put_back() {
    while (!moved_.empty())
        put_back_last();
}

void SetAside::put_back_last() {
    if (moved_.empty()) return;
    (void)ops_.rename(moved_.back().second, moved_.back().first);
    moved_.pop_back();
}

void SetAside::discard() {
    for (const auto& [own, hidden] : moved_)
        (void)ops_.remove(hidden);
    moved_.clear();
}

const FileOps& system_file_ops() {
    static const FileOps ops;
    return ops;
}

bool path_exists(const stdfs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool entry_exists(const stdfs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_regular(const stdfs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const stdfs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> list_names(const stdfs::path& folder, std::error_code& ec) {
    ec.clear();
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        ec = last_error();
        return names;
    }
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) break;
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

std::string path_text(const stdfs::path& path) {
    return text::utf8_lossy(path.native());
}

} // namespace vh::mods
