#pragma once
// The launcher's own record of what it put into a game folder (and its maps folder)
// and of what it set aside there to make room. Only a file this record names, still
// as it was placed, counts as a mod's copy; what a copy replaced waits under a hidden
// name until the copy goes, then comes back. Every change is recorded before it is
// made, so that the next command can finish or undo what a killed one left.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "mods/file_ops.hpp"
#include "mods/records.hpp"

namespace vh::mods {

// The record file in a profile's mods folder.
inline constexpr std::string_view placed_record_name = "placed.json";

struct PlacedFile {
    std::string dir;    // "" the game folder, "maps" its maps folder
    std::string name;   // its name in that folder, or the name it goes back to
    std::string owner;  // mod id; "" for a file the launcher did not put there
    std::string source; // the plain name in the mod folder
    std::string hash;   // SHA-256 of the copy as placed
    std::uint64_t size = 0;
    // Identity of the copy as placed: while these hold, it needs no hashing to be known.
    std::uint64_t inode = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    std::string aside;     // hidden name while it waits beside `name`; "" when it is at `name`
    bool removing = false; // on its way out, deleted once the command has done the rest

    bool operator==(const PlacedFile&) const = default;
};

// One game folder's entries. The entries of one (dir, name) form a stack in list
// order: the last live one is the file under `name`, the ones below it wait aside.
class Placed {
  public:
    // The record of `game` (empty when there is none or it cannot be read: then only
    // byte-identical files count as a mod's).
    static Placed load(const stdfs::path& mods_dir, const stdfs::path& game, const FileOps& ops);
    // Rewrites the record atomically; the entries of other game folders stay.
    std::error_code save() const;

    stdfs::path folder(std::string_view dir) const;
    // Where the entry's file lies now.
    stdfs::path where(const PlacedFile& file) const;
    // The file at `path` is the entry's: for a mod's copy, the same bytes as placed.
    bool holds(const PlacedFile& file, const stdfs::path& path) const;
    // Takes the copy's identity and hash from the file at `path`.
    static void stamp(PlacedFile& file, const stdfs::path& path, std::string hash);

    // Index of the live entry on top of (dir, name); -1 when there is none.
    int top(std::string_view dir, std::string_view name) const;
    // Some live entry is recorded under (dir, name).
    bool claimed(std::string_view dir, std::string_view name) const { return top(dir, name) >= 0; }

    // Brings a folder back in step with the record after a command was killed:
    // finishes removals, puts set-aside files back where their names are free, drops
    // entries whose file is gone, removes partial copies, and for hidden files the
    // record does not know, puts them back when their name is free or removes them
    // when the file under that name has the same bytes. Never deletes a set-aside
    // file whose original is missing or different.
    void recover(std::string_view dir);
    // Puts the waiting file of (dir, name) back when that name is free.
    std::error_code put_back(std::string_view dir, std::string_view name);
    // Drops stacks that hold only a file of the player's under its own name.
    void tidy();

    std::vector<PlacedFile> files;

  private:
    stdfs::path record_;
    std::string game_text_;
    stdfs::path game_;
    const FileOps* ops_ = nullptr;
};

// The record of `game`, brought back in step with the game folder and its maps
// folder first (what a killed command left is finished or undone).
Placed open_placed(const stdfs::path& mods_dir, const stdfs::path& game, const FileOps& ops);

// "Failed to record the files put into the game folder." and the system error.
std::string record_error(const std::error_code& ec);

// One of a mod's own files, to recognise copies that no record names: only a file
// with the same bytes counts.
struct OwnFile {
    std::string plain; // its name in the mod folder
    stdfs::path path;  // where it lies in the mod folder; empty when only recorded
    std::string hash;  // computed from `path` when first needed
    std::uint64_t size = 0;
    bool size_known = false;

    // The file at `candidate` has the same bytes.
    bool same_bytes(const stdfs::path& candidate);
};

} // namespace vh::mods
