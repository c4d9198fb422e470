#pragma once
// What the launcher itself put into an install folder: the files and links it
// unpacked or downloaded there and the folders it created, as paths relative to
// the install folder. Only these (and what the game's manifest lists) may later
// be removed or replaced; everything else in the folder is the player's.
//
// The record lives in the launcher's own folder, one file per install folder, not
// among the player's files: there the player never meets an unexplained file, and
// no archive entry, patch or other tool writing into the game folder can replace it.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vh::game {

class InstallRecord {
  public:
    // The record of `install_dir` kept below `records_dir`; an empty one when there
    // is none, it cannot be read, or it was written for another folder. An empty
    // `records_dir` keeps no record at all.
    static InstallRecord load(const std::filesystem::path& records_dir,
                              const std::filesystem::path& install_dir);

    // Whether a record file for this folder was read.
    bool present() const { return present_; }
    bool has_file(std::string_view rel) const { return files_.contains(std::string(rel)); }
    const std::set<std::string>& files() const { return files_; }
    const std::set<std::string>& folders() const { return folders_; }

    void add_file(std::string rel) { files_.insert(std::move(rel)); }
    // Records every folder on the way to `rel` that does not exist yet: the launcher
    // is about to create it.
    void add_missing_parents(std::string_view rel);
    void add_folder(std::string rel) { folders_.insert(std::move(rel)); }

    // Drops what is no longer on disk (a file now a folder counts as gone).
    void prune();

    // Writes the record under a temporary name and renames it into place; an empty
    // record removes the file instead.
    Result<> save() const;

  private:
    std::filesystem::path file_;
    std::filesystem::path install_dir_;
    std::set<std::string> files_;
    std::set<std::string> folders_;
    bool present_ = false;
};

} // namespace vh::game
