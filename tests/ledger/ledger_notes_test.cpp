// Files a transaction moved to a visible name are noted for the player to hear of:
// kept through any rewrite of the ledger, told only once marked so, forgotten once
// the file leaves that name, and never noted where the move was undone (rolled back,
// or killed before its transaction committed).
#include <tuple>

#include "ledger_fixture.hpp"
#include "support/kill_child.hpp"

namespace vh::test {
namespace {

using ledger::Ledger;
using ledger::MovedBecause;
using Which = Ledger::Which;
using Moved = std::vector<std::tuple<std::string, std::string, MovedBecause, bool>>; // path, now, why, told

Moved moved_of(Ledger& l, Which which) {
    Moved out;
    for (const auto& m : l.moved_out(which))
        out.emplace_back(m.path, m.now, m.why, m.told);
    return out;
}

// As a repair does: the file at `rel` goes to a visible name and the release's takes its place.
void repair(Ledger& l, const std::string& rel, MovedBecause why) {
    auto tx = l.begin("patch");
    ASSERT_TRUE(tx.move_out(rel, why));
    ASSERT_TRUE(tx.place(rel, {.bytes = "release: " + rel}, ledger::Meta::patch()));
    ASSERT_TRUE(tx.commit());
}

TEST_F(LedgerFixture, AFileMovedToAVisibleNameIsNotedUntilToldAndWhileItIsThere) {
    lay({{"data/pak0.dat", "older launcher's or player's pak"}, {"notes.txt", "player: notes"}});
    {
        auto l = open();
        auto tx = l.begin("install");
        ASSERT_TRUE(tx.place("game/base.cfg", {.bytes = "release: cfg"}, ledger::Meta::install()));
        ASSERT_TRUE(tx.commit());
    }
    write_text(root() / "game/base.cfg", "the player's edit"); // the same file, changed in place
    {
        auto l = open();
        repair(l, "data/pak0.dat", MovedBecause::Older);
        repair(l, "game/base.cfg", MovedBecause::Changed);
        // Taken back by a rollback: nothing moved, nothing to tell.
        auto tx = l.begin("patch");
        ASSERT_TRUE(tx.move_out("notes.txt"));
        tx.rollback();
    }
    EXPECT_EQ(tree()["notes.txt"], "player: notes");
    const Moved untold = {{"data/pak0.dat", "data/pak0.dat.changed", MovedBecause::Older, false},
                          {"game/base.cfg", "game/base.cfg.changed", MovedBecause::Changed, false}};
    {
        auto l = open();
        EXPECT_EQ(moved_of(l, Which::Untold), untold);
        EXPECT_EQ(moved_of(l, Which::Untold), untold); // asking is not telling
        l.mark_told({"data/pak0.dat.changed"});
    }
    const Moved one_told = {{"data/pak0.dat", "data/pak0.dat.changed", MovedBecause::Older, true},
                            {"game/base.cfg", "game/base.cfg.changed", MovedBecause::Changed, false}};
    // A told mark the ledger cannot read tells nothing: the file is told again.
    auto lines = ledger_lines();
    std::string written;
    for (const auto& line : lines)
        written += (line.starts_with(R"({"told":)") ? line.substr(0, line.size() - 4) : line) + "\n";
    write_text(ledger_file(), written);
    {
        auto l = open();
        EXPECT_EQ(moved_of(l, Which::All), untold);
        l.mark_told({"data/pak0.dat.changed"});
    }
    {
        auto l = open();
        EXPECT_EQ(moved_of(l, Which::All), one_told);
        for (int i = 0; i < 400; ++i) { // enough lines for the ledger to be written anew
            auto tx = l.begin("churn");
            ASSERT_TRUE(tx.place("churn.dat", {.bytes = "c", .flush = false}, mod("c", "churn.dat")));
            tx.remove("churn.dat");
            ASSERT_TRUE(tx.commit());
        }
    }
    for (const auto& line : ledger_lines())
        EXPECT_NE(line, R"({"told":"data/pak0.dat.changed"})") << "not written anew";
    {
        auto l = open();
        EXPECT_EQ(moved_of(l, Which::All), one_told);
        EXPECT_EQ(moved_of(l, Which::Untold), Moved{one_told[1]});
    }
    EXPECT_EQ(tree()["data/pak0.dat.changed"], "older launcher's or player's pak");
    EXPECT_EQ(tree()["game/base.cfg.changed"], "the player's edit");
    // The player takes one elsewhere and puts another file under that name: nothing
    // of the launcher's to tell any more.
    stdfs::rename(root() / "game/base.cfg.changed", root() / "my.cfg");
    write_text(root() / "game/base.cfg.changed", "another file");
    {
        auto l = open();
        EXPECT_EQ(moved_of(l, Which::All), Moved{one_told[0]});
    }
    stdfs::remove(root() / "data/pak0.dat.changed");
    auto l = open();
    EXPECT_EQ(moved_of(l, Which::All), Moved{});
}

// Killed anywhere in a repair, the player's file is at its own name (the transaction
// was undone: nothing to tell), or under the visible name with the move noted untold.
TEST_F(LedgerFixture, AKilledRepairNotesTheMovedFileOnlyWhereTheMoveStands) {
    int kills = 0, noted = 0;
    for (int n = 1; n < 40; ++n) {
        SCOPED_TRACE("killed before change " + std::to_string(n));
        stdfs::remove_all(root());
        stdfs::remove_all(launcher() / "ledgers");
        lay({{"data/pak0.dat", "player: pak"}});
        {
            auto l = open();
            auto tx = l.begin("install");
            ASSERT_TRUE(tx.place("data/old.dat", {.bytes = "release 1's file"}, ledger::Meta::install()));
            ASSERT_TRUE(tx.commit());
        }
        bool killed = kill_before_act(
            [&] {
                auto l = open();
                auto tx = l.begin("patch");
                if (!tx.move_out("data/pak0.dat", MovedBecause::Older)) throw std::runtime_error("move out");
                if (!tx.place("data/pak0.dat", {.bytes = "release: pak"}, ledger::Meta::patch()))
                    throw std::runtime_error("place");
                tx.remove("data/old.dat"); // done once committed
                if (!tx.commit()) throw std::runtime_error("commit");
            },
            n);
        auto l = open();
        auto files = tree();
        if (files.contains("data/pak0.dat.changed")) {
            ++noted;
            EXPECT_EQ(files["data/pak0.dat.changed"], "player: pak");
            EXPECT_EQ(moved_of(l, Which::Untold),
                      (Moved{{"data/pak0.dat", "data/pak0.dat.changed", MovedBecause::Older, false}}));
        } else {
            EXPECT_EQ(files, (Tree{{"data/pak0.dat", "player: pak"}, {"data/old.dat", "release 1's file"}}));
            EXPECT_EQ(moved_of(l, Which::All), Moved{});
        }
        if (!killed) break;
        ++kills;
    }
    EXPECT_GE(kills, 3);
    EXPECT_GE(noted, 2) << "a kill after the commit, and the run that completed";
}

} // namespace
} // namespace vh::test
