// Opening a folder's ledger: one holder at a time, reading and checking its file,
// folding in older records and settling what a killed command left.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "ledger/impl.hpp"

namespace vh::ledger {

namespace {

std::string show(const stdfs::path& p) {
    return text::utf8_lossy(p.native());
}

std::shared_ptr<KeyLock> key_lock_for(const std::string& key) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::shared_ptr<KeyLock>> registry;
    std::lock_guard guard(registry_mutex);
    auto& lock = registry[key];
    if (!lock) lock = std::make_shared<KeyLock>();
    return lock;
}

std::error_code flock_file(const stdfs::path& path, int how, disk::Fd& out) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return disk::last_error();
    out = disk::Fd(fd);
    while (::flock(fd, how) != 0) {
        if (errno != EINTR) return disk::last_error();
    }
    return {};
}

std::string key_of(std::uint64_t dev, std::uint64_t ino) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%llx-%llx", static_cast<unsigned long long>(dev),
                  static_cast<unsigned long long>(ino));
    return buf;
}

struct RootStat {
    std::uint64_t dev = 0, ino = 0;
    std::int64_t btime = 0;
};

disk::Io<RootStat> stat_root(int fd) {
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return std::unexpected(disk::last_error());
    RootStat out;
    out.dev = ::makedev(sx.stx_dev_major, sx.stx_dev_minor);
    out.ino = sx.stx_ino;
    if (sx.stx_mask & STATX_BTIME)
        out.btime = static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1'000'000'000 + sx.stx_btime.tv_nsec;
    return out;
}

std::string folder_text(const stdfs::path& root) {
    auto text = root.lexically_normal().native();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

Failure failure(const std::string& path, const std::error_code& ec, std::string text) {
    return {path, ec, std::move(text)};
}

std::string unreadable_text(const stdfs::path& root, const stdfs::path& file) {
    return "The launcher's record of what it put in `" + show(root) +
           "` cannot be read, so nothing there was changed.\nMove `" + show(file) +
           "` elsewhere and the launcher will treat the folder as one whose files it does not know.";
}

bool has_entries(int dirfd) {
    int fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true; // cannot tell: assume it held files
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return true;
    }
    bool any = false;
    while (const dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name != "." && name != "..") {
            any = true;
            break;
        }
    }
    ::closedir(dir);
    return any;
}

// A holder's lock that a look can ask about without taking it (a flock can only be
// asked about by taking it, which would turn away an opener that does not wait):
// one on the lock file's open file, which goes when the holder lets go or dies.
void mark_held(int lock_fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    (void)::fcntl(lock_fd, F_OFD_SETLK, &lock); // without it, a look reads the whole ledger
}

// Whether a holder has the ledger whose lock file is `lock_file` now.
bool held_now(const stdfs::path& lock_file) {
    fs::UniqueFd fd(::open(lock_file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd.get(), F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// Reads the ledger file into the book. Answers whether it must be rewritten (a
// last line cut short by a crash). A header that cannot be read fails.
disk::Io<bool> read_into(Book& book, const std::string& text) {
    book.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    bool rewrite = false;
    std::size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) {
            rewrite = true; // cut short while it was written: its act never began
            break;
        }
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        auto j = Json::parse(line, nullptr, false);
        if (first) {
            first = false;
            try {
                if (j.is_discarded() || !j.is_object() || !j.contains("ledger") ||
                    unsigned_from(j.at("ledger")) != 1)
                    return std::unexpected(make_error_code(Refusal::Unreadable));
                book.header.folder = j.at("folder").get<std::string>();
                book.header.dev = unsigned_from(j.at("dev"));
                book.header.ino = unsigned_from(j.at("ino"));
                book.header.btime_ns = signed_or(j, "btime", 0);
                book.header.created = j.value("created", false);
                book.header.adopted = j.value("adopted", true);
                book.header.found = j.value("found", false);
            } catch (const std::exception&) {
                return std::unexpected(make_error_code(Refusal::Unreadable));
            }
            continue;
        }
        if (j.is_discarded() || !book.apply(j)) book.unreadable.emplace_back(line);
    }
    if (first) return std::unexpected(make_error_code(Refusal::Unreadable)); // an empty file
    return rewrite;
}

} // namespace

