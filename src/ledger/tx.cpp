// Transactions: the acts, and the one engine that undoes or finishes them, used
// alike by rollback(), commit() and the settling of what a kill interrupted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "ledger/impl.hpp"

namespace vh::ledger {

namespace {

std::string show(std::string_view rel) {
    return text::utf8_lossy(rel);
}

Failure refused(std::string_view rel, Refusal why) {
    auto ec = make_error_code(why);
    std::string text = "`";
    text.append(show(rel)).append("`: ").append(ec.message()).append(".");
    return {std::string(rel), ec, std::move(text)};
}

Failure os_failure(std::string_view rel, std::string_view what, const std::error_code& ec) {
    if (ec.category() == refusal_category()) return refused(rel, static_cast<Refusal>(ec.value()));
    return {std::string(rel), ec,
            enrich_io_error("Failed to " + std::string(what) + " `" + show(rel) + "`.", ec)};
}

Json line(std::uint64_t tx, const char* key, std::uint64_t n) {
    return Json{{"tx", tx}, {key, n}};
}

// A free visible name beside `home` for a player's file whose own name is taken.
std::string visible_name(disk::Root& root, const std::string& home) {
    for (int i = 1; i < 1000; ++i) {
        auto name = home + (i == 1 ? ".original" : ".original-" + std::to_string(i));
        auto now = root.look(name);
        if (now && !now->exists) return name;
    }
    return {};
}

} // namespace

// --- the engine ---

void LedgerState::resolve(PendingTx& tx, Act& act) {
    if (act.state != Act::State::Open || act.tail()) return;
    auto done = [&](Identity id) {
        (void)record(Json{{"tx", tx.id}, {"done", act.n}, {"id", identity_json(id)}});
    };
    auto never = [&] { (void)record(line(tx.id, "never", act.n)); };
    auto parent = root.parent(act.path);
    switch (act.kind) {
    case Act::Kind::Place: {
        if (!parent) return never();
        auto at_home = disk::look_at(parent->dir.get(), parent->leaf);
        // Only the very temporary the intent made, once it has its name, is the launcher's.
        if (at_home && act.expect.ino != 0 && disk::same_file(act.expect, *at_home)) {
            Identity id = at_home->id;
            id.sha256 = act.sha256;
            if (id.sha256.empty()) {
                if (auto h = disk::hash_at(parent->dir.get(), parent->leaf)) id.sha256 = *h;
            }
            return done(id);
        }
        auto temp = disk::look_at(parent->dir.get(), act.temp);
        if (temp && temp->regular) {
            // Made by this intent: its inode when noted, else made after the intent was written.
            bool ours = act.expect.ino != 0 ? disk::same_file(act.expect, *temp)
                                            : temp->id.ctime_ns >= act.since - clock_slack_ns;
            if (ours) ::unlinkat(parent->dir.get(), act.temp.c_str(), 0);
        }
        return never();
    }
    case Act::Kind::Land: {
        if (!parent) return never();
        auto now = disk::look_at(parent->dir.get(), parent->leaf);
        // The name was free when the intent was written: what is there now came after it.
        if (now && now->exists && !now->dir && now->id.ctime_ns >= act.since - clock_slack_ns)
            return done(now->id);
        return never();
    }
    case Act::Kind::Move: {
        auto now = root.look(act.to);
        if (now && disk::same_file(act.expect, *now)) {
            Identity id = now->id;
            id.sha256 = act.expect.sha256;
            return done(id);
        }
        return never();
    }
    case Act::Kind::Mkdir: {
        auto now = root.look(act.path);
        if (now && now->dir && now->id.ctime_ns >= act.since - clock_slack_ns) return done(now->id);
        return never();
    }
    default:
        return;
    }
}

void LedgerState::undo(PendingTx& tx, CommitReport* report) {
    const auto id = tx.id;
    if (!tx.rolling_back) (void)record(Json{{"tx", id}, {"rollback", true}});
    auto undone = [&](const Act& act, std::optional<std::string> to = std::nullopt, bool kept = false) {
        Json j = {{"tx", id}, {"undone", act.n}};
        if (to) j["to"] = *to;
        if (kept) j["kept"] = true;
        // Moved back: a rename moves the change time, which is remembered anew.
        if (to && !to->empty()) {
            if (auto now = root.look(*to); now && now->exists) {
                Identity fresh = now->id;
                fresh.sha256 = act.result.sha256;
                j["id"] = identity_json(fresh);
            }
        }
        (void)record(j);
    };
    for (std::size_t i = book.tx(id)->acts.size(); i-- > 0;) {
        Act act = book.tx(id)->acts[i];
        if (act.state != Act::State::Done || act.undone || act.tail()) continue;
        switch (act.kind) {
        case Act::Kind::Place:
        case Act::Kind::Land: {
            const Entry* e = book.at(act.path);
            if (e && e->id.ino == act.result.ino && holds(*e)) {
                auto parent = root.parent(act.path);
                if (parent && ::unlinkat(parent->dir.get(), parent->leaf.c_str(), 0) != 0 &&
                    errno != ENOENT) {
                    if (report) report->failed.push_back(os_failure(act.path, "remove", disk::last_error()));
                    undone(act, std::nullopt, true);
                    break;
                }
            } else if (e && report && e->id.ino == act.result.ino) {
                report->left.push_back(act.path); // changed meanwhile: the player's now
            }
            undone(act);
            break;
        }
        case Act::Kind::Adopt:
            undone(act);
            break;
        case Act::Kind::Move: {
            // Already on its way back before a kill: where did it get to?
            if (!act.undo_to.empty()) {
                auto there = root.look(act.undo_to);
                if (there && disk::same_file(act.result, *there)) {
                    undone(act, act.undo_to);
                    break;
                }
            }
            auto now = root.look(act.to);
            const Entry* e = book.at(act.to);
            if (!now || !disk::same_file(act.result, *now)) {
                if (e) (void)record(Json{{"forget", act.to}});
                undone(act, std::string());
                break;
            }
            std::string target = act.path;
            auto home = root.look(target);
            if (home && home->exists) {
                bool players = !e || !e->launchers();
                if (act.why != Act::Why::Aside || !players) {
                    undone(act, std::string()); // waits on, under its hidden name
                    break;
                }
                target = visible_name(root, act.path);
                if (target.empty()) {
                    undone(act, std::string());
                    break;
                }
            }
            (void)record(Json{{"tx", id}, {"undoing", act.n}, {"to", target}}, true);
            auto from = root.parent(act.to);
            auto into = root.parent(target);
            std::error_code ec = !from ? from.error() : !into ? into.error() : std::error_code{};
            if (!ec) ec = disk::rename_noreplace(from->dir.get(), from->leaf, into->dir.get(), into->leaf);
            if (ec) {
                if (report) report->failed.push_back(os_failure(act.to, "put back", ec));
                undone(act, std::string());
                break;
            }
            if (target != act.path && report) report->restored_as.emplace_back(act.path, target);
            undone(act, target);
            break;
        }
        case Act::Kind::Mkdir: {
            auto now = root.look(act.path);
            auto parent = root.parent(act.path);
            root.forget(act.path);
            if (now && now->dir && now->id.ino == act.result.ino && parent &&
                ::unlinkat(parent->dir.get(), parent->leaf.c_str(), AT_REMOVEDIR) != 0) {
                undone(act, std::nullopt, true); // not empty: it stays the launcher's folder
                break;
            }
            undone(act);
            break;
        }
        default:
            break;
        }
    }
}

void LedgerState::back(PendingTx& tx, const std::string& home, CommitReport& report) {
    std::set<std::string> tried;
    for (;;) {
        std::vector<const Entry*> waiting;
        for (const auto* e : book.live())
            if (e->home == home && e->waiting() && !tried.contains(e->path)) waiting.push_back(e);
        if (waiting.empty()) return;
        const Entry* on = book.at(home);
        if (on && on->launchers()) return; // a launcher's file stands there: the rest keep waiting
        auto home_now = root.look(home);
        if (!home_now) return;
        // The latest player's file first; a launcher's copy only onto a free name.
        const Entry* top = waiting.back();
        if (home_now->exists && top->launchers()) {
            top = nullptr;
            for (auto it = waiting.rbegin(); it != waiting.rend() && !top; ++it)
                if (!(*it)->launchers()) top = *it;
            if (!top) return;
        }
        Entry e = *top;
        tried.insert(e.path);
        if (!same_file(e)) {
            // Gone, or a file of the player's that only has the hidden name now: left alone.
            (void)record(Json{{"forget", e.path}});
            continue;
        }
        std::string target = home_now->exists ? visible_name(root, home) : home;
        if (target.empty()) continue;
        Act m;
        m.n = book.next_act++;
        m.kind = Act::Kind::Move;
        m.why = Act::Why::Back;
        m.path = e.path;
        m.to = target;
        m.expect = e.id;
        if (auto ec = record(act_json(tx.id, m), true)) {
            report.failed.push_back(record_failure(ec));
            return;
        }
        auto from = root.parent(e.path);
        auto into = root.parent(target);
        std::error_code ec = !from ? from.error() : !into ? into.error() : std::error_code{};
        if (!ec) ec = disk::rename_noreplace(from->dir.get(), from->leaf, into->dir.get(), into->leaf);
        if (ec) {
            (void)record(line(tx.id, "never", m.n));
            report.failed.push_back(os_failure(home, "put back", ec));
            continue;
        }
        auto now = root.look(target);
        Identity id = now && now->exists ? now->id : e.id;
        id.sha256 = e.id.sha256;
        (void)record(Json{{"tx", tx.id}, {"done", m.n}, {"id", identity_json(id)}});
        if (target != home) report.restored_as.emplace_back(home, target);
    }
}

void LedgerState::finish(PendingTx& tx, CommitReport& report) {
    const auto id = tx.id;
    for (std::size_t i = 0; i < book.tx(id)->acts.size(); ++i) {
        Act act = book.tx(id)->acts[i];
        if (act.state != Act::State::Open || !act.tail()) continue;
        auto done = [&](bool kept = false) {
            Json j = {{"tx", id}, {"done", act.n}};
            if (kept) j["kept"] = true;
            (void)record(j);
        };
        switch (act.kind) {
        case Act::Kind::Remove: {
            const Entry* e = book.at(act.path);
            if (!e) {
                done();
                break;
            }
            if (!e->launchers()) {
                // The player's file, which waits to come back: never the launcher's to remove.
                report.failed.push_back(refused(act.path, Refusal::NotTheLaunchers));
                (void)record(line(id, "never", act.n));
                break;
            }
            if (holds(*e)) {
                auto parent = root.parent(act.path);
                if (parent && ::unlinkat(parent->dir.get(), parent->leaf.c_str(), 0) != 0 &&
                    errno != ENOENT) {
                    report.failed.push_back(os_failure(act.path, "remove", disk::last_error()));
                    (void)record(line(id, "never", act.n));
                    break;
                }
                done();
                break;
            }
            auto now = root.look(act.path);
            if (now && now->exists && e->launchers()) report.left.push_back(act.path);
            done(true);
            break;
        }
        case Act::Kind::Back:
            back(*book.tx(id), act.path, report);
            done();
            break;
        case Act::Kind::Release:
            if (const Entry* e = book.at(act.path); e && !e->launchers()) {
                // Forgotten while hidden, it would stay hidden: it waits to come back instead.
                report.failed.push_back(refused(act.path, Refusal::NotTheLaunchers));
                (void)record(line(id, "never", act.n));
                break;
            }
            done();
            break;
        case Act::Kind::Rmdir: {
            auto rec = book.folders.find(act.path);
            auto now = root.look(act.path);
            if (rec == book.folders.end() || !now || !now->dir || now->id.ino != rec->second.ino) {
                done(); // gone, or another folder now: not the launcher's any more
                break;
            }
            auto parent = root.parent(act.path);
            root.forget(act.path);
            if (parent && ::unlinkat(parent->dir.get(), parent->leaf.c_str(), AT_REMOVEDIR) != 0) {
                if (errno == ENOTEMPTY || errno == EEXIST) {
                    done(true);
                } else {
                    report.failed.push_back(os_failure(act.path, "remove", disk::last_error()));
                    (void)record(line(id, "never", act.n));
                }
                break;
            }
            done();
            break;
        }
        default:
            break;
        }
    }
}

void LedgerState::end(std::uint64_t id, const std::string& state) {
    (void)record(Json{{"tx", id}, {"end", state}}, true);
}

void LedgerState::settle_all() {
    while (!book.pending.empty()) {
        const auto id = book.pending.front().id;
        for (std::size_t i = 0; i < book.tx(id)->acts.size(); ++i) {
            Act& act = book.tx(id)->acts[i];
            if (act.state == Act::State::Open) resolve(*book.tx(id), act);
        }
        PendingTx& tx = *book.tx(id);
        CommitReport report;
        if (tx.committed) {
            finish(tx, report);
            end(id, "done");
        } else {
            bool was_rolling_back = tx.rolling_back;
            undo(tx, &report);
            end(id, was_rolling_back ? "undone" : "interrupted");
        }
    }
}

void LedgerState::tidy() {
    std::set<std::string> homes;
    for (const auto* e : book.live()) {
        if (!e->waiting() || homes.contains(e->home)) continue;
        if (const Entry* on = book.at(e->home)) {
            // The copy on that name was deleted by hand: it stands for nothing now.
            auto now = root.look(on->path);
            if (!now || now->exists) continue;
            (void)record(Json{{"forget", on->path}});
        }
        homes.insert(e->home);
    }
    if (homes.empty()) return;
    const auto id = book.next_tx;
    (void)record(Json{{"tx", id}, {"begin", "tidy"}});
    for (const auto& home : homes) {
        Act a;
        a.n = book.next_act++;
        a.kind = Act::Kind::Back;
        a.path = home;
        (void)record(act_json(id, a));
    }
    (void)record(Json{{"tx", id}, {"commit", true}}, true);
    CommitReport report;
    finish(*book.tx(id), report);
    end(id, "done");
}

// --- transactions ---

Tx Ledger::begin(std::string label) {
    auto& impl = *impl_;
    impl.tx_open = true;
    impl.root.forget_all(); // the folders may have changed since the last transaction
    const auto id = impl.book.next_tx;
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
    std::string temp;
    for (int i = 0; i < 8 && temp.empty(); ++i) {
        auto name = "." + parent->leaf + ".part-" + disk::random_hex(12);
        auto taken = disk::look_at(parent->dir.get(), name);
        if (taken && !taken->exists) temp = name;
    }
    if (temp.empty()) return std::unexpected(refused(rel, Refusal::Occupied));

    Act a;
    a.kind = Act::Kind::Place;
    a.path = std::string(rel);
    a.temp = temp;
    a.meta = meta;
    a.since = disk::now_ns();
    auto n = intend(impl, id_, a);
    if (!n) return std::unexpected(n.error());
    auto give_up = [&](const Failure& f) -> Outcome<Identity> {
        impl.resolve(*impl.book.tx(id_), *act_of(impl, id_, *n)); // removes the temporary
        return std::unexpected(f);
    };

    auto out = disk::create_exclusive(parent->dir.get(), temp, 0600);
    if (!out) return give_up(os_failure(rel, "create a temporary file for", out.error()));
    if (auto made = disk::look_at(parent->dir.get(), temp); made && made->exists)
        (void)impl.record(Json{{"tx", id_}, {"note", *n}, {"tmp", identity_json(made->id)}});
    auto hash = in.get() >= 0 ? disk::copy_hashing(in.get(), out->get(), from.flush)
                              : disk::write_hashing(out->get(), from.bytes, from.flush);
    std::error_code ec = hash ? std::error_code{} : hash.error();
    if (!ec && ::fchmod(out->get(), mode) != 0) ec = disk::last_error();
    if (!ec && ::close(out->release()) != 0) ec = disk::last_error();
    if (ec) return give_up(os_failure(rel, "write", ec));
    if (auto w = impl.record(Json{{"tx", id_}, {"note", *n}, {"sha256", *hash}}, true))
        return give_up(impl.record_failure(w));
    if (auto r = disk::rename_noreplace(parent->dir.get(), temp, parent->dir.get(), parent->leaf)) {
        return give_up(r == std::errc::file_exists ? refused(rel, Refusal::Occupied)
                                                   : os_failure(rel, "place", r));
    }
    auto now = disk::look_at(parent->dir.get(), parent->leaf);
    Identity id = now && now->exists ? now->id : Identity{};
    id.sha256 = *hash;
    (void)impl.record(Json{{"tx", id_}, {"done", *n}, {"id", identity_json(id)}});
    return id;
}

Outcome<std::string> Tx::set_aside(std::string_view rel) {
    auto& impl = *impl_;
    auto parent = impl.root.parent(rel);
    if (!parent) return std::unexpected(os_failure(rel, "set aside", parent.error()));
    auto here = disk::look_at(parent->dir.get(), parent->leaf);
    if (!here) return std::unexpected(os_failure(rel, "set aside", here.error()));
    if (!here->exists)
        return std::unexpected(
            os_failure(rel, "set aside", std::make_error_code(std::errc::no_such_file_or_directory)));
    if (here->dir)
        return std::unexpected(os_failure(rel, "set aside", std::make_error_code(std::errc::is_a_directory)));
    Identity expect = here->id;
    if (const Entry* e = impl.book.at(rel)) {
        // A copy the player changed is the player's file now, and is set aside as one.
        if (e->launchers() && !impl.holds(*e)) {
            (void)impl.record(Json{{"forget", std::string(rel)}});
        } else if (const Entry* still = impl.book.at(rel)) {
            expect.sha256 = still->id.sha256;
        }
    }
    auto folder = disk::parent_of(rel);
    std::error_code last;
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto hidden = "." + parent->leaf + ".aside-" + disk::random_hex(8);
        auto taken = disk::look_at(parent->dir.get(), hidden);
        if (!taken || taken->exists) continue;
        Act a;
        a.kind = Act::Kind::Move;
        a.why = Act::Why::Aside;
        a.path = std::string(rel);
        a.to = disk::join(folder, hidden);
        a.expect = expect;
        auto n = intend(impl, id_, a);
        if (!n) return std::unexpected(n.error());
        last = disk::rename_noreplace(parent->dir.get(), parent->leaf, parent->dir.get(), hidden);
        if (last) {
            (void)impl.record(line(id_, "never", *n));
            if (last == std::errc::file_exists) continue;
            return std::unexpected(os_failure(rel, "set aside", last));
        }
        auto now = disk::look_at(parent->dir.get(), hidden);
        Identity id = now && now->exists ? now->id : expect;
        id.sha256 = expect.sha256; // a rename moves the change time only: the new one is remembered
        (void)impl.record(Json{{"tx", id_}, {"done", *n}, {"id", identity_json(id)}});
        return a.to;
    }
    return std::unexpected(refused(rel, Refusal::Occupied));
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
    if (auto ec = disk::rename_noreplace(src->dir.get(), src->leaf, dst->dir.get(), dst->leaf)) {
        (void)impl.record(line(id_, "never", *n));
        return std::unexpected(ec == std::errc::file_exists ? refused(to, Refusal::Occupied)
                                                            : os_failure(from, "rename", ec));
    }
    auto now = disk::look_at(dst->dir.get(), dst->leaf);
    Identity id = now && now->exists ? now->id : expect;
    id.sha256 = expect.sha256;
    (void)impl.record(Json{{"tx", id_}, {"done", *n}, {"id", identity_json(id)}});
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
        Act a;
        a.kind = Act::Kind::Mkdir;
        a.path = prefix;
        a.since = disk::now_ns();
        auto n = intend(impl, id_, a);
        if (!n) return std::unexpected(n.error());
        auto parent = impl.root.parent(prefix);
        if (!parent || ::mkdirat(parent->dir.get(), parent->leaf.c_str(), 0777) != 0) {
            auto ec = parent ? disk::last_error() : parent.error();
            (void)impl.record(line(id_, "never", *n));
            return std::unexpected(os_failure(prefix, "create", ec));
        }
        auto made = disk::look_at(parent->dir.get(), parent->leaf);
        (void)impl.record(Json{
            {"tx", id_}, {"done", *n}, {"id", identity_json(made && made->exists ? made->id : Identity{})}});
    }
    return {};
}

