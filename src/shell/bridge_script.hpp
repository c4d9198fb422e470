#pragma once
#include <string>

namespace vh::shell {

// The script injected into the top frame before any page script: it defines
// window.__VH_IPC__ (invoke, shell, listen) and the native entry points, and signs
// every message with a per-process token that sub-frames never see.
std::string bridge_script(const std::string& token);

} // namespace vh::shell
