#include "mods/enable.hpp"

#include <set>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "mods/folders.hpp"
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

Result<> create_folder(const stdfs::path& folder, std::string_view failure) {
    std::error_code ec;
    stdfs::create_directories(folder, ec);
    if (ec || !is_folder(folder)) {
        if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
        return fail(enrich_io_error(failure, ec));
    }
    return {};
}

// Copies made by one enabling call. A file a copy replaces is first set aside, so
// that a later failure can remove the copies and put every replaced file back.
class Copies {
  public:
    explicit Copies(const FileOps& ops) : ops_(ops), aside_(ops) {}
    std::error_code copy(const stdfs::path& from, const stdfs::path& to) {
        bool replaces = entry_exists(to);
        if (replaces) {
            if (auto ec = aside_.move(to)) return ec;
        }
        steps_.push_back({to, replaces, false});
        auto ec = ops_.copy(from, to);
        if (!ec) steps_.back().copied = true;
        return ec;
    }
    void roll_back() {
        for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
            if (it->copied) (void)ops_.remove(it->target);
            if (it->replaced) aside_.put_back_last();
        }
        steps_.clear();
    }
    void commit() {
        aside_.discard();
        steps_.clear();
    }

  private:
    struct Step {
        stdfs::path target;
        bool replaced;
        bool copied;
    };
    const FileOps& ops_;
    SetAside aside_;
    std::vector<Step> steps_;
};

// What identifies a mod's copies in the game folder: the lower-cased stems of its
// archives, whatever load-order name they carry, and the lower-cased names of its
// other files.
struct ModFileKeys {
    std::set<std::string> stems;
    std::set<std::string> names;

    bool empty() const { return stems.empty() && names.empty(); }

    void add_archive(std::string_view lowered_name) { stems.insert(split_name(lowered_name).stem); }

    // Stems only match archives: a ".xml" or ".cfg" file that happens to share an
    // archive's stem belongs to someone else. The game's base archive is never a copy.
    bool matches(std::string_view lowered_name) const {
        if (lowered_name == base_archive) return false;
        if (names.contains(std::string(lowered_name))) return true;
        if (!has_suffix(lowered_name, ".qvz")) return false;
        auto stem = split_name(lowered_name).stem;
        return stems.contains(strip_order_suffix(stem)) || stems.contains(strip_order_prefix(stem));
    }
};

const InstalledMod* find_mod(const ModManifest& manifest, std::string_view mod_id) {
    for (const auto& mod : manifest.mods) {
        if (mod.id == mod_id) return &mod;
    }
    return nullptr;
}

// The names, lower-cased, under which the recorded mods' archives sit in the game
// at their recorded load orders. Mods whose archives share a stem differ only
// there, so a copy that another mod has under its own name is that mod's.
class RecordedCopies {
  public:
    RecordedCopies(const ModManifest& manifest, std::string_view mod_id,
                   const std::vector<std::string>& own_archives) {
        const InstalledMod* own = nullptr;
        for (const auto& mod : manifest.mods) {
            if (mod.id == mod_id) {
                own = &mod;
                continue;
            }
            for (const auto& file : mod.files) {
                if (has_suffix(lower(file.filename), ".qvz")) add(others_, file.filename, mod.load_order);
            }
        }
        if (own) {
            for (const auto& name : own_archives)
                add(own_, name, own->load_order);
        }
    }
    bool belongs_to_another(const std::string& lowered_name) const {
        return others_.contains(lowered_name) && !own_.contains(lowered_name);
    }

  private:
    static void add(std::set<std::string>& set, std::string_view name, std::uint32_t order) {
        set.insert(lower(make_ordered_filename(name, order)));
        set.insert(lower(make_ordered_filename_legacy(name, order)));
    }
    std::set<std::string> own_, others_;
};

// Moves the files aside one by one; when one cannot be moved, the others come back
// and the folder is as it was. Only once all are aside are they deleted.
Result<> remove_all_or_nothing(const std::vector<stdfs::path>& files, const FileOps& ops) {
    SetAside aside(ops);
    for (const auto& path : files) {
        if (auto ec = aside.move(path)) {
            aside.put_back();
            auto name = path.filename().native();
            return fail(locked_file_error("remove", text::is_valid_utf8(name) ? name : "?", ec));
        }
    }
    aside.discard();
    return {};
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
    Copies copies(ops);
    for (const auto& name : names) {
        auto lowered = lower(name);
        bool archive = has_suffix(lowered, ".qvz");
        if (!archive && !has_suffix(lowered, ".xml")) continue;
        if (filter && !filter->contains(lowered)) continue;

        stdfs::path target;
        if (archive) {
            target = game / make_ordered_filename(name, load_order);
        } else {
            target = game / name;
            if (path_exists(target)) replaced.push_back(name);
        }
        if (auto err = copies.copy(mod_folder / name, target)) {
            copies.roll_back();
            return fail(enrich_io_error("Failed to copy mod file '" + name + "' to game folder.", err));
        }
    }
    copies.commit();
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

    std::vector<std::string> replaced;
    stdfs::path target;
    if (has_suffix(lower(filename), ".qvz")) {
        target = game / make_ordered_filename(filename, load_order);
    } else {
        target = game / std::string(filename);
        if (path_exists(target)) replaced.emplace_back(filename);
    }
    if (auto ec = ops.copy(source, target)) {
        return fail(
            enrich_io_error("Failed to copy mod file '" + std::string(filename) + "' to game folder.", ec));
    }
    return replaced;
}

