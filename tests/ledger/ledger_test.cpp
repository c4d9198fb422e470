// The ledger's acts and questions on real files: only what it names, still as
// placed, is the launcher's; what a copy replaced comes back; a transaction that
// does not commit leaves the folder as it found it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/hash.hpp"
#include "ledger_fixture.hpp"

namespace vh::test {
namespace {

using ledger::Ledger;
using ledger::Origin;
using ledger::Refusal;

// Small files are copied through one buffer, large ones by the kernel while a
// second thread hashes the copy; either way the hash is that of the bytes placed.
TEST_F(LedgerFixture, PlacingCopiesUnderATemporaryAndRecordsTheBytesItHashedOnTheWay) {
    lay({{"game/readme.txt", "player"}});
    auto l = open();
    Tree want = {{"game/readme.txt", "player"}};
    std::mt19937 random(7);
    for (std::size_t size :
         {std::size_t{0}, std::size_t{5}, (std::size_t{3} << 20) + 1, (std::size_t{9} << 20) + 123}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (auto& c : bytes)
            c = static_cast<char>(random());
        auto rel = "game/file-" + std::to_string(size) + ".qvz";
        auto tx = l.begin("enable_mod");
        auto id = tx.place(rel, {.file = mod_file("src.qvz", bytes)}, mod("hud", "src.qvz"));
        ASSERT_TRUE(id) << id.error().text;
        EXPECT_EQ(id->sha256, hash::sha256_hex(bytes));
        EXPECT_EQ(id->size, bytes.size());
        ASSERT_TRUE(tx.commit());
        want[rel] = bytes;
        const auto* e = l.launchers(rel);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->origin, Origin::Mod);
        EXPECT_EQ(e->mod, "hud");
        EXPECT_EQ(e->source, "src.qvz");
    }
    EXPECT_EQ(want, tree()); // no temporary left
    EXPECT_EQ(l.launchers("game/readme.txt"), nullptr);
}

// Every way an act could write where it must not is refused before anything changes.
TEST_F(LedgerFixture, ActsRefuseTakenNamesLinksOnTheWayAndTheLaunchersOwnRecords) {
    lay({{"game/ui.xml", "player ui"}, {"elsewhere/keep.map", "player map"}});
    stdfs::create_directories(root() / "game");
    stdfs::create_symlink(root() / "elsewhere", root() / "game" / "maps");
    auto src = mod_file("m.map", "mod map");
    auto l = open();
    auto key = l.file().filename().string();

    struct Case {
        std::string rel;
        std::error_code want;
    };
    const std::vector<Case> cases = {
        {"game/ui.xml", make_error_code(Refusal::Occupied)},
        {"game/maps/m.map", make_error_code(Refusal::ThroughLink)},
        {"game/ui.xml/inner", make_error_code(Refusal::ThroughLink)},
        {"../outside.txt", make_error_code(Refusal::BadPath)},
        {"/abs.txt", make_error_code(Refusal::BadPath)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        auto tx = l.begin("enable_map");
        auto r = tx.place(c.rel, {.file = src}, mod("m", "m.map"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().error, c.want) << r.error().text;
    }
    EXPECT_EQ((Tree{{"elsewhere/keep.map", "player map"},
                    {"game/maps", "-> " + (root() / "elsewhere").string()},
                    {"game/ui.xml", "player ui"}}),
              tree());

    // An install folder that holds the launcher folder: its ledger can never be named.
    auto outer = Ledger::open(launcher(), tmp.path());
    ASSERT_TRUE(outer) << outer.error().text;
    auto tx = outer->begin("uninstall");
    auto r = tx.set_aside("launcher/ledgers/" + key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error, make_error_code(Refusal::LedgerItself));
    auto adopt = tx.place("launcher/ledgers/" + key + "2", {.bytes = "x"}, ledger::Meta::install());
    EXPECT_FALSE(adopt);
}

// The folders one transaction opened are kept for the next, but a folder moved away
// and replaced in between (by a link, or by a folder of the same name) is not the
// one kept: nothing is written through the link, nor into the folder moved away.
TEST_F(LedgerFixture, AFolderReplacedBetweenTransactionsIsWalkedToAfresh) {
    auto l = open(Ledger::Missing::Create);
    auto place = [&](const std::string& rel) {
        auto tx = l.begin("enable_map");
        auto r = tx.place(rel, {.bytes = rel}, mod("m", "m.map"));
        if (!r) return r.error().error;
        EXPECT_TRUE(tx.commit());
        return std::error_code{};
    };
    ASSERT_EQ(place("game/maps/a.map"), std::error_code{});

    stdfs::rename(root() / "game/maps", root() / "moved-maps");
    stdfs::create_directories(tmp.path() / "elsewhere");
    stdfs::create_symlink(tmp.path() / "elsewhere", root() / "game/maps");
    EXPECT_EQ(place("game/maps/b.map"), make_error_code(Refusal::ThroughLink));
    EXPECT_TRUE(stdfs::is_empty(tmp.path() / "elsewhere"));

    stdfs::remove(root() / "game/maps");
    stdfs::create_directories(root() / "game/maps");
    ASSERT_EQ(place("game/maps/c.map"), std::error_code{});
    EXPECT_EQ(read_text(root() / "game/maps/c.map"), "game/maps/c.map");
    EXPECT_FALSE(stdfs::exists(root() / "moved-maps/c.map"));
}

TEST_F(LedgerFixture, WhatACopyReplacedComesBackWhenTheCopyGoes) {
    lay({{"game/ui.xml", "player ui"}});
    auto l = open();
    {
        auto tx = l.begin("enable_mod");
        auto hidden = tx.set_aside("game/ui.xml");
        ASSERT_TRUE(hidden) << hidden.error().text;
        EXPECT_TRUE(hidden->starts_with("game/.ui.xml.aside-")) << *hidden;
        ASSERT_TRUE(tx.place("game/ui.xml", {.file = mod_file("ui.xml", "mod ui")}, mod("a", "ui.xml")));
        ASSERT_TRUE(tx.commit());
    }
    auto waiting = l.waiting_for("game/ui.xml");
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0]->origin, Origin::Player);
    EXPECT_EQ(tree().at(waiting[0]->path), "player ui");

    auto tx = l.begin("disable_mod");
    auto copy = tx.set_aside("game/ui.xml");
    ASSERT_TRUE(copy);
    tx.remove(*copy);
    tx.put_back("game/ui.xml");
    auto report = tx.commit();
    ASSERT_TRUE(report) << report.error().text;
    EXPECT_TRUE(report->clean());
    EXPECT_EQ((Tree{{"game/ui.xml", "player ui"}}), tree());
    EXPECT_TRUE(l.entries().empty());
}

// The player's file waiting aside is never removed or forgotten, whatever a
// command asks for, and comes back once nothing of the launcher's stands on its
// name (also when the player deleted the copy by hand).
TEST_F(LedgerFixture, ThePlayersFileWaitingAsideIsNeverRemovedNorLeftHidden) {
    struct Case {
        const char* what;
        bool remove_it, release_it, delete_copy_by_hand;
    };
    for (const auto& c :
         {Case{"asked to remove it", true, false, false}, Case{"asked to forget it", false, true, false},
          Case{"the copy deleted by hand", false, false, true}}) {
        SCOPED_TRACE(c.what);
        stdfs::remove_all(root());
        stdfs::remove_all(launcher());
        lay({{"game/ui.xml", "player ui"}});
        {
            auto l = open();
            auto tx = l.begin("enable_mod");
            ASSERT_TRUE(tx.set_aside("game/ui.xml"));
            ASSERT_TRUE(tx.place("game/ui.xml", {.file = mod_file("ui.xml", "mod ui")}, mod("a", "ui.xml")));
            ASSERT_TRUE(tx.commit());
        }
        if (c.delete_copy_by_hand) stdfs::remove(root() / "game/ui.xml");
        auto l = open();
        if (c.remove_it || c.release_it) {
            auto hidden = l.waiting_for("game/ui.xml").at(0)->path;
            auto tx = l.begin("disable_mod");
            if (c.remove_it) tx.remove(hidden);
            if (c.release_it) tx.release(hidden);
            auto report = tx.commit();
            ASSERT_TRUE(report);
            ASSERT_EQ(report->failed.size(), 1u);
            EXPECT_EQ(report->failed[0].error, make_error_code(Refusal::NotTheLaunchers));
            auto off = l.begin("disable_mod");
            off.remove(off.set_aside("game/ui.xml").value());
            off.put_back("game/ui.xml");
            ASSERT_TRUE(off.commit());
        }
        EXPECT_EQ((Tree{{"game/ui.xml", "player ui"}}), tree());
    }
}

// A launcher's copy released while it waits under another copy is the player's from
// then on, still recorded as waiting (also once the ledger is read again): it is
// never removed and comes back when the copy on its name goes.
TEST_F(LedgerFixture, ACopyReleasedWhileItWaitsAsideWaitsOnAsThePlayers) {
    std::string hidden;
    auto waits_as_players = [&](Ledger& l) {
        auto waiting = l.waiting_for("game/ui.xml");
        ASSERT_EQ(waiting.size(), 1u);
        EXPECT_EQ(waiting[0]->path, hidden);
        EXPECT_EQ(waiting[0]->origin, Origin::Player);
        EXPECT_EQ(waiting[0]->mod, "");
    };
    lay({{"game/notes.txt", "player notes"}});
    {
        auto l = open();
        auto tx = l.begin("enable_mod");
        ASSERT_TRUE(tx.place("game/ui.xml", {.file = mod_file("a.xml", "imported ui")}, mod("a", "ui.xml")));
        ASSERT_TRUE(tx.set_aside("game/ui.xml"));
        ASSERT_TRUE(tx.place("game/ui.xml", {.file = mod_file("b.xml", "mod b ui")}, mod("b", "ui.xml")));
        ASSERT_TRUE(tx.commit());
        hidden = l.waiting_for("game/ui.xml").at(0)->path;

        auto release = l.begin("restore_mod_filenames");
        release.release(hidden);
        release.put_back("game/ui.xml");
        auto report = release.commit();
        ASSERT_TRUE(report);
        EXPECT_TRUE(report->clean());
        waits_as_players(l);
    }
    EXPECT_EQ(
        (Tree{{"game/notes.txt", "player notes"}, {"game/ui.xml", "mod b ui"}, {hidden, "imported ui"}}),
        tree());
    auto l = open(); // read again from the ledger's file
    waits_as_players(l);
    auto tx = l.begin("disable_mod");
    tx.remove(hidden);
    tx.remove(tx.set_aside("game/ui.xml").value());
    tx.put_back("game/ui.xml");
    auto report = tx.commit();
    ASSERT_TRUE(report);
    ASSERT_EQ(report->failed.size(), 1u) << "the player's file is never the launcher's to remove";
    EXPECT_EQ(report->failed[0].error, make_error_code(Refusal::NotTheLaunchers));
    EXPECT_EQ((Tree{{"game/notes.txt", "player notes"}, {"game/ui.xml", "imported ui"}}), tree());
    EXPECT_TRUE(l.entries().empty());
}

// Where the player changed the copy, the copy is theirs now and stays; their
// original comes back beside it under a visible name, which the report states.
TEST_F(LedgerFixture, AChangedCopyStaysAndTheOriginalComesBackUnderAVisibleName) {
    lay({{"game/ui.xml", "player ui"}, {"game/ui.xml.original", "another player file"}});
    auto l = open();
    {
        auto tx = l.begin("enable_mod");
        ASSERT_TRUE(tx.set_aside("game/ui.xml"));
        ASSERT_TRUE(tx.place("game/ui.xml", {.file = mod_file("ui.xml", "mod ui")}, mod("a", "ui.xml")));
        ASSERT_TRUE(tx.commit());
    }
    put(root() / "game/ui.xml", "mod ui, edited by the player");

    auto tx = l.begin("disable_mod");
    EXPECT_EQ(l.launchers("game/ui.xml"), nullptr);
    tx.remove("game/ui.xml");
    tx.put_back("game/ui.xml");
    auto report = tx.commit();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->left, std::vector<std::string>{"game/ui.xml"});
    using Pair = std::pair<std::string, std::string>;
    EXPECT_EQ(report->restored_as, (std::vector<Pair>{{"game/ui.xml", "game/ui.xml.original-2"}}));
    EXPECT_EQ((Tree{{"game/ui.xml", "mod ui, edited by the player"},
                    {"game/ui.xml.original", "another player file"},
                    {"game/ui.xml.original-2", "player ui"}}),
              tree());
    EXPECT_TRUE(l.entries().empty());
}

