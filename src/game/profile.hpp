#pragma once
// One installable game build per profile key, and the rules that turn a key into folders.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/host.hpp"
#include "app/state.hpp"
#include "core/result.hpp"

namespace vh::game {

namespace stdfs = std::filesystem;

inline constexpr std::string_view app_name = "Vornhold 2";
inline constexpr std::string_view game_subfolder = "Vornhold 2 - A Gilded Ember";
inline constexpr std::string_view profile_keys[] = {"latest", "beta", "legacy"};

// "Vornhold 2 CE", "Vornhold 2 CE - Beta", "Vornhold 2 Legacy", else the key itself.
std::string default_profile_folder(std::string_view profile);

// A profile key names a folder, so it must be one plain name.
Result<> check_profile_key(std::string_view profile);

// The install folder of a profile; the caller holds a lock of the state.
stdfs::path install_dir_for(const app::InnerState& state, std::string_view profile);

// The game executable ("vornhold2" before "vornhold2.x86_64", in the install folder
// before its sub-folder); install_dir/"vornhold2" when there is none. Only a regular
// file (symbolic links followed) counts: a folder of that name is not the game.
stdfs::path find_exec(const stdfs::path& install_dir);
// The folder that directly holds the executable, else the install folder.
stdfs::path find_game_folder(const stdfs::path& install_dir);

// Whether the file system reports the path, symbolic links followed.
bool path_exists(const stdfs::path& path);
// Whether the path is a regular file, symbolic links followed.
bool regular_file_exists(const stdfs::path& path);

// Why a patch left a file of the release's path as it was.
enum class KeptBecause {
    NotPlaced, // the launcher did not put that file there (or cannot tell it did)
    Changed,   // another file stands where the launcher put one: the player's (or the game's) now
    // There as it was before the ledger began, in a folder whose history it does not
    // know (an older launcher may have put it there), and not the release's: kept as
    // the player's, or moved to a visible name (ChangedFile) where nothing tells an
    // older launcher's bytes from the player's.
    Older,
};
struct KeptFile {
    std::string path; // as the manifest writes it
    KeptBecause reason;
    bool operator==(const KeptFile&) const = default;
};
// A launcher's file the player changed in place, which the repair replaced: the
// player's now, under a visible name beside it.
struct ChangedFile {
    std::string path;                          // as the manifest writes it
    std::string kept_as;                       // below the game folder
    KeptBecause reason = KeptBecause::Changed; // Changed, or Older
    bool operator==(const ChangedFile&) const = default;
};

// A hidden file of the player's that no record explains (below the game folder),
// and the name it stood for.
struct SetAsideFile {
    std::string path;
    std::string name;
    bool taken = false; // another file the launcher cannot tell stands on `name` now
    bool operator==(const SetAsideFile&) const = default;
};

// What the ledger of an install folder has not told the player yet.
struct UntoldFiles {
    std::vector<ChangedFile> changed;
    std::vector<SetAsideFile> set_aside;
};

struct PatchResult {
    std::vector<std::string> repaired;
    // Files the server could not deliver (unavailable, or other bytes than listed):
    // the update is not complete without them.
    std::vector<std::string> skipped;
    // Files that stayed as they were because they are not the launcher's to replace.
    std::vector<KeptFile> kept;
    // Files moved to a visible name (by this run, or by an earlier one whose answer
    // never reached the player) that no answer has told yet.
    std::vector<ChangedFile> changed;
};

// What an uninstall left in the game folder that the player should hear of.
// Without the server's manifest (`offline`): everything that stayed (it removed
// only what the ledger names, and files whose bytes are the local manifest's). With
// it: the launcher's files that changed since they were placed (`left`: the
// player's now), the release's files it did not put there (`not_placed`), and those
// that were there as they are before the ledger began (`older`: perhaps an older
// launcher's).
inline constexpr std::size_t uninstall_left_shown = 20;
struct UninstallResult {
    bool offline = false;
    std::string folder;                  // the game folder
    std::vector<std::string> left;       // the first names, sorted
    std::size_t left_count = 0;          // how many in all
    std::vector<std::string> not_placed; // the first names, sorted
    std::size_t not_placed_count = 0;    // how many in all
    std::vector<std::string> older;      // the first names, sorted
    std::size_t older_count = 0;         // how many in all
    // Files under the launcher's set-aside names that no record explains, every one
    // the ledger knows of (told before or not): perhaps the player's, still hidden.
    std::vector<SetAsideFile> set_aside;
    // Files the launcher moved to a visible name that are still there (told before or
    // not): the player's, left where they are.
    std::vector<ChangedFile> changed;
};

struct LaunchOptions {
    std::optional<std::string> connect_address;
    std::optional<std::string> ms_username;
    std::optional<std::string> ms_password;
    std::optional<std::string> replay_filename; // the game-side replay path
};

// Called once from the watcher thread after the game with this process id ended.
using OnExit = std::function<void(std::uint32_t pid)>;

class AppProfile {
  public:
    virtual ~AppProfile() = default;
    // `manifest_url`, when given, names the release's manifest: the files in the way
    // of the release are then found before anything is downloaded.
    virtual Result<> download_and_install(app::EventSink* events, const std::vector<std::string>& zip_urls,
                                          const std::vector<std::string>& sig_urls,
                                          const app::CancelFlag& cancel,
                                          const std::optional<std::string>& manifest_url) = 0;
    virtual Result<PatchResult> patch_update(app::EventSink* events, const std::string& manifest_url,
                                             const app::CancelFlag& cancel) = 0;
    virtual Result<> install() = 0;
    virtual Result<UninstallResult> uninstall(const std::string& manifest_url) = 0;
    virtual bool exists() const = 0;
    virtual bool is_directx_installed() const = 0;
    virtual bool is_vcredist_installed() const = 0;
    virtual bool is_dotnet_installed() const = 0;
    virtual void log_message(std::string_view message) const = 0;
    virtual Result<> launch(std::string profile, OnExit on_exit, LaunchOptions options) = 0;
    virtual Result<> reveal_folder() const = 0;
    virtual Result<std::string> get_install_path() const = 0;
    virtual Result<std::optional<std::string>> detect_installed_version() const = 0;
    virtual Result<bool> verify_files(app::EventSink* events, const std::string& manifest_url) = 0;
    // What the install folder's ledger has not told the player yet: files moved to a
    // visible name, and with `set_aside_too` hidden files no record explains. Counted as
    // told once the command's answer was handed over (app::after_answer). Nothing
    // without a folder or a ledger (none is made).
    virtual Result<UntoldFiles> untold_files(bool set_aside_too) = 0;
};

class QvAppProfile final : public AppProfile {
  public:
    // `launcher_dir` keeps the ledgers of what the launcher put in its install
    // folders (see ledger/ledger.hpp); the commands that change a folder need it.
    QvAppProfile(stdfs::path install_dir, stdfs::path temp_dir, stdfs::path launcher_dir = {})
        : install_dir_(std::move(install_dir)), temp_dir_(std::move(temp_dir)),
          launcher_dir_(std::move(launcher_dir)) {}

