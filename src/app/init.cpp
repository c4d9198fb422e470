// `init`: the first command of the page. Computes and creates the launcher's
// folders, loads or resets the settings, empties the temporary folder and records
// the installed version of every built-in profile that has none.
#include <sys/stat.h>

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
#include "mods/ledgers.hpp"

namespace vh::app {
namespace {

// A few paths and version texts; anything near this is not the launcher's file.
constexpr std::size_t settings_max_bytes = 1u << 20;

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

Result<> run(State& state) {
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

    // A self-update's package (up to a GiB) that a killed launcher left beside the program.
    remove_stale_update_packages(inner.launcher_dir / std::string(update_record_name));

    // Sign-in lines an earlier run wrote into a start-up script and could not scrub
    // (it ended within seconds of a launch, or was killed) go now.
    game::use_sign_in_record(inner.launcher_dir / "sign_in_scrub.pending",
                             {[](std::string_view text) { return credential_crypto::encrypt(text); },
                              [](std::string_view text) { return credential_crypto::decrypt(text); }});

    TRY(load_settings(inner));
    TRY(inner.set_download_locations());
    TRY(game::clear_folder(inner.temp_dir));
    // What a killed mods command left in a mod folder or a game folder is settled now.
    mods::settle_mods_at_start(inner);

    // A game command killed part-way (install, patch, uninstall) is finished or undone
    // now, from the ledger of its folder: nothing of the player's stays hidden.
    for (auto key : game::profile_keys)
        game::settle_unfinished(inner.launcher_dir, game::install_dir_for(inner, std::string(key)));

    bool changed = false;
    for (auto key : game::profile_keys) {
        std::string profile(key);
        auto it = inner.settings.profile_versions.find(profile);
        if (it != inner.settings.profile_versions.end() && !it->second.empty()) continue;
        game::QvAppProfile game(game::install_dir_for(inner, profile), inner.temp_dir, inner.launcher_dir);
        if (!game.exists()) continue;
        auto version = game.detect_installed_version();
        if (version && *version) {
            inner.settings.profile_versions[profile] = **version;
            changed = true;
        }
    }
    if (changed) (void)inner.save_settings_file();
    return {};
}

} // namespace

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
