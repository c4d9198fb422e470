#include "mods/enable.hpp"

#include <map>
#include <set>

#include "core/error.hpp"
#include "core/text.hpp"
#include "mods/folders.hpp"
#include "mods/ledgers.hpp"
#include "mods/load_order.hpp"
#include "mods/names.hpp"

namespace vh::mods {
namespace {

// The valid UTF-8 names of the regular files of a folder, in listing order.
std::vector<std::string> regular_files(const stdfs::path& folder, std::error_code& ec) {
    std::vector<std::string> out;
    for (auto& name : list_names(folder, ec)) {
        if (text::is_valid_utf8(name) && is_regular(folder / name)) out.push_back(std::move(name));
    }
    return out;
}

// One file to copy into the game: from the mod folder under `target`.
struct Copy {
    stdfs::path source;
    std::string plain;
    std::string target;
};

using Failure = std::function<std::string(const Copy&, const std::error_code&)>;

std::string folder_failure(std::string_view dir, const std::error_code& ec) {
    return enrich_io_error(dir.empty() ? "Failed to create game folder." : "Failed to create maps folder.",
                           ec);
}

// Copies the files into a folder of the game, all or none, each hashed as it is
// copied and recorded in the ledger before it lands. A file already under a copy's
// name waits aside until that copy goes again; the mod's own earlier copy of the
// same file is replaced.
Result<> place_copies(ledger::Ledger& ledger, std::string_view label, std::string_view profile,
                      std::string_view mod_id, std::string_view dir, const std::vector<Copy>& copies,
                      const Failure& failure) {
    auto tx = ledger.begin(std::string(label));
    if (auto made = tx.make_folders(game_rel(dir)); !made)
        return fail(folder_failure(dir, made.error().error));
    for (const auto& c : copies) {
        auto rel = game_rel(dir, c.target);
        if (!ledger.is_free(rel)) {
            const auto* there = ledger.launchers(rel);
            bool own = there && there->origin == ledger::Origin::Mod && there->profile == profile &&
                       there->mod == mod_id && there->source == c.plain && !there->waiting();
            auto hidden = tx.set_aside(rel);
            if (!hidden) return fail(failure(c, hidden.error().error));
            if (own) tx.remove(*hidden);
        }
        auto placed = tx.place(rel, {.file = c.source},
                               ledger::Meta::of_mod(std::string(profile), std::string(mod_id), c.plain));
        if (!placed) return fail(failure(c, placed.error().error));
    }
    // An earlier copy that could not be removed stays recorded: the next command tries again.
    auto report = tx.commit();
    if (!report) return fail(report.error().text);
    return {};
}

// The names under which a copy of `own` may sit without a record: its own name, and
// for an archive the load-order names of any order (the older form included).
bool may_be_copy_of(std::string_view dir, const std::string& own, const std::string& name) {
    auto own_lower = lower(own), lowered = lower(name);
    if (own_lower == lowered) return true;
    if (!dir.empty() || !has_suffix(own_lower, ".qvz") || !has_suffix(lowered, ".qvz")) return false;
    auto own_stem = split_name(own_lower).stem, stem = split_name(lowered).stem;
    return strip_order_suffix(stem) == own_stem || strip_order_prefix(stem) == own_stem;
}

// Copies an older launcher made and recorded nowhere: only in a folder whose history
// the ledger does not know, under one of the mod's names, with the bytes of the
// mod's own file, which stays in the mod folder. Never a hidden name, a name the
// ledger knows, or the game's base archive.
std::vector<std::pair<std::string, std::string>>
unrecorded_copies(ledger::Ledger& ledger, const stdfs::path& game, std::string_view dir,
                  const stdfs::path& mod_folder, const std::optional<std::string>& only) {
    std::vector<std::pair<std::string, std::string>> out; // (ledger path, plain name)
    if (ledger.knows_whole_history() || !is_folder(mod_folder)) return out;
    std::error_code ec;
    auto own = regular_files(mod_folder, ec);
    std::erase_if(own, [&](const std::string& plain) { return only && lower(plain) != lower(*only); });
    if (own.empty()) return out;
    auto folder = dir.empty() ? game : game / std::string(dir);
    for (const auto& name : list_names(folder, ec)) {
        if (name.starts_with(".") || is_base_archive(name) || !text::is_valid_utf8(name)) continue;
        auto rel = game_rel(dir, name);
        if (ledger.at(rel)) continue;
        for (const auto& plain : own) {
            if (!may_be_copy_of(dir, plain, name)) continue;
            if (ledger.unrecorded_copy(rel, mod_folder / plain)) {
                out.emplace_back(rel, plain);
                break;
            }
        }
    }
    return out;
}

// Removes a mod's copies from a folder of the game, all or none: the copies the
// ledger names (at their names or waiting aside) and, with `unrecorded_too`, in a
// folder an older launcher filled, unrecorded copies with the bytes of the mod's own
// files. What a copy replaced comes back. A copy that changed since it was placed is
// the player's now: it stays, and the answer tells so (and under which name the file
// it replaced came back).
Result<Notice> remove_copies(ledger::Ledger& ledger, std::string_view label, const stdfs::path& game,
                             std::string_view profile, std::string_view mod_id, std::string_view dir,
                             const stdfs::path& mod_folder, const std::optional<std::string>& only,
                             bool unrecorded_too) {
    auto copies = copies_of(ledger, profile, mod_id, dir, only);
    std::vector<std::pair<std::string, std::string>> unrecorded;
    if (unrecorded_too) unrecorded = unrecorded_copies(ledger, game, dir, mod_folder, only);
    if (copies.empty() && unrecorded.empty()) return Notice{};

    auto tx = ledger.begin(std::string(label));
    for (const auto& [rel, plain] : unrecorded) {
        auto meta = ledger::Meta::of_mod(std::string(profile), std::string(mod_id), plain);
        if (tx.adopt(rel, meta)) copies.push_back({rel, rel, meta.origin, meta.profile, meta.mod, plain, {}});
    }
    Notice told;
    std::map<std::string, std::string> shown; // hidden ledger path -> the copy's name
    std::vector<std::string> homes;
    for (const auto& c : copies) {
        if (std::find(homes.begin(), homes.end(), c.home) == homes.end()) homes.push_back(c.home);
        shown[c.path] = leaf_name(c.home);
        if (c.waiting()) {
            tx.remove(c.path);
            continue;
        }
        if (!ledger.launchers(c.path)) {
            // Not the copy the mod put there any more: it stays, as the player's.
            told.lines.push_back(left_text(leaf_name(c.path), dir));
            tx.release(c.path);
            continue;
        }
        auto hidden = tx.set_aside(c.path);
        if (!hidden) return fail(locked_file_error("remove", leaf_name(c.path), hidden.error().error));
        shown[*hidden] = leaf_name(c.home);
        tx.remove(*hidden);
    }
    for (const auto& home : homes)
        tx.put_back(home);
    auto report = tx.commit();
    if (!report) return fail(report.error().text);
    return report_answer(
        *report, dir,
        [&](const std::string& rel) {
            auto it = shown.find(rel);
            return it != shown.end() ? it->second : leaf_name(rel);
        },
        std::move(told));
}

// The copies the ledger names for an imported mod become the player's, where they are
// (those waiting under another mod's copy wait on as theirs): the mod folder that
// goes was their only other copy.
Result<Notice> hand_over_copies(ledger::Ledger& ledger, std::string_view label, std::string_view profile,
                                std::string_view mod_id, std::string_view dir) {
    auto copies = copies_of(ledger, profile, mod_id, dir);
    if (copies.empty()) return Notice{};
    auto tx = ledger.begin(std::string(label));
    Notice handed;
    hand_over(ledger, tx, copies, handed);
    auto report = tx.commit();
    if (!report) return fail(report.error().text);
    return report_answer(
        *report, dir, [](const std::string& rel) { return leaf_name(rel); }, std::move(handed));
}

// `told` came first: a failure of what followed tells it too, a success adds to it.
Result<Notice> after(Notice told, Result<Notice> next) {
    if (!next) return fail(told_then(told, next.error()));
    told.add(*next);
    return told;
}

// The ledger of the game folder for copying into it (the folders made as needed),
// with what a killed command left in the profile's mod folders settled first.
Result<std::shared_ptr<ledger::Ledger>> ledger_to_copy_into(const app::InnerState& inner,
                                                            const stdfs::path& mods_dir,
                                                            const stdfs::path& game, const FileOps& ops,
                                                            Notice& told) {
    TRY(settle_mod_folders(inner, mods_dir));
    return open_game_ledger(inner, game, true, ops, told);
}

Failure copy_failure(std::string_view what, std::string_view where) {
    return [what = std::string(what), where = std::string(where)](const Copy& c, const std::error_code& err) {
        return enrich_io_error("Failed to copy " + what + " file '" + c.plain + "' to " + where + " folder.",
                               err);
    };
}

} // namespace

Result<Noticed<std::vector<std::string>>> enable_mod(const app::State& state, std::string_view profile,
                                                     std::string_view mod_id, std::uint32_t load_order,
                                                     const std::optional<std::vector<std::string>>& filenames,
                                                     const FileOps& ops) {
    TRY(check_mod_id(mod_id));
    auto lock = state.read_lock();
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    auto game = get_game_folder(state.inner(), profile);
    auto mod_folder = mods_dir / std::string(mod_id);
    TRY(settle_mod_folders(state.inner(), mods_dir));
    if (!path_exists(mod_folder)) return fail("Mod directory not found: " + path_text(mod_folder));

    std::optional<std::set<std::string>> filter;
    if (filenames) {
        filter.emplace();
        for (const auto& name : *filenames)
            filter->insert(lower(name));
    }
    std::error_code ec;
    auto names = regular_files(mod_folder, ec);
    if (ec) return fail("Failed to read mod directory: " + os_error_text(ec));

    std::vector<std::string> replaced;
    std::vector<Copy> copies;
    for (const auto& name : names) {
        auto lowered = lower(name);
        bool archive = has_suffix(lowered, ".qvz");
        if (!archive && !has_suffix(lowered, ".xml")) continue;
        if (filter && !filter->contains(lowered)) continue;
        std::string target = archive ? make_ordered_filename(name, load_order) : name;
        if (!archive && path_exists(game / target)) replaced.push_back(name);
        copies.push_back({mod_folder / name, name, std::move(target)});
    }
    Notice told;
    auto ledger = TRY(ledger_to_copy_into(state.inner(), mods_dir, game, ops, told));
    auto placed =
        place_copies(*ledger, "enable_mod", profile, mod_id, "", copies, copy_failure("mod", "game"));
    if (!placed) return fail(told_then(told, placed.error()));
    return Noticed<std::vector<std::string>>{std::move(replaced), std::move(told)};
}

Result<Noticed<std::vector<std::string>>> enable_mod_file(const app::State& state, std::string_view profile,
                                                          std::string_view mod_id, std::string_view filename,
                                                          std::uint32_t load_order, const FileOps& ops) {
    TRY(check_mod_id(mod_id));
    TRY(check_file_name(filename));
    auto lock = state.read_lock();
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    auto game = get_game_folder(state.inner(), profile);
    TRY(settle_mod_folders(state.inner(), mods_dir));
    auto source = mods_dir / std::string(mod_id) / std::string(filename);
    if (!path_exists(source)) return fail("File not found in staging: " + std::string(filename));

    std::vector<std::string> replaced;
    std::string target(filename);
    if (has_suffix(lower(filename), ".qvz")) {
        target = make_ordered_filename(filename, load_order);
    } else if (path_exists(game / target)) {
        replaced.emplace_back(filename);
    }
    Notice told;
    auto ledger = TRY(ledger_to_copy_into(state.inner(), mods_dir, game, ops, told));
    auto placed = place_copies(*ledger, "enable_mod_file", profile, mod_id, "",
                               {{source, std::string(filename), target}}, copy_failure("mod", "game"));
    if (!placed) return fail(told_then(told, placed.error()));
    return Noticed<std::vector<std::string>>{std::move(replaced), std::move(told)};
}

Result<Notice> disable_mod(const app::State& state, std::string_view profile, std::string_view mod_id,
                           const FileOps& ops) {
    TRY(check_mod_id(mod_id));
    auto lock = state.read_lock();
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    auto game = get_game_folder(state.inner(), profile);
    TRY(settle_mod_folders(state.inner(), mods_dir));
    if (!path_exists(game)) return Notice{};
    Notice told;
    auto ledger = TRY(open_game_ledger(state.inner(), game, false, ops, told));
    if (!ledger) return told;
    return after(told, remove_copies(*ledger, "disable_mod", game, profile, mod_id, "",
                                     mods_dir / std::string(mod_id), std::nullopt, true));
}

Result<Notice> disable_mod_file(const app::State& state, std::string_view profile, std::string_view mod_id,
                                std::string_view filename, const FileOps& ops) {
    TRY(check_profile(profile));
    TRY(check_file_name(filename));
    auto lock = state.read_lock();
    auto game = get_game_folder(state.inner(), profile);
    if (!path_exists(game)) return Notice{};
    // Without a usable mod id no copy can be the mod's.
    if (!check_mod_id(mod_id)) return Notice{};
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    TRY(settle_mod_folders(state.inner(), mods_dir));
    Notice told;
    auto ledger = TRY(open_game_ledger(state.inner(), game, false, ops, told));
    if (!ledger) return told;
    return after(told, remove_copies(*ledger, "disable_mod_file", game, profile, mod_id, "",
                                     mods_dir / std::string(mod_id), std::string(filename), true));
}

Result<Notice> enable_map(const app::State& state, std::string_view profile, std::string_view mod_id,
                          const FileOps& ops) {
    TRY(check_mod_id(mod_id));
    auto lock = state.read_lock();
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    auto game = get_game_folder(state.inner(), profile);
    auto map_folder = mods_dir / std::string(mod_id);
    TRY(settle_mod_folders(state.inner(), mods_dir));
    if (!path_exists(map_folder)) return fail("Map directory not found: " + path_text(map_folder));

    std::error_code ec;
    auto names = regular_files(map_folder, ec);
    if (ec) return fail("Failed to read map directory: " + os_error_text(ec));
    std::vector<Copy> copies;
    for (const auto& name : names)
        copies.push_back({map_folder / name, name, name});
    Notice told;
    auto ledger = TRY(ledger_to_copy_into(state.inner(), mods_dir, game, ops, told));
    auto placed =
        place_copies(*ledger, "enable_map", profile, mod_id, "maps", copies, copy_failure("map", "maps"));
    if (!placed) return fail(told_then(told, placed.error()));
    return told;
}

Result<Notice> disable_map(const app::State& state, std::string_view profile, std::string_view mod_id,
                           const FileOps& ops) {
    TRY(check_mod_id(mod_id));
    auto lock = state.read_lock();
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    auto game = get_game_folder(state.inner(), profile);
    TRY(settle_mod_folders(state.inner(), mods_dir));
    if (!path_exists(game / "maps")) return Notice{};
    Notice told;
    auto ledger = TRY(open_game_ledger(state.inner(), game, false, ops, told));
    if (!ledger) return told;
    return after(told, remove_copies(*ledger, "disable_map", game, profile, mod_id, "maps",
                                     mods_dir / std::string(mod_id), std::nullopt, true));
}

namespace {
// After the switch-off (whose failure is answered as it is), the mod folder goes,
// whatever happens to it.
Result<Notice> then_remove_mod_folder(Result<Notice> disabled, const app::State& state,
                                      std::string_view profile, std::string_view mod_id, const FileOps& ops) {
    auto told = TRY(std::move(disabled));
    auto lock = state.read_lock();
    auto mods_dir = get_mods_dir_path(state.inner(), profile);
    if (!mods_dir) return fail(told_then(told, mods_dir.error()));
    auto mod_folder = *mods_dir / std::string(mod_id);
    if (path_exists(mod_folder)) (void)ops.remove_tree(mod_folder);
    return told;
}
} // namespace

Result<Notice> uninstall_mod(const app::State& state, std::string_view profile, std::string_view mod_id,
                             const FileOps& ops) {
    return then_remove_mod_folder(disable_mod(state, profile, mod_id, ops), state, profile, mod_id, ops);
}

Result<Notice> uninstall_map(const app::State& state, std::string_view profile, std::string_view mod_id,
                             const FileOps& ops) {
    return then_remove_mod_folder(disable_map(state, profile, mod_id, ops), state, profile, mod_id, ops);
}

Result<Notice> delete_mod_files(const app::State& state, std::string_view profile, std::string_view mod_id,
                                const FileOps& ops) {
    TRY(check_mod_id(mod_id));
    auto lock = state.read_lock();
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    auto mod_folder = mods_dir / std::string(mod_id);
    TRY(settle_mod_folders(state.inner(), mods_dir));
    // Copies the ledger still names for the mod (the page's record of it lagged behind)
    // go first, as switching it off takes them: left in the game they would have no
    // owner, and what they replaced would stay hidden. Only recorded copies: a file
    // with the mod's bytes that the ledger does not name is the player's (an imported
    // mod's files handed back to them, say). An imported mod's copies are the player's
    // own files, whose last copy this folder is: they are handed over, never removed.
    Notice told;
    auto game = get_game_folder(state.inner(), profile);
    if (path_exists(game)) {
        auto ledger = TRY(open_game_ledger(state.inner(), game, false, ops, told));
        bool imported = ledger && is_imported_mod(mods_dir, mod_id);
        for (std::string_view dir : {"", "maps"}) {
            if (!ledger) break;
            told =
                TRY(after(told, imported ? hand_over_copies(*ledger, "delete_mod_files", profile, mod_id, dir)
                                         : remove_copies(*ledger, "delete_mod_files", game, profile, mod_id,
                                                         dir, mod_folder, std::nullopt, false)));
        }
    }
    if (!path_exists(mod_folder)) return told;
    if (auto ec = ops.remove_tree(mod_folder))
        return fail(told_then(told, enrich_io_error("Failed to delete mod files.", ec)));
    return told;
}

} // namespace vh::mods