// --- opening ---

Outcome<Ledger> Ledger::open(const stdfs::path& launcher_dir, const stdfs::path& root_path, Missing missing,
                             Wait wait) {
    auto impl = std::make_unique<LedgerState>();
    impl->launcher_dir = launcher_dir;
    impl->root_path = root_path;
    impl->ledgers_dir = launcher_dir / "ledgers";
    auto fail_with = [&](const std::error_code& ec) { return std::unexpected(impl->record_failure(ec)); };
    // Without a launcher folder the ledger would land wherever the process runs.
    if (launcher_dir.empty() || root_path.empty())
        return fail_with(std::make_error_code(std::errc::invalid_argument));

    std::error_code ec;
    stdfs::create_directories(impl->ledgers_dir, ec);
    if (ec) return fail_with(ec);
    struct stat guard {};
    if (::stat(impl->ledgers_dir.c_str(), &guard) != 0) return fail_with(disk::last_error());

    bool made = false;
    disk::Fd create_lock;
    if (missing == Missing::Create) {
        // Two commands making the same folder at once: one of them makes it.
        static std::mutex create_mutex;
        std::lock_guard creating(create_mutex);
        if (auto e = flock_file(impl->ledgers_dir / ".create.lock", LOCK_EX, create_lock))
            return fail_with(e);
        struct stat st {};
        if (::lstat(root_path.c_str(), &st) != 0 && errno == ENOENT) {
            if (root_path.has_parent_path()) stdfs::create_directories(root_path.parent_path(), ec);
            if (::mkdir(root_path.c_str(), 0777) == 0) {
                made = true;
            } else if (errno != EEXIST) {
                return std::unexpected(failure(
                    {}, disk::last_error(),
                    enrich_io_error("Failed to create `" + show(root_path) + "`.", disk::last_error())));
            }
        }
    }
    auto root = disk::Root::open(root_path);
    if (!root) return std::unexpected(failure({}, root.error(), "`" + show(root_path) + "` does not exist."));
    impl->root = std::move(*root);
    impl->root.guard(guard.st_dev, guard.st_ino);
    auto rs = stat_root(impl->root.fd());
    if (!rs) return fail_with(rs.error());
    impl->key = key_of(rs->dev, rs->ino);

    // One holder per folder in this process (a second open in the same thread would wait for ever).
    impl->key_lock = key_lock_for(impl->key);
    if (impl->key_lock->owner.load() == std::this_thread::get_id()) {
        impl->key_lock.reset();
        return std::unexpected(failure({}, std::make_error_code(std::errc::resource_deadlock_would_occur),
                                       "The ledger of `" + show(root_path) + "` is already open."));
    }
    auto busy = [&] {
        return std::unexpected(
            failure({}, std::make_error_code(std::errc::resource_unavailable_try_again),
                    "The ledger of `" + show(root_path) + "` is in use by another command."));
    };
    if (wait == Wait::No) {
        if (!impl->key_lock->mutex.try_lock()) {
            impl->key_lock.reset();
            return busy();
        }
    } else {
        impl->key_lock->mutex.lock();
    }
    impl->key_lock->owner.store(std::this_thread::get_id());
    if (auto e = flock_file(impl->ledgers_dir / (impl->key + ".lock"),
                            wait == Wait::No ? LOCK_EX | LOCK_NB : LOCK_EX, impl->lock_fd)) {
        if (e == std::errc::resource_unavailable_try_again || e == std::errc::operation_would_block)
            return busy();
        return fail_with(e);
    }
    mark_held(impl->lock_fd.get());
    create_lock = disk::Fd();

    auto file = impl->file();
    auto text = fs::read_outside_file(file, ledger_max_bytes);
    bool fresh = !text && text.error() == std::errc::no_such_file_or_directory;
    bool rewrite = false;
    bool noted_late = false;
    if (!text && !fresh) {
        return std::unexpected(
            failure({}, make_error_code(Refusal::Unreadable), unreadable_text(root_path, file)));
    }
    if (!fresh) {
        auto read = read_into(impl->book, *text);
        if (!read || impl->book.header.dev != rs->dev || impl->book.header.ino != rs->ino) {
            return std::unexpected(
                failure({}, make_error_code(Refusal::Unreadable), unreadable_text(root_path, file)));
        }
        rewrite = *read;
        // The folder was made anew and got the inode number of one gone: its ledger is not this one's.
        bool reborn = made || !disk::same_birth(impl->book.header.btime_ns, rs->btime);
        if (reborn) {
            auto retired = file;
            retired += ".stale-" + disk::random_hex(8);
            if (::rename(file.c_str(), retired.c_str()) != 0) return fail_with(disk::last_error());
            impl->book = Book{};
            fresh = true;
        }
    }
    if (fresh) {
        impl->book.header = {
            folder_text(root_path), rs->dev, rs->ino, rs->btime, made, !made && has_entries(impl->root.fd())};
        Fold fold;
        if (!made) fold = fold_old_records(*impl);
        for (const auto& line : fold.lines)
            impl->book.apply(line);
        if (impl->book.header.adopted) note_found(*impl);
        impl->book.header.found = true;
        std::vector<std::string> extra;
        for (const auto& line : fold.tx)
            extra.push_back(line.dump(-1, ' ', false, Json::error_handler_t::replace));
        if (auto e = impl->compact(extra)) return fail_with(e);
        finish_folds(*impl);
        // What the fold left to finish is a pending transaction now.
        for (const auto& line : fold.tx)
            impl->book.apply(line);
    } else {
        if (rewrite) {
            // Settling first would append to the cut line; the pending transactions
            // stay in the file: they are written out whole again.
            auto cut = text->rfind('\n');
            std::string whole = text->substr(0, cut == std::string::npos ? 0 : cut + 1);
            auto atomic = fs::AtomicFile::create(file, 0600);
            if (!atomic) return fail_with(atomic.error());
            if (auto w = atomic->write(whole); !w) return fail_with(w.error());
            if (auto c = atomic->commit(); !c) return fail_with(c.error());
        }
        int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return fail_with(disk::last_error());
        impl->append_fd = disk::Fd(fd);
        struct stat st {};
        ::fstat(fd, &st);
        impl->file_bytes = static_cast<std::uint64_t>(st.st_size);
        impl->compacted_bytes = impl->file_bytes / 2;
        if (impl->book.header.folder != folder_text(root_path)) {
            impl->book.header.folder = folder_text(root_path);
            (void)impl->write(Json{{"moved", impl->book.header.folder}});
        }
        // Records an older launcher (or a command not yet on the ledger) wrote since.
        auto fold = fold_old_records(*impl);
        for (const auto& line : fold.lines)
            (void)impl->record(line);
        for (const auto& line : fold.tx)
            (void)impl->record(line);
        if (auto e = impl->flush()) return fail_with(e);
        finish_folds(*impl);
        if (impl->book.header.adopted && !impl->book.header.found) {
            // A ledger begun before found files were noted: only files born before
            // it began (its lock file is as old as it) count as found.
            auto lock = disk::look_at(AT_FDCWD, (impl->ledgers_dir / (impl->key + ".lock")).native());
            if (lock && lock->exists && lock->id.btime_ns != 0) note_found(*impl, lock->id.btime_ns);
            impl->book.header.found = true;
            noted_late = true;
        }
    }
    impl->settle_all();
    impl->tidy();
    if (auto e = impl->flush()) return fail_with(e);
    if (noted_late) (void)impl->compact(); // the header says so from now on
    impl->compact_if_large();
    impl->write_state(true);
    return Ledger(std::move(impl));
}

