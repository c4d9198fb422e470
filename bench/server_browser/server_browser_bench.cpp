// Server browser figures. The game servers and the master server run in a child
// process, so the threads and descriptors counted here are the launcher's own:
//   1. the `fetch_servers` command, called through the command table as the page calls it
//      (a task on the runtime, the records merged and the answer's JSON built), over N
//      loopback game servers that answer at once, against two yardsticks: the project's raw
//      UDP round of the same servers called directly, and a plain round on one socket that
//      sends the N queries and reads N replies (no parsing, no bookkeeping beyond a count);
//   2. the command over N servers that answer after 200 ms and over N and M silent servers,
//      against the delay or the 3-second read time-out;
//   3. the peak threads and descriptors during one call, and the threads one second after;
//   4. reading a master list of 10000 records, against PHP's own unserialize() of it.
// Each case starts from a fresh command (empty caches and records) and servers with ids of
// their own. Calls come `gap` apart, as the server browser's refreshes do, and the sides
// take turns going first. The master list is kept in its cache, fetched between calls.
// Every case checks that each server was seen as the case says (all online, or none
// listed); a case that saw otherwise measured nothing and the run exits 2. A missed goal
// exits 1.
//
//   vh_server_browser_bench [servers=1024] [many=10000] [repeats=5, twice that answering at once]
//                           [gap ms=5000]
#include <netinet/in.h>
#include <poll.h>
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
#include <unordered_map>
#include <vector>

#include "app/command_table.hpp"
#include "app/state.hpp"
#include "server_browser/servers.hpp"
#include "server_browser/udp_responder.hpp"
#include "support/fake_host.hpp"
#include "support/http_server.hpp"
#include "support/php.hpp"
#include "support/report.hpp"

using namespace vh;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string master_list(const std::vector<std::uint16_t>& ports, std::size_t first_id) {
    std::string body = "a:" + std::to_string(ports.size()) + ":{";
    for (std::size_t i = 0; i < ports.size(); ++i) {
        auto id = std::to_string(first_id + i);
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

// The child: reads "<count> <delay ms, or -1 for silent> <first id>" lines, sets up that many
// game servers and lists them on its master server, and answers the master server's port.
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
        std::size_t count = 0, first_id = 0;
        long delay = 0;
        std::istringstream(line) >> count >> delay >> first_id;
        farm.reset();
        std::optional<std::string> reply;
        if (delay >= 0) reply = test::status_reply(test::StatusFields{});
        // Answering servers on a few threads; silent ones read by nobody.
        farm = std::make_unique<test::UdpServerFarm>(
            count, reply, std::chrono::milliseconds(std::max(delay, 0L)), reply ? 4 : 0);
        master.serve_text(std::string(server_browser::master_list_path),
                          master_list(farm->ports(), first_id));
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

// The outside yardstick: one socket, every query sent, replies read until each server has
// answered once (or the read time-out passes). Replies are matched to servers by port only.
std::size_t one_socket_round(const std::vector<server_browser::UdpTarget>& targets) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    int size = 4 << 20; // as large as the system allows: replies that overflow it are lost
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    std::vector<sockaddr_in> to(targets.size());
    std::unordered_map<std::uint16_t, bool> waiting;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        to[i].sin_family = AF_INET;
        to[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to[i].sin_port = htons(targets[i].port);
        waiting[targets[i].port] = true;
    }
    constexpr std::size_t batch = 64;
    iovec request{const_cast<std::uint8_t*>(server_browser::status_request.data()),
                  server_browser::status_request.size()};
    std::vector<mmsghdr> out(batch), in(batch);
    std::vector<iovec> in_iov(batch);
    std::vector<sockaddr_in> from(batch);
    std::vector<char> bytes(batch * 2048);
    std::size_t sent = 0, answered = 0;
    const auto deadline = Clock::now() + server_browser::status_read_timeout;
    while (answered < targets.size() && Clock::now() < deadline) {
        if (sent < targets.size()) {
            const std::size_t n = std::min(batch, targets.size() - sent);
            for (std::size_t k = 0; k < n; ++k) {
                out[k] = mmsghdr{};
                out[k].msg_hdr.msg_name = &to[sent + k];
                out[k].msg_hdr.msg_namelen = sizeof(sockaddr_in);
                out[k].msg_hdr.msg_iov = &request;
                out[k].msg_hdr.msg_iovlen = 1;
            }
            const int s = ::sendmmsg(fd, out.data(), static_cast<unsigned>(n), 0);
            if (s > 0) sent += static_cast<std::size_t>(s);
        } else {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 10);
        }
        for (;;) {
            for (std::size_t k = 0; k < batch; ++k) {
                in_iov[k] = iovec{bytes.data() + k * 2048, 2048};
                in[k] = mmsghdr{};
                in[k].msg_hdr.msg_name = &from[k];
                in[k].msg_hdr.msg_namelen = sizeof(sockaddr_in);
                in[k].msg_hdr.msg_iov = &in_iov[k];
                in[k].msg_hdr.msg_iovlen = 1;
            }
            const int r = ::recvmmsg(fd, in.data(), batch, MSG_DONTWAIT, nullptr);
            if (r <= 0) break;
            for (int k = 0; k < r; ++k) {
                auto it = waiting.find(ntohs(from[k].sin_port));
                if (it != waiting.end() && it->second) it->second = false, ++answered;
            }
        }
    }
    ::close(fd);
    return answered;
}

