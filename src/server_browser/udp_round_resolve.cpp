// The round's addresses: literals read at once, host names resolved on the task
// runtime while the other queries already run.
#include <algorithm>
#include <mutex>
#include <netdb.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>

#include "core/task_runtime.hpp"
#include "server_browser/udp_round_impl.hpp"

namespace vh::server_browser {
namespace udp_round {
namespace {

constexpr std::size_t resolver_tasks = 4;

} // namespace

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

void Round::start_resolving(std::vector<std::string> names) {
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

void Round::give_up_unstarted() {
    if (!unstarted_deadline_ || clock_now() < *unstarted_deadline_) return;
    unstarted_deadline_.reset();
    for (auto name : resolutions_->stop_unstarted())
        for (auto q : waiting_[name])
            finish(q);
}

void Round::take_resolved() {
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

} // namespace udp_round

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

} // namespace vh::server_browser
