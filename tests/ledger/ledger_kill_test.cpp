// A child process places, sets aside, puts back and removes files through the
// ledger and is killed (SIGKILL) at random moments; the next open settles what it
// left. After every kill no file of the player's is lost, changed or hidden (unless
// a launcher's copy stands on its name), nothing is left that the ledger does not
// name, and at the end switching everything off gives back exactly the player's files.
#include <fstream>
#include <random>
#include <set>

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
    // the launcher's, unchanged. Nothing else.
    void expect_settled(const Tree& players) {
        auto l = open(); // settles what the kill left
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
    std::vector<std::string> build;
    for (int i = 0; i < 150; ++i)
        build.push_back((i % 3 ? "data/" : "bin/sub/") + std::to_string(i) + ".dat");
    const std::string content(8192, 'g');
    auto install = [&](Ledger& l) {
        auto tx = l.begin("install");
        for (const auto& rel : build) {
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

        expect_settled(players);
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

    std::mt19937 random(11);
    int part_way = 0;
    // Until enough kills came part-way through the unpacking (a busy machine shifts them).
    for (int round = 0; round < 100 && part_way < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::uniform_int_distribution<long> when(0, span.count());
        run_and_kill(install, std::chrono::microseconds(when(random)));
        if (!stdfs::exists(root())) continue;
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
        { auto l = open(); } // settles the kill
        auto now = tree();
        for (const auto& [rel, mine] : players)
            EXPECT_EQ(now[rel], mine) << rel;
        for (const auto& [rel, was] : now)
            EXPECT_TRUE(players.contains(rel)) << rel << " was left by the killed install";
        stdfs::remove_all(root());
        stdfs::remove_all(launcher() / "ledgers");
        if (HasFailure()) return;
    }
    std::printf("killed part-way through unpacking %d times\n", part_way);
    EXPECT_GT(part_way, 0) << "no kill landed part-way: the test showed nothing";
}

// Lines that name a path without the identity of a file the launcher made touch
// nothing there: not a file, not a file named like a temporary, not an empty folder.
TEST_F(LedgerKillTest, LinesWithoutAnIdentityTouchNothing) {
    const Tree players = {{"game/player.cfg", "player: settings"},
                          {"game/.other.cfg.part-1", "player: hidden"}};
    lay(players);
    stdfs::create_directories(root() / "game/empty");
    stdfs::create_directories(root() / "game/.fresh.dir-0123456789ab");
    { auto l = open(); }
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
           "\n";
    auto l = open();
    EXPECT_EQ(players, tree());
    EXPECT_TRUE(stdfs::is_directory(root() / "game/empty"));
    EXPECT_TRUE(stdfs::is_directory(root() / "game/.fresh.dir-0123456789ab"));
    EXPECT_TRUE(l.entries().empty());
    EXPECT_EQ(l.outcome("enable_mod"), "interrupted");
}

} // namespace
} // namespace vh::test
