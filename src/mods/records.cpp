/*
 * Reads the per-profile mod manifest from JSON into ModManifest, InstalledMod and InstalledModFile
 * records, and writes those records back as ordered JSON. Reading goes through a strict JSON
 * document: read_manifest calls read_mod for each entry, and read_mod calls read_file for each of
 * its files. Each record passes through Fields, which accepts either an object or a positional
 * array, then takes its required fields and leaves absent optional ones at the struct defaults.
 * The first failure anywhere stops the whole read. Writing emits every key, with null for empty
 * ids.
 */
#include "mods/records.hpp"

#include <span>

#include "core/json_strict.hpp"

namespace vh::mods {
namespace {

using json::Node;

// A record given as an object, or as an array of its fields in declaration order
// whose trailing fields may be left off (they then take their defaults).
class Fields {
  public:
    // An array pairs its i-th item with the i-th declared name. For example, a three-item
    // InstalledModFile array fills filename, hash and type and leaves the rest at their defaults.
    // A seven-item array fails, since only six fields are declared. An object is checked by
    // json::Record::read against the same names.
    static Result<Fields> read(const Node& node, std::string_view name,
                               std::span<const std::string_view> fields) {
        if (node.is_array()) {
            auto items = node.items();
            if (items.size() > fields.size()) {
                return fail(node.error_here("invalid length " + std::to_string(items.size()) +
                                            ", expected struct " + std::string(name) + " with at most " +
                                            std::to_string(fields.size()) + " elements"));
            }
            Fields out(node);
            for (std::size_t i = 0; i < items.size(); ++i)
                out.present_.emplace_back(fields[i], items[i]);
            return out;
        }
        auto rec = TRY(json::Record::read(node, name, fields));
        Fields out(node);
        for (auto f : fields) {
            if (auto n = rec.optional(f)) out.present_.emplace_back(f, *n);
        }
        return out;
    }

    // This is a linear scan, which is cheap for records of at most twelve fields. Because the
    // object path adds each name only once, the first match is the only match.
    std::optional<Node> optional(std::string_view field) const {
        for (const auto& [name, node] : present_) {
            if (name == field) return node;
        }
        return std::nullopt;
    }
    // The error points at the record node, because an absent field has no node of its own.
    Result<Node> required(std::string_view field) const {
        if (auto n = optional(field)) return *n;
        return fail(self_.error_here("missing field `" + std::string(field) + "`"));
    }

