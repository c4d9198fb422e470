// Random sequences of install, patch, verify and uninstall, online and with the
// manifest unreachable, some killed (SIGKILL) part-way in a child process, over a
// folder that already holds the player's own files: files named like the game's,
// like the launcher's hidden and temporary files, at paths a later release lists,
// and empty folders where the build has folders too. Some folders start with a
// ledger of a folder deleted and made again, an older launcher's record, or an
// older launcher's install that nothing recorded; some ledgers are damaged or
// edited by hand part-way. After every step every file of the player's is present,
// unchanged and visible (at its name, or beside it under the visible name an update
// gave it where nothing told it for the player's); once uninstalled, the folder is
// the player's again.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "core/hash.hpp"
#include "game/profile.hpp"
#include "release_fixture.hpp"

namespace vh::test {
namespace {

namespace stdfs = std::filesystem;
using app::Json;

// Every file below `root` with its content (a link as "-> target"), and every folder (as "<path>/").
std::map<std::string, std::string> snapshot(const stdfs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = stdfs::recursive_directory_iterator(root, ec);
         !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
        auto rel = stdfs::relative(it->path(), root).string();
        if (it->is_symlink())
            out[rel] = "-> " + stdfs::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[rel + "/"] = "";
        else
            out[rel] = read_text(it->path());
    }
    return out;
}

// How a folder's history begins.
enum class Start {
    Fresh,        // only the player's files
    StaleLedger,  // a ledger of the folder that stood there before it was deleted and made again
    OldRecord,    // an older launcher's install record naming the player's files, written long ago
    OlderInstall, // an older launcher's install of the build, recorded nowhere
    OlderInstallWithManifest, // the same with its own "manifest.json"
};
// What happens to the folder's ledger part-way.
enum class Tamper { None, DamagedLine, HandEdited, DamagedHeader };

const char* name_of(Start s) {
    switch (s) {
    case Start::Fresh:
        return "fresh";
    case Start::StaleLedger:
        return "stale ledger";
    case Start::OldRecord:
        return "older record";
    case Start::OlderInstall:
        return "older launcher's install";
    case Start::OlderInstallWithManifest:
        return "older launcher's install with its manifest";
    }
    return "";
}
const char* name_of(Tamper t) {
    switch (t) {
    case Tamper::None:
        return "";
    case Tamper::DamagedLine:
        return "[ledger line damaged] ";
    case Tamper::HandEdited:
        return "[ledger edited by hand] ";
    case Tamper::DamagedHeader:
        return "[ledger header damaged] ";
    }
    return "";
}

class GameFolderSequenceTest : public ReleaseFixture {
  protected:
    stdfs::path launcher_dir() const { return data_dir() / "Vornhold 2/Launcher"; }

    // The player's files: some named like the game's (never at a path the build
    // has), like the launcher's hidden and temporary files, or at a path that the
    // second release lists.
    std::map<std::string, std::string> player_files(bool web_manifest) const {
        std::map<std::string, std::string> files = {
            {"thesis.odt", "years of work"},
            {"photos/cat.jpg", "purr"},
            {"data/mine.dat", "the player's, at a path the next release lists"},
            {"data/maps/my.map", "a map of my own"},
            {"game/autoexec.cfg", "set upd_checkForUpdates false\nbind x jump\n"},
            {"game/mods/hud.qvz", "a mod kept by hand"},
            {"vornhold2.x86_64.txt", "notes about the game"},
            {"lib/notes.so.txt", "not a library"},
            {"Vornhold 2 - A Gilded Ember/readme.txt", "from an older copy"},
            {"vornhold2-saves/slot1", "a folder named like the executable"},
            {"data/.pak0.dat.aside-0000abcd", "named like a file set aside"},
            {"data/.new.dat.part-12", "named like a temporary"},
            {"manifest.json.tmp-12", "named like the manifest's temporary"},
            {".manifest.json.part-1f", "named like the ledger's temporary"},
        };
        if (web_manifest) files["manifest.json"] = R"({"name":"My app","icons":[]})";
        return files;
    }
    const std::vector<std::string> player_folders = {"empty folder", "data/empty", "data/extra"};

