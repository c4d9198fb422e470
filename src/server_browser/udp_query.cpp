/*
 * Decodes the game servers' UDP status reply and cleans its texts. A reply has a header, then
 * zero-terminated strings and single bytes in a fixed order. Each string is made valid UTF-8 and
 * stripped of caret colour codes. `query_server_udp` asks a single server by running a UDP round
 * of one target.
 */
#include "server_browser/udp_query.hpp"

#include <cstring>

#include "core/text.hpp"
#include "server_browser/udp_round.hpp"

namespace vh::server_browser {
namespace {

// Continuation bytes (0x80–0xBF) and anything unexpected count as one byte, so skipping always
// advances.
std::size_t utf8_sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

} // namespace

std::optional<std::pair<std::string, std::size_t>> read_cstring(const std::uint8_t* bytes, std::size_t length,
                                                                std::size_t start) {
    // A start equal to the length is allowed and simply finds no zero.
    if (start > length) return std::nullopt;
    for (std::size_t z = start; z < length; ++z) {
        if (bytes[z] == 0) {
            std::string_view raw(reinterpret_cast<const char*>(bytes + start), z - start);
            return std::pair{text::utf8_lossy(raw), z + 1};
        }
    }
    return std::nullopt;
}

std::string strip_colour_codes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        // A multi-byte character is skipped whole: "^é" drops all three bytes. A sequence cut off
        // at the end pushes `i` past the size, which just ends the loop.
        if (s[i] == '^' && i + 1 < s.size() && s[i + 1] != '\n') {
            // The caret and the whole character after it, whatever its UTF-8 length.
            i += 1 + utf8_sequence_length(static_cast<unsigned char>(s[i + 1]));
            continue;
        }
        out += s[i++];
    }
    return out;
}

namespace {

// The text of a C string's bytes as `read_cstring` and `strip_colour_codes` make it, without
// their copies for the common reply: plain ASCII without colour codes.
void assign_text(std::string& into, std::string_view raw) {
    // ASCII is already valid UTF-8, so only non-ASCII text needs `utf8_lossy`. Only text
    // containing a caret needs stripping.
    bool ascii = true, caret = false;
    for (char c : raw) {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        caret = caret || c == '^';
    }
    if (!ascii) {
        into = strip_colour_codes(text::utf8_lossy(raw));
    } else if (caret) {
        into = strip_colour_codes(raw);
    } else {
        into.assign(raw);
    }
}

} // namespace

std::optional<UdpServerInfo> parse_status_reply(std::span<const std::uint8_t> reply) {
    const std::uint8_t* b = reply.data();
    const std::size_t n = reply.size();
    // The first 12 bytes are a header; its eighth byte must be 0x02 for this to be a status reply.
    if (n < 12 || b[7] != 0x02) return std::nullopt;
    std::size_t pos = 12;
    // The C string at `pos` into `into` (none: read past, not kept); false without its zero.
    auto text = [&](std::string* into) {
        // `memchr` is bounded to the bytes left, so a string missing its zero ends the parse
        // instead of reading past the reply.
        if (pos >= n) return false;
        const auto* zero = static_cast<const std::uint8_t*>(std::memchr(b + pos, 0, n - pos));
        if (!zero) return false;
        const auto end = static_cast<std::size_t>(zero - b);
        if (into) assign_text(*into, std::string_view(reinterpret_cast<const char*>(b + pos), end - pos));
        pos = end + 1;
        return true;
    };
    auto has = [&](std::size_t count) { return pos + count <= n; };

    std::optional<UdpServerInfo> out(std::in_place);
    UdpServerInfo& info = *out;
    // The layout is the name, then one byte each for players and maximum players.
    if (!text(&info.name) || !has(2)) return std::nullopt;
    info.players = b[pos];
    info.max_players = b[pos + 1];
    pos += 2;
    if (!text(&info.game_time) || !text(&info.map) || !text(&info.next_map) || !text(&info.location) ||
        !has(2)) {
        return std::nullopt;
    }
    info.min_players = b[pos];
    pos += 2; // the byte after the minimum is not used
    // One string is skipped unread, then the version follows, then a single byte whose nonzero
    // value means passworded.
    if (!text(nullptr) || !text(&info.version) || !has(1)) return std::nullopt;
    info.passworded = b[pos] != 0;
    return out;
}

std::optional<UdpAnswer> query_server_udp(const std::string& address, std::uint16_t port,
                                          std::chrono::milliseconds read_timeout) {
    UdpRoundOptions options;
    options.read_timeout = read_timeout;
    // The round returns exactly one entry per target, so `front()` exists.
    return std::move(query_servers_udp({UdpTarget{address, port}}, options).front());
}

} // namespace vh::server_browser
