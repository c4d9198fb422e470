// Random sequences of install, patch, verify and uninstall, online and with the
// manifest unreachable, over a folder that already holds the player's own files:
// no command may change or remove any of them.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>

#include "core/hash.hpp"
#include "game_fixture.hpp"

namespace vh::test {
namespace {

namespace stdfs = std::filesystem;
using app::Json;

// Every file below `root` with its content, and every folder (as "<path>/").
std::map<std::string, std::string> snapshot(const stdfs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = stdfs::recursive_directory_iterator(root, ec);
         !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
        auto rel = stdfs::relative(it->path(), root).string();
        if (it->is_directory() && !it->is_symlink())
            out[rel + "/"] = "";
        else
            out[rel] = read_text(it->path());
    }
    return out;
}

class GameFolderSequenceTest : public GameFixture {
  protected:
    const std::string manifest_path = "/lr1/x86_64/latest/manifest.json";
    std::atomic<bool> online{true};
    stdfs::path chosen = tmp.path() / "Documents";

    // The player's files, some named like the game's (never at a path the build has).
    std::map<std::string, std::string> player_files(bool web_manifest) const {
        std::map<std::string, std::string> files = {
            {"thesis.odt", "years of work"},
            {"photos/cat.jpg", "purr"},
            {"data/mine.dat", "the player's, beside the game's data"},
            {"data/maps/my.map", "a map of my own"},
            {"game/autoexec.cfg", "set upd_checkForUpdates false\nbind x jump\n"},
            {"game/mods/hud.qvz", "a mod kept by hand"},
            {"vornhold2.x86_64.txt", "notes about the game"},
            {"lib/notes.so.txt", "not a library"},
            {"Vornhold 2 - A Gilded Ember/readme.txt", "from an older copy"},
            {"vornhold2-saves/slot1", "a folder named like the executable"},
        };
        if (web_manifest) files["manifest.json"] = R"({"name":"My app","icons":[]})";
        return files;
    }

    void SetUp() override {
        GameFixture::SetUp();
        // The build (v1) in the archive; the manifest promises a newer pak (v2).
        auto src = tmp.path() / "build";
        const std::map<std::string, std::string> v1 = {{"vornhold2", "#!/bin/sh\n"},
                                                       {"lib/libgame.so", "so"},
                                                       {"data/pak0.dat", "pak v1"},
                                                       {"data/maps/m1.map", "map"},
                                                       {"game/base.cfg", "cfg"}};
        for (const auto& [path, content] : v1)
            write_text(src / path, content);
        sh("cd " + quote(src) + " && tar -czf " + quote(tmp.path() / "build.tar.gz") + " .");
        server.handle("/build.tar.gz", [path = tmp.path() / "build.tar.gz"](const HttpRequest&) {
            HttpResponse r;
            r.file = path;
            return r;
        });
        auto v2 = v1;
        v2["data/pak0.dat"] = "pak v2";
        v2["data/extra/new.dat"] = "new in v2";
        Json files = Json::object();
        for (const auto& [path, content] : v2) {
            files[path] = {{"sha256", hash::sha256_hex(content)}, {"size", content.size()}};
            server.serve_text("/lr1/x86_64/latest/files/" + path, content);
        }
        server.handle(manifest_path,
                      [this, text = Json{{"version", "2"}, {"files", files}}.dump()](const HttpRequest&) {
                          return online ? HttpResponse::text(200, text) : HttpResponse::text(404, "gone");
                      });
    }

    Json game() const { return {{"appName", "Vornhold 2"}, {"profile", "beta"}}; }
    Json with_manifest() const {
        auto args = game();
        args["manifestUrl"] = server.url(manifest_path);
        return args;
    }

    Result<Json> run(const std::string& command) {
        if (command == "install") {
            auto args = game();
            args["zipUrls"] = {server.url("/build.tar.gz")};
            args["sigUrls"] = Json::array();
            return call("download_and_install", args);
        }
        if (command == "patch") return call("patch_update", with_manifest());
        if (command == "verify") return call("verify_files", with_manifest());
        return call("uninstall", with_manifest());
    }
};

TEST_F(GameFolderSequenceTest, NoCommandTouchesThePlayersFiles) {
    const std::vector<std::string> commands = {"install", "patch", "verify", "uninstall"};
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        stdfs::remove_all(chosen);
        stdfs::remove_all(data_dir() / "Vornhold 2/Launcher/installs");
        bool web_manifest = seed % 5 == 0;
        for (const auto& [path, content] : player_files(web_manifest))
            write_text(chosen / path, content);
        stdfs::create_directories(chosen / "empty folder");
        const auto before = snapshot(chosen);
        ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", chosen.string()}}));

        std::string sequence;
        auto length = std::uniform_int_distribution<int>(1, 8)(rng);
        for (int step = 0; step < length; ++step) {
            const auto& command = commands[std::uniform_int_distribution<std::size_t>(0, 3)(rng)];
            online = std::uniform_int_distribution<int>(0, 2)(rng) != 0;
            sequence += command + (online ? "" : "(manifest 404)") + " ";
            auto answer = run(command);
            SCOPED_TRACE("seed " + std::to_string(seed) + ": " + sequence + "-> " +
                         (answer ? answer->dump() : answer.error()));
            auto now = snapshot(chosen);
            for (const auto& [path, content] : before) {
                if (path.ends_with("/")) continue; // folders may gain the game's files
                auto it = now.find(path);
                ASSERT_TRUE(it != now.end()) << path << " is gone";
                ASSERT_EQ(it->second, content) << path << " changed";
            }
        }
        // Uninstalled, with or without the manifest, the folder is the player's again.
        for (bool reachable : {false, true}) {
            online = reachable;
            (void)run("uninstall");
            EXPECT_EQ(snapshot(chosen), before) << "seed " << seed << ": " << sequence << "uninstall";
        }
    }
}

} // namespace
} // namespace vh::test