    // Runs the command in a child process and kills it after `delay` (or lets it end).
    void run_killed(const std::string& command, std::chrono::microseconds delay) {
        game::QvAppProfile profile(chosen, temp_dir(), launcher_dir());
        const std::string manifest_url = server.url(manifest_path);
        const std::string archive_url = server.url("/build.tar.gz");
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool ok = true;
            if (command == "install")
                ok = profile.download_and_install(nullptr, {archive_url}, {}, nullptr, std::nullopt)
                         .has_value();
            else if (command == "patch")
                ok = profile.patch_update(nullptr, manifest_url, nullptr).has_value();
            else
                ok = profile.uninstall(manifest_url).has_value();
            ::_exit(ok ? 0 : 1);
        }
        std::this_thread::sleep_for(delay);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (WIFSIGNALED(status)) ++kills_landed;
    }
    int kills_landed = 0; // commands killed before they ended

    stdfs::path ledger_file() const {
        struct stat st {};
        if (::stat(chosen.c_str(), &st) != 0) return {};
        char key[48];
        std::snprintf(key, sizeof key, "%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
        return launcher_dir() / "ledgers" / (std::string(key) + ".ledger");
    }

    // Damages or edits the folder's ledger file as a crash, a disk or a player might.
    void tamper(Tamper how) {
        auto file = ledger_file();
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        if (lines.empty()) return;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            auto& line = lines[i];
            if (how == Tamper::DamagedHeader && i == 0) line = "{\"ledger\":1,\"fold";
            if (how == Tamper::DamagedLine && line.find("\"data/pak0.dat\"") != std::string::npos)
                line = line.substr(0, line.size() / 2) + "\x01garbage";
            // A path of the build turned into a path of the player's file.
            if (how == Tamper::HandEdited) {
                for (auto at = line.find("\"lib/libgame.so\""); at != std::string::npos;
                     at = line.find("\"lib/libgame.so\""))
                    line.replace(at, 16, "\"thesis.odt\"");
            }
        }
        std::ofstream out(file, std::ios::trunc);
        for (const auto& line : lines)
            out << line << "\n";
    }

    // An older launcher's record of an install into this folder, written an hour ago:
    // it names the player's files, which came after it.
    void write_old_record(const std::vector<std::string>& names) {
        auto key = chosen.lexically_normal().string();
        auto record = launcher_dir() / "installs" / (hash::sha256_hex(key).substr(0, 16) + ".json");
        write_text(record, Json{{"folder", key}, {"files", names}, {"folders", {"data", "photos"}}}.dump());
        stdfs::last_write_time(record, stdfs::file_time_type::clock::now() - std::chrono::hours(1));
    }
};

