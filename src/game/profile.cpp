/*
 * Maps a profile key to its install folder (a non-empty location from the settings, else the base
 * folder plus a default name), finds the game executable and the folder that directly holds it,
 * and builds a QvAppProfile from copies of the shared state taken under its read lock. The
 * existence checks use stat, so they follow symbolic links. The remaining helpers decide whether a
 * folder may be emptied, whether the "manifest.json" name is free for the game, and whether a
 * relative path stays inside its base.
 */
#include "game/profile.hpp"

#include <sys/stat.h>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "game/game_ledger.hpp"
#include "game/manifest.hpp"

namespace vh::game {

// An unknown key is returned unchanged, so "nightly" names the folder "nightly"; check_profile_key
// is what limits such a key to one plain name.
std::string default_profile_folder(std::string_view profile) {
    if (profile == "latest") return "Vornhold 2 CE";
    if (profile == "beta") return "Vornhold 2 CE - Beta";
    if (profile == "legacy") return "Vornhold 2 Legacy";
    return std::string(profile);
}

Result<> check_profile_key(std::string_view profile) {
    if (!fs::is_plain_component(profile)) return fail("Invalid profile `" + std::string(profile) + "`.");
    return {};
}

stdfs::path install_dir_for(const app::InnerState& state, std::string_view profile) {
    auto it = state.settings.profile_locations.find(std::string(profile));
    // An empty configured location counts as unset and falls back to the default folder under
    // base_dir.
    if (it != state.settings.profile_locations.end() && !it->second.empty()) return stdfs::path(it->second);
    return state.base_dir / default_profile_folder(profile);
}

bool path_exists(const stdfs::path& path) {
    // Any stat failure, whether missing or unreadable, reads as not there.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool regular_file_exists(const stdfs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

stdfs::path find_exec(const stdfs::path& install_dir) {
    // The first regular file wins: the install folder before its sub-folder, and within each
    // "vornhold2" before "vornhold2.x86_64".
    for (const auto& folder : {install_dir, install_dir / game_subfolder}) {
        for (const char* name : {"vornhold2", "vornhold2.x86_64"}) {
            auto candidate = folder / name;
            if (regular_file_exists(candidate)) return candidate;
        }
    }
    return install_dir / "vornhold2";
}

stdfs::path find_game_folder(const stdfs::path& install_dir) {
    auto exe = find_exec(install_dir);
    // Checked again because find_exec returns its fallback path even when no such file exists.
    if (regular_file_exists(exe) && exe.has_parent_path()) return exe.parent_path();
    return install_dir;
}

Result<std::unique_ptr<AppProfile>> create_app_profile(const app::State& state, std::string_view app,
                                                       std::string_view profile) {
    stdfs::path install_dir, temp_dir, launcher_dir;
    {
        // Only copies are taken while the lock is held; the key checks and construction run after
        // it is released.
        auto lock = state.read_lock();
        install_dir = install_dir_for(state.inner(), profile);
        temp_dir = state.inner().temp_dir;
        launcher_dir = state.inner().launcher_dir;
    }
    if (app != app_name) return fail("Unknown app profile `" + std::string(app) + "`.");
    TRY(check_profile_key(profile));
    auto game =
        std::make_unique<QvAppProfile>(std::move(install_dir), std::move(temp_dir), std::move(launcher_dir));
    // The lease lives as long as the profile, so the temporary folder stays in use while the
    // profile exists.
    game->hold_temp(state.lease_temp());
    return game;
}

bool QvAppProfile::exists() const {
    // Files of an install that never finished are no game to play: the channel
    // needs an install, whatever landed before the kill.
    if (install_unfinished(launcher_dir_, install_dir_)) return false;
    // An executable alone is enough; a valid manifest counts only when there is no executable.
    if (regular_file_exists(find_exec(install_dir_))) return true;
    return read_local_manifest(find_game_folder(install_dir_) / "manifest.json").state ==
           LocalManifest::State::Valid;
}

void QvAppProfile::log_message(std::string_view message) const {
    print_stdout_line(message);
}

Result<std::string> QvAppProfile::get_install_path() const {
    auto folder = find_game_folder(install_dir_).native();
    if (!text::is_valid_utf8(folder)) return fail("Failed to convert install path to string.");
    return folder;
}

bool is_game_folder(const stdfs::path& folder) {
    if (regular_file_exists(find_exec(folder))) return true;
    for (const auto& dir : {folder, folder / game_subfolder}) {
        if (read_local_manifest(dir / "manifest.json").state == LocalManifest::State::Valid) return true;
    }
    return false;
}

bool holds_game_or_nothing(const stdfs::path& folder) {
    std::error_code ec;
    // symlink_status does not follow a final link, so a dangling link counts as present and is
    // checked further instead of passing as missing.
    if (!stdfs::exists(stdfs::symlink_status(folder, ec))) return true;
    if (is_game_folder(folder)) return true;
    stdfs::directory_iterator it(folder, ec);
    // A folder that cannot be listed counts as not empty and is refused; only an iterator that
    // starts at the end means empty.
    return !ec && it == stdfs::directory_iterator();
}

std::string not_a_game_folder_error(const stdfs::path& folder) {
    return "The folder `" + text::utf8_lossy(folder.native()) +
           "` holds other files and no Vornhold 2 installation; it was left untouched.\n"
           "Choose an empty folder or the game's own folder.";
}

std::optional<std::string> foreign_manifest_error(const stdfs::path& manifest_file, bool recorded) {
    auto state = read_local_manifest(manifest_file).state;
    // A missing file leaves the name free, and a valid one is the game's own.
    if (state == LocalManifest::State::Missing || state == LocalManifest::State::Valid) return std::nullopt;
    // Only a damaged file the launcher recorded is let through; a recorded name that is not a
    // regular file is still refused below.
    if (recorded && state == LocalManifest::State::NotTheGames)
        return std::nullopt; // the launcher's, damaged
    if (state == LocalManifest::State::NotRegular)
        return "`" + text::utf8_lossy(manifest_file.native()) +
               "` is not a regular file, and the game needs that name for its manifest; nothing was "
               "downloaded and it was left untouched.\nMove or rename it, or choose another folder for the "
               "game.";
    return "`" + text::utf8_lossy(manifest_file.native()) +
           "` is not the game's manifest, and the game needs that file name; nothing was downloaded and the "
           "file was left untouched.\nMove or rename that file, or choose another folder for the game.";
}

bool reachable_without_links(const stdfs::path& base, std::string_view rel) {
    stdfs::path current = base;
    std::size_t start = 0;
    for (;;) {
        auto slash = rel.find('/', start);
        // For base "/g" and rel "a/b/c.txt", "/g/a" and "/g/a/b" are checked and "c.txt" is not. A
        // rel with no '/' returns true at once.
        if (slash == std::string_view::npos) return true; // the last component is the file itself
        current /= std::string(rel.substr(start, slash - start));
        struct stat st {};
        // lstat does not follow links, so a link at any existing step fails the S_ISDIR test
        // below.
        if (::lstat(current.c_str(), &st) != 0) return true; // missing: created as a real folder later
        if (!S_ISDIR(st.st_mode)) return false;
        start = slash + 1;
    }
}

} // namespace vh::game
