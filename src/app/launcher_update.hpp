#pragma once
// The launcher's self-update: ask the update endpoint, fetch the package, check its
// minisign signature against the built-in key and put it in place of the program.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vh::app {

struct LauncherUpdate {
    std::string version;
    std::string notes;
    std::string pub_date;
    std::string url;
    std::string signature; // the .minisig file text
};

// -1, 0, 1 comparing dotted versions number by number ("1.2.10" > "1.2.9"); a
// pre-release or build suffix ("-beta.1", "+7") is ignored.
int compare_versions(std::string_view a, std::string_view b);

// The update endpoint answers a small JSON record; a larger answer is refused.
inline constexpr std::size_t update_reply_max_bytes = 1u << 20;

// Self-update needs an updater key built in: a build without one has it switched
// off, finds no update and installs none.
inline constexpr std::string_view self_update_off_text =
    "Self-update is switched off: this build has no updater key.";
bool self_update_enabled(std::string_view public_key_base64);
// Says in the log when self-update is switched off; called once at start-up.
void log_self_update_state(std::string_view public_key_base64);

// GET <community>/api/launcherupdates/latest. None when the endpoint has nothing
// newer than `current_version` (204, or a version that is not newer), and without
// asking when self-update is switched off.
Result<std::optional<LauncherUpdate>> check_launcher_update(const std::string& community_url,
                                                            const std::string& current_version,
                                                            const std::string& public_key_base64);

// The launcher is a single program file of a few hundred MiB at most; a larger package
// is refused rather than written to the player's disk.
inline constexpr std::uint64_t update_package_max_bytes = 1ull << 30;

// The package is written beside the program, under "<program>.update-<number>", a
// name a file of the player's could have too. So each update notes in `record` the
// very file it created (its device and inode) before it writes anything into it, and
// takes the note back when it is done: what a killed update left is then known for
// the launcher's own. The record lives in the launcher's folder under this name.
inline constexpr std::string_view update_record_name = "launcher_update.pending";

// Downloads the package beside `target`, checks the signature and renames it over
// `target` (mode 0755). Nothing is replaced unless the signature is valid.
Result<> install_launcher_update(const LauncherUpdate& update, const std::filesystem::path& target,
                                 const std::string& public_key_base64, const std::filesystem::path& record,
                                 std::uint64_t max_package_bytes = update_package_max_bytes);

// Removes the packages that killed updates left, as `record` names them: each only
// while it is still the file the update created (a regular file of the recorded
// device and inode) and no running update holds it. Called at start-up.
void remove_stale_update_packages(const std::filesystem::path& record);

// The file a self-update replaces: $APPIMAGE when set, else this program. Call it
// once at start-up, before anything can replace the file.
std::filesystem::path running_program_path();

} // namespace vh::app
