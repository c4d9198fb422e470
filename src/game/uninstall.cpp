#include "game/uninstall.hpp"

#include <algorithm>
#include <cerrno>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "core/bounded_fetch.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "game/game_ledger.hpp"
#include "game/profile.hpp"
#include "game/untold.hpp"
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

Result<bool> QvAppProfile::verify_files(app::EventSink* events, const std::string& manifest_url) {
    auto game_folder = find_game_folder(install_dir_);
    if (!path_exists(game_folder)) return fail("Game is not installed.");
    // What a killed command left (a temporary, a file set aside) is settled first,
    // as by any command on the folder.
    if (!launcher_dir_.empty()) ledger::Ledger::settle_if_idle(launcher_dir_, install_dir_);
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
    std::optional<Manifest> server;
    if (auto fetched = fetch_manifest(manifest_url)) server = std::move(*fetched);
    const std::string prefix = game_folder_prefix(install_dir_, game_folder);

    auto l = TRY(open_game_ledger(launcher_dir_, install_dir_));
    // The folder's own manifest tells the bytes of the build installed here (an
    // older launcher's, say), read before anything takes it.
    auto installed = installed_manifest(l, prefix + "manifest.json");
    std::vector<const Manifest*> manifests;
    if (server) manifests.push_back(&*server);
    if (installed) manifests.push_back(&*installed);
    if (!server && installed) print_stderr_line("[manifest] Using local manifest.json as fallback.");
    bool recorded = false;
    for (const auto* e : l.entries())
        recorded = recorded || is_game_entry(*e);
    if (manifests.empty()) {
        print_stderr_line("[uninstall] Could not fetch or load manifest. Removing only what the launcher "
                          "recorded putting there.");
        // Nothing here that the launcher can tell for the game's, and no install ever
        // began here: a folder of the player's, which is not the game's to empty.
        if (!recorded && l.outcome("install").empty() && !regular_file_exists(find_exec(install_dir_)) &&
            !holds_game_or_nothing(game_folder))
            return fail(not_a_game_folder_error(game_folder));
    }

    // The folders the uninstall meets, where a file hidden with no record of why is told of.
    std::vector<std::string> met = {"", prefix.empty() ? std::string() : prefix.substr(0, prefix.size() - 1)};
    auto meet = [&](const std::string& rel) {
        for (auto slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
            met.push_back(rel.substr(0, slash));
    };
    for (const auto* e : l.entries())
        meet(e->home);
    for (const auto& folder : l.folders())
        met.push_back(folder);
    for (const auto* manifest : manifests)
        for (const auto& [key, file] : manifest->files)
            meet(prefix + key);
    std::ranges::sort(met);
    met.erase(std::unique(met.begin(), met.end()), met.end());

    // Only what the ledger names as the launcher's goes (and, in a folder whose
    // history it does not know, files whose bytes are still a manifest's); what
    // waited aside for those names comes back; then the folders the launcher made,
    // when empty. Recorded first and done by the commit, so a kill part-way is
    // finished by the next command on the folder.
    auto tx = l.begin("uninstall");
    auto by_bytes = record_game_removal(l, tx, manifests, prefix);
    const std::string script = prefix + "game/autoexec.cfg";
    if (!l.at(script)) {
        // The start-up script that holds only the launcher's line is the launcher's.
        struct stat st {};
        auto path = install_dir_ / script;
        if (reachable_without_links(install_dir_, script) && ::lstat(path.c_str(), &st) == 0 &&
            S_ISREG(st.st_mode)) {
            auto content = fs::read_outside_file(path, launcher_only_script.size());
            if (content && *content == launcher_only_script && tx.adopt(script, ledger::Meta::launcher()))
                tx.remove(script);
        }
    } else if (l.launchers(script)) {
        tx.remove(script);
    }
    record_folder_removal(l, tx);
    auto report = tx.commit();
    if (!report) return fail(report.error().text);
    note_update(l, false);
    remove_emptied_folders(install_dir_, by_bytes, {});
    if (l.made_root()) ::rmdir(install_dir_.c_str()); // the launcher made it: it goes once empty
    // A file that stayed is not an uninstalled game: the answer names it and says why.
    if (auto failed = removal_failure_text(install_dir_, report->failed); !failed.empty())
        return fail(failed);

    UninstallResult result;
    auto below_game = [&](const std::string& rel) {
        return text::utf8_lossy(rel.starts_with(prefix) ? rel.substr(prefix.size()) : rel);
    };
    // What hides under the launcher's set-aside names with no record of why stays as
    // it is, and so do the files it moved to a visible name: the player hears of every
    // one at each uninstall, told before or not (they are what is left of theirs).
    std::vector<std::string> told;
    auto strays = l.reveal_strays(met, ledger::Ledger::Which::All);
    for (auto& stray : l.strays(ledger::Ledger::Which::All)) // those of folders not met too
        if (std::ranges::none_of(strays, [&](const auto& s) { return s.path == stray.path; }))
            strays.push_back(std::move(stray));
    std::ranges::sort(strays, {}, &ledger::Ledger::Stray::path);
    for (const auto& stray : strays) {
        result.set_aside.push_back(set_aside_file(stray, prefix));
        told.push_back(stray.path);
    }
    for (const auto& moved : l.moved_out(ledger::Ledger::Which::All)) {
        result.changed.push_back(changed_file(moved, prefix));
        told.push_back(moved.now);
    }
    result.folder = text::utf8_lossy(game_folder.native());
    if (!path_exists(game_folder)) {
        tell_once_answered(std::make_shared<ledger::Ledger>(std::move(l)), std::move(told));
        return result;
    }
    if (server) {
        // The launcher's files that the player changed since they were placed stayed
        // (theirs now); so did the release's files it did not put there, and
        // originals that came back under another name: the player hears of both.
        std::set<std::string> changed;
        for (const auto& rel : report->left)
            changed.insert(below_game(rel));
        std::set<std::string> others;
        for (const auto& [home, visible] : report->restored_as)
            others.insert(below_game(visible));
        for (const auto& [home, visible] : l.settled().restored_as)
            others.insert(below_game(visible));
        // There as they were before the ledger began: perhaps an older launcher's.
        std::set<std::string> olders;
        for (const auto* manifest : manifests) {
            for (const auto& [key, file] : manifest->files) {
                struct stat st {};
                if (changed.contains(key) || !reachable_without_links(game_folder, key) ||
                    ::lstat((game_folder / key).c_str(), &st) != 0)
                    continue;
                (l.found_as_it_was(prefix + key) ? olders : others).insert(text::utf8_lossy(key));
            }
        }
        for (const auto& name : olders)
            others.erase(name);
        result.left.assign(changed.begin(), changed.end());
        result.not_placed.assign(others.begin(), others.end());
        result.older.assign(olders.begin(), olders.end());
    } else {
        result.offline = true;
        std::error_code ec;
        for (stdfs::directory_iterator it(game_folder, ec); !ec && it != stdfs::directory_iterator();
             it.increment(ec))
            result.left.push_back(text::utf8_lossy(it->path().filename().native()));
        std::ranges::sort(result.left);
    }
    result.left_count = result.left.size();
    if (result.left.size() > uninstall_left_shown) result.left.resize(uninstall_left_shown);
    result.not_placed_count = result.not_placed.size();
    if (result.not_placed.size() > uninstall_left_shown) result.not_placed.resize(uninstall_left_shown);
    result.older_count = result.older.size();
    if (result.older.size() > uninstall_left_shown) result.older.resize(uninstall_left_shown);
    tell_once_answered(std::make_shared<ledger::Ledger>(std::move(l)), std::move(told));
    return result;
}

} // namespace vh::game
