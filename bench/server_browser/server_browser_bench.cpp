// Server browser figures. The game servers and the master server run in a child
// process, so the threads and descriptors counted here are the launcher's own:
//   1. the `fetch_servers` command, called through the command table as the page calls it
//      (a task on the runtime, the records merged and the answer's JSON built), over N
//      loopback game servers that answer at once, that answer after 200 ms, and that stay
//      silent, each against its yardstick: the raw UDP round of the same servers called
//      directly (answering at once), or the delay, or the 3-second read time-out. Calls come
//      `gap` apart, as the server browser's refreshes do, and the command and the raw round
//      take turns going first. The master list is kept in its cache, fetched between calls;
//   2. the same for a round over M silent servers;
//   3. the peak threads and descriptors during one call, and the threads one second after;
//   4. reading a master list of 10000 records, against PHP's own unserialize() of it.
//
//   vh_server_browser_bench [servers=1024] [many=10000] [repeats=5] [gap ms=5000]
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "app/state.hpp"
#include "server_browser/servers.hpp"
#include "server_browser/udp_responder.hpp"
#include "support/fake_host.hpp"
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
    // The stand-in servers are remote parties: when the benchmark is held to a few processors
    // (taskset), they run on the others, so their own scheduling is not counted as the launcher's.
    cpu_set_t mine, others;
    CPU_ZERO(&others);
    if (::sched_getaffinity(0, sizeof mine, &mine) == 0) {
        const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
        for (long c = 0; c < online && c < CPU_SETSIZE; ++c)
            if (!CPU_ISSET(c, &mine)) CPU_SET(c, &others);
        if (CPU_COUNT(&others) > 0) ::sched_setaffinity(0, sizeof others, &others);
    }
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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The command table with `fetch_servers` on the bench's master server and caches.
class Command {
  public:
    Command() {
        server_browser::register_server_browser_commands(table_, [this] {
            server_browser::FetchServersConfig config;
            config.master = master();
            config.ping_history = &history_;
            config.last_seen = &seen_;
            config.query = [this](const std::vector<server_browser::UdpTarget>& targets) {
                auto t0 = Clock::now();
                auto answers = server_browser::query_servers_udp(targets);
                udp_ms_ = ms_since(t0);
                return answers;
            };
            return config;
        });
    }

    void use_master(std::string url) {
        master_url_ = std::move(url);
        cache_.lock().value()->reset();
    }
    server_browser::MasterListConfig master() const {
        server_browser::MasterListConfig m;
        m.master_url = master_url_;
        m.cache = &cache_;
        return m;
    }

    struct Answer {
        double ms = 0, udp_ms = 0;
        std::size_t listed = 0, online = 0;
        std::uint32_t slowest_ping = 0;
        bool failed = false;
    };

    // One call as the page makes it: dispatched, answered from a task.
    Answer call(const std::function<void()>& meanwhile = {}) {
        std::mutex m;
        std::condition_variable cv;
        std::optional<Result<app::Json>> result;
        double answered_ms = 0;
        auto t0 = Clock::now();
        table_.dispatch("fetch_servers", app::Json::object(), app::CommandContext{host_, state_},
                        [&](Result<app::Json> r) {
                            const double at = ms_since(t0);
                            std::lock_guard lock(m);
                            answered_ms = at;
                            result = std::move(r);
                            cv.notify_all();
                        });
        {
            std::unique_lock lock(m);
            while (!result) {
                if (meanwhile) {
                    lock.unlock();
                    meanwhile();
                    lock.lock();
                } else {
                    cv.wait(lock);
                }
            }
        }
        Answer a;
        a.ms = answered_ms;
        a.udp_ms = udp_ms_;
        if (!*result) {
            std::fprintf(stderr, "fetch_servers failed: %s\n", result->error().c_str());
            a.failed = true;
            return a;
        }
        for (const auto& e : **result) {
            ++a.listed;
            a.online += e["online"].get<bool>();
            a.slowest_ping = std::max(a.slowest_ping, e["ping"].get<std::uint32_t>());
        }
        return a;
    }

