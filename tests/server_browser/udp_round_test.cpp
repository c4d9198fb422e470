// A round of status queries from one loop, against real responders on loopback.
#include "server_browser/udp_round.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/task_runtime.hpp"
#include "udp_responder.hpp"

namespace vh::server_browser {
namespace {

using namespace std::chrono_literals;
using test::StatusFields;
using test::UdpResponder;
using test::UdpServerFarm;

const std::string request_bytes(reinterpret_cast<const char*>(status_request.data()), status_request.size());
constexpr Ipv4 loopback = INADDR_LOOPBACK;

UdpRoundOptions options_with(std::chrono::milliseconds read_timeout, std::size_t max_sockets = 64) {
    UdpRoundOptions o;
    o.read_timeout = read_timeout;
    o.max_sockets = max_sockets;
    return o;
}

// Waits (bounded) for what a responder's thread records.
template <class Condition> void eventually(Condition done) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
}

// A port that nothing listens on: ICMP "port unreachable" answers a datagram sent there.
std::uint16_t closed_port() {
    int fd = test::loopback_udp_socket();
    auto port = test::port_of(fd);
    ::close(fd);
    return port;
}

TEST(UdpRound, EveryServerIsAskedOnceAndEachAnswerLandsAtItsTarget) {
    for (std::size_t sockets : {1, 2, 64}) {
        SCOPED_TRACE(testing::Message() << sockets << " sockets");
        std::vector<std::unique_ptr<UdpResponder>> servers;
        const std::vector<int> delays = {0, 40, 80};
        for (std::size_t i = 0; i < delays.size(); ++i) {
            StatusFields f;
            f.name = "^1Server " + std::to_string(i);
            f.players = static_cast<std::uint8_t>(i);
            servers.push_back(std::make_unique<UdpResponder>(
                [reply = test::status_reply(f)](const std::string&) { return reply; }));
            servers.back()->set_delay(std::chrono::milliseconds(delays[i]));
        }
        // The first server is listed twice: it is asked twice and both get its answer.
        std::vector<UdpTarget> targets;
        for (const auto& s : servers)
            targets.push_back({"127.0.0.1", s->port()});
        targets.push_back({"127.0.0.1", servers[0]->port()});

        auto answers = query_servers_udp(targets, options_with(10s, sockets));
        ASSERT_EQ(answers.size(), 4u);
        for (std::size_t i = 0; i < answers.size(); ++i) {
            const std::size_t server = i % 3;
            ASSERT_TRUE(answers[i]) << i;
            EXPECT_EQ(answers[i]->info.name, "Server " + std::to_string(server));
            EXPECT_EQ(answers[i]->info.players, server);
            EXPECT_GE(answers[i]->ping_ms, static_cast<std::uint32_t>(delays[server])) << i;
            EXPECT_LT(answers[i]->ping_ms, 10000u) << i;
        }
        EXPECT_EQ(servers[0]->requests(), (std::vector<std::string>{request_bytes, request_bytes}));
        EXPECT_EQ(servers[1]->requests(), std::vector<std::string>{request_bytes});
        EXPECT_EQ(servers[2]->requests(), std::vector<std::string>{request_bytes});
    }
}

TEST(UdpRound, OnlyAWellFormedReplyFromTheAskedAddressCounts) {
    const std::string full = test::status_reply(StatusFields{});
    std::string echo = full;
    echo[7] = '\x01';
    auto replying = [](std::string bytes) {
        return std::make_unique<UdpResponder>([bytes](const std::string&) { return bytes; });
    };
    struct Case {
        const char* what;
        std::unique_ptr<UdpResponder> server; // none: the target is `address` at a closed port
        std::string address;
        bool answered;
    };
    std::vector<Case> cases;
    cases.push_back({"answers", replying(full), "127.0.0.1", true});
    cases.push_back({"silent", std::make_unique<UdpResponder>([](const std::string&) {
                         return std::optional<std::string>();
                     }),
                     "127.0.0.1", false});
    cases.push_back({"11 bytes", replying(full.substr(0, 11)), "127.0.0.1", false});
    cases.push_back({"an echo of the request", replying(echo), "127.0.0.1", false});
    cases.push_back({"no passworded byte", replying(full.substr(0, full.size() - 1)), "127.0.0.1", false});
    cases.push_back({"from another port", replying(full), "127.0.0.1", false});
    cases.back().server->set_answer_from_other_port(true);
    cases.push_back({"a host name", replying(full), "game.test", true});
    cases.push_back({"a name that does not resolve", replying(full), "nowhere.test", false});
    cases.push_back({"an IPv6 literal", replying(full), "::1", false});
    cases.push_back({"a refused port", nullptr, "127.0.0.1", false});

    std::vector<UdpTarget> targets;
    for (const auto& c : cases)
        targets.push_back({c.address, c.server ? c.server->port() : closed_port()});
    auto options = options_with(400ms);
    options.resolve = [](const std::string& name) -> std::optional<Ipv4> {
        if (name == "game.test") return loopback;
        return std::nullopt;
    };
    auto answers = query_servers_udp(targets, options);
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(answers[i].has_value(), cases[i].answered) << cases[i].what;
        // Asked at most once, never again after a bad reply or the time-out.
        if (cases[i].server) {
            EXPECT_LE(cases[i].server->requests().size(), 1u) << cases[i].what;
        }
    }
    auto find = [&](std::string_view what) -> UdpResponder& {
        return *std::find_if(cases.begin(), cases.end(), [&](const Case& c) {
                    return c.what == what;
                })->server;
    };
    for (auto* what : {"silent", "from another port", "11 bytes", "a host name"}) {
        eventually([&] { return !find(what).requests().empty(); });
        EXPECT_EQ(find(what).requests(), std::vector<std::string>{request_bytes}) << what;
    }
    for (auto* what : {"a name that does not resolve", "an IPv6 literal"})
        EXPECT_TRUE(find(what).requests().empty()) << what;
}

