#pragma once
// A launcher whose server has two releases of the game: the build (v1) as an
// archive, with enough files for a kill to land inside its unpacking, and the next
// release (v2) as a manifest with its files, which can be made unreachable.
#include <atomic>
#include <map>
#include <string>

#include "core/hash.hpp"
#include "game_fixture.hpp"

namespace vh::test {

class ReleaseFixture : public GameFixture {
  protected:
    using Json = app::Json;
    const std::string manifest_path = "/lr1/x86_64/latest/manifest.json";
    std::atomic<bool> online{true};
    std::filesystem::path chosen = tmp.path() / "Documents";
    std::map<std::string, std::string> v1, v2;

    void SetUp() override {
        GameFixture::SetUp();
        // The manifest (v2) has a newer pak, new files, and lists two paths where the
        // player keeps things.
        v1 = {{"vornhold2", "#!/bin/sh\n"},
              {"lib/libgame.so", "so"},
              {"data/pak0.dat", "pak v1"},
              {"data/maps/m1.map", "map"},
              {"game/base.cfg", "cfg"}};
        for (int i = 0; i < 150; ++i)
            v1["data/bulk/f" + std::to_string(i) + ".dat"] =
                std::string(2048, static_cast<char>('a' + i % 26));
        auto src = tmp.path() / "build";
        for (const auto& [path, content] : v1)
            write_text(src / path, content);
        sh("cd " + quote(src) + " && tar -czf " + quote(tmp.path() / "build.tar.gz") + " .");
        server.handle("/build.tar.gz", [path = tmp.path() / "build.tar.gz"](const HttpRequest&) {
            HttpResponse r;
            r.file = path;
            return r;
        });
        v2 = v1;
        v2["data/pak0.dat"] = "pak v2";
        v2["data/extra/new.dat"] = "new in v2";
        v2["data/empty/filler.dat"] = "fills the player's empty folder";
        v2["data/mine.dat"] = "the release's own file of that name";
        for (const auto& [path, content] : v2)
            server.serve_text("/lr1/x86_64/latest/files/" + path, content);
        server.handle(manifest_path, [this, text = manifest_of(v2, "2")](const HttpRequest&) {
            return online ? HttpResponse::text(200, text) : HttpResponse::text(404, "gone");
        });
    }

    // A manifest of a build, as the launcher's server writes one.
    static std::string manifest_of(const std::map<std::string, std::string>& build,
                                   const std::string& version) {
        Json files = Json::object();
        for (const auto& [path, content] : build)
            files[path] = {{"sha256", hash::sha256_hex(content)}, {"size", content.size()}};
        return Json{{"version", version}, {"files", files}}.dump();
    }

    Json game() const { return {{"appName", "Vornhold 2"}, {"profile", "beta"}}; }
    Json with_manifest() const {
        auto args = game();
        args["manifestUrl"] = server.url(manifest_path);
        return args;
    }

    Result<Json> run(const std::string& command, bool install_knows_the_manifest = false) {
        if (command == "install") {
            auto args = game();
            args["zipUrls"] = {server.url("/build.tar.gz")};
            args["sigUrls"] = Json::array();
            if (install_knows_the_manifest) args["manifestUrl"] = server.url(manifest_path);
            return call("download_and_install", args);
        }
        if (command == "patch") return call("patch_update", with_manifest());
        if (command == "verify") return call("verify_files", with_manifest());
        return call("uninstall", with_manifest());
    }
};

} // namespace vh::test
