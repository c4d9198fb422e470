#pragma once
// Starting the game with its start-up script, the registry of running games, stopping them.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "game/profile.hpp"

namespace vh::game {

// A process descriptor that stays valid after the game was reaped, so a signal can
// never reach a process that merely reuses the game's id.
class PidHandle {
  public:
    explicit PidHandle(std::uint32_t pid);
    ~PidHandle();
    PidHandle(const PidHandle&) = delete;
    PidHandle& operator=(const PidHandle&) = delete;
    // 0, or the errno of the failed signal (ESRCH when the game already ended).
    int kill() const;

  private:
    std::uint32_t pid_;
    int fd_ = -1;
};

struct GameProcess {
    std::uint32_t pid = 0;
    std::shared_ptr<PidHandle> handle;
};

struct GameProcessRegistry {
    std::mutex mutex;
    std::optional<std::map<std::string, GameProcess, std::less<>>> processes; // none until the first launch
};
extern GameProcessRegistry GAME_PROCESSES;

bool is_game_running(std::string_view profile);
// Removes the profile's entry and kills its game; "No game process to stop." without one.
Result<> stop_game(std::string_view profile);
// Removes the profile's entry when it still belongs to the process `pid`.
void forget_game_process(std::string_view profile, std::uint32_t pid);

inline constexpr std::string_view script_first_line = "set upd_checkForUpdates false\n";

// The credential ("username" or "password") that the start-up script cannot hold:
// a line break, a NUL or a double quote would break the script's syntax.
std::optional<std::string_view> unusable_credential(const LaunchOptions& options);
// Refuses texts that would inject console commands into the start-up script.
Result<> check_launch_options(const LaunchOptions& options);
// The start-up script for the options.
std::string compose_script(const LaunchOptions& options);
// Whether both credentials are given (the script is then scrubbed after 5 seconds).
inline bool has_credentials(const LaunchOptions& o) {
    return o.ms_username && o.ms_password;
}

// How long the credentials stay in the script; tests shorten it.
extern std::atomic<int> credential_scrub_delay_ms;

// Sign-in lines the launcher wrote into a start-up script stay pending until they
// are scrubbed: 5 seconds after the launch, when the launcher exits, or, after a
// launcher that ended without scrubbing (killed, crashed), at its next start. The
// pending scrubs are kept in memory and, sealed with the machine-bound key, in a
// record file, so no credential is left readable on disk by the record itself.
struct SignInSeal {
    std::function<Result<std::string>(std::string_view)> seal;
    std::function<Result<std::string>(std::string_view)> open;
};
// Where pending scrubs are recorded from now on; first scrubs what an earlier run
// left recorded there.
void use_sign_in_record(const std::filesystem::path& record, SignInSeal seal);
// Scrubs every pending script now: the launcher is about to exit.
void scrub_pending_sign_ins();
// Takes the launcher's sign-in lines out of a script it wrote as `written`: a script
// still as written goes back to its first line; one changed since (the player's own
// lines) loses only the sign-in lines. A missing script is nothing to scrub.
Result<> scrub_sign_in_lines(const std::filesystem::path& script, std::string_view written);

} // namespace vh::game
