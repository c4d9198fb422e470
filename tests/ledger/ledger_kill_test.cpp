// A child process places, sets aside, puts back and removes files through the
// ledger and is killed (SIGKILL) at random moments; the next open settles what it
// left. After every kill no file of the player's is lost, changed or hidden (unless
// a launcher's copy stands on its name), nothing is left that the ledger does not
// name, and at the end switching everything off gives back exactly the player's files.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "ledger_fixture.hpp"
#include "support/kill_child.hpp"

namespace vh::test {
namespace {

using ledger::Ledger;

struct Mod {
    std::string id;
    std::vector<std::pair<std::string, stdfs::path>> files; // (path below the folder, source)
};

[[noreturn]] void stop(const std::string& why) {
    throw std::runtime_error(why);
}

// Runs `work` in a child process that kills itself (SIGKILL) as the ledger is about
// to make the act `at`: what it left is what a kill at that very point leaves.
void kill_at(const std::string& at, const std::function<void()>& work) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ledger::observe_acts([at](std::string_view act, std::string_view) {
            if (act == at) ::raise(SIGKILL);
        });
        try {
            work();
        } catch (...) {
        }
        ::_exit(3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child never came to " << at;
}

// The generation of the file's inode (-1 where the file system does not tell it).
long generation_of(const stdfs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    unsigned int version = 0;
    long out = fd >= 0 && ::ioctl(fd, FS_IOC_GETVERSION, &version) == 0 ? static_cast<long>(version) : -1;
    if (fd >= 0) ::close(fd);
    return out;
}

void enable(Ledger& l, const Mod& m) {
    auto tx = l.begin("enable_mod");
    for (const auto& [rel, src] : m.files) {
        if (!l.is_free(rel)) {
            if (auto h = tx.set_aside(rel); !h) stop(h.error().text);
        }
        if (auto p = tx.place(rel, {.file = src}, ledger::Meta::of_mod("latest", m.id, src.filename())); !p)
            stop(p.error().text);
    }
    if (auto c = tx.commit(); !c) stop(c.error().text);
}

void disable(Ledger& l, const Mod& m) {
    std::vector<ledger::Entry> copies;
    for (const auto* e : l.entries())
        if (e->launchers() && e->mod == m.id) copies.push_back(*e);
    auto tx = l.begin("disable_mod");
    for (const auto& e : copies) {
        if (e.waiting()) {
            tx.remove(e.path);
        } else if (auto h = tx.set_aside(e.path)) {
            tx.remove(*h);
        } else {
            stop(h.error().text);
        }
    }
    for (const auto& e : copies)
        tx.put_back(e.home);
    if (auto c = tx.commit(); !c) stop(c.error().text);
}

class LedgerKillTest : public LedgerFixture {
  protected:
    // Every file is a player's file, as it was, at its own name, or waiting aside
    // (recorded) under a launcher's unchanged copy; or a file the ledger names as
    // the launcher's, unchanged. Nothing else (once `settled` has looked at what
    // settling left).
    void expect_settled(const Tree& players, const std::function<void()>& settled = {}) {
        auto l = open(); // settles what the kill left
        if (settled) settled();
        auto files = tree();
        std::set<std::string> explained;
        for (const auto* e : l.entries()) {
            if (!e->launchers()) continue;
            EXPECT_NE(l.launchers(e->path), nullptr) << e->path << " changed under the launcher";
            explained.insert(e->path);
        }
        for (const auto& [name, content] : players) {
            if (files.contains(name) && files[name] == content) {
                explained.insert(name);
                continue;
            }
            bool waits = false;
            for (const auto* e : l.waiting_for(name)) {
                if (!e->launchers() && files.contains(e->path) && files[e->path] == content) {
                    waits = true;
                    explained.insert(e->path);
                }
            }
            EXPECT_TRUE(waits && l.launchers(name))
                << "the player's " << name << " is lost, changed or hidden";
        }
        for (const auto& [name, content] : files)
            EXPECT_TRUE(explained.contains(name)) << name << " is left over: " << content.substr(0, 40);
    }
};

TEST_F(LedgerKillTest, AKilledModsCommandLosesNothingAndHidesNothing) {
    const Tree players = {{"game/ui.xml", "player: ui"},
                          {"game/hud.qvz", "player: hud"},
                          {"game/notes.txt", "player: notes"},
                          {"game/.ui.xml.aside-0000abcd", "player: named like a set-aside file"},
                          {"game/.hud.qvz.part-7", "player: named like a temporary"},
                          {"game/maps/arena.map", "player: arena"}};
    lay(players);
    const std::string big(256 << 10, 'm');
    const Mod a{"a",
                {{"game/ui.xml", mod_file("a/ui.xml", "a: ui")},
                 {"game/hud.qvz", mod_file("a/hud.qvz", "a: " + big)},
                 {"game/a.xml", mod_file("a/a.xml", "a: own")}}};
    const Mod b{"b",
                {{"game/ui.xml", mod_file("b/ui.xml", "b: ui")},
                 {"game/b.qvz", mod_file("b/b.qvz", "b: " + big)},
                 {"game/maps/arena.map", mod_file("b/arena.map", "b: arena")}}};
    auto cycle = [&] {
        for (auto step : {0, 1, 2, 3}) {
            auto l = open();
            if (step == 0) enable(l, a);
            if (step == 1) enable(l, b);
            if (step == 2) disable(l, a);
            if (step == 3) disable(l, b);
        }
    };
    auto span = time_of(cycle);
    ASSERT_EQ(players, tree());

    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::uniform_int_distribution<long> when(0, span.count() * 2);
        run_and_kill(cycle, std::chrono::microseconds(when(random)));
        expect_settled(players);
        if (HasFailure()) return;
    }
    {
        auto l = open();
        disable(l, a);
        disable(l, b);
    }
    EXPECT_EQ(players, tree());
}

// An install records each file before it lands (as an archive would write it
// straight into the folder); an uninstall removes only what the ledger names.
// Killed anywhere, the install is there whole or not at all, and until the next
// open settles it a look at the ledger tells that a command is unfinished.
TEST_F(LedgerKillTest, AKilledInstallOrUninstallIsWholeOrAbsentAndNeverShownAsDone) {
    const Tree players = {{"notes.txt", "player: notes"}, {"data/mine.dat", "player: mine"}};
    lay(players);
    // Files, and symbolic links as an archive may carry them ("<n>.lnk").
    std::vector<std::string> build;
    for (int i = 0; i < 150; ++i)
        build.push_back((i % 3 ? "data/" : "bin/sub/") + std::to_string(i) + (i % 30 == 7 ? ".lnk" : ".dat"));
    const std::string content(8192, 'g');
    auto install = [&](Ledger& l) {
        auto tx = l.begin("install");
        for (const auto& rel : build) {
            if (rel.ends_with(".lnk")) {
                if (auto made = tx.link(rel, "to " + rel, ledger::Meta::install()); !made)
                    stop(made.error().text);
                continue;
            }
            auto file = tx.create(rel, ledger::Meta::install());
            if (!file) stop(file.error().text);
            if (!fs::write_all(file->get(), content)) stop("write"); // as an unpacker writes
            if (auto d = tx.landed(rel, {}, file->get()); !d) stop(d.error().text);
        }
        if (auto c = tx.commit(); !c) stop(c.error().text);
    };
    auto uninstall = [&](Ledger& l) {
        auto tx = l.begin("uninstall");
        for (const auto* e : l.entries())
            if (e->launchers()) tx.remove(e->path);
        auto folders = l.folders();
        std::sort(folders.rbegin(), folders.rend());
        for (const auto& f : folders)
            tx.remove_folder(f);
        if (auto c = tx.commit(); !c) stop(c.error().text);
    };
    // Installs when the build is absent, uninstalls when it is there.
    auto cycle = [&] {
        for (int step = 0; step < 2; ++step) {
            auto l = open();
            bool installed = false;
            for (const auto* e : l.entries())
                installed = installed || e->origin == ledger::Origin::Install;
            if (installed) {
                uninstall(l);
            } else {
                install(l);
            }
        }
    };
    auto span = time_of(cycle);
    ASSERT_EQ(players, tree());

    // A kill between making a link or a folder under its hidden temporary name and
    // noting its identity leaves nothing there either: settling takes it back.
    const std::regex temporary(R"(\.(.+)\.(link|dir)-[0-9a-f]{12})");
    auto nothing_unnoted = [&] {
        for (const auto& e : stdfs::recursive_directory_iterator(root()))
            EXPECT_FALSE(std::regex_match(e.path().filename().string(), temporary))
                << e.path() << " was left";
    };
    std::mt19937 random(std::random_device{}());
    int whole = 0, absent = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::uniform_int_distribution<long> when(0, span.count() * 2);
        run_and_kill(cycle, std::chrono::microseconds(when(random)));
        auto before = tree();
        std::size_t present = 0;
        for (const auto& rel : build)
            present += before.contains(rel);
        auto look = Ledger::peek(launcher(), root());
        // Some of the build but not all: the look says an install or uninstall is unfinished.
        if (present != 0 && present != build.size()) {
            EXPECT_TRUE(look.pending) << present << " of " << build.size() << " files";
        }

        expect_settled(players, nothing_unnoted);
        auto after = tree();
        present = 0;
        for (const auto& rel : build)
            present += after.contains(rel);
        EXPECT_TRUE(present == 0 || present == build.size()) << present << " of " << build.size();
        if (present == 0) {
            ++absent;
            EXPECT_FALSE(stdfs::exists(root() / "bin")) << "a folder the launcher made was left";
        } else {
            ++whole;
        }
        if (HasFailure()) return;
    }
    {
        auto l = open();
        uninstall(l);
    }
    EXPECT_EQ(players, tree());
    std::printf("killed with the build whole %d times, absent %d times\n", whole, absent);
}

