#pragma once
// The file operations through which mods reach their own folders, and the gate
// that every change of the mods commands passes (the game folder's changes go
// through its ledger, which asks the same gate). Tests hand in a subclass that
// refuses chosen changes; the commands use system_file_ops().
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vh::mods {

namespace stdfs = std::filesystem;

class FileOps {
  public:
    // What a change is about to do, for gate().
    enum class Op {
        Copy,       // a file placed at the path (a copy, or new content written through the ledger)
        Rename,     // the file at the path moved (aside, or to another name)
        Remove,     // the file at the path removed
        RemoveTree, // the folder at the path removed with everything in it
        Write,      // new content for the launcher's own file at the path
        PutBack,    // a set-aside file brought back to the path
    };
    virtual ~FileOps() = default;

    // Asked before every change the mods commands make, by these operations and by
    // the ledgers they work through; an error it answers fails that change as the
    // system's would. The program's answers nothing; tests refuse chosen changes.
    virtual std::error_code gate(Op op, const stdfs::path& path) const;

    // Never replaces a file already at `to` (that fails with EEXIST): a mod file that
    // happens to carry the name another file already has must not take its place.
    std::error_code rename(const stdfs::path& from, const stdfs::path& to) const;
    // Removes one file (a link itself, never what it points to).
    std::error_code remove(const stdfs::path& file) const;
    // Removes a folder with everything in it; links inside are removed, not followed.
    std::error_code remove_tree(const stdfs::path& folder) const;
    // New content for an existing file, keeping its permission bits; written under a
    // temporary name created exclusively beside it and renamed over it, so the file
    // is never left half-written and a link at its name is replaced, not written through.
    std::error_code replace_content(const stdfs::path& file, std::string_view bytes) const;
};

const FileOps& system_file_ops();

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
