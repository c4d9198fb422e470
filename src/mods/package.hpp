#pragma once
// Mod packages: the download into a staging folder beside the installed version,
// the unpacking of ".zip" packages flat, and the swap once the page accepts them.
#include <string>
#include <string_view>
#include <vector>

#include "app/host.hpp"
#include "app/state.hpp"
#include "core/result.hpp"
#include "mods/file_ops.hpp"
#include "mods/records.hpp"

namespace vh::mods {

// Downloads `url` (http or https) into the staging folder of the mod (mod folder /
// ".incoming" / "package" / filename), under a temporary name renamed on success,
// with "progress_info" events to `events`: an installed file of the same name is
// never written, whatever happens to the download. Lowers the shared cancel flag
// first and answers "CANCELLED" when it is raised during the download. Answers
// the path.
Result<std::string> download_mod_file(const app::State& state, app::EventSink* events,
                                      std::string_view profile, std::string_view mod_id,
                                      const std::string& url, std::string_view filename);

// Turns the downloaded package into the new version's files, in the staging folder
// (".incoming" / "files"): a ".zip" package is unpacked and every file below it
// moved there flat; any other file is the mod's one file. The installed version is
// not touched, so the page can still refuse the package (a duplicate of another
// mod). Every failure takes back what the unpacking wrote and keeps the package for
// another try. A package that would unpack to more than `max_unpacked_size` is
// refused.
Result<std::vector<ExtractedFile>> extract_mod_package(const app::State& state, std::string_view profile,
                                                       std::string_view mod_id,
                                                       std::string_view archive_filename,
                                                       const FileOps& ops = system_file_ops());

// Puts the staged files in place of the installed version: its files of the same
// names and those "mods.json" records that the new version no longer has go; any
// other file in the mod folder stays. All or nothing: a failure puts every file
// back. The staging folder goes on success.
Result<> commit_mod_package(const app::State& state, std::string_view profile, std::string_view mod_id,
                            const FileOps& ops = system_file_ops());
// Drops what a download and unpacking staged; the installed version stays as it was.
Result<> discard_mod_package(const app::State& state, std::string_view profile, std::string_view mod_id,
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
