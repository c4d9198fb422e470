/*
 * Keeps, for each game folder, a JSON record of the files placed in it and in its maps folder, and
 * brings that record back in line with the disk. load reads one game folder's entries out of the
 * shared record file, and save writes them back while keeping the other folders' entries. recover
 * checks each (dir, name) stack against what lies on disk, finishing or undoing what a stopped
 * command left; open_placed runs it on both folders before handing the record out. stamp records a
 * copy's size, inode and times, and holds accepts a file as that copy while these still match or
 * when its SHA-256 equals the recorded hash.
 */
#include "mods/placed.hpp"

#include <sys/stat.h>

#include <map>
#include <set>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "mods/game_files.hpp"

namespace vh::mods {
namespace {

Json entry_to_json(const PlacedFile& f) {
    return Json{{"dir", f.dir},          {"name", f.name},   {"owner", f.owner},      {"source", f.source},
                {"hash", f.hash},        {"size", f.size},   {"inode", f.inode},      {"mtimeNs", f.mtime_ns},
                {"ctimeNs", f.ctime_ns}, {"aside", f.aside}, {"removing", f.removing}};
}

// Only dir, name and owner are required. A missing one, a wrong JSON type, or a dir other than ""
// or "maps" throws, and load then drops the whole folder's entries rather than keep only some of
// them.
PlacedFile entry_from_json(const Json& j) {
    PlacedFile f;
    f.dir = j.at("dir").get<std::string>();
    f.name = j.at("name").get<std::string>();
    f.owner = j.at("owner").get<std::string>();
    f.source = j.value("source", std::string());
    f.hash = j.value("hash", std::string());
    f.size = j.value("size", std::uint64_t{0});
    f.inode = j.value("inode", std::uint64_t{0});
    f.mtime_ns = j.value("mtimeNs", std::int64_t{0});
    f.ctime_ns = j.value("ctimeNs", std::int64_t{0});
    f.aside = j.value("aside", std::string());
    f.removing = j.value("removing", false);
    if (f.dir != "" && f.dir != "maps") throw std::runtime_error("dir");
    // Names from the record become path components: one plain name each.
    if (!fs::is_plain_component(f.name) || (!f.aside.empty() && !fs::is_plain_component(f.aside)))
        throw std::runtime_error("name");
    return f;
}

// A record lists names; anything this large is not one of ours.
constexpr std::size_t record_max_bytes = 64u << 20;

// The whole record file: one list of entries per game folder.
Json read_record(const stdfs::path& record) {
    // A file that cannot be read, is larger than 64 MiB, or does not parse into a JSON object
    // counts as an empty record, so load finds no entries and save starts from nothing.
    auto bytes = fs::read_outside_file(record, record_max_bytes);
    if (!bytes) return Json::object();
    auto doc = Json::parse(*bytes, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return Json::object();
    return doc;
}

// Seconds and nanoseconds are folded into one count: tv_sec 3 and tv_nsec 250 give 3000000250, the
// form in which mtimeNs and ctimeNs are stored.
std::int64_t ns(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

} // namespace

Placed Placed::load(const stdfs::path& mods_dir, const stdfs::path& game, const FileOps& ops) {
    Placed p;
    p.record_ = mods_dir / std::string(placed_record_name);
    p.game_ = game;
    p.game_text_ = path_text(game);
    p.ops_ = &ops;
    auto doc = read_record(p.record_);
    // Entries come only from folder objects whose gameFolder text equals this game's path; if
    // several match, their lists are joined in order.
    try {
        for (const auto& folder : doc.value("folders", Json::array())) {
            if (folder.at("gameFolder").get<std::string>() != p.game_text_) continue;
            for (const auto& entry : folder.at("files"))
                p.files.push_back(entry_from_json(entry));
        }
    } catch (const std::exception&) {
        // A record that cannot be read proves nothing: only byte-identical files count.
        p.files.clear();
    }
    return p;
}

// Reads the file again rather than reusing what load saw, so entries written meanwhile for other
// game folders survive; every old object for this folder is replaced by one built from files.
std::error_code Placed::save() const {
    auto doc = read_record(record_);
    Json folders = Json::array();
    if (doc.contains("folders") && doc["folders"].is_array()) {
        for (const auto& folder : doc["folders"]) {
            if (folder.is_object() && folder.contains("gameFolder") && folder["gameFolder"] == game_text_)
                continue;
            folders.push_back(folder);
        }
    }
    if (folders.empty() && files.empty()) {
        // Nothing placed anywhere: no record file either.
        if (!entry_exists(record_)) return {};
        return ops_->remove(record_);
    }
    // An empty files list writes no object for this folder, so a folder with nothing placed leaves
    // no trace while the other folders keep theirs.
    if (!files.empty()) {
        Json list = Json::array();
        for (const auto& f : files)
            list.push_back(entry_to_json(f));
        folders.push_back(Json{{"gameFolder", game_text_}, {"files", std::move(list)}});
    }
    std::string text;
    try {
        // Serialising can throw on text the JSON library cannot encode; that is answered as
        // invalid_argument and the file on disk is left as it was.
        text = Json{{"version", 1}, {"folders", std::move(folders)}}.dump(2);
    } catch (const std::exception&) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    return ops_->write_file(record_, text);
}

stdfs::path Placed::folder(std::string_view dir) const {
    return dir.empty() ? game_ : game_ / std::string(dir);
}

stdfs::path Placed::where(const PlacedFile& f) const {
    return folder(f.dir) / (f.aside.empty() ? f.name : f.aside);
}

// A player's file (empty owner) counts as the entry's just by existing. A mod's copy must be a
// regular file of the recorded size; then an unchanged inode, mtime and ctime prove it without
// reading, and failing that only a matching recorded hash does.
bool Placed::holds(const PlacedFile& f, const stdfs::path& path) const {
    if (f.owner.empty()) return entry_exists(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (static_cast<std::uint64_t>(st.st_size) != f.size) return false;
    // The same file, untouched since it was placed (a write would have moved its ctime).
    if (st.st_ino == f.inode && ns(st.st_mtim) == f.mtime_ns && ns(st.st_ctim) == f.ctime_ns) return true;
    if (f.hash.empty()) return false;
    auto hash = sha256_file(path);
    return hash && *hash == f.hash;
}

// When stat fails, the identity fields keep their old values; an empty hash leaves the stored one
// in place, which put_back relies on after a rename.
void Placed::stamp(PlacedFile& f, const stdfs::path& path, std::string hash) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        f.size = static_cast<std::uint64_t>(st.st_size);
        f.inode = st.st_ino;
        f.mtime_ns = ns(st.st_mtim);
        f.ctime_ns = ns(st.st_ctim);
    }
    if (!hash.empty()) f.hash = std::move(hash);
}

// Entries flagged removing are skipped, so a stack whose entries are all on their way out has no
// top and its name counts as unclaimed.
int Placed::top(std::string_view dir, std::string_view name) const {
    for (int i = static_cast<int>(files.size()) - 1; i >= 0; --i) {
        const auto& f = files[static_cast<std::size_t>(i)];
        if (!f.removing && f.dir == dir && f.name == name) return i;
    }
    return -1;
}

// Acts only when the top entry waits aside, its hidden file exists and the name is free; otherwise
// it does nothing and reports success. A failed rename leaves the entry aside.
std::error_code Placed::put_back(std::string_view dir, std::string_view name) {
    int i = top(dir, name);
    if (i < 0) return {};
    auto& f = files[static_cast<std::size_t>(i)];
    if (f.aside.empty()) return {};
    auto home = folder(dir) / f.name;
    if (entry_exists(home) || !entry_exists(where(f))) return {};
    auto ec = ops_->rename(where(f), home);
    if (!ec) {
        f.aside.clear();
        if (!f.owner.empty()) stamp(f, home, ""); // a rename moves the ctime
    }
    return ec;
}

// Counts are taken over every entry, removing ones included, before anything is erased, so a
// player's file is dropped only when it is alone in its stack.
void Placed::tidy() {
    std::map<std::pair<std::string, std::string>, int> count;
    for (const auto& f : files)
        ++count[{f.dir, f.name}];
    std::erase_if(files, [&](const PlacedFile& f) {
        return f.owner.empty() && f.aside.empty() && !f.removing && count[{f.dir, f.name}] == 1;
    });
}

// Each name goes through three passes: unfinished removals, then the stack from the top down until
// an entry matches the disk, then the entries below that top. Copy temporaries and hidden files
// the record does not know are handled last.
void Placed::recover(std::string_view dir) {
    auto here = folder(dir);
    std::set<std::string> names;
    for (const auto& f : files) {
        if (f.dir == dir) names.insert(f.name);
    }
    for (const auto& name : names) {
        auto home = here / name;
        auto ours = [&](const PlacedFile& f) { return f.dir == dir && f.name == name; };
        // Removals a command did not finish: gone once their copy is; a copy the
        // command never moved is still the one under the name.
        std::vector<PlacedFile> revived;
        std::erase_if(files, [&](PlacedFile& f) {
            if (!ours(f) || !f.removing) return false;
            // A removing entry whose hidden copy is still its own is deleted from disk, and it
            // leaves the record only if that deletion succeeds, so a failed one is tried again
            // next time.
            if (!f.aside.empty() && holds(f, here / f.aside)) return !ops_->remove(here / f.aside);
            // The hidden name is missing but the copy is still at home: the command never moved it
            // aside, so the entry becomes live again and goes on top of the stack.
            if (!f.aside.empty() && !entry_exists(here / f.aside) && holds(f, home)) {
                f.removing = false;
                f.aside.clear();
                revived.push_back(f);
            }
            return true;
        });
        files.insert(files.end(), revived.begin(), revived.end());
        // From the top down, the first entry whose file is there is the one under the name.
        for (int i = top(dir, name); i >= 0; i = top(dir, name)) {
            auto& f = files[static_cast<std::size_t>(i)];
            if (f.aside.empty()) {
                if (holds(f, home)) break;
                if (entry_exists(home)) {
                    // The file it was to replace never left: the command stopped before it.
                    int below = -1;
                    for (int j = i - 1; j >= 0 && below < 0; --j) {
                        const auto& b = files[static_cast<std::size_t>(j)];
                        if (ours(b) && !b.removing) below = j;
                    }
                    const auto* b = below >= 0 ? &files[static_cast<std::size_t>(below)] : nullptr;
                    // Example: mod copy B was to replace player file A. A's entry was given aside
                    // name "x", but A was never renamed, and B's entry sits on top. Home holds A,
                    // not B, and "x" is missing, so B's entry is erased and the next turn clears
                    // A's aside.
                    bool never_moved =
                        b && !b->aside.empty() && !entry_exists(here / b->aside) && holds(*b, home);
                    // Otherwise a copy changed since: it stays recorded, and switching it off says so.
                    if (!never_moved) break;
                }
            } else if (entry_exists(here / f.aside)) {
                if (!entry_exists(home)) {
                    (void)put_back(dir, name);
                    break;
                }
                // Something the record does not know took the name: it stays on top.
                files.push_back({.dir = std::string(dir), .name = name});
                break;
            } else if (holds(f, home)) {
                f.aside.clear(); // never moved aside
                break;
            }
            // Reached when the entry's file is in neither place it could be: the entry is dropped,
            // and the loop looks at the next one down.
            files.erase(files.begin() + i);
        }
        // Below the top, only files that are still waiting aside.
        int t = top(dir, name);
        // Erasing at i leaves the indices below it valid, which is why this pass walks downward;
        // with no top (t is -1), nothing is checked.
        for (int i = t - 1; i >= 0; --i) {
            auto& f = files[static_cast<std::size_t>(i)];
            if (!ours(f) || f.removing) continue;
            if (f.aside.empty() || !entry_exists(here / f.aside)) files.erase(files.begin() + i);
        }
    }

    // Hidden files left by commands that kept no record, and partial copies.
    std::set<std::string> known;
    for (const auto& f : files) {
        if (f.dir == dir && !f.aside.empty()) known.insert(f.aside);
    }
    std::error_code ec;
    // Names are matched against the aside names of the remaining entries, so only hidden files
    // that no entry claims are touched here.
    for (const auto& entry : list_names(here, ec)) {
        if (is_copy_temporary(entry)) {
            (void)ops_->remove(here / entry);
            continue;
        }
        // An empty result from aside_original means the entry is passed over.
        auto original = aside_original(entry);
        if (original.empty() || known.contains(entry)) continue;
        auto home = here / original;
        if (!entry_exists(home)) {
            (void)ops_->rename(here / entry, home);
        } else if (is_regular(home) && is_regular(here / entry)) {
            // A hidden file is deleted only when it and the file under its name are both regular
            // files with equal hashes; otherwise both stay.
            auto a = sha256_file(here / entry), b = sha256_file(home);
            if (a && b && *a == *b) (void)ops_->remove(here / entry); // only a copy
        }
    }
    tidy();
}

// Saving happens only when recovery changed an entry, and a save error is ignored here; the caller
// still gets the recovered entries.
Placed open_placed(const stdfs::path& mods_dir, const stdfs::path& game, const FileOps& ops) {
    auto placed = Placed::load(mods_dir, game, ops);
    auto before = placed.files;
    placed.recover("");
    placed.recover("maps");
    if (placed.files != before) (void)placed.save();
    return placed;
}

std::string record_error(const std::error_code& ec) {
    return enrich_io_error("Failed to record the files put into the game folder.", ec);
}

// The size and hash of the mod's file are read once from path and cached in the struct. With an
// empty path and no recorded size, the size check is skipped; with no hash either, nothing
// matches.
bool OwnFile::same_bytes(const stdfs::path& candidate) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (!size_known && !path.empty()) {
        struct stat own {};
        if (::stat(path.c_str(), &own) != 0) return false;
        size = static_cast<std::uint64_t>(own.st_size);
        size_known = true;
    }
    if (size_known && static_cast<std::uint64_t>(st.st_size) != size) return false;
    if (hash.empty() && !path.empty()) {
        auto h = sha256_file(path);
        if (!h) return false;
        hash = std::move(*h);
    }
    if (hash.empty()) return false;
    auto h = sha256_file(candidate);
    return h && *h == hash;
}

} // namespace vh::mods