namespace {
struct Head {
    Header header;
    LedgerMark mark; // the file as it is now
};

// The header of a ledger file, from its first line alone.
std::optional<Head> read_header(const stdfs::path& file) {
    fs::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto mark = mark_of(fd.get());
    if (!mark) return std::nullopt;
    std::string head(4096, '\0');
    auto n = ::read(fd.get(), head.data(), head.size());
    if (n <= 0) return std::nullopt;
    head.resize(static_cast<std::size_t>(n));
    auto end = head.find('\n');
    if (end == std::string::npos) return std::nullopt;
    Book book;
    if (!read_into(book, head.substr(0, end + 1))) return std::nullopt;
    return Head{book.header, *mark};
}

// The state a holder wrote beside the ledger (LedgerState::write_state), as a look
// tells it; nothing when there is none for this very folder, or when it is older
// than the ledger as it is now (`ledger`): then only the ledger itself tells. One
// exception: while a holder has the ledger (`held`), the lines it appends to the
// same file do not make its state untrue (it writes the state anew before a watched
// transaction begins and once one ends, and after a rewrite of the file), so a look
// during a long install reads no more than while the ledger rests.
std::optional<Summary> read_state(const stdfs::path& file, const RootStat& rs, const LedgerMark& ledger,
                                  const std::function<bool()>& held) {
    auto text = fs::read_outside_file(file, 64 * 1024);
    if (!text) return std::nullopt;
    auto j = Json::parse(*text, nullptr, false);
    try {
        if (!j.is_object() || unsigned_from(j.at("dev")) != rs.dev || unsigned_from(j.at("ino")) != rs.ino)
            return std::nullopt;
        const auto& saw = j.at("ledger");
        const LedgerMark was{unsigned_from(saw.at("ino")), unsigned_from(saw.at("size")),
                             signed_from(saw.at("mtime"))};
        if (was != ledger && (was.ino != ledger.ino || ledger.size < was.size || !held()))
            return std::nullopt;
        Summary out;
        auto btime = signed_from(j.at("btime"));
        if (!disk::same_birth(btime, rs.btime))
            return out; // a folder made anew: not this ledger's
        out.exists = true;
        bool held = j.at("held").get<bool>();
        for (const auto& label : j.at("pending")) {
            out.pending_labels.push_back(label.get<std::string>());
            out.outcomes.emplace_back(out.pending_labels.back(), "interrupted");
        }
        out.pending = held || !out.pending_labels.empty();
        auto install = j.at("install").get<std::string>();
        if (!install.empty() && out.outcome("install").empty()) out.outcomes.emplace_back("install", install);
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
} // namespace

void Ledger::settle_if_idle(const stdfs::path& launcher_dir, const stdfs::path& root) {
    if (launcher_dir.empty() || !peek(launcher_dir, root).pending) return;
    (void)open(launcher_dir, root, Missing::Fail,
               Wait::No); // opening settles; a failure waits for the next command
}

Summary Ledger::peek(const stdfs::path& launcher_dir, const stdfs::path& root_path) {
    Summary out;
    auto root = disk::Root::open(root_path);
    if (!root) return out;
    auto rs = stat_root(root->fd());
    if (!rs) return out;
    auto key = key_of(rs->dev, rs->ino);
    auto dir = launcher_dir / "ledgers";
    // The ledger's first line says whose it is and whether it can be read at all;
    // what the holders said last says the rest: a few bytes, whatever its size.
    auto head = read_header(dir / (key + ".ledger"));
    if (!head || head->header.dev != rs->dev || head->header.ino != rs->ino ||
        !disk::same_birth(head->header.btime_ns, rs->btime))
        return out;
    auto held = [&] { return held_now(dir / (key + ".lock")); };
    if (auto said = read_state(dir / (key + ".state"), *rs, head->mark, held)) return *said;
    // Without it (none written, or written before the ledger's last line), the
    // ledger itself. No lock: the file is replaced whole or grows by lines, and a line
    // cut short is not read; so a holder of the ledger (this very thread too) is never
    // waited for.
    auto text = fs::read_outside_file(dir / (key + ".ledger"), ledger_max_bytes);
    if (!text) return out;
    Book book;
    auto read = read_into(book, *text);
    if (!read || book.header.dev != rs->dev || book.header.ino != rs->ino) return out;
    if (!disk::same_birth(book.header.btime_ns, rs->btime)) return out;
    out.exists = true;
    out.pending = !book.pending.empty();
    for (const auto& t : book.pending)
        out.pending_labels.push_back(t.label);
    out.outcomes.assign(book.outcomes.begin(), book.outcomes.end());
    // A transaction cut off by a kill is, for the reader, interrupted already.
    for (const auto& t : book.pending) {
        bool found = false;
        for (auto& [label, state] : out.outcomes)
            if (label == t.label) state = "interrupted", found = true;
        if (!found) out.outcomes.emplace_back(t.label, "interrupted");
    }
    return out;
}

} // namespace vh::ledger