// An open act names the file it made, not a path: an install killed part-way, then
// the player's own file put at the path of each entry that had not landed (a backup
// restored) before anything opens the ledger again. Settling takes back what the
// install landed and nothing of theirs.
TEST_F(LedgerKillTest, APlayersFileAtThePathOfAnOpenActAfterAKillStaysTheirs) {
    std::vector<std::string> build;
    for (int i = 0; i < 120; ++i)
        build.push_back((i % 3 ? "data/" : "bin/sub/") + std::to_string(i) + ".dat");
    const std::string content(16384, 'g');
    auto install = [&] {
        auto l = open(Ledger::Missing::Create);
        auto tx = l.begin("install");
        for (const auto& rel : build) {
            auto file = tx.create(rel, ledger::Meta::install());
            if (!file) stop(file.error().text);
            if (!fs::write_all(file->get(), content)) stop("write");
            if (auto d = tx.landed(rel, {}, file->get()); !d) stop(d.error().text);
        }
        if (auto c = tx.commit(); !c) stop(c.error().text);
        // Over again, from nothing: the kill is meant for an install under way.
        stdfs::remove_all(root());
        stdfs::remove_all(launcher() / "ledgers");
    };
    auto span = time_of(install);
    int acts = 0;
    ledger::observe_acts([&](std::string_view, std::string_view) { ++acts; });
    install();
    ledger::observe_acts(nullptr);

    std::mt19937 random(11);
    int part_way = 0;
    // Until enough kills came part-way through the unpacking. Every other kill comes
    // just before a ledger change drawn at random, so that a busy machine, which shifts
    // the timed ones, cannot leave the test with nothing to show.
    for (int round = 0; round < 100 && part_way < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round % 2) {
            std::uniform_int_distribution<int> at(1, acts);
            if (!kill_before_act(install, at(random))) continue;
        } else {
            std::uniform_int_distribution<long> when(0, span.count());
            run_and_kill(install, std::chrono::microseconds(when(random)));
        }
        // Killed once the install was whole (clearing up for the next one): no act was open.
        if (!stdfs::exists(root()) || Ledger::peek(launcher(), root()).outcome("install") == "done") {
            stdfs::remove_all(root());
            stdfs::remove_all(launcher() / "ledgers");
            continue;
        }
        auto left = tree();
        std::size_t landed = 0;
        Tree players;
        for (const auto& rel : build) {
            if (left.contains(rel)) {
                ++landed;
                continue;
            }
            players[rel] = "player: backup of " + rel;
            put(root() / rel, players[rel]);
        }
        part_way += landed > 0 && landed < build.size();
        // Settles the kill: a commit that made it to disk is finished, anything else undone.
        const bool whole = open().outcome("install") == "done";
        auto now = tree();
        for (const auto& [rel, mine] : players)
            EXPECT_EQ(now[rel], mine) << rel;
        if (!whole) {
            for (const auto& [rel, was] : now)
                EXPECT_TRUE(players.contains(rel)) << rel << " was left by the killed install";
        }
        stdfs::remove_all(root());
        stdfs::remove_all(launcher() / "ledgers");
        if (HasFailure()) return;
    }
    std::printf("killed part-way through unpacking %d times\n", part_way);
    EXPECT_GT(part_way, 0) << "no kill landed part-way: the test showed nothing";
}

