#include "mods/enable.hpp"

#include <functional>
#include <set>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "mods/folders.hpp"
#include "mods/game_files.hpp"
#include "mods/load_order.hpp"
#include "mods/names.hpp"
#include "mods/placed.hpp"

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

Result<> create_folder(const stdfs::path& folder, std::string_view failure) {
    std::error_code ec;
    stdfs::create_directories(folder, ec);
    if (ec || !is_folder(folder)) {
        if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
        return fail(enrich_io_error(failure, ec));
    }
    return {};
}

const InstalledMod* find_mod(const ModManifest& manifest, std::string_view mod_id) {
    for (const auto& mod : manifest.mods) {
        if (mod.id == mod_id) return &mod;
    }
    return nullptr;
}

// One file to copy into the game: from the mod folder under `target`.
struct Copy {
    stdfs::path source;
    std::string plain;
    std::string target;
};

// Copies the files into a folder of the game, all or none. A file that a copy
// replaces waits aside under a recorded name until that copy goes again; a mod's
// own earlier copy is simply replaced.
Result<> place_copies(Placed& placed, std::string_view dir, std::string_view owner,
                      const std::vector<Copy>& copies, const FileOps& ops,
                      const std::function<std::string(const Copy&, const std::error_code&)>& failure) {
    auto folder = placed.folder(dir);
    auto before = placed.files;
    struct Step {
        const Copy* copy;
        std::string aside; // where the replaced file waits; "" when the name was free
    };
    std::vector<Step> steps;
    for (const auto& c : copies) {
        auto hash = sha256_file(c.source);
        auto home = folder / c.target;
        Step step{&c, {}};
        int t = placed.top(dir, c.target);
        if (entry_exists(home)) {
            step.aside = new_aside_name(c.target);
            if (t >= 0 && placed.files[t].aside.empty() && placed.holds(placed.files[t], home)) {
                // Waits aside like any other; the mod's own earlier copy of this file goes
                // once the new one is in (a killed command brings it back instead).
                placed.files[static_cast<std::size_t>(t)].aside = step.aside;
            } else {
                if (t >= 0 && placed.files[t].aside.empty()) placed.files.erase(placed.files.begin() + t);
                placed.files.push_back({.dir = std::string(dir), .name = c.target, .aside = step.aside});
            }
        } else if (t >= 0 && placed.files[t].aside.empty()) {
            placed.files.erase(placed.files.begin() + t); // its file is gone
        }
        // Known before the copy is made: a command killed after it still recognises the copy.
        PlacedFile mine{.dir = std::string(dir),
                        .name = c.target,
                        .owner = std::string(owner),
                        .source = c.plain,
                        .hash = hash ? *hash : ""};
        Placed::stamp(mine, c.source, "");
        mine.inode = 0;
        placed.files.push_back(std::move(mine));
        steps.push_back(std::move(step));
    }
    if (auto ec = placed.save()) {
        placed.files = std::move(before);
        return fail(record_error(ec));
    }

    // Each step: moved aside, then copied; a failure undoes them from the last one back.
    std::vector<std::pair<bool, bool>> done; // (moved aside, copied)
    auto roll_back = [&] {
        for (std::size_t i = done.size(); i-- > 0;) {
            auto home = folder / steps[i].copy->target;
            if (done[i].second) (void)ops.remove(home);
            if (done[i].first) (void)ops.rename(folder / steps[i].aside, home);
        }
        placed.files = before;
        (void)placed.save();
    };
    for (const auto& step : steps) {
        auto home = folder / step.copy->target;
        done.emplace_back(false, false);
        if (!step.aside.empty()) {
            if (auto ec = ops.rename(home, folder / step.aside)) {
                roll_back();
                return fail(failure(*step.copy, ec));
            }
            done.back().first = true;
            for (auto& f : placed.files) {
                if (f.dir == dir && f.aside == step.aside && !f.owner.empty())
                    Placed::stamp(f, folder / step.aside, ""); // a rename moves the ctime
            }
        }
        if (auto ec = ops.copy(step.copy->source, home)) {
            roll_back();
            return fail(failure(*step.copy, ec));
        }
        done.back().second = true;
        int t = placed.top(dir, step.copy->target);
        if (t >= 0) Placed::stamp(placed.files[static_cast<std::size_t>(t)], home, "");
    }
    // The replaced earlier copies of the mod's own files are no longer wanted.
    std::erase_if(placed.files, [&](const PlacedFile& f) {
        if (f.dir != dir || f.owner != owner || f.aside.empty()) return false;
        bool replaced_own = false;
        for (const auto& step : steps)
            replaced_own = replaced_own || (f.aside == step.aside && f.source == step.copy->plain);
        return replaced_own && placed.holds(f, folder / f.aside) && !ops.remove(folder / f.aside);
    });
    (void)placed.save();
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

std::string left_error(const std::vector<std::string>& left, std::string_view dir) {
    std::string text;
    for (const auto& name : left) {
        if (!text.empty()) text += "\n";
        text += "'" + name + "' was left in the " + (dir.empty() ? "game" : "maps") +
                " folder: it is no longer the copy the mod put there.";
    }
    return text;
}

// Removes a mod's copies from a folder of the game, all or none: the copies its
// record names (still as placed) and, without a record, files under one of its
// names with the same bytes as its own file. What a copy replaced comes back. A
// recorded copy that changed since is left, and the answer says so.
Result<> remove_copies(Placed& placed, std::string_view dir, std::string_view owner,
                       const std::optional<std::string>& only, std::vector<OwnFile> own, const FileOps& ops) {
    auto folder = placed.folder(dir);
    auto before = placed.files;
    auto wanted = [&](const std::string& plain) { return !only || lower(plain) == lower(*only); };
    std::vector<std::string> left;
    std::vector<std::pair<std::string, std::string>> moves; // (name, hidden name)
    for (auto& f : placed.files) {
        if (f.owner != owner || f.dir != dir || f.removing || !wanted(f.source)) continue;
        auto at = placed.where(f);
        if (!entry_exists(at)) {
            f.name.clear();
        } else if (!placed.holds(f, at)) {
            // Not the copy the mod put there any more: it stays, as someone else's.
            if (f.aside.empty()) left.push_back(f.name);
            f.owner.clear();
            f.source.clear();
        } else {
            f.removing = true;
            if (f.aside.empty()) {
                f.aside = new_aside_name(f.name);
                moves.emplace_back(f.name, f.aside);
            }
        }
    }
    std::erase_if(placed.files, [](const PlacedFile& f) { return f.name.empty(); });

    std::error_code ec;
    auto names = list_names(folder, ec);
    for (const auto& name : names) {
        if (name.starts_with(".") || is_base_archive(name) || !text::is_valid_utf8(name)) continue;
        bool planned = false;
        for (const auto& m : moves)
            planned = planned || m.first == name;
        if (planned || placed.claimed(dir, name)) continue;
        for (auto& file : own) {
            if (!wanted(file.plain) || !may_be_copy_of(dir, file.plain, name)) continue;
            if (!file.same_bytes(folder / name)) continue;
            PlacedFile f{.dir = std::string(dir),
                         .name = name,
                         .owner = std::string(owner),
                         .source = file.plain,
                         .hash = file.hash,
                         .aside = new_aside_name(name),
                         .removing = true};
            Placed::stamp(f, folder / name, "");
            moves.emplace_back(name, f.aside);
            placed.files.push_back(std::move(f));
            break;
        }
    }
    if (placed.files != before) {
        if (auto err = placed.save()) {
            placed.files = std::move(before);
            return fail(record_error(err));
        }
    }

    for (std::size_t i = 0; i < moves.size(); ++i) {
        if (auto err = ops.rename(folder / moves[i].first, folder / moves[i].second)) {
            for (std::size_t j = i; j-- > 0;)
                (void)ops.rename(folder / moves[j].second, folder / moves[j].first);
            placed.files = std::move(before);
            (void)placed.save();
            const auto& name = moves[i].first;
            return fail(locked_file_error("remove", text::is_valid_utf8(name) ? name : "?", err));
        }
    }
    // The copies are out: what they replaced comes back, then they go.
    std::string not_back;
    std::error_code put_back_error;
    for (const auto& m : moves) {
        if (auto err = placed.put_back(dir, m.first); err && not_back.empty()) {
            not_back = m.first;
            put_back_error = err;
        }
    }
    std::erase_if(placed.files, [&](const PlacedFile& f) {
        return f.removing && f.dir == dir && f.owner == owner && placed.holds(f, placed.where(f)) &&
               !ops.remove(placed.where(f));
    });
    placed.tidy();
    (void)placed.save();
    // The next command tries again; until then the file waits under its hidden name.
    if (!not_back.empty()) return fail(locked_file_error("put back", not_back, put_back_error));
    if (!left.empty()) return fail(left_error(left, dir));
    return {};
}

// The mod's own files: those in its folder and, for names the folder lacks, those
// its entry in "mods.json" records with a hash.
std::vector<OwnFile> own_files(const stdfs::path& mods_dir, std::string_view mod_id) {
    std::vector<OwnFile> out;
    auto mod_folder = mods_dir / std::string(mod_id);
    std::set<std::string> seen;
    if (is_folder(mod_folder)) {
        std::error_code ec;
        for (const auto& name : regular_files(mod_folder, ec)) {
            out.push_back({name, mod_folder / name, "", 0, false});
            seen.insert(lower(name));
        }
    }
    auto manifest = load_manifest_from_disk(mods_dir);
    if (const auto* mod = find_mod(manifest, mod_id)) {
        for (const auto& file : mod->files) {
            if (file.hash.empty() || seen.contains(lower(file.filename))) continue;
            out.push_back({file.filename, {}, lower(file.hash), file.size, file.size != 0});
        }
    }
    return out;
}

} // namespace

