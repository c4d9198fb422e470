// The records of older launchers, read once when a folder's ledger begins:
//  - "<launcher>/installs/<16 hex>.json": the paths an install or patch wrote, with no
//    identities and no bytes. It can tell which paths the older launcher wrote, never
//    which bytes: a file there could be the one it wrote or an edit the player made
//    before the record was last written (a launcher folder restored from a backup
//    keeps no times, the older launcher rewrote it). So no file is ever taken as the
//    launcher's on its word; older_record() tells the game commands what the record
//    says of a file, and they go by its bytes (the release's, or a manifest's) or
//    move it to a visible name. Its folders count when made before the record, give
//    or take the minute after it in which the older launcher still set the
//    executable bits: a folder goes only when empty. A record that outlived its
//    folder therefore names nothing of what the player put in a new one. The record
//    is renamed "<name>.folded" once the ledger holds what it proved.
//  - "<launcher>/mods/<profile>/placed.json": per game folder the mods' copies (with
//    identities: a copy counts while it is the very file placed, unchanged) and the
//    player's files set aside (taken while unchanged since the record was written).
//    Such a file may name several folders, so it is never changed: the ledger notes
//    which part it folded. A part or an entry that cannot be read is passed over and
//    stays in the old file as it was.
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "core/fs.hpp"
#include "core/hash.hpp"
#include "core/text.hpp"
#include "ledger/impl.hpp"

