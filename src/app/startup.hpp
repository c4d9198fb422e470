#pragma once
#include <string>

namespace vh::app {

// Environment fix-ups made before anything else: WEBKIT_DISABLE_DMABUF_RENDERER=1 and,
// inside an AppImage, the system library folders in front of LD_LIBRARY_PATH.
void apply_startup_environment();

// The new LD_LIBRARY_PATH for a previous value (absent counts as empty). An empty
// previous value adds no empty element, which would mean the current folder.
std::string extended_library_path(const char* previous);

} // namespace vh::app