// A finished file moved into place is recorded with its inode's generation, and
// settling a kill takes it back only while that matches: where inode numbers are
// handed out again at once, a file made in its stead within one tick of the clock
// has the same number and birth time, and only the generation tells them apart.
TEST_F(LedgerKillTest, AFileMovedInIsToldByItsGenerationAfterAKill) {
    struct Case {
        const char* what;
        long shift; // of the generation the line records, from the file's
        bool taken_back;
    };
    for (const auto& c : {Case{"the file moved in", 0, true},
                          Case{"another file with its inode number and birth time", 1, false}}) {
        SCOPED_TRACE(c.what);
        stdfs::remove_all(root());
        stdfs::remove_all(launcher() / "ledgers");
        lay({{"data/keep.dat", "player: keep"}});
        const auto download = source() / "pak0.dat";
        put(download, "patched data");
        kill_at("move in", [&] {
            auto l = open();
            auto tx = l.begin("patch");
            (void)tx.move_in("data/pak0.dat", download, ledger::Meta::patch());
        });
        const long generation = generation_of(download);
        if (generation < 0) GTEST_SKIP() << "this file system does not tell generations";
        stdfs::rename(download, root() / "data/pak0.dat"); // as if the kill came right after the move
        std::string text;
        int lands = 0;
        for (const auto& line : ledger_lines()) {
            auto j = nlohmann::json::parse(line);
            if (j.value("do", "") == "land") {
                ++lands;
                EXPECT_EQ(j["expect"].value("gen", -1L), generation) << line;
                j["expect"]["gen"] = generation + c.shift;
            }
            text += j.dump() + "\n";
        }
        ASSERT_EQ(lands, 1);
        write_text(ledger_file(), text);

        auto l = open(); // settles the kill
        EXPECT_EQ(stdfs::exists(root() / "data/pak0.dat"), !c.taken_back);
        EXPECT_EQ(read_text(root() / "data/keep.dat"), "player: keep");
        EXPECT_TRUE(l.entries().empty());
        if (HasFailure()) return;
    }
}

