// Files under the launcher's set-aside names that no line of the ledger explains
// are named, with the name each stood for, until an answer that names them was
// handed over; and left exactly as they are.
#include <unistd.h>

#include "ledger_fixture.hpp"

namespace vh::test {
namespace {

using ledger::Ledger;

using Strays = std::vector<std::pair<std::string, std::string>>; // (hidden name, name it stood for)

Strays strays_of(Ledger& l, const std::vector<std::string>& folders) {
    Strays out;
    for (const auto& s : l.reveal_strays(folders))
        out.emplace_back(s.path, s.home);
    return out;
}

// As a command does once the answer that named them was handed over.
Strays told(Ledger& l, const std::vector<std::string>& folders) {
    auto out = strays_of(l, folders);
    std::vector<std::string> paths;
    for (const auto& [path, home] : out)
        paths.push_back(path);
    l.mark_told(paths);
    return out;
}

TEST_F(LedgerFixture, OnlyUnexplainedSetAsideNamesInTheFoldersAskedForAreStrays) {
    lay({{"game/.ui.xml.aside-0123abcd", "player: ui"},
         {"game/..hidden.cfg.aside-9f", "player: a hidden file"},
         {"game/maps/.arena.map.aside-00ff", "player: arena"},
         {"game/.ui.xml.aside-nothex00", "not the launcher's form"},
         {"game/.ui.xml.aside-", "no digits"},
         {"game/.aside-0123", "no name"},
         {"game/...aside-0123", "a name that is no name"},
         {"game/.Hud-2.qvz.part-12", "a temporary's form"},
         {"game/ui.xml.aside-0123", "not hidden"},
         {"game/.set.xml.aside-abcd/inside.txt", "a folder of that form"},
         {"data/.pak0.dat.aside-0123abcd", "a folder not asked for"},
         {"game/hud.qvz", "the player's"}});
    ASSERT_EQ(::symlink("hud.qvz", (root() / "game/.link.qvz.aside-0a").c_str()), 0);
    const auto before = tree();
    auto l = open(Ledger::Missing::Fail);
    // One the ledger set aside itself is explained.
    {
        auto tx = l.begin("enable_mod");
        ASSERT_TRUE(tx.set_aside("game/hud.qvz"));
        ASSERT_TRUE(tx.place("game/hud.qvz", {.bytes = "mod: hud"}, mod("a", "hud.qvz")));
        ASSERT_TRUE(tx.commit());
    }
    const Strays all = {{"game/..hidden.cfg.aside-9f", "game/.hidden.cfg"},
                        {"game/.link.qvz.aside-0a", "game/link.qvz"},
                        {"game/.ui.xml.aside-0123abcd", "game/ui.xml"},
                        {"game/maps/.arena.map.aside-00ff", "game/maps/arena.map"}};
    EXPECT_EQ(strays_of(l, {"game", "game/maps", "game/maps", "../outside"}), all);
    EXPECT_EQ(strays_of(l, {"game", "game/maps"}), all); // no answer has told them yet
    EXPECT_EQ(told(l, {"game", "game/maps"}), all);
    EXPECT_TRUE(strays_of(l, {"game", "game/maps"}).empty());
    auto now = tree();
    now.erase("game/hud.qvz");
    std::erase_if(now, [](const auto& f) { return f.first.starts_with("game/.hud.qvz.aside-"); });
    auto was = before;
    was.erase("game/hud.qvz");
    EXPECT_EQ(now, was); // nothing moved, nothing removed
}

// The record that a stray was told of outlives the holder and any rewrite of the
// ledger; it goes with the file: what comes under that name later is told anew.
TEST_F(LedgerFixture, AStrayIsToldOnceUntilItsFileGoes) {
    lay({{"game/.ui.xml.aside-0123abcd", "player: ui"}, {"game/ui.xml", "mod: ui"}});
    const Strays ui = {{"game/.ui.xml.aside-0123abcd", "game/ui.xml"}};
    {
        auto l = open();
        EXPECT_EQ(told(l, {"game"}), ui);
    }
    const auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(ledger_file().c_str(), &st), 0);
        return st.st_ino;
    };
    const auto written = inode();
    {
        auto l = open();
        EXPECT_TRUE(strays_of(l, {"game"}).empty());
        for (int i = 0; i < 400; ++i) { // enough lines for the ledger to be written anew
            auto tx = l.begin("churn");
            ASSERT_TRUE(tx.place("churn.dat", {.bytes = "c", .flush = false}, mod("c", "churn.dat")));
            tx.remove("churn.dat");
            ASSERT_TRUE(tx.commit());
        }
    }
    ASSERT_NE(inode(), written);
    {
        auto l = open();
        EXPECT_TRUE(strays_of(l, {"game"}).empty());
        EXPECT_EQ(tree()["game/.ui.xml.aside-0123abcd"], "player: ui");
    }
    // The player takes it back by hand, and later puts another file under that name.
    stdfs::remove(root() / "game/ui.xml");
    stdfs::rename(root() / "game/.ui.xml.aside-0123abcd", root() / "game/ui.xml");
    {
        auto l = open();
        EXPECT_TRUE(strays_of(l, {"game"}).empty());
    }
    put(root() / "game/.ui.xml.aside-0123abcd", "another file");
    auto l = open();
    EXPECT_EQ(strays_of(l, {"game"}), ui);
}

} // namespace
} // namespace vh::test
