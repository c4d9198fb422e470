// Transactions: each act recorded before it is made and confirmed after.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs.hpp"
#include "ledger/impl.hpp"

namespace vh::ledger {

Tx Ledger::begin(std::string label) {
    auto& impl = *impl_;
    impl.tx_open = true;
    impl.root.distrust_all(); // the folders may have changed since the last transaction
    const auto id = impl.book.next_tx;
    // Said before the first line: a look while it runs (or after a kill) knows it is under way.
    if (watched(label)) impl.write_state(true, label);
    (void)impl.record(Json{{"tx", id}, {"begin", std::move(label)}});
    return Tx(impl, id);
}

Tx::Tx(Tx&& other) noexcept
    : impl_(other.impl_), id_(other.id_), ended_(other.ended_), refused_(std::move(other.refused_)) {
    other.impl_ = nullptr;
}

Tx::~Tx() {
    if (impl_ && !ended_) rollback();
}

namespace {

// Records an act's intent on disk before it is made; answers its number.
std::expected<std::uint64_t, Failure> intend(LedgerState& impl, std::uint64_t tx, Act act) {
    act.n = impl.book.next_act++;
    if (auto ec = impl.record(act_json(tx, act), true)) return std::unexpected(impl.record_failure(ec));
    return act.n;
}

Act* act_of(LedgerState& impl, std::uint64_t tx, std::uint64_t n) {
    return impl.book.tx(tx)->find(n);
}

} // namespace

Outcome<Identity> Tx::place(std::string_view rel, const Source& from, const Meta& meta) {
    auto& impl = *impl_;
    if (!disk::valid_rel(rel)) return std::unexpected(refused(rel, Refusal::BadPath));
    if (auto made = make_folders(disk::parent_of(rel)); !made) return std::unexpected(made.error());
    auto parent = impl.root.parent(rel);
    if (!parent) return std::unexpected(os_failure(rel, "place", parent.error()));
    auto here = disk::look_at(parent->dir.get(), parent->leaf);
    if (!here) return std::unexpected(os_failure(rel, "place", here.error()));
    if (here->exists) return std::unexpected(refused(rel, Refusal::Occupied));

    disk::Fd in;
    unsigned mode = from.mode ? from.mode : 0644;
    if (!from.file.empty()) {
        in = disk::Fd(::open(from.file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (in.get() < 0 || ::fstat(in.get(), &st) != 0)
            return std::unexpected(os_failure(from.file.native(), "read", disk::last_error()));
        if (!S_ISREG(st.st_mode))
            return std::unexpected(os_failure(from.file.native(), "read", fs::not_a_regular_file()));
        ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
        mode = st.st_mode & 0777;
    }
    if (auto ec = impl.fault("place", rel)) return std::unexpected(os_failure(rel, "write", ec));
    auto out = disk::create_unnamed(parent->dir.get(), parent->leaf, 0600);
    if (!out) return std::unexpected(os_failure(rel, "create a temporary file for", out.error()));

    // The file's identity is on disk before any byte: settling a kill touches that file only.
    Act a;
    a.kind = Act::Kind::Place;
    a.path = std::string(rel);
    a.temp = out->temp;
    a.meta = meta;
    a.since = disk::now_ns();
    a.expect = out->id;
    auto n = intend(impl, id_, a);
    if (!n) {
        if (!out->temp.empty()) ::unlinkat(parent->dir.get(), out->temp.c_str(), 0);
        return std::unexpected(n.error());
    }
    auto give_up = [&](const Failure& f) -> Outcome<Identity> {
        impl.resolve(*impl.book.tx(id_), *act_of(impl, id_, *n)); // removes a named temporary
        return std::unexpected(f);
    };
    auto hash = in.get() >= 0 ? disk::copy_hashing(in.get(), out->fd.get(), from.flush)
                              : disk::write_hashing(out->fd.get(), from.bytes, from.flush);
    std::error_code ec = hash ? std::error_code{} : hash.error();
    if (!ec && ::fchmod(out->fd.get(), mode) != 0) ec = disk::last_error();
    if (ec) return give_up(os_failure(rel, "write", ec));
    if (auto w = impl.record(Json{{"tx", id_}, {"note", *n}, {"sha256", *hash}}, true))
        return give_up(impl.record_failure(w));
    if (auto r = disk::name_file(out->fd.get(), out->temp, parent->dir.get(), parent->leaf)) {
        return give_up(r == std::errc::file_exists ? refused(rel, Refusal::Occupied)
                                                   : os_failure(rel, "place", r));
    }
    // A failed close can be the only report of a failed write.
    if (::close(out->fd.release()) != 0) {
        auto failed = disk::last_error();
        impl.resolve(*impl.book.tx(id_), *act_of(impl, id_, *n));
        return std::unexpected(os_failure(rel, "write", failed));
    }
    auto now = disk::look_at(parent->dir.get(), parent->leaf);
    Identity id = now && now->exists ? now->id : out->id;
    id.sha256 = *hash;
    (void)impl.record(Json{{"tx", id_}, {"done", *n}, {"id", identity_json(id)}});
    return id;
}

namespace {
// The file at `rel`, which an act is about to move: a regular file or a link, not a folder.
Outcome<disk::Parent> file_to_move(LedgerState& impl, std::string_view rel, const char* what,
                                   disk::Look& here) {
    auto parent = impl.root.parent(rel);
    if (!parent) return std::unexpected(os_failure(rel, what, parent.error()));
    auto look = disk::look_at(parent->dir.get(), parent->leaf);
    if (!look) return std::unexpected(os_failure(rel, what, look.error()));
    if (!look->exists || look->dir)
        return std::unexpected(
            os_failure(rel, what,
                       std::make_error_code(look->dir ? std::errc::is_a_directory
                                                      : std::errc::no_such_file_or_directory)));
    here = *look;
    return std::move(*parent);
}

// Moves the file at `a.path` (in `parent`) to the first free name that `name_for`
// gives beside it, as the act `a` (its `to` set here): recorded before, confirmed
// after. Answers the new path.
Outcome<std::string> move_to_free_name(LedgerState& impl, std::uint64_t tx, Act a, const disk::Parent& parent,
                                       const std::function<std::string(int)>& name_for, int tries,
                                       const char* what) {
    auto folder = disk::parent_of(a.path);
    for (int i = 1; i <= tries; ++i) {
        auto name = name_for(i);
        auto taken = disk::look_at(parent.dir.get(), name);
        if (!taken || taken->exists) continue;
        a.to = disk::join(folder, name);
        auto n = intend(impl, tx, a);
        if (!n) return std::unexpected(n.error());
        auto ec = impl.fault("set aside", a.path);
        auto before = disk::look_at(parent.dir.get(), parent.leaf);
        if (!ec) ec = disk::rename_noreplace(parent.dir.get(), parent.leaf, parent.dir.get(), name);
        if (ec) {
            (void)impl.record(line(tx, "never", *n));
            if (ec == std::errc::file_exists) continue;
            return std::unexpected(os_failure(a.path, what, ec));
        }
        auto now = disk::look_at(parent.dir.get(), name);
        Identity id = now && now->exists ? now->id : a.expect;
        id.sha256 = a.expect.sha256; // a rename moves the change time only: the new one is remembered
        (void)impl.record(Json{{"tx", tx}, {"done", *n}, {"id", identity_json(id)}});
        if (before && before->links > 1) impl.relinked(before->id); // and its other names' too
        return a.to;
    }
    return std::unexpected(refused(a.path, Refusal::Occupied));
}
} // namespace

Outcome<std::string> Tx::set_aside(std::string_view rel) {
    auto& impl = *impl_;
    disk::Look here;
    auto parent = file_to_move(impl, rel, "set aside", here);
    if (!parent) return std::unexpected(parent.error());
    Act a;
    a.kind = Act::Kind::Move;
    a.why = Act::Why::Aside;
    a.path = std::string(rel);
    a.expect = here.id;
    if (const Entry* e = impl.book.at(rel)) {
        // A copy the player changed is the player's file now, and is set aside as one.
        if (e->launchers() && !impl.holds(*e)) {
            (void)impl.record(Json{{"forget", std::string(rel)}});
        } else if (const Entry* still = impl.book.at(rel)) {
            a.expect.sha256 = still->id.sha256;
        }
    }
    return move_to_free_name(
        impl, id_, std::move(a), *parent,
        [&](int) { return "." + parent->leaf + ".aside-" + disk::random_hex(8); }, 8, "set aside");
}

Outcome<std::string> Tx::move_out(std::string_view rel, MovedBecause why) {
    auto& impl = *impl_;
    disk::Look here;
    auto parent = file_to_move(impl, rel, "move", here);
    if (!parent) return std::unexpected(parent.error());
    Act a;
    a.kind = Act::Kind::Move;
    a.why = Act::Why::Out;
    a.because = why;
    a.path = std::string(rel);
    a.expect = here.id;
    a.meta.origin = Origin::Player;
    if (const Entry* e = impl.book.at(rel); e && e->launchers() && !e->waiting()) {
        a.meta = {e->origin, e->profile, e->mod, e->source};
        a.expect = e->id; // the same file: what it is restored as when undone
    }
    return move_to_free_name(
        impl, id_, std::move(a), *parent,
        [&](int i) { return parent->leaf + (i == 1 ? ".changed" : ".changed-" + std::to_string(i)); }, 999,
        "move");
}

Outcome<> Tx::rename(std::string_view from, std::string_view to) {
    auto& impl = *impl_;
    const Entry* e = impl.launchers(from);
    if (!e) return std::unexpected(refused(from, Refusal::NotTheLaunchers));
    Identity expect = e->id;
    auto src = impl.root.parent(from);
    if (!src) return std::unexpected(os_failure(from, "rename", src.error()));
    auto dst = impl.root.parent(to);
    if (!dst) return std::unexpected(os_failure(to, "rename", dst.error()));
    auto there = disk::look_at(dst->dir.get(), dst->leaf);
    if (!there) return std::unexpected(os_failure(to, "rename", there.error()));
    if (there->exists) return std::unexpected(refused(to, Refusal::Occupied));
    Act a;
    a.kind = Act::Kind::Move;
    a.why = Act::Why::Rename;
    a.path = std::string(from);
    a.to = std::string(to);
    a.expect = expect;
    auto n = intend(impl, id_, a);
    if (!n) return std::unexpected(n.error());
    auto ec = impl.fault("rename", from);
    auto before = disk::look_at(src->dir.get(), src->leaf);
    if (!ec) ec = disk::rename_noreplace(src->dir.get(), src->leaf, dst->dir.get(), dst->leaf);
    if (ec) {
        (void)impl.record(line(id_, "never", *n));
        return std::unexpected(ec == std::errc::file_exists ? refused(to, Refusal::Occupied)
                                                            : os_failure(from, "rename", ec));
    }
    auto now = disk::look_at(dst->dir.get(), dst->leaf);
    Identity id = now && now->exists ? now->id : expect;
    id.sha256 = expect.sha256;
    (void)impl.record(Json{{"tx", id_}, {"done", *n}, {"id", identity_json(id)}});
    if (before && before->links > 1) impl.relinked(before->id);
    return {};
}

Outcome<> Tx::make_folders(std::string_view rel_folder) {
    auto& impl = *impl_;
    if (rel_folder.empty()) return {};
    if (!disk::valid_rel(rel_folder)) return std::unexpected(refused(rel_folder, Refusal::BadPath));
    if (impl.root.folder(std::string(rel_folder))) return {}; // there already (the common case)
    std::size_t end = 0;
    while (end != std::string_view::npos) {
        end = rel_folder.find('/', end + 1);
        std::string prefix(rel_folder.substr(0, end));
        auto now = impl.root.look(prefix);
        if (!now) return std::unexpected(os_failure(prefix, "create", now.error()));
        if (now->exists) {
            if (!now->dir) return std::unexpected(refused(prefix, Refusal::ThroughLink));
            continue;
        }
        // A folder cannot be made without a name: it is made under a hidden name the
        // intent chose, noted with its identity, and only then given its own name, so
        // that settling a kill removes only that very folder (and only while empty).
        auto parent = impl.root.parent(prefix);
        if (!parent) return std::unexpected(os_failure(prefix, "create", parent.error()));
        std::string temp;
        for (int i = 0; i < 8 && temp.empty(); ++i) {
            auto name = "." + parent->leaf + ".dir-" + disk::random_hex(12);
            auto taken = disk::look_at(parent->dir.get(), name);
            if (taken && !taken->exists) temp = name;
        }
        if (temp.empty()) return std::unexpected(refused(prefix, Refusal::Occupied));
        Act a;
        a.kind = Act::Kind::Mkdir;
        a.path = prefix;
        a.temp = temp;
        a.since = disk::now_ns();
        auto n = intend(impl, id_, a);
        if (!n) return std::unexpected(n.error());
        auto failed = [&](const std::error_code& ec) {
            impl.resolve(*impl.book.tx(id_), *act_of(impl, id_, *n)); // ends the act
            return std::unexpected(os_failure(prefix, "create", ec));
        };
        if (::mkdirat(parent->dir.get(), temp.c_str(), 0777) != 0) return failed(disk::last_error());
        observed("note", prefix);
        // Its generation too, where the file system tells it, as for a file.
        fs::UniqueFd folder(
            ::openat(parent->dir.get(), temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        auto made = folder.get() < 0 ? disk::Io<Identity>(std::unexpected(disk::last_error()))
                                     : disk::identity_of(folder.get());
        folder = fs::UniqueFd();
        std::error_code unnoted = made ? std::error_code{} : made.error();
        if (!unnoted)
            unnoted = impl.record(Json{{"tx", id_}, {"note", *n}, {"tmp", identity_json(*made)}}, true);
        if (unnoted) {
            // Made a moment ago by this process, which still knows it: no kill came between.
            ::unlinkat(parent->dir.get(), temp.c_str(), AT_REMOVEDIR);
            return failed(unnoted);
        }
        if (auto ec = disk::rename_noreplace(parent->dir.get(), temp, parent->dir.get(), parent->leaf)) {
            // Taken meanwhile (by a folder the player made, say): that one is theirs.
            impl.resolve(*impl.book.tx(id_), *act_of(impl, id_, *n));
            if (ec == std::errc::file_exists || ec == std::errc::directory_not_empty) {
                auto there = impl.root.look(prefix);
                if (there && there->dir) continue;
                return std::unexpected(refused(prefix, Refusal::ThroughLink));
            }
            return std::unexpected(os_failure(prefix, "create", ec));
        }
        auto named = disk::look_at(parent->dir.get(), parent->leaf);
        (void)impl.record(Json{
            {"tx", id_}, {"done", *n}, {"id", identity_json(named && named->exists ? named->id : *made)}});
    }
    return {};
}

namespace {
// The folder of a free name `rel` (its folders on the way made), for an act about to land there.
Outcome<disk::Parent> free_for_landing(LedgerState& impl, Tx& tx, std::string_view rel) {
    if (!disk::valid_rel(rel)) return std::unexpected(refused(rel, Refusal::BadPath));
    if (auto made = tx.make_folders(disk::parent_of(rel)); !made) return std::unexpected(made.error());
    auto parent = impl.root.parent(rel);
    if (!parent) return std::unexpected(os_failure(rel, "write", parent.error()));
    auto here = disk::look_at(parent->dir.get(), parent->leaf);
    if (!here) return std::unexpected(os_failure(rel, "write", here.error()));
    if (here->exists) return std::unexpected(refused(rel, Refusal::Occupied));
    return std::move(*parent);
}
} // namespace

Outcome<fs::UniqueFd> Tx::create(std::string_view rel, const Meta& meta, unsigned mode) {
    auto& impl = *impl_;
    auto parent = free_for_landing(impl, *this, rel);
    if (!parent) return std::unexpected(parent.error());
    if (auto ec = impl.fault("create", rel)) return std::unexpected(os_failure(rel, "create", ec));
    auto made = disk::create_unnamed(parent->dir.get(), parent->leaf, mode & 0777);
    if (!made) return std::unexpected(os_failure(rel, "create", made.error()));
    Act a;
    a.kind = Act::Kind::Land;
    a.path = std::string(rel);
    a.temp = made->temp;
    a.meta = meta;
    a.since = disk::now_ns();
    a.expect = made->id;
    if (auto n = intend(impl, id_, a); !n) {
        if (!made->temp.empty()) ::unlinkat(parent->dir.get(), made->temp.c_str(), 0);
        return std::unexpected(n.error());
    }
    return fs::UniqueFd(made->fd.release());
}

Outcome<> Tx::expect(std::string_view rel, const Meta& meta, const Identity& as) {
    auto& impl = *impl_;
    if (as.ino == 0) return std::unexpected(refused(rel, Refusal::NotTheLaunchers)); // nothing to know it by
    auto parent = free_for_landing(impl, *this, rel);
    if (!parent) return std::unexpected(parent.error());
    Act a;
    a.kind = Act::Kind::Land;
    a.path = std::string(rel);
    a.meta = meta;
    a.since = disk::now_ns();
    a.expect = as;
    a.expect.sha256.clear();
    if (auto n = intend(impl, id_, a); !n) return std::unexpected(n.error());
    return {};
}

Outcome<Identity> Tx::link(std::string_view rel, const std::string& target, const Meta& meta) {
    auto& impl = *impl_;
    auto parent = free_for_landing(impl, *this, rel);
    if (!parent) return std::unexpected(parent.error());
    const int dir = parent->dir.get();
    std::string temp;
    for (int i = 0; i < 8 && temp.empty(); ++i) {
        auto name = "." + parent->leaf + ".link-" + disk::random_hex(12);
        auto taken = disk::look_at(dir, name);
        if (taken && !taken->exists) temp = name;
    }
    if (temp.empty()) return std::unexpected(refused(rel, Refusal::Occupied));
    if (auto ec = impl.fault("link", rel)) return std::unexpected(os_failure(rel, "create", ec));
    // A link cannot be made without a name: it is made under a hidden name the intent
    // chose, noted with its identity, and only then given its own name, so that
    // settling a kill touches that very link only.
    Act a;
    a.kind = Act::Kind::Land;
    a.path = std::string(rel);
    a.temp = temp;
    a.meta = meta;
    a.since = disk::now_ns();
    auto n = intend(impl, id_, a);
    if (!n) return std::unexpected(n.error());
    auto never = [&](const std::error_code& ec) -> Outcome<Identity> {
        (void)impl.record(line(id_, "never", *n));
        return std::unexpected(ec == std::errc::file_exists ? refused(rel, Refusal::Occupied)
                                                            : os_failure(rel, "create", ec));
    };
    if (::symlinkat(target.c_str(), dir, temp.c_str()) != 0) return never(disk::last_error());
    observed("note", rel);
    auto made = disk::look_at(dir, temp);
    if (!made || !made->exists || !made->id.link) {
        // This process made it a moment ago and still knows it: no kill came between.
        if (made && made->id.link) ::unlinkat(dir, temp.c_str(), 0);
        return never(made ? std::make_error_code(std::errc::no_such_file_or_directory) : made.error());
    }
    if (auto w = impl.record(Json{{"tx", id_}, {"note", *n}, {"tmp", identity_json(made->id)}}, true)) {
        ::unlinkat(dir, temp.c_str(), 0);
        (void)impl.record(line(id_, "never", *n));
        return std::unexpected(impl.record_failure(w));
    }
    if (auto ec = disk::rename_noreplace(dir, temp, dir, parent->leaf)) {
        impl.resolve(*impl.book.tx(id_), *act_of(impl, id_, *n)); // takes the hidden link back
        return std::unexpected(ec == std::errc::file_exists ? refused(rel, Refusal::Occupied)
                                                            : os_failure(rel, "create", ec));
    }
    auto named = disk::look_at(dir, parent->leaf);
    Identity id = named && named->exists ? named->id : made->id;
    (void)impl.record(Json{{"tx", id_}, {"done", *n}, {"id", identity_json(id)}});
    return id;
}

const Act* Tx::open_land(std::string_view rel) const {
    const auto& acts = impl_->book.tx(id_)->acts;
    for (auto it = acts.rbegin(); it != acts.rend(); ++it) {
        if (it->kind == Act::Kind::Land && it->path == rel && it->state == Act::State::Open) return &*it;
    }
    return nullptr;
}

Outcome<Identity> Tx::landed(std::string_view rel, std::string sha256, int fd) {
    auto& impl = *impl_;
    const Act* act = open_land(rel);
    if (!act) return std::unexpected(refused(rel, Refusal::NotTheLaunchers));
    const auto n = act->n;
    const Identity expected = act->expect;
    const std::string temp = act->temp;
    auto never = [&](const Failure& f) -> Outcome<Identity> {
        (void)impl.record(line(id_, "never", n));
        return std::unexpected(f);
    };
    auto parent = impl.root.parent(rel);
    if (!parent) return never(os_failure(rel, "find", parent.error()));
    if (fd >= 0 || !temp.empty()) {
        // The file made for this act gets its name now, never over another one.
        if (auto ec = disk::name_file(fd, temp, parent->dir.get(), parent->leaf)) {
            impl.resolve(*impl.book.tx(id_), *act_of(impl, id_, n)); // removes a named temporary
            return std::unexpected(ec == std::errc::file_exists ? refused(rel, Refusal::Occupied)
                                                                : os_failure(rel, "write", ec));
        }
    }
    auto now = disk::look_at(parent->dir.get(), parent->leaf);
    if (!now || !now->exists || now->dir)
        return never(os_failure(
            rel, "find", now ? std::make_error_code(std::errc::no_such_file_or_directory) : now.error()));
    // What stands there is the file the act named, or it is someone else's.
    if (expected.ino != 0 && !disk::same_file(expected, *now)) return never(refused(rel, Refusal::Occupied));
    Identity id = now->id;
    id.sha256 = std::move(sha256);
    if (fd < 0 && temp.empty() && now->links > 1) {
        // Another name of a file the ledger knows (a hard link made to it): its names
        // stay the launcher's, and this one is known by the same bytes.
        auto known = impl.relinked(expected);
        if (id.sha256.empty()) id.sha256 = std::move(known);
    }
    (void)impl.record(Json{{"tx", id_}, {"done", n}, {"id", identity_json(id)}});
    return id;
}

Outcome<Identity> Tx::move_in(std::string_view rel, const stdfs::path& from, const Meta& meta,
                              std::string sha256) {
    auto& impl = *impl_;
    // The finished file's identity is recorded before it moves: after a kill, only it is
    // taken back. Its generation too, where the file system tells it: where inode numbers
    // are handed out again at once, a file made in its stead within one tick of the
    // clock has the same number and birth time, never the same generation.
    fs::UniqueFd file(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        return std::unexpected(os_failure(
            rel, "move", errno == ELOOP ? fs::not_a_regular_file() : disk::last_error(), " into place"));
    auto finished = disk::identity_of(file.get());
    if (!finished) return std::unexpected(os_failure(rel, "move", finished.error(), " into place"));
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::unexpected(os_failure(rel, "move", fs::not_a_regular_file(), " into place"));
    file = fs::UniqueFd();
    if (auto expected = expect(rel, meta, *finished); !expected) return std::unexpected(expected.error());
    auto parent = impl.root.parent(rel); // the folder expect() just walked to: no new look
    auto ec = parent ? impl.fault("move in", rel) : parent.error();
    if (!ec) ec = disk::rename_noreplace(AT_FDCWD, from.native(), parent->dir.get(), parent->leaf);
    if (ec) {
        if (const Act* act = open_land(rel)) (void)impl.record(line(id_, "never", act->n));
        return std::unexpected(ec == std::errc::file_exists ? refused(rel, Refusal::Occupied)
                                                            : os_failure(rel, "move", ec, " into place"));
    }
    return landed(rel, std::move(sha256));
}

Outcome<Identity> Tx::adopt(std::string_view rel, const Meta& meta, std::string sha256) {
    auto& impl = *impl_;
    auto now = impl.root.look(rel);
    if (!now) return std::unexpected(os_failure(rel, "adopt", now.error()));
    if (!now->exists || now->dir)
        return std::unexpected(
            os_failure(rel, "adopt", std::make_error_code(std::errc::no_such_file_or_directory)));
    if (const Entry* e = impl.book.at(rel)) {
        // Only the launcher's own file, changed in place since it was placed (the same
        // file still), may be taken again as it is now, by what placed it.
        if (!e->launchers() || e->waiting() || e->origin != meta.origin || !disk::same_file(e->id, *now) ||
            impl.holds(*e))
            return std::unexpected(refused(rel, Refusal::Occupied));
    }
    Act a;
    a.n = impl.book.next_act++;
    a.kind = Act::Kind::Adopt;
    a.path = std::string(rel);
    a.meta = meta;
    a.result = now->id;
    if (sha256.empty() && now->regular) {
        // Its bytes are what tells it later, once its times move.
        if (auto parent = impl.root.parent(rel)) {
            if (auto hash = disk::hash_at(parent->dir.get(), parent->leaf)) sha256 = std::move(*hash);
        }
    }
    a.result.sha256 = std::move(sha256);
    if (auto ec = impl.record(act_json(id_, a))) return std::unexpected(impl.record_failure(ec));
    return a.result;
}

void Ledger::set_faults(Faults faults) {
    impl_->faults = std::move(faults);
}

void Tx::last_step(int kind, std::string_view rel) {
    auto& impl = *impl_;
    if (!disk::valid_rel(rel)) {
        refused_.emplace_back(rel);
        return;
    }
    Act a;
    a.n = impl.book.next_act++;
    a.kind = static_cast<Act::Kind>(kind);
    a.path = std::string(rel);
    (void)impl.record(act_json(id_, a));
}

void Tx::remove(std::string_view rel) {
    last_step(static_cast<int>(Act::Kind::Remove), rel);
}
void Tx::put_back(std::string_view home) {
    last_step(static_cast<int>(Act::Kind::Back), home);
}
void Tx::release(std::string_view rel) {
    last_step(static_cast<int>(Act::Kind::Release), rel);
}
void Tx::remove_folder(std::string_view rel) {
    last_step(static_cast<int>(Act::Kind::Rmdir), rel);
}

Outcome<CommitReport> Tx::commit() {
    auto& impl = *impl_;
    if (ended_) return CommitReport{};
    if (!refused_.empty()) {
        auto f = refused(refused_.front(), Refusal::BadPath);
        rollback();
        return std::unexpected(f);
    }
    for (std::size_t i = 0; i < impl.book.tx(id_)->acts.size(); ++i) {
        Act& act = impl.book.tx(id_)->acts[i];
        if (act.state == Act::State::Open) impl.resolve(*impl.book.tx(id_), act);
    }
    if (auto ec = impl.record(Json{{"tx", id_}, {"commit", true}}, true)) {
        auto f = impl.record_failure(ec);
        rollback();
        return std::unexpected(f);
    }
    CommitReport report;
    impl.finish(*impl.book.tx(id_), report);
    const bool tell = watched(impl.book.tx(id_)->label);
    impl.end(id_, "done");
    ended_ = true;
    impl.tx_open = false;
    if (tell && !impl.flush()) impl.write_state(true);
    impl.compact_if_large(true);
    return report;
}

void Tx::rollback() {
    if (!impl_ || ended_) return;
    auto& impl = *impl_;
    for (std::size_t i = 0; i < impl.book.tx(id_)->acts.size(); ++i) {
        Act& act = impl.book.tx(id_)->acts[i];
        if (act.state == Act::State::Open) impl.resolve(*impl.book.tx(id_), act);
    }
    impl.undo(*impl.book.tx(id_), nullptr);
    const bool tell = watched(impl.book.tx(id_)->label);
    impl.end(id_, "undone");
    ended_ = true;
    impl.tx_open = false;
    if (tell && !impl.flush()) impl.write_state(true);
    impl.compact_if_large(true);
}

} // namespace vh::ledger