// Lines that name a path without the identity of a file the launcher made touch
// nothing there: not a file, not a file named like a temporary, not a link that
// points where the line says, not an empty folder, not a link or a folder under the
// hidden name a line chose that was there before the line was written.
TEST_F(LedgerKillTest, LinesWithoutAnIdentityTouchNothing) {
    Tree players = {{"game/player.cfg", "player: settings"}, {"game/.other.cfg.part-1", "player: hidden"}};
    lay(players);
    stdfs::create_symlink("player.cfg", root() / "game/up");
    stdfs::create_symlink("player.cfg", root() / "game/.down.link-0123456789ab");
    players["game/up"] = "-> player.cfg";
    players["game/.down.link-0123456789ab"] = "-> player.cfg";
    stdfs::create_directories(root() / "game/empty");
    stdfs::create_directories(root() / "game/.fresh.dir-0123456789ab");
    stdfs::create_directories(root() / "game/.later.dir-0123456789ab");
    { auto l = open(); }
    // Written a while after the player's link and folders were made.
    const auto since = std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count() +
                                      5'000'000'000LL);
    std::ofstream(ledger_file(), std::ios::app)
        << R"({"tx":50,"begin":"enable_mod"})"
           "\n"
        << R"({"tx":50,"act":900,"do":"land","path":"game/player.cfg","meta":{"origin":"install"},"since":1})"
           "\n"
        << R"({"tx":50,"act":901,"do":"place","path":"game/other.cfg","temp":".other.cfg.part-1",)"
        << R"("meta":{"origin":"mod","profile":"latest","mod":"m","source":"other.cfg"},"since":1})"
           "\n"
        << R"({"tx":50,"act":902,"do":"mkdir","path":"game/empty","since":1})"
           "\n"
        << R"({"tx":50,"act":903,"do":"mkdir","path":"game/fresh","temp":".fresh.dir-0123456789ab",)"
        << R"("expect":{"size":0,"ino":1,"mtime":0,"ctime":0},"since":1})"
           "\n"
        << R"({"tx":50,"act":904,"do":"land","path":"game/up","target":"player.cfg",)"
        << R"("meta":{"origin":"install"},"since":1})"
           "\n"
        << R"({"tx":50,"act":905,"do":"land","path":"game/down","temp":".down.link-0123456789ab",)"
        << R"("target":"player.cfg","meta":{"origin":"install"},"since":)" << since << "}\n"
        << R"({"tx":50,"act":906,"do":"mkdir","path":"game/later","temp":".later.dir-0123456789ab","since":)"
        << since << "}\n";
    auto l = open();
    EXPECT_EQ(players, tree());
    EXPECT_TRUE(stdfs::is_directory(root() / "game/empty"));
    EXPECT_TRUE(stdfs::is_directory(root() / "game/.fresh.dir-0123456789ab"));
    EXPECT_TRUE(stdfs::is_directory(root() / "game/.later.dir-0123456789ab"));
    EXPECT_TRUE(l.entries().empty());
    EXPECT_EQ(l.outcome("enable_mod"), "interrupted");
}

