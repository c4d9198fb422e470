// A look at a folder's ledger (Ledger::peek, what `exists` asks) while a command
// holds the ledger and appends to it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "core/fs.hpp"
#include "ledger_fixture.hpp"

namespace vh::test {
namespace {

using ledger::Ledger;

// An install under way in a child process: it holds the ledger and has appended
// many lines since it last wrote the state beside it. A look believes that state,
// and does not read those lines: here the line that begins the install is made
// unreadable (in place, or in a rewritten ledger), which a look that read the
// ledger would tell as no install under way. Once the holder is killed, the
// ledger itself tells.
TEST_F(LedgerFixture, ALookWhileAnInstallAppendsReadsOnlyWhatItsHolderNoted) {
    struct Case {
        const char* what;
        bool rewritten; // the ledger is another file than the one the state names
    };
    for (const auto& c : {Case{"the ledger only grew", false}, Case{"the ledger was rewritten", true}}) {
        SCOPED_TRACE(c.what);
        stdfs::remove_all(root());
        stdfs::remove_all(launcher() / "ledgers");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            auto l = Ledger::open(launcher(), root(), Ledger::Missing::Create);
            if (!l) ::_exit(2);
            auto tx = l->begin("install");
            for (int i = 0; i < 500; ++i) {
                auto rel = "data/" + std::to_string(i) + ".dat";
                auto file = tx.create(rel, ledger::Meta::install());
                if (!file || !fs::write_all(file->get(), "game data") || !tx.landed(rel, {}, file->get()))
                    ::_exit(2);
            }
            (void)!::write(ready[1], "r", 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char r = 0;
        ASSERT_EQ(::read(ready[0], &r, 1), 1) << "the install never got under way";
        ::close(ready[0]);

        auto text = read_text(ledger_file());
        const std::string begin = R"("begin":"install")";
        auto at = text.find(begin);
        ASSERT_NE(at, std::string::npos);
        auto start = text.rfind('\n', at) + 1;
        auto end = text.find('\n', at);
        text.replace(start, end - start, std::string(end - start, ' '));
        if (c.rewritten) {
            write_text(ledger_file().string() + ".new", text);
            stdfs::rename(ledger_file().string() + ".new", ledger_file());
        } else {
            auto fd = ::open(ledger_file().c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, text.data() + start, end - start, static_cast<off_t>(start)),
                      static_cast<ssize_t>(end - start));
            ::close(fd);
        }
        auto held = Ledger::peek(launcher(), root());
        EXPECT_TRUE(held.exists);
        EXPECT_EQ(held.pending_labels,
                  c.rewritten ? std::vector<std::string>{} : std::vector<std::string>{"install"});

        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        auto after = Ledger::peek(launcher(), root());
        EXPECT_TRUE(after.exists);
        EXPECT_TRUE(after.pending_labels.empty()) << "a dead holder's note was believed";
        if (HasFailure()) return;
    }
}

} // namespace
} // namespace vh::test
