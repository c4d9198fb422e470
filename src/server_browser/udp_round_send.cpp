// The round's sockets and its sends: a few sockets shared by every query, bursts of
// datagrams to a call, and a socket with a full send buffer set aside until it drains.
#include <algorithm>
#include <cerrno>
#include <sys/epoll.h>

#include "server_browser/udp_round_impl.hpp"

namespace vh::server_browser::udp_round {
namespace {

// Queries per socket: a receive buffer holds some 500 short replies (the kernel counts about
// 830 bytes for each) where the system keeps its default limit, so a loop held up while every
// server answers loses none. Each socket costs a few system calls to open, set up and close.
constexpr std::size_t queries_per_socket = 256;

} // namespace

bool Round::open_sockets() {
    epoll_ = Fd(::epoll_create1(EPOLL_CLOEXEC));
    if (epoll_.get() < 0) return false;
    const std::size_t wanted =
        std::clamp<std::size_t>((remaining_ + queries_per_socket - 1) / queries_per_socket, 1,
                                std::max<std::size_t>(options_.max_sockets, 1));
    for (std::size_t s = 0; s < wanted; ++s) {
        Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) break;
        sockaddr_in any = ipv4_address(INADDR_ANY, 0);
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) break;
        // ICMP errors (port unreachable) end a query at once, as on a connected socket.
        int on = 1;
        ::setsockopt(fd.get(), IPPROTO_IP, IP_RECVERR, &on, sizeof on);
        // A reply is timed by its arrival, however late the loop reads it.
        ::setsockopt(fd.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        int size = receive_buffer_bytes;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = static_cast<std::uint32_t>(sockets_.size());
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd.get(), &ev) != 0) break;
        sockets_.push_back(std::move(fd));
    }
    blocked_.assign(sockets_.size(), false);
    // With fewer sockets than wanted (descriptors short), the ones there take every query.
    return !sockets_.empty();
}

void Round::block(std::size_t s, bool on) {
    if (blocked_[s] == on) return;
    blocked_[s] = on;
    on ? ++blocked_count_ : --blocked_count_;
    epoll_event ev{};
    ev.events = EPOLLIN | (on ? EPOLLOUT : 0u);
    ev.data.u32 = static_cast<std::uint32_t>(s);
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, sockets_[s].get(), &ev);
}

std::optional<std::size_t> Round::free_socket() {
    for (std::size_t tried = 0; tried < sockets_.size(); ++tried) {
        std::size_t s = next_socket_++ % sockets_.size();
        if (!blocked_[s]) return s;
    }
    return std::nullopt;
}

// Sends up to one burst, many datagrams to a call; a query that cannot go out within its
// read time-out gives up.
void Round::send_some() {
    std::size_t sent = 0;
    bool retried = false;
    while (sent < send_burst && !ready_.empty()) {
        const Time now = clock_now();
        if (now < backoff_until_) return;
        while (!ready_.empty() && now - queries_[ready_.front()].queued > options_.read_timeout) {
            finish(ready_.front());
            ready_.pop_front();
        }
        auto s = free_socket();
        if (ready_.empty() || !s) return;
        const std::size_t count = std::min(send_burst - sent, ready_.size());
        for (std::size_t k = 0; k < count; ++k) {
            Query& query = queries_[ready_[k]];
            outgoing_[k] = mmsghdr{};
            outgoing_[k].msg_hdr.msg_name = &query.to;
            outgoing_[k].msg_hdr.msg_namelen = sizeof query.to;
            outgoing_[k].msg_hdr.msg_iov = &request_;
            outgoing_[k].msg_hdr.msg_iovlen = 1;
        }
        // The ping runs from here: neither the wait to be sent nor a host name's resolution
        // counts in it, and no reply can come before this instant, however soon a server
        // reads its request while the call still sends to the others.
        const Time sent_at = clock_now();
        const int n =
            ::sendmmsg(sockets_[*s].get(), outgoing_.data(), static_cast<unsigned>(count), MSG_NOSIGNAL);
        if (n > 0) {
            for (int k = 0; k < n; ++k) {
                const std::uint32_t q = ready_.front();
                ready_.pop_front();
                Query& query = queries_[q];
                query.stage = Stage::in_flight;
                query.socket = static_cast<std::uint16_t>(*s);
                query.sent = sent_at;
                query.deadline = sent_at + options_.read_timeout;
                flights_.emplace(flight_key(*s, query.to), q);
                expiry_.push_back(q);
            }
            sent += static_cast<std::size_t>(n);
            retried = false;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            block(*s, true);
        } else if (errno == ENOBUFS) {
            backoff_until_ = now + std::chrono::milliseconds(1);
        } else if (!retried) {
            // Perhaps an earlier query's ICMP error, reported by this send: take it and try
            // again on the same socket.
            take_errors(*s);
            next_socket_ = *s;
            retried = true;
        } else {
            finish(ready_.front());
            ready_.pop_front();
            retried = false;
        }
    }
}

} // namespace vh::server_browser::udp_round
