#pragma once
// Real game-server stand-ins for tests: UDP sockets on 127.0.0.1 that answer
// status queries the way the test says, on a thread of their own; and a farm of
// many such servers that all answer alike, served by a few threads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vh::test {

// The texts and numbers of a status reply.
struct StatusFields {
    // Defaults give a complete, well-formed reply, so a test sets only the fields it checks.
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

// Writes a 12-byte fixed header, then each text followed by a zero byte and each number as one raw
// byte, in the order the parser reads them. With the defaults, "Server" plus its zero fills bytes
// 12 to 18.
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
    // A fixed byte between min players and the extra text, at the offset the query test's comment
    // calls unused.
    out += '\x07';
    text(f.extra);
    text(f.version);
    out += static_cast<char>(f.passworded);
    return out;
}

// `a` is zero-initialised, so the port is 0 and the kernel picks a free loopback port; `port_of`
// reads it back.
inline int loopback_udp_socket() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

// Gives the port the kernel chose at bind, in host byte order.
inline std::uint16_t port_of(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Each responder has its own thread, so a delayed reply from one never holds up another responder.
class UdpResponder {
  public:
    // What to send back for a request; nothing: stay silent.
    using Reply = std::function<std::optional<std::string>(const std::string& request)>;

    // The thread starts last, once every socket exists and `port_` is known. `other_fd_` is a
    // second bound socket with its own port, used only when replies must come from elsewhere.
    explicit UdpResponder(Reply reply) : reply_(std::move(reply)) {
        fd_ = loopback_udp_socket();
        other_fd_ = loopback_udp_socket();
        stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
        port_ = port_of(fd_);
        thread_ = std::thread([this] { run(); });
    }
    // The reply bytes are built once and sent for every request, whatever it contains.
    static UdpResponder answering(StatusFields fields) {
        return UdpResponder([reply = status_reply(fields)](const std::string&) { return reply; });
    }
    // Still receives and records requests, so a test can check that it was asked.
    static UdpResponder silent() {
        return UdpResponder([](const std::string&) { return std::nullopt; });
    }
    // Writing the eventfd wakes the thread's poll, whether it waits for a request or for a delay,
    // so the join returns without waiting for either.
    ~UdpResponder() {
        std::uint64_t one = 1;
        (void)!::write(stop_fd_, &one, sizeof one);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
        ::close(other_fd_);
        ::close(stop_fd_);
    }
    // The thread holds `this`, so the object must never move. The factories still return by value,
    // because a returned prvalue is built in place.
    UdpResponder(UdpResponder&&) = delete;

    std::uint16_t port() const { return port_; }
    // Swapping under the lock keeps the thread from calling a half-replaced callback.
    void set_reply(Reply reply) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(reply);
    }
    // Atomic because the responder thread reads it between requests.
    void set_delay(std::chrono::milliseconds delay) { delay_ms_ = static_cast<int>(delay.count()); }
    // Answers from another port of the same address, as a stranger would.
    void set_answer_from_other_port(bool on) { from_other_ = on; }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Replies sent so far.
    int replies() const { return replies_; }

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
            // Wakes only for a request or a stop. The non-blocking read below then skips a wake-up
            // that brings no datagram.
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
                // Recorded before the reply is chosen, so `requests()` lists silent and malformed
                // exchanges too.
                requests_.push_back(request);
                // Called under the lock, which serialises it with `set_reply`.
                answer = reply_(request);
            }
            // The delay comes after recording but before sending. A stop during the wait ends the
            // thread without replying.
            if (delay_ms_ > 0 && !wait(delay_ms_, false)) return;
            if (answer) {
                ::sendto(from_other_ ? other_fd_ : fd_, answer->data(), answer->size(), 0,
                         reinterpret_cast<sockaddr*>(&from), len);
                ++replies_;
            }
        }
    }

    Reply reply_;
    int fd_ = -1, other_fd_ = -1, stop_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> delay_ms_{0};
    std::atomic<bool> from_other_{false};
    std::atomic<int> replies_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// `count` servers on 127.0.0.1 that each answer every request with `reply` after
