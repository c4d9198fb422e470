#pragma once
// Where a profile's mods live: the mods folder with "mods.json" and one folder per
// mod, and the game folder that enabled mods are copied into.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/state.hpp"
#include "core/result.hpp"
#include "mods/records.hpp"

namespace vh::mods {

namespace stdfs = std::filesystem;

// Names from the page become path components: each must be one plain name.
Result<> check_profile(std::string_view profile);
Result<> check_mod_id(std::string_view mod_id);
Result<> check_file_name(std::string_view filename);

// launcher folder / "mods" / profile, created with its parents. The caller holds a lock.
Result<stdfs::path> get_mods_dir_path(const app::InnerState& state, std::string_view profile);
// The install folder (the stored profile location as it is, also when empty, else the
// default folder) joined with "game". Creates nothing. The caller holds a lock.
stdfs::path get_game_folder(const app::InnerState& state, std::string_view profile);

// One mods operation per game folder at a time: every mods command holds this for
// its whole run, so two of them never move the same files at once. Profiles that
// share a game folder share the lock.
class GameFolderLock {
  public:
    struct Entry;
    explicit GameFolderLock(std::shared_ptr<Entry> entry);
    GameFolderLock(GameFolderLock&&) noexcept;
    GameFolderLock& operator=(GameFolderLock&&) = delete;
    ~GameFolderLock();

  private:
    std::shared_ptr<Entry> entry_;
};
[[nodiscard]] GameFolderLock lock_game_folder(const app::State& state, std::string_view profile);
// How many callers wait for that lock now: lets a test see a command blocked on it.
std::size_t game_folder_lock_waiters(const app::State& state, std::string_view profile);

// "mods.json" of a mods folder; the empty manifest when it is missing or unreadable.
ModManifest load_manifest_from_disk(const stdfs::path& mods_dir);
// "mods.json" of the mods folder lists the mod as imported from the game folder: its
// files are the player's own.
bool is_imported_mod(const stdfs::path& mods_dir, std::string_view mod_id);

// The commands of the same names.
Result<std::string> get_mods_dir(const app::State& state, std::string_view profile);
Result<std::string> get_mod_folder_path(const app::State& state, std::string_view profile,
                                        std::string_view mod_id);
Result<std::string> get_game_folder_path(const app::State& state, std::string_view profile);
Result<> reveal_mod_folder(const app::State& state, std::string_view profile,
                           const std::optional<std::string>& mod_id);
Result<ModManifest> load_mod_manifest(const app::State& state, std::string_view profile);
// Written under a temporary name and renamed over "mods.json", so a crash never
// leaves it truncated.
Result<> save_mod_manifest(const app::State& state, std::string_view profile, const ModManifest& manifest);

} // namespace vh::mods
