// Showing a mod folder through the session bus's file-manager service.
#include "mods/reveal.hpp"

#include "core/desktop.hpp"

namespace vh::mods {

Result<> show_in_file_manager(const std::filesystem::path& target) {
    if (desktop::show_items(desktop::SessionBus(), target)) return {};
    return desktop::open_with_default_app(target);
}

} // namespace vh::mods
