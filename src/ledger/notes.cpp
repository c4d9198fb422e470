// What the player must hear of, beside the strays (strays.cpp): files moved to a
// visible name by a committed transaction. A note stays until its file leaves that
// name, told or not; it is told once an answer that names it was handed over.
#include "ledger/impl.hpp"

#include <algorithm>

namespace vh::ledger {

std::vector<Ledger::MovedOut> Ledger::moved_out(Which which) {
    auto& impl = *impl_;
    std::vector<std::string> gone;
    std::vector<MovedOut> out;
    for (const auto& [now, note] : impl.book.moved_out) {
        auto look = impl.root.look(now);
        // A look that fails for another reason tells nothing of the file: it stays noted.
        bool left = look ? !disk::same_file(note.id, *look)
                         : look.error() == std::errc::no_such_file_or_directory ||
                               look.error() == std::errc::not_a_directory;
        if (left) {
            gone.push_back(now);
            continue;
        }
        if (which == Which::Untold && note.told) continue;
        out.push_back({note.from, now, note.why, note.told});
    }
    if (!impl.tx_open) {
        for (const auto& path : gone)
            (void)impl.record(Json{{"forget", path}});
        (void)impl.flush();
    }
    std::ranges::sort(out, [](const MovedOut& a, const MovedOut& b) {
        return a.path != b.path ? a.path < b.path : a.now < b.now;
    });
    return out;
}

bool Ledger::taken(std::string_view rel) {
    auto now = impl_->root.look(rel);
    return now && now->exists && !impl_->launchers(rel);
}

void Ledger::mark_told(const std::vector<std::string>& paths) {
    auto& impl = *impl_;
    for (const auto& path : paths) {
        const Entry* e = impl.book.at(path);
        auto note = impl.book.moved_out.find(path);
        bool untold =
            (e && e->stray && e->untold) || (note != impl.book.moved_out.end() && !note->second.told);
        if (!untold) continue;
        observed("told", path);
        (void)impl.record(Json{{"told", path}});
    }
    (void)impl.flush();
}

} // namespace vh::ledger
