// Files in the mods folders that are pipes or links to devices are refused, not read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>

#include "mods/folders.hpp"
#include "mods/game_files.hpp"
#include "mods_fixture.hpp"

namespace vh::test {
namespace {

class PipesInModFoldersTest : public ModsFixture {
  protected:
    // Runs `work` on a thread and waits a generous while; a reader stuck on a pipe is let
    // go by opening the pipe's other end, so that a failing test does not hang the suite.
    template <class T> T bounded(std::function<T()> work, const std::vector<stdfs::path>& pipes) {
        auto running = std::async(std::launch::async, std::move(work));
        if (running.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the read did not return";
            for (const auto& pipe : pipes) {
                int w = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (w >= 0) ::close(w);
            }
        }
        return running.get();
    }
};

TEST_F(PipesInModFoldersTest, AManifestOrModFileThatIsNoRegularFileIsNotRead) {
    stdfs::create_directories(mod_dir("m"));
    ASSERT_EQ(::mkfifo((tmp.path() / "pipe").c_str(), 0600), 0);
    const std::vector<std::pair<std::string, std::function<void(const stdfs::path&)>>> kinds = {
        {"a named pipe", [](const stdfs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link to a pipe", [&](const stdfs::path& p) { stdfs::create_symlink(tmp.path() / "pipe", p); }},
        {"a link to /dev/zero", [](const stdfs::path& p) { stdfs::create_symlink("/dev/zero", p); }},
    };
    const auto manifest = mods_dir() / "mods.json";
    const auto text_file = mod_dir("m") / "ui.xml";
    const std::vector<stdfs::path> pipes = {manifest, text_file, tmp.path() / "pipe"};
    for (const auto& [name, make] : kinds) {
        SCOPED_TRACE(name);
        std::error_code ec;
        stdfs::remove(manifest, ec);
        stdfs::remove(text_file, ec);
        make(manifest);
        make(text_file);
        auto loaded =
            bounded<mods::ModManifest>([&] { return mods::load_manifest_from_disk(mods_dir()); }, pipes);
        EXPECT_EQ(loaded, mods::ModManifest{});
        auto read = bounded<Result<std::string>>(
            [&] { return mods::read_mod_file_content(state, "latest", "m", "ui.xml"); }, pipes);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), "Failed to read file: " + text_file.string() + "\nnot a regular file");
    }
}

} // namespace
} // namespace vh::test
