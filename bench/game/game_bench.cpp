// Drives the game operations for bench/run_game_benchmarks.sh, which times them
// against curl, tar and openssl in the same run.
//
//   serve DIR                       serve DIR on 127.0.0.1, print the port, run until SIGTERM
//   mkfiles DIR COUNT SIZE          COUNT files of SIZE pseudo-random bytes below DIR
//   manifest DIR OUT                write a manifest of every file below DIR
//   install URL HOME                full install through the command table, with the launcher's
//                                   folders below HOME and the game in HOME/game; prints the
//                                   seconds in all, the seconds from "installing" to the answer,
//                                   and the bytes read meanwhile per byte of the archive (one
//                                   pass over the archive reads it once: about 1.00)
//   patch URL INSTALL TEMP          patch run; prints seconds and counts
//   scan FILE REPEAT                version scan of the first 8 MiB; prints the median milliseconds
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "core/fs.hpp"
#include "core/hash.hpp"
#include "game/game_commands.hpp"
#include "game/profile.hpp"
#include "game/version.hpp"
#include "support/call_command.hpp"
#include "support/fake_host.hpp"
#include "support/http_server.hpp"

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

int serve(const char* dir) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    vh::test::HttpServer server;
    server.serve_directory("/", dir);
    std::printf("%d\n", server.port());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    server.stop();
    return 0;
}

int mkfiles(const char* dir, long count, long size) {
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    std::vector<std::uint64_t> buf(static_cast<std::size_t>(size + 7) / 8);
    for (long i = 0; i < count; ++i) {
        for (auto& w : buf) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            w = x;
        }
        auto path = stdfs::path(dir) / ("d" + std::to_string(i % 50)) / ("file" + std::to_string(i) + ".dat");
        stdfs::create_directories(path.parent_path());
        auto w = vh::fs::write_file(path, std::string_view(reinterpret_cast<const char*>(buf.data()), size));
        if (!w) return 1;
    }
    return 0;
}

int manifest(const char* dir, const char* out) {
    nlohmann::json files = nlohmann::json::object();
    for (auto& e : stdfs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        auto rel = stdfs::relative(e.path(), dir).string();
        auto digest = vh::hash::sha256_file_hex(e.path());
        if (!digest) return 1;
        files[rel] = {{"sha256", *digest}, {"size", e.file_size()}};
    }
    std::ofstream(out) << nlohmann::json{{"version", "1.0.0.1"}, {"files", files}}.dump();
    return 0;
}

// Bytes this process has read so far (read(2) and friends, whatever the source).
std::uint64_t bytes_read() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// Notes when the install reaches its unpacking ("installing"), how much the process
// had read by then, and how large the downloaded archive is (gone once installed).
class InstallHost : public vh::test::FakeHost {
  public:
    explicit InstallHost(stdfs::path archive) : archive_(std::move(archive)) {}
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        if (event != "progress_info" || payload["state"] != "installing") return;
        unpack_began = Clock::now();
        read_before_unpack = bytes_read();
        std::error_code ec;
        archive_bytes = stdfs::file_size(archive_, ec);
    }
    Clock::time_point unpack_began{};
    std::uint64_t read_before_unpack = 0;
    std::uint64_t archive_bytes = 0;

  private:
    stdfs::path archive_;
};

int install(const char* url, const char* home) {
    stdfs::path base(home);
    for (const char* sub : {"home", "data", "config", "cache"})
        stdfs::create_directories(base / sub);
    ::setenv("HOME", (base / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (base / "cache").c_str(), 1);
    vh::app::State state;
    if (auto r = vh::app::init(state); !r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 1;
    }
    auto table = vh::app::make_command_table();
    InstallHost host(base / "data/Vornhold 2/Launcher/Temp/update.tar.gz");
    auto call = [&](const std::string& name, const nlohmann::json& args) {
        return vh::test::call_command(table, host, state, name, args, 3'600'000);
    };
    if (auto r = call("set_profile_location", {{"profile", "latest"}, {"path", (base / "game").string()}});
        !r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 1;
    }
    auto t0 = Clock::now();
    auto r = call("download_and_install", {{"appName", "Vornhold 2"},
                                           {"profile", "latest"},
                                           {"zipUrls", {url}},
                                           {"sigUrls", nlohmann::json::array()}});
    auto end = Clock::now();
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 1;
    }
    double unpack = std::chrono::duration<double>(end - host.unpack_began).count();
    double per_byte =
        host.archive_bytes ? double(bytes_read() - host.read_before_unpack) / double(host.archive_bytes) : 0;
    // The last line: the install prints lines of its own before.
    std::printf("%.3f %.3f %.2f\n", seconds_since(t0), unpack, per_byte);
    return 0;
}

int patch(const char* url, const char* dir, const char* temp) {
    vh::game::QvAppProfile profile(dir, temp, stdfs::path(temp) / "launcher");
    auto t0 = Clock::now();
    auto r = profile.patch_update(nullptr, url, nullptr);
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 1;
    }
    std::printf("%.3f %zu %zu\n", seconds_since(t0), r->repaired.size(), r->skipped.size());
    return 0;
}

int scan(const char* file, int repeat) {
    auto bytes = vh::fs::read_file(file);
    if (!bytes) return 1;
    bytes->resize(std::min<std::size_t>(bytes->size(), 8 << 20));
    std::vector<double> ms;
    std::string found;
    for (int i = 0; i < repeat; ++i) {
        auto t0 = Clock::now();
        auto v = vh::game::scan_binary_for_version(*bytes);
        ms.push_back(seconds_since(t0) * 1000);
        found = v.value_or("none");
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%.1f %s\n", ms[ms.size() / 2], found.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "serve" && argc == 3) return serve(argv[2]);
    if (cmd == "mkfiles" && argc == 5) return mkfiles(argv[2], std::atol(argv[3]), std::atol(argv[4]));
    if (cmd == "manifest" && argc == 4) return manifest(argv[2], argv[3]);
    if (cmd == "install" && argc == 4) return install(argv[2], argv[3]);
    if (cmd == "patch" && argc == 5) return patch(argv[2], argv[3], argv[4]);
    if (cmd == "scan" && argc == 4) return scan(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr, "usage: see the comment at the top of game_bench.cpp\n");
    return 2;
}
