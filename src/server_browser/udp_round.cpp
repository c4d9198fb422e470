// One round of status queries: sorts the targets into literals to send at once and host
// names to resolve first, then runs the loop that sends, reads and ends them.
#include "server_browser/udp_round.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <map>
#include <sys/epoll.h>

#include "server_browser/udp_round_impl.hpp"

namespace vh::server_browser {
namespace udp_round {

// Sorts each target into a ready literal, a target finished at once with no answer, or a host
// name. Repeated names share one index into `names` and `waiting_`, so each name is resolved only
// once and then releases all its queries.
std::vector<std::optional<UdpAnswer>> Round::run() {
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
    // When every target is already finished, or `open_sockets` fails, the answers are returned as
    // they stand.
    if (remaining_ == 0 || !open_sockets()) return std::move(answers_);
    flights_.reserve(targets_.size());
    if (!names.empty()) start_resolving(std::move(names));
    loop();
    return std::move(answers_);
}

int Round::wait_ms() const {
    const Time now = clock_now();
    // Sending needs a queued query, at least one socket not waiting for EPOLLOUT, and an elapsed
    // backoff.
    const bool can_send = !ready_.empty() && blocked_count_ < sockets_.size();
    if (can_send && now >= backoff_until_) return 0;
    std::optional<Time> wake;
    auto sooner = [&](Time t) { wake = wake ? std::min(*wake, t) : t; };
    // `expiry_` is kept in send order, so its front has the earliest deadline.
    if (!expiry_.empty()) sooner(queries_[expiry_.front()].deadline);
    if (!ready_.empty()) sooner(queries_[ready_.front()].queued + options_.read_timeout);
    if (can_send) sooner(backoff_until_);
    if (unstarted_deadline_) sooner(*unstarted_deadline_);
    if (!wake) return -1; // only names being resolved: their wake-up comes
    if (*wake <= now) return 0;
    // Rounded up so the loop never wakes just short of a deadline: 2.3 ms left waits 3 ms.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

void Round::loop() {
    std::array<epoll_event, 64> events;
    while (remaining_ > 0) {
        // Each turn sends first, then ends timed-out and unstarted queries, then waits. The wait
        // therefore always reflects the latest state.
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
            // The resolver's wake-up carries `wake_token`; every other token is a socket index.
            const auto token = events[e].data.u32;
            if (token == wake_token) {
                take_resolved();
                continue;
            }
            if (events[e].events & EPOLLERR) take_errors(token);
            if (events[e].events & EPOLLIN) take_replies(token);
            // Writable again, so the socket leaves the blocked set and can carry sends.
            if (events[e].events & EPOLLOUT) block(token, false);
        }
    }
}

} // namespace udp_round

std::vector<std::optional<UdpAnswer>> query_servers_udp(const std::vector<UdpTarget>& targets,
                                                        const UdpRoundOptions& options) {
    // The round keeps references to `targets` and `options`; both live until `run` returns.
    return udp_round::Round(targets, options).run();
}

} // namespace vh::server_browser
