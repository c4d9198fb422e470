#pragma once
// A launcher folder and an install folder in a temporary folder, and helpers to
// lay out files and see everything below the install folder, hidden files too.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <string>

#include "ledger/ledger.hpp"
#include "support/temp_dir.hpp"

namespace vh::test {

namespace stdfs = std::filesystem;
using Tree = std::map<std::string, std::string>; // path below the install folder -> content

// Sets the file's modification time `seconds_from_now` away from now.
inline void set_mtime(const stdfs::path& file, std::int64_t seconds_from_now) {
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += seconds_from_now;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

class LedgerFixture : public ::testing::Test {
  protected:
    TempDir tmp;
    stdfs::path launcher() const { return tmp.path() / "launcher"; }
    stdfs::path root() const { return tmp.path() / "Vornhold 2 CE"; }
    stdfs::path source() const { return tmp.path() / "source"; }

    void SetUp() override {
        stdfs::create_directories(launcher());
        stdfs::create_directories(source());
    }

    static void put(const stdfs::path& path, const std::string& content) {
        stdfs::create_directories(path.parent_path());
        write_text(path, content);
    }
    void lay(const Tree& files) const {
        for (const auto& [rel, content] : files)
            put(root() / rel, content);
    }
    // A file of a mod's folder to place from.
    stdfs::path mod_file(const std::string& name, const std::string& content) const {
        put(source() / name, content);
        return source() / name;
    }

    // Every file and link below the install folder with its content (a link: "-> target").
    Tree tree() const {
        Tree out;
        std::error_code ec;
        for (auto it = stdfs::recursive_directory_iterator(root(), ec);
             !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
            auto rel = it->path().lexically_relative(root()).string();
            if (it->is_symlink()) {
                out[rel] = "-> " + stdfs::read_symlink(it->path()).string();
                it.disable_recursion_pending();
            } else if (it->is_regular_file()) {
                out[rel] = read_text(it->path());
            }
        }
        return out;
    }

    ledger::Ledger open(ledger::Ledger::Missing missing = ledger::Ledger::Missing::Fail) const {
        auto l = ledger::Ledger::open(launcher(), root(), missing);
        if (!l) throw std::runtime_error("open failed: " + l.error().text);
        return std::move(*l);
    }

    // Changes enough, and closes and opens the ledger again, until its file has been
    // rewritten whole (a new file takes its name). A holder rewrites it only once the
    // file is large, so the rewrite here comes from closing or opening.
    void churn_until_rewritten(ledger::Ledger& l) {
        const auto inode = [&] {
            struct stat st {};
            EXPECT_EQ(::stat(ledger_file().c_str(), &st), 0);
            return st.st_ino;
        };
        const auto before = inode();
        for (int round = 0; round < 40; ++round) {
            for (int i = 0; i < 50; ++i) {
                auto tx = l.begin("enable_mod");
                ASSERT_TRUE(tx.place("churn.dat", {.bytes = "c", .flush = false}, mod("c", "churn.dat")));
                auto hidden = tx.set_aside("churn.dat");
                ASSERT_TRUE(hidden);
                tx.remove(*hidden);
                ASSERT_TRUE(tx.commit());
            }
            { auto drop = std::move(l); }
            l = open();
            if (inode() != before) return;
        }
        FAIL() << "the ledger file was never rewritten";
    }

    static ledger::Meta mod(const std::string& id, const std::string& source) {
        return ledger::Meta::of_mod("latest", id, source);
    }

    // The ledger's file of a folder: named after the folder's device and inode.
    static std::string key_of(const stdfs::path& folder) {
        struct stat st {};
        EXPECT_EQ(::stat(folder.c_str(), &st), 0);
        char buf[48];
        std::snprintf(buf, sizeof buf, "%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
        return buf;
    }
    stdfs::path ledger_file(const stdfs::path& folder) const {
        return launcher() / "ledgers" / (key_of(folder) + ".ledger");
    }
    stdfs::path ledger_file() const { return ledger_file(root()); }
    std::vector<std::string> ledger_lines(const stdfs::path& folder) const {
        std::vector<std::string> out;
        std::string text = read_text(ledger_file(folder)), line;
        for (char c : text) {
            if (c == '\n') {
                out.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return out;
    }
    std::vector<std::string> ledger_lines() const { return ledger_lines(root()); }
};

} // namespace vh::test
