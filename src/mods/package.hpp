#pragma once
// Mod packages: the download into the mod folder and the unpacking of ".zip"
// packages flat into it.
#include <string>
#include <string_view>
#include <vector>

#include "app/host.hpp"
#include "app/state.hpp"
#include "core/result.hpp"
#include "mods/file_ops.hpp"
#include "mods/records.hpp"

namespace vh::mods {

// Downloads `url` (http or https) to mods folder / mod id / filename with
// "progress_info" events to `events`; lowers the shared cancel flag first and
// answers "CANCELLED" when it is raised during the download. Answers the path.
Result<std::string> download_mod_file(const app::State& state, app::EventSink* events,
                                      std::string_view profile, std::string_view mod_id,
                                      const std::string& url, std::string_view filename);

// A ".zip" package is unpacked and every file below it copied flat into the mod
// folder (the package is removed afterwards); any other file is the mod's one file.
// Files that "mods.json" records for the mod and the new package no longer holds
// (an older version's) leave the mod folder. A package that would unpack to more
// than `max_unpacked_size` is refused and nothing it unpacked stays.
Result<std::vector<ExtractedFile>> extract_mod_package(const app::State& state, std::string_view profile,
                                                       std::string_view mod_id,
                                                       std::string_view archive_filename,
                                                       const FileOps& ops = system_file_ops());

// 100 times the package, at least 1 GiB, at most 8 GiB.
std::uint64_t max_unpacked_size(std::uint64_t package_size);

struct CollectedFile {
    stdfs::path path;     // where it lies
    std::string relative; // below the base folder, as text
    std::string name;     // its last component
    std::string file_type;
    std::uint64_t size = 0;
};
// Every file below `folder`, depth first in listing order. Symbolic links are passed
// over: a package cannot point the copy at a file elsewhere on the disk, nor send
// the walk round in circles.
Result<> collect_mod_files(const stdfs::path& base, const stdfs::path& folder,
                           std::vector<CollectedFile>& out);

} // namespace vh::mods
