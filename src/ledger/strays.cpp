// Files under the launcher's set-aside names that no readable line explains: a
// record lost, cut short, damaged, or another folder's. Such a file may be the
// player's, moved aside for a copy and never brought back; or the player named it
// so. The same holds for what lies under the hidden name a link or a folder is made
// under when settling could not take it back as the launcher's (a folder with files
// in it). Either way it stays where it is, and the first command that meets it tells
// of it: it is then recorded as a stray, so that no later command tells it again.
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
        out.push_back(std::move(e));
    }
    ::closedir(listing);
}

} // namespace

std::vector<Ledger::Stray> Ledger::reveal_strays(const std::vector<std::string>& folders) {
    auto& impl = *impl_;
    std::vector<Stray> out;
    if (impl.tx_open) return out;
    std::set<std::string> listed;
    for (const auto& folder : folders)
        if (folder.empty() || disk::valid_rel(folder)) listed.insert(folder);
    // A stray told of before whose file went (the player renamed it, say): whatever
    // comes under that name later is another file, to be told of in its turn.
    std::vector<std::string> gone;
    for (const auto* e : impl.book.live())
        if (e->stray && listed.contains(disk::parent_of(e->path)) && !impl.same_file(*e))
            gone.push_back(e->path);
    for (const auto& path : gone)
        (void)impl.record(Json{{"forget", path}});
    std::vector<Entry> strays;
    for (const auto& folder : listed)
        collect(impl, folder, strays);
    std::ranges::sort(strays, [](const Entry& a, const Entry& b) { return a.path < b.path; });
    for (const auto& e : strays) {
        (void)impl.record(Json{{"entry", entry_json(e)}});
        out.push_back({e.path, disk::join(disk::parent_of(e.path), *aside_home(disk::leaf_of(e.path)))});
    }
    if (impl.flush()) {
        // Not on record: told again by the next command.
        for (const auto& e : strays)
            impl.book.drop(e.path);
    }
    return out;
}

} // namespace vh::ledger