// A launcher's file the player changed in place moves out to a visible name when a
// repair replaces it: it is theirs then, and never hidden. Undone, it is back where
// it was and still the launcher's file changed in place.
TEST_F(LedgerFixture, AFileMovedOutStaysInPlainSightAndComesBackWhenUndone) {
    lay({{"data/pak0.dat.changed", "an older file of the player's"}});
    auto l = open();
    {
        auto tx = l.begin("patch");
        ASSERT_TRUE(tx.place("data/pak0.dat", {.bytes = "release"}, ledger::Meta::patch()));
        ASSERT_TRUE(tx.commit());
    }
    put(root() / "data/pak0.dat", "edited by the player");
    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit);
        auto tx = l.begin("patch");
        auto out = tx.move_out("data/pak0.dat");
        ASSERT_TRUE(out) << out.error().text;
        EXPECT_EQ(*out, "data/pak0.dat.changed-2");
        EXPECT_EQ(l.at("data/pak0.dat"), nullptr);
        ASSERT_TRUE(tx.place("data/pak0.dat", {.bytes = "release"}, ledger::Meta::patch()));
        if (!commit) {
            tx.rollback();
            EXPECT_EQ((Tree{{"data/pak0.dat", "edited by the player"},
                            {"data/pak0.dat.changed", "an older file of the player's"}}),
                      tree());
            ASSERT_NE(l.at("data/pak0.dat"), nullptr);
            EXPECT_TRUE(l.same_file("data/pak0.dat"));
            EXPECT_EQ(l.launchers("data/pak0.dat"), nullptr);
            continue;
        }
        ASSERT_TRUE(tx.commit());
        EXPECT_EQ((Tree{{"data/pak0.dat", "release"},
                        {"data/pak0.dat.changed", "an older file of the player's"},
                        {"data/pak0.dat.changed-2", "edited by the player"}}),
                  tree());
        EXPECT_EQ(l.at("data/pak0.dat.changed-2"), nullptr);
    }
    // The launcher's removals leave what moved out alone.
    auto tx = l.begin("uninstall");
    tx.remove("data/pak0.dat");
    ASSERT_TRUE(tx.commit());
    EXPECT_EQ((Tree{{"data/pak0.dat.changed", "an older file of the player's"},
                    {"data/pak0.dat.changed-2", "edited by the player"}}),
              tree());
}

