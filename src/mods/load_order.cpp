#include "mods/load_order.hpp"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/text.hpp"
#include "mods/folders.hpp"
#include "mods/ledgers.hpp"
#include "mods/names.hpp"

namespace vh::mods {
namespace {

struct Move {
    std::string from, to; // ledger paths
    std::string plain;    // the archive's name in the mod folder
    bool unrecorded = false;
};

// Renames each copy of the mod's archives that sits under the name `from_order`
// gives it (else its legacy form) to the name `target_name` gives; all or nothing.
// Only the mod's own copies move: those the ledger names, still as placed, and in a
// folder an older launcher filled, an unrecorded file with the bytes of the archive.
// No rename replaces a file: a move waits while its target is the source of a move
// still to come, and a name that some other file holds refuses the whole call. What
// a copy had replaced comes back under the name the copy leaves. `release` hands the
// renamed archives over to the player (and, for an imported mod, its other copies).
// What that brings back under another name is told beside the answer.
Result<Notice> rename_archives(const app::State& state, std::string_view profile, std::string_view mod_id,
                               const std::function<std::string(const std::string&)>& target_name,
                               std::uint32_t from_order, bool release, const FileOps& ops) {
    TRY(check_mod_id(mod_id));
    auto lock = state.read_lock();
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    auto game = get_game_folder(state.inner(), profile);
    TRY(settle_mod_folders(state.inner(), mods_dir));
    if (!path_exists(game)) return Notice{};
    Notice told;
    auto opened = TRY(open_game_ledger(state.inner(), game, false, ops, told));
    if (!opened) return told;
    auto& ledger = *opened;

    std::vector<Move> pending;
    auto is_from_name = [&](const std::string& name, const std::string& plain) {
        return name == make_ordered_filename(plain, from_order) ||
               name == make_ordered_filename_legacy(plain, from_order);
    };
    auto copies = copies_of(ledger, profile, mod_id, "");
    for (const auto& e : copies) {
        if (e.waiting() || !has_suffix(lower(e.source), ".qvz") || !is_from_name(leaf_name(e.path), e.source))
            continue;
        if (!ledger.launchers(e.path)) continue; // the player's now
        pending.push_back({e.path, game_rel("", target_name(e.source)), e.source});
    }
    auto mod_folder = mods_dir / std::string(mod_id);
    if (!ledger.knows_whole_history()) {
        for (const auto& name : mod_archives(mod_folder)) {
            for (const auto& candidate :
                 {make_ordered_filename(name, from_order), make_ordered_filename_legacy(name, from_order)}) {
                auto rel = game_rel("", candidate);
                if (!path_exists(game / candidate)) continue;
                bool taken = ledger.at(rel) != nullptr;
                for (const auto& m : pending)
                    taken = taken || m.from == rel;
                if (!taken && ledger.unrecorded_copy(rel, mod_folder / name))
                    pending.push_back({rel, game_rel("", target_name(name)), name, true});
                break; // the current form first, the legacy one only when it is absent
            }
        }
    }
    for (const auto& move : pending) {
        if (move.from != move.to && is_base_archive(leaf_name(move.to)))
            return fail(told_then(told, base_archive_error(leaf_name(move.from), leaf_name(move.to))));
    }
    std::erase_if(pending, [](const Move& m) { return m.from == m.to; });
    bool handing_over = release && is_imported_mod(mods_dir, mod_id);
    if (pending.empty() && !handing_over) return told;

    auto tx = ledger.begin(release ? "restore_mod_filenames" : "reorder_mod");
    Notice handed; // told once the hand-over is done
    // An earlier copy of the mod's own that waits under its newer one (a failed command
    // could not take it out) would come back under the name the newer one leaves.
    std::vector<ledger::Entry> rest; // the copies neither taken out nor renamed
    for (const auto& e : copies) {
        if (under_own_copy(ledger, e))
            tx.remove(e.path);
        else
            rest.push_back(e);
    }
    for (const auto& m : pending) {
        if (m.unrecorded)
            (void)tx.adopt(m.from, ledger::Meta::of_mod(std::string(profile), std::string(mod_id), m.plain));
    }
    std::vector<Move> done;
    while (!pending.empty()) {
        std::vector<Move> waiting;
        for (auto& move : pending) {
            auto r = tx.rename(move.from, move.to);
            if (!r) {
                if (r.error().error != ledger::Refusal::Occupied)
                    return fail(
                        told_then(told, locked_file_error("rename", leaf_name(move.from), r.error().error)));
                waiting.push_back(std::move(move));
                continue;
            }
            done.push_back(std::move(move));
        }
        if (waiting.size() == pending.size()) {
            const auto& first = waiting.front();
            auto text = name_taken_error(leaf_name(first.from), leaf_name(first.to));
            // Only the player can free a plain name: say which file holds it.
            if (release) text += "\n" + name_taken_advice(leaf_name(first.to));
            return fail(told_then(told, text));
        }
        pending = std::move(waiting);
    }
    for (const auto& move : done)
        tx.put_back(move.from);
    if (release) {
        for (const auto& move : done)
            tx.release(move.to);
    }
    if (handing_over) {
        // An imported mod leaves its files in the game as the player's, those that wait
        // under another mod's copy too.
        std::erase_if(rest, [&](const ledger::Entry& e) {
            return std::ranges::any_of(done, [&](const Move& m) { return m.from == e.path; });
        });
        hand_over(ledger, tx, rest, handed);
    }
    auto report = tx.commit();
    if (!report) return fail(told_then(told, report.error().text));
    told.add(handed);
    return report_answer(
        *report, "", [](const std::string& rel) { return leaf_name(rel); }, std::move(told));
}

} // namespace

std::vector<std::string> mod_archives(const stdfs::path& mod_folder) {
    std::vector<std::string> out;
    if (!path_exists(mod_folder)) return out;
    std::error_code ec;
    for (auto& name : list_names(mod_folder, ec)) {
        if (!text::is_valid_utf8(name) || !is_regular(mod_folder / name)) continue;
        if (has_suffix(lower(name), ".qvz")) out.push_back(std::move(name));
    }
    return out;
}

std::string locked_file_error(std::string_view verb, std::string_view name, const std::error_code& ec) {
    return "Cannot " + std::string(verb) + " '" + std::string(name) +
           "': the file is locked by another process.\nClose the game and try again.\n" + os_error_text(ec);
}

std::string name_taken_error(std::string_view source, std::string_view target) {
    return "Cannot rename '" + std::string(source) + "' to '" + std::string(target) +
           "': another file already has that name in the game folder.";
}

std::string name_taken_advice(std::string_view name) {
    return "Move or rename '" + std::string(name) + "' in the game folder, then try again.";
}

std::string base_archive_error(std::string_view source, std::string_view target) {
    return "Cannot rename '" + std::string(source) + "' to '" + std::string(target) +
           "': that name belongs to the game's own base archive.";
}

Result<Notice> reorder_mod(const app::State& state, std::string_view profile, std::string_view mod_id,
                           std::uint32_t old_order, std::uint32_t new_order, const FileOps& ops) {
    return rename_archives(
        state, profile, mod_id,
        [&](const std::string& name) { return make_ordered_filename(name, new_order); }, old_order, false,
        ops);
}

Result<Notice> restore_mod_filenames(const app::State& state, std::string_view profile,
                                     std::string_view mod_id, std::uint32_t load_order, const FileOps& ops) {
    return rename_archives(
        state, profile, mod_id, [](const std::string& name) { return name; }, load_order, true, ops);
}

} // namespace vh::mods
