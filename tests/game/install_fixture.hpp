#pragma once
// A launcher whose server has a small build of the game as an archive, and its
// release's manifest, for the install's tests.
#include <map>
#include <string>
#include <sys/stat.h>

#include "core/hash.hpp"
#include "game_fixture.hpp"

namespace vh::test {

class InstallTest : public GameFixture {
  protected:
    // A build archive: the game executable, a library, data in a sub-folder.
    std::string make_build(const std::string& name, const std::string& marker = "v1") {
        auto src = tmp.path() / ("build-" + name);
        write_text(src / "vornhold2", "#!/bin/sh\necho " + marker + "\n");
        write_text(src / "lib/libgame.so", "so");
        write_text(src / "data/pak0.dat", "data " + marker);
        ::chmod((src / "vornhold2").c_str(), 0644);
        ::chmod((src / "lib/libgame.so").c_str(), 0644);
        sh("cd " + quote(src) + " && tar -czf " + quote(tmp.path() / name) + " .");
        server.handle("/" + name, [path = tmp.path() / name](const HttpRequest&) {
            HttpResponse r;
            r.file = path;
            return r;
        });
        return server.url("/" + name);
    }

    // The manifest of make_build's release ("v1"); answers its URL.
    std::string serve_release_manifest() {
        app::Json files = app::Json::object();
        for (const auto& [path, content] :
             std::map<std::string, std::string>{{"vornhold2", "#!/bin/sh\necho v1\n"},
                                                {"lib/libgame.so", "so"},
                                                {"data/pak0.dat", "data v1"}})
            files[path] = {{"sha256", hash::sha256_hex(content)}, {"size", content.size()}};
        server.serve_text("/rel/manifest.json", app::Json{{"version", "1"}, {"files", files}}.dump());
        return server.url("/rel/manifest.json");
    }

    Result<app::Json> install(const std::string& url, const std::string& profile = "latest") {
        return call("download_and_install", {{"appName", "Vornhold 2"},
                                             {"profile", profile},
                                             {"zipUrls", {url}},
                                             {"sigUrls", app::Json::array()}});
    }
};

} // namespace vh::test
