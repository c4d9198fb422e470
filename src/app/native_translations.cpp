/*
 * Holds the tray menu's texts for six languages and picks a language from the POSIX locale
 * environment. The table is built once on first use from a key list and one row per language, with
 * each row's texts in key order. lookup_translation reads it, falling back through shorter
 * language tags and then to English. choose_native_language_from_env reduces the environment's
 * first preferred locale to a bare language code and keeps it only if that language has texts.
 */
#include "app/native_translations.hpp"

#include <array>
#include <cstdlib>
#include <map>
#include <string>

namespace vh::app {
namespace {

using Table = std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>;

const Table& table() {
    // Built once as a function-local static, which C++ initialises thread-safely; the i-th text of
    // every row belongs to the i-th key, so a new key needs a text at the same position in each
    // row.
    static const Table t = [] {
        static constexpr std::array<std::string_view, 9> keys = {
            "tray.open", "tray.play", "tray.community_edition", "tray.beta_test_client", "tray.legacy_client",
            "tray.settings", "tray.language", "tray.notifications", "tray.quit"};
        struct Row {
            std::string_view lang;
            std::array<std::string_view, 9> texts;
        };
        static constexpr Row rows[] = {
            {"en", {"Open", "Play", "Community Edition", "Beta Test Client", "Legacy Client", "Settings", "Language",
                    "Notifications", "Quit"}},
            {"de", {"Öffnen", "Spielen", "Gemeinschaftsausgabe", "Beta-Testclient", "Alter Client", "Einstellungen",
                    "Sprache", "Benachrichtigungen", "Beenden"}},
            {"es", {"Abrir", "Jugar", "Edición Comunitaria", "Cliente de Prueba Beta", "Cliente Legado",
                    "Configuración", "Idioma", "Notificaciones", "Salir"}},
            {"fr", {"Ouvrir", "Jouer", "Édition Communautaire", "Client de test bêta", "Client hérité", "Paramètres",
                    "Langue", "Notifications", "Quitter"}},
            {"pt", {"Abrir", "Jogar", "Edição da Comunidade", "Cliente de Teste Beta", "Cliente Legado",
                    "Configurações", "Idioma", "Notificações", "Sair"}},
            {"ru", {"Открыть", "Играть", "Общественная версия", "Бета-тест клиент", "Устаревший клиент", "Настройки",
                    "Язык", "Уведомления", "Выход"}},
        };
        Table out;
        for (const auto& row : rows) {
            auto& lang = out[std::string(row.lang)];
            for (std::size_t i = 0; i < keys.size(); ++i) lang[std::string(keys[i])] = std::string(row.texts[i]);
        }
        return out;
    }();
    return t;
}

// std::less<> lets both lookups take a string_view without building a std::string; an unknown
// language or key gives nullopt.
std::optional<std::string> find(std::string_view language, std::string_view key) {
    auto lang = table().find(language);
    if (lang == table().end()) return std::nullopt;
    auto text = lang->second.find(key);
    if (text == lang->second.end()) return std::nullopt;
    return text->second;
}

// "pt_BR.UTF-8@euro" -> "pt-BR"
std::string posix_to_bcp47(std::string_view locale) {
    // Everything from the first '.' (codeset) or '@' (modifier) onward is dropped.
    auto cut = locale.find_first_of(".@");
    if (cut != std::string_view::npos) locale = locale.substr(0, cut);
    std::string out(locale);
    for (auto& c : out) {
        if (c == '_') c = '-';
    }
    return out;
}

} // namespace

// Example: "pt-BR" misses, is cut to "pt" and found; "xx-YY" is cut to "xx", misses, and falls to
// English.
std::optional<std::string> lookup_translation(std::string_view language, std::string_view key) {
    std::string lang(language);
    if (auto t = find(lang, key)) return t;
    while (true) {
        auto dash = lang.rfind('-');
        if (dash == std::string::npos) break;
        lang.resize(dash);
        while (!lang.empty() && lang.back() == '-') lang.pop_back();
        if (lang.empty()) break;
        if (auto t = find(lang, key)) return t;
    }
    // nullopt only when the key has no English text either.
    return find("en", key);
}

std::string first_preferred_locale_from_env() {
    auto get = [](const char* name) -> std::string_view {
        const char* v = std::getenv(name);
        return v ? v : "";
    };
    // LANGUAGE is a colon-separated list; its first usable entry comes first.
    std::string_view language = get("LANGUAGE");
    // Empty entries are skipped, so "::de_DE:fr" yields "de-DE".
    while (!language.empty()) {
        auto colon = language.find(':');
        auto entry = language.substr(0, colon);
        if (!entry.empty()) return posix_to_bcp47(entry);
        if (colon == std::string_view::npos) break;
        language.remove_prefix(colon + 1);
    }
    // Without a usable LANGUAGE entry, the first non-empty of these wins, in this order; "" when
    // none is set.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto v = get(var);
        if (!v.empty()) return posix_to_bcp47(v);
    }
    return "";
}

std::string choose_native_language_from_env() {
    std::string locale = first_preferred_locale_from_env();
    if (locale.empty()) locale = "en";
    // Only the language part counts: "de-AT" becomes "de", while a locale such as "C" matches no
    // entry and gives "en".
    auto cut = locale.find_first_of("_-");
    if (cut != std::string::npos) locale.resize(cut);
    for (auto lang : native_languages) {
        if (locale == lang) return locale;
    }
    return "en";
}

} // namespace vh::app
