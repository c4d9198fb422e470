#include "server_browser/udp_round.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <climits>
#include <deque>
#include <linux/errqueue.h>
#include <map>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <span>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

#include "core/task_runtime.hpp"

namespace vh::server_browser {
namespace {

using Time = std::chrono::steady_clock::time_point;
Time clock_now() {
    return std::chrono::steady_clock::now();
}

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
    for (const cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&msg), const_cast<cmsghdr*>(c)))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
            return reinterpret_cast<const timespec*>(CMSG_DATA(c));
    return nullptr;
}

// Datagrams sent in one call, to one socket, before the loop looks at the replies again; the
// next call goes to the next socket, so that a large round spreads its replies over them all.
constexpr std::size_t send_burst = 64;
// Datagrams read from one socket in one call, and calls before the loop turns to the others.
constexpr std::size_t receive_burst = 32;
constexpr std::size_t receive_batches = 4;
constexpr std::size_t resolver_tasks = 4;
constexpr int receive_buffer_bytes = 256 << 10;
// Queries per socket: a receive buffer holds some 500 short replies (the kernel counts about
// 830 bytes for each) where the system keeps its default limit, so a loop held up while every
// server answers loses none. Each socket costs a few system calls to open, set up and close.
constexpr std::size_t queries_per_socket = 256;
// Before a time-out the loop reads what had arrived by then; a sender as fast as the reader
// must not hold it there. Without arrival stamps, this many batches bound the catch-up: more
// than a full receive buffer holds.
constexpr std::size_t catch_up_batches = 2 * receive_buffer_bytes / 512 / receive_burst;
constexpr std::uint32_t wake_token = UINT32_MAX;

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
Literal parse_literal(const std::string& address, Ipv4& out) {
    // The common form, without the resolver's set-up.
    in_addr dotted{};
    if (::inet_pton(AF_INET, address.c_str(), &dotted) == 1) {
        out = ntohl(dotted.s_addr);
        return Literal::ipv4;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0 || !found) return Literal::name;
    bool v4 = found->ai_family == AF_INET;
    if (v4) out = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(found);
    return v4 ? Literal::ipv4 : Literal::unusable;
}

sockaddr_in ipv4_address(Ipv4 address, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return a;
}

// The host names of a round, resolved on the task runtime. Shared with the resolver
// tasks, which may still hold it when the round is over.
struct Resolutions {
    Resolutions(std::vector<std::string> n, std::function<std::optional<Ipv4>(const std::string&)> r)
        : names(std::move(n)), resolve(std::move(r)), results(names.size()),
          wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    const std::vector<std::string> names;
    const std::function<std::optional<Ipv4>(const std::string&)> resolve;
    std::mutex mutex;
    std::size_t next = 0;
    std::vector<std::optional<Ipv4>> results;
    std::vector<std::size_t> finished; // resolved since the loop last looked
    Fd wake;                           // readable when `finished` has news

    // The names no task has begun to resolve, which none will begin now.
    std::vector<std::size_t> stop_unstarted() {
        std::lock_guard lock(mutex);
        std::vector<std::size_t> left;
        for (; next < names.size(); ++next)
            left.push_back(next);
        return left;
    }

    void work() {
        for (;;) {
            std::size_t i;
            {
                std::lock_guard lock(mutex);
                if (next >= names.size()) return;
                i = next++;
            }
            std::optional<Ipv4> address;
            try {
                address = resolve(names[i]);
            } catch (...) {
                // A resolver that fails is a name that does not resolve.
            }
            {
                std::lock_guard lock(mutex);
                results[i] = address;
                finished.push_back(i);
            }
            std::uint64_t one = 1;
            (void)!::write(wake.get(), &one, sizeof one);
        }
    }
};

class Round {
  public:
    Round(const std::vector<UdpTarget>& targets, const UdpRoundOptions& options)
        : targets_(targets), options_(options), queries_(targets.size()), answers_(targets.size()),
          remaining_(targets.size()) {}

    std::vector<std::optional<UdpAnswer>> run() {
        std::map<std::string, std::size_t> name_index;
        std::vector<std::string> names;
        for (std::size_t i = 0; i < targets_.size(); ++i) {
            Ipv4 address = 0;
            switch (parse_literal(targets_[i].address, address)) {
            case Literal::ipv4:
                queries_[i].to = ipv4_address(address, targets_[i].port);
                make_ready(i);
                break;
            case Literal::unusable:
                finish(i);
                break;
            case Literal::name: {
                auto [it, added] = name_index.try_emplace(targets_[i].address, names.size());
                if (added) {
                    names.push_back(targets_[i].address);
                    waiting_.emplace_back();
                }
                waiting_[it->second].push_back(i);
                queries_[i].stage = Stage::resolving;
                break;
            }
            }
        }
        if (remaining_ == 0 || !open_sockets()) return std::move(answers_);
        flights_.reserve(targets_.size());
        if (!names.empty()) start_resolving(std::move(names));
        loop();
        return std::move(answers_);
    }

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

