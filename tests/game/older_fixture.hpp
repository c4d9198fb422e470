#pragma once
// An older launcher's install of the earlier release, beside the player's files:
// recorded nowhere, or in the older launcher's install record (paths only), with or
// without its own "manifest.json".
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/hash.hpp"
#include "release_fixture.hpp"

namespace vh::test {

class OlderInstallFixture : public ReleaseFixture {
  protected:
    const std::map<std::string, std::string> players = {
        {"thesis.odt", "years of work"},
        {"data/maps/my.map", "a map of my own"},
        {"game/autoexec.cfg", "set upd_checkForUpdates false\nbind x jump\n"},
    };

    void older_install(bool with_manifest) { older_install(with_manifest, v1); }
    void older_install(bool with_manifest, const std::map<std::string, std::string>& build) {
        std::filesystem::remove_all(chosen);
        for (const auto& [path, content] : players)
            write_text(chosen / path, content);
        for (const auto& [path, content] : build)
            write_text(chosen / path, content);
        ::chmod((chosen / "vornhold2").c_str(), 0755);
        if (with_manifest) write_text(chosen / "manifest.json", manifest_of(build, "1"));
        ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", chosen.string()}}));
        ASSERT_TRUE(call("save_installed_version",
                         {{"appName", "Vornhold 2"}, {"profile", "beta"}, {"version", "1"}}));
    }
    std::filesystem::path launcher_dir() const { return data_dir() / "Vornhold 2/Launcher"; }
    // The older launcher's install record of the chosen folder, written now (its
    // earlier versions and this launcher's ledgers gone): it lists `files`.
    std::filesystem::path write_older_record(const std::vector<std::string>& files) {
        std::filesystem::remove_all(launcher_dir() / "installs");
        auto key = chosen.lexically_normal().string();
        auto record = launcher_dir() / "installs" / (hash::sha256_hex(key).substr(0, 16) + ".json");
        write_text(record,
                   Json{{"folder", key}, {"files", files}, {"folders", {"data", "game", "lib"}}}.dump());
        return record;
    }
    // The paths of a build, for its record.
    static std::vector<std::string> paths_of(const std::map<std::string, std::string>& build) {
        std::vector<std::string> out;
        for (const auto& [path, content] : build)
            out.push_back(path);
        return out;
    }
    // Starts over: no folder, no ledger, no older record.
    void forget_everything() {
        std::filesystem::remove_all(chosen);
        std::filesystem::remove_all(launcher_dir() / "installs");
        std::error_code ec; // the folder itself may be a test's own mount
        for (std::filesystem::directory_iterator it(launcher_dir() / "ledgers", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            std::filesystem::remove_all(it->path());
    }
    void expect_players_files() {
        for (const auto& [path, content] : players)
            EXPECT_EQ(read_text(chosen / path), content) << path;
    }
    // Every file of the releases is gone; the player's stay.
    void expect_game_gone(const std::set<std::string>& but = {}) {
        for (const auto* build : {&v1, &v2})
            for (const auto& [path, content] : *build)
                if (!but.contains(path)) {
                    EXPECT_FALSE(std::filesystem::exists(chosen / path)) << path;
                }
        EXPECT_FALSE(std::filesystem::exists(chosen / "manifest.json"));
        expect_players_files();
    }
    Json exists() { return *call("exists", game()); }
    Json version() { return *call("get_installed_version", game()); }
    static std::set<std::string> names(const Json& list) {
        std::set<std::string> out;
        for (const auto& name : list)
            out.insert(name.get<std::string>());
        return out;
    }
    Result<Json> install_again(bool knows_manifest) {
        auto args = game();
        args["zipUrls"] = {server.url("/build.tar.gz")};
        args["sigUrls"] = Json::array();
        if (knows_manifest) args["manifestUrl"] = server.url(manifest_path);
        return call("download_and_install", args);
    }
};

// Every file below `root` with its permission bits and content (a link as
// "-> target"), and every folder (as "<path>/").
inline std::map<std::string, std::string> folder_snapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        auto rel = std::filesystem::relative(it->path(), root).string();
        if (it->is_symlink())
            out[rel] = "-> " + std::filesystem::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[rel + "/"] = "";
        else
            out[rel] = std::to_string(mode_of(it->path())) + " " + read_text(it->path());
    }
    return out;
}

} // namespace vh::test