Result<std::vector<std::string>> enable_mod(const app::State& state, std::string_view profile,
                                            std::string_view mod_id, std::uint32_t load_order,
                                            const std::optional<std::vector<std::string>>& filenames,
                                            const FileOps& ops) {
    TRY(check_mod_id(mod_id));
    auto lock = state.read_lock();
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    auto game = get_game_folder(state.inner(), profile);
    auto mod_folder = mods_dir / std::string(mod_id);
    if (!path_exists(mod_folder)) return fail("Mod directory not found: " + path_text(mod_folder));
    TRY(create_folder(game, "Failed to create game folder."));
    auto placed = open_placed(mods_dir, game, ops);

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
    TRY(place_copies(placed, "", mod_id, copies, ops, [](const Copy& c, const std::error_code& err) {
        return enrich_io_error("Failed to copy mod file '" + c.plain + "' to game folder.", err);
    }));
    return replaced;
}

Result<std::vector<std::string>> enable_mod_file(const app::State& state, std::string_view profile,
                                                 std::string_view mod_id, std::string_view filename,
                                                 std::uint32_t load_order, const FileOps& ops) {
    TRY(check_mod_id(mod_id));
    TRY(check_file_name(filename));
    auto lock = state.read_lock();
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    auto game = get_game_folder(state.inner(), profile);
    auto source = mods_dir / std::string(mod_id) / std::string(filename);
    if (!path_exists(source)) return fail("File not found in staging: " + std::string(filename));
    TRY(create_folder(game, "Failed to create game folder."));
    auto placed = open_placed(mods_dir, game, ops);

    std::vector<std::string> replaced;
    std::string target(filename);
    if (has_suffix(lower(filename), ".qvz")) {
        target = make_ordered_filename(filename, load_order);
    } else if (path_exists(game / target)) {
        replaced.emplace_back(filename);
    }
    TRY(place_copies(placed, "", mod_id, {{source, std::string(filename), target}}, ops,
                     [](const Copy& c, const std::error_code& err) {
                         return enrich_io_error("Failed to copy mod file '" + c.plain + "' to game folder.",
                                                err);
                     }));
    return replaced;
}

