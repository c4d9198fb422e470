#pragma once
// File-name rules of the mods code: lower-casing, stems and extensions, file types
// and the load-order names under which game archives are copied into the game.
#include <cstdint>
#include <string>
#include <string_view>

namespace vh::mods {

// Full Unicode lower-case mapping of UTF-8 text (ASCII folding for anything else).
std::string lower(std::string_view text);

// The lower-cased name ends in the suffix (".qvz", ".xml").
bool has_suffix(std::string_view lowered_name, std::string_view suffix);

struct StemAndExtension {
    std::string stem;
    std::string extension; // "" when there is none
};
// The text after the last dot of the name's last component is its extension, unless
// that dot is the component's first character; a trailing dot gives no extension.
// A name without a last component (empty, "..") is its own stem.
StemAndExtension split_name(std::string_view name);

// "qvz", "xml" or "other" by the lower-cased name's ending.
std::string file_type_of(std::string_view name);

// Game archives keep their place in the load order in their names:
// resources_ui.qvz at 3 becomes resources3-_ui.qvz, mymod.qvz becomes mymod-3.qvz.
std::string make_ordered_filename(std::string_view name, std::uint32_t load_order);
// The older form, stem-order.ext for every stem; only looked for, never made.
std::string make_ordered_filename_legacy(std::string_view name, std::uint32_t load_order);
// "resources12-ui" -> "resourcesui"; anything else unchanged.
std::string strip_order_prefix(std::string_view stem);
// "mymod-12" -> "mymod"; anything else unchanged.
std::string strip_order_suffix(std::string_view stem);

// The base archive of the game, never a mod file: no mod operation removes,
// replaces or moves it.
inline constexpr std::string_view base_archive = "resources0.qvz";
// The name, lower-cased, is the base archive's.
bool is_base_archive(std::string_view name);
// Lower-cased name of at least 9 bytes that begins with "resources" and ends with ".qvz".
bool is_resources_file(std::string_view name);

} // namespace vh::mods
