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

// Copies made by one enabling call, removed again when a later copy fails.
class Copies {
  public:
    explicit Copies(const FileOps& ops) : ops_(ops) {}
    std::error_code copy(const stdfs::path& from, const stdfs::path& to) {
        auto ec = ops_.copy(from, to);
        if (!ec) made_.push_back(to);
        return ec;
    }
    void roll_back() {
        for (const auto& path : made_)
            (void)ops_.remove(path);
    }

  private:
    const FileOps& ops_;
    std::vector<stdfs::path> made_;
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
    // archive's stem belongs to someone else.
    bool matches(std::string_view lowered_name) const {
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

// Removes the files one by one, keeping their content; when one cannot be removed,
// the removed ones are written back and the game folder is as it was.
Result<> remove_all_or_nothing(const std::vector<stdfs::path>& files, const FileOps& ops) {
    std::vector<std::pair<stdfs::path, std::string>> backup;
    for (const auto& path : files) {
        auto content = fs::read_file(path);
        if (auto ec = ops.remove(path)) {
            for (const auto& [p, bytes] : backup)
                (void)fs::write_file(p, bytes);
            auto name = path.filename().native();
            return fail(locked_file_error("remove", text::is_valid_utf8(name) ? name : "?", ec));
        }
        backup.emplace_back(path, content ? std::move(*content) : std::string());
    }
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
    if (path_exists(mod_folder)) {
        std::error_code ec;
        for (const auto& name : regular_files(mod_folder, ec)) {
            auto lowered = lower(name);
            auto ext = split_name(lowered).extension;
            if (ext == "qvz") keys.add_archive(lowered);
            if (ext == "xml") keys.names.insert(lowered);
        }
    }
    if (keys.empty()) {
        // The mod folder is gone (or holds only the package): the manifest still knows the files.
        auto manifest = load_manifest_from_disk(mods_dir);
        if (const auto* mod = find_mod(manifest, mod_id)) {
            for (const auto& file : mod->files) {
                auto lowered = lower(file.filename);
                if (has_suffix(lowered, ".qvz")) {
                    keys.add_archive(lowered);
                } else {
                    keys.names.insert(lowered);
                }
            }
        }
    }

    std::error_code ec;
    auto names = regular_files(game, ec);
    if (ec) return {};
    std::vector<stdfs::path> doomed;
    for (const auto& name : names) {
        if (keys.matches(lower(name))) doomed.push_back(game / name);
    }
    return remove_all_or_nothing(doomed, ops);
}

Result<> disable_mod_file(const app::State& state, std::string_view profile, std::string_view filename,
                          const FileOps& ops) {
    TRY(check_profile(profile));
    TRY(check_file_name(filename));
    auto lock = state.read_lock();
    auto game = get_game_folder(state.inner(), profile);
    if (!path_exists(game)) return {};

    auto lowered = lower(filename);
    if (has_suffix(lowered, ".qvz")) {
        ModFileKeys keys;
        keys.add_archive(lowered);
        std::error_code ec;
        auto names = regular_files(game, ec);
        if (ec) return {};
        for (const auto& name : names) {
            if (!keys.matches(lower(name))) continue;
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
