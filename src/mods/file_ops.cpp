/*
 * Carries out the file changes of the mods commands with POSIX calls, each first asking gate() so
 * a subclass can refuse it, and adds small stat-based checks and a folder listing. rename() never
 * replaces an existing target on any of its three paths: renameat2 with RENAME_NOREPLACE, then
 * link plus unlink, then a look before a plain rename. replace_content() writes through
 * TempBeside, which owns a hidden temporary file created exclusively beside the target and renames
 * it over the target only in commit(). Any early return leaves TempBeside's destructor to close
 * and unlink the temporary file.
 */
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

// Closes the descriptor it holds when destroyed; -1 means there is nothing to close, which is how
// TempBeside takes ownership back before closing by hand.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// A hidden temporary file beside `target`, created exclusively, removed unless committed.
class TempBeside {
  public:
    explicit TempBeside(const stdfs::path& target) : target_(target) {}
    ~TempBeside() {
        if (fd_.fd >= 0) {
            ::close(fd_.fd);
            fd_.fd = -1;
        }
        // made_ is set only after an exclusive create succeeded, so a name that already belonged
        // to someone else is never unlinked; after commit() the temporary name no longer exists
        // and nothing is removed.
        if (made_ && !committed_) ::unlink(temp_.c_str());
    }
    std::error_code open(mode_t mode) {
        std::random_device rd;
        // Up to 8 random suffixes are tried. Only a name clash (EEXIST) moves on to the next one,
        // any other open error returns at once, and 8 clashes answer file_exists.
        for (int attempt = 0; attempt < 8; ++attempt) {
            temp_ =
                target_.parent_path() / ("." + target_.filename().string() + ".part-" + std::to_string(rd()));
            // O_EXCL with O_NOFOLLOW means an existing file or link at the temporary name is never
            // opened or written through; 0600 keeps the file private until fchmod sets the final
            // bits.
            fd_.fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd_.fd >= 0) break;
            if (errno != EEXIST) return last_error();
        }
        if (fd_.fd < 0) return std::make_error_code(std::errc::file_exists);
        made_ = true;
        // The file takes the permission bits as they are, not as the umask leaves them.
        if (::fchmod(fd_.fd, mode & 0777) != 0) return last_error();
        return {};
    }
    int fd() const { return fd_.fd; }
    std::error_code commit() {
        // Synced before the rename, so the target is never replaced by a file whose bytes may not
        // have reached the disk.
        if (::fsync(fd_.fd) != 0) return last_error();
        int fd = fd_.fd;
        // Cleared before close, so neither Fd nor the destructor closes this descriptor a second
        // time, even when close fails.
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
    bool made_ = false;
    bool committed_ = false;
};

} // namespace

std::error_code FileOps::gate(Op, const stdfs::path&) const {
    return {};
}

std::error_code FileOps::rename(const stdfs::path& from, const stdfs::path& to) const {
    if (auto ec = gate(Op::Rename, from)) return ec;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // EINVAL and ENOSYS mean the kernel or file system does not take the flag; any other failure,
    // EEXIST included, is final.
    if (errno != EINVAL && errno != ENOSYS) return last_error();
    // File systems without the flag: a hard link cannot replace anything either.
    if (::link(from.c_str(), to.c_str()) == 0) {
        // If the old name cannot be removed, the new link is dropped again so the file does not
        // end up under both names.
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
    if (auto ec = gate(Op::Remove, file)) return ec;
    if (::unlink(file.c_str()) != 0) return last_error();
    return {};
}

std::error_code FileOps::remove_tree(const stdfs::path& folder) const {
    if (auto ec = gate(Op::RemoveTree, folder)) return ec;
    std::error_code ec;
    // The non-throwing overload; remove_all does not count a missing folder as an error.
    stdfs::remove_all(folder, ec);
    return ec;
}

std::error_code FileOps::replace_content(const stdfs::path& file, std::string_view bytes) const {
    if (auto ec = gate(Op::Write, file)) return ec;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return last_error();
    if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    TempBeside out(file);
    // st.st_mode carries the existing file's permission bits over to the temporary file, which
    // open() masks to 0777.
    if (auto ec = out.open(st.st_mode)) return ec;
    if (auto w = fs::write_all(out.fd(), bytes); !w) return w.error();
    return out.commit();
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
        // The "." and ".." entries are skipped, so callers only ever see real names.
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
