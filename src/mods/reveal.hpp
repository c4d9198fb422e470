#pragma once
#include <filesystem>

#include "core/result.hpp"

namespace vh::mods {

// Shows the folder in the desktop's file manager, else opens it with the default
// application; fails with "Failed to open folder." and the open request's error.
Result<> show_in_file_manager(const std::filesystem::path& target);

} // namespace vh::mods
