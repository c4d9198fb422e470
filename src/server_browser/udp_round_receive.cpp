// The round's replies: read in batches, each timed by its arrival and matched to the
// query that waits longest for its sender; ICMP errors and time-outs end the others.
#include <algorithm>
#include <cerrno>
#include <linux/errqueue.h>
#include <netinet/ip_icmp.h>
#include <span>

#include "server_browser/udp_round_impl.hpp"

namespace vh::server_browser::udp_round {
namespace {

// The kernel stamps each datagram with the wall clock when it arrives; the loop's deadlines run on
// the steady clock. The stamp's age, measured on the wall clock as the datagram is read, moves it
// to the steady clock; a wall clock that jumped meanwhile leaves the reading instant.
class Arrival {
  public:
    Arrival() : read_(clock_now()) { ::clock_gettime(CLOCK_REALTIME, &wall_); }
    Time at(const timespec* stamp) const {
        if (!stamp) return read_;
        const auto age = std::chrono::seconds(wall_.tv_sec - stamp->tv_sec) +
                         std::chrono::nanoseconds(wall_.tv_nsec - stamp->tv_nsec);
        if (age < std::chrono::nanoseconds::zero()) return read_;
        return read_ - std::chrono::duration_cast<Time::duration>(age);
    }

  private:
    Time read_;
    timespec wall_{};
};

const timespec* receive_stamp(const msghdr& msg) {
    for (const cmsghdr* c = CMSG_FIRSTHDR(&msg); c;
         c = CMSG_NXTHDR(const_cast<msghdr*>(&msg), const_cast<cmsghdr*>(c)))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
            return reinterpret_cast<const timespec*>(CMSG_DATA(c));
    return nullptr;
}

// Before a time-out the loop reads what had arrived by then; a sender as fast as the reader
// must not hold it there. Without arrival stamps, this many batches bound the catch-up: more
// than a full receive buffer holds.
constexpr std::size_t catch_up_batches = 2 * receive_buffer_bytes / 512 / receive_burst;

} // namespace

// The query on socket `s` that waits longest for `from`, taken out of the flights.
std::optional<std::uint32_t> Round::land(std::size_t s, const sockaddr_in& from) {
    auto [first, last] = flights_.equal_range(flight_key(s, from));
    if (first == last) return std::nullopt; // a stranger, or a query already over
    auto oldest = std::min_element(first, last, [&](const auto& a, const auto& b) {
        return queries_[a.second].deadline < queries_[b.second].deadline;
    });
    std::uint32_t q = oldest->second;
    flights_.erase(oldest);
    return q;
}

// Ends the queries whose time-out has passed. Replies that arrived before now but are still
// unread are taken first: a busy loop that comes late does not drop them.
void Round::expire() {
    const Time now = clock_now();
    while (!expiry_.empty() && queries_[expiry_.front()].stage != Stage::in_flight)
        expiry_.pop_front();
    if (expiry_.empty() || queries_[expiry_.front()].deadline > now) return;
    for (std::size_t s = 0; s < sockets_.size(); ++s)
        take_replies(s, catch_up_batches, now);
    while (!expiry_.empty()) {
        const std::uint32_t q = expiry_.front();
        Query& query = queries_[q];
        if (query.stage == Stage::in_flight) {
            if (query.deadline > now) return;
            auto [first, last] = flights_.equal_range(flight_key(query.socket, query.to));
            auto mine = std::find_if(first, last, [&](const auto& f) { return f.second == q; });
            if (mine != last) flights_.erase(mine);
            finish(q);
        }
        expiry_.pop_front();
    }
}

// Reads the replies waiting on socket `s`, at most `batches` calls; with `arrived_by`, no
// further than the first batch that holds a reply which arrived after it.
void Round::take_replies(std::size_t s, std::size_t batches, std::optional<Time> arrived_by) {
    for (std::size_t batch = 0; batch < batches; ++batch) {
        for (std::size_t k = 0; k < receive_burst; ++k) {
            incoming_iov_[k] = iovec{incoming_bytes_.data() + k * status_reply_max, status_reply_max};
            senders_[k] = sockaddr_in{};
            incoming_[k] = mmsghdr{};
            incoming_[k].msg_hdr.msg_name = &senders_[k];
            incoming_[k].msg_hdr.msg_namelen = sizeof senders_[k];
            incoming_[k].msg_hdr.msg_iov = &incoming_iov_[k];
            incoming_[k].msg_hdr.msg_iovlen = 1;
            incoming_[k].msg_hdr.msg_control = controls_[k].bytes;
            incoming_[k].msg_hdr.msg_controllen = sizeof controls_[k].bytes;
        }
        const int n = ::recvmmsg(sockets_[s].get(), incoming_.data(), receive_burst, MSG_DONTWAIT, nullptr);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) take_errors(s);
            return;
        }
        const Arrival arrival;
        bool caught_up = false;
        for (int k = 0; k < n; ++k) {
            const timespec* stamp = receive_stamp(incoming_[k].msg_hdr);
            const Time arrived = arrival.at(stamp);
            if (arrived_by && stamp && arrived > *arrived_by) caught_up = true;
            const sockaddr_in& from = senders_[k];
            if (from.sin_family != AF_INET || incoming_[k].msg_hdr.msg_namelen < sizeof from) continue;
            auto q = land(s, from);
            if (!q) continue;
            Query& query = queries_[*q];
            const Time at = std::max(arrived, query.sent);
            if (at <= query.deadline) {
                // The reply is read only as far as it came, never past the buffer.
                std::span<const std::uint8_t> reply(
                    static_cast<const std::uint8_t*>(incoming_iov_[k].iov_base),
                    std::min<std::size_t>(incoming_[k].msg_len, status_reply_max));
                auto ping = std::chrono::duration_cast<std::chrono::milliseconds>(at - query.sent);
                if (auto info = parse_status_reply(reply))
                    answers_[*q] = UdpAnswer{std::move(*info), static_cast<std::uint32_t>(ping.count())};
            }
            finish(*q);
        }
        if (options_.on_batch_read) options_.on_batch_read();
        if (caught_up || static_cast<std::size_t>(n) < receive_burst) return;
    }
}

// ICMP "unreachable" for a destination ends the query that waits longest for it.
void Round::take_errors(std::size_t s) {
    for (std::size_t i = 0; i < receive_burst; ++i) {
        sockaddr_in to{};
        std::array<char, 64> payload;
        alignas(cmsghdr) std::array<char, 512> control;
        iovec iov{payload.data(), payload.size()};
        msghdr msg{};
        msg.msg_name = &to;
        msg.msg_namelen = sizeof to;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        if (::recvmsg(sockets_[s].get(), &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bool unreachable = false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
            const auto* e = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
            unreachable = e->ee_origin == SO_EE_ORIGIN_ICMP && e->ee_type == ICMP_DEST_UNREACH;
        }
        if (!unreachable || to.sin_family != AF_INET) continue;
        if (auto q = land(s, to)) finish(*q);
    }
}

} // namespace vh::server_browser::udp_round
