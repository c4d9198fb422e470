#pragma once
// Real game-server stand-ins for tests: UDP sockets on 127.0.0.1 that answer
// status queries the way the test says, on a thread of their own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vh::test {

// The texts and numbers of a status reply.
struct StatusFields {
    std::string name = "Server";
    std::uint8_t players = 0;
    std::uint8_t max_players = 10;
    std::string game_time = "0:00";
    std::string map = "map";
    std::string next_map = "next";
    std::string location = "EU";
    std::uint8_t min_players = 2;
    std::string extra = "unused";
    std::string version = "1.0";
    std::uint8_t passworded = 0;
};

inline std::string status_reply(const StatusFields& f) {
    std::string out("\x9A\xA2\xB4\xF1\x01\x00\x00\x02\x01\x00\x00\x00", 12);
    auto text = [&](const std::string& s) { out += s, out += '\0'; };
    text(f.name);
    out += static_cast<char>(f.players);
    out += static_cast<char>(f.max_players);
    text(f.game_time);
    text(f.map);
    text(f.next_map);
    text(f.location);
    out += static_cast<char>(f.min_players);
    out += '\x07';
    text(f.extra);
    text(f.version);
    out += static_cast<char>(f.passworded);
    return out;
}

inline int loopback_udp_socket() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

inline std::uint16_t port_of(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

class UdpResponder {
  public:
    // What to send back for a request; nothing: stay silent.
    using Reply = std::function<std::optional<std::string>(const std::string& request)>;

    explicit UdpResponder(Reply reply) : reply_(std::move(reply)) {
        fd_ = loopback_udp_socket();
        other_fd_ = loopback_udp_socket();
        stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
        port_ = port_of(fd_);
        thread_ = std::thread([this] { run(); });
    }
    static UdpResponder answering(StatusFields fields) {
        return UdpResponder([reply = status_reply(fields)](const std::string&) { return reply; });
    }
    static UdpResponder silent() {
        return UdpResponder([](const std::string&) { return std::nullopt; });
    }
    ~UdpResponder() {
        std::uint64_t one = 1;
        (void)!::write(stop_fd_, &one, sizeof one);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
        ::close(other_fd_);
        ::close(stop_fd_);
    }
    UdpResponder(UdpResponder&&) = delete;

    std::uint16_t port() const { return port_; }
    void set_reply(Reply reply) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(reply);
    }
    void set_delay(std::chrono::milliseconds delay) { delay_ms_ = static_cast<int>(delay.count()); }
    // Answers from another port of the same address, as a stranger would.
    void set_answer_from_other_port(bool on) { from_other_ = on; }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    // Waits for the socket (or `ms`, -1: no limit); false once the responder stops.
    bool wait(int ms, bool for_socket) {
        pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {fd_, POLLIN, 0}};
        int n = ::poll(fds, for_socket ? 2 : 1, ms);
        if (n > 0 && (fds[0].revents & POLLIN)) return false;
        return true;
    }
    void run() {
        char buffer[65536];
        for (;;) {
            if (!wait(-1, true)) return;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            auto n = ::recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                &len);
            if (n < 0) continue;
            std::string request(buffer, static_cast<std::size_t>(n));
            std::optional<std::string> answer;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
                answer = reply_(request);
            }
            if (delay_ms_ > 0 && !wait(delay_ms_, false)) return;
            if (answer) {
                ::sendto(from_other_ ? other_fd_ : fd_, answer->data(), answer->size(), 0,
                         reinterpret_cast<sockaddr*>(&from), len);
            }
        }
    }

    Reply reply_;
    int fd_ = -1, other_fd_ = -1, stop_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> delay_ms_{0};
    std::atomic<bool> from_other_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

} // namespace vh::test
