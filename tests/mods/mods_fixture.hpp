#pragma once
// A launcher state with its folders in a temporary folder, the full command table,
// and helpers to lay out mod folders and game folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "mods/file_ops.hpp"
#include "support/call_command.hpp"
#include "support/fake_host.hpp"
#include "support/temp_dir.hpp"

namespace vh::test {

namespace stdfs = std::filesystem;

class ModsFixture : public ::testing::Test {
  protected:
    TempDir tmp;
    FakeHost host;
    app::State state;
    app::CommandTable table = app::make_command_table();

    void SetUp() override {
        auto& inner = state.inner();
        inner.base_dir = tmp.path() / "data";
        inner.default_download_location = inner.base_dir / "Vornhold 2";
        inner.launcher_dir = inner.default_download_location / "Launcher";
        inner.temp_dir = inner.launcher_dir / "Temp";
        stdfs::create_directories(inner.temp_dir);
        state.open_init_gate();
    }

    Result<app::Json> call(const std::string& name, const app::Json& args = app::Json::object()) {
        return call_command(table, host, state, name, args);
    }

    stdfs::path mods_dir(const std::string& profile = "latest") const {
        return state.inner().launcher_dir / "mods" / profile;
    }
    stdfs::path mod_dir(const std::string& mod_id, const std::string& profile = "latest") const {
        return mods_dir(profile) / mod_id;
    }
    stdfs::path game_dir(const std::string& profile = "latest") const {
        std::string folder = profile == "beta"     ? "Vornhold 2 CE - Beta"
                             : profile == "legacy" ? "Vornhold 2 Legacy"
                                                   : "Vornhold 2 CE";
        return state.inner().base_dir / folder / "game";
    }

    // The game folders as an older launcher left them: no ledger has met them yet, so
    // what they hold now is what they held before the launcher first looked.
    void forget_ledgers() const { stdfs::remove_all(state.inner().launcher_dir / "ledgers"); }

    // Writes a file, creating its folders.
    static void put(const stdfs::path& path, const std::string& content = "x") {
        stdfs::create_directories(path.parent_path());
        write_text(path, content);
    }
    static std::string get(const stdfs::path& path) { return read_text(path); }

    // The names in a folder, sorted; empty when it does not exist.
    static std::vector<std::string> names_in(const stdfs::path& folder) {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto it = stdfs::directory_iterator(folder, ec); !ec && it != stdfs::directory_iterator();
             it.increment(ec))
            out.push_back(it->path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // The names of a folder in the order the file system lists them.
    static std::vector<std::string> listing(const stdfs::path& folder) {
        std::error_code ec;
        return mods::list_names(folder, ec);
    }
};

// Both built-in profiles "latest" and "beta" with one install folder, as two channels
// given the same folder share it.
class SharedFolderFixture : public ModsFixture {
  protected:
    stdfs::path install() const { return tmp.path() / "data" / "Shared"; }
    stdfs::path game() const { return install() / "game"; }

    void SetUp() override {
        ModsFixture::SetUp();
        state.inner().settings.profile_locations["latest"] = install().string();
        state.inner().settings.profile_locations["beta"] = install().string();
    }

    // Every file below `folder` (hidden ones too), with its content.
    static std::map<std::string, std::string> files_below(const stdfs::path& folder) {
        std::map<std::string, std::string> out;
        std::error_code ec;
        for (auto it = stdfs::recursive_directory_iterator(folder, ec);
             !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file()) out[it->path().lexically_relative(folder).string()] = get(it->path());
        }
        return out;
    }
    static void lay(const stdfs::path& folder, const std::map<std::string, std::string>& files) {
        for (const auto& [name, content] : files)
            put(folder / name, content);
    }
};

// File operations that refuse changes of chosen file names (the target of a copy or
// write, the source of a rename, the file removed, the folder removed; the name a
// set-aside file returns to only when asked for), and count them.
class FailingOps : public mods::FileOps {
  public:
    std::set<std::string> fail_names;
    std::set<Op> failing = {Op::Copy, Op::Rename, Op::Remove, Op::RemoveTree, Op::Write};
    std::error_code error = std::make_error_code(std::errc::text_file_busy);
    mutable int copies = 0, renames = 0, removals = 0, put_backs = 0;

    std::error_code gate(Op op, const stdfs::path& path) const override {
        if (op == Op::PutBack) ++put_backs;
        if (op == Op::Copy) ++copies;
        if (op == Op::Rename) ++renames;
        if (op == Op::Remove) ++removals;
        if (!failing.contains(op)) return {};
        return fail_names.contains(path.filename().string()) ? error : std::error_code{};
    }
};

// Stops every change after `budget` changes, as if the process had been killed there
// (what it records about them still reaches the ledger).
class KillOps : public mods::FileOps {
  public:
    explicit KillOps(int budget) : budget_(budget) {}
    bool killed() const { return calls_ > budget_; }
    std::error_code gate(Op, const stdfs::path&) const override {
        return ++calls_ > budget_ ? std::make_error_code(std::errc::io_error) : std::error_code{};
    }

  private:
    int budget_;
    mutable int calls_ = 0;
};

// Runs a shell command in a folder; answers its exit status.
inline int run_in(const stdfs::path& folder, const std::string& command) {
    std::string line = "cd '" + folder.string() + "' && " + command + " >/dev/null 2>&1";
    return std::system(line.c_str());
}

// "Text file busy (os error 26)": the system error of FailingOps.
inline const char* busy_text() {
    return "Text file busy (os error 26)";
}

} // namespace vh::test
