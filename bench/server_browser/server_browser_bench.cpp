// Server browser figures. The game servers and the master server run in a child
// process, so the threads and descriptors counted here are the launcher's own:
//   1. fetch_servers rounds over N loopback game servers that answer at once, that
//      answer after 200 ms, and that stay silent, each against its ideal (the delay,
//      or the 3-second read time-out), with the peak threads and descriptors during
//      the round and the threads left one second after it;
//   2. the same for a round over M silent servers;
//   3. reading a master list of 10000 records, against PHP's own unserialize() of it.
//
//   vh_server_browser_bench [servers=1024] [many=10000] [repeats=3]
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/task_runtime.hpp"
#include "server_browser/servers.hpp"
#include "server_browser/udp_responder.hpp"
#include "support/http_server.hpp"
#include "support/php.hpp"

using namespace vh;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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

bool read_line(int fd, std::string& line) {
    line.clear();
    char c;
    while (::read(fd, &c, 1) == 1) {
        if (c == '\n') return true;
        line += c;
    }
    return false;
}

void write_line(int fd, const std::string& line) {
    std::string out = line + "\n";
    (void)!::write(fd, out.data(), out.size());
}

// The child: reads "<count> <delay ms, or -1 for silent>" lines, sets up that many game
// servers and lists them on its master server, and answers the master server's port.
int serve_servers(int control) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max; // tens of thousands of servers need their sockets
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    test::HttpServer master;
    std::unique_ptr<test::UdpServerFarm> farm;
    std::string line;
    while (read_line(control, line)) {
        std::size_t count = 0;
        long delay = 0;
        std::istringstream(line) >> count >> delay;
        farm.reset();
        std::optional<std::string> reply;
        if (delay >= 0) reply = test::status_reply(test::StatusFields{});
        // Answering servers on a few threads; silent ones read by nobody.
        farm = std::make_unique<test::UdpServerFarm>(
            count, reply, std::chrono::milliseconds(std::max(delay, 0L)), reply ? 4 : 0);
        master.serve_text(std::string(server_browser::master_list_path), master_list(farm->ports()));
        write_line(control, std::to_string(master.port()));
    }
    return 0;
}

int count_threads() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

int count_descriptors() {
    std::error_code ec;
    int n = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
        ++n;
    return n - 1; // the listing's own
}

struct Figures {
    double round_ms = 0, udp_ms = 0;
    std::size_t listed = 0, online = 0;
    std::uint32_t slowest_ping = 0;
    int threads_before = 0, descriptors_before = 0;
    int peak_threads = 0, peak_descriptors = 0;
    int threads_after = 0;
    bool failed = false;
};

// One fetch_servers round as the command runs it, on the task runtime; this thread
// watches the process's threads and descriptors meanwhile.
Figures round(const std::string& master_url) {
    Figures f;
    f.threads_before = count_threads();
    f.descriptors_before = count_descriptors();

    server_browser::MasterCache cache;
    server_browser::PingHistory history;
    server_browser::LastSeen seen;
    std::atomic<bool> done{false};
    TaskRuntime::global().spawn([&] {
        server_browser::FetchServersConfig config;
        config.master.master_url = master_url;
        config.master.cache = &cache;
        config.ping_history = &history;
        config.last_seen = &seen;
        config.query = [&](const std::vector<server_browser::UdpTarget>& targets) {
            auto t0 = Clock::now();
            auto answers = server_browser::query_servers_udp(targets);
            f.udp_ms = ms_since(t0);
            f.listed = targets.size();
            return answers;
        };
        auto t0 = Clock::now();
        auto r = server_browser::fetch_servers(config);
        f.round_ms = ms_since(t0);
        if (!r) {
            std::fprintf(stderr, "fetch_servers failed: %s\n", r.error().c_str());
            f.failed = true;
        } else {
            for (const auto& e : *r) {
                f.online += e.online;
                f.slowest_ping = std::max(f.slowest_ping, e.ping);
            }
        }
        done = true;
    });
    while (!done) {
        f.peak_threads = std::max(f.peak_threads, count_threads());
        f.peak_descriptors = std::max(f.peak_descriptors, count_descriptors());
        std::this_thread::sleep_for(2ms);
    }
    std::this_thread::sleep_for(1s);
    f.threads_after = count_threads();
    return f;
}

