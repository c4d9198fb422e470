#include "game/uninstall.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "core/bounded_fetch.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "game/profile.hpp"
#include "game/utils.hpp"

namespace vh::game {

namespace {
constexpr std::string_view launcher_only_script = "set upd_checkForUpdates false\n";

void remove_empty_below(const stdfs::path& folder, int depth) {
    if (depth > 256) return;
    std::error_code ec;
    stdfs::directory_iterator it(folder, ec);
    if (ec) return;
    std::vector<stdfs::path> dirs;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) dirs.push_back(it->path());
    }
    for (const auto& d : dirs) {
        remove_empty_below(d, depth + 1);
        ::rmdir(d.c_str()); // fails harmlessly when not empty
    }
}
} // namespace

void remove_empty_dirs(const stdfs::path& folder) {
    remove_empty_below(folder, 0);
}

void remove_listed_file(const stdfs::path& base, std::string_view rel) {
    if (!reachable_without_links(base, rel)) return;
    auto path = base / std::string(rel);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(path.c_str());
}

Result<Manifest> fetch_manifest(const std::string& url) {
    http::Request request;
    request.url = url;
    auto response = http::fetch_bounded(request, manifest_max_bytes);
    if (!response && response.error().stage == http::BoundedFetchError::Stage::Request) {
        return fail("Failed to fetch manifest.\n" + response.error().detail);
    }
    long status = response ? response->status : response.error().status;
    if (status < 200 || status > 299) {
        return fail("Manifest download failed with HTTP " + std::to_string(status) + ".");
    }
    if (!response) return fail("Failed to read manifest response.\n" + response.error().detail);
    auto manifest = parse_manifest(response->text());
    if (!manifest) return fail("Failed to parse manifest JSON.\n" + manifest.error());
    return manifest;
}

std::optional<Manifest> fetch_or_load_manifest(const std::string& url, const stdfs::path& game_folder) {
    if (auto remote = fetch_manifest(url)) return std::move(*remote);
    auto local = read_local_manifest(game_folder / "manifest.json");
    if (local.state != LocalManifest::State::Valid) return std::nullopt;
    print_stderr_line("[manifest] Using local manifest.json as fallback.");
    return std::move(local.manifest);
}

Result<bool> QvAppProfile::verify_files(app::EventSink* events, const std::string& manifest_url) {
    auto game_folder = find_game_folder(install_dir_);
    if (!path_exists(game_folder)) return fail("Game is not installed.");
    emit_progress(events, {"verifying", 0, 0});
    auto manifest = TRY(fetch_manifest(manifest_url));
    for (const auto& [key, file] : manifest.files) {
        // A file reached through a linked folder lies elsewhere: it counts as missing.
        if (!reachable_without_links(game_folder, key) || !path_exists(game_folder / key)) return true;
    }
    return false;
}

Result<> QvAppProfile::uninstall(const std::string& manifest_url) {
    auto game_folder = find_game_folder(install_dir_);
    if (!path_exists(game_folder)) return fail("Game is not installed.");
    auto manifest = fetch_or_load_manifest(manifest_url, game_folder);
    if (!manifest) {
        print_stderr_line("[uninstall] Could not fetch or load manifest. Removing entire game folder.");
        // The folder may be one the user picked: only a game folder is removed whole.
        if (!holds_game_or_nothing(game_folder)) return fail(not_a_game_folder_error(game_folder));
        std::error_code ec;
        stdfs::remove_all(game_folder, ec);
        if (ec) return fail("Failed to remove game folder.\n" + os_error_detail(ec));
    } else {
        for (const auto& [key, file] : manifest->files)
            remove_listed_file(game_folder, key);
        // Only the game's own manifest goes; a file of that name that is not one stays.
        auto local_manifest = game_folder / "manifest.json";
        if (read_local_manifest(local_manifest).state == LocalManifest::State::Valid)
            ::unlink(local_manifest.c_str());
        auto script = game_folder / "game" / "autoexec.cfg";
        struct stat st {};
        if (::lstat(script.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            auto content = fs::read_file(script);
            if (content && *content == launcher_only_script) ::unlink(script.c_str());
        }
        remove_empty_dirs(game_folder);
        ::rmdir(game_folder.c_str());
    }
    ::rmdir(install_dir_.c_str());
    return {};
}

} // namespace vh::game
