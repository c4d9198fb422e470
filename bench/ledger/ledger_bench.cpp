// Drives the ledger's acts for bench/run_ledger_benchmarks.sh, which times them
// against cp, sync and rm in the same run. Each command prints seconds, and fails
// when it did not do the work it measures.
//
//   place LAUNCHER ROOT SOURCE    places every file of SOURCE into ROOT/game in one transaction
//   withdraw LAUNCHER ROOT        sets aside and removes every launcher's file, puts back what waits
//   land LAUNCHER ROOT N SIZE     records N files of SIZE bytes as an unpacker writes them,
//                                 then prints the seconds of the same writes without the ledger
//   open LAUNCHER ROOT            opens (reads and settles) the ledger of ROOT
//   peek LAUNCHER ROOT N          looks at the ledger of ROOT N times as `exists` does: seconds per look
//   peek-during LAUNCHER ROOT N SIZE LOOKS REST
//                                 records N files of SIZE bytes as an unpacker writes them and looks
//                                 at the ledger LOOKS times on the way, as `exists` does, each time
//                                 beside a look at the ledger of REST, which no one holds: seconds
//                                 per look of each
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "ledger/ledger.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace stdfs = std::filesystem;
using vh::ledger::Ledger;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

int fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
}

bool write_whole(const stdfs::path& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = vh::fs::write_all(fd, bytes).has_value();
    return ::close(fd) == 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: ledger_bench place LAUNCHER ROOT SOURCE | withdraw LAUNCHER ROOT | "
                             "land LAUNCHER ROOT N SIZE | open LAUNCHER ROOT | peek LAUNCHER ROOT N | "
                             "peek-during LAUNCHER ROOT N SIZE LOOKS REST\n");
        return 2;
    }
    std::string command = argv[1];
    stdfs::path launcher = argv[2], root = argv[3];

    if (command == "place" && argc == 5) {
        std::vector<stdfs::path> files;
        for (const auto& e : stdfs::directory_iterator(argv[4]))
            if (e.is_regular_file()) files.push_back(e.path());
        if (files.empty()) return fail("nothing to place");
        auto t0 = Clock::now();
        auto l = Ledger::open(launcher, root, Ledger::Missing::Create);
        if (!l) return fail(l.error().text);
        auto tx = l->begin("enable_mod");
        for (const auto& f : files) {
            auto rel = "game/" + f.filename().string();
            if (auto p = tx.place(rel, {.file = f}, vh::ledger::Meta::of_mod("latest", "m", f.filename()));
                !p)
                return fail(p.error().text);
        }
        if (auto c = tx.commit(); !c) return fail(c.error().text);
        std::printf("%.3f\n", seconds_since(t0));
        return 0;
    }
    if (command == "withdraw") {
        auto t0 = Clock::now();
        auto l = Ledger::open(launcher, root);
        if (!l) return fail(l.error().text);
        std::vector<vh::ledger::Entry> copies;
        for (const auto* e : l->entries())
            if (e->launchers()) copies.push_back(*e);
        if (copies.empty()) return fail("nothing to withdraw");
        auto tx = l->begin("disable_mod");
        for (const auto& e : copies) {
            auto hidden = tx.set_aside(e.path);
            if (!hidden) return fail(hidden.error().text);
            tx.remove(*hidden);
            tx.put_back(e.home);
        }
        auto report = tx.commit();
        if (!report) return fail(report.error().text);
        if (!report->clean()) return fail("some files stayed");
        std::printf("%.3f\n", seconds_since(t0));
        return 0;
    }
    if (command == "land" && argc == 6) {
        int n = std::stoi(argv[4]);
        std::string bytes(std::stoul(argv[5]), 'x');
        auto t0 = Clock::now();
        auto l = Ledger::open(launcher, root, Ledger::Missing::Create);
        if (!l) return fail(l.error().text);
        auto tx = l->begin("install");
        for (int i = 0; i < n; ++i) {
            auto rel = "data/" + std::to_string(i % 64) + "/" + std::to_string(i) + ".dat";
            auto file = tx.create(rel, vh::ledger::Meta::install());
            if (!file) return fail(file.error().text);
            if (!vh::fs::write_all(file->get(), bytes)) return fail("cannot write " + rel);
            if (auto d = tx.landed(rel, {}, file->get()); !d) return fail(d.error().text);
        }
        if (auto c = tx.commit(); !c) return fail(c.error().text);
        double with = seconds_since(t0);
        // The same writes, folders included, without the ledger.
        auto plain = root.parent_path() / (root.filename().string() + "-plain");
        auto t1 = Clock::now();
        for (int i = 0; i < n; ++i) {
            auto dir = plain / "data" / std::to_string(i % 64);
            if (i < 64) stdfs::create_directories(dir);
            if (!write_whole(dir / (std::to_string(i) + ".dat"), bytes))
                return fail("cannot write the baseline");
        }
        double without = seconds_since(t1);
        std::printf("%.3f %.3f\n", with, without);
        return 0;
    }
    if (command == "peek" && argc == 5) {
        // What `exists` asks of a folder's ledger, N times over: seconds per look.
        int n = std::stoi(argv[4]);
        auto t0 = Clock::now();
        for (int i = 0; i < n; ++i)
            if (!Ledger::peek(launcher, root).exists) return fail("no ledger to look at");
        std::printf("%.6f\n", seconds_since(t0) / n);
        return 0;
    }
    if (command == "peek-during" && argc == 8) {
        // A look while an install holds the ledger and appends to it, spread over the install;
        // beside each, the same look at a ledger at rest, taken amid the same writes.
        int n = std::stoi(argv[4]);
        std::string bytes(std::stoul(argv[5]), 'x');
        int looks = std::stoi(argv[6]);
        stdfs::path rest = argv[7];
        if (n <= 0 || looks <= 0) return fail("nothing to record or to look at");
        auto l = Ledger::open(launcher, root, Ledger::Missing::Create);
        if (!l) return fail(l.error().text);
        auto tx = l->begin("install");
        double looked = 0, looked_at_rest = 0;
        int done = 0;
        for (int i = 0; i < n; ++i) {
            auto rel = "data/" + std::to_string(i % 64) + "/" + std::to_string(i) + ".dat";
            auto file = tx.create(rel, vh::ledger::Meta::install());
            if (!file) return fail(file.error().text);
            if (!vh::fs::write_all(file->get(), bytes)) return fail("cannot write " + rel);
            if (auto d = tx.landed(rel, {}, file->get()); !d) return fail(d.error().text);
            if ((i + 1) % std::max(1, n / looks) != 0 || done == looks) continue;
            // Each side goes first every other time: the first look after the writes pays
            // for what they pushed out of the caches.
            for (int side = 0; side < 2; ++side) {
                const bool during = (side == 0) == (done % 2 == 0);
                auto t0 = Clock::now();
                auto look = Ledger::peek(launcher, during ? root : rest);
                (during ? looked : looked_at_rest) += seconds_since(t0);
                // What each must tell: an install under way, a ledger at rest.
                if (during && look.pending_labels != std::vector<std::string>{"install"})
                    return fail("a look during the install did not see it under way");
                if (!during && (!look.exists || look.pending)) return fail("no ledger at rest to look at");
            }
            ++done;
        }
        if (done != looks) return fail("fewer looks than asked for");
        if (auto c = tx.commit(); !c) return fail(c.error().text);
        std::printf("%.6f %.6f\n", looked / done, looked_at_rest / done);
        return 0;
    }
    if (command == "open") {
        auto t0 = Clock::now();
        auto l = Ledger::open(launcher, root);
        if (!l) return fail(l.error().text);
        double s = seconds_since(t0);
        if (l->entries().empty()) return fail("an empty ledger");
        std::printf("%.3f %zu\n", s, l->entries().size());
        return 0;
    }
    return fail("unknown command " + command);
}
