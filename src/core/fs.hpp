#pragma once
// File helpers that keep outside input inside its folder and never leave half-written files.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vh::fs {

namespace stdfs = std::filesystem;
template <class T = void> using IoResult = std::expected<T, std::error_code>;

// Whole file as bytes.
IoResult<std::string> read_file(const stdfs::path& path);

// A descriptor that is closed when it goes out of scope.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const { return fd_; }
    int release();

  private:
    int fd_ = -1;
};

enum class Links { Follow, Refuse };
// Opens a file as a regular file only, never waiting on the way: a named pipe, a device
// or a socket in its place is refused (`not_a_regular_file` below) rather than hanging
// the caller or being written into. `flags` are open(2)'s access and creation flags
// (O_RDONLY or O_WRONLY, O_APPEND, O_CREAT, O_EXCL, O_TRUNC); O_TRUNC takes effect only
// once the file is known to be regular. With Links::Refuse a symbolic link at `path`
// itself is refused (ELOOP): the launcher's own files are never written through one.
IoResult<UniqueFd> open_regular_file(const stdfs::path& path, int flags, unsigned mode = 0666,
                                     Links links = Links::Refuse);

// Whole file as bytes, for a file in a folder that the player (or anyone) can write. It is
// opened without blocking, so a named pipe put there never hangs the reader; it must be a
// regular file once open (a link is followed, but a link to a device or pipe is refused);
// and a file larger than `max_bytes` is refused rather than read into memory. Errors: the
// system's, `is_a_directory`, `not_a_regular_file` below, or `file_too_large`.
IoResult<std::string> read_outside_file(const stdfs::path& path, std::size_t max_bytes);

// The error of a file that is neither a regular file nor a folder: "not a regular file".
std::error_code not_a_regular_file();

// Create or truncate, mode 0666 before the umask, write everything (retrying short writes).
// A regular file only, never through a symbolic link (see open_regular_file).
IoResult<> write_file(const stdfs::path& path, std::string_view bytes, unsigned mode = 0666);

// What the temporary name of an AtomicFile adds to the final name, before a random number.
inline constexpr std::string_view atomic_temp_tag = ".tmp-";

// A file written under a temporary name beside its final path ("<name><tag><number>")
// and renamed over it by commit(); dropped without commit, the temporary file is
// removed. The temporary file stays locked (flock) while it is open, so that a
// writer killed half-way leaves the only unlocked one: creating the next AtomicFile
// for the same path removes those.
class AtomicFile {
public:
  static IoResult<AtomicFile> create(const stdfs::path& path, unsigned mode = 0666,
                                     std::string_view tag = atomic_temp_tag);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();
  IoResult<> write(std::string_view bytes);
  // Flushes to disk and renames over the final path.
  IoResult<> commit();

private:
    AtomicFile(stdfs::path final_path, stdfs::path temp_path, int fd)
        : final_(std::move(final_path)), temp_(std::move(temp_path)), fd_(fd) {}
    stdfs::path final_;
    stdfs::path temp_;
    int fd_ = -1;
};

// Flushes a folder's entries to disk: after a rename into it, so that the new name
// survives a crash as surely as the data does.
IoResult<> sync_folder(const stdfs::path& folder);

// Writes a temporary file beside `path`, flushes it to disk and renames it over `path`:
// readers see the old bytes or the new ones, never a truncated file.
IoResult<> write_file_atomic(const stdfs::path& path, std::string_view bytes, unsigned mode = 0666);

// Removes what killed writers of `final_path` left beside it: regular files named
// "<name><tag><digits>" that no live writer holds locked. Anything else is kept.
void remove_stale_temporaries(const stdfs::path& final_path, std::string_view tag = atomic_temp_tag);

// Writes everything to a descriptor, retrying on EINTR and short writes.
IoResult<> write_all(int fd, std::string_view bytes);

// One plain file or folder name: not empty, not "." or "..", no "/" and no NUL.
bool is_plain_component(std::string_view name);

// A relative path that cannot leave its folder: not absolute, no "." or ".." or empty
// components, no NUL. `also_backslash` treats "\" as a separator too.
bool is_safe_relative_path(std::string_view path, bool also_backslash = false);

// Whether `inner`, after normalising "." and "..", lies inside `outer` (lexically).
bool lexically_inside(const stdfs::path& outer, const stdfs::path& inner);

// The per-user folders of the XDG base directory rules ("" when HOME is unknown).
stdfs::path home_dir();
stdfs::path xdg_config_home();
stdfs::path xdg_data_home();
stdfs::path xdg_cache_home();

} // namespace vh::fs
