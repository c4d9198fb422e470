// The ledger's own file and the records of older launchers: found by the folder
// itself, a damaged line never costs the rest nor gets written over, and the old
// records are folded in once with only what they still prove.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "core/hash.hpp"
#include "ledger_fixture.hpp"

namespace vh::test {
namespace {

using ledger::Ledger;
using ledger::OlderRecord;
using ledger::Origin;
using Json = nlohmann::json;

// An older launcher's "placed.json" entry for a mod's copy in the game folder, as it
// recorded the file it had just placed.
Json copy(const char* owner, const char* name, const struct stat& st, const char* content) {
    return Json{{"dir", ""},
                {"name", name},
                {"owner", owner},
                {"source", name},
                {"hash", hash::sha256_hex(content)},
                {"size", st.st_size},
                {"inode", st.st_ino},
                {"mtimeNs", std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec},
                {"ctimeNs", std::int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec}};
}

class LedgerRecordTest : public LedgerFixture {
  protected:
    void place(Ledger& l, const std::string& rel, const std::string& content) {
        auto tx = l.begin("install");
        ASSERT_TRUE(tx.place(rel, {.bytes = content}, ledger::Meta::install()));
        ASSERT_TRUE(tx.commit());
    }
    void write_lines(const std::vector<std::string>& lines, const stdfs::path& folder) {
        std::string text;
        for (const auto& line : lines)
            text += line + "\n";
        write_text(ledger_file(folder), text);
    }
    void write_lines(const std::vector<std::string>& lines) { write_lines(lines, root()); }
};

// A folder the player moved keeps its ledger; a folder deleted and made again at the
// same path (even one that got the old inode number back) starts with nothing.
TEST_F(LedgerRecordTest, TheLedgerBelongsToTheFolderItselfNotToItsPath) {
    {
        auto l = open(Ledger::Missing::Create);
        place(l, "data/pak0.dat", "game data");
    }
    auto moved = tmp.path() / "Games" / "Vornhold";
    stdfs::create_directories(moved.parent_path());
    stdfs::rename(root(), moved);
    {
        auto l = Ledger::open(launcher(), moved).value();
        EXPECT_NE(l.launchers("data/pak0.dat"), nullptr);
    }
    stdfs::remove_all(moved);
    stdfs::create_directories(moved / "data");
    put(moved / "data/pak0.dat", "the player's own");
    {
        auto l = Ledger::open(launcher(), moved).value();
        EXPECT_TRUE(l.entries().empty());
        EXPECT_FALSE(l.knows_whole_history()); // it held files before the ledger began
        place(l, "data/other.dat", "x");
    }
    // The same inode number handed out again: the birth time tells the folders apart.
    auto lines = ledger_lines(moved);
    auto header = Json::parse(lines.at(0));
    if (header["btime"] == 0) GTEST_SKIP() << "this file system does not tell birth times";
    header["btime"] = header["btime"].get<std::int64_t>() - 1'000'000'000;
    lines[0] = header.dump();
    write_lines(lines, moved);
    auto l = Ledger::open(launcher(), moved).value();
    EXPECT_TRUE(l.entries().empty());
    bool kept = false;
    for (const auto& e : stdfs::directory_iterator(launcher() / "ledgers"))
        kept = kept || e.path().filename().string().find(".ledger.stale-") != std::string::npos;
    EXPECT_TRUE(kept) << "the retired ledger is kept, not deleted";
}

// The ledger can begin before its folder exists, and remembers whether the
// launcher made the folder: only then may an uninstall remove it once empty.
TEST_F(LedgerRecordTest, TheLedgerRemembersWhetherTheLauncherMadeTheFolder) {
    struct Case {
        const char* what;
        bool exists, holds_files, made;
    };
    for (const auto& c :
         {Case{"missing", false, false, true}, Case{"empty, the player's", true, false, false},
          Case{"holding the player's files", true, true, false}}) {
        SCOPED_TRACE(c.what);
        stdfs::remove_all(tmp.path() / "Games");
        auto folder = tmp.path() / "Games" / "Vornhold";
        if (c.exists) stdfs::create_directories(folder);
        if (c.holds_files) put(folder / "notes.txt", "player");
        for (int again = 0; again < 2; ++again) {
            auto l = Ledger::open(launcher(), folder, Ledger::Missing::Create);
            ASSERT_TRUE(l) << l.error().text;
            EXPECT_EQ(l->made_root(), c.made);
            EXPECT_EQ(l->knows_whole_history(), !c.holds_files);
        }
    }
    auto missing = Ledger::open(launcher(), tmp.path() / "nowhere");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(stdfs::exists(tmp.path() / "nowhere"));
}

// What put each file there survives the ledger being read again, whether from the
// lines the acts appended or from the file rewritten whole.
TEST_F(LedgerRecordTest, WhatPutEachFileThereSurvivesReadingTheLedgerAgain) {
    const std::vector<std::pair<std::string, ledger::Meta>> placed = {
        {"data/pak0.dat", ledger::Meta::install()},
        {"data/pak1.dat", ledger::Meta::patch()},
        {"game/autoexec.cfg", ledger::Meta::launcher()},
        {"game/hud-3.qvz", ledger::Meta::of_mod("beta", "hud-pack", "Hud.qvz")},
    };
    {
        auto l = open(Ledger::Missing::Create);
        auto tx = l.begin("install");
        for (const auto& [rel, meta] : placed)
            ASSERT_TRUE(tx.place(rel, {.bytes = rel}, meta));
        ASSERT_TRUE(tx.commit());
    }
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "appended lines" : "rewritten whole");
        auto l = open();
        for (const auto& [rel, meta] : placed) {
            const auto* e = l.launchers(rel);
            ASSERT_NE(e, nullptr) << rel;
            EXPECT_EQ(e->origin, meta.origin) << rel;
            EXPECT_EQ(e->profile, meta.profile);
            EXPECT_EQ(e->mod, meta.mod);
            EXPECT_EQ(e->source, meta.source);
            EXPECT_EQ(e->id.sha256, hash::sha256_hex(rel));
        }
        if (pass == 0) churn_until_rewritten(l);
    }
}

