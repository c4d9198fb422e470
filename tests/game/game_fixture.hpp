#pragma once
// A launcher with its home, data and config folders in a temporary folder, the
// full command table, a fake host and a local HTTP server.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>

#include "app/commands.hpp"
#include "game/game_commands.hpp"
#include "support/call_command.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace vh::test {

class GameFixture : public ::testing::Test {
  protected:
    TempDir tmp;
    ScopedEnv home{"HOME", (tmp.path() / "home").c_str()};
    ScopedEnv data{"XDG_DATA_HOME", (tmp.path() / "home/.local/share").c_str()};
    ScopedEnv config{"XDG_CONFIG_HOME", (tmp.path() / "home/.config").c_str()};
    ScopedEnv cache{"XDG_CACHE_HOME", (tmp.path() / "home/.cache").c_str()};
    FakeHost host;
    app::State state;
    app::CommandTable table = app::make_command_table();
    HttpServer server;

    void SetUp() override {
        std::filesystem::create_directories(tmp.path() / "home");
        auto r = app::init(state);
        ASSERT_TRUE(r) << r.error();
    }

    Result<app::Json> call(const std::string& name, const app::Json& args = app::Json::object(),
                           int ms = 30000) {
        return call_command(table, host, state, name, args, ms);
    }

    std::filesystem::path data_dir() const { return tmp.path() / "home/.local/share"; }
    std::filesystem::path install_dir(const std::string& folder = "Vornhold 2 CE") const {
        return data_dir() / folder;
    }
    std::filesystem::path temp_dir() const { return data_dir() / "Vornhold 2/Launcher/Temp"; }

    std::vector<FakeHost::Event> events_named(const std::string& name) const {
        std::vector<FakeHost::Event> out;
        for (auto& e : host.events())
            if (e.name == name) out.push_back(e);
        return out;
    }
    std::vector<std::string> progress_states() const {
        std::vector<std::string> out;
        for (auto& e : events_named("progress_info"))
            out.push_back(e.payload["state"].get<std::string>());
        return out;
    }
};

// The answer of an uninstall that left files in the game folder: without the
// server's manifest (`offline`) everything that stayed, with it the launcher's files
// that changed since (`left`) and the release's files it did not put there; either
// way the files the launcher moved to a visible name (`changed`) and hidden files no
// record explains (`setAside`).
inline app::Json uninstall_answer(const std::filesystem::path& folder, bool offline,
                                  const std::vector<std::string>& left,
                                  const std::vector<std::string>& not_placed = {},
                                  const std::vector<std::string>& older = {},
                                  const app::Json& changed = app::Json::array(),
                                  const app::Json& set_aside = app::Json::array()) {
    return {{"folder", folder.string()},
            {"offline", offline},
            {"left", left},
            {"leftCount", left.size()},
            {"notPlaced", not_placed},
            {"notPlacedCount", not_placed.size()},
            {"older", older},
            {"olderCount", older.size()},
            {"changed", changed},
            {"setAside", set_aside}};
}

inline std::string text_upper(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A temporary folder under a given parent (for example another file system).
class TempDirIn {
  public:
    explicit TempDirIn(const std::filesystem::path& parent) {
        std::string t = (parent / "vh-test-XXXXXX").string();
        if (::mkdtemp(t.data())) path_ = t;
    }
    ~TempDirIn() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Bytes that no archive compresses: what they fill on a disk is what they weigh.
inline std::string noise(std::size_t size) {
    std::mt19937 rng(11);
    std::string out(size, '\0');
    for (auto& c : out)
        c = static_cast<char>(rng());
    return out;
}

inline unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Runs a shell command line; the test fails when it does not exit with 0.
inline void sh(const std::string& command) {
    int rc = std::system(command.c_str());
    ASSERT_EQ(rc, 0) << command;
}

inline std::string quote(const std::filesystem::path& p) {
    std::string out = "'";
    for (char c : p.native()) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

} // namespace vh::test
