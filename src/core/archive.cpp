#include "core/archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/error.hpp"

namespace vh::archive {
namespace {

constexpr std::size_t read_block = 32768;

std::string reader_detail(struct archive* a) {
    const char* msg = archive_error_string(a);
    int err = archive_errno(a);
    std::string out = "Archive { errno: " + std::to_string(err) + ", message: \"";
    out += msg ? msg : "unknown archive error";
    return out + "\" }";
}

// "a/./b/" -> "a/b"; nothing for absolute paths or ".." components. An entry that
// names the destination itself ("./") normalises to "".
std::optional<std::string> normalise_entry_path(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
    std::string out;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        auto part = path.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") {
            if (!out.empty()) out += '/';
            out += part;
        }
        start = end + 1;
    }
    return out;
}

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

// What the entries of one archive may still unpack to.
struct Budget {
    std::uint64_t left;
    std::uint64_t limit;
    Error exceeded() const {
        return Error{Error::Stage::TooLarge,
                     "the archive unpacks to more than " + std::to_string(limit) + " bytes"};
    }
};

std::expected<void, Error> copy_data(struct archive* in, struct archive* out, Budget& budget) {
    std::uint64_t end = 0; // of the entry's data so far
    for (;;) {
        const void* buf = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int r = archive_read_data_block(in, &buf, &size, &offset);
        if (r == ARCHIVE_EOF) {
            budget.left -= end;
            return {};
        }
        if (r < ARCHIVE_WARN) return std::unexpected(extract_error(reader_detail(in)));
        end = std::max(end, static_cast<std::uint64_t>(offset < 0 ? 0 : offset) + size);
        if (end > budget.left) return std::unexpected(budget.exceeded());
        if (archive_write_data_block(out, buf, size, offset) < ARCHIVE_WARN) {
            return std::unexpected(extract_error(reader_detail(out)));
        }
    }
}

// Runs with the calling thread's working folder set to the destination, so that
// every entry path is relative and libarchive's checks start at the destination.
std::expected<std::vector<Entry>, Error> unpack(int fd, Format format, Budget budget) {
    ReadHandle reader;
    struct archive* in = reader.a;
    if (format == Format::TarGz) {
        archive_read_support_filter_gzip(in);
        archive_read_support_format_tar(in);
    } else {
        archive_read_support_format_zip(in);
    }
    if (archive_read_open_fd(in, fd, read_block) != ARCHIVE_OK) {
        return std::unexpected(extract_error(reader_detail(in)));
    }

    WriteHandle writer;
    struct archive* out = writer.a;
    archive_write_disk_set_options(
        out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                 ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);

    std::vector<Entry> written;
    for (;;) {
        struct archive_entry* entry = nullptr;
        int r = archive_read_next_header(in, &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return std::unexpected(extract_error(reader_detail(in)));

        const char* raw = archive_entry_pathname(entry);
        if (!raw) raw = archive_entry_pathname_utf8(entry);
        if (!raw) return std::unexpected(extract_error("entry without a readable path name"));
        auto path = normalise_entry_path(raw);
        if (!path)
            return std::unexpected(
                extract_error("refusing entry `" + std::string(raw) + "`: its path leaves the destination"));
        if (path->empty()) continue; // the destination itself

        EntryKind kind;
        if (const char* link = archive_entry_hardlink(entry)) {
            auto target = normalise_entry_path(link);
            if (!target || target->empty()) {
                return std::unexpected(extract_error("refusing hard link `" + *path + "` to `" + link +
                                                     "`: its target leaves the destination"));
            }
            archive_entry_set_hardlink(entry, target->c_str());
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
                continue; // device nodes, FIFOs and sockets are never created
            }
        }
        archive_entry_set_pathname(entry, path->c_str());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        if (kind == EntryKind::File && archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
            static_cast<std::uint64_t>(archive_entry_size(entry)) > budget.left)
            return std::unexpected(budget.exceeded());

        r = archive_write_header(out, entry);
        if (r < ARCHIVE_WARN) return std::unexpected(extract_error(reader_detail(out)));
        if (kind == EntryKind::File) {
            if (auto c = copy_data(in, out, budget); !c) return std::unexpected(c.error());
        }
        if (archive_write_finish_entry(out) < ARCHIVE_WARN)
            return std::unexpected(extract_error(reader_detail(out)));
        written.push_back({std::move(*path), kind});
    }
    if (archive_write_close(out) < ARCHIVE_WARN) return std::unexpected(extract_error(reader_detail(out)));
    return written;
}

} // namespace

std::expected<std::vector<Entry>, Error> extract(const std::filesystem::path& archive,
                                                 const std::filesystem::path& destination, Format format,
                                                 std::uint64_t max_unpacked_bytes) {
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
        result = unpack(fd, format, Budget{max_unpacked_bytes, max_unpacked_bytes});
    });
    worker.join();
    ::close(fd);
    return result;
}

} // namespace vh::archive
