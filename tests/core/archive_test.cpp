/*
 * Tests archive extraction and listing on tar.gz and zip files made by real tools, by Python's
 * tarfile and zipfile, or byte by byte. The helpers build small trees and archives in a temporary
 * folder. tree_of renders a destination as sorted strings, so a whole result is compared at once.
 * The cases cover what extraction keeps (modes, links that stay inside) and what it refuses or
 * leaves out (paths and links leading out, devices). They also check the stage each error is
 * reported at, the bounds on unpacked size and entry count, checksum failures, and that a failed
 * extraction removes what it wrote while files already there stay.
 */
#include "core/archive.hpp"
#include "core/zip_directory.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    // A relative target, so the link still resolves after the tree is unpacked somewhere else.
    stdfs::create_symlink("top.txt", root / "link.txt");
}

// with_link is false for archives that do not hold the link.
void expect_tree(const stdfs::path& root, bool with_link = true) {
    EXPECT_EQ(read_text(root / "top.txt"), "top level\n");
    EXPECT_EQ(read_text(root / "sub/dir/deep.bin"), std::string(100000, 'x') + "end");
    // Only the permission bits are compared; the mask drops the file-type bits of the mode.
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
    // zip's -y stores the link itself instead of the file it points to, -0 stores without
    // compression and -Z bzip2 picks that method. The 7z command lists only top.txt, sub and
    // run.sh, so link.txt is never packed and keeps_link is false.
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
        // Each case unpacks into its own folder, so one case's files cannot satisfy another.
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
    // 5000 numbered lines compress well at level 19, so the packed data is much shorter than the
    // content.
    for (int i = 0; i < 5000; ++i)
        content += "line " + std::to_string(i) + "\n";
    write_text(tmp / "plain.txt", content);
    sh("zstd -q -19 -c " + quote(tmp / "plain.txt") + " > " + quote(tmp / "plain.zst"));
    std::string packed = read_text(tmp / "plain.zst");

    // Zip's CRC-32, bit by bit with the reflected polynomial 0xEDB88320; 0u - (c & 1u) is all ones
    // when the low bit is set and zero otherwise, so the polynomial is XORed in only then.
    auto crc32 = [](std::string_view s) {
        std::uint32_t c = 0xFFFFFFFFu;
        for (unsigned char b : s) {
            c ^= b;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return ~c;
    };
    // Zip stores every number little-endian; u32 writes the low half first.
    auto u16 = [](std::string& o, unsigned v) { o += char(v & 0xFF), o += char((v >> 8) & 0xFF); };
    auto u32 = [&](std::string& o, std::uint32_t v) { u16(o, v & 0xFFFF), u16(o, v >> 16); };
    const std::string name = "dir/zstd.txt";
    const std::uint32_t crc = crc32(content);
    // The fields that the local header and the central record share, from version needed through
    // extra-field length: version, flags, method, time and date, then CRC, packed size, unpacked
    // size, name length and an extra length of 0.
    auto common = [&](std::string& o) {
        u16(o, 63), u16(o, 0), u16(o, 93), u16(o, 0), u16(o, 0x21);
        u32(o, crc), u32(o, packed.size()), u32(o, content.size());
        u16(o, name.size()), u16(o, 0);
    };
    std::string zip;
    // Local header: signature, shared fields, name, then the zstd stream as the entry's data.
    u32(zip, 0x04034b50), common(zip), zip += name, zip += packed;
    // Where the central directory begins, written into the end record.
    std::uint32_t cd_offset = zip.size();
    std::string cd;
    // A version-made-by high byte of 3 marks Unix, so the external attributes carry a Unix mode in
    // their top 16 bits: 0100644, a regular file with rw-r--r--.
    u32(cd, 0x02014b50), u16(cd, (3 << 8) | 63), common(cd);
    // Comment length, disk number and internal attributes are 0, the mode goes in the external
    // attributes, and the local header offset is 0 because the only entry starts the file.
    u16(cd, 0), u16(cd, 0), u16(cd, 0), u32(cd, 0100644u << 16), u32(cd, 0), cd += name;
    zip += cd;
    // End record: disk numbers 0, one entry on this disk and one in all, then the directory's size
    // and offset and no comment.
    u32(zip, 0x06054b50), u16(zip, 0), u16(zip, 0), u16(zip, 1), u16(zip, 1);
    u32(zip, cd.size()), u32(zip, cd_offset), u16(zip, 0);
    write_text(tmp / "zstd.zip", zip);

    auto r = extract(tmp / "zstd.zip", out, Format::Zip);
    ASSERT_TRUE(r) << r.error().detail;
    EXPECT_EQ(read_text(out / "dir/zstd.txt"), content);
}

// A missing file fails at Open with the error number for a missing file (ENOENT, shown as "code:
// 2"); a file that opens but is not an archive fails later, at Extract.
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
    // Opens A as a gzip tar; f adds a regular file with data ("pwned" by default), and l adds an
    // entry of the given link type whose link name is target.
    const std::string tar_prelude =
        "import tarfile,io,sys\nA,O=sys.argv[1],sys.argv[2]\nt=tarfile.open(A,'w:gz')\n"
        "def f(n,d=b'pwned'):\n i=tarfile.TarInfo(n);i.size=len(d);t.addfile(i,io.BytesIO(d))\n"
        "def l(n,target,kind=tarfile.SYMTYPE):\n "
        "i=tarfile.TarInfo(n);i.type=kind;i.linkname=target;t.addfile(i)\n";
    // Where extracts is false the whole extraction must fail; the two true cases must succeed
    // while still touching nothing outside, and devices.tar.gz must leave out the device and fifo
    // entries beside ok.txt.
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
        // outside is rebuilt for each case, so the check of exactly one entry there judges each
        // case on its own.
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
        // Counting entries catches a new file outside; the canary check above catches an
        // overwrite.
        for ([[maybe_unused]] auto& e : stdfs::directory_iterator(outside))
            ++outside_entries;
        EXPECT_EQ(outside_entries, 1u);
        EXPECT_FALSE(stdfs::exists(out / "evil.txt"));
        EXPECT_FALSE(stdfs::exists(tmp / "evil.txt"));
        EXPECT_FALSE(stdfs::exists(dest / "null"));
        EXPECT_FALSE(stdfs::exists(dest / "fifo"));
    }
}

