#include "core/archive.hpp"
#include "core/text.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>

#include "core/error.hpp"
#include "core/archive_paths.hpp"
#include "core/hash.hpp"
#include "core/zip_directory.hpp"

namespace vh::archive {
namespace {

using namespace paths;

constexpr std::size_t read_block = 32768;

// The archive library's own description of a failure, and the system's error where
// one caused it: the library gives its own failures (an unknown or damaged format,
// EILSEQ; its misuse, EINVAL; the rest, -1) codes that are no system errors.
std::string reader_detail(struct archive* a) {
    const char* msg = archive_error_string(a);
    int err = archive_errno(a);
    std::string out = msg && *msg ? msg : "unknown archive error";
    if (err > 0 && err != EILSEQ && err != EINVAL) out += ": " + os_error_text(err);
    return out;
}

// Links that lead out are left out of the destination; the operation's own diagnostic
// line says which.
void say_dropped(std::string_view path, std::string_view target) {
    print_stderr_line("[extract] Skipping symbolic link `" + std::string(path) + "` to `" +
                      std::string(target) + "`: it does not stay inside the destination.");
}

// The folder holding `path`, reached without following links; -1 when it cannot be.
int parent_of(const std::string& path, std::string& leaf) {
    auto parts = components(path);
    if (parts.empty()) return -1;
    leaf = std::string(parts.back());
    int dir = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t i = 0; dir >= 0 && i + 1 < parts.size(); ++i) {
        int next =
            ::openat(dir, std::string(parts[i]).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        dir = next;
    }
    return dir;
}

// Removes the file, link or empty folder at `path` without following any link.
void remove_entry(const std::string& path) {
    std::string leaf;
    int dir = parent_of(path, leaf);
    if (dir < 0) return;
    struct stat st {};
    if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        ::unlinkat(dir, leaf.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
    }
    ::close(dir);
}

// What the extraction created, in order, so that a failure can take it away again:
// each entry that did not exist before and each folder made for it on the way.
class Created {
  public:
    // Call before writing `path`.
    void note(const std::string& path) {
        std::string prefix;
        for (auto part : components(path)) {
            if (!prefix.empty()) prefix += '/';
            prefix += part;
            struct stat st {};
            if (::lstat(prefix.c_str(), &st) == 0) {
                // Nothing is ever unpacked below a link or a file, so nothing there is ours.
                if (!S_ISDIR(st.st_mode)) return;
                continue;
            }
            if (seen_.insert(prefix).second) paths_.push_back(prefix);
        }
    }

    // Removes what was noted, deepest first, without following any link.
    void take_back() const {
        for (const auto& path : paths_)
            open_up(path);
        for (auto it = paths_.rbegin(); it != paths_.rend(); ++it)
            remove_entry(*it);
    }

  private:
    // A folder unpacked read-only would keep what is inside it.
    static void open_up(const std::string& path) {
        std::string leaf;
        int dir = parent_of(path, leaf);
        if (dir < 0) return;
        int fd = ::openat(dir, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            ::fchmod(fd, 0700);
            ::close(fd);
        }
        ::close(dir);
    }

