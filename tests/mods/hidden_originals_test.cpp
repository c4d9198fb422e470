// The player's files set aside under mods' copies, after the record of that is gone:
// the folder moved to another file system, the launcher folder restored from an
// older backup, another folder's ledger copied over this one's and moved away as
// the launcher advises, every line after the header cut. Switching the mods off
// and removing them never leaves such a file hidden without a word: the answers
// name each one and the name it stood for, until an answer that names it reached
// the page, and whether a file the launcher cannot tell stands on that name; the
// game's uninstall names every one each time; and its bytes are still there.
#include <memory>
#include <set>

#include <sys/stat.h>

#include "ledger/ledger.hpp"
#include "mods_fixture.hpp"
#include "support/kill_child.hpp"
#include "support/scratch_mount.hpp"

namespace vh::test {
namespace {

using app::Json;
using Files = std::map<std::string, std::string>; // path below the game folder -> content

const Files players = {{"ui.xml", "<mine/>"}, {"Hud-2.qvz", "my hud 2"}, {"notes.txt", "my notes"}};

class HiddenOriginalsTest : public ModsFixture {
  protected:
    stdfs::path install = tmp.path() / "data" / "Shared";

    void SetUp() override {
        ModsFixture::SetUp();
        point_profiles_at(install);
    }
    void point_profiles_at(const stdfs::path& folder) {
        install = folder;
        state.inner().settings.profile_locations["latest"] = folder.string();
        state.inner().settings.profile_locations["beta"] = folder.string();
    }
    stdfs::path game() const { return install / "game"; }
    stdfs::path launcher() const { return state.inner().launcher_dir; }
    stdfs::path ledger_file(const stdfs::path& folder) const {
        struct stat st {};
        EXPECT_EQ(::stat(folder.c_str(), &st), 0);
        char key[48];
        std::snprintf(key, sizeof key, "%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
        return launcher() / "ledgers" / (std::string(key) + ".ledger");
    }
    Files game_files() const {
        Files out;
        std::error_code ec;
        for (auto it = stdfs::recursive_directory_iterator(game(), ec);
             !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file()) out[it->path().lexically_relative(game()).string()] = get(it->path());
        return out;
    }
    // What a command told beside its answer ("" for nothing).
    static std::string notice_of(const Json& answer) {
        return answer.is_object() ? answer.value("notice", "") : std::string();
    }

    // A way the record of the hidden files is lost.
    struct Start {
        const char* what;
        std::function<void()> lose_the_record;
        // The names a mod's copy stands on, unknown to the ledger, when the first
        // command tells of the hidden file (a copy found in the folder as it was when
        // the ledger began is taken out by switching its mod off); and once every mod
        // is switched off and removed.
        std::set<std::string> taken, taken_at_end;
    };
    std::unique_ptr<ScratchMount> disk;
    stdfs::path backup = tmp.path() / "backup";
    std::vector<Start> starts() {
        return {
            {"the install folder moved to another file system",
             [this] {
                 disk = std::make_unique<ScratchMount>(tmp.path() / "disk", 4 << 20);
                 ASSERT_TRUE(disk->ok()) << disk->error();
                 ASSERT_EQ(
                     run_in(install.parent_path(), "cp -a Shared '" + disk->path().string() + "/Shared'"), 0);
                 stdfs::remove_all(install);
                 point_profiles_at(disk->path() / "Shared");
             },
             {"Hud-2.qvz"},
             {}},
            {"the launcher folder restored from a backup older than the mods",
             [this] {
                 stdfs::remove_all(launcher());
                 ASSERT_EQ(run_in(tmp.path(), "cp -a backup '" + launcher().string() + "'"), 0);
             },
             {"ui.xml", "Hud-2.qvz"},
             {"ui.xml", "Hud-2.qvz"}},
            {"another folder's ledger copied over this one's, then moved away as advised",
             [this] {
                 auto other = tmp.path() / "data" / "Other";
                 put(other / "game" / "x.cfg", "another game");
                 ASSERT_TRUE(ledger::Ledger::open(launcher(), other));
                 auto mine = ledger_file(install);
                 stdfs::copy_file(ledger_file(other), mine, stdfs::copy_options::overwrite_existing);
                 auto refused = call("disable_mod", args("a"));
                 ASSERT_FALSE(refused);
                 auto advice = "Move `" + mine.string() + "` elsewhere";
                 ASSERT_NE(refused.error().find(advice), std::string::npos) << refused.error();
                 stdfs::rename(mine, mine.string() + ".moved");
             },
             {"Hud-2.qvz"},
             {}},
            {"every line after the header cut",
             [this] {
                 auto file = ledger_file(install);
                 auto text = get(file);
                 write_text(file, text.substr(0, text.find('\n') + 1));
             },
             {"ui.xml", "Hud-2.qvz"},
             {"ui.xml", "Hud-2.qvz"}},
        };
    }

    // The player's files hidden under two mods' copies, and the record of that lost as
    // `start` says. Answers where each of the player's hidden files is (content -> name).
    std::map<std::string, std::string> hide_and_lose(const Start& start) {
        disk.reset();
        point_profiles_at(tmp.path() / "data" / "Shared");
        stdfs::remove_all(tmp.path() / "data");
        stdfs::remove_all(backup);
        stdfs::create_directories(state.inner().temp_dir);
        for (const auto& [name, content] : players)
            put(game() / name, content);
        put(mod_dir("a") / "ui.xml", "<a/>");
        put(mod_dir("b") / "Hud.qvz", "b's hud");
        // The folder's ledger begins before the mods come; the backup is taken then.
        EXPECT_TRUE(call("disable_mod", args("a")));
        EXPECT_EQ(run_in(tmp.path(), "cp -a '" + launcher().string() + "' backup"), 0);
        EXPECT_TRUE(call("enable_mod", args("a", {{"loadOrder", 1u}})));
        EXPECT_TRUE(call("enable_mod", args("b", {{"loadOrder", 2u}})));
        // The player's files wait under hidden names; which ones is for the answers to say.
        std::map<std::string, std::string> hidden;
        for (const auto& [name, content] : game_files())
            if (name.starts_with(".")) hidden[content] = name;
        EXPECT_EQ(hidden.size(), 2u);
        EXPECT_TRUE(hidden.contains("<mine/>") && hidden.contains("my hud 2"));
        start.lose_the_record();
        return hidden;
    }
};

// The hidden files of the player's and the names they stood for (below the game folder).
const std::vector<std::pair<std::string, std::string>> hidden_players = {{"<mine/>", "ui.xml"},
                                                                         {"my hud 2", "Hud-2.qvz"}};

TEST_F(HiddenOriginalsTest, AHiddenOriginalWithoutARecordIsNamedOnceAndKept) {
    for (const auto& start : starts()) {
        SCOPED_TRACE(start.what);
        auto hidden = hide_and_lose(start);
        if (HasFailure()) return;
        std::string told;
        for (const char* command : {"disable_mod", "uninstall_mod"}) {
            for (const char* mod : {"a", "b"}) {
                auto r = call(command, args(mod));
                ASSERT_TRUE(r) << command << " " << mod << ": " << r.error();
                told += notice_of(*r) + "\n";
            }
        }
        for (const auto& [content, name] : hidden_players) {
            const auto& at = hidden[content];
            const std::string named = "'" + at + "' in the game folder may be your '" + name + "'";
            auto first = told.find(named);
            EXPECT_NE(first, std::string::npos) << told;
            EXPECT_EQ(told.find(named, first + 1), std::string::npos) << "told more than once:\n" << told;
            const std::string advice = start.taken.contains(name)
                                           ? "'" + name +
                                                 "' is taken by another file now: move that file "
                                                 "elsewhere first if you want yours back."
                                           : "Rename it to '" + name + "' if you want it back.";
            EXPECT_NE(told.find(named +
                                ", set aside to make room for another file: the launcher has no "
                                "record of it, so it was left as it is. " +
                                advice),
                      std::string::npos)
                << told;
            // Its bytes are where the answer says, as they were.
            EXPECT_EQ(game_files()[at], content);
        }
        EXPECT_EQ(game_files()["notes.txt"], "my notes");
        // Told once: the next commands have nothing more to say of them.
        for (const char* mod : {"a", "b"}) {
            auto again = call("disable_mod", args(mod));
            ASSERT_TRUE(again) << again.error();
            EXPECT_EQ(*again, Json(nullptr)) << again->dump();
        }
    }
}

// The first command after the record was lost finds the hidden files and is killed
// before its answer reaches the page (before any of its changes, or after its answer
// went but before it noted that): the commands that follow name them again, until
// one has answered. Whatever happens, the game's uninstall names each one every time,
// with whether a file the launcher cannot tell stands on its name.
TEST_F(HiddenOriginalsTest, AHiddenOriginalToldByAnAnswerThatNeverArrivedIsToldAgain) {
    for (const auto& start : starts()) {
        SCOPED_TRACE(start.what);
        int kills = 0;
        for (int n = 1; n < 60; ++n) {
            SCOPED_TRACE("killed before change " + std::to_string(n));
            auto hidden = hide_and_lose(start);
            if (HasFailure()) return;
            put(install / "vornhold2", "the game"); // an install the uninstall can tell for the game's
            // The command runs in a child, as the launcher would, and is killed there.
            bool killed = kill_before_act(
                [&] {
                    auto r = call_on_own_runtime(host, state, "disable_mod", args("a"));
                    if (!r) throw std::runtime_error(r.error());
                },
                n);
            std::string told;
            for (const char* command : {"disable_mod", "uninstall_mod"}) {
                for (const char* mod : {"a", "b"}) {
                    auto r = call(command, args(mod));
                    ASSERT_TRUE(r) << command << " " << mod << ": " << r.error();
                    told += notice_of(*r) + "\n";
                }
            }
            for (int round = 0; round < 2; ++round) {
                auto removed = call("uninstall", {{"appName", "Vornhold 2"},
                                                  {"profile", "latest"},
                                                  {"manifestUrl", "http://127.0.0.1:1/manifest.json"}});
                ASSERT_TRUE(removed) << removed.error();
                ASSERT_TRUE(removed->is_object()) << removed->dump();
                std::map<std::string, Json> by_path;
                for (const auto& [content, name] : hidden_players)
                    by_path["game/" + hidden[content]] = {{"path", "game/" + hidden[content]},
                                                          {"name", "game/" + name},
                                                          {"taken", start.taken_at_end.contains(name)}};
                Json set_aside = Json::array();
                for (const auto& [path, item] : by_path)
                    set_aside.push_back(item);
                EXPECT_EQ((*removed)["setAside"], set_aside) << "uninstall " << round;
            }
            for (const auto& [content, name] : hidden_players) {
                const auto& at = hidden[content];
                const std::string named = "'" + at + "' in the game folder may be your '" + name + "'";
                // Unless the child's answer was whole and noted, a later answer names it.
                EXPECT_EQ(told.find(named) != std::string::npos, killed) << told;
                EXPECT_EQ(game_files()[at], content);
            }
            if (!killed) break;
            ++kills;
        }
        EXPECT_GE(kills, 4);
    }
}

} // namespace
} // namespace vh::test