// Builds tar.gz and zip archives, each from arguments path, kind ("tar" or "zip") and
// lines "type<TAB>name[<TAB>text]": f a file, d a folder, D a read-only folder, l a
// symbolic link to text, h a hard link to text, r a file of that many random bytes.
// Zip symbolic links are written as Info-ZIP does.
const char* const build_archive_py = R"(import io, os, sys, tarfile, zipfile

def build(path, kind, spec):
    entries = [line.split('\t') for line in spec.split('\n') if line]
    if kind == 'tar':
        t = tarfile.open(path, 'w:gz')
        for e in entries:
            i = tarfile.TarInfo(e[1])
            if e[0] in 'fr':
                d = e[2].encode() if e[0] == 'f' else os.urandom(int(e[2]))
                i.size = len(d)
                t.addfile(i, io.BytesIO(d))
                continue
            i.type = {'d': tarfile.DIRTYPE, 'D': tarfile.DIRTYPE, 'l': tarfile.SYMTYPE, 'h': tarfile.LNKTYPE}[e[0]]
            i.mode = 0o555 if e[0] == 'D' else 0o755
            if e[0] in 'lh':
                i.linkname = e[2]
            t.addfile(i)
        t.close()
    else:
        z = zipfile.ZipFile(path, 'w')
        for e in entries:
            i = zipfile.ZipInfo(e[1])
            i.create_system = 3
            mode = {'f': 0o100644, 'r': 0o100644, 'd': 0o40755, 'D': 0o40555, 'l': 0o120777}[e[0]]
            i.external_attr = (mode << 16) | (0x10 if e[0] in 'dD' else 0)
            z.writestr(i, os.urandom(int(e[2])) if e[0] == 'r' else (e[2] if len(e) > 2 else ''))
        z.close()

for n in range(1, len(sys.argv), 3):
    build(*sys.argv[n:n + 3])
)";