TEST(UdpRound, ARefusedPortEndsItsQueryWithoutWaitingForTheTimeOut) {
    auto server = UdpResponder::answering(StatusFields{});
    const auto start = std::chrono::steady_clock::now();
    auto answers = query_servers_udp({{"127.0.0.1", server.port()}, {"127.0.0.1", closed_port()}},
                                     options_with(std::chrono::minutes(2)));
    EXPECT_TRUE(answers[0]);
    EXPECT_FALSE(answers[1]);
    // Ended by the ICMP error, not by the two-minute time-out (a generous bound, not a speed goal).
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1min);
}

TEST(UdpRound, AReplyAfterItsServersTimeOutIsNotCounted) {
    auto late = UdpResponder::answering(StatusFields{});
    late.set_delay(600ms);
    auto prompt = UdpResponder::answering(StatusFields{});
    // The second server's name resolves only once the first server's late reply is on its way,
    // so the round is still running when that reply arrives.
    auto options = options_with(200ms);
    options.resolve = [&late](const std::string&) -> std::optional<Ipv4> {
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (late.replies() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        return loopback;
    };
    auto answers = query_servers_udp({{"127.0.0.1", late.port()}, {"prompt.test", prompt.port()}}, options);
    EXPECT_EQ(late.replies(), 1);
    EXPECT_FALSE(answers[0]);
    EXPECT_TRUE(answers[1]);
    EXPECT_EQ(late.requests().size(), 1u);
}

TEST(UdpRound, AReplyThatArrivedInTimeCountsThoughTheLoopReadsItLate) {
    auto server = UdpResponder::answering(StatusFields{});
    constexpr std::chrono::milliseconds timeout = 1s;
    auto options = options_with(timeout);
    bool made_late = false;
    // The reply arrives while the loop is held up elsewhere, and the loop comes back only
    // after the query's time-out has passed.
    options.on_loop_turn = [&] {
        if (made_late) return; // the first turn, just after the one query was sent
        made_late = true;
        eventually([&] { return server.replies() == 1; });
        std::this_thread::sleep_for(timeout * 3 / 2);
    };
    const auto start = std::chrono::steady_clock::now();
    auto answers = query_servers_udp({{"127.0.0.1", server.port()}}, options);
    ASSERT_TRUE(made_late);
    ASSERT_GE(std::chrono::steady_clock::now() - start, timeout);
    ASSERT_TRUE(answers[0]);
    // Timed by its arrival, not by when it was read.
    EXPECT_LT(answers[0]->ping_ms, 1000u);
}

TEST(UdpRound, ASenderAsFastAsTheReaderDoesNotHoldTheRoundPastItsTimeOut) {
    // A server that never answers, read here so that the round's socket is known, and a
    // stranger that floods that socket with well-formed replies.
    const int server = test::loopback_udp_socket();
    const int stranger = test::loopback_udp_socket();
    const auto server_port = test::port_of(server);
    sockaddr_in round_socket{};
    std::atomic<bool> known{false};
    const std::string reply = test::status_reply(StatusFields{});
    auto flood = [&] {
        iovec iov{const_cast<char*>(reply.data()), reply.size()};
        std::array<mmsghdr, 64> burst{};
        for (auto& m : burst) {
            m.msg_hdr.msg_name = &round_socket;
            m.msg_hdr.msg_namelen = sizeof round_socket;
            m.msg_hdr.msg_iov = &iov;
            m.msg_hdr.msg_iovlen = 1;
        }
        (void)::sendmmsg(stranger, burst.data(), burst.size(), 0);
    };
    // After every batch the round reads, the stranger sends it more than a batch again, so the
    // socket never runs dry; it gives up after many times what a whole round reads.
    constexpr int limit = 20000;
    std::atomic<int> refills{0};
    auto options = options_with(50ms, 1);
    options.on_batch_read = [&] {
        if (!known.load(std::memory_order_acquire) || refills >= limit) return;
        ++refills;
        flood();
    };
    auto round = std::async(std::launch::async, [&] {
        return query_servers_udp({{"127.0.0.1", server_port}}, options);
    });
    pollfd query{server, POLLIN, 0};
    ASSERT_EQ(::poll(&query, 1, 30000), 1) << "the round sent no query";
    socklen_t length = sizeof round_socket;
    char bytes[64];
    ASSERT_GT(::recvfrom(server, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&round_socket), &length),
              0);
    round_socket.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    known.store(true, std::memory_order_release);
    flood();

    const bool ended = round.wait_for(60s) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the round did not end";
    auto answers = round.get();
    ::close(server);
    ::close(stranger);
    EXPECT_GT(refills.load(), 0) << "nothing reached the round";
    EXPECT_LT(refills.load(), limit)
        << "the round read on past its time-out for as long as the sender kept up";
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0]);
}

