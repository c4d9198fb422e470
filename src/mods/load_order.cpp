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

// Renames each present archive from the name `source_name` gives (else its legacy
// form) to the name `target_name` gives; all or nothing.
Result<> rename_archives(const app::State& state, std::string_view profile, std::string_view mod_id,
                         const std::function<std::string(const std::string&)>& target_name,
                         std::uint32_t from_order, const FileOps& ops) {
    TRY(check_mod_id(mod_id));
    auto lock = state.read_lock();
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    auto game = get_game_folder(state.inner(), profile);
    if (!path_exists(game)) return {};

    std::vector<std::pair<stdfs::path, stdfs::path>> done; // (target, source)
    for (const auto& name : mod_archives(mods_dir / std::string(mod_id))) {
        auto target = game / target_name(name);
        auto source = game / make_ordered_filename(name, from_order);
        if (!path_exists(source)) {
            source = game / make_ordered_filename_legacy(name, from_order);
            if (!path_exists(source)) continue; // not in the game: the file is disabled
        }
        if (auto ec = ops.rename(source, target)) {
            for (auto it = done.rbegin(); it != done.rend(); ++it)
                (void)ops.rename(it->first, it->second);
            return fail(locked_file_error("rename", path_text(source.filename()), ec));
        }
        done.emplace_back(target, source);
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
