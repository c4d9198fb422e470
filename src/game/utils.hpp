#pragma once
// File transfer and archive helpers shared by the long operations.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/host.hpp"
#include "app/state.hpp"
#include "core/archive.hpp"
#include "core/result.hpp"

namespace vh::game {

// The payload of "progress_info": {"state":..,"total":..,"current":..}.
struct ProgressPayload {
    std::string state; // "downloading", "installing", "checking", "verifying", "pending"
    std::uint64_t total = 0;
    std::uint64_t current = 0;
};

// Sends "progress_info"; a null sink sends nothing.
void emit_progress(app::EventSink* events, const ProgressPayload& payload);

// Whether the cancel flag (when there is one) is raised.
inline bool cancelled(const app::CancelFlag& cancel) {
    return cancel && cancel->load();
}

// A file an operation made in the temporary folder, known by what it opened there:
// when the operation fails it goes, but never a file put at its name meanwhile.
class OwnFile {
  public:
    void note(int fd);
    bool known() const { return known_; }
    // Removes `path` when it still names the noted file; forgets it either way.
    void remove(const std::filesystem::path& path);

  private:
    std::uint64_t dev_ = 0, ino_ = 0;
    bool known_ = false;
};

// Streams an HTTP GET into `destination`, with "downloading" events when `events`
// is set and cancellation ("CANCELLED", partial file removed) when `cancel` is set.
// `made` (when given) notes the file it opened, for the caller to remove.
Result<> download(const std::string& url, const std::filesystem::path& destination, app::EventSink* events,
                  const app::CancelFlag& cancel, OwnFile* made = nullptr);

// Unpacks the archive (".tar.gz"/".tgz" by name: tar, else zip) into `destination`,
// created when missing, and applies the executable-bit rule. Files of the folder
// that the archive does not hold stay; those it holds are replaced.
Result<> extract(const std::filesystem::path& archive, const std::filesystem::path& destination);

// The answer to a failed unpacking of a game archive into `destination`.
std::string extract_error_text(const archive::Error& error, bool tar,
                               const std::filesystem::path& destination);

// Removes the folder with everything in it and creates it again.
Result<> clear_folder(const std::filesystem::path& folder);

// Adds 0755 to regular files named "vornhold2", "vornhold2.x86_64", "*.sh" or
// "*.so" below `folder`. Symbolic links are never followed.
void set_executable_recursive(const std::filesystem::path& folder);
// Whether a file of this name gets the executable bits (the rule above).
bool wants_exec_bit(std::string_view name);

} // namespace vh::game