// The launcher hashes every copy it makes, and a file's birth time is what tells it
// from another file that got the same inode number: an entry without either (a line
// written by hand, a file system without birth times) never makes a file the
// launcher's by equal bytes.
TEST_F(LedgerFixture, AnEntryWithoutItsHashOrBirthTimeIsNeverTheLaunchersByItsBytes) {
    struct Case {
        std::string what;
        std::string origin;
        bool hashed, born, touched;
        bool launchers;
    };
    const std::vector<Case> cases = {
        {"a copy as placed", "mod", true, true, false, true},
        {"a copy whose times moved, same bytes", "mod", true, true, true, true},
        {"a copy without its hash", "mod", false, true, false, false},
        {"a copy without its birth time, times moved", "mod", true, false, true, false},
        {"a copy without its birth time, untouched", "mod", true, false, false, true},
        {"an install's file without its hash, untouched", "install", false, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stdfs::remove_all(root());
        stdfs::remove_all(launcher() / "ledgers");
        lay({{"game/player.cfg", "the player's settings"}});
        { auto l = open(); }
        if (c.touched) {
            // Written again with the same bytes: the times move.
            struct timespec back[2] = {{1, 0}, {1, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, (root() / "game/player.cfg").c_str(), back, 0), 0);
        }
        struct statx sx {};
        ASSERT_EQ(::statx(AT_FDCWD, (root() / "game/player.cfg").c_str(), 0, STATX_ALL, &sx), 0);
        auto ns = [](const statx_timestamp& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
        nlohmann::json id = {{"size", sx.stx_size},
                             {"ino", sx.stx_ino},
                             {"btime", c.born ? ns(sx.stx_btime) : 0},
                             {"mtime", c.touched ? ns(sx.stx_mtime) + 5 : ns(sx.stx_mtime)},
                             {"ctime", c.touched ? ns(sx.stx_ctime) + 5 : ns(sx.stx_ctime)}};
        if (c.hashed) id["sha256"] = hash::sha256_hex("the player's settings");
        nlohmann::json entry = {{"path", "game/player.cfg"}, {"origin", c.origin}, {"id", id}};
        if (c.origin == "mod") entry.update({{"profile", "latest"}, {"mod", "m"}, {"source", "player.cfg"}});
        std::ofstream(ledger_file(), std::ios::app) << nlohmann::json{{"entry", entry}}.dump() << "\n";
        auto l = open();
        EXPECT_EQ(l.launchers("game/player.cfg") != nullptr, c.launchers);
    }
}

// Copies of several mods under one name come off in any order; each time the one
// below comes back, and last the player's own.
TEST_F(LedgerFixture, CopiesStackedOnOneNameComeOffInAnyOrder) {
    for (const std::vector<std::string>& order :
         {std::vector<std::string>{"a", "b", "c"}, {"c", "b", "a"}, {"b", "a", "c"}, {"b", "c", "a"}}) {
        SCOPED_TRACE(order[0] + order[1] + order[2]);
        stdfs::remove_all(root());
        stdfs::remove_all(launcher());
        lay({{"game/ui.xml", "player"}});
        auto l = open();
        for (std::string id : {"a", "b", "c"}) {
            auto tx = l.begin("enable_mod");
            ASSERT_TRUE(tx.set_aside("game/ui.xml"));
            ASSERT_TRUE(
                tx.place("game/ui.xml", {.file = mod_file(id + ".xml", "mod " + id)}, mod(id, "ui.xml")));
            ASSERT_TRUE(tx.commit());
        }
        std::vector<std::string> on = {"a", "b", "c"};
        for (const auto& id : order) {
            auto tx = l.begin("disable_mod");
            for (const auto* e : l.entries()) {
                if (e->mod != id) continue;
                auto path = e->path;
                if (!e->waiting()) {
                    auto hidden = tx.set_aside(path);
                    ASSERT_TRUE(hidden);
                    path = *hidden;
                }
                tx.remove(path);
                tx.put_back("game/ui.xml");
                break;
            }
            ASSERT_TRUE(tx.commit());
            std::erase(on, id);
            std::string want = on.empty() ? "player" : "mod " + on.back();
            EXPECT_EQ(tree().at("game/ui.xml"), want);
        }
        EXPECT_EQ((Tree{{"game/ui.xml", "player"}}), tree());
    }
}

TEST_F(LedgerFixture, ATransactionThatDoesNotCommitLeavesTheFolderAsItFoundIt) {
    const Tree before = {{"game/ui.xml", "player ui"}, {"game/hud-1.qvz", "player hud"}};
    lay(before);
    auto l = open();
    {
        auto tx = l.begin("enable_mod");
        ASSERT_TRUE(tx.make_folders("game/maps/sub"));
        ASSERT_TRUE(tx.set_aside("game/ui.xml"));
        ASSERT_TRUE(tx.place("game/ui.xml", {.file = mod_file("ui.xml", "mod")}, mod("a", "ui.xml")));
        ASSERT_TRUE(tx.place("game/maps/sub/x.map", {.bytes = "map"}, mod("a", "x.map")));
        ASSERT_TRUE(tx.adopt("game/hud-1.qvz", mod("a", "hud.qvz")));
        auto half = tx.create("data/pak0.dat", ledger::Meta::install());
        ASSERT_TRUE(half);
        ASSERT_TRUE(fs::write_all(half->get(), "half of it"));
        tx.remove("game/hud-1.qvz"); // a last step: never done without a commit
        // dropped without commit
    }
    EXPECT_EQ(before, tree());
    EXPECT_FALSE(stdfs::exists(root() / "game/maps"));
    EXPECT_FALSE(stdfs::exists(root() / "data"));
    EXPECT_TRUE(l.entries().empty());
    EXPECT_EQ(l.outcome("enable_mod"), "undone");
}

// A copy is recognised without reading it while its size, inode and times hold;
// when the times moved, its bytes decide; a file whose hash was never taken is
// the launcher's only while it is untouched. The launcher's own renames keep it
// known without hashing.
TEST_F(LedgerFixture, IdentityIsCheapWhileTheFileIsUntouchedAndHashedOnlyWhenItsTimesMoved) {
    auto l = open(Ledger::Missing::Create);
    {
        auto tx = l.begin("install");
        ASSERT_TRUE(tx.place("hashed.dat", {.bytes = "bytes"}, ledger::Meta::install()));
        auto file = tx.create("unhashed.dat", ledger::Meta::install());
        ASSERT_TRUE(file);
        ASSERT_TRUE(fs::write_all(file->get(), "bytes"));
        ASSERT_TRUE(tx.landed("unhashed.dat", {}, file->get()));
        ASSERT_TRUE(tx.commit());
    }
    // Renamed away and back, set aside and put back by the launcher: each rename
    // moves the change time, which the ledger remembers.
    for (std::string rel : {"hashed.dat", "unhashed.dat"}) {
        {
            auto tx = l.begin("reorder");
            ASSERT_TRUE(tx.rename(rel, rel + ".moved"));
            ASSERT_TRUE(tx.rename(rel + ".moved", rel));
            ASSERT_TRUE(tx.commit());
            EXPECT_NE(l.launchers(rel), nullptr) << rel;
        }
        {
            auto tx = l.begin("disable_mod");
            auto hidden = tx.set_aside(rel);
            ASSERT_TRUE(hidden);
            EXPECT_NE(l.launchers(*hidden), nullptr) << *hidden;
            // dropped: it comes back
        }
        EXPECT_NE(l.launchers(rel), nullptr) << rel;
    }
    struct Case {
        const char* what;
        std::string content;
        bool hashed_holds, unhashed_holds;
    };
    for (const auto& c :
         {Case{"touched, same bytes", "bytes", true, false},
          Case{"rewritten, same size", "BYTES", false, false}, Case{"grown", "bytes+", false, false}}) {
        SCOPED_TRACE(c.what);
        for (std::string rel : {"hashed.dat", "unhashed.dat"}) {
            std::ofstream(root() / rel, std::ios::binary | std::ios::trunc) << c.content; // same inode
        }
        EXPECT_EQ(l.launchers("hashed.dat") != nullptr, c.hashed_holds);
        EXPECT_EQ(l.launchers("unhashed.dat") != nullptr, c.unhashed_holds);
        std::ofstream(root() / "hashed.dat", std::ios::binary | std::ios::trunc) << "bytes";
    }
    // Another file under the name, even with the same bytes, is not the one placed.
    stdfs::remove(root() / "hashed.dat");
    put(root() / "hashed.dat", "bytes");
    EXPECT_EQ(l.launchers("hashed.dat"), nullptr);
}

TEST_F(LedgerFixture, LastStepsRemoveOnlyTheLaunchersUnchangedFilesAndItsEmptyFolders) {
    auto l = open(Ledger::Missing::Create);
    EXPECT_TRUE(l.made_root());
    EXPECT_TRUE(l.knows_whole_history());
    {
        auto tx = l.begin("install");
        for (std::string rel : {"data/a.dat", "data/b.dat", "data/sub/c.dat"})
            ASSERT_TRUE(tx.place(rel, {.bytes = rel}, ledger::Meta::install()));
        ASSERT_TRUE(tx.commit());
    }
    put(root() / "data/b.dat", "the game rewrote it");
    put(root() / "data/sub/player.cfg", "player");
    auto tx = l.begin("uninstall");
    for (const auto* e : l.entries())
        tx.remove(e->path);
    auto folders = l.folders();
    std::sort(folders.rbegin(), folders.rend()); // deepest first
    for (const auto& f : folders)
        tx.remove_folder(f);
    auto report = tx.commit();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->left, std::vector<std::string>{"data/b.dat"});
    EXPECT_EQ((Tree{{"data/b.dat", "the game rewrote it"}, {"data/sub/player.cfg", "player"}}), tree());
    EXPECT_TRUE(l.entries().empty());
    EXPECT_EQ(l.folders(), (std::vector<std::string>{"data", "data/sub"})); // not empty: still the launcher's
}

// A symbolic link the launcher makes is known by the link itself, never by where it
// points: a link of the player's with the same text put in its stead stays theirs. A
// name already taken is refused and nothing is left under a hidden name.
TEST_F(LedgerFixture, ALinkTheLauncherMadeIsKnownByItselfNotByWhereItPoints) {
    lay({{"game/player.cfg", "player"}});
    auto l = open();
    {
        auto tx = l.begin("install");
        auto made = tx.link("bin/up", "../game/player.cfg", ledger::Meta::install());
        ASSERT_TRUE(made) << made.error().text;
        EXPECT_TRUE(made->link);
        auto taken = tx.link("game/player.cfg", "elsewhere", ledger::Meta::install());
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken.error().error, make_error_code(Refusal::Occupied));
        ASSERT_TRUE(tx.commit());
    }
    EXPECT_EQ((Tree{{"game/player.cfg", "player"}, {"bin/up", "-> ../game/player.cfg"}}), tree());
    ASSERT_NE(l.launchers("bin/up"), nullptr);
    EXPECT_EQ(l.launchers("bin/up")->origin, Origin::Install);

    {
        auto tx = l.begin("install");
        ASSERT_TRUE(tx.link("bin/gone", "nowhere", ledger::Meta::install()));
    } // not committed: undone
    EXPECT_FALSE(stdfs::is_symlink(root() / "bin/gone"));

    // The player's own link, with the same text, in its stead.
    stdfs::create_symlink("../game/player.cfg", root() / "bin/up.new");
    stdfs::rename(root() / "bin/up.new", root() / "bin/up");
    EXPECT_EQ(l.launchers("bin/up"), nullptr);
    auto tx = l.begin("uninstall");
    tx.remove("bin/up");
    auto report = tx.commit();
    ASSERT_TRUE(report);
    EXPECT_EQ((Tree{{"game/player.cfg", "player"}, {"bin/up", "-> ../game/player.cfg"}}), tree());
}