TEST_F(GameFolderSequenceTest, NoCommandTouchesThePlayersFiles) {
    const std::vector<std::string> commands = {"install", "patch", "verify", "uninstall"};
    std::set<std::string> game_paths; // what the game's files and folders may add
    for (const auto* build : {&v1, &v2})
        for (const auto& [path, content] : *build) {
            game_paths.insert(path);
            for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
                game_paths.insert(path.substr(0, slash) + "/");
        }
    game_paths.insert("manifest.json");

    for (unsigned seed = 1; seed <= 32; ++seed) {
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
        const Start start = static_cast<Start>(seed % 5);
        const Tamper tampering = seed % 6 == 1 ? static_cast<Tamper>(1 + pick(3)) : Tamper::None;
        std::string sequence = std::string(name_of(start)) + ": ";
        std::string last_answer;
        auto trace = [&] { return "seed " + std::to_string(seed) + ": " + sequence + "-> " + last_answer; };

        stdfs::remove_all(chosen);
        stdfs::remove_all(launcher_dir() / "installs");
        online = true;
        ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", chosen.string()}}));
        if (start == Start::StaleLedger) {
            // The launcher installed here; the player deleted the folder and made it again.
            ASSERT_TRUE(run("install"));
            stdfs::remove_all(chosen);
            stdfs::create_directories(chosen);
        }
        auto players = player_files(seed % 7 == 0);
        if (start == Start::StaleLedger) {
            players["vornhold2"] = "the player's own script";
            players["data/pak0.dat"] = "the player's own pak";
        }
        for (const auto& [path, content] : players)
            write_text(chosen / path, content);
        for (const auto& folder : player_folders)
            stdfs::create_directories(chosen / folder);
        if (start == Start::OldRecord) {
            std::vector<std::string> names;
            for (const auto& [path, content] : players)
                names.push_back(path);
            write_old_record(names);
        }
        const auto before = snapshot(chosen);
        if (start == Start::OlderInstall || start == Start::OlderInstallWithManifest) {
            for (const auto& [path, content] : v1)
                write_text(chosen / path, content);
            ::chmod((chosen / "vornhold2").c_str(), 0755);
            if (start == Start::OlderInstallWithManifest && !players.contains("manifest.json"))
                write_text(chosen / "manifest.json", manifest_of(v1, "1"));
        }

        // An update in a folder whose history the launcher does not know may find a file
        // at a path of the release that nothing tells for the older build's or the
        // player's: it goes beside it as "<name>.changed" (or "-2", ...) and the
        // release's takes its place. Such a file holding the player's bytes counts as at
        // its name; one holding the older build's bytes, as the game's.
        auto as_left = [&](std::map<std::string, std::string> now) {
            std::vector<std::string> moved;
            for (const auto& [path, content] : now) {
                auto cut = path.rfind(".changed");
                if (cut == std::string::npos || !game_paths.contains(path.substr(0, cut))) continue;
                auto tail = path.substr(cut + 8);
                if (!tail.empty() && (tail[0] != '-' || tail.find_first_not_of("0123456789", 1) != tail.npos))
                    continue;
                moved.push_back(path);
            }
            for (const auto& path : moved) {
                auto home = path.substr(0, path.rfind(".changed"));
                auto it = before.find(home);
                if (it != before.end() && it->second == now[path]) {
                    now[home] = now[path];
                    now.erase(path);
                } else if (v1.contains(home) && v1.at(home) == now[path]) {
                    now.erase(path);
                }
            }
            return now;
        };

        // Every file of the player's as it was, at its name; nothing hidden but the player's
        // own. Right after a kill the launcher's temporaries may still be there, until the
        // next command settles them.
        auto players_intact = [&](bool final, bool settled = true) {
            auto now = as_left(snapshot(chosen));
            for (const auto& [path, content] : before) {
                if (path.ends_with("/")) {
                    EXPECT_TRUE(now.contains(path)) << path << " is gone; " << trace();
                    continue;
                }
                auto it = now.find(path);
                ASSERT_TRUE(it != now.end()) << path << " is gone; " << trace();
                ASSERT_EQ(it->second, content) << path << " changed; " << trace();
            }
            for (const auto& [path, content] : now) {
                if (before.contains(path) || !settled) continue;
                EXPECT_TRUE(game_paths.contains(path))
                    << path << " is no file of the player's or the game's; " << trace();
                if (final) ADD_FAILURE() << path << " stayed after the uninstall; " << trace();
            }
        };

        auto length = 1 + pick(6);
        const int tamper_at = pick(length);
        for (int step = 0; step < length; ++step) {
            if (step == tamper_at && tampering != Tamper::None) {
                tamper(tampering);
                sequence += name_of(tampering);
            }
            const auto& command = commands[pick(4)];
            online = pick(3) != 0;
            const bool killed = command != "verify" && pick(3) == 0;
            const bool knows_manifest = pick(2) == 0;
            sequence += command + (online ? "" : "(manifest 404)") + (knows_manifest ? "(+manifest)" : "");
            if (killed) {
                auto delay = std::chrono::microseconds(pick(120'000));
                sequence += "(killed after " + std::to_string(delay.count() / 1000) + " ms)";
                run_killed(command, delay);
                last_answer = "killed";
            } else {
                auto answer = run(command, knows_manifest);
                last_answer = answer ? answer->dump() : answer.error();
            }
            sequence += " ";
            players_intact(false, !killed);
            if (HasFatalFailure()) return;
        }
        // Uninstalled, with or without the manifest, the folder is the player's again.
        // A ledger that lost what it knew keeps the files it can no longer tell for the
        // launcher's: the player's are as they were all the same. Told to move a ledger
        // it cannot read, the player does.
        const bool knows_everything = start != Start::OlderInstall &&
                                      start != Start::OlderInstallWithManifest && tampering == Tamper::None;
        if (tampering == Tamper::DamagedHeader)
            stdfs::rename(ledger_file(), ledger_file().string() + ".moved");
        for (bool reachable : {false, true}) {
            online = reachable;
            auto answer = run("uninstall");
            last_answer = answer ? answer->dump() : answer.error();
            sequence += std::string("uninstall") + (reachable ? "" : "(manifest 404)") + " ";
        }
        players_intact(knows_everything);
        if (knows_everything) {
            EXPECT_EQ(as_left(snapshot(chosen)), before) << trace();
        }
        if (HasFailure()) return;
    }
    // Commands that ended before their kill tested nothing of it.
    EXPECT_GT(kills_landed, 0) << "no command was killed part-way";
}

} // namespace
} // namespace vh::test