// Lines that cannot be read cost only what they named (their files count as the
// player's) and stay in the file as they were, through any later rewrite. A header
// that cannot be read refuses the folder and leaves the file untouched.
TEST_F(LedgerRecordTest, ADamagedLineIsKeptVerbatimAndTheRestStillCounts) {
    {
        auto l = open(Ledger::Missing::Create);
        place(l, "a.dat", "a");
        place(l, "b.dat", "b");
        churn_until_rewritten(l); // the entries are lines of their own now
    }
    auto lines = ledger_lines();
    std::vector<std::string> damaged;
    for (auto& line : lines) {
        if (line.find("\"entry\"") != std::string::npos && line.find("a.dat") != std::string::npos) {
            line = line.substr(0, line.size() / 2); // cut by hand
            damaged.push_back(line);
        }
    }
    damaged.push_back(R"({"entry":{"path":"../escape","origin":"install","id":{}}})");
    damaged.push_back(R"({"folder":{"path":"data","ino":"not a number"}})");
    lines.insert(lines.end(), damaged.begin() + 1, damaged.end());
    write_lines(lines);

    auto l = open();
    EXPECT_EQ(l.unreadable_lines(), 3u);
    EXPECT_EQ(l.launchers("a.dat"), nullptr); // its line is lost: the player's now
    EXPECT_NE(l.launchers("b.dat"), nullptr);
    churn_until_rewritten(l);
    auto after = ledger_lines();
    for (const auto& line : damaged)
        EXPECT_NE(std::find(after.begin(), after.end(), line), after.end()) << line;
    EXPECT_NE(l.launchers("b.dat"), nullptr);

    // The header itself damaged: nothing is read, nothing written.
    { auto drop = std::move(l); }
    auto text = read_text(ledger_file());
    write_text(ledger_file(), "{\"ledger\":" + text.substr(12));
    auto bytes = read_text(ledger_file());
    auto refused = Ledger::open(launcher(), root());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error, make_error_code(ledger::Refusal::Unreadable));
    EXPECT_NE(refused.error().text.find(ledger_file().string()), std::string::npos) << refused.error().text;
    EXPECT_EQ(read_text(ledger_file()), bytes);
    EXPECT_EQ(Ledger::peek(launcher(), root()).exists, false);
}