Result<> disable_mod(const app::State& state, std::string_view profile, std::string_view mod_id,
                     const FileOps& ops) {
    TRY(check_mod_id(mod_id));
    auto lock = state.read_lock();
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    auto game = get_game_folder(state.inner(), profile);
    if (!path_exists(game)) return {};
    auto placed = open_placed(mods_dir, game, ops);
    return remove_copies(placed, "", mod_id, std::nullopt, own_files(mods_dir, mod_id), ops);
}

Result<> disable_mod_file(const app::State& state, std::string_view profile, std::string_view mod_id,
                          std::string_view filename, const FileOps& ops) {
    TRY(check_profile(profile));
    TRY(check_file_name(filename));
    auto lock = state.read_lock();
    auto game = get_game_folder(state.inner(), profile);
    if (!path_exists(game)) return {};
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    auto placed = open_placed(mods_dir, game, ops);
    // Without a usable mod id only the record can name the mod's copies.
    std::vector<OwnFile> own;
    if (check_mod_id(mod_id)) own = own_files(mods_dir, mod_id);
    return remove_copies(placed, "", mod_id, std::string(filename), std::move(own), ops);
}

Result<> enable_map(const app::State& state, std::string_view profile, std::string_view mod_id,
                    const FileOps& ops) {
    TRY(check_mod_id(mod_id));
    auto lock = state.read_lock();
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    auto game = get_game_folder(state.inner(), profile);
    auto maps = game / "maps";
    auto map_folder = mods_dir / std::string(mod_id);
    if (!path_exists(map_folder)) return fail("Map directory not found: " + path_text(map_folder));
    TRY(create_folder(maps, "Failed to create maps folder."));
    auto placed = open_placed(mods_dir, game, ops);

    std::error_code ec;
    auto names = regular_files(map_folder, ec);
    if (ec) return fail("Failed to read map directory: " + os_error_text(ec));
    std::vector<Copy> copies;
    for (const auto& name : names)
        copies.push_back({map_folder / name, name, name});
    return place_copies(placed, "maps", mod_id, copies, ops, [](const Copy& c, const std::error_code& err) {
        return enrich_io_error("Failed to copy map file '" + c.plain + "' to maps folder.", err);
    });
}

