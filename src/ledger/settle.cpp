// The one engine that undoes or finishes a transaction, used alike by
// rollback(), commit() and the settling of what a kill interrupted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>
#include <unordered_map>

#include "core/error.hpp"
#include "core/text.hpp"
#include "ledger/impl.hpp"

namespace vh::ledger {

namespace {

std::string show(std::string_view rel) {
    return text::utf8_lossy(rel);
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

// The file system stamps a file's birth from a clock that may lag the one an intent's
// time was read from by a tick.
constexpr std::int64_t clock_slack_ns = 100'000'000;

// A link or a folder made under the hidden name its intent chose (".<name>.link-<hex>",
// ".<name>.dir-<hex>"), which a kill kept from being noted. The name was free when it
// was chosen and noted, so what stands there since the intent, of the kind the act
// makes, is the launcher's: a link goes, a folder only while empty. Anything else
// stays as it is, for reveal_strays() to name.
void take_back_unnoted(const Act& act, const disk::Parent& parent) {
    const bool folder = act.kind == Act::Kind::Mkdir;
    const auto prefix = "." + parent.leaf + (folder ? ".dir-" : ".link-");
    if (act.since == 0 || !act.temp.starts_with(prefix) || aside_home(act.temp) != parent.leaf) return;
    auto there = disk::look_at(parent.dir.get(), act.temp);
    if (!there || !there->exists || (folder ? !there->dir : !there->id.link)) return;
    const auto born = there->id.btime_ns != 0 ? there->id.btime_ns : there->id.ctime_ns;
    if (born + clock_slack_ns < act.since) return; // there before the act began: not of its making
    ::unlinkat(parent.dir.get(), act.temp.c_str(), folder ? AT_REMOVEDIR : 0);
}

// Whether the ledger records more than one name for a file: counted on the first
// question, once per pass (a pass adds no names).
class SharedFiles {
  public:
    explicit SharedFiles(const Book& book) : book_(book) {}
    bool shared(std::uint64_t ino) {
        if (!names_) {
            names_.emplace();
            for (const auto* e : book_.live())
                ++(*names_)[e->id.ino];
            for (const auto& [path, f] : book_.found)
                ++(*names_)[f.id.ino];
        }
        auto it = names_->find(ino);
        return it != names_->end() && it->second > 1;
    }

  private:
    const Book& book_;
    std::optional<std::unordered_map<std::uint64_t, int>> names_;
};

} // namespace

Failure refused(std::string_view rel, Refusal why) {
    auto ec = make_error_code(why);
    std::string text = "`";
    text.append(show(rel)).append("`: ").append(ec.message()).append(".");
    return {std::string(rel), ec, std::move(text)};
}

Failure os_failure(std::string_view rel, std::string_view what, const std::error_code& ec,
                   std::string_view where) {
    if (ec.category() == refusal_category()) return refused(rel, static_cast<Refusal>(ec.value()));
    return {std::string(rel), ec,
            enrich_io_error(
                "Failed to " + std::string(what) + " `" + show(rel) + "`" + std::string(where) + ".", ec)};
}

Json line(std::uint64_t tx, const char* key, std::uint64_t n) {
    return Json{{"tx", tx}, {key, n}};
}

std::error_code LedgerState::remove_file(const std::string& rel) {
    if (auto ec = fault("remove", rel)) return ec;
    auto parent = root.parent(rel);
    if (!parent) return {};
    auto before = disk::look_at(parent->dir.get(), parent->leaf);
    if (::unlinkat(parent->dir.get(), parent->leaf.c_str(), 0) != 0 && errno != ENOENT)
        return disk::last_error();
    if (before && before->links > 1) relinked(before->id); // its other names stay as they were
    return {};
}

void LedgerState::resolve(PendingTx& tx, Act& act) {
    if (act.state != Act::State::Open || act.tail()) return;
    auto done = [&](Identity id) {
        (void)record(Json{{"tx", tx.id}, {"done", act.n}, {"id", identity_json(id)}});
    };
    auto never = [&] { (void)record(line(tx.id, "never", act.n)); };
    auto parent = root.parent(act.path);
    switch (act.kind) {
    case Act::Kind::Place:
    case Act::Kind::Land: {
        // Only the very file (or link) the intent made or named is the launcher's, found
        // by the identity it recorded: whatever else sits at the path, or at the
        // temporary's name, is left alone. A line without one touches nothing but a
        // link made under the name it chose.
        if (!parent) return never();
        if (act.expect.ino == 0) {
            if (act.kind == Act::Kind::Land && !act.temp.empty()) take_back_unnoted(act, *parent);
            return never();
        }
        auto now = disk::look_at(parent->dir.get(), parent->leaf);
        if (now && disk::same_file(act.expect, *now) &&
            disk::same_generation(act.expect, parent->dir.get(), parent->leaf)) {
            Identity id = now->id;
            id.sha256 = act.sha256;
            // A hard link made to a file the ledger knows: its other names stay the launcher's.
            if (act.temp.empty() && now->links > 1) relinked(act.expect);
            if (id.sha256.empty() && now->regular) {
                if (auto h = disk::hash_at(parent->dir.get(), parent->leaf)) id.sha256 = *h;
            }
            return done(id);
        }
        if (!act.temp.empty()) {
            auto temp = disk::look_at(parent->dir.get(), act.temp);
            if (temp && disk::same_file(act.expect, *temp) &&
                disk::same_generation(act.expect, parent->dir.get(), act.temp))
                ::unlinkat(parent->dir.get(), act.temp.c_str(), 0);
        }
        return never();
    }
    case Act::Kind::Move: {
        auto now = root.look(act.to);
        if (now && disk::same_file(act.expect, *now)) {
            Identity id = now->id;
            id.sha256 = act.expect.sha256;
            done(id);
            if (now->links > 1) relinked(act.expect);
            return;
        }
        // Undone already (only a move made is undone), the line that said it was made
        // lost to a full disk: it is on its way back, and the undo finds it there.
        if (!act.undo_to.empty()) {
            auto back = root.look(act.undo_to);
            if (back && disk::same_file(act.expect, *back)) return done(act.expect);
        }
        return never();
    }
    case Act::Kind::Mkdir: {
        // The folder made under the hidden name the intent chose; once noted, found by
        // its identity under either name (and taken back only while empty).
        if (!parent) return never();
        if (act.expect.ino == 0) {
            if (!act.temp.empty()) take_back_unnoted(act, *parent);
            return never();
        }
        auto same = [&](const disk::Look& l, const std::string& name) {
            return l.exists && l.dir && l.id.ino == act.expect.ino &&
                   disk::same_birth(act.expect.btime_ns, l.id.btime_ns) &&
                   disk::same_generation(act.expect, parent->dir.get(), name);
        };
        auto now = disk::look_at(parent->dir.get(), parent->leaf);
        if (now && same(*now, parent->leaf)) return done(now->id);
        if (!act.temp.empty()) {
            auto temp = disk::look_at(parent->dir.get(), act.temp);
            if (temp && same(*temp, act.temp)) ::unlinkat(parent->dir.get(), act.temp.c_str(), AT_REMOVEDIR);
        }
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
    SharedFiles names(book);
    for (std::size_t i = book.tx(id)->acts.size(); i-- > 0;) {
        Act act = book.tx(id)->acts[i];
        if (act.state != Act::State::Done || act.undone || act.tail()) continue;
        switch (act.kind) {
        case Act::Kind::Place:
        case Act::Kind::Land: {
            const Entry* e = book.at(act.path);
            if (e && e->id.ino == act.result.ino && holds(*e)) {
                if (auto ec = remove_file(act.path)) {
                    if (report) report->failed.push_back(os_failure(act.path, "remove", ec));
                    undone(act, std::nullopt, true);
                    break;
                }
            } else if (e && e->id.ino == act.result.ino) {
                // Removed already by an undo a kill cut short: its other names are
                // noted with the times that removal gave them.
                auto now = root.look(act.path);
                if (now && !now->exists && names.shared(e->id.ino)) relinked(e->id);
                if (report) report->left.push_back(act.path); // changed meanwhile: the player's now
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
                if (act.why == Act::Why::Out) {
                    undone(act, std::string()); // stays in plain sight where it went
                    break;
                }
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
            if (auto ec = record(Json{{"tx", id}, {"undoing", act.n}, {"to", target}}, true)) {
                // Moved back unrecorded, the ledger would lose track of it: it waits
                // where it is, for the settling of a ledger that can be written.
                if (report) report->failed.push_back(record_failure(ec));
                break;
            }
            auto from = root.parent(act.to);
            auto into = root.parent(target);
            std::error_code ec = !from ? from.error() : !into ? into.error() : std::error_code{};
            if (!ec) ec = fault("put back", act.path);
            if (!ec) ec = disk::rename_noreplace(from->dir.get(), from->leaf, into->dir.get(), into->leaf);
            if (ec) {
                if (report) report->failed.push_back(os_failure(act.to, "put back", ec));
                undone(act, std::string());
                break;
            }
            if (target != act.path && report) report->restored_as.emplace_back(act.path, target);
            undone(act, target);
            if (now->links > 1) relinked(now->id);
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
        if (!ec) ec = fault("put back", home);
        auto before = ec ? disk::Io<disk::Look>(disk::Look{}) : disk::look_at(from->dir.get(), from->leaf);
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
        if (before && before->links > 1) relinked(before->id);
        if (target != home) report.restored_as.emplace_back(home, target);
    }
}

void LedgerState::finish(PendingTx& tx, CommitReport& report) {
    const auto id = tx.id;
    SharedFiles names(book);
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
                if (auto ec = remove_file(act.path)) {
                    report.failed.push_back(os_failure(act.path, "remove", ec));
                    (void)record(line(id, "never", act.n));
                    break;
                }
                done();
                break;
            }
            auto now = root.look(act.path);
            if (now && now->exists && e->launchers()) report.left.push_back(act.path);
            // Removed before a kill: its other names are noted with the times that gave them.
            if (now && !now->exists && names.shared(e->id.ino)) relinked(e->id);
            done(true);
            break;
        }
        case Act::Kind::Back:
            back(*book.tx(id), act.path, report);
            done();
            break;
        case Act::Kind::Release: {
            const Entry* e = book.at(act.path);
            if (e && !e->launchers()) {
                // Forgotten while hidden, it would stay hidden: it waits to come back instead.
                report.failed.push_back(refused(act.path, Refusal::NotTheLaunchers));
                (void)record(line(id, "never", act.n));
                break;
            }
            // One that waits aside is kept, as the player's file that waits to come back
            // (unless it is gone: then it stands for nothing).
            done(e && e->waiting() && same_file(*e));
            break;
        }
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
    // Written with the next line that must go out, or by whoever ends the run (open,
    // close): lost to a kill, the transaction is only finished or undone again.
    (void)record(Json{{"tx", id}, {"end", state}});
}

void LedgerState::settle_all() {
    while (!book.pending.empty()) {
        const auto id = book.pending.front().id;
        for (std::size_t i = 0; i < book.tx(id)->acts.size(); ++i) {
            Act& act = book.tx(id)->acts[i];
            if (act.state == Act::State::Open) resolve(*book.tx(id), act);
        }
        PendingTx& tx = *book.tx(id);
        if (tx.committed) {
            finish(tx, settled);
            end(id, "done");
        } else {
            bool was_rolling_back = tx.rolling_back;
            undo(tx, &settled);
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
    finish(*book.tx(id), settled);
    end(id, "done");
}

} // namespace vh::ledger
