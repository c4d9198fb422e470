#pragma once
#include <filesystem>

#include "core/result.hpp"

namespace vh::mods {

// A file manager that does not answer within this long is given up for the default application.
inline constexpr int reveal_call_timeout_ms = 5000;

// Shows the folder in the desktop's file manager, else opens it with the default
// application; fails with "Failed to open folder." and the open request's error.
Result<> show_in_file_manager(const std::filesystem::path& target);

} // namespace vh::mods