    std::vector<std::string> paths_;
    std::unordered_set<std::string> seen_;
};

struct ReadHandle {
    struct archive* a = archive_read_new();
    ~ReadHandle() { archive_read_free(a); }
};
struct WriteHandle {
    struct archive* a = archive_write_disk_new();
    ~WriteHandle() { archive_write_free(a); }
};

Error extract_error(std::string detail) {
    return Error{Error::Stage::Extract, std::move(detail)};
}

// The archive itself cannot be read: no archive of its format, or damaged.
Error unreadable(std::string detail) {
    Error e = extract_error(std::move(detail));
    e.unreadable = true;
    return e;
}

Error too_many_entries(std::uint64_t limit) {
    return Error{Error::Stage::TooManyEntries,
                 "the archive holds more than " + std::to_string(limit) + " entries"};
}

// A failure of the disk writer, with its system error kept for the caller to tell
// a full disk from the rest.
Error write_error(struct archive* out) {
    Error e = extract_error(reader_detail(out));
    e.errnum = archive_errno(out);
    return e;
}

bool out_of_space(int errnum) {
    return errnum == ENOSPC || errnum == EDQUOT;
}

// Whether the disk writer took the whole block: libarchive 3 answers ARCHIVE_OK,
// and ARCHIVE_WARN for a failed write(2) (ENOSPC) as for data past the declared size.
bool wrote_all(la_ssize_t r, size_t size) {
#if ARCHIVE_VERSION_NUMBER < 3999000
    (void)size;
    return r == ARCHIVE_OK;
#else
    return r >= 0 && static_cast<size_t>(r) == size;
#endif
}

// Writes a block of an entry's data at its offset in a file the caller made.
std::expected<void, Error> write_at(int fd, const void* buf, std::size_t size, std::uint64_t offset) {
    const char* p = static_cast<const char*>(buf);
    while (size > 0) {
        auto n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            Error e = extract_error(os_error_detail(errno));
            e.errnum = errno;
            return std::unexpected(std::move(e));
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

// Finishes a file the caller made as the disk writer would: its full size (a sparse
// file's last hole), permission bits and modification time.
std::expected<void, Error> finish_file(int fd, struct archive_entry* entry, std::uint64_t end,
                                       unsigned mode) {
    auto fail = [](int err) {
        Error e = extract_error(os_error_detail(err));
        e.errnum = err;
        return std::unexpected(std::move(e));
    };
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) > end &&
        ::ftruncate(fd, static_cast<off_t>(archive_entry_size(entry))) != 0)
        return fail(errno);
    if (::fchmod(fd, mode & 0777) != 0) return fail(errno);
    if (archive_entry_mtime_is_set(entry)) {
        timespec times[2];
        times[1] = {static_cast<time_t>(archive_entry_mtime(entry)), archive_entry_mtime_nsec(entry)};
        times[0] =
            archive_entry_atime_is_set(entry)
                ? timespec{static_cast<time_t>(archive_entry_atime(entry)), archive_entry_atime_nsec(entry)}
                : times[1];
        if (::futimens(fd, times) != 0) return fail(errno);
    }
    return {};
}

// Opens the reader on `fd`. A zip's entries are counted first, from its central
// directory, which the reader would otherwise load whole into memory.
std::expected<void, Error> open_reader(struct archive* in, int fd, Format format, std::uint64_t max_entries) {
    if (format == Format::TarGz) {
        archive_read_support_filter_gzip(in);
        archive_read_support_format_tar(in);
    } else {
        if (auto records = zip_directory_records(fd, max_entries); records && *records > max_entries)
            return std::unexpected(too_many_entries(max_entries));
        archive_read_support_format_zip(in);
    }
    if (archive_read_open_fd(in, fd, read_block) != ARCHIVE_OK)
        return std::unexpected(unreadable(reader_detail(in)));
    return {};
}

// The size that the regular files among the rest of the entries declare; their data
// is skipped. Stops early at a damaged header or past `entries_left` entries.
std::uint64_t declared_size_of_the_rest(struct archive* in, std::uint64_t entries_left) {
    std::uint64_t total = 0;
    struct archive_entry* entry = nullptr;
    while (entries_left-- > 0 && archive_read_next_header(in, &entry) >= ARCHIVE_WARN) {
        if (!archive_entry_hardlink(entry) && archive_entry_filetype(entry) == AE_IFREG &&
            archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0)
            total += static_cast<std::uint64_t>(archive_entry_size(entry));
    }
    return total;
}

// Free space for an unprivileged writer where the calling thread's working folder is.
std::uint64_t free_space_here() {
    struct statvfs vfs {};
    if (::statvfs(".", &vfs) != 0) return 0;
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

// The entry's path below the destination ("" for the destination itself), or why it is refused.
std::expected<std::string, Error> entry_path(struct archive_entry* entry) {
    const char* raw = archive_entry_pathname(entry);
    if (!raw) raw = archive_entry_pathname_utf8(entry);
    if (!raw) return std::unexpected(extract_error("entry without a readable path name"));
    auto path = normalise_entry_path(raw);
    if (!path)
        return std::unexpected(
            extract_error("refusing entry `" + std::string(raw) + "`: its path leaves the destination"));
    return std::move(*path);
}

// What the entries of one archive may still unpack to.
struct Budget {
    std::uint64_t left;
    std::uint64_t limit;
    Error exceeded() const {
        return Error{Error::Stage::TooLarge,
                     "the archive unpacks to more than " + std::to_string(limit) + " bytes"};
    }
};

// Adds `count` NUL bytes to the hash (a sparse file's holes).
void hash_zeros(hash::Sha256& hash, std::uint64_t count) {
    static const char zeros[4096] = {};
    while (count > 0) {
        auto n = std::min<std::uint64_t>(count, sizeof zeros);
        hash.update(zeros, n);
        count -= n;
    }
}

// Writes the entry's data, every block checked; `declared` is the size its header
// gives, when it gives one. Data that ends short of it would be padded with NUL
// bytes when the entry is finished, so it fails the entry instead. Without `out`
// the data is only read (and hashed). `hash`, when given, takes every block.
// Answers where the data ended.
std::expected<std::uint64_t, Error> copy_data(struct archive* in, struct archive* out, Budget& budget,
                                              std::optional<std::uint64_t> declared, const std::string& path,
                                              hash::Sha256* hash, int fd = -1) {
    const bool writes = out || fd >= 0;
    std::uint64_t end = 0; // of the entry's data so far
    for (;;) {
        const void* buf = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int r = archive_read_data_block(in, &buf, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        // A warning here is damaged data (a wrong checksum or size): not the file the archive holds.
        if (r != ARCHIVE_OK) return std::unexpected(unreadable(reader_detail(in)));
        // Sparse files come as blocks at offsets; the holes between them read as NUL bytes.
        auto at = static_cast<std::uint64_t>(offset < 0 ? 0 : offset);
        if (hash) {
            if (at > end) hash_zeros(*hash, at - end);
            hash->update(buf, size);
        }
        end = std::max(end, at + size);
        if (writes && end > budget.left) return std::unexpected(budget.exceeded());
        if (out && !wrote_all(archive_write_data_block(out, buf, size, offset), size))
            return std::unexpected(write_error(out));
        if (fd >= 0) {
            if (auto w = write_at(fd, buf, size, at); !w) return std::unexpected(w.error());
        }
    }
    if (writes) budget.left -= end;
    if (declared && end < *declared) {
        return std::unexpected(unreadable("entry `" + path + "` holds " + std::to_string(end) +
                                          " bytes of data where its header declares " +
                                          std::to_string(*declared)));
    }
    return end;
}

// Runs with the calling thread's working folder set to the destination, so that
// every entry path is relative and libarchive's checks start at the destination.
// Notes in `created` what it makes, for the caller to take back after a failure.
std::expected<std::vector<Entry>, Error> unpack(int fd, Format format, Budget budget,
                                                std::uint64_t max_entries, Created& created,
                                                const Hooks* hooks) {
    ReadHandle reader;
    struct archive* in = reader.a;
    if (auto opened = open_reader(in, fd, format, max_entries); !opened)
        return std::unexpected(opened.error());
    const std::uint64_t available = free_space_here();
    std::uint64_t declared_total = 0; // what the regular files so far declare
    std::uint64_t entries = 0;

    WriteHandle writer;
    struct archive* out = writer.a;
    int options = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                  ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;
    // The caller recorded the name as free: something that took it since is not replaced.
    if (hooks) options |= ARCHIVE_EXTRACT_NO_OVERWRITE;
    archive_write_disk_set_options(out, options);

    std::vector<Entry> written;
    std::unordered_set<std::string> dropped; // links left out: nothing may be written through them
    for (;;) {
        struct archive_entry* entry = nullptr;
        int r = archive_read_next_header(in, &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return std::unexpected(unreadable(reader_detail(in)));
        if (++entries > max_entries) return std::unexpected(too_many_entries(max_entries));

        auto path = entry_path(entry);
        if (!path) return std::unexpected(path.error());
        if (path->empty()) continue; // the destination itself
        for (auto slash = path->find('/'); slash != std::string::npos; slash = path->find('/', slash + 1)) {
            if (dropped.contains(path->substr(0, slash)))
                return std::unexpected(
                    extract_error("refusing entry `" + *path + "`: it goes through the symbolic link `" +
                                  path->substr(0, slash) + "`, which leads out of the destination"));
        }

        EntryKind kind;
        std::string link_target;
        if (const char* link = archive_entry_hardlink(entry)) {
            auto target = normalise_entry_path(link);
            if (!target || target->empty()) {
                return std::unexpected(extract_error("refusing hard link `" + *path + "` to `" + link +
                                                     "`: its target leaves the destination"));
            }
            archive_entry_set_hardlink(entry, target->c_str());
            kind = EntryKind::Hardlink;
            link_target = std::move(*target);
        } else {
            switch (archive_entry_filetype(entry)) {
            case AE_IFREG:
                kind = EntryKind::File;
                break;
            case AE_IFDIR:
                kind = EntryKind::Directory;
                break;
            case AE_IFLNK: {
                const char* target = archive_entry_symlink(entry);
                if (!target) target = archive_entry_symlink_utf8(entry);
                if (!target || !link_stays_inside(*path, target)) {
                    say_dropped(*path, target ? target : "");
                    dropped.insert(*path);
                    continue;
                }
                kind = EntryKind::Symlink;
                link_target = target;
                break;
            }
            default:
                continue; // device nodes, FIFOs and sockets are never created
            }
        }
        Entry landing{std::move(*path), kind, static_cast<unsigned>(archive_entry_perm(entry) & 0777),
                      std::move(link_target)};
        auto action = Hooks::Action::Write;
        if (hooks) {
            auto decided = hooks->before(landing);
            if (!decided) return std::unexpected(std::move(decided.error()));
            action = *decided;
            if (action == Hooks::Action::Skip) continue;
            if (action == Hooks::Action::Hash && kind != EntryKind::File) continue;
        }
        const std::string& at = landing.path;
        archive_entry_set_pathname(entry, at.c_str());
        archive_entry_set_perm(entry, landing.mode & 0777);
        std::optional<std::uint64_t> declared;
        if (kind == EntryKind::File && archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0 &&
            archive_entry_sparse_count(entry) == 0)
            declared = static_cast<std::uint64_t>(archive_entry_size(entry));
        const bool writing = action == Hooks::Action::Write;
        if (declared && writing) declared_total += *declared;
        if (declared && writing && *declared > budget.left) return std::unexpected(budget.exceeded());

        std::optional<hash::Sha256> hash;
        if (hooks && kind == EntryKind::File) hash.emplace();
        if (!hooks) created.note(at);
        // The caller's own file for the data, or its own link, where it makes them.
        int into = -1;
        if (writing && kind == EntryKind::File && hooks && hooks->create) {
            auto made = hooks->create(landing);
            if (!made) return std::unexpected(std::move(made.error()));
            into = *made;
        }
        const bool linked_by_caller = writing && kind == EntryKind::Symlink && hooks && hooks->link;
        if (linked_by_caller) {
            auto made = hooks->link(landing);
            if (!made) return std::unexpected(std::move(made.error()));
            if (!*made) continue;
        }
        const bool by_writer = writing && into < 0 && !linked_by_caller;
        auto wrote = [&]() -> std::expected<void, Error> {
            if (by_writer && archive_write_header(out, entry) < ARCHIVE_WARN)
                return std::unexpected(write_error(out));
            if (kind == EntryKind::File) {
                auto end = copy_data(in, by_writer ? out : nullptr, budget, declared, at,
                                     hash ? &*hash : nullptr, into);
                if (!end) return std::unexpected(std::move(end.error()));
                // A sparse file ends in a hole that finishing the entry fills.
                if (hash && archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
                    static_cast<std::uint64_t>(archive_entry_size(entry)) > *end)
                    hash_zeros(*hash, static_cast<std::uint64_t>(archive_entry_size(entry)) - *end);
                if (into >= 0) {
                    if (auto f = finish_file(into, entry, *end, landing.mode); !f) return f;
                }
            }
            if (by_writer && archive_write_finish_entry(out) < ARCHIVE_WARN)
                return std::unexpected(write_error(out));
            return {};
        }();
        if (!wrote) {
            Error e = std::move(wrote.error());
            if (!out_of_space(e.errnum)) return std::unexpected(std::move(e));
            // How much the whole archive needs, for the answer to say.
            e.stage = Error::Stage::NoSpace;
            e.detail = os_error_detail(e.errnum);
            e.entry = at;
            e.needed = declared_total + declared_size_of_the_rest(in, max_entries - entries);
            e.available = available;
            return std::unexpected(std::move(e));
        }
        if (hooks) {
            std::string sha256;
            if (hash) {
                auto digest = hash->finish();
                sha256 = text::hex_lower(digest.data(), digest.size());
            }
            if (auto a = hooks->after(landing, action, sha256); !a)
                return std::unexpected(std::move(a.error()));
        }
        if (writing) written.push_back(std::move(landing));
    }
    if (archive_write_close(out) < ARCHIVE_WARN) return std::unexpected(write_error(out));
    // A later entry can change where an earlier link leads ("l" -> "a/.." before "a" -> "."),
    // and a hard link to a symbolic link is a second one elsewhere: every link is judged
    // again in the finished tree. A link that goes through one that leads out leads out
    // too, so one pass finds them all.
    std::erase_if(written, [hooks](const Entry& e) {
        auto target = leading_out(e.path);
        if (!target) return false;
        remove_entry(e.path);
        say_dropped(e.path, *target);
        if (hooks && hooks->dropped) hooks->dropped(e);
        return true;
    });
    return written;
}

} // namespace

std::expected<std::vector<Entry>, Error> list(const std::filesystem::path& archive, Format format,
                                              std::uint64_t max_entries) {
    int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(Error{Error::Stage::Open, os_error_detail(errno)});
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    ReadHandle reader;
    struct archive* in = reader.a;
    if (auto opened = open_reader(in, fd, format, max_entries); !opened)
        return std::unexpected(opened.error());
    std::vector<Entry> out;
    for (std::uint64_t entries = 0;;) {
        struct archive_entry* entry = nullptr;
        int r = archive_read_next_header(in, &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return std::unexpected(unreadable(reader_detail(in)));
        if (++entries > max_entries) return std::unexpected(too_many_entries(max_entries));
        auto path = entry_path(entry);
        if (!path) return std::unexpected(path.error());
        if (path->empty()) continue;
        EntryKind kind;
        if (archive_entry_hardlink(entry)) {
            kind = EntryKind::Hardlink;
        } else {
            switch (archive_entry_filetype(entry)) {
            case AE_IFREG:
                kind = EntryKind::File;
                break;
            case AE_IFDIR:
                kind = EntryKind::Directory;
                break;
            case AE_IFLNK:
                kind = EntryKind::Symlink;
                break;
            default:
                continue;
            }
        }
        out.push_back({std::move(*path), kind});
    }
    return out;
}

std::expected<std::vector<Entry>, Error> extract(const std::filesystem::path& archive,
                                                 const std::filesystem::path& destination, Format format,
                                                 std::uint64_t max_unpacked_bytes, std::uint64_t max_entries,
                                                 const Hooks* hooks) {
    int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(Error{Error::Stage::Open, os_error_detail(errno)});

    std::expected<std::vector<Entry>, Error> result = std::unexpected(extract_error("not run"));
    // A thread of its own with a private working folder: the process's working
    // folder, which other threads rely on, stays unchanged.
    std::thread worker([&] {
        if (::unshare(CLONE_FS) != 0 || ::chdir(destination.c_str()) != 0) {
            result = std::unexpected(extract_error(os_error_detail(errno)));
            return;
        }
        Created created;
        result =
            unpack(fd, format, Budget{max_unpacked_bytes, max_unpacked_bytes}, max_entries, created, hooks);
        // A failed extraction leaves nothing it wrote, links that led outside included
        // (with hooks, the caller takes back what it recorded).
        if (!result && !hooks) created.take_back();
    });
    worker.join();
    ::close(fd);
    return result;
}

} // namespace vh::archive
