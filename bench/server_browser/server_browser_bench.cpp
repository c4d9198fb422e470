// Server browser figures:
//   1. a fetch_servers round over N loopback game servers that answer after 0-100 ms
//      (goal: about as long as the slowest answer), and the same with some silent
//      servers (goal: about the 3-second read time-out, whatever N);
//   2. reading a master list of 10000 records, against PHP's own unserialize() of it.
//
//   vh_server_browser_bench [servers=200] [silent=20]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "server_browser/servers.hpp"
#include "server_browser/udp_responder.hpp"
#include "support/http_server.hpp"
#include "support/php.hpp"

using namespace vh;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string master_list(const std::vector<std::uint16_t>& ports) {
    std::string body = "a:" + std::to_string(ports.size()) + ":{";
    for (std::size_t i = 0; i < ports.size(); ++i) {
        auto id = std::to_string(1000 + i);
        auto port = std::to_string(ports[i]);
        body += "i:" + std::to_string(i) + ";a:6:{s:2:\"id\";s:" + std::to_string(id.size()) + ":\"" + id +
                "\";s:2:\"ip\";s:9:\"127.0.0.1\";s:4:\"port\";s:" + std::to_string(port.size()) + ":\"" +
                port + "\";s:8:\"official\";s:1:\"0\";s:8:\"minlevel\";s:1:\"0\";s:8:\"maxlevel\";i:100;}";
    }
    return body + "}";
}

double round_ms(test::HttpServer& master, server_browser::FetchServersConfig& config, std::size_t& online) {
    server_browser::MasterCache cache;
    config.master.cache = &cache;
    config.master.master_url = master.base_url();
    auto t0 = Clock::now();
    auto r = server_browser::fetch_servers(config);
    double ms = ms_since(t0);
    online = 0;
    if (!r) {
        std::fprintf(stderr, "fetch_servers failed: %s\n", r.error().c_str());
        return ms;
    }
    for (const auto& e : *r)
        online += e.online;
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t servers = argc > 1 ? std::stoul(argv[1]) : 200;
    const std::size_t silent = argc > 2 ? std::stoul(argv[2]) : 20;

    std::mt19937 random(7);
    std::vector<std::unique_ptr<test::UdpResponder>> responders;
    std::vector<std::uint16_t> ports;
    int slowest = 0;
    for (std::size_t i = 0; i < servers; ++i) {
        test::StatusFields f;
        f.name = "^1Server " + std::to_string(i);
        responders.push_back(std::make_unique<test::UdpResponder>(
            [reply = test::status_reply(f)](const std::string&) { return reply; }));
        int delay = static_cast<int>(random() % 101);
        slowest = std::max(slowest, delay);
        responders.back()->set_delay(std::chrono::milliseconds(delay));
        ports.push_back(responders.back()->port());
    }

    test::HttpServer master;
    master.serve_text(std::string(server_browser::master_list_path), master_list(ports));
    server_browser::PingHistory history;
    server_browser::LastSeen seen;
    server_browser::FetchServersConfig config;
    config.ping_history = &history;
    config.last_seen = &seen;

    std::size_t online = 0;
    double all = round_ms(master, config, online);
    std::printf("round over %zu answering servers (slowest answers after %d ms): %.0f ms, %zu online\n",
                servers, slowest, all, online);

    std::vector<std::uint16_t> with_silent = ports;
    std::vector<std::unique_ptr<test::UdpResponder>> quiet;
    for (std::size_t i = 0; i < silent; ++i) {
        quiet.push_back(
            std::make_unique<test::UdpResponder>([](const std::string&) { return std::nullopt; }));
        with_silent.push_back(quiet.back()->port());
    }
    master.serve_text(std::string(server_browser::master_list_path), master_list(with_silent));
    double some_silent = round_ms(master, config, online);
    std::printf("round over %zu servers, %zu of them silent (read time-out 3000 ms): %.0f ms, %zu online\n",
                with_silent.size(), silent, some_silent, online);

    // Reading a large list, ours against PHP's unserialize() of the same bytes.
    std::vector<std::uint16_t> many(10000, 11235);
    std::string body = master_list(many);
    std::vector<double> ours;
    for (int i = 0; i < 15; ++i) {
        auto t0 = Clock::now();
        auto r = server_browser::parse_php_server_list(body);
        ours.push_back(ms_since(t0));
        if (!r || r->size() != many.size()) return 1;
    }
    std::sort(ours.begin(), ours.end());
    test::TempDir dir;
    test::write_text(dir / "list.txt", body);
    auto php = test::run_php("<?php $s = file_get_contents('" + (dir / "list.txt").string() +
                             "'); $t = []; for ($i = 0; $i < 15; $i++) { $a = hrtime(true); unserialize($s);"
                             " $t[] = (hrtime(true) - $a) / 1e6; } sort($t); echo $t[7];");
    std::printf("reading a %zu-byte list of %zu records: median %.2f ms (php unserialize: %s ms)\n",
                body.size(), many.size(), ours[ours.size() / 2], php.c_str());
    return 0;
}
