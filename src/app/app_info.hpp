#pragma once
#include <string>
#include <string_view>

namespace vh::app {

inline constexpr std::string_view product_name = "Vornhold 2 Launcher";
inline constexpr std::string_view app_identifier = "net.vornhold2.launcher";
inline constexpr std::string_view app_name = "Vornhold 2";

// The identifier with "." and "-" replaced by "_", as session-bus names need it.
inline std::string bus_id() {
    std::string id(app_identifier);
    for (auto& c : id) {
        if (c == '.' || c == '-') c = '_';
    }
    return id;
}

} // namespace vh::app
