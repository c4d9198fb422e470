#pragma once
// A launcher state with its folders in a temporary folder, the full command table,
// and helpers to lay out mod folders and game folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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

// File operations that fail for chosen file names (the target's name for copies and
// renames), and count what they were asked to do.
class FailingOps : public mods::FileOps {
  public:
    std::set<std::string> fail_names;
    std::error_code error = std::make_error_code(std::errc::text_file_busy);
    mutable int copies = 0, renames = 0, removals = 0;

    std::error_code copy(const stdfs::path& from, const stdfs::path& to) const override {
        ++copies;
        if (fails(to)) return error;
        return FileOps::copy(from, to);
    }
    std::error_code rename(const stdfs::path& from, const stdfs::path& to) const override {
        ++renames;
        if (fails(from)) return error;
        return FileOps::rename(from, to);
    }
    std::error_code remove(const stdfs::path& file) const override {
        ++removals;
        if (fails(file)) return error;
        return FileOps::remove(file);
    }
    std::error_code remove_tree(const stdfs::path& folder) const override {
        if (fails(folder)) return error;
        return FileOps::remove_tree(folder);
    }
    std::error_code replace_content(const stdfs::path& file, std::string_view bytes) const override {
        if (fails(file)) return error;
        return FileOps::replace_content(file, bytes);
    }

  private:
    bool fails(const stdfs::path& p) const { return fail_names.contains(p.filename().string()); }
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
