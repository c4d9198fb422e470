#include "server_browser/udp_query.hpp"

#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "core/text.hpp"

namespace vh::server_browser {
namespace {

class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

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
        if (s[i] == '^' && i + 1 < s.size() && s[i + 1] != '\n') {
            // The caret and the whole character after it, whatever its UTF-8 length.
            i += 1 + utf8_sequence_length(static_cast<unsigned char>(s[i + 1]));
            continue;
        }
        out += s[i++];
    }
    return out;
}

std::optional<UdpServerInfo> parse_status_reply(std::span<const std::uint8_t> reply) {
    const std::uint8_t* b = reply.data();
    const std::size_t n = reply.size();
    if (n < 12 || b[7] != 0x02) return std::nullopt;
    std::size_t pos = 12;
    auto text = [&](std::string& into) {
        auto s = read_cstring(b, n, pos);
        if (!s) return false;
        into = std::move(s->first);
        pos = s->second;
        return true;
    };
    auto has = [&](std::size_t count) { return pos + count <= n; };

    UdpServerInfo info;
    std::string unused;
    if (!text(info.name) || !has(2)) return std::nullopt;
    info.players = b[pos];
    info.max_players = b[pos + 1];
    pos += 2;
    if (!text(info.game_time) || !text(info.map) || !text(info.next_map) || !text(info.location) || !has(2)) {
        return std::nullopt;
    }
    info.min_players = b[pos];
    pos += 2; // the byte after the minimum is not used
    if (!text(unused) || !text(info.version) || !has(1)) return std::nullopt;
    info.passworded = b[pos] != 0;

    for (auto* s : {&info.name, &info.game_time, &info.map, &info.next_map, &info.location, &info.version}) {
        *s = strip_colour_codes(*s);
    }
    return info;
}

std::optional<UdpAnswer> query_server_udp(const std::string& address, std::uint16_t port,
                                          std::chrono::milliseconds read_timeout) {
    Socket sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.fd() < 0) return std::nullopt;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;
    if (::bind(sock.fd(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(read_timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((read_timeout.count() % 1000) * 1000);
    if (::setsockopt(sock.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return std::nullopt;

    auto start = std::chrono::steady_clock::now();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
        return std::nullopt;
    }
    // The first address only; an IPv6 one cannot be reached from this socket.
    bool usable = found->ai_family == AF_INET;
    sockaddr_in destination{};
    if (usable) destination = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    ::freeaddrinfo(found);
    if (!usable) return std::nullopt;
    // Connected, the socket takes datagrams from the asked address and port only.
    if (::connect(sock.fd(), reinterpret_cast<sockaddr*>(&destination), sizeof destination) != 0) {
        return std::nullopt;
    }
    if (::send(sock.fd(), status_request.data(), status_request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(status_request.size())) {
        return std::nullopt;
    }

    std::array<std::uint8_t, status_reply_max> buffer;
    ssize_t received;
    do {
        received = ::recv(sock.fd(), buffer.data(), buffer.size(), 0);
    } while (received < 0 && errno == EINTR);
    if (received < 0) return std::nullopt;
    auto elapsed = std::chrono::steady_clock::now() - start;
    auto ping = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();

    auto info =
        parse_status_reply(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(received)));
    if (!info) return std::nullopt;
    return UdpAnswer{std::move(*info), static_cast<std::uint32_t>(ping)};
}

} // namespace vh::server_browser
