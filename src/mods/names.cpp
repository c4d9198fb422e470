/*
 * Implements the mods code's file-name rules: lower-casing through GLib for valid UTF-8 with ASCII
 * folding otherwise, splitting a name into stem and extension, and building and undoing load-order
 * names. Both builders split the name first, put the order into the stem and reattach the
 * extension. `strip_order_prefix` and `strip_order_suffix` undo the two forms on a bare stem.
 */
#include "mods/names.hpp"

#include <glib.h>

#include <algorithm>

#include "core/text.hpp"

namespace vh::mods {
namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), is_ascii_digit);
}

// The stem counts as resources-prefixed when it has at least 10 bytes and its first
// nine equal "resources" without regard to ASCII case.
bool resources_prefixed(std::string_view stem) {
    // "resources" is nine bytes, so at least one more byte must follow. A stem of exactly
    // "resources" does not count, while "Resources_ui" does.
    return stem.size() >= 10 && text::ascii_lower(stem.substr(0, 9)) == "resources";
}

} // namespace

std::string lower(std::string_view text) {
    // `g_utf8_strdown` needs valid UTF-8, so any other text is folded only in the ASCII range.
    if (!text::is_valid_utf8(text)) return text::ascii_lower(text);
    gchar* folded = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    // A null result from GLib gives an empty string; the GLib buffer is freed either way.
    std::string out = folded ? folded : "";
    g_free(folded);
    return out;
}

// Nothing is lower-cased here; callers pass an already lowered name and a lower-case suffix.
bool has_suffix(std::string_view lowered_name, std::string_view suffix) {
    return lowered_name.ends_with(suffix);
}

StemAndExtension split_name(std::string_view name) {
    std::string_view component = name;
    // Trailing slashes are dropped but a lone "/" is kept, so "a/b.qvz/" leaves the component
    // "b.qvz" while "/" ends up empty.
    while (component.size() > 1 && component.back() == '/')
        component.remove_suffix(1);
    if (auto slash = component.rfind('/'); slash != std::string_view::npos)
        component.remove_prefix(slash + 1);
    if (component.empty() || component == "." || component == "..") return {std::string(name), ""};

    auto dot = component.rfind('.');
    // A leading dot is not an extension: ".hidden" is all stem. "a." gives stem "a" and an empty
    // extension.
    if (dot == std::string_view::npos || dot == 0) return {std::string(component), ""};
    return {std::string(component.substr(0, dot)), std::string(component.substr(dot + 1))};
}

std::string file_type_of(std::string_view name) {
    auto lowered = lower(name);
    if (has_suffix(lowered, ".qvz")) return "qvz";
    if (has_suffix(lowered, ".xml")) return "xml";
    return "other";
}

std::string make_ordered_filename(std::string_view name, std::uint32_t load_order) {
    auto [stem, ext] = split_name(name);
    std::string order = std::to_string(load_order);
    std::string out;
    if (resources_prefixed(stem)) {
        // Only the prefix is written in lower case; the rest keeps its case. "Resources_ui.qvz" at
        // 3 gives "resources3-_ui.qvz".
        out = "resources" + order + "-" + stem.substr(9);
    } else {
        out = stem + "-" + order;
    }
    if (!ext.empty()) out += "." + ext;
    return out;
}

std::string make_ordered_filename_legacy(std::string_view name, std::uint32_t load_order) {
    auto [stem, ext] = split_name(name);
    std::string out = stem + "-" + std::to_string(load_order);
    if (!ext.empty()) out += "." + ext;
    return out;
}

std::string strip_order_prefix(std::string_view stem) {
    // Unlike `resources_prefixed`, this check is case-sensitive. "resources3-_ui" yields
    // "resources_ui", while "resources-ui" (no digits before the dash) stays unchanged.
    if (!stem.starts_with("resources")) return std::string(stem);
    auto rest = stem.substr(9);
    auto dash = rest.find('-');
    if (dash == std::string_view::npos || !all_digits(rest.substr(0, dash))) return std::string(stem);
    return "resources" + std::string(rest.substr(dash + 1));
}

std::string strip_order_suffix(std::string_view stem) {
    auto dash = stem.rfind('-');
    // The last dash is used, so "my-mod-12" gives "my-mod". "my-mod" and "mymod-" are unchanged,
    // because an empty digit run does not count.
    if (dash == std::string_view::npos || !all_digits(stem.substr(dash + 1))) return std::string(stem);
    return std::string(stem.substr(0, dash));
}

bool is_base_archive(std::string_view name) {
    // The whole name, lowered, is compared with "resources0.qvz", so a name with a folder part
    // never matches.
    return lower(name) == base_archive;
}

bool is_resources_file(std::string_view name) {
    auto lowered = lower(name);
    return lowered.size() >= 9 && lowered.starts_with("resources") && has_suffix(lowered, ".qvz");
}

} // namespace vh::mods
