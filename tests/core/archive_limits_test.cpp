// Archives that do not fit: a disk that fills up part-way through unpacking, and
// archives with more entries than any game build or mod package has, through the
// install and the mod package commands, on a real small file system.
#include <gtest/gtest.h>

#include <regex>

#include "../game/game_fixture.hpp"
#include "core/archive.hpp"
#include "core/text.hpp"
#include "support/scratch_mount.hpp"

namespace vh::test {
namespace {

namespace stdfs = std::filesystem;
using app::Json;

// A zip of `n` empty files, written directly: a zip tool takes far longer for this many.
const char* const many_entries_py = R"(import struct, sys
path, n = sys.argv[1], int(sys.argv[2])
local, cd, off = [], [], 0
for i in range(n):
    nm = b'f%d' % i
    lh = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0, 0, 0, 0, 0, len(nm), 0) + nm
    cd.append(struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 0, 0, 0, 0, 0, 0, len(nm), 0, 0, 0, 0, 0, off) + nm)
    local.append(lh)
    off += len(lh)
body, cdb = b''.join(local), b''.join(cd)
z64 = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, n, n, len(cdb), off)
loc = struct.pack('<IIQI', 0x07064b50, 0, off + len(cdb), 1)
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, min(n, 0xffff), min(n, 0xffff), len(cdb), off, 0)
open(path, 'wb').write(body + cdb + z64 + loc + end)
)";

