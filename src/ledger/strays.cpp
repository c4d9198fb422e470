// Files under the launcher's set-aside names that no readable line explains: a
// record lost, cut short, damaged, or another folder's. Such a file may be the
// player's, moved aside for a copy and never brought back; or the player named it
// so. The same holds for what lies under the hidden name a link or a folder is made
// under when settling could not take it back as the launcher's (a folder with files
// in it). Either way it stays where it is, and it is recorded as a stray the first
// time a command meets it. It counts as told only once an answer that names it was
// handed over (Ledger::mark_told): until then every command that tells of strays
// names it again.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "ledger/impl.hpp"

namespace vh::ledger {

namespace {
// The kind of one of the launcher's hidden names (".<name>.<kind>-<hex>") and where it begins.
struct Hidden {
    std::string_view kind;
    std::size_t at = 0;
};
std::optional<Hidden> hidden_kind(std::string_view leaf) {
    auto at = leaf.rfind('.');
    if (!leaf.starts_with(".") || at == std::string_view::npos || at < 2) return std::nullopt;
    for (std::string_view kind : {".aside-", ".link-", ".dir-"}) {
        if (leaf.substr(at, kind.size()) != kind || at + kind.size() == leaf.size()) continue;
        if (leaf.find_first_not_of("0123456789abcdef", at + kind.size()) != std::string_view::npos) break;
        return Hidden{kind, at};
    }
    return std::nullopt;
}
} // namespace

std::optional<std::string> aside_home(std::string_view leaf) {
    auto hidden = hidden_kind(leaf);
    if (!hidden) return std::nullopt;
    std::string home(leaf.substr(1, hidden->at - 1));
    if (!fs::is_plain_component(home) || !text::is_valid_utf8(home)) return std::nullopt;
    return home;
}

bool folder_temp_name(std::string_view leaf) {
    auto hidden = hidden_kind(leaf);
    return hidden && hidden->kind == ".dir-" && aside_home(leaf);
}

namespace {

// The files under set-aside names in `folder` that no line explains, as strays to record.
void collect(LedgerState& impl, const std::string& folder, std::vector<Entry>& out) {
    auto dir = impl.root.folder(folder);
    if (!dir) return;
    int fd = ::openat(dir->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!listing) {
        if (fd >= 0) ::close(fd);
        return;
    }
    while (const dirent* d = ::readdir(listing)) {
        std::string name = d->d_name;
        if (!aside_home(name)) continue;
        auto rel = disk::join(folder, name);
        if (impl.book.at(rel)) continue;
        auto now = disk::look_at(::dirfd(listing), name);
        // A folder only under the name the launcher makes its folders under.
        if (!now || !now->exists || (now->dir && !folder_temp_name(name))) continue;
        Entry e{rel, rel, Origin::Player, {}, {}, {}, now->id};
        e.stray = true;
        e.untold = true;
        out.push_back(std::move(e));
    }
    ::closedir(listing);
}

Ledger::Stray stray_of(Ledger& ledger, const Entry& e) {
    // A line can say "stray" of any name; only a set-aside name tells what it stood for.
    auto leaf = aside_home(disk::leaf_of(e.path));
    auto home = leaf ? disk::join(disk::parent_of(e.path), *leaf) : e.path;
    bool taken = leaf && ledger.taken(home);
    return {e.path, std::move(home), !e.untold, taken};
}

// Forgets the strays (in `listed` folders, or all) whose file left its hidden name:
// whatever comes under that name later is another file, to be told of in its turn.
void forget_gone(LedgerState& impl, const std::set<std::string>* listed) {
    std::vector<std::string> gone;
    for (const auto* e : impl.book.live())
        if (e->stray && (!listed || listed->contains(disk::parent_of(e->path))) && !impl.same_file(*e))
            gone.push_back(e->path);
    for (const auto& path : gone)
        (void)impl.record(Json{{"forget", path}});
}

} // namespace

std::vector<Ledger::Stray> Ledger::reveal_strays(const std::vector<std::string>& folders, Which which) {
    auto& impl = *impl_;
    std::vector<Stray> out;
    if (impl.tx_open) return out;
    std::set<std::string> listed;
    for (const auto& folder : folders)
        if (folder.empty() || disk::valid_rel(folder)) listed.insert(folder);
    forget_gone(impl, &listed);
    std::vector<Entry> found;
    for (const auto& folder : listed)
        collect(impl, folder, found);
    for (const auto& e : found) {
        observed("stray", e.path);
        (void)impl.record(Json{{"entry", entry_json(e)}});
    }
    if (impl.flush()) {
        // Not on record: found again by the next command.
        for (const auto& e : found)
            impl.book.drop(e.path);
    }
    for (const auto& e : found)
        if (!impl.book.at(e.path)) out.push_back(stray_of(*this, e));
    for (const auto* e : impl.book.live())
        if (e->stray && listed.contains(disk::parent_of(e->path)) && (which == Which::All || e->untold))
            out.push_back(stray_of(*this, *e));
    std::ranges::sort(out, [](const Stray& a, const Stray& b) { return a.path < b.path; });
    return out;
}

std::vector<Ledger::Stray> Ledger::strays(Which which) {
    auto& impl = *impl_;
    if (!impl.tx_open) forget_gone(impl, nullptr);
    (void)impl.flush();
    std::vector<Stray> out;
    for (const auto* e : impl.book.live())
        if (e->stray && impl.same_file(*e) && (which == Which::All || e->untold))
            out.push_back(stray_of(*this, *e));
    std::ranges::sort(out, [](const Stray& a, const Stray& b) { return a.path < b.path; });
    return out;
}

} // namespace vh::ledger