// The launcher writes whole numbers that fit their field; any other number (a
// fraction, an exponent, a sign where none can be, more than the field holds) makes
// its line damaged like any other: kept as it is, and nothing it says counts.
TEST_F(LedgerRecordTest, ANumberOutOfRangeMakesItsLineDamaged) {
    lay({{"game/mine.cfg", "player"}}); // noted as found when the ledger begins
    {
        auto l = open();
        place(l, "data/pak0.dat", "game data");
        ASSERT_TRUE(l.found_as_it_was("game/mine.cfg"));
    }
    const std::vector<std::string> damaged = {
        R"({"found":{"path":"game/mine.cfg","id":{"size":6,"ino":7,"btime":0,"mtime":1e30,"ctime":0}}})",
        R"({"found":{"path":"game/mine.cfg","id":{"size":-6,"ino":7,"btime":0,"mtime":0,"ctime":0}}})",
        R"({"found":{"path":"game/mine.cfg","id":{"size":6,"ino":18446744073709551616,"mtime":0,"ctime":0}}})",
        R"({"entry":{"path":"a.dat","origin":"install","id":{"size":1,"ino":7.5,"mtime":0,"ctime":0}}})",
        R"({"entry":{"path":"b.dat","origin":"install","id":{"size":1,"ino":7,"btime":9223372036854775808,)"
        R"("mtime":0,"ctime":0}}})",
        R"({"entry":{"path":"c.dat","origin":"install","id":{"size":1,"ino":7,"mtime":0,"ctime":0,"gen":-2}}})",
        R"({"folder":{"path":"game","ino":-5}})",
        R"({"refresh":{"path":"data/pak0.dat","mtime":1e30,"ctime":0}})",
        R"({"folded":{"file":"installs/old.json","ino":1,"size":1e30,"mtime":0}})",
        R"({"tx":-1,"begin":"install"})",
        R"({"tx":60,"act":1e30,"do":"mkdir","path":"d","since":1})",
        R"({"tx":60,"act":-4,"do":"mkdir","path":"d","since":1})",
        R"({"tx":60,"act":970,"do":"mkdir","path":"d","since":1e30})",
    };
    {
        std::ofstream out(ledger_file(), std::ios::app);
        out << R"({"tx":60,"begin":"enable_mod"})"
            << "\n";
        for (const auto& line : damaged)
            out << line << "\n";
    }
    auto l = open();
    EXPECT_EQ(l.unreadable_lines(), damaged.size());
    EXPECT_TRUE(l.found_as_it_was("game/mine.cfg"));
    ASSERT_EQ(l.entries().size(), 1u);
    EXPECT_NE(l.launchers("data/pak0.dat"), nullptr);
    EXPECT_EQ(l.folders(), std::vector<std::string>{"data"});
    churn_until_rewritten(l);
    auto after = ledger_lines();
    for (const auto& line : damaged)
        EXPECT_NE(std::find(after.begin(), after.end(), line), after.end()) << line;
}

// A damaged line that set a file aside leaves that file hidden and nobody's: it stays
// where it is, and the ledger names it once for the answers to tell.
TEST_F(LedgerRecordTest, AFileSetAsideByADamagedLineIsNamed) {
    lay({{"game/ui.xml", "player: ui"}});
    std::string hidden;
    {
        auto l = open();
        auto tx = l.begin("enable_mod");
        hidden = tx.set_aside("game/ui.xml").value();
        ASSERT_TRUE(tx.place("game/ui.xml", {.bytes = "mod: ui"}, mod("a", "ui.xml")));
        ASSERT_TRUE(tx.commit());
        churn_until_rewritten(l);
        EXPECT_TRUE(l.reveal_strays({"game"}).empty());
    }
    auto lines = ledger_lines();
    for (auto& line : lines)
        if (line.find(hidden) != std::string::npos) line = line.substr(0, line.size() - 3); // cut by hand
    write_lines(lines);
    auto l = open();
    auto strays = l.reveal_strays({"game"});
    ASSERT_EQ(strays.size(), 1u);
    EXPECT_EQ(strays[0].path, hidden);
    EXPECT_EQ(strays[0].home, "game/ui.xml");
    EXPECT_EQ(tree()[hidden], "player: ui");
}

