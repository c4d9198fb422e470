/*
 * Parses the text of /proc files into the start-up figures and reads those files whole. Each
 * parser walks a string_view with next_field, which cuts one field at spaces or tabs, and converts
 * it with number, which takes a field only when from_chars uses every byte of it. Any field that
 * is missing or malformed makes the parser answer nothing rather than part of a result.
 */
#include "core/procfs.hpp"

#include <charconv>
#include <string>

#include "core/fs.hpp"

namespace vh::procfs {
namespace {

// The next field separated by spaces or tabs, or nothing at the end of the text.
std::optional<std::string_view> next_field(std::string_view& rest) {
    auto start = rest.find_first_not_of(" \t");
    // A rest of only blanks, or an empty one, is the end of the text: the caller sees it cut
    // short.
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    auto end = rest.find_first_of(" \t\n");
    auto field = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return field;
}

template <class T> std::optional<T> number(std::string_view text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A trailing byte fails the field, so "12kB" or an empty field answers nothing rather than 12
    // or 0.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

std::optional<Stat> parse_stat(std::string_view text) {
    // In "7 (a) b) S 3 ...", counting after the last ")" makes "S" field 3 and "3" the parent.
    auto close = text.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(close + 1);
    Stat out;
    // Field 3 is the state, 4 the parent, 22 the start time.
    for (int field = 3; field <= 22; ++field) {
        auto value = next_field(rest);
        if (!value) return std::nullopt;
        if (field == 4) {
            auto ppid = number<int>(*value);
            if (!ppid) return std::nullopt;
            out.parent_pid = *ppid;
        } else if (field == 22) {
            auto start = number<std::uint64_t>(*value);
            if (!start) return std::nullopt;
            out.start_ticks = *start;
        }
    }
    return out;
}

std::optional<std::uint64_t> parse_status_kb(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // end + 1 steps over the newline; a last line without one empties the text and ends the
        // loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        auto value = next_field(line);
        return value ? number<std::uint64_t>(*value) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<double> parse_uptime(std::string_view text) {
    auto value = next_field(text);
    return value ? number<double>(*value) : std::nullopt;
}

std::optional<std::string> read(std::string_view path) {
    auto text = fs::read_file("/proc/" + std::string(path));
    if (!text) return std::nullopt;
    return std::move(*text);
}

} // namespace vh::procfs