// Files named like the launcher's hidden and temporary files are the player's when
// the ledger does not name them: no act or settling touches them.
TEST_F(LedgerFixture, PlayerFilesNamedLikeTheLaunchersOwnAreNeverTouched) {
    const Tree players = {{"game/.ui.xml.aside-0000abcd", "player: hidden"},
                          {"game/.notes.txt.part-12", "player: part"},
                          {"game/manifest.json.tmp-12", "player: tmp"},
                          {"game/ui.xml", "player: same bytes as the mod"},
                          {"game/.ui.xml.original", "player"}};
    lay(players);
    mod_file("ui.xml", "player: same bytes as the mod");
    for (int round = 0; round < 2; ++round) {
        auto l = open();
        auto tx = l.begin("enable_mod");
        ASSERT_TRUE(tx.set_aside("game/ui.xml"));
        ASSERT_TRUE(tx.place("game/ui.xml", {.file = source() / "ui.xml"}, mod("a", "ui.xml")));
        ASSERT_TRUE(tx.commit());
    }
    {
        auto l = open();
        auto tx = l.begin("disable_mod");
        std::vector<ledger::Entry> copies;
        for (const auto* e : l.entries())
            if (e->launchers()) copies.push_back(*e);
        for (const auto& e : copies)
            tx.remove(e.waiting() ? e.path : tx.set_aside(e.path).value());
        tx.put_back("game/ui.xml");
        ASSERT_TRUE(tx.commit());
    }
    open(); // settles, tidies
    EXPECT_EQ(players, tree());
}

