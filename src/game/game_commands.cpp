/*
 * Registers the launcher's game commands on the command table. Each handler reads its arguments
 * with TRY, most build a profile object through create_app_profile and call one operation on it,
 * and the outcome goes back to the page as JSON, with null for a plain success. Handlers
 * registered with waits read or change the shared state. Settings changes take the state's write
 * lock, change the settings and write the settings file under that lock, while readers take the
 * read lock. The long operations lower the shared cancel flag before they begin.
 */
#include "game/game_commands.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "app/credential_crypto.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "game/launch.hpp"
#include "game/profile.hpp"
#include "game/replay_paths.hpp"
#include "game/version.hpp"

namespace vh::game {

using app::Args;
using app::CommandContext;
using app::Json;

namespace {

constexpr bool waits = true; // reads the shared state: held back until the first `init` has finished

Json optional_text(const std::optional<std::string>& value) {
    // A missing value goes to the page as JSON null, not as an empty string.
    if (!value) return nullptr;
    return *value;
}

// Lowers the shared cancel flag and answers it, so an earlier cancel cannot stop this run.
app::CancelFlag fresh_cancel_flag(app::State& state) {
    auto lock = state.read_lock();
    // The same flag object goes to the run, so a cancel raised on the state after this point
    // reaches it.
    auto flag = state.inner().cancel_flag;
    flag->store(false);
    return flag;
}

Result<> save_settings(app::State& state) {
    // Every caller here holds the state's write lock, so the file is written from settings no one
    // else is changing.
    return state.inner().save_settings_file();
}

std::optional<std::string> read_changelog(const std::string& game_folder) {
    auto text = fs::read_outside_file(stdfs::path(game_folder) / "change_log.txt", changelog_max_bytes);
    // Text that is not valid UTF-8, or holds only white space, counts as no changelog at all.
    if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
    if (text::trim_unicode(*text).empty()) return std::nullopt;
    return std::move(*text);
}

bool is_dir_empty(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    // A folder that cannot be opened (missing, not a folder, not readable) counts as not empty.
    if (!dir) return false;
    bool empty = true;
    // readdir answers null both at the end and on an error, so errno is cleared first and is the
    // only way to tell them apart.
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        empty = false;
        break;
    }
    if (errno != 0) empty = false; // an entry that cannot be read still counts
    ::closedir(dir);
    return empty;
}

// Shows that `folder` takes a new file: the probe is created exclusively (never
// through a link, never over a file that is there), written, and removed again. A
// file of the probe's name that is already there is someone else's: it is left
// alone, and the probe takes a fresh name beside it.
fs::IoResult<> probe_writable(const stdfs::path& folder) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = ".qv_write_test";
        // The first try uses the fixed name and later ones add a random number; after 16 names
        // that are all taken, the answer is file_exists.
        if (attempt > 0) name += "-" + std::to_string(random());
        auto probe = folder / name;
        // O_CREAT with O_EXCL fails with EEXIST when anything stands on the name, a symbolic link
        // included, so the probe never writes through or over another file.
        fs::UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd.get() < 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
        auto written = fs::write_all(fd.get(), "probe");
        struct stat made {
        }, named{};
        // The inode is taken before closing, so the name is removed only if it still leads to the
        // file this call made; a file put there meanwhile is left.
        bool ours = ::fstat(fd.get(), &made) == 0;
        // A close error is kept, but it is reported only after the removal and only when the write
        // succeeded, so a write error comes first.
        int closed = ::close(fd.release()) == 0 ? 0 : errno;
        if (ours && ::lstat(probe.c_str(), &named) == 0 && named.st_ino == made.st_ino &&
            named.st_dev == made.st_dev)
            ::unlink(probe.c_str());
        if (!written) return written;
        if (closed) return std::unexpected(std::error_code(closed, std::generic_category()));
        return {};
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

Result<> set_profile_location(app::State& state, const std::string& profile, const std::string& path) {
    TRY(check_profile_key(profile));
    // An empty path skips the check and is stored as it is.
    if (!path.empty()) {
        std::error_code ec;
        // Errors from creating the folders are ignored: the probe that follows reports a folder
        // that cannot be written to, whatever the cause.
        stdfs::create_directories(path, ec);
        if (auto w = probe_writable(path); !w) {
            return fail(
                "Cannot write to the selected folder:\n" + path + "\n\n" + os_error_text(w.error()) +
                "\n\nThis can happen if the folder is in a protected location (e.g. Program Files), or if "
                "Windows Controlled Folder Access is blocking the launcher.\nTry choosing a folder under "
                "your "
                "user directory, or add an exclusion in Windows Security > Virus & threat protection > "
                "Ransomware protection.");
        }
    }
    // The lock is taken only after the probe, so the file system work does not hold up other
    // commands.
    auto lock = state.write_lock();
    auto& inner = state.inner();
    inner.settings.profile_locations[profile] = path;
    inner.settings.initialized = true;
    return save_settings(state);
}

Result<> set_download_location(app::State& state, const std::optional<std::string>& path) {
    auto lock = state.write_lock();
    auto& inner = state.inner();
    // Without a path, the stored location stays, while the settings are still marked initialized,
    // the download locations applied again and the file saved.
    if (path) inner.settings.download_location = *path;
    inner.settings.initialized = true;
    TRY(inner.set_download_locations());
    return save_settings(state);
}

Result<Json> launch_command(CommandContext& ctx, const Args& a) {
    auto app = TRY(a.required<std::string>("appName"));
    auto profile = TRY(a.required<std::string>("profile"));
    auto connect = TRY(a.optional<std::string>("connectAddress"));
    auto username = TRY(a.optional<std::string>("msUsername"));
    auto password = TRY(a.optional<std::string>("msPassword"));
    auto replay = TRY(a.optional<std::string>("replayFilename"));

    // This check comes before any profile work, so a second launch of a running profile fails at
    // once.
    if (is_game_running(profile)) return fail("This client is already running.");
    auto game = TRY(create_app_profile(ctx.state, app, profile));
    // The replay name is replaced by the path that resolve_replay_launch_path gives, and a failure
    // there ends the launch.
    if (replay) replay = TRY(resolve_replay_launch_path(*replay));
    app::EventSink* events = &ctx.host;
    // The callback holds the host pointer and a copy of the profile name, forgets the exited
    // process, then tells the page which profile ended.
    OnExit on_exit = [events, profile](std::uint32_t pid) {
        forget_game_process(profile, pid);
        // Anything emit throws is swallowed, so the exit callback never throws into whatever calls
        // it.
        try {
            events->emit("game-exited", Json(profile));
        } catch (...) {
        }
    };
    if (password) {
        // A password that decrypts is replaced by its clear text; one that does not is passed on
        // as it came.
        if (auto clear = app::credential_crypto::decrypt(*password)) password = std::move(*clear);
    }
    LaunchOptions options{std::move(connect), std::move(username), std::move(password), std::move(replay)};
    // Credentials the script cannot hold do not keep the game from starting: it
    // starts without the sign-in lines, and the answer tells the page why.
    auto skipped = unusable_credential(options);
    if (skipped) {
        // Both the name and the password are dropped together, whichever of them made the
        // credentials unusable.
        options.ms_username.reset();
        options.ms_password.reset();
    }
    TRY(game->launch(profile, std::move(on_exit), std::move(options)));
    // signInSkipped carries the reason given by unusable_credential; a launch with its
    // credentials, or without any, answers null.
    if (skipped) return Json{{"signInSkipped", std::string(*skipped)}};
    return nullptr;
}

// Why a file was kept, or moved to a visible name, as the page reads it.
const char* reason_name(KeptBecause why) {
    // NotPlaced falls through to the shared return, so any value the switch does not name also
    // reads "notPlaced".
    switch (why) {
    case KeptBecause::Changed:
        return "changed";
    case KeptBecause::Older:
        return "older";
    case KeptBecause::NotPlaced:
        break;
    }
    return "notPlaced";
}

// Files moved to a visible name: where each was, where it is, and why.
Json changed_json(const std::vector<ChangedFile>& changed) {
    Json out = Json::array();
    for (const auto& c : changed)
        out.push_back({{"path", c.path}, {"keptAs", c.kept_as}, {"reason", reason_name(c.reason)}});
    return out;
}

// Hidden files no record explains, the names they stood for, and whether another
// file the launcher cannot tell stands on that name now.
Json set_aside_json(const std::vector<SetAsideFile>& set_aside) {
    Json out = Json::array();
    for (const auto& s : set_aside)
        out.push_back({{"path", s.path}, {"name", s.name}, {"taken", s.taken}});
    return out;
}

// The answer of `patch_update`: what it repaired, what the server could not
// deliver, what it kept and why, and where the files it moved aside went and why.
Json patch_answer(const PatchResult& result) {
    Json kept = Json::array();
    for (const auto& k : result.kept)
        kept.push_back({{"path", k.path}, {"reason", reason_name(k.reason)}});
    return Json{{"repaired", result.repaired},
                {"skipped", result.skipped},
                {"kept", kept},
                {"changed", changed_json(result.changed)}};
}

// What earlier runs moved and never got to tell (failed, cancelled or killed before
// their answer reached the page) is told with what this run moved.
void add_untold_moves(AppProfile& game, PatchResult& result) {
    auto untold = game.untold_files(false);
    // When untold_files fails, the answer carries only this run's moves.
    if (!untold) return; // this run's own moves are told all the same
    for (auto& c : result.changed) {
        // A move of this run is added only when no untold entry has the same kept_as name, so a
        // file appears once; the earlier entries come first in the list.
        if (std::ranges::none_of(untold->changed,
                                 [&](const ChangedFile& u) { return u.kept_as == c.kept_as; }))
            untold->changed.push_back(std::move(c));
    }
    result.changed = std::move(untold->changed);
}

} // namespace