    Result<> download_and_install(app::EventSink* events, const std::vector<std::string>& zip_urls,
                                  const std::vector<std::string>& sig_urls, const app::CancelFlag& cancel,
                                  const std::optional<std::string>& manifest_url = std::nullopt) override;
    Result<PatchResult> patch_update(app::EventSink* events, const std::string& manifest_url,
                                     const app::CancelFlag& cancel) override;
    Result<> install() override;
    Result<UninstallResult> uninstall(const std::string& manifest_url) override;
    bool exists() const override;
    bool is_directx_installed() const override { return false; }
    bool is_vcredist_installed() const override { return false; }
    bool is_dotnet_installed() const override { return false; }
    void log_message(std::string_view message) const override;
    Result<> launch(std::string profile, OnExit on_exit, LaunchOptions options) override;
    Result<> reveal_folder() const override;
    Result<std::string> get_install_path() const override;
    Result<std::optional<std::string>> detect_installed_version() const override;
    Result<bool> verify_files(app::EventSink* events, const std::string& manifest_url) override;
    Result<UntoldFiles> untold_files(bool set_aside_too) override;

    // SHA-256 of a file as 64 lower-case hexadecimal digits, with this module's error texts.
    static Result<std::string> sha256_file(const stdfs::path& path);
    // The executable-bit rule below a folder; failures are ignored.
    static void set_executable_recursive(const stdfs::path& folder);

    const stdfs::path& install_dir() const { return install_dir_; }
    const stdfs::path& temp_dir() const { return temp_dir_; }
    // Keeps the temporary folder from being emptied while this profile works in it.
    void hold_temp(std::shared_ptr<void> lease) { temp_lease_ = std::move(lease); }

  private:
    Result<> install_from_exe(app::EventSink* events, const std::string& url, const app::CancelFlag& cancel);

    stdfs::path install_dir_;
    stdfs::path temp_dir_;
    stdfs::path launcher_dir_;
    std::shared_ptr<void> temp_lease_;
};

// The profile of an app name and profile key, from the current settings.
Result<std::unique_ptr<AppProfile>> create_app_profile(const app::State& state, std::string_view app,
                                                       std::string_view profile);

// The game's own folder: it holds the game's executable, or a "manifest.json" that
// parses as the game's manifest (directly or in the game's sub-folder). Any other
// "manifest.json" (a web project's, say) does not count.
bool is_game_folder(const stdfs::path& folder);
// A folder that recursive removal may empty: missing, empty, or the game's own.
bool holds_game_or_nothing(const stdfs::path& folder);
std::string not_a_game_folder_error(const stdfs::path& folder);

// The game writes and reads "manifest.json" in its folder. A file of that name that
// neither parses as the game's manifest nor is one the launcher recorded putting
// there belongs to someone else: installing or patching would overwrite it. Answers
// the refusal naming that file, or nothing when the name is free or the game's.
std::optional<std::string> foreign_manifest_error(const stdfs::path& manifest_file, bool recorded);

// Whether every existing folder between `base` and base/rel's parent is a real
// folder, not a symbolic link: files below `base` are then reached without leaving it.
bool reachable_without_links(const stdfs::path& base, std::string_view rel);

} // namespace vh::game
