#include "mods/load_order.hpp"

#include <functional>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/text.hpp"
#include "mods/folders.hpp"
#include "mods/names.hpp"
#include "mods/placed.hpp"

namespace vh::mods {
namespace {

struct Move {
    stdfs::path source;
    stdfs::path target;
    int entry;         // the record's entry of the copy; -1 for a copy no record names
    std::string plain; // the archive's name in the mod folder
    std::string hash;
};

// Renames each copy of the mod's archives that sits under the name `from_order`
// gives it (else its legacy form) to the name `target_name` gives; all or nothing.
// Only the mod's own copies move: those the record names, still as placed, and
// without a record a file with the same bytes as the archive. No rename replaces a
// file: a move waits while its target is the source of a move still to come, and a
// name that some other file holds refuses the whole call. What a copy had replaced
// comes back under the name the copy leaves. `release` hands the copies over to the
// player: the record forgets them.
Result<> rename_archives(const app::State& state, std::string_view profile, std::string_view mod_id,
                         const std::function<std::string(const std::string&)>& target_name,
                         std::uint32_t from_order, bool release, const FileOps& ops) {
    TRY(check_mod_id(mod_id));
    auto lock = state.read_lock();
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    auto game = get_game_folder(state.inner(), profile);
    if (!path_exists(game)) return {};
    auto placed = open_placed(mods_dir, game, ops);

    std::vector<Move> pending;
    auto is_from_name = [&](const std::string& name, const std::string& plain) {
        return name == make_ordered_filename(plain, from_order) ||
               name == make_ordered_filename_legacy(plain, from_order);
    };
    for (std::size_t i = 0; i < placed.files.size(); ++i) {
        const auto& f = placed.files[i];
        if (f.owner != mod_id || !f.dir.empty() || f.removing || !f.aside.empty()) continue;
        if (!has_suffix(lower(f.source), ".qvz") || !is_from_name(f.name, f.source)) continue;
        if (!placed.holds(f, game / f.name)) continue;
        pending.push_back(
            {game / f.name, game / target_name(f.source), static_cast<int>(i), f.source, f.hash});
    }
    auto mod_folder = mods_dir / std::string(mod_id);
    for (const auto& name : mod_archives(mod_folder)) {
        OwnFile own{name, mod_folder / name, "", 0, false};
        for (const auto& candidate :
             {make_ordered_filename(name, from_order), make_ordered_filename_legacy(name, from_order)}) {
            if (!path_exists(game / candidate)) continue;
            bool taken = placed.claimed("", candidate);
            for (const auto& m : pending)
                taken = taken || m.source == game / candidate;
            if (!taken && own.same_bytes(game / candidate))
                pending.push_back({game / candidate, game / target_name(name), -1, name, own.hash});
            break; // the current form first, the legacy one only when it is absent
        }
    }
    for (const auto& move : pending) {
        if (move.source != move.target && is_base_archive(move.target.filename().native())) {
            return fail(
                base_archive_error(path_text(move.source.filename()), path_text(move.target.filename())));
        }
    }
    std::erase_if(pending, [](const Move& m) { return m.source == m.target; });

    std::vector<Move> done;
    auto undo = [&] {
        for (auto it = done.rbegin(); it != done.rend(); ++it)
            (void)ops.rename(it->target, it->source);
    };
    while (!pending.empty()) {
        std::vector<Move> waiting;
        for (auto& move : pending) {
            if (auto ec = ops.rename(move.source, move.target)) {
                if (ec != std::errc::file_exists) {
                    undo();
                    return fail(locked_file_error("rename", path_text(move.source.filename()), ec));
                }
                waiting.push_back(std::move(move));
                continue;
            }
            done.push_back(std::move(move));
        }
        if (waiting.size() == pending.size()) {
            undo();
            const auto& first = waiting.front();
            return fail(
                name_taken_error(path_text(first.source.filename()), path_text(first.target.filename())));
        }
        pending = std::move(waiting);
    }

    // The record follows the copies: each is now on top of the name it went to.
    std::vector<PlacedFile> moved;
    for (const auto& move : done) {
        PlacedFile f{.name = move.target.filename().string(),
                     .owner = std::string(mod_id),
                     .source = move.plain,
                     .hash = move.hash};
        if (move.entry >= 0) {
            f = placed.files[static_cast<std::size_t>(move.entry)];
            placed.files[static_cast<std::size_t>(move.entry)].name.clear();
            f.name = move.target.filename().string();
        }
        Placed::stamp(f, move.target, "");
        moved.push_back(std::move(f));
    }
    std::erase_if(placed.files, [](const PlacedFile& f) { return f.name.empty(); });
    placed.files.insert(placed.files.end(), moved.begin(), moved.end());
    if (release) {
        for (auto& f : placed.files) {
            if (f.owner != mod_id || !f.dir.empty()) continue;
            f.owner.clear();
            f.source.clear();
        }
    }
    for (const auto& move : done)
        placed.put_back("", move.source.filename().string());
    placed.tidy();
    (void)placed.save();
    return {};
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

std::string base_archive_error(std::string_view source, std::string_view target) {
    return "Cannot rename '" + std::string(source) + "' to '" + std::string(target) +
           "': that name belongs to the game's own base archive.";
}

Result<> reorder_mod(const app::State& state, std::string_view profile, std::string_view mod_id,
                     std::uint32_t old_order, std::uint32_t new_order, const FileOps& ops) {
    return rename_archives(
        state, profile, mod_id,
        [&](const std::string& name) { return make_ordered_filename(name, new_order); }, old_order, false,
        ops);
}

Result<> restore_mod_filenames(const app::State& state, std::string_view profile, std::string_view mod_id,
                               std::uint32_t load_order, const FileOps& ops) {
    return rename_archives(
        state, profile, mod_id, [](const std::string& name) { return name; }, load_order, true, ops);
}

} // namespace vh::mods
