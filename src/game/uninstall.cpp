#include "game/uninstall.hpp"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "core/bounded_fetch.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "game/install_record.hpp"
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

namespace {
// Whether base/rel and every folder on the way to it are real folders, not links.
bool real_folder_chain(const stdfs::path& base, std::string_view rel) {
    struct stat st {};
    return reachable_without_links(base, rel) && ::lstat((base / std::string(rel)).c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode);
}
} // namespace

void remove_emptied_folders(const stdfs::path& base, const std::vector<std::string>& removed,
                            const std::set<std::string>& folders) {
    std::set<std::string> candidates(folders.begin(), folders.end());
    for (const auto& rel : removed) {
        for (auto slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
            candidates.insert(rel.substr(0, slash));
    }
    std::vector<std::string> deepest_first(candidates.begin(), candidates.end());
    std::ranges::sort(deepest_first, [](const std::string& a, const std::string& b) {
        auto da = std::ranges::count(a, '/'), db = std::ranges::count(b, '/');
        return da != db ? da > db : a > b;
    });
    for (const auto& rel : deepest_first) {
        if (!rel.empty() && real_folder_chain(base, rel))
            ::rmdir((base / rel).c_str()); // fails when not empty
    }
}

int remove_listed_file(const stdfs::path& base, std::string_view rel) {
    if (!reachable_without_links(base, rel)) return 0;
    auto path = base / std::string(rel);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

namespace {
// The files an uninstall could not remove, each with the system's reason.
class Leftovers {
  public:
    void note(const stdfs::path& path, int err) {
        if (err) failed_.emplace_back(path, err);
    }
    void remove(const stdfs::path& path) { note(path, ::unlink(path.c_str()) == 0 ? 0 : errno); }
    bool empty() const { return failed_.empty(); }
    // "Failed to remove `<first>` and N other files." and the first one's reason.
    std::string error() {
        std::ranges::sort(failed_);
        const auto& [path, err] = failed_.front();
        std::string text = "Failed to remove `" + text::utf8_lossy(path.native()) + "`";
        if (auto others = failed_.size() - 1; others > 0)
            text += " and " + std::to_string(others) + (others == 1 ? " other file" : " other files");
        return enrich_io_error(text + ".", err);
    }

  private:
    std::vector<std::pair<stdfs::path, int>> failed_;
};
} // namespace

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

std::optional<Manifest> fetch_or_load_manifest(const std::string& url, const stdfs::path& game_folder,
                                               bool* remote) {
    if (remote) *remote = false;
    if (auto fetched = fetch_manifest(url)) {
        if (remote) *remote = true;
        return std::move(*fetched);
    }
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

// The prefix that turns a path below the game folder into one below the install folder.
std::string game_folder_prefix(const stdfs::path& install_dir, const stdfs::path& game_folder) {
    return game_folder == install_dir ? std::string() : game_folder.filename().native() + "/";
}

Result<UninstallResult> QvAppProfile::uninstall(const std::string& manifest_url) {
    auto game_folder = find_game_folder(install_dir_);
    if (!path_exists(game_folder)) return fail("Game is not installed.");
    bool remote = false;
    auto manifest = fetch_or_load_manifest(manifest_url, game_folder, &remote);
    auto record = InstallRecord::load(records_dir_, install_dir_);
    auto exe = find_exec(install_dir_);
    bool has_exe = regular_file_exists(exe);
    // Without a manifest or a record the launcher cannot tell the game's files from
    // the player's: only the executable and the launcher's own files go.
    bool unsure = !manifest && !record.present();
    if (unsure) {
        print_stderr_line("[uninstall] Could not fetch or load manifest. Removing only the game's executable "
                          "and the launcher's own files.");
        if (!has_exe && !holds_game_or_nothing(game_folder))
            return fail(not_a_game_folder_error(game_folder));
    }

    Leftovers left;
    std::vector<std::string> removed_in_game{"game/autoexec.cfg"};
    if (manifest) {
        for (const auto& [key, file] : manifest->files) {
            left.note(game_folder / key, remove_listed_file(game_folder, key));
            removed_in_game.push_back(key);
        }
    }
    std::vector<std::string> removed_in_install(record.files().begin(), record.files().end());
    for (const auto& rel : removed_in_install)
        left.note(install_dir_ / rel, remove_listed_file(install_dir_, rel));
    // Only the game's own manifest goes; a file of that name that is not one stays.
    auto local_manifest = game_folder / "manifest.json";
    if (read_local_manifest(local_manifest).state == LocalManifest::State::Valid) left.remove(local_manifest);
    auto script = game_folder / "game" / "autoexec.cfg";
    struct stat st {};
    if (::lstat(script.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        auto content = fs::read_outside_file(script, launcher_only_script.size());
        if (content && *content == launcher_only_script) left.remove(script);
    }
    if (unsure && has_exe && ::lstat(exe.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) left.remove(exe);

    remove_emptied_folders(game_folder, removed_in_game, {});
    remove_emptied_folders(install_dir_, removed_in_install, record.folders());
    ::rmdir(game_folder.c_str());
    ::rmdir(install_dir_.c_str());
    record.prune();
    (void)record.save(); // what could not be removed stays recorded
    // A file that stayed is not an uninstalled game: the answer names it and says why.
    if (!left.empty()) return fail(left.error());

    UninstallResult result;
    if (remote || !path_exists(game_folder)) return result;
    result.offline = true;
    result.folder = text::utf8_lossy(game_folder.native());
    std::error_code ec;
    for (stdfs::directory_iterator it(game_folder, ec); !ec && it != stdfs::directory_iterator();
         it.increment(ec))
        result.left.push_back(text::utf8_lossy(it->path().filename().native()));
    std::ranges::sort(result.left);
    result.left_count = result.left.size();
    if (result.left.size() > uninstall_left_shown) result.left.resize(uninstall_left_shown);
    return result;
}

} // namespace vh::game