// A line cut short by a crash is dropped; what comes after it is read again.
TEST_F(LedgerRecordTest, ALineCutShortByACrashIsDropped) {
    {
        auto l = open(Ledger::Missing::Create);
        place(l, "a.dat", "a");
    }
    std::ofstream(ledger_file(), std::ios::app) << R"({"tx":9,"begin":"ins)";
    {
        auto l = open();
        EXPECT_EQ(l.unreadable_lines(), 0u);
        place(l, "b.dat", "b");
    }
    auto l = open();
    EXPECT_EQ(l.unreadable_lines(), 0u);
    EXPECT_NE(l.launchers("a.dat"), nullptr);
    EXPECT_NE(l.launchers("b.dat"), nullptr);
}

// The install record of an older launcher holds paths only: it tells which files
// are unchanged since it was written, and takes none of them as the launcher's (it
// cannot say their bytes are the ones the older launcher wrote). A record that
// outlived its folder (the folder deleted and made again, the player's own files put
// at the record's paths) tells nothing. It is folded once and kept as "<name>.folded".
TEST_F(LedgerRecordTest, AnOlderInstallRecordTellsOnlyOfFilesUnchangedSinceItWasWritten) {
    auto write_record = [&](std::int64_t age_seconds) {
        auto key = root().lexically_normal().string();
        auto name = hash::sha256_hex(key).substr(0, 16) + ".json";
        auto path = launcher() / "installs" / name;
        put(path, Json{{"folder", key},
                       {"files", {"vornhold2", "data/pak0.dat", "data/../escape"}},
                       {"folders", {"data"}}}
                      .dump());
        set_mtime(path, -age_seconds);
        return path;
    };
    lay({{"vornhold2", "exe"}, {"data/pak0.dat", "game data"}, {"notes.txt", "player"}});
    auto record = write_record(0);
    {
        auto l = open();
        EXPECT_TRUE(l.entries().empty());
        EXPECT_EQ(l.older_record("vornhold2"), OlderRecord::Unchanged);
        EXPECT_EQ(l.older_record("data/pak0.dat"), OlderRecord::Unchanged);
        EXPECT_EQ(l.older_record("notes.txt"), OlderRecord::NotListed);
        EXPECT_EQ(l.folders(), std::vector<std::string>{"data"});
        EXPECT_FALSE(l.knows_whole_history());
    }
    EXPECT_FALSE(stdfs::exists(record));
    EXPECT_TRUE(stdfs::exists(record.string() + ".folded"));

    // The folder deleted by hand and made again with the player's own files: the
    // record (written an hour before) is older than the folder.
    stdfs::remove_all(root());
    stdfs::remove_all(launcher() / "ledgers");
    lay({{"vornhold2", "the player's script"}, {"data/pak0.dat", "the player's data"}});
    record = write_record(3600);
    auto l = open();
    EXPECT_TRUE(l.entries().empty());
    EXPECT_TRUE(l.folders().empty());
    EXPECT_EQ(l.older_record("vornhold2"), OlderRecord::ChangedSince);
}

// Commands not yet on the ledger may still write the older records after a folder's
// ledger began: what those records add is folded at the next open, once, and never
// over what the ledger itself names.
TEST_F(LedgerRecordTest, OlderRecordsWrittenAfterTheLedgerBeganAreFoldedOnceWithoutOverridingIt) {
    {
        auto l = open(Ledger::Missing::Create);
        auto tx = l.begin("enable_mod");
        ASSERT_TRUE(tx.place("game/hud.qvz", {.bytes = "mod b hud"}, mod("b", "hud.qvz")));
        ASSERT_TRUE(tx.commit());
    }
    lay({{"data/pak0.dat", "game data"}, {"game/ui.xml", "mod a ui"}});
    auto key = root().lexically_normal().string();
    auto install_record = launcher() / "installs" / (hash::sha256_hex(key).substr(0, 16) + ".json");
    put(install_record, Json{{"folder", key}, {"files", {"data/pak0.dat"}}, {"folders", {"data"}}}.dump());
    struct stat ui {
    }, hud{};
    ::stat((root() / "game/ui.xml").c_str(), &ui);
    ::stat((root() / "game/hud.qvz").c_str(), &hud);
    const auto placed =
        Json{{"version", 1},
             {"folders",
              {{{"gameFolder", (root() / "game").string()},
                {"files", {copy("a", "ui.xml", ui, "mod a ui"), copy("x", "hud.qvz", hud, "mod b hud")}}}}}}
            .dump();
    put(launcher() / "mods/latest/placed.json", placed);

    for (int again = 0; again < 2; ++again) {
        auto l = open();
        EXPECT_EQ(l.launchers("data/pak0.dat"), nullptr); // paths only: never the launcher's on its word
        EXPECT_EQ(l.older_record("data/pak0.dat"), OlderRecord::Unchanged);
        ASSERT_NE(l.launchers("game/ui.xml"), nullptr);
        EXPECT_EQ(l.launchers("game/ui.xml")->mod, "a");
        ASSERT_NE(l.launchers("game/hud.qvz"), nullptr);
        EXPECT_EQ(l.launchers("game/hud.qvz")->mod, "b"); // the ledger's own word stands
        EXPECT_EQ(l.entries().size(), 2u);
        EXPECT_EQ(l.folders(), (std::vector<std::string>{"data", "game"}));
    }
    EXPECT_TRUE(stdfs::exists(install_record.string() + ".folded"));
    EXPECT_EQ(read_text(launcher() / "mods/latest/placed.json"), placed);
}

