#pragma once
// The game servers' own status query: one UDP datagram out, one back.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vh::server_browser {

struct UdpServerInfo {
    std::string name;
    std::string game_time;
    std::string map;
    std::string next_map;
    std::string location;
    std::string version;
    bool passworded = false;
    std::uint8_t players = 0;
    std::uint8_t max_players = 0;
    std::uint8_t min_players = 0;

    bool operator==(const UdpServerInfo&) const = default;
};

struct UdpAnswer {
    UdpServerInfo info;
    std::uint32_t ping_ms = 0;
};

inline constexpr std::array<std::uint8_t, 12> status_request = {0x9A, 0xA2, 0xB4, 0xF1, 0x01, 0x00,
                                                                0x00, 0x01, 0x01, 0x00, 0x00, 0x00};
inline constexpr std::size_t status_reply_max = 4096;
inline constexpr std::chrono::milliseconds status_read_timeout{3000};

// The text before the first zero byte at or after `start` (invalid UTF-8 replaced)
// and the offset just past that zero; nothing when there is no zero before `length`.
std::optional<std::pair<std::string, std::size_t>> read_cstring(const std::uint8_t* bytes, std::size_t length,
                                                                std::size_t start);

// Removes every "^" with the character after it ("^1Red^7Team" -> "RedTeam"); a
// caret at the end or before a line feed stays.
std::string strip_colour_codes(std::string_view text);

// Decodes a status reply; nothing when it is short, not a reply, or cut off.
std::optional<UdpServerInfo> parse_status_reply(std::span<const std::uint8_t> reply);

// Asks `address`:`port` for its status; nothing on any failure or after the read
// time-out. Blocking. Datagrams from any other address than the one asked are
// not taken for its answer. A round of one (see query_servers_udp).
std::optional<UdpAnswer> query_server_udp(const std::string& address, std::uint16_t port,
                                          std::chrono::milliseconds read_timeout = status_read_timeout);

} // namespace vh::server_browser
