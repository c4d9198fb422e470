/*
 * Draws the emblem into RGBA buffers; each size is rendered once, on first use, and kept for the
 * process's lifetime.
 */
#include "shell/icons.hpp"

#include <cmath>

namespace vh::shell {
namespace {

// A gold ring on a dark disc: drawn once into raw pixels.
std::vector<std::uint8_t> draw_emblem(int size) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(size) * size * 4, 0);
    // For size 32 the centre is 15.5 and the radius 16, so d is a pixel's distance from the centre
    // as a fraction of the radius.
    const double c = (size - 1) / 2.0, r = size / 2.0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double d = std::hypot(x - c, y - c) / r;
            auto* p = &px[(static_cast<std::size_t>(y) * size + x) * 4];
            if (d > 1.0) continue;
            bool ring = d > 0.62 && d < 0.86;
            p[0] = ring ? 0xF5 : 0x1A;
            p[1] = ring ? 0xC5 : 0x16;
            p[2] = ring ? 0x42 : 0x12;
            // Alpha fades linearly over the outer twentieth: 255 at d = 0.95, 0 at d = 1; pixels
            // past d = 1 stay all zero, fully transparent.
            p[3] = static_cast<std::uint8_t>(d > 0.95 ? (1.0 - d) * 20 * 255 : 255);
        }
    }
    return px;
}

} // namespace

const std::vector<std::uint8_t>& window_icon_rgba() {
    // A function-local static is built once, with thread-safe initialisation, on the first call.
    static const auto px = draw_emblem(window_icon_size);
    return px;
}

const std::vector<std::uint8_t>& tray_icon_rgba() {
    static const auto px = draw_emblem(tray_icon_size);
    return px;
}

} // namespace vh::shell
