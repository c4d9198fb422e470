#pragma once
// Unpacking gzip-compressed tar and zip archives (stored, deflate, bzip2, zstd
// entries) into a folder without ever writing outside it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace vh::archive {

enum class Format { TarGz, Zip };

enum class EntryKind { File, Directory, Symlink, Hardlink };

struct Entry {
    std::string path; // relative to the destination, as the archive names it
    EntryKind kind;
    unsigned mode = 0;  // permission bits the entry lands with (extract with hooks only)
    std::string target; // a link's: what a symbolic link points to, the entry a hard link names
};

struct Error {
    // TooLarge: the entries would unpack to more than the byte limit allows;
    // TooManyEntries: the archive holds more entries than the entry limit allows;
    // NoSpace: the destination's file system ran out of room (or of the player's quota).
    enum class Stage { Open, Extract, TooLarge, TooManyEntries, NoSpace } stage;
    std::string detail; // the system error's detailed form, or the archive reader's own description
    // Extract only: the archive itself cannot be read (not an archive of its format, or
    // damaged), as opposed to a refused entry or a failed write.
    bool unreadable = false;
    // NoSpace only: the entry that could not be written in full, what the archive's
    // files declare together, the space free at the destination when the unpacking
    // began (not what the disk had left when it filled), and the system error.
    std::string entry;
    std::uint64_t needed = 0;
    std::uint64_t available = 0;
    int errnum = 0;
};

// Per-entry control of an extraction, for a caller that records each entry before
// it lands and confirms it after (the launcher's ledger), as the archive streams:
// no pass over the archive beforehand. Called on the extracting thread, whose
// working folder is the destination. With hooks nothing is ever written over an
// existing name, and a failed extraction leaves what landed for the caller to
// take back (it knows what it recorded).
struct Hooks {
    enum class Action {
        Write, // unpack the entry
        Skip,  // leave it out (its data is passed over)
        Hash,  // read and hash its data, write nothing (to compare it with a file already there)
    };
    // Before an entry: its path, kind and permission bits, which may be changed.
    // An error stops the extraction.
    std::function<std::expected<Action, Error>(Entry&)> before;
    // After it landed (Write) or was read (Hash), with the SHA-256 of a file's
    // data ("" for other kinds). An error stops the extraction.
    std::function<std::expected<void, Error>(const Entry&, Action, const std::string& sha256)> after;
    // A link that turned out to lead outside once every entry stood was removed again.
    std::function<void(const Entry&)> dropped;
    // Optional: for a regular file to write, a descriptor (open for writing, owned by
    // the caller) that its data goes to instead of a file the extraction makes: the
    // caller made the file and gives it its name in after(). The data, permission bits
    // and modification time are written into it as they would be into a file on disk.
    std::function<std::expected<int, Error>(const Entry&)> create;
    // Optional: for a symbolic link to write, the caller makes it itself (recorded as
    // it sees fit) instead of the extraction. Answers whether it did; one it did not
    // make is left out.
    std::function<std::expected<bool, Error>(const Entry&)> link;
};

// Every archive the launcher unpacks holds at most this many entries: the reader
// keeps a record per entry in memory, and each one becomes a file.
inline constexpr std::uint64_t default_max_entries = 250000;

// The entries that `extract` would consider, in order, without writing anything:
// paths normalised as extraction does ("a/./b/" -> "a/b"), the destination
// itself left out. Device nodes, FIFOs and sockets are left out; an entry whose
// path leaves the destination fails the listing as it fails the extraction.
std::expected<std::vector<Entry>, Error> list(const std::filesystem::path& archive, Format format,
                                              std::uint64_t max_entries = default_max_entries);

// Unpacks every entry below `destination`, which must exist. Entries keep their
// permission bits (masked to 0777) and modification times; existing files are
// overwritten. Refused (the whole extraction fails): absolute paths, ".."
// components, hard links that point outside, writes through a symbolic link.
// Symbolic links that are absolute or lead outside once followed (through other
// links too, or in a loop) are left out, each with a line on standard error, and
// an entry below one of them is refused; relative links that stay inside are
// kept. Device nodes, FIFOs and sockets are skipped. A failed extraction removes
// every file, link and folder it created. Answers the entries written.
// Every write is checked: a file the disk could not take in full fails the
// extraction (NoSpace), never left padded to its declared size.
// `max_unpacked_bytes` bounds the size of all files together (what the entries
// declare and what their data really holds); past it the extraction stops.
// `max_entries` bounds the number of entries, counted before any is unpacked for a
// zip (from its central directory) and as they come for a tar.
std::expected<std::vector<Entry>, Error>
extract(const std::filesystem::path& archive, const std::filesystem::path& destination, Format format,
        std::uint64_t max_unpacked_bytes = std::numeric_limits<std::uint64_t>::max(),
        std::uint64_t max_entries = default_max_entries, const Hooks* hooks = nullptr);

} // namespace vh::archive
