// `init`: the first command of the page. Computes and creates the launcher's
// folders, loads or resets the settings, empties the temporary folder, settles what
// killed commands left, and records the installed version of every built-in profile
// that has none.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <random>

#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "app/credential_crypto.hpp"
#include "app/launcher_update.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "game/game_commands.hpp"
#include "game/game_ledger.hpp"
#include "game/launch.hpp"
#include "game/profile.hpp"
#include "game/utils.hpp"
#include "ledger/ledger.hpp"

namespace vh::app {
namespace {

// A few paths and version texts; anything near this is not the launcher's file.
constexpr std::size_t settings_max_bytes = 1u << 20;

std::function<void()> temp_emptying_observer;
std::function<void(std::string_view)> temp_step_observer;

void step(std::string_view what) {
    if (temp_step_observer) temp_step_observer(what);
}

Result<> load_settings(InnerState& inner) {
    auto path = inner.settings_path();
    // The file is rarely written again, so what a killed save left goes at start-up.
    fs::remove_stale_temporaries(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return inner.create_new_settings_file();
    // Opened without blocking and as a regular file only: `init` holds the write lock, so a
    // pipe of that name would otherwise hold every command with it.
    auto text = fs::read_outside_file(path, settings_max_bytes);
    if (!text) return fail("Failed to open settings.json file.\n" + os_error_detail(text.error()));
    auto settings = settings_from_json(std::move(*text));
    if (!settings) return inner.create_new_settings_file();
    inner.settings = std::move(*settings);
    return {};
}

// What `init` does after the settings are loaded, outside the state's lock: the
// folders it works in, and the profiles whose version is still to be detected.
struct Folders {
    stdfs::path launcher_dir, temp_dir;
    std::vector<std::pair<std::string, stdfs::path>> undetected; // profile, install folder
    std::vector<stdfs::path> ledgered;                           // install and mods folders
};

// Under the write lock: the folders, the settings and the download folder. Nothing
// here waits for a folder another command holds.
Result<Folders> load_state(State& state) {
    auto lock = state.write_lock();
    InnerState& inner = state.inner();
    if (fs::home_dir().empty()) return fail("Failed to get directories.");
    auto data = fs::xdg_data_home();
    if (data.empty()) return fail("Failed to get directories.");

    inner.base_dir = data;
    inner.default_download_location = inner.base_dir / "Vornhold 2";
    inner.launcher_dir = inner.default_download_location / "Launcher";
    inner.temp_dir = inner.launcher_dir / "Temp";

    std::error_code ec;
    stdfs::create_directories(inner.launcher_dir, ec);
    if (ec) return fail("Failed to create launcher directory.\n" + os_error_detail(ec));

    TRY(load_settings(inner));
    TRY(inner.set_download_locations());

    Folders out{inner.launcher_dir, inner.temp_dir, {}, {}};
    for (auto key : game::profile_keys) {
        std::string profile(key);
        auto install = game::install_dir_for(inner, profile);
        out.ledgered.push_back(install);
        out.ledgered.push_back(inner.launcher_dir / "mods" / profile);
        auto it = inner.settings.profile_versions.find(profile);
        if (it == inner.settings.profile_versions.end() || it->second.empty())
            out.undetected.emplace_back(profile, install);
    }
    return out;
}

// The folder swapped in for "Temp" gets its name in this note beside "Temp" before
// it is made, with the identity of the "Temp" it replaces: a kill before the swap ends
// leaves beside "Temp", under that name, either the new folder (made since the note)
// or the old "Temp" (the folder noted). Only such a folder is known for the
// launcher's own; a name like it alone is not.
constexpr std::string_view swap_note_name = ".Temp.swap";
constexpr std::string_view swap_prefix = ".Temp-";
// The file system stamps a folder's birth from a clock that may lag this one by a tick.
constexpr std::int64_t clock_slack_ns = 100'000'000;

std::int64_t now_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

struct FolderId {
    std::uint64_t ino = 0;
    std::int64_t btime_ns = 0; // 0 where the file system does not tell
    std::int64_t ctime_ns = 0;
};

// The folder at `path` (not through a link); nothing for anything else.
std::optional<FolderId> folder_at(const stdfs::path& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0 ||
        !S_ISDIR(sx.stx_mode))
        return std::nullopt;
    FolderId id{sx.stx_ino, 0,
                static_cast<std::int64_t>(sx.stx_ctime.tv_sec) * 1'000'000'000 + sx.stx_ctime.tv_nsec};
    if (sx.stx_mask & STATX_BTIME)
        id.btime_ns = static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1'000'000'000 + sx.stx_btime.tv_nsec;
    return id;
}

struct SwapNote {
    std::string name; // ".Temp-<n>", beside "Temp"
    std::int64_t since = 0;
    FolderId temp; // the "Temp" it replaces (ino 0: there was none)
};

std::optional<SwapNote> read_swap_note(const stdfs::path& note) {
    auto text = fs::read_outside_file(note, 4096);
    if (!text) return std::nullopt;
    auto j = nlohmann::json::parse(*text, nullptr, false);
    try {
        SwapNote out{j.at("name").get<std::string>(),
                     j.at("since").get<std::int64_t>(),
                     {j.at("ino").get<std::uint64_t>(), j.at("btime").get<std::int64_t>()}};
        auto digits = std::string_view(out.name).substr(std::min(out.name.size(), swap_prefix.size()));
        if (!out.name.starts_with(swap_prefix) || digits.empty() ||
            digits.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Written anew, never through what stands at its name; not flushed: a note a power
// cut lost only leaves its folder to the player.
bool write_swap_note(const stdfs::path& note, const SwapNote& swap) {
    ::unlink(note.c_str());
    fs::UniqueFd fd(::open(note.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return false;
    auto text =
        nlohmann::json{
            {"name", swap.name}, {"since", swap.since}, {"ino", swap.temp.ino}, {"btime", swap.temp.btime_ns}}
            .dump() +
        "\n";
    bool written = fs::write_all(fd.get(), text).has_value();
    return ::close(fd.release()) == 0 && written;
}

// What an earlier swap that a kill cut short left beside "Temp" goes (the note tells
// it, see above). The note goes once nothing it names is left.
void remove_swapped_out(const stdfs::path& note) {
    if (auto noted = read_swap_note(note)) {
        auto left = note.parent_path() / noted->name;
        if (auto there = folder_at(left)) {
            const auto born = there->btime_ns != 0 ? there->btime_ns : there->ctime_ns;
            const bool made = born + clock_slack_ns >= noted->since;
            const bool old_temp = noted->temp.ino != 0 && there->ino == noted->temp.ino &&
                                  (there->btime_ns == 0 || noted->temp.btime_ns == 0 ||
                                   there->btime_ns == noted->temp.btime_ns);
            if (made || old_temp) {
                std::error_code ec;
                stdfs::remove_all(left, ec);
                if (ec) return; // the next start tries again
            }
        }
    }
    ::unlink(note.c_str());
}

// Puts a new, empty folder in the temporary folder's place in one rename; `old` is
// then where the old one went: inside the new one, so that what a kill leaves there
// goes with the next emptying.
Result<> take_temp_folder(const stdfs::path& temp_dir, stdfs::path& old) {
    const auto note = temp_dir.parent_path() / swap_note_name;
    remove_swapped_out(note);
    std::random_device random;
    stdfs::path fresh;
    for (int attempt = 0; fresh.empty(); ++attempt) {
        SwapNote swap{std::string(swap_prefix) + std::to_string(random()), now_ns(),
                      folder_at(temp_dir).value_or(FolderId{})};
        step("note");
        if (!write_swap_note(note, swap)) return game::clear_folder(temp_dir);
        auto name = temp_dir.parent_path() / swap.name;
        step("make");
        if (::mkdir(name.c_str(), 0777) == 0) {
            fresh = std::move(name);
        } else if (errno != EEXIST || attempt == 16) {
            ::unlink(note.c_str());
            return game::clear_folder(temp_dir);
        }
    }
    step("swap");
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, temp_dir.c_str(), RENAME_EXCHANGE) == 0) {
        auto inside = temp_dir / fresh.filename();
        step("move");
        old = ::rename(fresh.c_str(), inside.c_str()) == 0 ? inside : fresh;
        if (old == inside) ::unlink(note.c_str()); // it goes with "Temp" now; else with the note
        return {};
    }
    if (errno == ENOENT &&
        ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, temp_dir.c_str(), RENAME_NOREPLACE) == 0) {
        ::unlink(note.c_str());
        return {};
    }
    // A file system that cannot swap folders: emptied in place instead.
    ::rmdir(fresh.c_str());
    ::unlink(note.c_str());
    return game::clear_folder(temp_dir);
}

// Empties the temporary folder unless a download works in it. The check and the
// taking of the folder are one step, so a download that starts a moment later works
// in the new folder; what the old one held goes afterwards, holding up nobody.
Result<> empty_temp_folder(State& state, const stdfs::path& temp_dir) {
    stdfs::path old;
    Result<> taken;
    if (!state.unless_temp_in_use([&] { taken = take_temp_folder(temp_dir, old); })) return {};
    TRY(taken);
    if (auto observer = temp_emptying_observer) observer();
    step("empty");
    std::error_code ec;
    if (!old.empty()) stdfs::remove_all(old, ec); // what cannot go now goes the next time
    // Left beside "Temp" (it could not be moved inside), it was named by the note until now.
    if (!old.empty() && !ec && old.parent_path() != temp_dir)
        ::unlink((temp_dir.parent_path() / swap_note_name).c_str());
    return {};
}

// The state's lock is held only while the state is read or changed: the file work
// of settling and detecting runs without it, so that the rows the window runs on
// its own thread never wait for it, and nothing waits for a folder that a running
// command holds (that command settles it itself).
Result<> run(State& state) {
    auto folders = TRY(load_state(state));

    // A self-update's package (up to a GiB) that a killed launcher left beside the program.
    remove_stale_update_packages(folders.launcher_dir / std::string(update_record_name));
    // Sign-in lines an earlier run wrote into a start-up script and could not scrub
    // (it ended within seconds of a launch, or was killed) go now.
    game::use_sign_in_record(folders.launcher_dir / "sign_in_scrub.pending",
                             {[](std::string_view text) { return credential_crypto::encrypt(text); },
                              [](std::string_view text) { return credential_crypto::decrypt(text); }});
    // A page reload while a download runs there leaves the folder to the next start.
    TRY(empty_temp_folder(state, folders.temp_dir));
    // A command killed part-way (install, patch, uninstall, a mods command) is finished
    // or undone now, from the ledger of its folder: nothing of the player's stays hidden.
    for (const auto& folder : folders.ledgered)
        ledger::Ledger::settle_if_idle(folders.launcher_dir, folder);

    std::vector<std::pair<std::string, std::string>> detected;
    for (const auto& [profile, install] : folders.undetected) {
        game::QvAppProfile game(install, folders.temp_dir, folders.launcher_dir);
        if (!game.exists()) continue;
        auto version = game.detect_installed_version();
        if (version && *version) detected.emplace_back(profile, **version);
    }
    if (detected.empty()) return {};

    auto lock = state.write_lock();
    InnerState& inner = state.inner();
    bool changed = false;
    for (const auto& [profile, version] : detected) {
        // A version recorded meanwhile (an install that just finished) is the one that counts.
        auto& recorded = inner.settings.profile_versions[profile];
        if (!recorded.empty()) continue;
        recorded = version;
        changed = true;
    }
    if (changed) (void)inner.save_settings_file();
    return {};
}

} // namespace

void observe_temp_emptying(std::function<void()> observer) { temp_emptying_observer = std::move(observer); }
void observe_temp_steps(std::function<void(std::string_view)> observer) {
    temp_step_observer = std::move(observer);
}

Result<> init(State& state) {
    auto result = run(state);
    state.open_init_gate(); // commands held back for the first `init` go on, whatever its outcome
    return result;
}

void register_init_command(CommandTable& table) {
    table.add_async("init", [](CommandContext& ctx, const Args&) -> Result<Json> {
        TRY(init(ctx.state));
        return nullptr;
    });
}

} // namespace vh::app