  private:
    explicit Fields(Node self) : self_(self) {}
    Node self_;
    std::vector<std::pair<std::string_view, Node>> present_;
};

Result<std::vector<Node>> list_of(const Node& node) {
    if (!node.is_array()) return fail(node.error_here(json::invalid_type(node.value(), "a sequence")));
    return node.items();
}

// A missing key and a JSON null both give an empty optional. Any other value must convert to u32,
// or the read fails.
Result<std::optional<std::uint32_t>> nullable_u32(const Fields& rec, std::string_view field) {
    auto n = rec.optional(field);
    if (!n || n->value().is_null()) return std::optional<std::uint32_t>{};
    return std::optional<std::uint32_t>(TRY(n->as_u32()));
}

Result<InstalledModFile> read_file(const Node& node) {
    static constexpr std::string_view fields[] = {"filename", "hash", "type", "enabled", "size", "modified"};
    auto rec = TRY(Fields::read(node, "InstalledModFile", fields));
    InstalledModFile f;
    f.filename = TRY(TRY(rec.required("filename")).as_string());
    f.hash = TRY(TRY(rec.required("hash")).as_string());
    f.type = TRY(TRY(rec.required("type")).as_string());
    // When these fields are absent they keep the struct defaults: enabled true, size 0, modified
    // false.
    if (auto n = rec.optional("enabled")) f.enabled = TRY(n->as_bool());
    if (auto n = rec.optional("size")) f.size = TRY(n->as_u64());
    if (auto n = rec.optional("modified")) f.modified = TRY(n->as_bool());
    return f;
}

Result<InstalledMod> read_mod(const Node& node) {
    static constexpr std::string_view fields[] = {
        "id",        "apiModId", "name",     "author", "installedVersion", "installedVersionId", "enabled",
        "loadOrder", "files",    "isCustom", "isMap",  "installedAt"};
    auto rec = TRY(Fields::read(node, "InstalledMod", fields));
    InstalledMod m;
    m.id = TRY(TRY(rec.required("id")).as_string());
    m.api_mod_id = TRY(nullable_u32(rec, "apiModId"));
    m.name = TRY(TRY(rec.required("name")).as_string());
    m.author = TRY(TRY(rec.required("author")).as_string());
    m.installed_version = TRY(TRY(rec.required("installedVersion")).as_string());
    m.installed_version_id = TRY(nullable_u32(rec, "installedVersionId"));
    m.enabled = TRY(TRY(rec.required("enabled")).as_bool());
    m.load_order = TRY(TRY(rec.required("loadOrder")).as_u32());
    // One malformed file entry fails the mod, and with it the whole manifest.
    for (const auto& item : TRY(list_of(TRY(rec.required("files")))))
        m.files.push_back(TRY(read_file(item)));
    m.is_custom = TRY(TRY(rec.required("isCustom")).as_bool());
    // isMap is the only plain optional field of a mod. Absent, it stays false.
    if (auto n = rec.optional("isMap")) m.is_map = TRY(n->as_bool());
    m.installed_at = TRY(TRY(rec.required("installedAt")).as_string());
    return m;
}

Result<ModManifest> read_manifest(const Node& node) {
    static constexpr std::string_view fields[] = {"version", "mods", "ignoredFiles"};
    auto rec = TRY(Fields::read(node, "ModManifest", fields));
    ModManifest m;
    m.version = TRY(TRY(rec.required("version")).as_u32());
    for (const auto& item : TRY(list_of(TRY(rec.required("mods")))))
        m.mods.push_back(TRY(read_mod(item)));
    // An absent ignoredFiles leaves the list empty. to_json still writes it, as an empty array.
    if (auto n = rec.optional("ignoredFiles")) {
        for (const auto& item : TRY(list_of(*n)))
            m.ignored_files.push_back(TRY(item.as_string()));
    }
    return m;
}

// This is the inverse of nullable_u32: an empty optional becomes JSON null, so it reads back as
// empty.
Json nullable(const std::optional<std::uint32_t>& v) {
    if (!v) return nullptr;
    return *v;
}

} // namespace

Result<ModManifest> parse_mod_manifest(std::string text) {
    auto doc = TRY(json::Document::parse(std::move(text)));
    return read_manifest(doc->root());
}

// The value is dumped to text and parsed again, so an already-parsed argument gets the same strict
// reading rules as the file. If dump throws, its message becomes the failure.
Result<ModManifest> mod_manifest_from_json(const Json& value) {
    std::string text;
    try {
        text = value.dump();
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return parse_mod_manifest(std::move(text));
}

// dump(2) indents by two spaces. A throw during writing is turned into a failed Result instead of
// escaping.
Result<std::string> mod_manifest_to_text(const ModManifest& manifest) {
    try {
        return to_json(manifest).dump(2);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

Json to_json(const InstalledModFile& f) {
    return Json{{"filename", f.filename}, {"hash", f.hash}, {"type", f.type},
                {"enabled", f.enabled},   {"size", f.size}, {"modified", f.modified}};
}

Json to_json(const InstalledMod& m) {
    return Json{{"id", m.id},
                {"apiModId", nullable(m.api_mod_id)},
                {"name", m.name},
                {"author", m.author},
                {"installedVersion", m.installed_version},
                {"installedVersionId", nullable(m.installed_version_id)},
                {"enabled", m.enabled},
                {"loadOrder", m.load_order},
                {"files", to_json(m.files)},
                {"isCustom", m.is_custom},
                {"isMap", m.is_map},
                {"installedAt", m.installed_at}};
}

Json to_json(const ModManifest& m) {
    // The array is built even when it is empty, so every key is written.
    Json ignored = Json::array();
    for (const auto& name : m.ignored_files)
        ignored.push_back(name);
    return Json{{"version", m.version}, {"mods", to_json(m.mods)}, {"ignoredFiles", std::move(ignored)}};
}

Json to_json(const ExtractedFile& f) {
    return Json{{"filename", f.filename}, {"file_type", f.file_type}, {"size", f.size}};
}

Json to_json(const ScannedModFile& f) {
    return Json{{"filename", f.filename}, {"hash", f.hash}, {"size", f.size}};
}

} // namespace vh::mods