// One ledger per folder: a second holder waits until the first lets go, in the
// same process or in another one; a second open in the same thread is refused.
TEST_F(LedgerFixture, OneHolderAtATimeAcrossThreadsAndProcesses) {
    stdfs::create_directories(root());
    auto first = open();
    auto again = Ledger::open(launcher(), root());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().error, std::errc::resource_deadlock_would_occur);

    std::atomic<bool> got{false};
    std::thread other([&] {
        auto l = Ledger::open(launcher(), root());
        got = l.has_value();
    });
    // It cannot get in while the first is held; a short look proves nothing, so
    // the check is that it does get in once released.
    std::this_thread::yield();
    EXPECT_FALSE(got.load());
    { auto drop = std::move(first); }
    other.join();
    EXPECT_TRUE(got.load());

    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto l = Ledger::open(launcher(), root());
        (void)!::write(ready[1], "r", 1);
        char c;
        (void)!::read(release[0], &c, 1);
        ::_exit(l ? 0 : 1);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    std::atomic<bool> opened{false};
    std::thread waiter([&] {
        auto l = Ledger::open(launcher(), root());
        opened = l.has_value();
    });
    std::this_thread::yield();
    EXPECT_FALSE(opened.load());
    (void)!::write(release[1], "g", 1);
    waiter.join();
    EXPECT_TRUE(opened.load());
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace vh::test

