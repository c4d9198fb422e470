// Drives the mods operations for bench/run_mods_benchmarks.sh, which times them
// against sha256sum, unzip and cp in the same run.
//
//   hash FILE                       mods::sha256_file; prints seconds
//   extract LAUNCHER MOD ARCHIVE    extract_mod_package of LAUNCHER/mods/latest/MOD/ARCHIVE; prints seconds
//   enable LAUNCHER DATA MOD        enable_mod at load order 1 into DATA/Vornhold 2 CE/game; prints seconds
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/state.hpp"
#include "mods/enable.hpp"
#include "mods/game_files.hpp"
#include "mods/package.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

int report(Clock::time_point t0, const vh::Result<>& r) {
    double s = seconds_since(t0);
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 1;
    }
    std::printf("%.3f\n", s);
    return 0;
}

vh::Result<> done(auto&& r) {
    if (!r) return vh::fail(r.error());
    return {};
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(
            stderr,
            "usage: mods_bench hash FILE | extract LAUNCHER MOD ARCHIVE | enable LAUNCHER DATA MOD\n");
        return 2;
    }
    std::string command = argv[1];
    vh::app::State state;
    if (command == "hash") {
        auto t0 = Clock::now();
        return report(t0, done(vh::mods::sha256_file(argv[2])));
    }
    if (command == "extract" && argc == 5) {
        state.inner().launcher_dir = argv[2];
        auto t0 = Clock::now();
        return report(t0, done(vh::mods::extract_mod_package(state, "latest", argv[3], argv[4])));
    }
    if (command == "enable" && argc == 5) {
        state.inner().launcher_dir = argv[2];
        state.inner().base_dir = argv[3];
        auto t0 = Clock::now();
        return report(t0, done(vh::mods::enable_mod(state, "latest", argv[4], 1, std::nullopt)));
    }
    std::fprintf(stderr, "unknown command %s\n", argv[1]);
    return 2;
}