// The command table with `fetch_servers` on the bench's master server and caches of its own.
class Command {
  public:
    explicit Command(std::string master_url) : master_url_(std::move(master_url)) {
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

    server_browser::MasterListConfig master() const {
        server_browser::MasterListConfig m;
        m.master_url = master_url_;
        m.cache = &cache_;
        return m;
    }

    // The targets of the master list, which stays cached: only the rounds are timed.
    std::vector<server_browser::UdpTarget> targets() const {
        auto list = server_browser::fetch_master_list(master());
        std::vector<server_browser::UdpTarget> t;
        if (list)
            for (const auto& m : *list)
                t.push_back({m.ip, m.port});
        return t;
    }

    struct Answer {
        double ms = 0, udp_ms = 0;
        std::size_t listed = 0, online = 0;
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
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 2;
    pid_t child = ::fork();
    if (child < 0) return 2;
    if (child == 0) {
        ::close(pair[0]);
        ::_exit(serve_servers(pair[1]));
    }
    ::close(pair[1]);
    const int control = pair[0];
    std::size_t next_id = 1000;
    auto servers_of = [&](std::size_t count, long delay_ms) {
        write_line(control,
                   std::to_string(count) + " " + std::to_string(delay_ms) + " " + std::to_string(next_id));
        next_id += count; // no case sees the ids of another
        std::string port;
        if (!read_line(control, port)) {
            std::fprintf(stderr, "the server process ended\n");
            std::exit(2);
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
        {"answering at once", servers, 0},
        {"answering after 200 ms", servers, 200},
        {"silent", servers, -1},
        {"silent", many, -1},
    };
    std::printf(
        "fetch_servers through the command table, median of %d calls (twice that answering at once) %lld ms "
        "apart (command: dispatch "
        "to answer, JSON built; raw round: the project's UDP round alone, called directly; one socket: "
        "a plain round that sends every query and reads every reply on one socket; udp: the round "
        "inside the command, and the rest of the command around it)\n",
        repeats, static_cast<long long>(gap.count()));
    bool measured = true, goals = true;
    for (const auto& c : cases) {
        Command command(servers_of(c.count, c.delay_ms));
        const bool answering = c.delay_ms >= 0;
        std::vector<double> command_ms, raw_ms, one_ms, udp_ms, around_ms;
        Command::Answer last;
        auto run_command = [&] {
            command.targets();
            auto a = command.call();
            command_ms.push_back(a.ms);
            udp_ms.push_back(a.udp_ms);
            around_ms.push_back(a.ms - a.udp_ms);
            const std::size_t expected = answering ? c.count : 0;
            if (a.failed || a.listed != expected || a.online != expected) {
                std::fprintf(stderr,
                             "%s: the command listed %zu servers, %zu online, where %zu were expected\n",
                             c.what.c_str(), a.listed, a.online, expected);
                measured = false;
            }
            last = a;
        };
        auto run_raw = [&] {
            auto t = command.targets();
            auto t0 = Clock::now();
            auto answers = server_browser::query_servers_udp(t);
            raw_ms.push_back(ms_since(t0));
            const auto got =
                std::count_if(answers.begin(), answers.end(), [](auto& a) { return a.has_value(); });
            if (static_cast<std::size_t>(got) != t.size()) {
                std::fprintf(stderr, "%s: the raw round had %zd answers of %zu\n", c.what.c_str(), got,
                             t.size());
                measured = false;
            }
        };
        auto run_one_socket = [&] {
            auto t = command.targets();
            auto t0 = Clock::now();
            const std::size_t got = one_socket_round(t);
            one_ms.push_back(ms_since(t0));
            if (got != t.size()) {
                std::fprintf(stderr, "%s: the one-socket round had %zu replies of %zu\n", c.what.c_str(), got,
                             t.size());
                measured = false;
            }
        };
        std::vector<std::function<void()>> sides = {run_command};
        if (c.delay_ms == 0) sides = {run_command, run_raw, run_one_socket};
        command.call(); // the first call of a case fills the records; not timed
        std::this_thread::sleep_for(gap);
        // Three sides of a few milliseconds each vary more than one of seconds: twice the turns.
        const int turns = c.delay_ms == 0 ? 2 * repeats : repeats;
        for (int r = 0; r < turns; ++r) {
            // In turns, so that a change in the machine's load falls on every side alike.
            for (std::size_t k = 0; k < sides.size(); ++k) {
                sides[(r + k) % sides.size()]();
                std::this_thread::sleep_for(gap);
            }
        }
        const double cmd = bench::median(command_ms);
        std::printf(
            "%-24s %5zu servers, %5zu online | command %7.1f ms (min %7.1f) | udp in the command %7.1f ms, "
            "the rest %5.1f ms",
            (c.what + ",").c_str(), c.count, last.online, cmd, bench::minimum(command_ms),
            bench::median(udp_ms), bench::median(around_ms));
        if (c.delay_ms == 0)
            std::printf(" | raw round %7.1f ms | one socket %7.1f ms\n", bench::median(raw_ms),
                        bench::median(one_ms));
        else
            std::printf("\n");
        const std::string path = "fetch_servers, " + std::to_string(c.count) + " " + c.what;
        if (c.delay_ms == 0) {
            goals =
                bench::print_row(path, "ms", command_ms, "the project's raw UDP round", raw_ms, 1.3) && goals;
            // The plain round neither decodes the replies nor keeps a time-out per server: it
            // shows what the command's own work costs, with no goal of its own.
            goals = bench::print_row(path, "ms", command_ms, "a plain one-socket round", one_ms,
                                     bench::no_goal) &&
                    goals;
        } else {
            const double ideal = answering ? static_cast<double>(c.delay_ms) : timeout_ms;
            const std::string yardstick = answering ? "the servers' 200 ms delay" : "the 3 s read time-out";
            goals = bench::print_row(path, "ms", command_ms, yardstick, {ideal}, 1.10) && goals;
        }

        // Threads and descriptors during one more call, watched from here.
        const int threads_before = count_threads(), descriptors_before = count_descriptors();
        int peak_threads = 0, peak_descriptors = 0;
        command.targets();
        command.call([&] {
            peak_threads = std::max(peak_threads, count_threads());
            peak_descriptors = std::max(peak_descriptors, count_descriptors());
            std::this_thread::sleep_for(2ms);
        });
        std::this_thread::sleep_for(1s);
        std::printf("%-24s threads %d before, peak %d, %d a second after | descriptors %d before, peak %d\n",
                    "", threads_before, peak_threads, count_threads(), descriptors_before, peak_descriptors);
        if (c.delay_ms == 0)
            goals = bench::print_row("fetch_servers, threads at the peak of a call", "threads",
                                     {static_cast<double>(peak_threads)}, "a few dozen", {24.0}, 1.0) &&
                    goals;
    }
    ::close(control);
    int status = 0;
    ::waitpid(child, &status, 0);

    // Reading a large list, ours against PHP's unserialize() of the same bytes, in turns.
    std::vector<std::uint16_t> ports(10000, 11235);
    const std::string body = master_list(ports, 1000);
    test::TempDir dir;
    test::write_text(dir / "list.txt", body);
    const std::string php_script =
        "<?php $s = file_get_contents('" + (dir / "list.txt").string() +
        "'); $t = []; for ($i = 0; $i < 15; $i++) { $a = hrtime(true); $v = unserialize($s);"
        " $t[] = (hrtime(true) - $a) / 1e6; if (count($v) != 10000) { echo 0; exit; } }"
        " sort($t); echo $t[7];";
    std::vector<double> ours, php;
    for (int r = 0; r < repeats; ++r) {
        for (int k = 0; k < 2; ++k) {
            if ((r + k) % 2 == 0) {
                std::vector<double> each;
                for (int i = 0; i < 15; ++i) {
                    auto t0 = Clock::now();
                    auto list = server_browser::parse_php_server_list(body);
                    each.push_back(ms_since(t0));
                    if (!list || list->size() != ports.size() || list->back().port != 11235) {
                        std::fprintf(stderr, "the master list was not read whole\n");
                        return 2;
                    }
                }
                ours.push_back(bench::median(each));
            } else {
                const double ms = std::atof(test::run_php(php_script).c_str());
                if (ms <= 0) {
                    std::fprintf(stderr, "php did not read the list (is php installed?)\n");
                    return 2;
                }
                php.push_back(ms);
            }
        }
    }
    std::printf("reading a %zu-byte list of %zu records: median %.2f ms (php unserialize: %.2f ms)\n",
                body.size(), ports.size(), bench::median(ours), bench::median(php));
    goals =
        bench::print_row("master list of 10000 records, read", "ms", ours, "php unserialize()", php, 1.5) &&
        goals;
    if (!measured) return 2;
    return goals ? 0 : 1;
}
