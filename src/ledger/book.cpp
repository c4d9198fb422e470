/*
 * Book holds a ledger's state in memory, rebuilt by feeding each stored JSON line to apply and
 * written back out by lines(). Entries sit in a vector of optional slots with a path-to-slot
 * index. drop and move empty slots rather than erase them, counting them in dead_ until reindex
 * compacts the vector. A transaction begins with a "begin" line and gains acts; "done" and
 * "undone" lines route through apply_done and apply_undone, which update entries, found, folders
 * and moved_out. An "end" line records the outcome by label and removes the pending transaction.
 * The found map follows a file the ledger moved only while carry_found sees it unchanged apart
 * from its change time.
 */
#include "ledger/book.hpp"

#include <algorithm>

#include "core/fs.hpp"

namespace vh::ledger {

// Returns a pointer into acts, which a later push_back onto acts may invalidate; an unknown number
// gives null.
Act* PendingTx::find(std::uint64_t n) {
    auto it = by_number.find(n);
    return it == by_number.end() ? nullptr : &acts[it->second];
}

// Linear scan of pending; the pointer lasts only until pending grows or loses an element.
PendingTx* Book::tx(std::uint64_t id) {
    for (auto& t : pending)
        if (t.id == id) return &t;
    return nullptr;
}

std::vector<const Entry*> Book::live() const {
    std::vector<const Entry*> out;
    // dead_ counts the emptied slots, so this reserves exactly the live count.
    out.reserve(entries_.size() - dead_);
    // Slot order is arrival order, and move appends, so an entry moved most recently comes last.
    for (const auto& e : entries_)
        if (e) out.push_back(&*e);
    return out;
}

Entry* Book::at(std::string_view path) {
    auto it = index_.find(std::string(path));
    // The index only ever names filled slots, so the dereference is safe.
    return it == index_.end() ? nullptr : &*entries_[it->second];
}

const Entry* Book::at(std::string_view path) const {
    auto it = index_.find(std::string(path));
    return it == index_.end() ? nullptr : &*entries_[it->second];
}

// Adding a path already present empties its old slot and appends. Example: [A at 0], add A again:
// slot 0 emptied, dead_ becomes 1, A indexed at 1, two slots in all. Unlike drop and move, add
// never triggers reindex.
void Book::add(Entry e) {
    auto [it, fresh] = index_.try_emplace(e.path, entries_.size());
    if (!fresh) {
        // One file per path: an entry whose file went is replaced.
        entries_[it->second].reset();
        it->second = entries_.size();
        ++dead_;
    }
    entries_.emplace_back(std::move(e));
}

void Book::reserve(std::size_t n) {
    entries_.reserve(n);
    index_.reserve(n);
}

void Book::drop(std::string_view path) {
    auto it = index_.find(std::string(path));
    // Dropping an unknown path does nothing.
    if (it == index_.end()) return;
    entries_[it->second].reset();
    index_.erase(it);
    // Compaction waits for over 64 dead slots that are also more than half of all. Example: 65
    // dead of 128 slots compacts; 100 dead of 300 does not.
    if (++dead_ > 64 && dead_ > entries_.size() / 2) reindex();
}

// An unknown `from` does nothing. An entry already at `to` is discarded. new_home also makes `to`
// the entry's home, which apply_done uses for a rename.
void Book::move(std::string_view from, const std::string& to, bool new_home) {
    auto it = index_.find(std::string(from));
    if (it == index_.end()) return;
    // The slot is copied out before the erase invalidates the iterator.
    auto slot = it->second;
    index_.erase(it);
    if (auto other = index_.find(to); other != index_.end()) {
        entries_[other->second].reset();
        index_.erase(other);
        ++dead_;
    }
    auto& e = *entries_[slot];
    e.path = to;
    if (new_home) e.home = to;
    // A file set aside now waits above the ones set aside before it: it goes to the end.
    auto moved = std::move(entries_[slot]);
    entries_[slot].reset();
    ++dead_;
    // Set before the push_back, so the size is the index the entry is about to get.
    index_[to] = entries_.size();
    entries_.push_back(std::move(moved));
    if (dead_ > 64 && dead_ > entries_.size() / 2) reindex();
}

// Keeps the surviving entries in their order and rebuilds the index from scratch; pointers
// obtained earlier from at or live no longer point at the entries.
void Book::reindex() {
    std::vector<std::optional<Entry>> kept;
    kept.reserve(entries_.size() - dead_);
    for (auto& e : entries_)
        if (e) kept.push_back(std::move(e));
    entries_ = std::move(kept);
    dead_ = 0;
    index_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i)
        index_[entries_[i]->path] = i;
}

