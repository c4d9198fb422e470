// Drives the mods commands through the command table, as the page calls them, for
// bench/run_mods_benchmarks.sh, which times them against sha256sum, unzip, cp and rm in
// the same run. Each command's time runs from the call to its answer. Each checks what it
// did and exits 2 when it did nothing (nothing hashed, unpacked, copied or removed).
//
//   hash FILE                     hash_file; prints seconds and the digest
//   extract LAUNCHER MOD ARCHIVE  extract_mod_package of the package where a download leaves it
//                                 (LAUNCHER/mods/latest/MOD/.incoming/package/ARCHIVE), then
//                                 commit_mod_package (not timed); prints seconds and the files
//   enable LAUNCHER BASE MOD      enable_mod at load order 1 into BASE/Vornhold 2 CE/game;
//                                 prints seconds, the files copied and their bytes
//   disable LAUNCHER BASE MOD     disable_mod of what enable placed; prints seconds and the files
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "app/host.hpp"
#include "app/state.hpp"
#include "mods/mods_commands.hpp"
#include "mods/names.hpp"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vh::app::Json;

// The shell's side of a command: nothing here asks for events, the tray or a window.
class QuietHost : public vh::app::Host {
  public:
    void emit(std::string_view, const nlohmann::ordered_json&) override {}
    void run_on_main(std::function<void()> fn) override { fn(); }
    void set_tray_menu(const vh::app::TrayMenu&) override {}
    void set_tray_item_enabled(std::string_view, bool) override {}
    void show_notification(const std::string&, const std::string&) override {}
    void show_main_window() override {}
    [[noreturn]] void quit(int status) override { std::exit(status); }
};

struct Answer {
    double seconds = 0;
    vh::Result<Json> result = vh::fail("no answer");
};

// One call as the page makes it, timed from the call to its answer.
Answer call(vh::app::State& state, const std::string& name, const Json& args) {
    static vh::app::CommandTable table = [] {
        vh::app::CommandTable t;
        vh::mods::register_mods_commands(t);
        return t;
    }();
    static QuietHost host;
    std::mutex m;
    std::condition_variable cv;
    std::optional<Answer> answer;
    const auto t0 = Clock::now();
    table.dispatch(name, args, vh::app::CommandContext{host, state}, [&](vh::Result<Json> r) {
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        std::lock_guard lock(m);
        answer = Answer{s, std::move(r)};
        cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return answer.has_value(); });
    if (!answer->result)
        std::fprintf(stderr, "%s failed: %s\n", name.c_str(), answer->result.error().c_str());
    return std::move(*answer);
}

// The mod folder's files that enabling copies, and the names their copies take.
std::vector<std::pair<stdfs::path, stdfs::path>> copies_of(const stdfs::path& mod, const stdfs::path& game) {
    std::vector<std::pair<stdfs::path, stdfs::path>> out;
    for (const auto& e : stdfs::directory_iterator(mod)) {
        if (!e.is_regular_file()) continue;
        const std::string name = e.path().filename().string();
        if (name.ends_with(".qvz"))
            out.emplace_back(e.path(), game / vh::mods::make_ordered_filename(name, 1));
        else if (name.ends_with(".xml"))
            out.emplace_back(e.path(), game / name);
    }
    return out;
}

int nothing(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: see the comment at the top of mods_bench.cpp\n");
        return 2;
    }
    const std::string command = argv[1];
    vh::app::State state;
    state.open_init_gate();
    if (command == "hash" && argc == 3) {
        auto a = call(state, "hash_file", {{"path", argv[2]}});
        if (!a.result || !a.result->is_string() || a.result->get<std::string>().size() != 64)
            return nothing("hash_file answered no digest");
        std::printf("%.3f %s\n", a.seconds, a.result->get<std::string>().c_str());
        return 0;
    }
    if (argc != 5) return nothing("wrong arguments");
    state.inner().launcher_dir = argv[2];
    if (command == "extract") {
        const stdfs::path mod = stdfs::path(argv[2]) / "mods" / "latest" / argv[3];
        auto a = call(state, "extract_mod_package",
                      {{"profile", "latest"}, {"modId", argv[3]}, {"archiveFilename", argv[4]}});
        if (!a.result || !a.result->is_array() || a.result->empty())
            return nothing("the package unpacked to nothing");
        auto commit = call(state, "commit_mod_package", {{"profile", "latest"}, {"modId", argv[3]}});
        if (!commit.result) return 2;
        for (const auto& f : *a.result) {
            std::error_code ec;
            if (stdfs::file_size(mod / f["filename"].get<std::string>(), ec) !=
                f["size"].get<std::uint64_t>())
                return nothing("an unpacked file is missing from the mod folder");
        }
        std::printf("%.3f %zu\n", a.seconds, a.result->size());
        return 0;
    }
    state.inner().base_dir = argv[3];
    const stdfs::path mod = stdfs::path(argv[2]) / "mods" / "latest" / argv[4];
    const stdfs::path game = stdfs::path(argv[3]) / "Vornhold 2 CE" / "game";
    const auto copies = copies_of(mod, game);
    if (copies.empty()) return nothing("the mod folder holds nothing to enable");
    if (command == "enable") {
        auto a = call(state, "enable_mod", {{"profile", "latest"}, {"modId", argv[4]}, {"loadOrder", 1u}});
        if (!a.result) return 2;
        std::uintmax_t bytes = 0;
        for (const auto& [source, copy] : copies) {
            std::error_code ec;
            const auto size = stdfs::file_size(copy, ec);
            if (ec || size != stdfs::file_size(source)) return nothing("a file of the mod was not copied");
            bytes += size;
        }
        std::printf("%.3f %zu %ju\n", a.seconds, copies.size(), bytes);
        return 0;
    }
    if (command == "disable") {
        for (const auto& [source, copy] : copies)
            if (!stdfs::exists(copy)) return nothing("the mod is not enabled: nothing to remove");
        auto a = call(state, "disable_mod", {{"profile", "latest"}, {"modId", argv[4]}});
        if (!a.result) return 2;
        for (const auto& [source, copy] : copies)
            if (stdfs::exists(copy)) return nothing("a copy of the mod stayed in the game folder");
        std::printf("%.3f %zu\n", a.seconds, copies.size());
        return 0;
    }
    return nothing("unknown command");
}
