// The files a folder held when its ledger first met it: only those, as they were
// then, may be told for the game's or a mod's by their bytes, and only in a folder
// whose history the ledger does not know.
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/hash.hpp"
#include "ledger_fixture.hpp"

namespace vh::test {
namespace {

using ledger::Ledger;
using Json = nlohmann::json;

class LedgerFoundTest : public LedgerFixture {};

// For a folder whose history the ledger does not know, equal bytes may identify a
// copy to remove; never a hidden file, a file it names, a file through a link, the
// original itself, or anything once the ledger knows the whole history.
TEST_F(LedgerFoundTest, EqualBytesIdentifyACopyOnlyInAFolderWithUnknownHistory) {
    lay({{"game/ui.xml", "mod ui"},
         {"game/.ui.xml.aside-0badcafe", "mod ui"},
         {"game/other.xml", "different"},
         {"game/named.xml", "mod ui"},
         {"linked/ui.xml", "mod ui"}});
    stdfs::create_symlink(root() / "linked", root() / "game" / "maps");
    auto original = mod_file("ui.xml", "mod ui");
    stdfs::create_hard_link(original, root() / "game" / "hardlink.xml");
    auto l = open();
    ASSERT_FALSE(l.knows_whole_history());
    {
        auto tx = l.begin("enable_mod");
        ASSERT_TRUE(tx.adopt("game/named.xml", mod("z", "named.xml")));
        ASSERT_TRUE(tx.commit());
    }
    struct Case {
        std::string rel;
        bool copy;
    };
    for (const auto& c :
         {Case{"game/ui.xml", true}, Case{"game/.ui.xml.aside-0badcafe", false},
          Case{"game/other.xml", false}, Case{"game/named.xml", false}, Case{"game/maps/ui.xml", false},
          Case{"game/hardlink.xml", false}, Case{"game/missing.xml", false}}) {
        SCOPED_TRACE(c.rel);
        EXPECT_EQ(l.unrecorded_copy(c.rel, original), c.copy);
        EXPECT_EQ(l.release_bytes(c.rel, hash::sha256_hex("mod ui")), c.copy || c.rel == "game/hardlink.xml");
    }
    EXPECT_FALSE(l.unrecorded_copy("game/ui.xml", source() / "gone.xml"));

    // A folder the launcher made itself: every file it did not record is the player's.
    auto fresh = Ledger::open(launcher(), tmp.path() / "fresh", Ledger::Missing::Create).value();
    put(tmp.path() / "fresh/ui.xml", "mod ui");
    EXPECT_TRUE(fresh.knows_whole_history());
    EXPECT_FALSE(fresh.unrecorded_copy("ui.xml", original));
    EXPECT_FALSE(fresh.release_bytes("ui.xml", hash::sha256_hex("mod ui")));
}

// "History unknown" is what the folder held when the ledger first met it, as it
// was then: a file that appeared later, replaced one, or changed (a hard link to it
// made since, its bytes written and written back) is the player's for good, whatever
// its bytes. The found file keeps that standing when the ledger itself moves it.
TEST_F(LedgerFoundTest, OnlyFilesFoundAsTheyWereMayBeToldByTheirBytes) {
    const std::string bytes = "release bytes";
    const auto sha = hash::sha256_hex(bytes);
    lay({{"kept.dat", bytes},
         {"replaced.dat", bytes},
         {"linked.dat", bytes},
         {"rewritten.dat", bytes},
         {"moved.dat", bytes},
         {"out-and-back.dat", bytes},
         {"touched-then-moved.dat", bytes}});
    auto l = open();
    ASSERT_FALSE(l.knows_whole_history());

    put(root() / "later.dat", bytes);
    {
        put(root() / "replaced.dat.new", bytes);
        stdfs::rename(root() / "replaced.dat.new", root() / "replaced.dat");
    }
    stdfs::create_hard_link(root() / "linked.dat", tmp.path() / "players-link");
    {
        set_mtime(root() / "rewritten.dat", -3600);
        put(root() / "rewritten.dat", bytes);
    }
    // Its status changed (its times set back by hand, say), then moved by the launcher
    // and back: the move does not make it as found again.
    ::chmod((root() / "touched-then-moved.dat").c_str(), 0600);
    for (const auto* rel : {"moved.dat", "touched-then-moved.dat"}) {
        // Set aside by the launcher and brought back: still the file found.
        auto tx = l.begin("enable_mod");
        ASSERT_TRUE(tx.set_aside(rel));
        tx.put_back(rel);
        ASSERT_TRUE(tx.commit());
    }
    {
        // Moved to a visible name by a change that then failed: back at its name, still
        // the file found.
        auto tx = l.begin("patch");
        ASSERT_TRUE(tx.move_out("out-and-back.dat"));
        tx.rollback();
    }
    struct Case {
        std::string rel;
        bool found;
    };
    for (const auto& c : {Case{"kept.dat", true}, Case{"moved.dat", true}, Case{"out-and-back.dat", true},
                          Case{"later.dat", false}, Case{"replaced.dat", false}, Case{"linked.dat", false},
                          Case{"rewritten.dat", false}, Case{"touched-then-moved.dat", false}}) {
        SCOPED_TRACE(c.rel);
        EXPECT_EQ(l.found_as_it_was(c.rel), c.found);
        EXPECT_EQ(l.release_bytes(c.rel, sha), c.found);
    }
    // The same after the ledger is read again, and after its file is rewritten whole.
    churn_until_rewritten(l);
    EXPECT_TRUE(l.release_bytes("kept.dat", sha));
    EXPECT_TRUE(l.release_bytes("out-and-back.dat", sha));
    EXPECT_FALSE(l.release_bytes("later.dat", sha));
    EXPECT_FALSE(l.release_bytes("touched-then-moved.dat", sha));

    // Taken by the launcher and given back undone, it is still as found; removed,
    // and a file of the same bytes put there, that one is the player's.
    {
        auto tx = l.begin("uninstall");
        ASSERT_TRUE(tx.adopt("kept.dat", ledger::Meta::install(), sha));
        ASSERT_TRUE(tx.set_aside("kept.dat"));
        tx.rollback();
    }
    EXPECT_TRUE(l.release_bytes("kept.dat", sha));
    {
        auto tx = l.begin("uninstall");
        ASSERT_TRUE(tx.adopt("kept.dat", ledger::Meta::install(), sha));
        tx.remove("kept.dat");
        ASSERT_TRUE(tx.commit());
    }
    put(root() / "kept.dat", bytes);
    EXPECT_FALSE(l.release_bytes("kept.dat", sha));
}

// A ledger begun by an earlier launcher that did not note what it found: the files
// born before that ledger began count as found, none born after.
TEST_F(LedgerFoundTest, ALedgerThatNotedNothingFoundCountsOnlyFilesOlderThanItself) {
    const std::string bytes = "release bytes";
    lay({{"old.dat", bytes}});
    { auto l = open(); }
    auto file = ledger_file();
    // Its header as the earlier launcher wrote it, with nothing found.
    auto text = read_text(file);
    auto first = text.find('\n');
    auto header = Json::parse(text.substr(0, first));
    header.erase("found");
    std::string kept;
    for (std::size_t at = first + 1; at < text.size();) {
        auto end = text.find('\n', at);
        auto line = text.substr(at, end - at);
        if (line.find("\"found\"") == std::string::npos) kept += line + "\n";
        at = end + 1;
    }
    write_text(file, header.dump() + "\n" + kept);
    put(root() / "new.dat", bytes);

    auto l = open();
    EXPECT_TRUE(l.release_bytes("old.dat", hash::sha256_hex(bytes)));
    EXPECT_FALSE(l.release_bytes("new.dat", hash::sha256_hex(bytes)));
    EXPECT_NE(read_text(file).find("\"found\":true"), std::string::npos); // noted once, for good
}

} // namespace
} // namespace vh::test