std::vector<std::string> tree_below(const stdfs::path& root) {
    std::vector<std::string> out;
    for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator(); ++it)
        out.push_back(it->path().lexically_relative(root).string() + (it->is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

class ArchiveLimitsTest : public GameFixture {
  protected:
    // 300 KiB and a few bytes once unpacked, a few hundred bytes packed.
    const std::string big = [] {
        std::string s;
        while (s.size() < 300 * 1024)
            s += "0123456789abcdef";
        return s;
    }();
    const std::uint64_t unpacked_size = big.size() + 5;

    // Packs small.txt and data/big.bin with a shell command run in their folder, which
    // writes ../<name>; served under /<name>.
    stdfs::path make_archive(const std::string& name, const std::string& command) {
        auto src = tmp.path() / ("src-" + name);
        write_text(src / "small.txt", "small");
        write_text(src / "data/big.bin", big);
        sh("cd " + quote(src) + " && " + command);
        auto archive = tmp.path() / name;
        server.handle("/" + name, [archive](const HttpRequest&) {
            HttpResponse r;
            r.file = archive;
            return r;
        });
        return archive;
    }
    Result<Json> install(const std::string& name) {
        return call("download_and_install", {{"appName", "Vornhold 2"},
                                             {"profile", "beta"},
                                             {"zipUrls", {server.url("/" + name)}},
                                             {"sigUrls", Json::array()}});
    }
    stdfs::path mod_folder() const { return data_dir() / "Vornhold 2/Launcher/mods/latest/m"; }
    Result<Json> unpack_package(const std::string& name) {
        return call("extract_mod_package", {{"profile", "latest"}, {"modId", "m"}, {"archiveFilename", name}});
    }
};

// A write that the disk refuses fails the whole unpacking: what it wrote goes, the
// space comes back, and the answer says what the archive's files take and what was
// free when the unpacking began, which need not be what the disk had left when it
// filled: many small files take far more room than their size.
TEST_F(ArchiveLimitsTest, ADiskThatFillsUpFailsTheInstallAndTakesBackWhatItWrote) {
    struct Case {
        std::string name;
        std::string command;
        std::string heading;
        int small_files = 0; // beside data/big.bin, instead of it
    };
    const std::vector<Case> cases = {
        {"build.tar.gz", "tar -czf ../build.tar.gz .", "Error while extracting tar.gz."},
        {"build.zip", "zip -qr ../build.zip .", "Error while extracting zip."},
        {"small.tar.gz", "tar -czf ../small.tar.gz small.txt data/f*", "Error while extracting tar.gz.", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < c.small_files; ++i)
            write_text(tmp.path() / ("src-" + c.name) / "data" / ("f" + std::to_string(1000 + i)), "file");
        make_archive(c.name, c.command);
        ScratchMount disk(tmp.path() / "disk", 256 * 1024);
        ASSERT_TRUE(disk.ok()) << disk.error();
        auto game = disk.path() / "Game";
        ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", game.string()}}));
        write_text(game / "notes.txt", "the player's");
        const auto free_before = disk.free_bytes();

        auto r = install(c.name);
        ASSERT_FALSE(r) << "an install that did not fit answered success";
        const auto files = c.small_files ? 5 + 4 * c.small_files : unpacked_size;
        ASSERT_EQ(c.small_files > 0, files < free_before);
        std::smatch entry;
        ASSERT_TRUE(std::regex_search(r.error(), entry, std::regex("filled up while `([^`]+)`")))
            << r.error();
        EXPECT_TRUE(c.small_files ? entry[1].str().starts_with("data/f") : entry[1] == "data/big.bin")
            << entry[1];
        EXPECT_EQ(r.error(),
                  c.heading + "\nThe disk filled up while `" + entry[1].str() + "` was unpacked into `" +
                      game.string() + "`, and nothing of the archive was kept: its files take " +
                      text::byte_size_text(files) + ", and " + text::byte_size_text(free_before) +
                      " were free when the unpacking began.\nNo space left on device (os error 28)");
        EXPECT_EQ(tree_below(game), std::vector<std::string>{"notes.txt"});
        EXPECT_EQ(disk.free_bytes(), free_before);
        EXPECT_EQ(*call("exists", {{"appName", "Vornhold 2"}, {"profile", "beta"}}), false);
    }
}

TEST_F(ArchiveLimitsTest, ADiskThatFillsUpFailsTheModPackageAndKeepsThePackage) {
    auto archive = make_archive("m.zip", "zip -qr ../m.zip .");
    ScratchMount disk(mod_folder(), 256 * 1024);
    ASSERT_TRUE(disk.ok()) << disk.error();
    write_text(mod_folder() / "installed.qvz", "the version in use");
    stdfs::create_directories(mod_folder() / ".incoming/package");
    stdfs::copy_file(archive, mod_folder() / ".incoming/package/m.zip");
    const auto free_before = disk.free_bytes();

    auto r = unpack_package("m.zip");
    ASSERT_FALSE(r) << "a package that did not fit answered success";
    EXPECT_EQ(r.error(),
              "Failed to extract archive: the disk filled up while it was unpacked. Its files take " +
                  text::byte_size_text(unpacked_size) + ", and " + text::byte_size_text(free_before) +
                  " were free when the unpacking began.\nNo space left on device (os error 28)");
    EXPECT_EQ(tree_below(mod_folder()),
              (std::vector<std::string>{".incoming/", ".incoming/package/", ".incoming/package/m.zip",
                                        "installed.qvz"}));
    EXPECT_EQ(disk.free_bytes(), free_before);
}

// A zip with more entries than the bound is refused before anything is unpacked,
// and before the reader loads its directory.
TEST_F(ArchiveLimitsTest, AZipWithTooManyEntriesIsRefusedByTheInstallAndTheModPackage) {
    auto zip = tmp.path() / "many.zip";
    write_text(tmp.path() / "many.py", many_entries_py);
    sh("python3 " + quote(tmp.path() / "many.py") + " " + quote(zip) + " " +
       std::to_string(archive::default_max_entries + 1));
    server.handle("/many.zip", [zip](const HttpRequest&) {
        HttpResponse r;
        r.file = zip;
        return r;
    });

    auto game = tmp.path() / "Game";
    ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", game.string()}}));
    auto installed = install("many.zip");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Error while extracting zip.\nThe archive holds more than " +
                                     std::to_string(archive::default_max_entries) + " entries.");
    EXPECT_TRUE(tree_below(game).empty());

    stdfs::create_directories(mod_folder() / ".incoming/package");
    stdfs::copy_file(zip, mod_folder() / ".incoming/package/many.zip");
    auto unpacked = unpack_package("many.zip");
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error(), "Failed to extract archive: it holds more than " +
                                    std::to_string(archive::default_max_entries) + " entries.");
    EXPECT_EQ(tree_below(mod_folder()),
              (std::vector<std::string>{".incoming/", ".incoming/package/", ".incoming/package/many.zip"}));
}

} // namespace
} // namespace vh::test