// An older record's entry with a number that is not a whole number in range is not
// read: the file it names stays the player's, and nothing else of the record is lost.
TEST_F(LedgerRecordTest, AnOlderRecordsEntryWithANumberOutOfRangeIsNotTaken) {
    lay({{"game/ui.xml", "mod a ui"}, {"game/hud.qvz", "mod b hud"}});
    struct stat ui {
    }, hud{};
    ::stat((root() / "game/ui.xml").c_str(), &ui);
    ::stat((root() / "game/hud.qvz").c_str(), &hud);
    for (const auto& [field, bad] : std::vector<std::pair<const char*, Json>>{
             {"size", 1e30}, {"inode", -1}, {"mtimeNs", 1e30}, {"ctimeNs", 1.5}, {"size", "12"}}) {
        SCOPED_TRACE(std::string(field) + " = " + bad.dump());
        stdfs::remove_all(launcher() / "ledgers");
        auto damaged = copy("a", "ui.xml", ui, "mod a ui");
        damaged[field] = bad;
        put(launcher() / "mods/latest/placed.json",
            Json{{"version", 1},
                 {"folders",
                  {{{"gameFolder", (root() / "game").string()},
                    {"files", {damaged, copy("b", "hud.qvz", hud, "mod b hud")}}}}}}
                .dump());
        auto l = open();
        EXPECT_EQ(l.launchers("game/ui.xml"), nullptr);
        ASSERT_NE(l.launchers("game/hud.qvz"), nullptr);
        EXPECT_EQ(l.launchers("game/hud.qvz")->mod, "b");
    }
}

// A fold that cannot be written leaves the older record where it was, for the next try.
TEST_F(LedgerRecordTest, AnOlderRecordStaysWhenItsFoldCannotBeWritten) {
    lay({{"vornhold2", "exe"}});
    auto key = root().lexically_normal().string();
    auto record = launcher() / "installs" / (hash::sha256_hex(key).substr(0, 16) + ".json");
    put(record, Json{{"folder", key}, {"files", {"vornhold2"}}, {"folders", Json::array()}}.dump());
    stdfs::create_directories(launcher() / "ledgers" / (key_of(root()) + ".ledger")); // in the way
    EXPECT_FALSE(Ledger::open(launcher(), root()));
    EXPECT_TRUE(stdfs::exists(record));
    stdfs::remove(launcher() / "ledgers" / (key_of(root()) + ".ledger"));
    auto l = open();
    EXPECT_TRUE(stdfs::exists(record.string() + ".folded"));
    EXPECT_EQ(l.older_record("vornhold2"), OlderRecord::Unchanged);
}