void register_game_commands(app::CommandTable& table) {
    app::register_init_command(table);

    table.add_async(
        "download_and_install",
        [](CommandContext& ctx, const Args& a) -> Result<Json> {
            auto app = TRY(a.required<std::string>("appName"));
            auto profile = TRY(a.required<std::string>("profile"));
            auto zip_urls = TRY(a.required<std::vector<std::string>>("zipUrls"));
            auto sig_urls = TRY(a.required<std::vector<std::string>>("sigUrls"));
            auto manifest_url = TRY(a.optional<std::string>("manifestUrl"));
            // The flag is lowered before the profile is built, so a cancel sent from here on stops
            // this download.
            auto cancel = fresh_cancel_flag(ctx.state);
            auto game = TRY(create_app_profile(ctx.state, app, profile));
            // Progress goes to the page through the host; a finished install answers null.
            TRY(game->download_and_install(&ctx.host, zip_urls, sig_urls, cancel, manifest_url));
            return nullptr;
        },
        waits);

    table.add_async(
        "patch_update",
        [](CommandContext& ctx, const Args& a) -> Result<Json> {
            auto app = TRY(a.required<std::string>("appName"));
            auto profile = TRY(a.required<std::string>("profile"));
            auto url = TRY(a.required<std::string>("manifestUrl"));
            auto cancel = fresh_cancel_flag(ctx.state);
            auto game = TRY(create_app_profile(ctx.state, app, profile));
            auto result = TRY(game->patch_update(&ctx.host, url, cancel));
            // Earlier moves are merged in only after a patch succeeds; a failed patch has already
            // returned its error through TRY.
            add_untold_moves(*game, result);
            return patch_answer(result);
        },
        waits);

    table.add_async(
        "verify_files",
        [](CommandContext& ctx, const Args& a) -> Result<Json> {
            auto app = TRY(a.required<std::string>("appName"));
            auto profile = TRY(a.required<std::string>("profile"));
            auto url = TRY(a.required<std::string>("manifestUrl"));
            auto game = TRY(create_app_profile(ctx.state, app, profile));
            // The answer of verify_files goes to the page as it is.
            return TRY(game->verify_files(&ctx.host, url));
        },
        waits);

    table.add_async(
        "uninstall",
        [](CommandContext& ctx, const Args& a) -> Result<Json> {
            auto app = TRY(a.required<std::string>("appName"));
            auto profile = TRY(a.required<std::string>("profile"));
            auto url = TRY(a.required<std::string>("manifestUrl"));
            auto game = TRY(create_app_profile(ctx.state, app, profile));
            // A failed uninstall returns its error before the stored version is touched.
            auto result = TRY(game->uninstall(url));
            // A game that is still there keeps its version: the channel stays installed.
            if (!game->exists()) {
                // The version is erased and the settings saved under the write lock; a failed save
                // is ignored, so the uninstall's answer still reaches the page.
                auto lock = ctx.state.write_lock();
                ctx.state.inner().settings.profile_versions.erase(profile);
                (void)save_settings(ctx.state);
            }
            // The page tells the player what stayed: without the server's manifest
            // everything, with it what changed since the launcher placed it, the
            // release's files it did not put there, and those there before its record.
            if (result.left_count == 0 && result.not_placed_count == 0 && result.older_count == 0 &&
                result.set_aside.empty() && result.changed.empty())
                return nullptr;
            // Once anything stayed, every field is sent, each count beside its list, even the
            // empty ones.
            Json answer = {{"folder", result.folder},
                           {"offline", result.offline},
                           {"left", result.left},
                           {"leftCount", result.left_count},
                           {"notPlaced", result.not_placed},
                           {"notPlacedCount", result.not_placed_count},
                           {"older", result.older},
                           {"olderCount", result.older_count}};
            // The player's files it leaves that the launcher moved: to a visible name,
            // or hidden with no record of why.
            answer["changed"] = changed_json(result.changed);
            answer["setAside"] = set_aside_json(result.set_aside);
            return answer;
        },
        waits);

    // What the install folder's ledger has not told the player yet (the page asks
    // when an update fails or is cancelled): told once this answer was handed over.
    table.add_async(
        "untold_game_files",
        [](CommandContext& ctx, const Args& a) -> Result<Json> {
            auto app = TRY(a.required<std::string>("appName"));
            auto profile = TRY(a.required<std::string>("profile"));
            auto game = TRY(create_app_profile(ctx.state, app, profile));
            // Here a failure of untold_files fails the command, unlike in patch_update, where it
            // is ignored.
            auto untold = TRY(game->untold_files(true));
            return Json{{"changed", changed_json(untold.changed)},
                        {"setAside", set_aside_json(untold.set_aside)}};
        },
        waits);

    table.add_async(
        "exists",
        [](CommandContext& ctx, const Args& a) -> Result<Json> {
            auto app = TRY(a.required<std::string>("appName"));
            auto profile = TRY(a.required<std::string>("profile"));
            auto game = TRY(create_app_profile(ctx.state, app, profile));
            // The answer is a JSON boolean.
            return game->exists();
        },
        waits);

    table.add_async("launch", launch_command, waits);

    table.add_async(
        "reveal_folder",
        [](CommandContext& ctx, const Args& a) -> Result<Json> {
            auto app = TRY(a.required<std::string>("appName"));
            auto profile = TRY(a.required<std::string>("profile"));
            auto game = TRY(create_app_profile(ctx.state, app, profile));
            TRY(game->reveal_folder());
            return nullptr;
        },
        waits);

    table.add_async(
        "get_installed_version",
        [](CommandContext& ctx, const Args& a) -> Result<Json> {
            // appName is still required, though only the profile chooses the answer.
            TRY(a.required<std::string>("appName"));
            auto profile = TRY(a.required<std::string>("profile"));
            auto lock = ctx.state.read_lock();
            const auto& versions = ctx.state.inner().settings.profile_versions;
            auto it = versions.find(profile);
            // An empty stored version reads as not installed and answers null.
            if (it == versions.end() || it->second.empty()) return nullptr;
            return it->second;
        },
        waits);

    table.add_async(
        "get_install_path",
        [](CommandContext& ctx, const Args& a) -> Result<Json> {
            auto app = TRY(a.required<std::string>("appName"));
            auto profile = TRY(a.required<std::string>("profile"));
            auto game = TRY(create_app_profile(ctx.state, app, profile));
            return TRY(game->get_install_path());
        },
        waits);

    table.add_async(
        "read_local_changelog",
        [](CommandContext& ctx, const Args& a) -> Result<Json> {
            auto app = TRY(a.required<std::string>("appName"));
            auto profile = TRY(a.required<std::string>("profile"));
            auto game = TRY(create_app_profile(ctx.state, app, profile));
            auto folder = TRY(game->get_install_path());
            return optional_text(read_changelog(folder));
        },
        waits);

    table.add_async(
        "detect_installed_version",
        [](CommandContext& ctx, const Args& a) -> Result<Json> {
            auto app = TRY(a.required<std::string>("appName"));
            auto profile = TRY(a.required<std::string>("profile"));
            {
                // The read lock ends with the block, before detection begins; a stored version
                // that is not empty answers at once, with nothing detected.
                auto lock = ctx.state.read_lock();
                const auto& versions = ctx.state.inner().settings.profile_versions;
                if (auto it = versions.find(profile); it != versions.end() && !it->second.empty())
                    return it->second;
            }
            auto game = TRY(create_app_profile(ctx.state, app, profile));
            auto found = TRY(game->detect_installed_version());
            // When nothing is found the answer is null and nothing is stored.
            if (!found) return nullptr;
            auto lock = ctx.state.write_lock();
            // The found version is stored so later calls answer from the settings; a failed save
            // is ignored and the version is still answered.
            ctx.state.inner().settings.profile_versions[profile] = *found;
            (void)save_settings(ctx.state);
            return *found;
        },
        waits);

    table.add_async(
        "save_installed_version",
        [](CommandContext& ctx, const Args& a) -> Result<Json> {
            TRY(a.required<std::string>("appName"));
            auto profile = TRY(a.required<std::string>("profile"));
            auto version = TRY(a.required<std::string>("version"));
            auto lock = ctx.state.write_lock();
            ctx.state.inner().settings.profile_versions[profile] = version;
            // Unlike the other version writes, a failed save fails this command.
            TRY(save_settings(ctx.state));
            return nullptr;
        },
        waits);

    // Registered without waits: its handler uses only its URL, not the shared state.
    table.add_async("fetch_remote_version", [](CommandContext&, const Args& a) -> Result<Json> {
        auto url = TRY(a.required<std::string>("versionUrl"));
        return TRY(fetch_remote_version(url));
    });

    table.add_async("fetch_last_modified", [](CommandContext&, const Args& a) -> Result<Json> {
        auto url = TRY(a.required<std::string>("url"));
        // A missing value answers null.
        return optional_text(TRY(fetch_last_modified(url)));
    });

    table.add_async(
        "set_download_location",
        [](CommandContext& ctx, const Args& a) -> Result<Json> {
            auto path = TRY(a.optional<std::string>("path"));
            TRY(set_download_location(ctx.state, path));
            return nullptr;
        },
        waits);

    table.add_async(
        "set_profile_location",
        [](CommandContext& ctx, const Args& a) -> Result<Json> {
            auto profile = TRY(a.required<std::string>("profile"));
            auto path = TRY(a.required<std::string>("path"));
            TRY(set_profile_location(ctx.state, profile, path));
            return nullptr;
        },
        waits);

    table.add_sync(
        "get_profile_location",
        [](CommandContext& ctx, const Args& a) -> Result<Json> {
            auto profile = TRY(a.required<std::string>("profile"));
            // The key is checked before it is used to build the install path.
            TRY(check_profile_key(profile));
            auto lock = ctx.state.read_lock();
            // The path's native bytes may not be valid UTF-8, so invalid sequences become U+FFFD
            // before the path goes into JSON.
            return text::utf8_lossy(install_dir_for(ctx.state.inner(), profile).native());
        },
        waits);

    table.add_sync(
        "get_download_location",
        [](CommandContext& ctx, const Args&) -> Result<Json> {
            auto lock = ctx.state.read_lock();
            return ctx.state.inner().settings.download_location;
        },
        waits);

    table.add_sync("is_dir_empty", [](CommandContext&, const Args& a) -> Result<Json> {
        auto path = TRY(a.required<std::string>("path"));
        // A folder that cannot be opened also answers false.
        return is_dir_empty(path);
    });

    table.add_sync("stop_game", [](CommandContext&, const Args& a) -> Result<Json> {
        auto profile = TRY(a.required<std::string>("profile"));
        // A failure from stop_game goes back to the page as the error text; success answers null.
        TRY(stop_game(profile));
        return nullptr;
    });

    table.add_sync("is_game_running", [](CommandContext&, const Args& a) -> Result<Json> {
        auto profile = TRY(a.required<std::string>("profile"));
        return is_game_running(profile);
    });
}

} // namespace vh::game
