/*
 * Carries out the ledger's disk work below one install folder. Root opens that folder and walks to
 * each subfolder one component at a time with O_NOFOLLOW. It keeps each opened folder's descriptor
 * by path and rechecks it by device and inode once per epoch. The free functions then act relative
 * to those descriptors: looks that do not follow links, renames that refuse to replace, and files
 * created exclusively or without a name and linked in later. Copies and writes answer the SHA-256
 * of what was written, and temporary names come from getrandom.
 */
#include "ledger/disk.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/random.h>
#include <thread>
#include <vector>

#include "core/fs.hpp"
#include "core/hash.hpp"
#include "core/text.hpp"

namespace vh::ledger::disk {

std::error_code last_error() {
    // Reads errno as it stands now, so it has to be called straight after the failing system call,
    // before anything else can change errno.
    return {errno, std::generic_category()};
}

namespace {
std::int64_t ns(const statx_timestamp& t) {
    // Seconds scaled to nanoseconds plus the fraction: tv_sec 2 and tv_nsec 5 give 2000000005.
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Size, inode and times of what statx() told (no hash, no generation).
Identity identity_from(const struct statx& sx) {
    Identity id;
    id.link = S_ISLNK(sx.stx_mode);
    id.size = sx.stx_size;
    id.ino = sx.stx_ino;
    // A file system that does not report a birth time leaves 0, which same_birth reads as unknown
    // and so as matching any birth time.
    id.btime_ns = (sx.stx_mask & STATX_BTIME) ? ns(sx.stx_btime) : 0;
    id.mtime_ns = ns(sx.stx_mtime);
    id.ctime_ns = ns(sx.stx_ctime);
    return id;
}
} // namespace

Io<Look> look_at(int dirfd, const std::string& name) {
    struct statx sx {};
    if (::statx(dirfd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        // A missing name is not an error: the answer is a Look with exists false.
        if (errno == ENOENT) return Look{};
        return std::unexpected(last_error());
    }
    Look out;
    out.exists = true;
    out.dir = S_ISDIR(sx.stx_mode);
    out.regular = S_ISREG(sx.stx_mode);
    out.id = identity_from(sx);
    out.links = sx.stx_nlink;
    return out;
}

bool same_file(const Identity& id, const Look& now) {
    // A directory never matches, and neither does a link against a file or a file against a link.
    if (!now.exists || now.dir || now.id.ino != id.ino || now.id.link != id.link) return false;
    // An inode number can be handed out again once its file is gone; the birth time cannot.
    return same_birth(id.btime_ns, now.id.btime_ns);
}

bool valid_rel(std::string_view rel) {
    return fs::is_safe_relative_path(rel);
}

std::string parent_of(std::string_view rel) {
    auto slash = rel.rfind('/');
    // "a/b/c" gives "a/b"; "c" gives "", the root.
    return slash == std::string_view::npos ? std::string() : std::string(rel.substr(0, slash));
}

std::string leaf_of(std::string_view rel) {
    auto slash = rel.rfind('/');
    // "a/b/c" gives "c"; a name without a slash comes back whole.
    return std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
}

std::string join(std::string_view folder, std::string_view name) {
    // An empty folder is the root, so no leading slash is added.
    if (folder.empty()) return std::string(name);
    return std::string(folder) + "/" + std::string(name);
}

Io<Root> Root::open(const stdfs::path& root) {
    // The install folder itself may be a link the player chose; below it, none is followed.
    int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    Root r;
    // Shared, so the root's DirRef and every copy of this Root use one descriptor.
    r.fd_ = std::make_shared<Fd>(fd);
    return r;
}

Io<DirRef> Root::folder(const std::string& rel) const {
    // The recursion ends here: folder("a/b") first walks to folder("a"), which walks to
    // folder(""), and each step uses or fills the cache.
    if (rel.empty()) return DirRef(fd_);
    auto above = folder(parent_of(rel));
    if (!above) return above;
    auto name = leaf_of(rel);
    if (auto it = open_.find(rel); it != open_.end()) {
        // Already confirmed in the current epoch, so it is reused without a system call.
        if (it->second.checked == epoch_) return it->second.dir;
        // Still the same folder under that name, and still no link?
        struct stat now {};
        // AT_SYMLINK_NOFOLLOW makes a link now at the name fail S_ISDIR; device and inode must
        // match what was opened before.
        if (::fstatat(above->get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(now.st_mode) &&
            now.st_dev == it->second.dev && now.st_ino == it->second.ino) {
            it->second.checked = epoch_;
            return it->second.dir;
        }
        // The stale entry is dropped and the name is opened afresh below.
        open_.erase(it);
    }
    int next = ::openat(above->get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
        // O_NOFOLLOW gives ELOOP for a link and O_DIRECTORY gives ENOTDIR for a non-folder; both
        // are answered as ThroughLink.
        if (errno == ENOTDIR || errno == ELOOP) return std::unexpected(make_error_code(Refusal::ThroughLink));
        return std::unexpected(last_error());
    }
    auto fd = std::make_shared<Fd>(next);
    struct stat st {};
    if (::fstat(next, &st) != 0) return std::unexpected(last_error());
    // A guard inode of 0 means guard() was never called, so nothing is refused.
    if (guard_ino_ != 0 && st.st_dev == guard_dev_ && st.st_ino == guard_ino_)
        return std::unexpected(make_error_code(Refusal::LedgerItself));
    DirRef ref(std::move(fd));
    // Stamped with the current epoch, so later calls in the same epoch skip the check.
    open_.insert_or_assign(rel, Kept{ref, st.st_dev, st.st_ino, epoch_});
    return ref;
}

Io<Parent> Root::parent(std::string_view rel) const {
    // Rejected before any folder is opened.
    if (!valid_rel(rel)) return std::unexpected(make_error_code(Refusal::BadPath));
    auto dir = folder(parent_of(rel));
    if (!dir) return std::unexpected(dir.error());
    return Parent{std::move(*dir), leaf_of(rel)};
}

void Root::forget(std::string_view rel_folder) const {
    // The trailing slash keeps forget("a") from dropping "ab" while it still drops "a" and "a/b".
    std::string prefix = std::string(rel_folder) + "/";
    std::erase_if(open_,
                  [&](const auto& kv) { return kv.first == rel_folder || kv.first.starts_with(prefix); });
}

Io<Look> Root::look(std::string_view rel) const {
    auto p = parent(rel);
    if (!p) {
        // A folder missing on the way means nothing is at the path, the same as a missing leaf.
        if (p.error() == std::errc::no_such_file_or_directory) return Look{};
        return std::unexpected(p.error());
    }
    return look_at(p->dir.get(), p->leaf);
}

std::error_code rename_noreplace(int from_dir, const std::string& from, int to_dir, const std::string& to) {
    // RENAME_NOREPLACE makes the check and the move one step.
    if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // Only EINVAL and ENOSYS, taken as the flag being unsupported, fall through; any other error
    // is the answer.
    if (errno != EINVAL && errno != ENOSYS) return last_error();
    // File systems without the flag: a hard link cannot replace anything either.
    if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) == 0) {
        // Once the new name exists, the old one is removed; if that fails, the new link is removed
        // again so the file keeps only its first name.
        if (::unlinkat(from_dir, from.c_str(), 0) == 0) return {};
        auto ec = last_error();
        ::unlinkat(to_dir, to.c_str(), 0);
        return ec;
    }
    // EEXIST means something is already at `to`; it is returned untouched.
    if (errno == EEXIST) return last_error();
    // Nor hard links: look first; only a file created in between can still be lost.
    struct stat st {};
    if (::fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return std::make_error_code(std::errc::file_exists);
    if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0) return last_error();
    return {};
}

Io<Fd> create_exclusive(int dirfd, const std::string& name, unsigned mode) {
    // Readable too: a copy's hash is taken from what landed in it.
    int fd = ::openat(dirfd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(last_error());
    return Fd(fd);
}

namespace {
std::int64_t generation_of(int fd) {
    unsigned int version = 0;
    // -1 stands for a file system that cannot report a generation; callers treat it as unknown.
    if (::ioctl(fd, FS_IOC_GETVERSION, &version) != 0) return -1;
    return version;
}
} // namespace

Io<Identity> identity_of(int fd) {
    struct statx sx {};
    // With AT_EMPTY_PATH and "", statx describes the descriptor itself, not a name.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return std::unexpected(last_error());
    Identity id = identity_from(sx);
    id.generation = generation_of(fd);
    return id;
}

bool same_generation(const Identity& id, int dirfd, const std::string& name) {
    // A generation never recorded cannot disagree, so it counts as a match.
    if (id.generation < 0) return true;
    // O_NONBLOCK keeps the open from waiting on a FIFO; O_NOFOLLOW makes a link at the name fail
    // the open, which answers false.
    Fd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return false;
    auto now = generation_of(fd.get());
    // Likewise a generation unknown now counts as a match.
    return now < 0 || now == id.generation;
}

Io<Unnamed> create_unnamed(int dirfd, const std::string& leaf, unsigned mode) {
    Unnamed out;
    // O_TMPFILE on "." makes a nameless file in dirfd; it vanishes when its last descriptor
    // closes.
    int fd = ::openat(dirfd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0) {
        out.fd = Fd(fd);
    } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT) {
        std::error_code last = std::make_error_code(std::errc::file_exists);
        // Up to eight names are tried, and only a collision tries again; after eight collisions
        // the answer is file_exists.
        for (int i = 0; i < 8 && out.temp.empty(); ++i) {
            // For leaf "game.bin" this is ".game.bin.part-" followed by 12 hex digits.
            auto name = "." + leaf + ".part-" + random_hex(12);
            auto made = create_exclusive(dirfd, name, mode);
            if (!made) {
                last = made.error();
                if (last == std::errc::file_exists) continue;
                break;
            }
            out.fd = std::move(*made);
            out.temp = std::move(name);
        }
        if (out.temp.empty()) return std::unexpected(last);
    } else {
        return std::unexpected(last_error());
    }
    auto id = identity_of(out.fd.get());
    if (!id) {
        // The named temporary is removed so that nothing is left behind; a nameless file goes away
        // when out.fd closes.
        if (!out.temp.empty()) ::unlinkat(dirfd, out.temp.c_str(), 0);
        return std::unexpected(id.error());
    }
    out.id = *id;
    return out;
}

std::error_code name_file(int fd, const std::string& temp, int dirfd, const std::string& leaf) {
    // A temporary name is moved to `leaf` within the same folder, never over an existing file.
    if (!temp.empty()) return rename_noreplace(dirfd, temp, dirfd, leaf);
    if (fd < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    auto proc = "/proc/self/fd/" + std::to_string(fd);
    // AT_SYMLINK_FOLLOW links the file the descriptor refers to; linkat never replaces, so an
    // existing `leaf` gives EEXIST.
    if (::linkat(AT_FDCWD, proc.c_str(), dirfd, leaf.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
    if (errno == EEXIST) return last_error();
    // Without /proc: the same, by the descriptor itself (needs the right to do so).
    if (::linkat(fd, "", dirfd, leaf.c_str(), AT_EMPTY_PATH) == 0) return {};
    return last_error();
}

namespace {
// 1 MiB per read and write.
constexpr std::size_t copy_block = 1u << 20;

std::string hex(hash::Sha256& digest) {
    auto d = digest.finish();
    return text::hex_lower(d.data(), d.size());
}
} // namespace

namespace {

// One read and one write per block, the hash taken from the same buffer.
Io<std::string> copy_hashing_serial(int in, int out) {
    std::unique_ptr<char[]> buf(new char[copy_block]);
    hash::Sha256 digest;
    for (;;) {
        ssize_t n = ::read(in, buf.get(), copy_block);
        if (n < 0) {
            // An interrupted read is retried; any other error ends the copy.
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) break;
        digest.update(buf.get(), static_cast<std::size_t>(n));
        if (auto w = fs::write_all(out, std::string_view(buf.get(), static_cast<std::size_t>(n))); !w)
            return std::unexpected(w.error());
    }
    return hex(digest);
}

// The copy made by the kernel, the hash taken on a second thread from the copy
// itself as each part of it is written: a large file costs what the copy costs,
// and the hash is that of the bytes that landed. Nothing when the file system
// cannot copy in the kernel (then the plain copy does it).
std::optional<Io<std::string>> copy_hashing_in_kernel(int in, int out, bool flush) {
    // 8 MiB per copy_file_range call; the hasher hears of each part as it lands.
    constexpr std::size_t part = 8u << 20;
    std::mutex m;
    std::condition_variable changed;
    std::uint64_t copied = 0;
    bool finished = false;
    hash::Sha256 digest;
    std::error_code read_failed;
    std::thread hasher([&] {
        std::unique_ptr<char[]> buf(new char[copy_block]);
        std::uint64_t done = 0;
        for (;;) {
            std::uint64_t upto;
            {
                std::unique_lock lock(m);
                // Wakes when more bytes have been copied than hashed, or when the copy has ended.
                changed.wait(lock, [&] { return copied > done || finished; });
                upto = copied;
                // Copying ended and all is hashed, so the thread exits.
                if (upto == done) return;
            }
            while (done < upto) {
                auto want = static_cast<std::size_t>(std::min<std::uint64_t>(copy_block, upto - done));
                // The bytes are read back from `out` itself, which is why `out` must be open for
                // reading.
                ssize_t n = ::pread(out, buf.get(), want, static_cast<off_t>(done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    // End of file before `upto` bytes counts as an I/O error.
                    read_failed = n < 0 ? last_error() : std::make_error_code(std::errc::io_error);
                    return;
                }
                digest.update(buf.get(), static_cast<std::size_t>(n));
                done += static_cast<std::uint64_t>(n);
            }
        }
    });
    std::error_code failed;
    bool unsupported = false;
    for (;;) {
        // Null offsets use and advance both descriptors' file positions.
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, part, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            // Counted as unsupported only if nothing was copied yet, so the plain copy can start
            // over from the beginning.
            unsupported =
                copied == 0 && (err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP);
            failed = std::error_code(err, std::generic_category());
            break;
        }
        if (n == 0) break;
        std::lock_guard lock(m);
        copied += static_cast<std::uint64_t>(n);
        changed.notify_all();
    }
    {
        std::lock_guard lock(m);
        // Set on every path, so the hasher's wait ends; without it, join would wait forever.
        finished = true;
        changed.notify_all();
    }
    // Flushed while the hash is still being taken: the two waits overlap.
    if (!failed && flush && ::fsync(out) != 0) failed = last_error();
    // digest and read_failed are written by the hasher, so they are read only after join.
    hasher.join();
    if (unsupported) return std::nullopt;
    if (failed) return std::unexpected(failed);
    if (read_failed) return std::unexpected(read_failed);
    return hex(digest);
}

} // namespace

Io<std::string> copy_hashing(int in, int out, bool flush) {
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    struct stat st {};
    // Only files of at least 8 MiB go to the kernel copy: a 5 MiB file is copied serially, and so
    // is any file whose fstat fails.
    if (::fstat(in, &st) == 0 && st.st_size >= static_cast<off_t>(8 * copy_block)) {
        if (auto copied = copy_hashing_in_kernel(in, out, flush)) return *copied;
        // Both files are rewound and `out` is emptied, so the serial copy starts clean.
        if (::lseek(out, 0, SEEK_SET) != 0 || ::ftruncate(out, 0) != 0 || ::lseek(in, 0, SEEK_SET) != 0)
            return std::unexpected(last_error());
    }
    auto hash = copy_hashing_serial(in, out);
    // Flushed only after a successful copy.
    if (hash && flush && ::fsync(out) != 0) return std::unexpected(last_error());
    return hash;
}

Io<std::string> write_hashing(int out, std::string_view bytes, bool flush) {
    hash::Sha256 digest;
    // The hash comes from the caller's bytes, taken before the write.
    digest.update(bytes.data(), bytes.size());
    if (auto w = fs::write_all(out, bytes); !w) return std::unexpected(w.error());
    if (flush && ::fsync(out) != 0) return std::unexpected(last_error());
    return hex(digest);
}

Io<std::string> hash_at(int dirfd, const std::string& name) {
    auto hex = hash::sha256_file_hex_at(dirfd, name);
    if (!hex) {
        // invalid_argument from the hashing helper is answered as not_a_regular_file.
        if (hex.error().error == std::errc::invalid_argument)
            return std::unexpected(fs::not_a_regular_file());
        return std::unexpected(hex.error().error);
    }
    return std::move(*hex);
}

std::int64_t now_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::string random_hex(int digits) {
    // From the kernel each time: a generator's state would be copied into a forked
    // process, which would then make the very names its parent made.
    unsigned char bytes[32] = {};
    // Two hex digits per byte, rounded up and capped at 32 bytes: 12 digits need 6 bytes, and 5
    // digits need 3.
    auto want = std::min<std::size_t>(sizeof bytes, static_cast<std::size_t>(digits + 1) / 2);
    std::size_t got = 0;
    while (got < want) {
        ssize_t n = ::getrandom(bytes + got, want - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            static std::atomic<unsigned long long> fallback{0};
            // When getrandom fails, the remaining bytes come from a counter mixed with the clock
            // and the process id, one byte of x per position.
            unsigned long long x = fallback++ ^ static_cast<unsigned long long>(now_ns()) ^ ::getpid();
            for (std::size_t i = got; i < want; ++i, x >>= 8)
                bytes[i] = static_cast<unsigned char>(x);
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    auto out = text::hex_lower(bytes, want);
    // Trims the extra digit for odd counts: 3 bytes give 6 digits, cut to 5.
    out.resize(static_cast<std::size_t>(digits));
    return out;
}

} // namespace vh::ledger::disk
