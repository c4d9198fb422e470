#pragma once
// The status queries of a whole round of servers at once, from one event loop on
// a few reused sockets, so neither threads nor descriptors grow with the list.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server_browser/udp_query.hpp"

namespace vh::server_browser {

struct UdpTarget {
    std::string address; // an IPv4 literal or a host name
    std::uint16_t port = 0;
};

// An IPv4 address in host byte order.
using Ipv4 = std::uint32_t;

// The first address the system resolver gives for `name`; nothing when it fails or is not IPv4.
std::optional<Ipv4> resolve_first_ipv4(const std::string& name);

struct UdpRoundOptions {
    std::chrono::milliseconds read_timeout = status_read_timeout;
    // Sockets of one round; each carries many queries, whose replies are told apart by sender.
    std::size_t max_sockets = 64;
    // Host names (never literals) are resolved on the task runtime, a few at a time, while
    // the other queries already run.
    std::function<std::optional<Ipv4>(const std::string& name)> resolve = resolve_first_ipv4;
    // Called once a turn, after the loop's sends and before it looks at replies and time-outs;
    // tests make the loop come late with it, as a busy machine does.
    std::function<void()> on_loop_turn;
    // Called after each batch of datagrams the loop reads from a socket; tests send more with
    // it, as a sender as fast as the reader does.
    std::function<void()> on_batch_read;
};

// Sends the status request once to every target and takes each one's first reply that
// arrives within the read time-out after its own send, however late the loop reads it:
// one answer (or none) per target, in target order. A reply counts only when it comes
// from the very address and port that were asked; the ping runs from the moment of the
// send (not from a host name's resolution) to the reply's arrival.
std::vector<std::optional<UdpAnswer>> query_servers_udp(const std::vector<UdpTarget>& targets,
                                                        const UdpRoundOptions& options = {});

} // namespace vh::server_browser