namespace vh::ledger {

namespace {

constexpr std::size_t old_record_max_bytes = 64u << 20;
// How long after writing its record an older launcher still changed its files
// (it set the executable bits of the whole build after the record was saved).
constexpr std::int64_t fold_slack_ns = 60'000'000'000;

std::int64_t mtime_ns(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

std::string normal(const stdfs::path& p) {
    auto text = p.lexically_normal().native();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// An older record file: its bytes and its stamp, read as a regular file with a cap.
struct OldFile {
    std::string text;
    struct stat st {};
};
std::optional<OldFile> read_old(const stdfs::path& path) {
    OldFile f;
    if (::lstat(path.c_str(), &f.st) != 0 || !S_ISREG(f.st.st_mode)) return std::nullopt;
    auto text = fs::read_outside_file(path, old_record_max_bytes);
    if (!text) return std::nullopt;
    f.text = std::move(*text);
    return f;
}

Folded note_of(std::string file, std::string part, const struct stat& st) {
    return {std::move(file), std::move(part), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size), mtime_ns(st)};
}

// The record (or its part) as it is now was folded in already.
bool folded_before(const LedgerState& impl, const Folded& note) {
    return std::find(impl.book.folded.begin(), impl.book.folded.end(), note) != impl.book.folded.end();
}

Json note_json(const Folded& f) {
    Json j = {{"file", f.file}, {"ino", f.ino}, {"size", f.size}, {"mtime", f.mtime_ns}};
    if (!f.part.empty()) j["part"] = f.part;
    return Json{{"folded", j}};
}

// The name of the install record of this folder below "<launcher>/installs".
std::string install_record_name(const LedgerState& impl) {
    return hash::sha256_hex(normal(impl.root_path)).substr(0, 16) + ".json";
}

// The install record's document when it is this folder's.
std::optional<Json> install_record_doc(const LedgerState& impl, const OldFile& old) {
    auto doc = Json::parse(old.text, nullptr, false);
    if (!doc.is_object() || !doc.contains("folder") || doc["folder"] != normal(impl.root_path))
        return std::nullopt;
    return doc;
}

std::vector<std::string> record_paths(const Json& doc, const char* field) {
    std::vector<std::string> out;
    if (auto it = doc.find(field); it != doc.end() && it->is_array())
        for (const auto& p : *it)
            if (p.is_string() && disk::valid_rel(p.get<std::string>())) out.push_back(p.get<std::string>());
    return out;
}

OlderRecord classify(const disk::Look& now, std::int64_t written) {
    if (!now.exists || now.dir) return OlderRecord::NotListed;
    if (now.id.ctime_ns <= written) return OlderRecord::Unchanged;
    // Bytes written after the record move the modification time; a file made anew
    // after it is born later. Only a change of status (or a restore that set the old
    // times back) leaves both, and only the minute after is the older launcher's.
    bool born_after = now.id.btime_ns != 0 && now.id.btime_ns > written;
    if (now.id.ctime_ns <= written + fold_slack_ns && now.id.mtime_ns <= written && !born_after)
        return OlderRecord::Unsure;
    return OlderRecord::ChangedSince;
}

void fold_install_record(LedgerState& impl, Fold& fold) {
    auto name = install_record_name(impl);
    auto old = read_old(impl.launcher_dir / "installs" / name);
    if (!old) return;
    auto note = note_of("installs/" + name, "", old->st);
    if (folded_before(impl, note)) return;
    auto doc = install_record_doc(impl, *old);
    if (!doc) return;
    const std::int64_t written = mtime_ns(old->st);
    fold.lines.push_back(note_json(note));
    for (const auto& rel : record_paths(*doc, "folders")) {
        if (impl.book.folders.contains(rel)) continue;
        auto now = impl.root.look(rel);
        if (!now || !now->dir) continue;
        auto made = now->id.btime_ns != 0 ? now->id.btime_ns : now->id.ctime_ns;
        if (made <= written + fold_slack_ns)
            fold.lines.push_back(
                Json{{"folder", {{"path", rel}, {"ino", now->id.ino}, {"btime", now->id.btime_ns}}}});
    }
}

// One entry of an older "placed.json".
struct OldPlaced {
    std::string profile;
    std::string base; // "game" or "game/maps"
    std::string name, owner, source, hash, aside;
    std::uint64_t size = 0, inode = 0;
    std::int64_t mtime = 0, ctime = 0;
    bool removing = false;
    std::int64_t written = 0; // when its record was last written
};

std::optional<OldPlaced> old_placed_from(const Json& j) {
    try {
        OldPlaced p;
        auto dir = j.at("dir").get<std::string>();
        if (dir != "" && dir != "maps") return std::nullopt;
        p.base = dir.empty() ? "game" : "game/maps";
        p.name = j.at("name").get<std::string>();
        p.owner = j.at("owner").get<std::string>();
        p.source = j.value("source", std::string());
        p.hash = j.value("hash", std::string());
        // Whole numbers in range only: anything else makes the entry unreadable.
        p.size = j.contains("size") ? unsigned_from(j.at("size")) : 0;
        p.inode = j.contains("inode") ? unsigned_from(j.at("inode")) : 0;
        p.mtime = signed_or(j, "mtimeNs", 0);
        p.ctime = signed_or(j, "ctimeNs", 0);
        p.aside = j.value("aside", std::string());
        p.removing = j.value("removing", false);
        if (!fs::is_plain_component(p.name) || (!p.aside.empty() && !fs::is_plain_component(p.aside)))
            return std::nullopt;
        return p;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<OldPlaced> read_placed_records(LedgerState& impl, Fold& fold) {
    std::vector<OldPlaced> out;
    auto game = normal(impl.root_path / "game");
    std::error_code ec;
    std::vector<std::string> profiles;
    for (stdfs::directory_iterator it(impl.launcher_dir / "mods", ec);
         !ec && it != stdfs::directory_iterator(); it.increment(ec))
        profiles.push_back(it->path().filename().native());
    std::sort(profiles.begin(), profiles.end());
    for (const auto& profile : profiles) {
        if (!fs::is_plain_component(profile)) continue;
        auto rel = "mods/" + profile + "/placed.json";
        // Read once per version of the file: a note of the whole file says it was.
        struct stat st {};
        if (::lstat((impl.launcher_dir / rel).c_str(), &st) != 0 || folded_before(impl, note_of(rel, "", st)))
            continue;
        auto old = read_old(impl.launcher_dir / rel);
        if (!old) continue;
        fold.lines.push_back(note_json(note_of(rel, "", old->st)));
        auto doc = Json::parse(old->text, nullptr, false);
        if (!doc.is_object() || !doc.contains("folders") || !doc["folders"].is_array()) continue;
        for (const auto& folder : doc["folders"]) {
            // A part that does not say which folder it is about is someone else's to read.
            if (!folder.is_object() || !folder.contains("gameFolder") || !folder["gameFolder"].is_string())
                continue;
            auto text = folder["gameFolder"].get<std::string>();
            if (normal(text) != game) continue;
            auto note = note_of(rel, text, old->st);
            if (folded_before(impl, note)) continue;
            fold.lines.push_back(note_json(note));
            if (!folder.contains("files") || !folder["files"].is_array()) continue;
            for (const auto& entry : folder["files"]) {
                auto p = old_placed_from(entry);
                if (!p) continue;
                p->profile = profile;
                p->written = mtime_ns(old->st);
                out.push_back(std::move(*p));
            }
        }
    }
    return out;
}

// SHA-256 of the file at `rel` ("" when it cannot be read).
std::string hash_of(LedgerState& impl, const std::string& rel) {
    auto parent = impl.root.parent(rel);
    if (!parent) return {};
    auto hash = disk::hash_at(parent->dir.get(), parent->leaf);
    return hash ? *hash : std::string();
}

void fold_placed_records(LedgerState& impl, Fold& fold) {
    auto old = read_placed_records(impl, fold);
    struct Found {
        Entry entry;
        bool removing = false;
    };
    std::map<std::string, Found> found; // by path
    // The mods' copies first: a copy counts while it is the very file placed, unchanged.
    for (const auto& p : old) {
        if (p.owner.empty() || p.inode == 0) continue;
        auto path = p.base + "/" + (p.aside.empty() ? p.name : p.aside);
        if (impl.book.at(path)) continue; // the ledger knows better
        auto now = impl.root.look(path);
        if (!now || !now->regular || now->id.ino != p.inode || now->id.size != p.size) continue;
        bool same = now->id.mtime_ns == p.mtime && now->id.ctime_ns == p.ctime;
        if (!same && !p.hash.empty()) {
            auto parent = impl.root.parent(path);
            auto h = parent ? disk::hash_at(parent->dir.get(), parent->leaf) : disk::Io<std::string>{};
            same = h && *h == p.hash;
        }
        if (!same) continue;
        Identity id = now->id;
        // The very file placed: its bytes now are the copy's, which is what tells it later.
        id.sha256 = p.hash.empty() ? hash_of(impl, path) : p.hash;
        found[path] = {Entry{path, p.base + "/" + p.name, Origin::Mod, p.profile, p.owner, p.source, id},
                       p.removing};
    }
    // The player's files set aside, unchanged since their record was written. A hidden
    // file that another profile's record knows as a mod's copy is that copy.
    for (const auto& p : old) {
        if (!p.owner.empty() || p.aside.empty()) continue;
        auto path = p.base + "/" + p.aside;
        if (found.contains(path) || impl.book.at(path)) continue;
        auto now = impl.root.look(path);
        if (!now || !now->regular || now->id.ctime_ns > p.written + fold_slack_ns) continue;
        const OldPlaced* copy = nullptr;
        for (const auto& q : old)
            if (!q.owner.empty() && q.inode == now->id.ino && q.size == now->id.size) copy = &q;
        Identity id = now->id;
        if (copy) {
            id.sha256 = copy->hash.empty() ? hash_of(impl, path) : copy->hash;
            found[path] = {
                Entry{path, p.base + "/" + p.name, Origin::Mod, copy->profile, copy->owner, copy->source, id},
                false};
        } else {
            found[path] = {Entry{path, p.base + "/" + p.name, Origin::Player, {}, {}, {}, id}, false};
        }
    }
    // Files waiting for one name, in the order they were set aside (a rename stamps
    // the change time).
    std::vector<Found> ordered;
    for (auto& [path, f] : found)
        ordered.push_back(std::move(f));
    std::stable_sort(ordered.begin(), ordered.end(), [](const Found& a, const Found& b) {
        return a.entry.id.ctime_ns < b.entry.id.ctime_ns;
    });
    std::vector<const Found*> leaving;
    for (const auto& f : ordered) {
        fold.lines.push_back(Json{{"entry", entry_json(f.entry)}});
        if (f.removing) leaving.push_back(&f);
    }
    if (leaving.empty()) return;
    // Removals a killed command of the older launcher left unfinished: finished now.
    const auto id = impl.book.next_tx;
    fold.tx.push_back(Json{{"tx", id}, {"begin", "fold"}});
    auto n = impl.book.next_act;
    for (const auto* f : leaving) {
        for (auto kind : {Act::Kind::Remove, Act::Kind::Back}) {
            Act a;
            a.n = n++;
            a.kind = kind;
            a.path = kind == Act::Kind::Remove ? f->entry.path : f->entry.home;
            fold.tx.push_back(act_json(id, a));
        }
    }
    fold.tx.push_back(Json{{"tx", id}, {"commit", true}});
}

} // namespace

const LedgerState::OlderInstallRecord& LedgerState::older_install_record() {
    if (older_install) return *older_install;
    older_install.emplace();
    auto name = install_record_name(*this);
    // Folded, it keeps its time under its new name.
    for (const auto& file : {name, name + ".folded"}) {
        auto old = read_old(launcher_dir / "installs" / file);
        if (!old) continue;
        auto doc = install_record_doc(*this, *old);
        if (!doc) continue;
        older_install->present = true;
        older_install->written_ns = mtime_ns(old->st);
        for (auto& rel : record_paths(*doc, "files"))
            older_install->files.insert(std::move(rel));
        break;
    }
    return *older_install;
}

bool Ledger::has_older_record() {
    return impl_->older_install_record().present;
}

OlderRecord Ledger::older_record(std::string_view rel) {
    const auto& record = impl_->older_install_record();
    if (!record.present || !record.files.contains(std::string(rel))) return OlderRecord::NotListed;
    auto now = impl_->root.look(rel);
    if (!now) return OlderRecord::NotListed;
    // A file found as it was is judged as the ledger met it: its own moves since (set
    // aside and back) changed its change time alone.
    if (auto it = impl_->book.found.find(std::string(rel));
        it != impl_->book.found.end() && impl_->found_as_it_was(rel, *now))
        now->id.ctime_ns = it->second.met_ctime_ns;
    return classify(*now, record.written_ns);
}

Fold fold_old_records(LedgerState& impl) {
    Fold fold;
    fold_install_record(impl, fold);
    fold_placed_records(impl, fold);
    return fold;
}

void finish_folds(LedgerState& impl) {
    for (const auto& f : impl.book.folded) {
        if (!f.part.empty() || !f.file.starts_with("installs/")) continue;
        auto path = impl.launcher_dir / f.file;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (static_cast<std::uint64_t>(st.st_ino) != f.ino ||
            static_cast<std::uint64_t>(st.st_size) != f.size || mtime_ns(st) != f.mtime_ns)
            continue;
        auto done = path;
        done += ".folded";
        (void)::rename(path.c_str(), done.c_str());
    }
}

} // namespace vh::ledger