// One archive for the builder script: where to write it, which format, and entries in the script's
// line format.
struct ArchiveSpec {
    stdfs::path path;
    std::string kind; // "tar" or "zip"
    std::string entries;
};

// One Python run for them all: each start costs more than the archives.
void make_archives(const stdfs::path& folder, const std::vector<ArchiveSpec>& specs) {
    write_text(folder / "build_archive.py", build_archive_py);
    // Each spec adds three arguments, path, kind and the quoted entries (tabs and newlines
    // included), and the script builds one archive per triple.
    std::string command = "python3 -W ignore " + quote(folder / "build_archive.py");
    for (const auto& a : specs)
        command += " " + quote(a.path) + " " + a.kind + " " + quote(a.entries);
    sh(command);
}

Format format_of(const std::string& kind) {
    return kind == "tar" ? Format::TarGz : Format::Zip;
}

// Every entry below `root`, folders with a trailing "/", links as "name -> target".
std::vector<std::string> tree_of(const stdfs::path& root) {
    // is_symlink is tested first because is_directory follows links; the iterator does not follow
    // links to folders by default, so such a link is listed, not walked.
    std::vector<std::string> out;
    for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator();
         ++it) {
        auto rel = it->path().lexically_relative(root).string();
        if (it->is_symlink())
            out.push_back(rel + " -> " + stdfs::read_symlink(it->path()).string());
        else
            out.push_back(rel + (it->is_directory() ? "/" : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Every hostile link is left out, saying so, and the rest of the archive is unpacked.
TEST_F(ArchiveTest, SymbolicLinksThatLeadOutAreLeftOut) {
    struct Case {
        std::string what;
        std::string entries;
        std::vector<std::string> kept;    // besides what every case unpacks
        std::vector<std::string> dropped; // the links said to be left out
        bool tar_only = false;
    };
    // Worked cases: in "to a link that climbs", "up" pointing to ".." is left out, so "via"
    // pointing to "up/x" points inside at a missing path and is kept. In "then a file of its
    // name", the link "out" is left out and the later file of that name is unpacked as a plain
    // file.
    const std::vector<Case> cases = {
        {"absolute, to the root", "f\ta.txt\ta\nl\tl\t/\n", {"a.txt"}, {"l"}},
        {"absolute, to a file", "l\tlink\t/etc/passwd\n", {}, {"link"}},
        {"climbing", "f\ta.txt\ta\nl\trel\t../../..\n", {"a.txt"}, {"rel"}},
        {"climbing from a folder", "d\tsub/\nl\tsub/up\t../..\n", {"sub/"}, {"sub/up"}},
        // The link it goes through is left out, so the name is a plain (missing) folder.
        {"to a link that climbs", "l\tup\t..\nl\tvia\tup/x\n", {"via -> up/x"}, {"up"}},
        {"to a link that climbs, made later", "l\tvia\tup/x\nl\tup\t..\n", {"via -> up/x"}, {"up"}},
        {"each inside alone, out together",
         "d\ta/\nl\ta/self\t.\nl\tl\ta/self/../..\n",
         {"a/", "a/self -> ."},
         {"l"}},
        {"inside until a later link", "l\tl\ta/..\nl\ta\t.\n", {"a -> ."}, {"l"}},
        {"then a file of its name", "l\tout\t../outside\nf\tout\tinside\n", {"out"}, {"out"}},
        {"a loop", "l\ta\tb\nl\tb\ta\n", {"b -> a"}, {"a"}},
        {"a hard link to a link that leads out from elsewhere",
         "d\tsub/\nl\tsub/up\t..\nh\tup\tsub/up\n",
         {"sub/", "sub/up -> .."},
         {"up"},
         true},
    };
    std::vector<ArchiveSpec> archives;
    for (const auto& c : cases) {
        for (std::string kind : {"tar", "zip"}) {
            // The builder writes hard links only into tars.
            if (c.tar_only && kind == "zip") continue;
            // Named by kind and case index, e.g. "tar4" and "zip4"; both kinds have three letters,
            // so substr(3) below recovers the index. Every archive also holds old/new.txt, to show
            // the rest is still unpacked.
            archives.push_back({tmp / (kind + std::to_string(&c - cases.data())), kind,
                                "f\told/new.txt\tnew\n" + c.entries});
        }
    }
    // One Python run builds every archive for all cases.
    make_archives(tmp.path(), archives);
    auto outside = tmp / "outside";
    write_text(outside / "canary.txt", "canary");
    for (const auto& archive : archives) {
        const auto& c = cases[std::stoul(archive.path.filename().string().substr(3))];
        SCOPED_TRACE(c.what + " (" + archive.kind + ")");
        auto dest = out / archive.path.filename();
        // old/keep.txt exists beforehand, so unpacking into a folder that already has files must
        // keep them.
        write_text(dest / "old/keep.txt", "there before");
        // Stderr is captured to find the message naming each left-out link.
        testing::internal::CaptureStderr();
        auto r = extract(archive.path, dest, format_of(archive.kind));
        std::string said = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(r) << r.error().detail;
        std::vector<std::string> expected = {"old/", "old/keep.txt", "old/new.txt"};
        expected.insert(expected.end(), c.kept.begin(), c.kept.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(tree_of(dest), expected);
        for (const auto& link : c.dropped) {
            EXPECT_NE(said.find("[extract] Skipping symbolic link `" + link + "` to `"), std::string::npos)
                << said;
            // A left-out link may not appear among the returned entries as anything but a file; a
            // plain file of its name, as in "then a file of its name", may.
            EXPECT_TRUE(std::none_of(r->begin(), r->end(), [&](const Entry& e) {
                return e.path == link && e.kind != EntryKind::File;
            }));
        }
        // Across every archive, outside still holds only the untouched canary.
        EXPECT_EQ(tree_of(outside), std::vector<std::string>{"canary.txt"});
        EXPECT_EQ(read_text(outside / "canary.txt"), "canary");
    }
}

TEST_F(ArchiveTest, RelativeLinksThatStayInsideAreKept) {
    // Links that resolve inside are kept as written: dangling ("missing/file"), to ".", and
    // through another link, where l2 goes to sub/l and then to ../top.txt, so reading l2 gives
    // "top".
    const std::string entries = "f\ttop.txt\ttop\nd\tsub/\nl\tsub/l\t../top.txt\nl\tl2\tsub/l\n"
                                "l\tdangling\tmissing/file\nl\tself\t.\nl\tsub/back\t../sub/./l\n";
    make_archives(tmp.path(), {{tmp / "ok.tar", "tar", entries}, {tmp / "ok.zip", "zip", entries}});
    for (std::string kind : {"tar", "zip"}) {
        SCOPED_TRACE(kind);
        auto dest = out / kind;
        stdfs::create_directories(dest);
        auto r = extract(tmp / ("ok." + kind), dest, format_of(kind));
        ASSERT_TRUE(r) << r.error().detail;
        EXPECT_EQ(tree_of(dest),
                  (std::vector<std::string>{"dangling -> missing/file", "l2 -> sub/l", "self -> .", "sub/",
                                            "sub/back -> ../sub/./l", "sub/l -> ../top.txt", "top.txt"}));
        EXPECT_EQ(read_text(dest / "l2"), "top");
    }
}

// Whatever ends an extraction early, what it wrote is gone again and what was there stays.
TEST_F(ArchiveTest, AFailedExtractionLeavesNothingItWrote) {
    struct Case {
        std::string what;
        std::string entries;
        bool tar_only = false;
    };
    // "cut short" is tar-only and first, so archives.front() is its tar, cut to half below. The
    // others fail on a later entry: a path that climbs, or a file written through a link. That
    // link may point inside (sub), lead out, or lead out only once a later link exists. The
    // read-only case needs removal to work inside a folder made read-only.
    const std::vector<Case> cases = {
        // Incompressible, so that cutting the archive in half cuts into the last file.
        {"cut short", "f\ttop.txt\ttop\nl\tl\ttop.txt\nd\tsub/\nr\tsub/big.bin\t200000\n", true},
        {"a path that climbs", "f\told/new.txt\tnew\nl\tok\told/new.txt\nd\tfresh/\nf\t../evil.txt\tevil\n"},
        {"a file through a link", "d\tsub/\nl\tin\tsub\nf\tin/x.txt\tx\n"},
        {"a file through a link that leads out", "f\ta.txt\ta\nl\tout\t../outside\nf\tout/evil.txt\tevil\n"},
        {"a file through a link made later", "l\tl\ta/..\nl\ta\t.\nf\tl/evil.txt\tevil\n"},
        {"after a read-only folder", "D\tro/\nf\tro/f.txt\tf\nd\tro/deeper/\nf\t../evil.txt\tevil\n"},
    };
    std::vector<ArchiveSpec> archives;
    for (const auto& c : cases) {
        for (std::string kind : {"tar", "zip"}) {
            if (!c.tar_only || kind == "tar")
                archives.push_back({tmp / (kind + std::to_string(&c - cases.data())), kind, c.entries});
        }
    }
    make_archives(tmp.path(), archives);
    // The first spec is always the cut-short tar, because the first case adds no zip.
    auto cut = archives.front().path;
    auto bytes = read_text(cut);
    write_text(cut, bytes.substr(0, bytes.size() / 2));
    for (const auto& archive : archives) {
        SCOPED_TRACE(cases[std::stoul(archive.path.filename().string().substr(3))].what + " (" +
                     archive.kind + ")");
        auto dest = out / archive.path.filename();
        // Afterwards the tree must be exactly these two files, so nothing the archive wrote,
        // folders like fresh/ and ro/ included, may remain.
        write_text(dest / "mine.txt", "there before");
        write_text(dest / "old/keep.txt", "there before");
        auto r = extract(archive.path, dest, format_of(archive.kind));
        ASSERT_FALSE(r);
        EXPECT_EQ(tree_of(dest), (std::vector<std::string>{"mine.txt", "old/", "old/keep.txt"}));
        EXPECT_FALSE(stdfs::exists(out / "evil.txt"));
    }
}

// Zip names with ".." or an absolute path fail the extraction; the checks look where each name
// would have landed: tmp, outside and /tmp.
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

// An entry with mode 0o6755 comes out as 0755: the setuid and setgid bits are dropped and the
// permission bits kept.
TEST_F(ArchiveTest, PermissionBitsAreMaskedTo0777) {
    write_text(
        tmp / "make.py",
        "import tarfile,io,sys\nt=tarfile.open(sys.argv[1],'w:gz')\ni=tarfile.TarInfo('suid');i.size=1;"
        "i.mode=0o6755\nt.addfile(i,io.BytesIO(b'x'))\nt.close()\n");
    sh("python3 " + quote(tmp / "make.py") + " " + quote(tmp / "suid.tar.gz"));
    ASSERT_TRUE(extract(tmp / "suid.tar.gz", out, Format::TarGz));
    EXPECT_EQ(test::mode_of(out / "suid"), 0755u);
}

// three.zip and three.tar.gz in `folder`, each of three files of `size` bytes.
void make_three(const stdfs::path& folder, std::size_t size) {
    // The folder three/ holds a.txt, b.txt and c.txt, each filled with its own letter.
    for (char c : {'a', 'b', 'c'})
        write_text(folder / "three" / (std::string(1, c) + ".txt"), std::string(size, c));
    sh("cd " + quote(folder / "three") +
       " && zip -q ../three.zip a.txt b.txt c.txt && tar -czf ../three.tar.gz a.txt b.txt c.txt");
}

// An archive, a limit, and whether the archive stays within it.
struct LimitCase {
    // limit counts bytes or entries, depending on the test using it.
    std::string archive;
    Format format;
    std::uint64_t limit;
    bool fits;
};

TEST_F(ArchiveTest, TheUnpackedSizeIsBounded) {
    make_three(tmp.path(), 10000);
    // Three files of 10000 bytes unpack to 30000. A limit of 30000 fits because only more than the
    // limit is refused, while 29999, 0 and 25000 do not.
    const std::vector<LimitCase> cases = {
        {"three.zip", Format::Zip, 30000, true},       {"three.zip", Format::Zip, 29999, false},
        {"three.zip", Format::Zip, 0, false},          {"three.tar.gz", Format::TarGz, 30000, true},
        {"three.tar.gz", Format::TarGz, 25000, false},
    };
    for (const auto& c : cases) {
        stdfs::remove_all(out);
        stdfs::create_directories(out);
        auto r = extract(tmp / c.archive, out, c.format, c.limit);
        EXPECT_EQ(r.has_value(), c.fits) << c.archive << " " << c.limit;
        // The stage and message are checked only when a refusal happened, so an unexpected success
        // is reported once, above.
        if (!c.fits && !r) {
            EXPECT_EQ(r.error().stage, Error::Stage::TooLarge);
            EXPECT_EQ(r.error().detail,
                      "the archive unpacks to more than " + std::to_string(c.limit) + " bytes");
        }
    }
}

// Counted before the reader loads a zip's directory (whatever the end record claims)
// and as they come for a tar; listing and unpacking alike, nothing written past it.
TEST_F(ArchiveTest, TheEntryCountIsBounded) {
    // One-byte files: only the count of three matters here.
    make_three(tmp.path(), 1);
    // The same zip with its end record claiming one entry.
    write_text(tmp / "lie.py", "import sys\nd = bytearray(open(sys.argv[1], 'rb').read())\n"
                               "i = d.rfind(b'PK\\x05\\x06')\nd[i + 8:i + 12] = b'\\x01\\x00\\x01\\x00'\n"
                               "open(sys.argv[2], 'wb').write(d)\n");
    sh("python3 " + quote(tmp / "lie.py") + " " + quote(tmp / "three.zip") + " " + quote(tmp / "lie.zip"));
    const std::vector<LimitCase> cases = {
        {"three.zip", Format::Zip, 3, true},       {"three.zip", Format::Zip, 2, false},
        {"lie.zip", Format::Zip, 2, false},        {"three.tar.gz", Format::TarGz, 3, true},
        {"three.tar.gz", Format::TarGz, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive + " " + std::to_string(c.limit));
        stdfs::remove_all(out);
        stdfs::create_directories(out);
        // list and extract take the same entry bound; extract's size limit is the maximum, so only
        // the count can refuse.
        auto listed = list(tmp / c.archive, c.format, c.limit);
        auto r = extract(tmp / c.archive, out, c.format, std::numeric_limits<std::uint64_t>::max(), c.limit);
        EXPECT_EQ(listed.has_value(), c.fits);
        ASSERT_EQ(r.has_value(), c.fits);
        if (c.fits) continue;
        // Listing and unpacking must refuse with the same stage and message.
        for (const auto& e : {listed.error(), r.error()}) {
            EXPECT_EQ(e.stage, Error::Stage::TooManyEntries);
            EXPECT_EQ(e.detail, "the archive holds more than 2 entries");
        }
        // The refusal comes before anything is written.
        EXPECT_TRUE(stdfs::is_empty(out));
    }
    // The count comes from walking the directory, not from the end record's claim,
    // and stops once past the bound.
    for (auto [name, limit, count] : {std::tuple{"three.zip", 10, 3}, std::tuple{"lie.zip", 10, 3},
                                      std::tuple{"lie.zip", 1, 2}, std::tuple{"three.tar.gz", 10, -1}}) {
        SCOPED_TRACE(name);
        int fd = ::open((tmp / name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Records are counted up to one past the limit: lie.zip with limit 1 gives 2 despite its
        // end record, and with 10 gives all 3. The tar.gz has no zip directory and gives nullopt.
        auto records = zip_directory_records(fd, static_cast<std::uint64_t>(limit));
        ::close(fd);
        if (count < 0)
            EXPECT_FALSE(records);
        else
            EXPECT_EQ(records, std::optional<std::uint64_t>(count));
    }
}

// Data put before a zip moves every offset it records; the reader finds its directory
// just before the end record instead. The count is read from there, even when the
// last stored file holds the bytes of an end record on the way from the recorded
// offset, and an archive past the bound is refused before any entry is looked at.
TEST_F(ArchiveTest, TheEntryCountIsReadFromTheDirectoryTheReaderUses) {
    // 300 '#' bytes before the zip shift every offset it records; the 12 entries are 11 small
    // files plus last.bin, whose stored data holds end-record signature bytes.
    write_text(tmp / "prefixed.py",
               "import io, sys, zipfile\nb = io.BytesIO()\nz = zipfile.ZipFile(b, 'w', zipfile.ZIP_STORED)\n"
               "for i in range(11):\n    z.writestr('f%d.txt' % i, 'file %d' % i)\n"
               "z.writestr('last.bin', b'x' * 40 + b'PK\\x05\\x06' + b'y' * 40)\nz.close()\n"
               "open(sys.argv[1], 'wb').write(b'#' * 300 + b.getvalue())\n");
    sh("python3 " + quote(tmp / "prefixed.py") + " " + quote(tmp / "prefixed.zip"));
    const auto zip = tmp / "prefixed.zip";

    int fd = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // 12 within a bound of 100; with a bound of 5 the count stops at 6.
    EXPECT_EQ(zip_directory_records(fd, 100), std::optional<std::uint64_t>(12));
    EXPECT_EQ(zip_directory_records(fd, 5), std::optional<std::uint64_t>(6));
    ::close(fd);

    int looked_at = 0;
    // before counts every entry offered and lets it be written, and after accepts every entry, so
    // any entry looked at shows up in looked_at.
    Hooks hooks;
    hooks.before = [&](Entry&) -> std::expected<Hooks::Action, Error> {
        ++looked_at;
        return Hooks::Action::Write;
    };
    hooks.after = [](const Entry&, Hooks::Action, const std::string&) -> std::expected<void, Error> {
        return {};
    };
    for (auto* with : {&hooks, static_cast<Hooks*>(nullptr)}) {
        stdfs::remove_all(out);
        stdfs::create_directories(out);
        // Refused the same way with hooks and without, and nothing is written either time.
        auto refused = extract(zip, out, Format::Zip, std::numeric_limits<std::uint64_t>::max(), 5, with);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().stage, Error::Stage::TooManyEntries);
        EXPECT_TRUE(stdfs::is_empty(out));
    }
    // Still 0: the bound refuses the archive before any entry reaches the hooks.
    EXPECT_EQ(looked_at, 0);
    // Within the bound the reader unpacks every entry, from that same directory.
    auto unpacked = extract(zip, out, Format::Zip, std::numeric_limits<std::uint64_t>::max(), 12);
    // With a bound of exactly 12, all 12 entries are unpacked and returned.
    ASSERT_TRUE(unpacked) << unpacked.error().detail;
    EXPECT_EQ(unpacked->size(), 12u);
    EXPECT_EQ(read_text(out / "f10.txt"), "file 10");
}

// Data whose checksum does not match is not the file the archive holds: the reader
// only warns, and that warning fails the extraction.
TEST_F(ArchiveTest, DamagedDataFailsTheExtraction) {
    // zipfile stores entries uncompressed by default, so the text appears literally; replacing it
    // with a string of the same length keeps every offset valid and leaves only the checksum
    // wrong.
    write_text(tmp / "damaged.py",
               "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\nz.writestr('ok.txt', 'fine')\n"
               "z.writestr('bad.txt', 'original text')\nz.close()\n"
               "d = open(sys.argv[1], 'rb').read().replace(b'original text', b'0riginal text')\n"
               "open(sys.argv[1], 'wb').write(d)\n");
    sh("python3 " + quote(tmp / "damaged.py") + " " + quote(tmp / "damaged.zip"));
    write_text(out / "mine.txt", "there before");
    auto r = extract(tmp / "damaged.zip", out, Format::Zip);
    // Fails at Extract with a message naming the CRC, and nothing from the archive remains, not
    // even ok.txt; only mine.txt, there before, stays.
    ASSERT_FALSE(r) << "a zip entry with a wrong checksum was unpacked";
    EXPECT_EQ(r.error().stage, Error::Stage::Extract);
    EXPECT_NE(r.error().detail.find("CRC"), std::string::npos) << r.error().detail;
    EXPECT_EQ(tree_of(out), std::vector<std::string>{"mine.txt"});
}

} // namespace
} // namespace vh::archive