    bool open_sockets() {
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

    void start_resolving(std::vector<std::string> names) {
        auto shared = std::make_shared<Resolutions>(std::move(names), options_.resolve);
        std::size_t started = 0;
        if (shared->wake.get() >= 0) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u32 = wake_token;
            if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, shared->wake.get(), &ev) == 0) {
                for (std::size_t t = 0; t < std::min(resolver_tasks, shared->names.size()); ++t) {
                    // The tasks that did start resolve every name.
                    if (TaskRuntime::global().spawn([shared] { shared->work(); })) ++started;
                }
            }
        }
        if (started == 0) {
            for (const auto& queries : waiting_)
                for (auto q : queries)
                    finish(q);
            return;
        }
        resolutions_ = std::move(shared);
        // A task may be queued behind busy workers (no thread could be started for it): names
        // that none has begun by then are given up, so the round never waits without end.
        unstarted_deadline_ = clock_now() + options_.read_timeout;
    }

    void give_up_unstarted() {
        if (!unstarted_deadline_ || clock_now() < *unstarted_deadline_) return;
        unstarted_deadline_.reset();
        for (auto name : resolutions_->stop_unstarted())
            for (auto q : waiting_[name])
                finish(q);
    }

    void take_resolved() {
        std::uint64_t count;
        (void)!::read(resolutions_->wake.get(), &count, sizeof count);
        std::vector<std::size_t> finished;
        std::vector<std::optional<Ipv4>> results;
        {
            std::lock_guard lock(resolutions_->mutex);
            finished.swap(resolutions_->finished);
            for (auto n : finished)
                results.push_back(resolutions_->results[n]);
        }
        for (std::size_t k = 0; k < finished.size(); ++k) {
            for (auto q : waiting_[finished[k]]) {
                if (!results[k]) {
                    finish(q);
                    continue;
                }
                queries_[q].to = ipv4_address(*results[k], targets_[q].port);
                make_ready(q);
            }
        }
    }

    void block(std::size_t s, bool on) {
        if (blocked_[s] == on) return;
        blocked_[s] = on;
        on ? ++blocked_count_ : --blocked_count_;
        epoll_event ev{};
        ev.events = EPOLLIN | (on ? EPOLLOUT : 0u);
        ev.data.u32 = static_cast<std::uint32_t>(s);
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, sockets_[s].get(), &ev);
    }

    std::optional<std::size_t> free_socket() {
        for (std::size_t tried = 0; tried < sockets_.size(); ++tried) {
            std::size_t s = next_socket_++ % sockets_.size();
            if (!blocked_[s]) return s;
        }
        return std::nullopt;
    }

    // Sends up to one burst, many datagrams to a call; a query that cannot go out within its
    // read time-out gives up.
    void send_some() {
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

    // The query on socket `s` that waits longest for `from`, taken out of the flights.
    std::optional<std::uint32_t> land(std::size_t s, const sockaddr_in& from) {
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
    void expire() {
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
    void take_replies(std::size_t s, std::size_t batches = receive_batches,
                      std::optional<Time> arrived_by = {}) {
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
            const int n =
                ::recvmmsg(sockets_[s].get(), incoming_.data(), receive_burst, MSG_DONTWAIT, nullptr);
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
    void take_errors(std::size_t s) {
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

    int wait_ms() const {
        const Time now = clock_now();
        const bool can_send = !ready_.empty() && blocked_count_ < sockets_.size();
        if (can_send && now >= backoff_until_) return 0;
        std::optional<Time> wake;
        auto sooner = [&](Time t) { wake = wake ? std::min(*wake, t) : t; };
        if (!expiry_.empty()) sooner(queries_[expiry_.front()].deadline);
        if (!ready_.empty()) sooner(queries_[ready_.front()].queued + options_.read_timeout);
        if (can_send) sooner(backoff_until_);
        if (unstarted_deadline_) sooner(*unstarted_deadline_);
        if (!wake) return -1; // only names being resolved: their wake-up comes
        if (*wake <= now) return 0;
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
        return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
    }

    void loop() {
        std::array<epoll_event, 64> events;
        while (remaining_ > 0) {
            send_some();
            if (options_.on_loop_turn) options_.on_loop_turn();
            expire();
            give_up_unstarted();
            if (remaining_ == 0) break;
            int n = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), wait_ms());
            if (n < 0) {
                if (errno == EINTR) continue;
                return; // every query still open stays without an answer
            }
            for (int e = 0; e < n; ++e) {
                const auto token = events[e].data.u32;
                if (token == wake_token) {
                    take_resolved();
                    continue;
                }
                if (events[e].events & EPOLLERR) take_errors(token);
                if (events[e].events & EPOLLIN) take_replies(token);
                if (events[e].events & EPOLLOUT) block(token, false);
            }
        }
    }
};

} // namespace

std::optional<Ipv4> resolve_first_ipv4(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    // The first address only; an IPv6 one cannot be reached from the round's sockets.
    std::optional<Ipv4> address;
    if (found->ai_family == AF_INET)
        address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(found);
    return address;
}

std::vector<std::optional<UdpAnswer>> query_servers_udp(const std::vector<UdpTarget>& targets,
                                                        const UdpRoundOptions& options) {
    return Round(targets, options).run();
}

} // namespace vh::server_browser