  private:
    app::CommandTable table_;
    test::FakeHost host_;
    app::State state_;
    std::string master_url_;
    mutable server_browser::MasterCache cache_;
    server_browser::PingHistory history_;
    server_browser::LastSeen seen_;
    std::atomic<double> udp_ms_{0};
};

} // namespace

int main(int argc, char** argv) {
    const std::size_t servers = argc > 1 ? std::stoul(argv[1]) : 1024;
    const std::size_t many = argc > 2 ? std::stoul(argv[2]) : 10000;
    const int repeats = argc > 3 ? std::stoi(argv[3]) : 5;
    const auto gap = std::chrono::milliseconds(argc > 4 ? std::stol(argv[4]) : 5000);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is known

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
    };
    const std::vector<Case> cases = {
        {"answer at once", servers, 0},
        {"answer after 200 ms", servers, 200},
        {"silent", servers, -1},
        {"silent", many, -1},
    };
    std::printf("fetch_servers through the command table, median of %d calls %lld ms apart (command: dispatch "
                "to answer, JSON built; raw: the UDP round alone, called directly; udp: the round inside "
                "the command, and the rest of the command around it)\n",
                repeats, static_cast<long long>(gap.count()));
    bool ok = true;
    Command command;
    for (const auto& c : cases) {
        command.use_master(servers_of(c.count, c.delay_ms));
        std::vector<double> command_ms, raw_ms, udp_ms, around_ms;
        Command::Answer last;
        auto targets = [&] {
            auto list = server_browser::fetch_master_list(command.master());
            std::vector<server_browser::UdpTarget> t;
            if (list)
                for (const auto& m : *list)
                    t.push_back({m.ip, m.port});
            return t;
        };
        auto run_command = [&] {
            targets(); // keeps the master list cached: only the rounds are timed
            auto a = command.call();
            command_ms.push_back(a.ms);
            udp_ms.push_back(a.udp_ms);
            around_ms.push_back(a.ms - a.udp_ms);
            ok = ok && !a.failed && a.listed == (c.delay_ms >= 0 ? c.count : 0) &&
                 a.online == (c.delay_ms >= 0 ? c.count : 0);
            last = a;
        };
        auto run_raw = [&] {
            auto t = targets();
            auto t0 = Clock::now();
            auto answers = server_browser::query_servers_udp(t);
            raw_ms.push_back(ms_since(t0));
        };
        command.call(); // the first call of a case fills the records; not timed
        std::this_thread::sleep_for(gap);
        for (int r = 0; r < repeats; ++r) {
            // In turns, so that a change in the machine's load falls on both alike.
            for (int k = 0; k < 2; ++k) {
                ((r + k) % 2 == 0) ? run_command() : run_raw();
                std::this_thread::sleep_for(gap);
            }
        }
        const double cmd = median(command_ms), raw = median(raw_ms);
        const double ideal = c.delay_ms > 0 ? static_cast<double>(c.delay_ms) : c.delay_ms < 0 ? timeout_ms : raw;
        std::printf("%-20s %5zu servers, %5zu online (slowest ping %4u ms) | command %7.1f ms | raw round %7.1f ms "
                    "| udp in the command %7.1f ms, the rest %5.1f ms | ",
                    (c.what + ",").c_str(), c.count, last.online, last.slowest_ping, cmd, raw, median(udp_ms),
                    median(around_ms));
        if (c.delay_ms == 0)
            std::printf("command / raw round %.2fx\n", raw > 0 ? cmd / raw : 0.0);
        else
            std::printf("command vs %.0f ms: %+.1f %%\n", ideal, 100.0 * (cmd - ideal) / ideal);

        // Threads and descriptors during one more call, watched from here.
        const int threads_before = count_threads(), descriptors_before = count_descriptors();
        int peak_threads = 0, peak_descriptors = 0;
        targets();
        command.call([&] {
            peak_threads = std::max(peak_threads, count_threads());
            peak_descriptors = std::max(peak_descriptors, count_descriptors());
            std::this_thread::sleep_for(2ms);
        });
        std::this_thread::sleep_for(1s);
        std::printf("%-20s threads %d before, peak %d, %d a second after | descriptors %d before, peak %d\n", "",
                    threads_before, peak_threads, count_threads(), descriptors_before, peak_descriptors);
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
