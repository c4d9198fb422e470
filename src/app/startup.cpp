/*
 * Sets environment variables at startup: it turns off WebKit's DMA-BUF renderer and, inside an
 * AppImage, puts the system library folders before any inherited LD_LIBRARY_PATH.
 */
#include "app/startup.hpp"

#include <cstdlib>

namespace vh::app {

std::string extended_library_path(const char* previous) {
    std::string value = "/usr/lib64:/usr/lib/x86_64-linux-gnu:/usr/lib";
    if (previous && *previous) {
        value += ':';
        value += previous;
    }
    return value;
}

void apply_startup_environment() {
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    if (std::getenv("APPIMAGE") != nullptr) {
        ::setenv("LD_LIBRARY_PATH", extended_library_path(std::getenv("LD_LIBRARY_PATH")).c_str(), 1);
    }
}

} // namespace vh::app