Outcome<> Tx::expect(std::string_view rel, const Meta& meta) {
    auto& impl = *impl_;
    if (!disk::valid_rel(rel)) return std::unexpected(refused(rel, Refusal::BadPath));
    if (auto made = make_folders(disk::parent_of(rel)); !made) return made;
    auto parent = impl.root.parent(rel);
    if (!parent) return std::unexpected(os_failure(rel, "write", parent.error()));
    auto here = disk::look_at(parent->dir.get(), parent->leaf);
    if (!here) return std::unexpected(os_failure(rel, "write", here.error()));
    if (here->exists) return std::unexpected(refused(rel, Refusal::Occupied));
    Act a;
    a.kind = Act::Kind::Land;
    a.path = std::string(rel);
    a.meta = meta;
    a.since = disk::now_ns();
    auto n = intend(impl, id_, a);
    if (!n) return std::unexpected(n.error());
    return {};
}

Outcome<Identity> Tx::landed(std::string_view rel, std::string sha256) {
    auto& impl = *impl_;
    auto& acts = impl.book.tx(id_)->acts;
    for (auto it = acts.rbegin(); it != acts.rend(); ++it) {
        if (it->kind != Act::Kind::Land || it->path != rel || it->state != Act::State::Open) continue;
        auto n = it->n;
        auto now = impl.root.look(rel);
        if (!now || !now->exists || now->dir) {
            (void)impl.record(line(id_, "never", n));
            return std::unexpected(os_failure(
                rel, "find", now ? std::make_error_code(std::errc::no_such_file_or_directory) : now.error()));
        }
        Identity id = now->id;
        id.sha256 = std::move(sha256);
        (void)impl.record(Json{{"tx", id_}, {"done", n}, {"id", identity_json(id)}});
        return id;
    }
    return std::unexpected(refused(rel, Refusal::NotTheLaunchers));
}

Outcome<Identity> Tx::adopt(std::string_view rel, const Meta& meta, std::string sha256) {
    auto& impl = *impl_;
    auto now = impl.root.look(rel);
    if (!now) return std::unexpected(os_failure(rel, "adopt", now.error()));
    if (!now->exists || now->dir)
        return std::unexpected(
            os_failure(rel, "adopt", std::make_error_code(std::errc::no_such_file_or_directory)));
    if (impl.book.at(rel)) return std::unexpected(refused(rel, Refusal::Occupied));
    Act a;
    a.n = impl.book.next_act++;
    a.kind = Act::Kind::Adopt;
    a.path = std::string(rel);
    a.meta = meta;
    a.result = now->id;
    a.result.sha256 = std::move(sha256);
    if (auto ec = impl.record(act_json(id_, a))) return std::unexpected(impl.record_failure(ec));
    return a.result;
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
    impl.end(id_, "done");
    ended_ = true;
    impl.tx_open = false;
    impl.compact_if_large();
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
    impl.end(id_, "undone");
    ended_ = true;
    impl.tx_open = false;
    impl.compact_if_large();
}

} // namespace vh::ledger