namespace {
// The file `id` is the found one, as the ledger found it (or last followed it).
bool as_found(const Found& f, const Identity& id) {
    // Compares inode, size and both times only; the hash and any other fields are not part of the
    // match.
    return f.id.ino == id.ino && f.id.size == id.size && f.id.mtime_ns == id.mtime_ns &&
           f.id.ctime_ns == id.ctime_ns;
}
} // namespace

void Book::carry_found(const std::string& from, const std::string& to, const Identity& was,
                       const Identity& now) {
    // With no record at `from`, or one for another inode, found is left as it is.
    auto it = found.find(from);
    if (it == found.end() || it->second.id.ino != was.ino) return;
    Found moved = std::move(it->second);
    found.erase(it);
    // Only a file as it was when it moved, and only where the move changed its
    // change time alone (a file written meanwhile is not as it was).
    if (!as_found(moved, was) || now.ino != was.ino || now.size != was.size || now.mtime_ns != was.mtime_ns)
        return;
    moved.id = now;
    // The hash is cleared because nothing recomputed it for the new identity.
    moved.id.sha256.clear();
    found[to] = std::move(moved);
}

void Book::apply_done(PendingTx& tx, Act& a) {
    (void)tx;
    switch (a.kind) {
    case Act::Kind::Place:
    case Act::Kind::Land:
        // Adopt skips this erase: an adopted file is the one already there, so its found record
        // stays.
        found.erase(a.path); // another file stands there now
        [[fallthrough]];
    case Act::Kind::Adopt:
        add(Entry{a.path, a.path, a.meta.origin, a.meta.profile, a.meta.mod, a.meta.source, a.result});
        break;
    case Act::Kind::Move: {
        // Looked up before any move below, so it is the entry under the old name.
        Entry* e = at(a.path);
        if (a.why == Act::Why::Out) {
            // In plain sight under its new name, the player's: not found there. Kept
            // with the act, for an undo that brings it back to its name.
            if (auto it = found.find(a.path); it != found.end()) {
                // The record is carried with the act only while it still matches the moved file;
                // it is erased from found either way.
                if (as_found(it->second, a.expect)) a.found_out = std::move(it->second);
                found.erase(it);
            }
        } else {
            carry_found(a.path, a.to, a.expect, a.result);
        }
        if (a.why == Act::Why::Out) {
            drop(a.path); // in plain sight under its new name: the player's, who must hear of it
            // Keyed by the visible name; told starts false so the player is yet to hear of it.
            moved_out[a.to] = MovedNote{a.path, a.because, a.result, false};
        } else if (a.why == Act::Why::Aside) {
            if (!e) {
                // No entry means the player's own file: it is recorded under the aside name with
                // its old name as home.
                add(Entry{a.to, a.path, Origin::Player, {}, {}, {}, a.result});
            } else {
                move(a.path, a.to, false);
                // move has just indexed `to`, and e being non-null means `from` existed, so this
                // lookup cannot be null.
                at(a.to)->id = a.result;
            }
        } else if (a.why == Act::Why::Rename) {
            if (!e) break;
            move(a.path, a.to, true);
            at(a.to)->id = a.result;
        } else { // back where it belongs, or under a visible name
            if (!e) break;
            // The entry follows the file only when it returns to its home and e->launchers()
            // holds; otherwise it is dropped.
            if (a.to == e->home && e->launchers()) {
                move(a.path, a.to, false);
                at(a.to)->id = a.result;
            } else {
                drop(a.path); // the player's file is in plain sight again: nothing to keep
            }
        }
        break;
    }
    case Act::Kind::Mkdir:
        folders[a.path] = {a.result.ino, a.result.btime_ns};
        break;
    case Act::Kind::Remove:
        // kept means the file had changed and stayed, so its found record stays too; the entry
        // goes either way.
        if (!a.kept) found.erase(a.path);
        drop(a.path);
        break;
    case Act::Kind::Release:
        // A kept release with an entry keeps the entry but strips it to a player file; any other
        // release drops it.
        if (Entry* e = at(a.path); e && a.kept) {
            // Released while it waits aside: the player's file, to come back when it can.
            e->origin = Origin::Player;
            e->profile.clear();
            e->mod.clear();
            e->source.clear();
            break;
        }
        drop(a.path);
        break;
    case Act::Kind::Rmdir:
        if (!a.kept) folders.erase(a.path);
        break;
    case Act::Kind::Back:
        break; // its moves are acts of their own
    }
}