// The median round of a few, with the highest thread and descriptor counts of them all.
Figures median_of(std::vector<Figures> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const Figures& a, const Figures& b) { return a.round_ms < b.round_ms; });
    Figures m = runs[runs.size() / 2];
    for (const auto& r : runs) {
        m.peak_threads = std::max(m.peak_threads, r.peak_threads);
        m.peak_descriptors = std::max(m.peak_descriptors, r.peak_descriptors);
        m.threads_after = std::max(m.threads_after, r.threads_after);
        m.failed = m.failed || r.failed;
    }
    return m;
}

void report(const std::string& what, const Figures& f, double ideal_ms) {
    auto over = [&](double ms) { return ms - ideal_ms; };
    std::printf(
        "%-20s %5zu servers, %5zu online (slowest ping %3u ms) | udp %6.1f ms vs ideal %4.0f ms: "
        "%+6.1f ms (%+5.1f%%) | whole round %6.1f ms | threads %d before, peak %d, %d a second after | "
        "descriptors %d before, peak %d\n",
        what.c_str(), f.listed, f.online, f.slowest_ping, f.udp_ms, ideal_ms, over(f.udp_ms),
        ideal_ms > 0 ? 100.0 * over(f.udp_ms) / ideal_ms : 0.0, f.round_ms, f.threads_before, f.peak_threads,
        f.threads_after, f.descriptors_before, f.peak_descriptors);
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t servers = argc > 1 ? std::stoul(argv[1]) : 1024;
    const std::size_t many = argc > 2 ? std::stoul(argv[2]) : 10000;
    const int repeats = argc > 3 ? std::stoi(argv[3]) : 3;

    // Before any thread exists here: the child is a plain copy.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 1;
    pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
        ::close(pair[0]);
        ::_exit(serve_servers(pair[1]));
    }
    ::close(pair[1]);
    const int control = pair[0];
    auto servers_of = [&](std::size_t count, long delay_ms) {
        write_line(control, std::to_string(count) + " " + std::to_string(delay_ms));
        std::string port;
        if (!read_line(control, port)) {
            std::fprintf(stderr, "the server process ended\n");
            std::exit(1);
        }
        return "http://127.0.0.1:" + port;
    };

    const double timeout_ms = static_cast<double>(server_browser::status_read_timeout.count());
    struct Case {
        std::string what;
        std::size_t count;
        long delay_ms; // -1: silent
        double ideal_ms;
    };
    const std::vector<Case> cases = {
        {"answer at once", servers, 0, 0},
        {"answer after 200 ms", servers, 200, 200},
        {"silent", servers, -1, timeout_ms},
        {"silent", many, -1, timeout_ms},
    };
    std::printf("fetch_servers rounds, median of %d (udp: the status queries; whole round: with the master "
                "list request)\n",
                repeats);
    bool ok = true;
    for (const auto& c : cases) {
        const std::string master_url = servers_of(c.count, c.delay_ms);
        std::vector<Figures> runs;
        for (int r = 0; r < repeats; ++r)
            runs.push_back(round(master_url));
        auto f = median_of(runs);
        report(c.what + ",", f, c.ideal_ms);
        for (const auto& run : runs)
            ok = ok && !run.failed && run.listed == c.count && run.online == (c.delay_ms >= 0 ? c.count : 0);
    }
    ::close(control);
    int status = 0;
    ::waitpid(child, &status, 0);

    // Reading a large list, ours against PHP's unserialize() of the same bytes.
    std::vector<std::uint16_t> ports(10000, 11235);
    std::string body = master_list(ports);
    std::vector<double> ours;
    for (int i = 0; i < 15; ++i) {
        auto t0 = Clock::now();
        auto r = server_browser::parse_php_server_list(body);
        ours.push_back(ms_since(t0));
        if (!r || r->size() != ports.size()) return 1;
    }
    std::sort(ours.begin(), ours.end());
    test::TempDir dir;
    test::write_text(dir / "list.txt", body);
    auto php = test::run_php("<?php $s = file_get_contents('" + (dir / "list.txt").string() +
                             "'); $t = []; for ($i = 0; $i < 15; $i++) { $a = hrtime(true); unserialize($s);"
                             " $t[] = (hrtime(true) - $a) / 1e6; } sort($t); echo $t[7];");
    std::printf("reading a %zu-byte list of %zu records: median %.2f ms (php unserialize: %s ms)\n",
                body.size(), ports.size(), ours[ours.size() / 2], php.c_str());
    return ok ? 0 : 2;
}
