#pragma once
#include <cstdint>
#include <vector>

namespace vh::shell {

// Raw RGBA pixels of the window icon (32 x 32) and the tray icon (50 x 50).
const std::vector<std::uint8_t>& window_icon_rgba();
const std::vector<std::uint8_t>& tray_icon_rgba();
inline constexpr int window_icon_size = 32;
inline constexpr int tray_icon_size = 50;

} // namespace vh::shell
