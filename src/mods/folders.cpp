/*
 * Turns a profile and a mod id into the mods folder and game folder paths, and checks names taken
 * from the page before they become path components. It also reads and writes the mods folder's
 * "mods.json", and load_manifest_from_disk turns every missing or broken manifest into an empty
 * one. GameFolderLock serialises mods commands per game folder. A process-wide registry maps each
 * lexically normalised game folder path to one shared Entry, and a lock blocks on that entry's
 * condition variable until no other holder remains. Each command function takes the app state's
 * read lock before it reads settings.
 */
#include "mods/folders.hpp"

#include <sys/stat.h>

#include <condition_variable>
#include <map>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "game/profile.hpp"
#include "mods/file_ops.hpp"
#include "mods/reveal.hpp"

namespace vh::mods {

// Far above any real manifest; a larger file counts as unreadable.
constexpr std::size_t mods_manifest_max_bytes = 32u << 20;

Result<> check_profile(std::string_view profile) {
    return game::check_profile_key(profile);
}

Result<> check_mod_id(std::string_view mod_id) {
    // A mod's folder sits beside the profile's "mods.json" and the older launcher's
    // "placed.json": neither name may ever be a mod id. Nor may a hidden name, which
    // is where the mods folder's ledger sets files aside.
    if (!fs::is_plain_component(mod_id) || mod_id == "mods.json" || mod_id == "placed.json" ||
        mod_id.starts_with(".")) {
        return fail("Invalid mod id: " + std::string(mod_id));
    }
    return {};
}

Result<> check_file_name(std::string_view filename) {
    if (!fs::is_plain_component(filename)) return fail("Invalid file name: " + std::string(filename));
    return {};
}

// For example, launcher_dir "/l" with profile "beta" gives "/l/mods/beta".
Result<stdfs::path> get_mods_dir_path(const app::InnerState& state, std::string_view profile) {
    TRY(check_profile(profile));
    auto dir = state.launcher_dir / "mods" / std::string(profile);
    std::error_code ec;
    stdfs::create_directories(dir, ec);
    // create_directories can report no error while the path is something other than a folder. That
    // case becomes not_a_directory, so callers always get a usable folder or a failure.
    if (ec || !is_folder(dir)) {
        if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
        return fail(enrich_io_error("Failed to create mods directory.", ec));
    }
    return dir;
}

stdfs::path get_game_folder(const app::InnerState& state, std::string_view profile) {
    const auto& locations = state.settings.profile_locations;
    // An empty entry means the default folder, as everywhere else; taken as it stands it
    // would be the relative path "game", wherever the process happens to run.
    if (auto it = locations.find(std::string(profile)); it != locations.end() && !it->second.empty()) {
        return stdfs::path(it->second) / "game";
    }
    // A profile other than "beta" or "legacy" that has no stored location falls back to the
    // default folder name, so any valid profile key yields a path under base_dir.
    std::string_view folder = "Vornhold 2 CE";
    if (profile == "beta") folder = "Vornhold 2 CE - Beta";
    if (profile == "legacy") folder = "Vornhold 2 Legacy";
    return state.base_dir / std::string(folder) / "game";
}

// The shared state of one game folder's lock. held marks that someone owns it, waiters counts the
// callers blocked in the constructor, and mutex guards both.
struct GameFolderLock::Entry {
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
    std::size_t waiters = 0;
};

namespace {

std::shared_ptr<GameFolderLock::Entry> lock_entry(const app::State& state, std::string_view profile) {
    std::string key;
    {
        auto lock = state.read_lock();
        // Normalised lexically only, so "a/./game" and "a/game" share one lock while symbolic
        // links are not resolved. The app read lock is released before the registry is touched.
        key = get_game_folder(state.inner(), profile).lexically_normal().string();
    }
    static std::mutex registry_mutex;
    static std::map<std::string, std::shared_ptr<GameFolderLock::Entry>> registry;
    std::lock_guard guard(registry_mutex);
    // Entries are created on first use and never erased, so every later lock for the same key
    // finds the same Entry.
    auto& entry = registry[key];
    if (!entry) entry = std::make_shared<GameFolderLock::Entry>();
    return entry;
}

} // namespace

GameFolderLock::GameFolderLock(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {
    std::unique_lock lock(entry_->mutex);
    ++entry_->waiters;
    // Blocks under the entry's mutex until no holder remains; waiters counts this caller only
    // while it is blocked.
    entry_->released.wait(lock, [&] { return !entry_->held; });
    --entry_->waiters;
    entry_->held = true;
}

// The moved-from lock is left with a null entry_, which the destructor checks, so only one object
// releases the lock.
GameFolderLock::GameFolderLock(GameFolderLock&& other) noexcept : entry_(std::move(other.entry_)) {}

GameFolderLock::~GameFolderLock() {
    if (!entry_) return;
    {
        std::lock_guard lock(entry_->mutex);
        entry_->held = false;
    }
    // Notified after the mutex is dropped: one waiter wakes and takes held, and the rest keep
    // waiting.
    entry_->released.notify_one();
}

GameFolderLock lock_game_folder(const app::State& state, std::string_view profile) {
    return GameFolderLock(lock_entry(state, profile));
}

// Creates the entry when none exists yet, so asking before any command has run answers 0.
std::size_t game_folder_lock_waiters(const app::State& state, std::string_view profile) {
    auto entry = lock_entry(state, profile);
    std::lock_guard lock(entry->mutex);
    return entry->waiters;
}

ModManifest load_manifest_from_disk(const stdfs::path& mods_dir) {
    auto path = mods_dir / "mods.json";
    // A missing file, an unreadable one, one over 32 MiB (32 << 20 bytes) and one that fails to
    // parse all give the empty manifest, so callers cannot tell these cases apart.
    if (!path_exists(path)) return {};
    // A pipe or device of that name is not read (the commands run on the main thread).
    auto text = fs::read_outside_file(path, mods_manifest_max_bytes);
    if (!text) return {};
    auto manifest = parse_mod_manifest(std::move(*text));
    if (!manifest) return {};
    return std::move(*manifest);
}

bool is_imported_mod(const stdfs::path& mods_dir, std::string_view mod_id) {
    for (const auto& mod : load_manifest_from_disk(mods_dir).mods)
        if (mod.id == mod_id) return mod.is_custom;
    return false;
}

Result<std::string> get_mods_dir(const app::State& state, std::string_view profile) {
    auto lock = state.read_lock();
    // The read lock is held for the whole call, including the folder creation done by
    // get_mods_dir_path.
    return path_text(TRY(get_mods_dir_path(state.inner(), profile)));
}

Result<std::string> get_mod_folder_path(const app::State& state, std::string_view profile,
                                        std::string_view mod_id) {
    TRY(check_mod_id(mod_id));
    auto lock = state.read_lock();
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    return path_text(mods_dir / std::string(mod_id));
}

Result<std::string> get_game_folder_path(const app::State& state, std::string_view profile) {
    TRY(check_profile(profile));
    auto lock = state.read_lock();
    return path_text(get_game_folder(state.inner(), profile));
}

Result<> reveal_mod_folder(const app::State& state, std::string_view profile,
                           const std::optional<std::string>& mod_id) {
    // The id is checked before any lock is taken, so a bad id fails without touching the file
    // system.
    if (mod_id) TRY(check_mod_id(*mod_id));
    stdfs::path target;
    {
        // Not held while the desktop is asked: that may take seconds.
        auto lock = state.read_lock();
        target = TRY(get_mods_dir_path(state.inner(), profile));
    }
    // The mod id is joined on only after the lock is released. The existence check that follows
    // makes a missing mod folder fail, rather than showing its parent instead.
    if (mod_id) target /= *mod_id;
    if (!path_exists(target)) return fail("The mod folder does not exist on disk.");
    return show_in_file_manager(target);
}

Result<ModManifest> load_mod_manifest(const app::State& state, std::string_view profile) {
    auto lock = state.read_lock();
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    return load_manifest_from_disk(mods_dir);
}

Result<> save_mod_manifest(const app::State& state, std::string_view profile, const ModManifest& manifest) {
    auto lock = state.read_lock();
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    auto text = mod_manifest_to_text(manifest);
    if (!text) return fail("Failed to serialise mods manifest.\n" + text.error());
    // A serialisation failure returns before "mods.json" is touched; otherwise the whole text goes
    // through write_file_atomic.
    if (auto w = fs::write_file_atomic(mods_dir / "mods.json", *text); !w) {
        return fail(enrich_io_error("Failed to write mods manifest.", w.error()));
    }
    return {};
}

} // namespace vh::mods
