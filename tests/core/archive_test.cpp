#include "core/archive.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "../game/game_fixture.hpp"

namespace vh::archive {
namespace {

using test::quote;
using test::read_text;
using test::sh;
using test::write_text;
namespace stdfs = std::filesystem;

// A small tree with a nested folder, an executable script, a symbolic link and a
// compressible file, as the game archives have them.
void make_tree(const stdfs::path& root) {
    write_text(root / "top.txt", "top level\n");
    write_text(root / "sub/dir/deep.bin", std::string(100000, 'x') + "end");
    write_text(root / "run.sh", "#!/bin/sh\necho hi\n");
    ::chmod((root / "run.sh").c_str(), 0750);
    stdfs::create_symlink("top.txt", root / "link.txt");
}

void expect_tree(const stdfs::path& root, bool with_link = true) {
    EXPECT_EQ(read_text(root / "top.txt"), "top level\n");
    EXPECT_EQ(read_text(root / "sub/dir/deep.bin"), std::string(100000, 'x') + "end");
    EXPECT_EQ(test::mode_of(root / "run.sh") & 0777, 0750u);
    if (with_link) {
        EXPECT_TRUE(stdfs::is_symlink(root / "link.txt"));
        EXPECT_EQ(stdfs::read_symlink(root / "link.txt"), "top.txt");
    }
}

class ArchiveTest : public ::testing::Test {
  protected:
    test::TempDir tmp;
    stdfs::path src = tmp / "src";
    stdfs::path out = tmp / "out";
    void SetUp() override {
        make_tree(src);
        stdfs::create_directories(out);
    }
};

TEST_F(ArchiveTest, ArchivesMadeByRealToolsExtract) {
    struct Case {
        std::string name;
        std::string make; // shell command run in `src`, writing ../<name>
        Format format;
        bool keeps_link;
    };
    const std::vector<Case> cases = {
        {"gnu.tar.gz", "tar -czf ../gnu.tar.gz .", Format::TarGz, true},
        {"deflate.zip", "zip -q -y -r ../deflate.zip .", Format::Zip, true},
        {"stored.zip", "zip -q -y -0 -r ../stored.zip .", Format::Zip, true},
        {"bzip2.zip", "zip -q -y -Z bzip2 -r ../bzip2.zip .", Format::Zip, true},
        {"7z.zip", "7z a -tzip -bd -bso0 ../7z.zip top.txt sub run.sh", Format::Zip, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sh("cd " + quote(src) + " && " + c.make);
        auto dest = out / c.name;
        stdfs::create_directories(dest);
        auto r = extract(tmp / c.name, dest, c.format);
        ASSERT_TRUE(r) << r.error().detail;
        expect_tree(dest, c.keeps_link);
    }
}

// No installed tool writes zstd entries into a zip, so the container is built here
// around the output of the real `zstd` program.
TEST_F(ArchiveTest, ZipWithZstdEntryExtracts) {
    std::string content;
    for (int i = 0; i < 5000; ++i)
        content += "line " + std::to_string(i) + "\n";
    write_text(tmp / "plain.txt", content);
    sh("zstd -q -19 -c " + quote(tmp / "plain.txt") + " > " + quote(tmp / "plain.zst"));
    std::string packed = read_text(tmp / "plain.zst");

    auto crc32 = [](std::string_view s) {
        std::uint32_t c = 0xFFFFFFFFu;
        for (unsigned char b : s) {
            c ^= b;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return ~c;
    };
    auto u16 = [](std::string& o, unsigned v) { o += char(v & 0xFF), o += char((v >> 8) & 0xFF); };
    auto u32 = [&](std::string& o, std::uint32_t v) { u16(o, v & 0xFFFF), u16(o, v >> 16); };
    const std::string name = "dir/zstd.txt";
    const std::uint32_t crc = crc32(content);
    auto common = [&](std::string& o) {
        u16(o, 63), u16(o, 0), u16(o, 93), u16(o, 0), u16(o, 0x21);
        u32(o, crc), u32(o, packed.size()), u32(o, content.size());
        u16(o, name.size()), u16(o, 0);
    };
    std::string zip;
    u32(zip, 0x04034b50), common(zip), zip += name, zip += packed;
    std::uint32_t cd_offset = zip.size();
    std::string cd;
    u32(cd, 0x02014b50), u16(cd, (3 << 8) | 63), common(cd);
    u16(cd, 0), u16(cd, 0), u16(cd, 0), u32(cd, 0100644u << 16), u32(cd, 0), cd += name;
    zip += cd;
    u32(zip, 0x06054b50), u16(zip, 0), u16(zip, 0), u16(zip, 1), u16(zip, 1);
    u32(zip, cd.size()), u32(zip, cd_offset), u16(zip, 0);
    write_text(tmp / "zstd.zip", zip);

    auto r = extract(tmp / "zstd.zip", out, Format::Zip);
    ASSERT_TRUE(r) << r.error().detail;
    EXPECT_EQ(read_text(out / "dir/zstd.txt"), content);
}

TEST_F(ArchiveTest, UnreadableArchivesFailAtTheRightStage) {
    auto missing = extract(tmp / "missing.tar.gz", out, Format::TarGz);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().stage, Error::Stage::Open);
    EXPECT_NE(missing.error().detail.find("code: 2"), std::string::npos) << missing.error().detail;

    write_text(tmp / "junk.zip", "this is not an archive");
    auto junk = extract(tmp / "junk.zip", out, Format::Zip);
    ASSERT_FALSE(junk);
    EXPECT_EQ(junk.error().stage, Error::Stage::Extract);
}

// Hostile archives, each built with Python's tarfile/zipfile, which write any name
// they are given. Nothing may appear or change outside the destination.
TEST_F(ArchiveTest, HostileEntriesNeverReachOutside) {
    struct Case {
        std::string name;
        std::string python; // builds the archive at path A; O is the outside folder
        bool extracts;      // false: the whole extraction is refused
    };
    const std::string tar_prelude =
        "import tarfile,io,sys\nA,O=sys.argv[1],sys.argv[2]\nt=tarfile.open(A,'w:gz')\n"
        "def f(n,d=b'pwned'):\n i=tarfile.TarInfo(n);i.size=len(d);t.addfile(i,io.BytesIO(d))\n"
        "def l(n,target,kind=tarfile.SYMTYPE):\n "
        "i=tarfile.TarInfo(n);i.type=kind;i.linkname=target;t.addfile(i)\n";
    const std::vector<Case> cases = {
        {"dotdot.tar.gz", "f('../evil.txt')", false},
        {"nested-dotdot.tar.gz", "f('a/../../evil.txt')", false},
        {"absolute.tar.gz", "f(O+'/evil.txt')", false},
        {"symlink-then-file.tar.gz", "l('link',O)\nf('link/evil.txt')", false},
        {"symlink-then-overwrite.tar.gz", "l('canary',O+'/canary.txt')\nf('canary')", true},
        {"hardlink-outside.tar.gz", "l('hard','../outside/canary.txt',tarfile.LNKTYPE)", false},
        {"hardlink-absolute.tar.gz", "l('hard',O+'/canary.txt',tarfile.LNKTYPE)", false},
        {"hardlink-via-symlink.tar.gz", "l('dir',O)\nl('hard','dir/canary.txt',tarfile.LNKTYPE)\nf('hard')",
         false},
        {"devices.tar.gz",
         "i=tarfile.TarInfo('null');i.type=tarfile.CHRTYPE;i.devmajor=1;i.devminor=3;t.addfile(i)\n"
         "i=tarfile.TarInfo('fifo');i.type=tarfile.FIFOTYPE;t.addfile(i)\nf('ok.txt',b'fine')",
         true},
    };
    auto outside = tmp / "outside";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::remove_all(outside);
        write_text(outside / "canary.txt", "canary");
        write_text(tmp / "make.py", tar_prelude + c.python + "\nt.close()\n");
        sh("python3 " + quote(tmp / "make.py") + " " + quote(tmp / c.name) + " " + quote(outside));
        auto dest = out / c.name;
        stdfs::create_directories(dest);
        auto r = extract(tmp / c.name, dest, Format::TarGz);
        EXPECT_EQ(bool(r), c.extracts) << (r ? "" : r.error().detail);
        EXPECT_EQ(read_text(outside / "canary.txt"), "canary");
        std::size_t outside_entries = 0;
        for ([[maybe_unused]] auto& e : stdfs::directory_iterator(outside))
            ++outside_entries;
        EXPECT_EQ(outside_entries, 1u);
        EXPECT_FALSE(stdfs::exists(out / "evil.txt"));
        EXPECT_FALSE(stdfs::exists(tmp / "evil.txt"));
        EXPECT_FALSE(stdfs::exists(dest / "null"));
        EXPECT_FALSE(stdfs::exists(dest / "fifo"));
    }
}

TEST_F(ArchiveTest, HostileZipNamesAreRefused) {
    auto outside = tmp / "outside";
    write_text(outside / "canary.txt", "canary");
    for (std::string name : {"../evil.txt", "../outside/canary.txt", "/tmp/evil-zip.txt"}) {
        SCOPED_TRACE(name);
        write_text(tmp / "make.py",
                   "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\nzi=zipfile.ZipInfo(sys.argv[2])\n"
                   "z.writestr(zi,b'pwned')\nz.close()\n");
        sh("python3 " + quote(tmp / "make.py") + " " + quote(tmp / "evil.zip") + " " + quote(name));
        auto r = extract(tmp / "evil.zip", out, Format::Zip);
        EXPECT_FALSE(r);
        EXPECT_EQ(read_text(outside / "canary.txt"), "canary");
        EXPECT_FALSE(stdfs::exists(tmp / "evil.txt"));
    }
    EXPECT_FALSE(stdfs::exists("/tmp/evil-zip.txt"));
}

TEST_F(ArchiveTest, PermissionBitsAreMaskedTo0777) {
    write_text(
        tmp / "make.py",
        "import tarfile,io,sys\nt=tarfile.open(sys.argv[1],'w:gz')\ni=tarfile.TarInfo('suid');i.size=1;"
        "i.mode=0o6755\nt.addfile(i,io.BytesIO(b'x'))\nt.close()\n");
    sh("python3 " + quote(tmp / "make.py") + " " + quote(tmp / "suid.tar.gz"));
    ASSERT_TRUE(extract(tmp / "suid.tar.gz", out, Format::TarGz));
    EXPECT_EQ(test::mode_of(out / "suid"), 0755u);
}

TEST_F(ArchiveTest, TheUnpackedSizeIsBounded) {
    write_text(tmp / "three/a.txt", std::string(10000, 'a'));
    write_text(tmp / "three/b.txt", std::string(10000, 'b'));
    write_text(tmp / "three/c.txt", std::string(10000, 'c'));
    sh("cd " + quote(tmp / "three") +
       " && zip -q ../three.zip a.txt b.txt c.txt && tar -czf ../three.tar.gz a.txt b.txt c.txt");
    struct Case {
        std::string archive;
        Format format;
        std::uint64_t limit;
        bool fits;
    };
    const std::vector<Case> cases = {
        {"three.zip", Format::Zip, 30000, true},       {"three.zip", Format::Zip, 29999, false},
        {"three.zip", Format::Zip, 0, false},          {"three.tar.gz", Format::TarGz, 30000, true},
        {"three.tar.gz", Format::TarGz, 25000, false},
    };
    for (const auto& c : cases) {
        stdfs::remove_all(out);
        stdfs::create_directories(out);
        auto r = extract(tmp / c.archive, out, c.format, c.limit);
        EXPECT_EQ(r.has_value(), c.fits) << c.archive << " " << c.limit;
        if (!c.fits && !r) {
            EXPECT_EQ(r.error().stage, Error::Stage::TooLarge);
            EXPECT_EQ(r.error().detail,
                      "the archive unpacks to more than " + std::to_string(c.limit) + " bytes");
        }
    }
}

} // namespace
} // namespace vh::archive
