#pragma once
// The records of installed mods and their files, the per-profile "mods.json" format,
// and the rows the mods commands answer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace vh::mods {

using Json = nlohmann::ordered_json; // the command table's JSON: records keep their key order

struct InstalledModFile {
    std::string filename; // plain name inside the mod folder
    std::string hash;     // lower-case SHA-256, "" when hashing failed
    std::string type;     // "qvz", "xml" or "other"
    bool enabled = true;
    std::uint64_t size = 0;
    bool modified = false;

    bool operator==(const InstalledModFile&) const = default;
};

struct InstalledMod {
    std::string id; // also the mod folder's name
    std::optional<std::uint32_t> api_mod_id;
    std::string name;
    std::string author;
    std::string installed_version;
    std::optional<std::uint32_t> installed_version_id;
    bool enabled = false;
    std::uint32_t load_order = 0;
    std::vector<InstalledModFile> files;
    bool is_custom = false;
    bool is_map = false;
    std::string installed_at;

    bool operator==(const InstalledMod&) const = default;
};

struct ModManifest {
    std::uint32_t version = 1;
    std::vector<InstalledMod> mods;
    std::vector<std::string> ignored_files;

    bool operator==(const ModManifest&) const = default;
};

struct ExtractedFile {
    std::string filename;
    std::string file_type;
    std::uint64_t size = 0;

    bool operator==(const ExtractedFile&) const = default;
};

// The rows of `scan_game_mods` and `detect_unknown_mods`.
struct ScannedModFile {
    std::string filename;
    std::string hash;
    std::uint64_t size = 0;

    bool operator==(const ScannedModFile&) const = default;
};
using UnknownModFile = ScannedModFile;

// Reads a manifest by the reading rules of "mods.json": exact keys, unknown keys
// skipped, a declared key given twice refused, records also as arrays of their fields.
Result<ModManifest> parse_mod_manifest(std::string text);
// The same rules for a value that has already been parsed (the command argument).
Result<ModManifest> mod_manifest_from_json(const Json& value);

// "mods.json": two-space indentation, every key written, no trailing line feed.
Result<std::string> mod_manifest_to_text(const ModManifest& manifest);

Json to_json(const InstalledModFile& file);
Json to_json(const InstalledMod& mod);
Json to_json(const ModManifest& manifest);
Json to_json(const ExtractedFile& file);
Json to_json(const ScannedModFile& file);

template <class T> Json to_json(const std::vector<T>& rows) {
    Json out = Json::array();
    for (const auto& r : rows)
        out.push_back(to_json(r));
    return out;
}

} // namespace vh::mods
