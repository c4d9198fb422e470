#pragma once
// The tray's own small translation table (the page has its own tables).
#include <optional>
#include <string>
#include <string_view>

namespace vh::app {

// The six languages with texts, in table order.
inline constexpr std::string_view native_languages[] = {"de", "en", "es", "fr", "pt", "ru"};

// The language's text for a key, falling back through shorter "-" prefixes, then to English.
std::optional<std::string> lookup_translation(std::string_view language, std::string_view key);

// The native language chosen from the system locale at start-up: the first preferred
// locale's language part when it has texts of its own, else "en".
std::string choose_native_language_from_env();
// The preferred-locale list gathered from LANGUAGE, LC_ALL, LC_MESSAGES and LANG.
std::string first_preferred_locale_from_env();

} // namespace vh::app