void Book::apply_undone(PendingTx& tx, Act& a) {
    (void)tx;
    switch (a.kind) {
    case Act::Kind::Place:
    case Act::Kind::Land:
        // An Adopt is undone by dropping it unconditionally.
        if (!a.kept) drop(a.path); // kept: it could not be removed, and stays the launcher's
        break;
    case Act::Kind::Adopt:
        drop(a.path);
        break;
    case Act::Kind::Move: {
        if (a.why == Act::Why::Out) {
            // Back at its name: it is again whatever it was before it moved out, and
            // there is nothing to tell. Left under the visible name, it stays noted.
            if (a.undo_to == a.path) moved_out.erase(a.to);
            if (a.undo_to == a.path && a.meta.origin != Origin::Player)
                add(Entry{a.path, a.path, a.meta.origin, a.meta.profile, a.meta.mod, a.meta.source,
                          a.expect});
            if (a.undo_to == a.path && a.found_out) {
                found[a.path] = std::move(*a.found_out);
                // The restored record matched `expect` when stored; fresh with a zero inode means
                // the undone line gave no identity, so the done result stands in.
                carry_found(a.path, a.path, a.expect, a.fresh.ino ? a.fresh : a.result);
            }
            // Cleared in every case, so the record never outlives this undo.
            a.found_out.reset();
            break;
        }
        // An empty undo_to means the rollback recorded nowhere for the file, and both found and
        // the entry are left as they are.
        if (!a.undo_to.empty()) carry_found(a.to, a.undo_to, a.result, a.fresh.ino ? a.fresh : a.result);
        Entry* e = at(a.to);
        if (!e || a.undo_to.empty()) break;
        // A rename changed the entry's home to a.to in apply_done, so going back to a.path only
        // counts as home through the second test, and the true passed to move restores the home.
        bool home = a.undo_to == e->home || (a.why == Act::Why::Rename && a.undo_to == a.path);
        if (home && e->launchers()) {
            move(a.to, a.undo_to, a.why == Act::Why::Rename);
            // A zero inode in fresh means no identity came with the undone line, so the id is left
            // as it was.
            if (a.fresh.ino != 0) at(a.undo_to)->id = a.fresh;
        } else {
            drop(a.to);
        }
        break;
    }
    case Act::Kind::Mkdir:
        if (!a.kept) folders.erase(a.path);
        break;
    default:
        break;
    }
}

