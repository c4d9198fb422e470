#pragma once
// The inside of one round of status queries, shared by the round's source files: the
// loop that drives it (udp_round.cpp), the sockets and the sending (udp_round_send.cpp),
// the reading and timing of replies (udp_round_receive.cpp) and the host names
// (udp_round_resolve.cpp).
#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server_browser/udp_round.hpp"

namespace vh::server_browser::udp_round {

using Time = std::chrono::steady_clock::time_point;
inline Time clock_now() {
    return std::chrono::steady_clock::now();
}

// Datagrams sent in one call, to one socket, before the loop looks at the replies again; the
// next call goes to the next socket, so that a large round spreads its replies over them all.
inline constexpr std::size_t send_burst = 64;
// Datagrams read from one socket in one call, and calls before the loop turns to the others.
inline constexpr std::size_t receive_burst = 32;
inline constexpr std::size_t receive_batches = 4;
inline constexpr int receive_buffer_bytes = 256 << 10;
inline constexpr std::uint32_t wake_token = UINT32_MAX;

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// A literal IPv4 address, or a reason not to ask at all (an IPv6 literal); nothing for a name.
enum class Literal { ipv4, unusable, name };
Literal parse_literal(const std::string& address, Ipv4& out);

inline sockaddr_in ipv4_address(Ipv4 address, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return a;
}

// The host names being resolved (udp_round_resolve.cpp).
struct Resolutions;

class Round {
  public:
    Round(const std::vector<UdpTarget>& targets, const UdpRoundOptions& options)
        : targets_(targets), options_(options), queries_(targets.size()), answers_(targets.size()),
          remaining_(targets.size()) {}

    std::vector<std::optional<UdpAnswer>> run();

  private:
    enum class Stage : std::uint8_t { resolving, ready, in_flight, done };
    struct Query {
        sockaddr_in to{};
        Time queued{};   // when it became ready to send
        Time sent{};     // when its send began: the ping runs from here
        Time deadline{}; // in flight: the read time-out after the send
        std::uint16_t socket = 0;
        Stage stage = Stage::ready;
    };

    const std::vector<UdpTarget>& targets_;
    const UdpRoundOptions& options_;
    std::vector<Query> queries_;
    std::vector<std::optional<UdpAnswer>> answers_;
    std::size_t remaining_;

    Fd epoll_;
    std::vector<Fd> sockets_;
    std::vector<bool> blocked_; // full send buffer: waits for EPOLLOUT
    std::size_t blocked_count_ = 0;
    std::size_t next_socket_ = 0;
    Time backoff_until_{};

    std::deque<std::uint32_t> ready_;  // to send, in order
    std::deque<std::uint32_t> expiry_; // in flight, in send order, so by deadline
    // (socket, sender address, sender port) -> the queries awaiting a reply from there.
    std::unordered_multimap<std::uint64_t, std::uint32_t> flights_;

    // The one request, and the headers of a burst of sends and of received replies.
    iovec request_{const_cast<std::uint8_t*>(status_request.data()), status_request.size()};
    std::array<mmsghdr, send_burst> outgoing_{};
    std::array<mmsghdr, receive_burst> incoming_{};
    std::array<iovec, receive_burst> incoming_iov_{};
    std::array<sockaddr_in, receive_burst> senders_{};
    struct alignas(cmsghdr) Control {
        char bytes[CMSG_SPACE(sizeof(timespec))];
    };
    std::array<Control, receive_burst> controls_{};
    std::vector<std::uint8_t> incoming_bytes_ = std::vector<std::uint8_t>(receive_burst * status_reply_max);

    std::shared_ptr<Resolutions> resolutions_;
    std::vector<std::vector<std::size_t>> waiting_; // per name: the queries that use it
    std::optional<Time> unstarted_deadline_;

    static std::uint64_t flight_key(std::size_t socket, const sockaddr_in& a) {
        return (std::uint64_t{socket} << 48) | (std::uint64_t{ntohl(a.sin_addr.s_addr)} << 16) |
               ntohs(a.sin_port);
    }

    void finish(std::size_t q) {
        queries_[q].stage = Stage::done;
        --remaining_;
    }

    void make_ready(std::size_t q) {
        queries_[q].stage = Stage::ready;
        queries_[q].queued = clock_now();
        ready_.push_back(static_cast<std::uint32_t>(q));
    }

    // The loop that drives the round (udp_round.cpp).
    void loop();
    int wait_ms() const;

    // Sockets and sending (udp_round_send.cpp).
    bool open_sockets();
    void block(std::size_t s, bool on);
    std::optional<std::size_t> free_socket();
    void send_some();

    // Replies, errors and time-outs (udp_round_receive.cpp).
    std::optional<std::uint32_t> land(std::size_t s, const sockaddr_in& from);
    void expire();
    void take_replies(std::size_t s, std::size_t batches = receive_batches,
                      std::optional<Time> arrived_by = {});
    void take_errors(std::size_t s);

    // Host names (udp_round_resolve.cpp).
    void start_resolving(std::vector<std::string> names);
    void give_up_unstarted();
    void take_resolved();
};

} // namespace vh::server_browser::udp_round
