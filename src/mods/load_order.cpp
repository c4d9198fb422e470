#include "mods/load_order.hpp"

#include <functional>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/text.hpp"
#include "mods/folders.hpp"
#include "mods/names.hpp"

namespace vh::mods {
namespace {

struct Move {
    stdfs::path source;
    stdfs::path target;
};

// Renames each present archive from the name `from_order` gives it (else its legacy
// form) to the name `target_name` gives; all or nothing. No rename replaces a file:
// a move waits while its target is the source of a move still to come, and a name
// that some other file holds refuses the whole call.
Result<> rename_archives(const app::State& state, std::string_view profile, std::string_view mod_id,
                         const std::function<std::string(const std::string&)>& target_name,
                         std::uint32_t from_order, const FileOps& ops) {
    TRY(check_mod_id(mod_id));
    auto lock = state.read_lock();
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    auto game = get_game_folder(state.inner(), profile);
    if (!path_exists(game)) return {};

    std::vector<Move> pending;
    for (const auto& name : mod_archives(mods_dir / std::string(mod_id))) {
        auto target = game / target_name(name);
        auto source = game / make_ordered_filename(name, from_order);
        if (!path_exists(source)) {
            source = game / make_ordered_filename_legacy(name, from_order);
            if (!path_exists(source)) continue; // not in the game: the file is disabled
        }
        if (source == target) continue;
        if (is_base_archive(target.filename().native())) {
            return fail(base_archive_error(path_text(source.filename()), path_text(target.filename())));
        }
        pending.push_back({std::move(source), std::move(target)});
    }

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
        [&](const std::string& name) { return make_ordered_filename(name, new_order); }, old_order, ops);
}

Result<> restore_mod_filenames(const app::State& state, std::string_view profile, std::string_view mod_id,
                               std::uint32_t load_order, const FileOps& ops) {
    return rename_archives(
        state, profile, mod_id, [](const std::string& name) { return name; }, load_order, ops);
}

} // namespace vh::mods