// Keys are tried in a fixed order and the first match decides the line's kind; any exception from
// a missing key, a wrong type or an out-of-range number makes the line unreadable.
bool Book::apply(const Json& j) {
    try {
        if (!j.is_object()) return false;
        if (j.contains("tx")) {
            auto id = unsigned_from(j.at("tx"));
            // Every transaction line raises next_tx, so a new id exceeds any seen: tx 7 makes it
            // at least 8.
            next_tx = std::max(next_tx, id + 1);
            if (j.contains("begin")) {
                pending.push_back({id, j.at("begin").get<std::string>(), false, false, {}});
                return true;
            }
            PendingTx* t = tx(id);
            // A line for an unknown or already ended transaction is refused.
            if (!t) return false;
            if (j.contains("act")) {
                Act a;
                a.n = unsigned_from(j.at("act"));
                next_act = std::max(next_act, a.n + 1);
                a.kind = kind_from(j.at("do").get<std::string>());
                a.path = rel_from(j.at("path"));
                if (a.kind == Act::Kind::Move) {
                    a.why = why_from(j.at("why").get<std::string>());
                    a.to = rel_from(j.at("to"));
                    // A Move must carry why, to and expect; for other kinds expect is optional.
                    a.expect = identity_from(j.at("expect"));
                } else if (j.contains("expect")) {
                    a.expect = identity_from(j.at("expect"));
                }
                if (j.contains("temp")) {
                    a.temp = j.at("temp").get<std::string>();
                    // A temp name that fs::is_plain_component rejects makes the whole line
                    // unreadable.
                    if (!fs::is_plain_component(a.temp)) throw std::runtime_error("temp");
                }
                if (j.contains("meta")) a.meta = meta_from(j.at("meta"));
                if (j.contains("because")) a.because = because_from(j.at("because").get<std::string>());
                a.since = signed_or(j, "since", 0);
                // An Adopt carries its id and is applied at once as Done, without waiting for a
                // done line.
                if (a.kind == Act::Kind::Adopt) a.result = identity_from(j.at("id"));
                // Set before the push_back, so it is the new act's index; a repeated number
                // repoints the map and leaves the earlier act unreachable by find.
                t->by_number[a.n] = t->acts.size();
                t->acts.push_back(std::move(a));
                if (t->acts.back().kind == Act::Kind::Adopt) {
                    auto& added = t->acts.back();
                    added.state = Act::State::Done;
                    apply_done(*t, added);
                }
                return true;
            }
            if (j.contains("note")) {
                Act* a = t->find(unsigned_from(j.at("note")));
                if (!a) return false;
                // Absent keys keep the old values; both are read before either is stored, so a bad
                // value leaves the act unchanged.
                auto tmp = j.contains("tmp") ? identity_from(j.at("tmp")) : a->expect;
                auto sha256 = j.contains("sha256") ? j.at("sha256").get<std::string>() : a->sha256;
                a->expect = std::move(tmp);
                a->sha256 = std::move(sha256);
                return true;
            }
            if (j.contains("done")) {
                Act* a = t->find(unsigned_from(j.at("done")));
                // Only an Open act can be done, so a second done, or one after never, is refused.
                if (!a || a->state != Act::State::Open) return false;
                auto result = j.contains("id") ? identity_from(j.at("id")) : a->result;
                a->kept = j.value("kept", false);
                a->result = std::move(result);
                a->state = Act::State::Done;
                apply_done(*t, *a);
                return true;
            }
            if (j.contains("never")) {
                Act* a = t->find(unsigned_from(j.at("never")));
                if (!a) return false;
                a->state = Act::State::Never;
                return true;
            }
            if (j.contains("undoing")) {
                Act* a = t->find(unsigned_from(j.at("undoing")));
                if (!a) return false;
                // Records where the rollback intends to move the file; the undone line may name
                // another place.
                a->undo_to = j.at("to").get<std::string>();
                return true;
            }
            if (j.contains("undone")) {
                Act* a = t->find(unsigned_from(j.at("undone")));
                // An act is undone at most once.
                if (!a || a->undone) return false;
                auto kept = j.value("kept", false);
                auto to = j.contains("to") ? j.at("to").get<std::string>() : a->undo_to;
                auto fresh = j.contains("id") ? identity_from(j.at("id")) : a->fresh;
                a->kept = kept;
                a->undo_to = std::move(to);
                a->fresh = std::move(fresh);
                a->undone = true;
                apply_undone(*t, *a);
                return true;
            }
            if (j.contains("commit")) {
                t->committed = true;
                return true;
            }
            if (j.contains("rollback")) {
                t->rolling_back = true;
                return true;
            }
            if (j.contains("end")) {
                outcomes[t->label] = j.at("end").get<std::string>();
                // The index comes from the pointer's offset; later lines for this transaction are
                // refused because tx() no longer finds it.
                pending.erase(pending.begin() + (t - pending.data()));
                return true;
            }
            return false;
        }
        if (j.contains("entry")) {
            add(entry_from(j.at("entry")));
            return true;
        }
        if (j.contains("folder")) {
            const auto& f = j.at("folder");
            // Read whole before anything is stored: a number out of range stores nothing.
            FolderRec rec{unsigned_from(f.at("ino")), signed_or(f, "btime", 0)};
            folders[rel_from(f.at("path"))] = rec;
            return true;
        }
        if (j.contains("found")) {
            const auto& f = j.at("found");
            Identity id = identity_from(f.at("id"));
            // Without "met" the change time of the identity is taken, matching lines(), which
            // leaves it out when equal.
            auto met = signed_or(f, "met", id.ctime_ns);
            found[rel_from(f.at("path"))] = Found{std::move(id), met};
            return true;
        }
        if (j.contains("forget")) {
            auto path = j.at("forget").get<std::string>();
            drop(path);
            moved_out.erase(path);
            return true;
        }
        if (j.contains("told")) {
            auto path = j.at("told").get<std::string>();
            // Only a stray entry has its untold flag cleared; a moved_out note under the path is
            // marked told as well.
            if (Entry* e = at(path); e && e->stray) e->untold = false;
            if (auto it = moved_out.find(path); it != moved_out.end()) it->second.told = true;
            return true;
        }
        if (j.contains("out")) {
            const auto& o = j.at("out");
            // Read whole before anything is stored.
            MovedNote note{rel_from(o.at("from")), because_from(o.value("why", std::string("changed"))),
                           identity_from(o.at("id")), o.value("told", false)};
            moved_out[rel_from(o.at("path"))] = std::move(note);
            return true;
        }
        if (j.contains("refresh")) {
            const auto& r = j.at("refresh");
            // Both times are read before the lookup; a path with no entry is ignored but the line
            // still counts as read.
            auto mtime = signed_from(r.at("mtime"));
            auto ctime = signed_from(r.at("ctime"));
            if (Entry* e = at(r.at("path").get<std::string>())) {
                e->id.mtime_ns = mtime;
                e->id.ctime_ns = ctime;
            }
            return true;
        }
        if (j.contains("outcome")) {
            const auto& o = j.at("outcome");
            auto label = o.at("label").get<std::string>();
            auto state = o.at("state").get<std::string>();
            // An empty state removes the label's outcome.
            if (state.empty())
                outcomes.erase(label);
            else
                outcomes[label] = std::move(state);
            return true;
        }
        if (j.contains("folded")) {
            const auto& f = j.at("folded");
            Folded note{f.at("file").get<std::string>(), f.value("part", std::string()),
                        unsigned_from(f.at("ino")), unsigned_from(f.at("size")), signed_from(f.at("mtime"))};
            // Only the latest version of each record (or part) needs remembering.
            std::erase_if(folded,
                          [&](const Folded& o) { return o.file == note.file && o.part == note.part; });
            folded.push_back(std::move(note));
            return true;
        }
        if (j.contains("moved")) {
            header.folder = j.at("moved").get<std::string>();
            return true;
        }
    } catch (const std::exception&) {
        return false;
    }
    // No known key: the caller keeps the line as unreadable.
    return false;
}