// A link or a folder is made under a hidden name its intent chose, then noted with
// its identity, then given its own name. Killed just before each change of an install
// that makes both (the moment between making and noting among them), the next open
// leaves nothing under those names, and the player's own link and folders named like
// them stay untouched.
TEST_F(LedgerKillTest, NothingMadeUnderAHiddenNameOutlivesAKill) {
    auto install = [&] {
        auto l = open(Ledger::Missing::Create);
        auto tx = l.begin("install");
        if (auto made = tx.make_folders("bin/sub"); !made) stop(made.error().text);
        if (auto made = tx.link("bin/start", "sub/game", ledger::Meta::install()); !made)
            stop(made.error().text);
        auto file = tx.create("bin/sub/game", ledger::Meta::install());
        if (!file || !fs::write_all(file->get(), "game") || !tx.landed("bin/sub/game", {}, file->get()))
            stop("create");
        if (auto c = tx.commit(); !c) stop(c.error().text);
    };
    auto lay_players = [&] {
        stdfs::remove_all(root());
        stdfs::remove_all(launcher() / "ledgers");
        lay({{"notes.txt", "player: notes"}, {".bin.dir-0123456789ab/kept.txt", "player: in a folder"}});
        stdfs::create_directories(root() / ".bin.dir-00000000000f");
        stdfs::create_symlink("notes.txt", root() / ".start.link-0123456789ab");
    };
    const std::set<std::string> players = {".bin.dir-00000000000f", ".bin.dir-0123456789ab",
                                           ".bin.dir-0123456789ab/kept.txt", ".start.link-0123456789ab",
                                           "notes.txt"};
    const std::set<std::string> build = {"bin", "bin/start", "bin/sub", "bin/sub/game"};
    auto names = [&] {
        std::set<std::string> out;
        for (const auto& e : stdfs::recursive_directory_iterator(root()))
            out.insert(e.path().lexically_relative(root()).string());
        return out;
    };
    std::vector<std::string> acts;
    ledger::observe_acts([&](std::string_view act, std::string_view) { acts.emplace_back(act); });
    lay_players();
    install();
    ledger::observe_acts(nullptr);
    ASSERT_EQ(std::count(acts.begin(), acts.end(), "note"), 3) << "two folders and a link are noted";
    std::set<std::string> whole = players;
    whole.insert(build.begin(), build.end());
    int left_hidden = 0;
    for (std::size_t n = 1; n <= acts.size(); ++n) {
        SCOPED_TRACE("killed before change " + std::to_string(n) + ", " + acts[n - 1]);
        lay_players();
        ASSERT_TRUE(kill_before_act(install, static_cast<int>(n)));
        left_hidden += names().size() > players.size() && !names().contains("bin/start");
        { auto l = open(); } // settles what the kill left
        auto now = names();
        EXPECT_TRUE(now == players || now == whole) << testing::PrintToString(now);
        EXPECT_EQ(stdfs::read_symlink(root() / ".start.link-0123456789ab"), "notes.txt");
        if (HasFailure()) return;
    }
    EXPECT_GT(left_hidden, 0) << "no kill came between making and noting";
}

// What stands under the hidden name of a folder a kill kept from being noted, with a
// file in it, is not taken back: it stays, and the folder's files are named.
TEST_F(LedgerKillTest, AHiddenFolderWithFilesInItAfterAKillStaysAndIsNamed) {
    lay({{"game/notes.txt", "player: notes"}});
    kill_at("note", [&] {
        auto l = open();
        auto tx = l.begin("enable_mod");
        (void)tx.make_folders("game/maps");
    });
    std::vector<stdfs::path> hidden;
    for (const auto& e : stdfs::directory_iterator(root() / "game"))
        if (e.path().filename().string().starts_with(".maps.dir-")) hidden.push_back(e.path());
    ASSERT_EQ(hidden.size(), 1u);
    put(hidden[0] / "arena.map", "player: arena");

    auto l = open();
    EXPECT_EQ(read_text(hidden[0] / "arena.map"), "player: arena");
    EXPECT_FALSE(stdfs::exists(root() / "game/maps"));
    auto strays = l.reveal_strays({"game"});
    ASSERT_EQ(strays.size(), 1u);
    EXPECT_EQ(strays[0].path, "game/" + hidden[0].filename().string());
    EXPECT_EQ(strays[0].home, "game/maps");
}

} // namespace
} // namespace vh::test
