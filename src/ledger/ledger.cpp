#include "ledger/ledger.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "ledger/impl.hpp"

namespace vh::ledger {

namespace {

class RefusalCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "ledger"; }
    std::string message(int value) const override {
        switch (static_cast<Refusal>(value)) {
        case Refusal::NotTheLaunchers:
            return "the launcher did not put this file there, or it changed since";
        case Refusal::Occupied:
            return "another file already has that name";
        case Refusal::ThroughLink:
            return "a folder on the way is a symbolic link or not a folder";
        case Refusal::LedgerItself:
            return "the path leads into the launcher's own records";
        case Refusal::Unreadable:
            return "the launcher's record of this folder cannot be read";
        case Refusal::BadPath:
            return "not a plain relative path";
        }
        return "ledger error";
    }
};

std::string show(const stdfs::path& p) {
    return text::utf8_lossy(p.native());
}

} // namespace

const std::error_category& refusal_category() {
    static const RefusalCategory category;
    return category;
}

std::error_code make_error_code(Refusal r) {
    return {static_cast<int>(r), refusal_category()};
}

std::string record_error_text(const stdfs::path& root, const std::error_code& ec) {
    return enrich_io_error("Failed to record the change of `" + show(root) + "` in the launcher's ledger.",
                           ec);
}

std::string Summary::outcome(std::string_view label) const {
    for (const auto& [l, s] : outcomes)
        if (l == label) return s;
    return {};
}

// --- writing ---

LedgerState::~LedgerState() {
    if (key_lock) {
        key_lock->owner.store(std::thread::id{});
        key_lock->mutex.unlock();
    }
}

std::error_code LedgerState::write(const Json& line, bool now) {
    out += line.dump(-1, ' ', false, Json::error_handler_t::replace);
    out += '\n';
    return now ? flush() : std::error_code{};
}

std::error_code LedgerState::record(const Json& line, bool now) {
    if (auto ec = write(line, now)) return ec;
    book.apply(line);
    return {};
}

std::error_code LedgerState::flush() {
    if (out.empty()) return {};
    if (auto w = fs::write_all(append_fd.get(), out); !w) {
        // Never leave half a line for the next one to be glued to.
        (void)!::ftruncate(append_fd.get(), static_cast<off_t>(file_bytes));
        out.clear();
        return w.error();
    }
    file_bytes += out.size();
    out.clear();
    return {};
}

