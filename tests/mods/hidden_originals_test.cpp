// The player's files set aside under mods' copies, after the record of that is gone:
// the folder moved to another file system, the launcher folder restored from an
// older backup, another folder's ledger copied over this one's and moved away as
// the launcher advises, every line after the header cut. Switching the mods off
// and removing them never leaves such a file hidden without a word: the answers
// name each one and the name it stood for, once, and its bytes are still there.
#include <memory>

#include <sys/stat.h>

#include "ledger/ledger.hpp"
#include "mods_fixture.hpp"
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
};

TEST_F(HiddenOriginalsTest, AHiddenOriginalWithoutARecordIsNamedOnceAndKept) {
    struct Start {
        const char* what;
        std::function<void()> lose_the_record;
    };
    std::unique_ptr<ScratchMount> disk;
    stdfs::path backup = tmp.path() / "backup";
    const std::vector<Start> starts = {
        {"the install folder moved to another file system",
         [&] {
             disk = std::make_unique<ScratchMount>(tmp.path() / "disk", 4 << 20);
             ASSERT_TRUE(disk->ok()) << disk->error();
             ASSERT_EQ(run_in(install.parent_path(), "cp -a Shared '" + disk->path().string() + "/Shared'"),
                       0);
             stdfs::remove_all(install);
             point_profiles_at(disk->path() / "Shared");
         }},
        {"the launcher folder restored from a backup older than the mods",
         [&] {
             stdfs::remove_all(launcher());
             ASSERT_EQ(run_in(tmp.path(), "cp -a backup '" + launcher().string() + "'"), 0);
         }},
        {"another folder's ledger copied over this one's, then moved away as advised",
         [&] {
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
         }},
        {"every line after the header cut",
         [&] {
             auto file = ledger_file(install);
             auto text = get(file);
             write_text(file, text.substr(0, text.find('\n') + 1));
         }},
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.what);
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
        ASSERT_TRUE(call("disable_mod", args("a")));
        ASSERT_EQ(run_in(tmp.path(), "cp -a '" + launcher().string() + "' backup"), 0);
        ASSERT_TRUE(call("enable_mod", args("a", {{"loadOrder", 1u}})));
        ASSERT_TRUE(call("enable_mod", args("b", {{"loadOrder", 2u}})));
        // The player's files wait under hidden names; which ones is for the answers to say.
        std::map<std::string, std::string> hidden; // content -> hidden name
        for (const auto& [name, content] : game_files())
            if (name.starts_with(".")) hidden[content] = name;
        ASSERT_EQ(hidden.size(), 2u);
        ASSERT_TRUE(hidden.contains("<mine/>") && hidden.contains("my hud 2"));

        start.lose_the_record();
        if (HasFatalFailure()) return;
        std::string told;
        for (const char* command : {"disable_mod", "uninstall_mod"}) {
            for (const char* mod : {"a", "b"}) {
                auto r = call(command, args(mod));
                ASSERT_TRUE(r) << command << " " << mod << ": " << r.error();
                told += notice_of(*r) + "\n";
            }
        }
        for (const auto& [content, name] : {std::pair{std::string("<mine/>"), std::string("ui.xml")},
                                            std::pair{std::string("my hud 2"), std::string("Hud-2.qvz")}}) {
            const auto& at = hidden[content];
            const std::string named = "'" + at + "' in the game folder may be your '" + name + "'";
            auto first = told.find(named);
            EXPECT_NE(first, std::string::npos) << told;
            EXPECT_EQ(told.find(named, first + 1), std::string::npos) << "told more than once:\n" << told;
            EXPECT_NE(told.find("Rename it to '" + name + "'"), std::string::npos) << told;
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

} // namespace
} // namespace vh::test
