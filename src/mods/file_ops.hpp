#pragma once
// The file operations through which mods reach the game folder and their own
// folders. Tests hand in a subclass that fails chosen calls; the commands use
// system_file_ops().
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vh::mods {

namespace stdfs = std::filesystem;

class FileOps {
  public:
    virtual ~FileOps() = default;
    // Content and permission bits onto `to`, written under a temporary name beside it
    // and renamed over it: `to` is never left half-written, and a link at `to` is
    // replaced rather than written through.
    virtual std::error_code copy(const stdfs::path& from, const stdfs::path& to) const;
    // Never replaces a file already at `to` (that fails with EEXIST): a mod file that
    // happens to carry the name another file already has must not take its place.
    virtual std::error_code rename(const stdfs::path& from, const stdfs::path& to) const;
    // Removes one file (a link itself, never what it points to).
    virtual std::error_code remove(const stdfs::path& file) const;
    // Removes a folder with everything in it; links inside are removed, not followed.
    virtual std::error_code remove_tree(const stdfs::path& folder) const;
    // New content for an existing file, keeping its permission bits; written like copy().
    virtual std::error_code replace_content(const stdfs::path& file, std::string_view bytes) const;
    // Creates or replaces a file of the launcher's own (mode 0644), written like copy().
    virtual std::error_code write_file(const stdfs::path& file, std::string_view bytes) const;
};

const FileOps& system_file_ops();

// Files moved out of the way by a rename to a hidden name in their own folder: an
// operation puts them back when it fails and deletes them only once it has
// succeeded. Their content stays on disk all along, with its modes, and never
// passes through memory.
class SetAside {
  public:
    explicit SetAside(const FileOps& ops) : ops_(ops) {}
    SetAside(const SetAside&) = delete;
    SetAside& operator=(const SetAside&) = delete;

    // Moves one file (or link) aside; on failure it stays where it was.
    std::error_code move(const stdfs::path& file);
    // Every file back under its own name, the last one first. A name that was taken
    // in the meantime keeps its new file, and the old one stays under its hidden name.
    void put_back();
    // Only the file set aside last.
    void put_back_last();
    // Deletes what was set aside.
    void discard();
    bool empty() const { return moved_.empty(); }

  private:
    const FileOps& ops_;
    std::vector<std::pair<stdfs::path, stdfs::path>> moved_; // (own name, hidden name)
};

// A fresh hidden name beside `file` under which it can wait: ".<name>.aside-<8 hex digits>".
// Without the file's own ending, so neither the game nor a scan takes it for a mod file.
std::string new_aside_name(std::string_view name);
// The name a hidden ".<name>.aside-<8 hex digits>" belongs to; "" for any other name.
std::string aside_original(std::string_view hidden);
// A temporary name of copy() or replace_content() (".<name>.part-<digits>"): only ever a
// partial copy of a file that exists elsewhere.
bool is_copy_temporary(std::string_view name);

// Metadata readable, symbolic links followed.
bool path_exists(const stdfs::path& path);
// Something is at the path, a dangling link included.
bool entry_exists(const stdfs::path& path);
// A regular file, symbolic links followed.
bool is_regular(const stdfs::path& path);
bool is_folder(const stdfs::path& path);

// The names of a folder's entries in the order the file system gives them;
// unreadable entries are passed over. Fails only when the folder cannot be opened.
std::vector<std::string> list_names(const stdfs::path& folder, std::error_code& ec);

// The path as text, bytes that are not UTF-8 replaced by U+FFFD.
std::string path_text(const stdfs::path& path);

} // namespace vh::mods