std::error_code LedgerState::compact(const std::vector<std::string>& extra) {
    out.clear();
    std::string text;
    for (const auto& line : book.lines()) {
        text += line;
        text += '\n';
    }
    for (const auto& line : extra) {
        text += line;
        text += '\n';
    }
    auto file_path = file();
    auto atomic = fs::AtomicFile::create(file_path, 0600);
    if (!atomic) return atomic.error();
    if (auto w = atomic->write(text); !w) return w.error();
    if (auto c = atomic->commit(); !c) return c.error();
    int fd = ::open(file_path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return disk::last_error();
    append_fd = disk::Fd(fd);
    file_bytes = compacted_bytes = text.size();
    return {};
}

void LedgerState::compact_if_large(bool between_transactions) {
    if (!book.pending.empty() || tx_open) return;
    // Between the transactions of one command (a patch makes one per file) a rewrite,
    // flushed to disk, is made only when the file has grown far: the next open or
    // close compacts it anyway. The end of the transaction just committed or undone
    // then goes out with the next line that must (or at close): a kill before it only
    // has the ledger finish or undo that transaction again, which finds nothing to do.
    const std::uint64_t floor = between_transactions ? 4 * 1024 * 1024 : 64 * 1024;
    const std::uint64_t growth = between_transactions ? 4 : 2;
    const std::uint64_t size = file_bytes + out.size();
    if (size > floor && size > growth * compacted_bytes) {
        (void)flush();
        (void)compact();
        // A look believes the state only while the ledger is the file it names.
        if (between_transactions) write_state(true);
    } else if (!between_transactions) {
        (void)flush();
    }
}

namespace {
std::atomic<bool> observing{false};
std::mutex observer_mutex;
std::function<void(std::string_view, std::string_view)>& observer() {
    static std::function<void(std::string_view, std::string_view)> o;
    return o;
}
} // namespace

void observe_acts(std::function<void(std::string_view act, std::string_view rel)> o) {
    std::lock_guard lock(observer_mutex);
    observing.store(static_cast<bool>(o));
    observer() = std::move(o);
}

void observed(std::string_view act, std::string_view rel) {
    if (!observing.load(std::memory_order_relaxed)) return;
    std::function<void(std::string_view, std::string_view)> o;
    {
        std::lock_guard lock(observer_mutex);
        o = observer();
    }
    if (o) o(act, rel);
}

// Transactions whose being under way tells whether the folder holds a game to play.
bool watched(std::string_view label) {
    return label == "install" || label == "uninstall";
}

std::optional<LedgerMark> mark_of(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
    return LedgerMark{static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

void LedgerState::write_state(bool held, std::string_view starting) {
    Json pending = Json::array();
    for (const auto& t : book.pending)
        if (watched(t.label)) pending.push_back(t.label);
    if (!starting.empty()) pending.push_back(starting);
    auto it = book.outcomes.find("install");
    Json j = {{"dev", book.header.dev},
              {"ino", book.header.ino},
              {"btime", book.header.btime_ns},
              {"held", held},
              {"pending", pending},
              {"install", it == book.outcomes.end() ? std::string() : it->second}};
    // What the ledger holds on disk now; lines still to be written make it another.
    if (auto mark = mark_of(append_fd.get()))
        j["ledger"] = {{"ino", mark->ino}, {"size", mark->size}, {"mtime", mark->mtime_ns}};
    // The launcher's own folder, and this holder alone writes it: a fixed name, made
    // anew (never through what stands there), then a rename over the last state. Not
    // flushed: a state a power cut made older than its ledger is not believed.
    auto next = state_file();
    next += ".new";
    auto text = j.dump() + "\n";
    ::unlink(next.c_str()); // what a killed holder left
    int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool written = fd >= 0 && fs::write_all(fd, text).has_value();
    if (fd >= 0 && ::close(fd) != 0) written = false;
    if (!written || ::rename(next.c_str(), state_file().c_str()) != 0) {
        ::unlink(next.c_str());
        ::unlink(state_file().c_str());
    }
}

Failure LedgerState::record_failure(const std::error_code& ec) const {
    return {{}, ec, record_error_text(root_path, ec)};
}

bool LedgerState::same_file(const Entry& e) {
    auto now = root.look(e.path);
    if (!now) return false;
    // A stray may be a folder (under the name a folder is made under): the same one still.
    if (now->dir)
        return e.stray && now->id.ino == e.id.ino && disk::same_birth(e.id.btime_ns, now->id.btime_ns);
    return disk::same_file(e.id, *now);
}

bool LedgerState::holds(const Entry& e) {
    if (!e.launchers()) return same_file(e);
    // The launcher hashes every copy it makes: a copy's entry without its hash is not one it wrote.
    if (e.origin == Origin::Mod && e.id.sha256.empty()) return false;
    auto now = root.look(e.path);
    if (!now || !disk::same_file(e.id, *now)) return false;
    if (e.id.link) return now->id.size == e.id.size;
    if (!now->regular || now->id.size != e.id.size) return false;
    if (now->id.mtime_ns == e.id.mtime_ns && now->id.ctime_ns == e.id.ctime_ns) return true;
    if (e.id.sha256.empty()) return false;
    // Without birth times a reused inode number is not told from the file placed:
    // then only unchanged times make it the launcher's, never equal bytes.
    if (e.id.btime_ns == 0 || now->id.btime_ns == 0) return false;
    auto parent = root.parent(e.path);
    if (!parent) return false;
    auto hash = disk::hash_at(parent->dir.get(), parent->leaf);
    if (!hash || *hash != e.id.sha256) return false;
    // The same bytes: remember the new times, so the next look needs no hashing.
    if (Entry* live = book.at(e.path)) {
        live->id.mtime_ns = now->id.mtime_ns;
        live->id.ctime_ns = now->id.ctime_ns;
    }
    (void)write(
        Json{{"refresh", {{"path", e.path}, {"mtime", now->id.mtime_ns}, {"ctime", now->id.ctime_ns}}}});
    return true;
}

std::string LedgerState::relinked(const Identity& was) {
    if (was.ino == 0 || was.link) return {};
    auto as_was = [&](const Identity& id) {
        return id.ino == was.ino && !id.link && disk::same_birth(was.btime_ns, id.btime_ns) &&
               id.size == was.size && id.mtime_ns == was.mtime_ns && id.ctime_ns == was.ctime_ns;
    };
    // The same file still, its bytes untouched: only its change time moved.
    auto moved_on = [](const Identity& id, const std::optional<disk::Look>& now) {
        return now && now->regular && now->id.ino == id.ino &&
               disk::same_birth(id.btime_ns, now->id.btime_ns) && now->id.size == id.size &&
               now->id.mtime_ns == id.mtime_ns;
    };
    std::string sha256;
    std::vector<std::string> names;
    for (const auto* e : book.live())
        if (as_was(e->id)) names.push_back(e->path);
    for (const auto& name : names) {
        const Entry* e = book.at(name);
        auto look = root.look(name);
        std::optional<disk::Look> now = look ? std::optional(*look) : std::nullopt;
        if (!e || !moved_on(e->id, now)) continue;
        if (e->launchers() && sha256.empty()) sha256 = e->id.sha256;
        if (now->id.ctime_ns != e->id.ctime_ns)
            (void)record(Json{
                {"refresh", {{"path", name}, {"mtime", now->id.mtime_ns}, {"ctime", now->id.ctime_ns}}}});
    }
    std::vector<std::pair<std::string, Found>> found;
    for (const auto& [path, f] : book.found)
        if (as_was(f.id)) found.emplace_back(path, f);
    for (auto& [path, f] : found) {
        auto look = root.look(path);
        std::optional<disk::Look> now = look ? std::optional(*look) : std::nullopt;
        if (!moved_on(f.id, now) || now->id.ctime_ns == f.id.ctime_ns) continue;
        f.id.ctime_ns = now->id.ctime_ns;
        // The change time it had when the ledger met it stays what it was.
        (void)record(Json{{"found", {{"path", path}, {"id", identity_json(f.id)}, {"met", f.met_ctime_ns}}}});
    }
    return sha256;
}

Ledger::Ledger(std::unique_ptr<LedgerState> impl) : impl_(std::move(impl)) {}
Ledger::Ledger(Ledger&&) noexcept = default;
Ledger& Ledger::operator=(Ledger&&) noexcept = default;

Ledger::~Ledger() {
    if (!impl_) return;
    bool flushed = !impl_->flush();
    impl_->compact_if_large();
    // Let go of with nothing left to settle: a look need not wonder about it.
    if (flushed && impl_->book.pending.empty()) impl_->write_state(false);
}

const stdfs::path& Ledger::root() const {
    return impl_->root_path;
}
bool Ledger::made_root() const {
    return impl_->book.header.created;
}
bool Ledger::knows_whole_history() const {
    return !impl_->book.header.adopted;
}
std::string Ledger::outcome(std::string_view label) const {
    auto it = impl_->book.outcomes.find(std::string(label));
    return it == impl_->book.outcomes.end() ? std::string() : it->second;
}
void Ledger::note_outcome(std::string_view label, std::string_view state) {
    (void)impl_->record(Json{{"outcome", {{"label", label}, {"state", state}}}});
}
const CommitReport& Ledger::settled() const {
    return impl_->settled;
}
std::size_t Ledger::unreadable_lines() const {
    return impl_->book.unreadable.size();
}
stdfs::path Ledger::file() const {
    return impl_->file();
}

// --- questions ---

std::vector<const Entry*> Ledger::entries() const {
    return impl_->book.live();
}

const Entry* Ledger::at(std::string_view rel) const {
    return impl_->book.at(rel);
}

const Entry* LedgerState::launchers(std::string_view rel) {
    const Entry* e = book.at(rel);
    if (!e || !e->launchers()) return nullptr;
    return holds(*e) ? book.at(rel) : nullptr;
}

const Entry* Ledger::launchers(std::string_view rel) {
    return impl_->launchers(rel);
}

bool Ledger::same_file(std::string_view rel) {
    const Entry* e = impl_->book.at(rel);
    return e && impl_->same_file(*e);
}

std::vector<const Entry*> Ledger::waiting_for(std::string_view home) const {
    std::vector<const Entry*> out;
    for (const auto* e : impl_->book.live())
        if (e->home == home && e->waiting()) out.push_back(e);
    return out;
}

std::vector<std::string> Ledger::folders() const {
    std::vector<std::string> out;
    for (const auto& [path, rec] : impl_->book.folders)
        out.push_back(path);
    return out;
}

bool Ledger::is_free(std::string_view rel) const {
    if (!disk::valid_rel(rel)) return false;
    auto parent = impl_->root.parent(rel);
    if (!parent) return parent.error() == std::errc::no_such_file_or_directory;
    auto now = disk::look_at(parent->dir.get(), parent->leaf);
    return now && !now->exists;
}

namespace {
// The unrecorded file at `rel`, when it may stand for a copy: a visible name, a
// regular file reached without links, and no entry of the ledger.
std::optional<disk::Parent> unrecorded_file(LedgerState& impl, std::string_view rel, disk::Look& look) {
    if (!impl.book.header.adopted || !disk::valid_rel(rel)) return std::nullopt;
    if (disk::leaf_of(rel).starts_with(".") || impl.book.at(rel)) return std::nullopt;
    auto parent = impl.root.parent(rel);
    if (!parent) return std::nullopt;
    auto now = disk::look_at(parent->dir.get(), parent->leaf);
    if (!now || !impl.found_as_it_was(rel, *now)) return std::nullopt;
    look = *now;
    return std::move(*parent);
}
} // namespace

bool Ledger::found_as_it_was(std::string_view rel) {
    disk::Look look;
    return unrecorded_file(*impl_, rel, look).has_value();
}

std::optional<Identity> Ledger::regular_file_at(std::string_view rel) const {
    auto now = impl_->root.look(rel);
    if (!now || !now->regular) return std::nullopt;
    return now->id;
}

bool Ledger::unrecorded_copy(std::string_view rel, const stdfs::path& original) {
    disk::Look look;
    auto parent = unrecorded_file(*impl_, rel, look);
    if (!parent) return false;
    struct stat orig {};
    if (::lstat(original.c_str(), &orig) != 0 || !S_ISREG(orig.st_mode)) return false;
    if (orig.st_ino == look.id.ino) {
        struct stat here {};
        if (::fstat(parent->dir.get(), &here) == 0 && here.st_dev == orig.st_dev)
            return false; // the file itself
    }
    if (static_cast<std::uint64_t>(orig.st_size) != look.id.size) return false;
    auto theirs = disk::hash_at(AT_FDCWD, original.native());
    auto ours = disk::hash_at(parent->dir.get(), parent->leaf);
    return theirs && ours && *theirs == *ours;
}

bool Ledger::release_bytes(std::string_view rel, std::string_view sha256) {
    disk::Look look;
    auto parent = unrecorded_file(*impl_, rel, look);
    if (!parent || sha256.empty()) return false;
    auto ours = disk::hash_at(parent->dir.get(), parent->leaf);
    return ours && *ours == sha256;
}

} // namespace vh::ledger