// `delay` (no reply: silent), spread over `threads` threads with one epoll each.
// No threads: nobody reads the requests, so on loopback the asker is not charged for
// waking a reader up (a silent server elsewhere costs it nothing either).
class UdpServerFarm {
  public:
    // `reply` empty: sockets are read and counted but never answered. A delay queues each reply
    // instead of sending it at once.
    UdpServerFarm(std::size_t count, std::optional<std::string> reply,
                  std::chrono::milliseconds delay = std::chrono::milliseconds(0), std::size_t threads = 1)
        : reply_(std::move(reply)), delay_(delay) {
        stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = loopback_udp_socket();
            fds_.push_back(fd);
            ports_.push_back(port_of(fd));
        }
        // Never more threads than sockets; with `count` 0 no thread starts at all.
        threads = std::min(threads, count);
        for (std::size_t t = 0; t < threads; ++t)
            threads_.emplace_back([this, t, threads] { run(t, threads); });
    }
    ~UdpServerFarm() {
        std::uint64_t one = 1;
        (void)!::write(stop_fd_, &one, sizeof one);
        for (auto& t : threads_)
            t.join();
        for (int fd : fds_)
            ::close(fd);
        ::close(stop_fd_);
    }
    UdpServerFarm(UdpServerFarm&&) = delete;

    const std::vector<std::uint16_t>& ports() const { return ports_; }
    std::size_t requests() const { return requests_; }
    // The distinct ports that requests came from.
    std::set<std::uint16_t> sender_ports() const {
        std::lock_guard lock(mutex_);
        return senders_;
    }

  private:
    struct Due {
        std::chrono::steady_clock::time_point at;
        int fd;
        sockaddr_in to;
    };

    // Thread `slice` takes sockets slice, slice + slices, and so on. For example, with 300 sockets
    // and 8 threads, thread 0 serves sockets 0, 8, 16, …, 296.
    void run(std::size_t slice, std::size_t slices) {
        int ep = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = stop_fd_;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, stop_fd_, &ev);
        for (std::size_t i = slice; i < fds_.size(); i += slices) {
            ev.data.fd = fds_[i];
            ::epoll_ctl(ep, EPOLL_CTL_ADD, fds_[i], &ev);
        }
        // New entries get now + the same delay, so pushing at the back keeps the earliest reply at
        // the front.
        std::deque<Due> due; // the delay is the same for all, so this is in time order
        std::vector<epoll_event> events(256);
        char buffer[2048];
        for (;;) {
            int timeout = -1;
            auto now = std::chrono::steady_clock::now();
            // Sends every reply already due before waiting again, so a burst of requests is not
            // answered one per wake-up.
            while (!due.empty() && due.front().at <= now) {
                send(due.front().fd, due.front().to);
                due.pop_front();
            }
            if (!due.empty())
                timeout = static_cast<int>(
                    std::chrono::ceil<std::chrono::milliseconds>(due.front().at - now).count());
            // `timeout` stays -1 when nothing is queued: wait only for requests or the stop.
            int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), timeout);
            for (int e = 0; e < n; ++e) {
                int fd = events[e].data.fd;
                if (fd == stop_fd_) {
                    ::close(ep);
                    return;
                }
                // Drains the socket until a read fails, so one wake-up handles every queued
                // request on it.
                for (;;) {
                    sockaddr_in from{};
                    socklen_t len = sizeof from;
                    auto got = ::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                          reinterpret_cast<sockaddr*>(&from), &len);
                    if (got < 0) break;
                    ++requests_;
                    {
                        std::lock_guard lock(mutex_);
                        // Source ports show how many distinct sockets the asker used; the mutex
                        // guards the set against `sender_ports()` and the other threads.
                        senders_.insert(ntohs(from.sin_port));
                    }
                    // A silent farm still counts each request above.
                    if (!reply_) continue;
                    if (delay_.count() == 0)
                        send(fd, from);
                    else
                        due.push_back({std::chrono::steady_clock::now() + delay_, fd, from});
                }
            }
        }
    }
    void send(int fd, const sockaddr_in& to) {
        ::sendto(fd, reply_->data(), reply_->size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    std::optional<std::string> reply_;
    std::chrono::milliseconds delay_;
    int stop_fd_ = -1;
    std::vector<int> fds_;
    std::vector<std::uint16_t> ports_;
    std::atomic<std::size_t> requests_{0};
    mutable std::mutex mutex_;
    std::set<std::uint16_t> senders_;
    std::vector<std::thread> threads_;
};

} // namespace vh::test