Result<> disable_map(const app::State& state, std::string_view profile, std::string_view mod_id,
                     const FileOps& ops) {
    TRY(check_mod_id(mod_id));
    auto lock = state.read_lock();
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    auto game = get_game_folder(state.inner(), profile);
    if (!path_exists(game / "maps")) return {};
    auto placed = open_placed(mods_dir, game, ops);
    return remove_copies(placed, "maps", mod_id, std::nullopt, own_files(mods_dir, mod_id), ops);
}

namespace {
Result<> remove_mod_folder_quietly(const app::State& state, std::string_view profile, std::string_view mod_id,
                                   const FileOps& ops) {
    auto lock = state.read_lock();
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    auto mod_folder = mods_dir / std::string(mod_id);
    if (path_exists(mod_folder)) (void)ops.remove_tree(mod_folder);
    return {};
}
} // namespace

Result<> uninstall_mod(const app::State& state, std::string_view profile, std::string_view mod_id,
                       const FileOps& ops) {
    TRY(disable_mod(state, profile, mod_id, ops));
    return remove_mod_folder_quietly(state, profile, mod_id, ops);
}

Result<> uninstall_map(const app::State& state, std::string_view profile, std::string_view mod_id,
                       const FileOps& ops) {
    TRY(disable_map(state, profile, mod_id, ops));
    return remove_mod_folder_quietly(state, profile, mod_id, ops);
}

Result<> delete_mod_files(const app::State& state, std::string_view profile, std::string_view mod_id,
                          const FileOps& ops) {
    TRY(check_mod_id(mod_id));
    auto lock = state.read_lock();
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    auto mod_folder = mods_dir / std::string(mod_id);
    if (!path_exists(mod_folder)) return {};
    if (auto ec = ops.remove_tree(mod_folder))
        return fail(enrich_io_error("Failed to delete mod files.", ec));
    return {};
}

} // namespace vh::mods