TEST(UdpRound, APingRunsFromTheSendNotFromTheNamesResolution) {
    auto server = UdpResponder::answering(StatusFields{});
    auto options = options_with(20s);
    options.resolve = [](const std::string&) -> std::optional<Ipv4> {
        std::this_thread::sleep_for(1500ms);
        return loopback;
    };
    auto answers = query_servers_udp({{"slow.test", server.port()}}, options);
    ASSERT_TRUE(answers[0]);
    EXPECT_LT(answers[0]->ping_ms, 1500u);
}

TEST(UdpRound, ANameThatNoThreadBeginsToResolveIsGivenUpAtTheTimeOut) {
    // One worker of the shared runtime is kept busy and no new thread can start, so the
    // name's resolution waits in the queue behind it.
    auto& runtime = TaskRuntime::global();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> busy{false};
    ASSERT_TRUE(runtime.spawn([released, &busy] {
        busy = true;
        released.wait_for(60s);
    }));
    eventually([&] { return busy.load() && runtime.idle_workers() == 0; });
    ASSERT_EQ(runtime.idle_workers(), 0u);
    runtime.set_thread_starter([](std::function<void()>) { throw std::runtime_error("no threads"); });

    auto server = UdpResponder::answering(StatusFields{});
    auto options = options_with(200ms);
    options.resolve = [](const std::string&) -> std::optional<Ipv4> { return loopback; };
    auto round = std::async(std::launch::async, [&] {
        return query_servers_udp({{"127.0.0.1", server.port()}, {"late.test", server.port()}}, options);
    });
    const bool ended = round.wait_for(30s) == std::future_status::ready;
    runtime.set_thread_starter(nullptr);
    release.set_value(); // lets a stuck round go on, so that a failure does not hang the suite
    EXPECT_TRUE(ended) << "the round waited for a resolution that no thread began";
    auto answers = round.get();
    EXPECT_TRUE(answers[0]);
    if (ended) {
        EXPECT_FALSE(answers[1]);
    }
}

TEST(UdpRound, ManyServersShareAFewSockets) {
    struct Case {
        std::size_t servers;
        bool answering;
        std::size_t max_sockets;
    };
    for (const auto& c : std::vector<Case>{{300, true, 8}, {300, true, 64}, {200, false, 64}}) {
        SCOPED_TRACE(testing::Message() << c.servers << (c.answering ? " answering" : " silent")
                                        << " servers, " << c.max_sockets << " sockets");
        UdpServerFarm farm(c.servers,
                           c.answering ? std::optional(test::status_reply(StatusFields{})) : std::nullopt);
        std::vector<UdpTarget> targets;
        for (auto port : farm.ports())
            targets.push_back({"127.0.0.1", port});
        auto answers = query_servers_udp(targets, options_with(c.answering ? 20s : 300ms, c.max_sockets));
        ASSERT_EQ(answers.size(), c.servers);
        std::size_t answered = 0;
        for (const auto& a : answers)
            answered += a.has_value();
        EXPECT_EQ(answered, c.answering ? c.servers : 0);
        eventually([&] { return farm.requests() >= c.servers; });
        EXPECT_EQ(farm.requests(), c.servers);
        EXPECT_LE(farm.sender_ports().size(), c.max_sockets);
    }
}

} // namespace
} // namespace vh::server_browser