namespace {
// Written compact on one line, with non-ASCII text left as UTF-8 rather than escaped.
std::string dump(const Json& j) {
    // A name that is not UTF-8 is stored mangled: it then names nothing, and its
    // file is left alone rather than taken for another.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}
} // namespace

// Order: header, outcomes, folded notes, folders, found, live entries, moved_out notes, then
// unreadable lines verbatim. Pending transactions, next_tx and next_act are not written.
std::vector<std::string> Book::lines() const {
    std::vector<std::string> out;
    out.push_back(dump(Json{{"ledger", 1},
                            {"folder", header.folder},
                            {"dev", header.dev},
                            {"ino", header.ino},
                            {"btime", header.btime_ns},
                            {"created", header.created},
                            {"adopted", header.adopted},
                            {"found", header.found}}));
    for (const auto& [label, state] : outcomes)
        out.push_back(dump(Json{{"outcome", {{"label", label}, {"state", state}}}}));
    for (const auto& f : folded) {
        Json j = {{"file", f.file}, {"ino", f.ino}, {"size", f.size}, {"mtime", f.mtime_ns}};
        // An empty part is left out; apply reads its absence as "".
        if (!f.part.empty()) j["part"] = f.part;
        out.push_back(dump(Json{{"folded", j}}));
    }
    for (const auto& [path, rec] : folders)
        out.push_back(dump(Json{{"folder", {{"path", path}, {"ino", rec.ino}, {"btime", rec.btime_ns}}}}));
    std::vector<const std::pair<const std::string, Found>*> found_sorted;
    found_sorted.reserve(found.size());
    for (const auto& f : found)
        found_sorted.push_back(&f);
    // found is an unordered map, so its records are sorted by path to keep the output order
    // stable.
    std::ranges::sort(found_sorted, [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* f : found_sorted) {
        Json j = {{"path", f->first}, {"id", identity_json(f->second.id)}};
        // Left out when equal to the identity's change time, which apply assumes when it is
        // absent.
        if (f->second.met_ctime_ns != f->second.id.ctime_ns) j["met"] = f->second.met_ctime_ns;
        out.push_back(dump(Json{{"found", j}}));
    }
    for (const auto* e : live())
        out.push_back(dump(Json{{"entry", entry_json(*e)}}));
    for (const auto& [path, note] : moved_out) {
        Json j = {{"path", path},
                  {"from", note.from},
                  {"why", because_name(note.why)},
                  {"id", identity_json(note.id)}};
        // Written only when true, matching apply's default of false.
        if (note.told) j["told"] = true;
        out.push_back(dump(Json{{"out", j}}));
    }
    for (const auto& line : unreadable)
        out.push_back(line);
    return out;
}

} // namespace vh::ledger
