#pragma once
// The launcher's shared state: folders, the persisted settings and the cancel flag.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "core/result.hpp"

namespace vh::app {

namespace stdfs = std::filesystem;

// The persisted part, "settings.json" in the launcher folder. Keys are written in
// declaration order.
struct Settings {
    std::string download_location;
    bool initialized = false;
    std::map<std::string, std::string> profile_locations; // profile key -> folder ("" = default)
    std::map<std::string, std::string> profile_versions;  // profile key -> version ("" = none)

    bool operator==(const Settings&) const = default;
};

// Compact JSON: {"download_location":..,"initialized":..,"profile_locations":{..},"profile_versions":{..}}
std::string settings_to_json(const Settings& settings);
// The settings file's reading rules; the error says why the text is not `Settings`.
Result<Settings> settings_from_json(std::string text);

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct InnerState {
    stdfs::path base_dir;
    stdfs::path default_download_location;
    stdfs::path launcher_dir;
    stdfs::path temp_dir;
    stdfs::path active_download_location;
    CancelFlag cancel_flag = std::make_shared<std::atomic<bool>>(false);
    Settings settings;

    stdfs::path settings_path() const { return launcher_dir / "settings.json"; }

    // Writes `settings` to "settings.json" (temporary file, flush, rename).
    Result<> save_settings_file();
    // Resets `settings` to the defaults, then saves; the reset stays when saving fails.
    Result<> create_new_settings_file();
    // Copies download_location to active_download_location and creates that folder.
    Result<> set_download_locations();
};

// A reader-writer lock around InnerState, plus the gate that opens once the first
// `init` has finished, so that commands never answer from the empty state.
class State {
  public:
    std::shared_lock<std::shared_mutex> read_lock() const { return std::shared_lock(mutex_); }
    std::unique_lock<std::shared_mutex> write_lock() { return std::unique_lock(mutex_); }
    InnerState& inner() { return inner_; }
    const InnerState& inner() const { return inner_; }

    void open_init_gate();
    bool init_gate_open() const { return init_done_.load(); }
    void wait_for_init_gate() const;

    // Held by whatever works in the temporary folder while it does (a download under
    // way): `init` empties the folder only when nothing holds it.
    std::shared_ptr<void> lease_temp() const;
    // Runs `take` unless a lease is held, with no lease taken meanwhile; answers
    // whether it ran. `take` must be short: a starting download waits for it.
    bool unless_temp_in_use(const std::function<void()>& take);

  private:
    struct TempUsers {
        std::mutex mutex;
        int count = 0;
    };
    std::shared_ptr<TempUsers> temp_users_ = std::make_shared<TempUsers>();
    mutable std::shared_mutex mutex_;
    InnerState inner_;
    std::atomic<bool> init_done_{false};
    mutable std::mutex gate_mutex_;
    mutable std::condition_variable gate_cv_;
};

} // namespace vh::app