// Two profiles' mods records for one game folder, as an older launcher left them
// (the second profile took the first one's copy for a player's file), fold into
// one stack: switching everything off brings the player's file back, nothing hidden.
// A malformed folder part and a malformed entry cost only themselves, and the old
// files are never changed.
TEST_F(LedgerRecordTest, OlderModsRecordsOfTwoProfilesFoldIntoOneStack) {
    const std::string game = (root() / "game").string();
    lay({{"game/.ui.xml.aside-11111111", "player ui"},
         {"game/.ui.xml.aside-22222222", "mod a ui"},
         {"game/ui.xml", "mod b ui"},
         {"game/readme.txt", "player"}});
    struct stat a {
    }, b{};
    ::stat((root() / "game/.ui.xml.aside-22222222").c_str(), &a);
    ::stat((root() / "game/ui.xml").c_str(), &b);
    auto ns = [](const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    auto copy = [&](const char* owner, const struct stat& st, const char* content) {
        return Json{{"dir", ""},
                    {"name", "ui.xml"},
                    {"owner", owner},
                    {"source", "ui.xml"},
                    {"hash", hash::sha256_hex(content)},
                    {"size", st.st_size},
                    {"inode", st.st_ino},
                    {"mtimeNs", ns(st.st_mtim)},
                    {"ctimeNs", ns(st.st_ctim)},
                    {"aside", ""},
                    {"removing", false}};
    };
    auto aside = [](const char* hidden) {
        return Json{{"dir", ""}, {"name", "ui.xml"}, {"owner", ""}, {"aside", hidden}};
    };
    const std::string latest =
        Json{{"version", 1},
             {"folders",
              {{{"gameFolder", game}, {"files", {aside(".ui.xml.aside-11111111"), copy("a", a, "mod a ui")}}},
               {{"gameFolder", 5}},
               {{"gameFolder", (tmp.path() / "other/game").string()}, {"files", Json::array()}}}}}
            .dump(2);
    const std::string beta =
        Json{{"version", 1},
             {"folders",
              {{{"gameFolder", game},
                {"files",
                 {{{"dir", "nowhere"}}, aside(".ui.xml.aside-22222222"), copy("b", b, "mod b ui")}}}}}}
            .dump(2);
    put(launcher() / "mods/latest/placed.json", latest);
    put(launcher() / "mods/beta/placed.json", beta);

    for (int round = 0; round < 2; ++round) { // opened twice: folded once
        auto l = open();
        auto waiting = l.waiting_for("game/ui.xml");
        ASSERT_EQ(waiting.size(), 2u);
        EXPECT_EQ(waiting[0]->origin, Origin::Player);
        EXPECT_EQ(waiting[1]->mod, "a");
        EXPECT_EQ(waiting[1]->profile, "latest");
        ASSERT_NE(l.launchers("game/ui.xml"), nullptr);
        EXPECT_EQ(l.launchers("game/ui.xml")->mod, "b");
    }
    for (std::string id : {"b", "a"}) {
        auto l = open();
        auto tx = l.begin("disable_mod");
        for (const auto* e : l.entries()) {
            if (e->mod != id) continue;
            tx.remove(e->waiting() ? e->path : tx.set_aside(e->path).value());
            break;
        }
        tx.put_back("game/ui.xml");
        ASSERT_TRUE(tx.commit());
        EXPECT_EQ(tree().at("game/ui.xml"), id == "b" ? "mod a ui" : "player ui");
    }
    EXPECT_EQ((Tree{{"game/ui.xml", "player ui"}, {"game/readme.txt", "player"}}), tree());
    EXPECT_EQ(read_text(launcher() / "mods/latest/placed.json"), latest);
    EXPECT_EQ(read_text(launcher() / "mods/beta/placed.json"), beta);
}

// An entry of an older mods record whose hidden name is now an ordinary file of the
// player's (made after the record was written), or whose copy changed, names nothing:
// the file is neither renamed nor removed.
TEST_F(LedgerRecordTest, AnOlderModsEntryWhoseFileIsNowThePlayersNamesNothing) {
    const std::string game = (root() / "game").string();
    lay({{"game/.notes.txt.aside-33333333", "the player's own, named so"},
         {"game/ui.xml", "mod copy, edited by the player"}});
    struct stat st {};
    ::stat((root() / "game/ui.xml").c_str(), &st);
    auto record = launcher() / "mods/latest/placed.json";
    put(record,
        Json{{"version", 1},
             {"folders",
              {{{"gameFolder", game},
                {"files",
                 {{{"dir", ""}, {"name", "notes.txt"}, {"owner", ""}, {"aside", ".notes.txt.aside-33333333"}},
                  {{"dir", ""},
                   {"name", "ui.xml"},
                   {"owner", "a"},
                   {"hash", hash::sha256_hex("mod copy")},
                   {"size", st.st_size},
                   {"inode", st.st_ino},
                   {"mtimeNs", 1},
                   {"ctimeNs", 1}}}}}}}}
            .dump());
    set_mtime(record, -3600);
    const auto before = tree();
    auto l = open();
    EXPECT_TRUE(l.entries().empty());
    EXPECT_EQ(before, tree());
}

} // namespace
} // namespace vh::test