Result<> disable_mod(const app::State& state, std::string_view profile, std::string_view mod_id,
                     const FileOps& ops) {
    TRY(check_mod_id(mod_id));
    auto lock = state.read_lock();
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    auto game = get_game_folder(state.inner(), profile);
    auto mod_folder = mods_dir / std::string(mod_id);
    if (!path_exists(game)) return {};

    ModFileKeys keys;
    std::vector<std::string> archives;
    if (path_exists(mod_folder)) {
        std::error_code ec;
        for (const auto& name : regular_files(mod_folder, ec)) {
            auto lowered = lower(name);
            auto ext = split_name(lowered).extension;
            if (ext == "qvz") {
                keys.add_archive(lowered);
                archives.push_back(name);
            }
            if (ext == "xml") keys.names.insert(lowered);
        }
    }
    auto manifest = load_manifest_from_disk(mods_dir);
    if (const auto* mod = find_mod(manifest, mod_id)) {
        // The mod folder is gone (or holds only the package): the record names the
        // files. Next to a folder, the record's archives and ".xml" files count too: an
        // update may already have replaced them in the folder while their copies are
        // still in the game.
        bool from_record_only = keys.empty();
        for (const auto& file : mod->files) {
            auto lowered = lower(file.filename);
            if (has_suffix(lowered, ".qvz")) {
                keys.add_archive(lowered);
                archives.push_back(file.filename);
            } else if (from_record_only || split_name(lowered).extension == "xml") {
                keys.names.insert(lowered);
            }
        }
    }
    RecordedCopies recorded(manifest, mod_id, archives);

    std::error_code ec;
    auto names = regular_files(game, ec);
    if (ec) return {};
    std::vector<stdfs::path> doomed;
    for (const auto& name : names) {
        auto lowered = lower(name);
        if (keys.matches(lowered) && !recorded.belongs_to_another(lowered)) doomed.push_back(game / name);
    }
    return remove_all_or_nothing(doomed, ops);
}

Result<> disable_mod_file(const app::State& state, std::string_view profile, std::string_view mod_id,
                          std::string_view filename, const FileOps& ops) {
    TRY(check_profile(profile));
    TRY(check_file_name(filename));
    auto lock = state.read_lock();
    auto game = get_game_folder(state.inner(), profile);
    if (!path_exists(game)) return {};

    auto lowered = lower(filename);
    if (has_suffix(lowered, ".qvz")) {
        ModFileKeys keys;
        keys.add_archive(lowered);
        ModManifest manifest;
        if (auto mods_dir = get_mods_dir_path(state.inner(), profile))
            manifest = load_manifest_from_disk(*mods_dir);
        RecordedCopies recorded(manifest, mod_id, {std::string(filename)});
        std::error_code ec;
        auto names = regular_files(game, ec);
        if (ec) return {};
        for (const auto& name : names) {
            auto lowered_name = lower(name);
            if (!keys.matches(lowered_name) || recorded.belongs_to_another(lowered_name)) continue;
            if (auto err = ops.remove(game / name)) return fail(locked_file_error("remove", name, err));
        }
        return {};
    }
    auto target = game / std::string(filename);
    if (!path_exists(target)) return {};
    if (auto ec = ops.remove(target)) return fail(locked_file_error("remove", filename, ec));
    return {};
}

Result<> enable_map(const app::State& state, std::string_view profile, std::string_view mod_id,
                    const FileOps& ops) {
    TRY(check_mod_id(mod_id));
    auto lock = state.read_lock();
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    auto maps = get_game_folder(state.inner(), profile) / "maps";
    auto map_folder = mods_dir / std::string(mod_id);
    if (!path_exists(map_folder)) return fail("Map directory not found: " + path_text(map_folder));
    TRY(create_folder(maps, "Failed to create maps folder."));

    std::error_code ec;
    auto names = regular_files(map_folder, ec);
    if (ec) return fail("Failed to read map directory: " + os_error_text(ec));
    Copies copies(ops);
    for (const auto& name : names) {
        if (auto err = copies.copy(map_folder / name, maps / name)) {
            copies.roll_back();
            return fail(enrich_io_error("Failed to copy map file '" + name + "' to maps folder.", err));
        }
    }
    copies.commit();
    return {};
}

Result<> disable_map(const app::State& state, std::string_view profile, std::string_view mod_id,
                     const FileOps& ops) {
    TRY(check_mod_id(mod_id));
    auto lock = state.read_lock();
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    auto maps = get_game_folder(state.inner(), profile) / "maps";
    auto map_folder = mods_dir / std::string(mod_id);
    if (!path_exists(maps)) return {};

    std::set<std::string> wanted;
    if (path_exists(map_folder)) {
        std::error_code ec;
        for (const auto& name : regular_files(map_folder, ec))
            wanted.insert(lower(name));
    }
    if (wanted.empty()) {
        auto manifest = load_manifest_from_disk(mods_dir);
        if (const auto* mod = find_mod(manifest, mod_id)) {
            for (const auto& file : mod->files)
                wanted.insert(lower(file.filename));
        }
    }

    std::error_code ec;
    auto names = regular_files(maps, ec);
    if (ec) return {};
    std::vector<stdfs::path> doomed;
    for (const auto& name : names) {
        if (wanted.contains(lower(name))) doomed.push_back(maps / name);
    }
    return remove_all_or_nothing(doomed, ops);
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