namespace vh::test {
namespace {

// The launcher's own file changed in place (the same file) may be taken again as
// it is now, by what placed it; a file put in its stead, or one that never
// changed, may not.
TEST_F(LedgerFixture, OnlyTheLaunchersOwnFileChangedInPlaceIsTakenAgain) {
    struct Case {
        std::string what;
        std::function<void(const stdfs::path&)> change;
        ledger::Meta by;
        bool taken;
        bool removed; // by a removal after that
    };
    auto in_place = [](const stdfs::path& p) { write_text(p, "edited in place"); };
    const std::vector<Case> cases = {
        {"written over in place", in_place, ledger::Meta::patch(), true, true},
        {"written over in place, taken by another", in_place, ledger::Meta::install(), false, false},
        {"replaced by another file",
         [](const stdfs::path& p) {
             write_text(p.string() + ".new", "another file");
             stdfs::rename(p.string() + ".new", p);
         },
         ledger::Meta::patch(), false, false},
        {"unchanged", [](const stdfs::path&) {}, ledger::Meta::patch(), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stdfs::remove_all(root());
        stdfs::remove_all(launcher() / "ledgers");
        auto l = open(ledger::Ledger::Missing::Create);
        {
            auto tx = l.begin("patch");
            ASSERT_TRUE(tx.place("manifest.json", {.bytes = "as placed"}, ledger::Meta::patch()));
            ASSERT_TRUE(tx.commit());
        }
        c.change(root() / "manifest.json");
        auto tx = l.begin("patch");
        EXPECT_EQ(tx.adopt("manifest.json", c.by).has_value(), c.taken);
        tx.remove("manifest.json");
        ASSERT_TRUE(tx.commit());
        EXPECT_EQ(stdfs::exists(root() / "manifest.json"), !c.removed);
    }
}

} // namespace
} // namespace vh::test
