/*
 * Tests the tray side of the app: choosing the tray language from the locale environment
 * variables, looking up tray texts with fallback to shorter tags and then English, and building
 * and rebuilding the tray menu. Commands go through the real command table with a fake host. That
 * host records menu rebuilds and emitted events in one journal, so tests can check which came
 * first. The tray's language, notification flag and play-item states are process-wide, so the
 * fixture resets them before and after every test through the same commands the app uses.
 */
#include "app/tray.hpp"

#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "app/commands.hpp"
#include "app/native_translations.hpp"
#include "support/fake_host.hpp"
#include "support/temp_dir.hpp"

namespace vh::app {
namespace {

// Each case sets all four variables, an unset one as nullptr, so nothing from the runner's own
// environment decides a case.
TEST(NativeLanguage, ChosenFromTheFirstPreferredLocale) {
    struct Case {
        const char* language; // LANGUAGE
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        std::string expected;
    };
    // Worked cases: "pt_BR.UTF-8" keeps what comes before "_", giving "pt", and "@" and "-" end
    // the language too ("fr_FR@euro", "es-MX"). "zh_CN", "C", "POSIX" and upper-case "DE_de" have
    // no native language and fall to "en". In LANGUAGE, "it:de" gives "en" rather than "de"
    // because the first entry decides even without a translation, while ":es" shows that an empty
    // first entry is passed over.
    const std::vector<Case> cases = {
        {nullptr, nullptr, nullptr, "pt_BR.UTF-8", "pt"},
        {nullptr, nullptr, nullptr, "zh_CN.UTF-8", "en"},
        {nullptr, nullptr, nullptr, "C", "en"},
        {nullptr, nullptr, nullptr, "C.UTF-8", "en"},
        {nullptr, nullptr, nullptr, "POSIX", "en"},
        {nullptr, nullptr, nullptr, "DE_de", "en"},
        {nullptr, nullptr, nullptr, "de_DE.UTF-8", "de"},
        {nullptr, nullptr, nullptr, "ru", "ru"},
        {nullptr, nullptr, nullptr, "fr_FR@euro", "fr"},
        {nullptr, nullptr, nullptr, "es-MX", "es"},
        {nullptr, nullptr, nullptr, nullptr, "en"},
        {"", "", "", "", "en"},
        // LANGUAGE comes first, and only its first entry counts.
        {"fr:de", nullptr, nullptr, "de_DE.UTF-8", "fr"},
        {"it:de", nullptr, nullptr, "de_DE.UTF-8", "en"},
        {"de_AT.UTF-8:fr", "ru_RU.UTF-8", nullptr, nullptr, "de"},
        {":es", nullptr, nullptr, "de_DE", "es"},
        {"", nullptr, nullptr, "de_DE", "de"},
        // Then LC_ALL, LC_MESSAGES and LANG; empty values are skipped.
        {nullptr, "ru_RU.UTF-8", "es_ES.UTF-8", "de_DE.UTF-8", "ru"},
        {nullptr, "", "es_ES.UTF-8", "de_DE.UTF-8", "es"},
        {"", "", "", "pt_PT", "pt"},
    };
    for (const auto& c : cases) {
        // All four guards live for one pass of the loop, so each case sees only its own values.
        test::ScopedEnv e1("LANGUAGE", c.language), e2("LC_ALL", c.lc_all), e3("LC_MESSAGES", c.lc_messages),
            e4("LANG", c.lang);
        // The failure message spells out every variable, "(unset)" for nullptr, since a case has
        // no other label.
        EXPECT_EQ(choose_native_language_from_env(), c.expected)
            << "LANGUAGE=" << (c.language ? c.language : "(unset)")
            << " LC_ALL=" << (c.lc_all ? c.lc_all : "(unset)")
            << " LC_MESSAGES=" << (c.lc_messages ? c.lc_messages : "(unset)")
            << " LANG=" << (c.lang ? c.lang : "(unset)");
    }
}

TEST(NativeTranslations, LookupFallsBackThroughShorterTagsThenEnglish) {
    struct Case {
        std::string language;
        std::string key;
        std::optional<std::string> text;
    };
    // Worked cases: "pt-BR" has no texts of its own and falls back to "pt" ("Jogar"), and "de-"
    // and "de--AT" still reach "de". "-de", "DE" and "pt_BR" get English, so the tag must start
    // with a known lower-case language, and here "_" is not a separator as it is in the
    // environment variables. A missing key gives nullopt in every language rather than an English
    // text.
    const std::vector<Case> cases = {
        {"pt-BR", "tray.play", "Jogar"},
        {"zh-Hant-TW", "tray.play", "Play"},
        {"it", "tray.quit", "Quit"},
        {"fr-CA", "tray.open", "Ouvrir"},
        {"fr", "tray.community_edition", "Édition Communautaire"},
        {"ru", "tray.legacy_client", "Устаревший клиент"},
        {"de-", "tray.settings", "Einstellungen"},
        {"de--AT", "tray.settings", "Einstellungen"},
        {"es-419-x", "tray.language", "Idioma"},
        {"-de", "tray.settings", "Settings"},
        {"DE", "tray.settings", "Settings"},
        {"pt_BR", "tray.play", "Play"},
        {"", "tray.notifications", "Notifications"},
        {"de", "tray.unknown", std::nullopt},
        {"en", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lookup_translation(c.language, c.key), c.text) << c.language << " " << c.key;
    }
}

TEST(NativeTranslations, EveryLanguageHasEveryKey) {
    const char* keys[] = {
        "tray.open",          "tray.play",     "tray.community_edition", "tray.beta_test_client",
        "tray.legacy_client", "tray.settings", "tray.language",          "tray.notifications",
        "tray.quit"};
    // Each language must have all nine keys, and every text except "tray.notifications" must
    // differ from the English one, so a key that silently falls back is caught; "en" itself is
    // exempt because it is the reference.
    for (auto lang : native_languages) {
        for (auto key : keys) {
            auto text = lookup_translation(lang, key);
            // ASSERT ends the test at the first missing key, so *text below never reads an empty
            // optional.
            ASSERT_TRUE(text) << lang << " " << key;
            if (lang != "en" && std::string_view(key) != "tray.notifications") {
                EXPECT_NE(*text, *lookup_translation("en", key))
                    << lang << " " << key << " fell back to English";
            }
        }
    }
}

// Records menu rebuilds and events in one journal, to check their order.
class JournalHost : public test::FakeHost {
  public:
    // One list for both kinds of record, so their relative order can be compared; SetUp clears it
    // after its resets.
    std::vector<std::string> journal;
    // Records the first item's text, the Open item, whose translation shows which language the
    // rebuild used, e.g. "menu Öffnen" for German; at(0) throws on an empty menu instead of
    // reading past it.
    void set_tray_menu(const TrayMenu& menu) override {
        FakeHost::set_tray_menu(menu);
        journal.push_back("menu " + menu.items.at(0).text);
    }
    // The payload is dumped as compact JSON, so a string shows quoted (tray-language-changed "de")
    // and a bool as true or false.
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        FakeHost::emit(event, payload);
        journal.push_back(std::string(event) + " " + payload.dump());
    }
};

class TrayTest : public ::testing::Test {
  protected:
    JournalHost host;
    State state;
    // A fresh table per test, built the same way the app builds the table it dispatches through.
    CommandTable table = make_command_table();

    // The tray's settings are process-wide: start every test from the start-up values.
    void SetUp() override {
        call("set_locale", {{"locale", "en"}});
        call("set_tray_notifications_label", {{"enabled", true}});
        for (auto p : {"latest", "beta", "legacy"})
            call("set_tray_play_enabled", {{"profile", p}, {"enabled", false}});
        // Drops the rebuilds these resets caused, so each test's journal starts empty.
        host.journal.clear();
    }
    // Resetting after the test as well leaves the process-wide settings at start-up values for
    // whatever runs next.
    void TearDown() override { SetUp(); }

    // The answer is captured from the callback, so dispatch must call it before returning, or
    // answer stays empty and the expectation fails. On failure the command name is reported and a
    // null Json is returned so the test can carry on.
    Json call(const std::string& name, const Json& args) {
        std::optional<Result<Json>> answer;
        table.dispatch(name, args, CommandContext{host, state},
                       [&](Result<Json> r) { answer = std::move(r); });
        EXPECT_TRUE(answer && *answer) << name;
        return answer && *answer ? **answer : Json();
    }

    // "id:text:enabled:checked" for every item, in menu order; "[text" opens a submenu, "]" closes it.
    static std::vector<std::string> flatten(const TrayMenu& menu) {
        std::vector<std::string> out;
        // std::function is needed because the lambda calls itself for submenus; an item whose
        // checked is empty gets no suffix, so it is told apart from an unchecked one.
        std::function<void(const std::vector<TrayItem>&)> walk = [&](const std::vector<TrayItem>& items) {
            for (const auto& i : items) {
                switch (i.kind) {
                case TrayItem::Kind::Separator:
                    out.push_back("---");
                    break;
                case TrayItem::Kind::Submenu:
                    out.push_back("[" + i.text);
                    walk(i.children);
                    out.push_back("]");
                    break;
                case TrayItem::Kind::Item:
                    out.push_back(i.id + ":" + i.text + ":" + (i.enabled ? "on" : "off") +
                                  (i.checked ? (*i.checked ? ":checked" : ":unchecked") : ""));
                    break;
                }
            }
        };
        walk(menu.items);
        return out;
    }

    // Every language item must carry a check state; the checked ids come back in this fixed order,
    // so a test compares them with a list like {"lang_pt"}.
    static std::vector<std::string> checked_languages(const TrayMenu& menu) {
        std::vector<std::string> out;
        for (const char* id : {"lang_en", "lang_es", "lang_de", "lang_fr", "lang_pt", "lang_ru"}) {
            const auto* item = menu.find(id);
            EXPECT_TRUE(item && item->checked.has_value()) << id;
            if (item && item->checked.value_or(false)) out.push_back(id);
        }
        return out;
    }
};

// Built directly, without the host: the play items start disabled, English is the only checked
// language and Notifications is checked.
TEST_F(TrayTest, StartUpMenuInEnglish) {
    EXPECT_EQ(flatten(build_tray_menu("en", true)), (std::vector<std::string>{
                                                        "show:Open:on",
                                                        "[Play",
                                                        "play_stable:Community Edition:off",
                                                        "play_nightly:Beta Test Client:off",
                                                        "play_legacy:Legacy Client:off",
                                                        "]",
                                                        "---",
                                                        "[Settings",
                                                        "[Language",
                                                        "lang_en:English:on:checked",
                                                        "lang_es:Español:on:unchecked",
                                                        "lang_de:Deutsch:on:unchecked",
                                                        "lang_fr:Français:on:unchecked",
                                                        "lang_pt:Português:on:unchecked",
                                                        "lang_ru:Русский:on:unchecked",
                                                        "]",
                                                        "notifications:Notifications:on:checked",
                                                        "]",
                                                        "---",
                                                        "quit:Quit:on",
                                                    }));
}

TEST_F(TrayTest, SetLocaleRebuildsTheMenuInThatLanguage) {
    struct Case {
        std::string locale;
        std::vector<std::string> texts; // open, play, stable, settings, quit
        std::vector<std::string> checked;
    };
    // "fr-CA" rebuilds in French through the fallback but checks no language item, because only an
    // exact id is checked; "it" and "" fall back to English with nothing checked.
    // native_language() returns the locale exactly as given, not the language it resolved to.
    const std::vector<Case> cases = {
        {"fr", {"Ouvrir", "Jouer", "Édition Communautaire", "Paramètres", "Quitter"}, {"lang_fr"}},
        {"fr-CA", {"Ouvrir", "Jouer", "Édition Communautaire", "Paramètres", "Quitter"}, {}},
        {"it", {"Open", "Play", "Community Edition", "Settings", "Quit"}, {}},
        {"ru", {"Открыть", "Играть", "Общественная версия", "Настройки", "Выход"}, {"lang_ru"}},
        {"", {"Open", "Play", "Community Edition", "Settings", "Quit"}, {}},
        {"en", {"Open", "Play", "Community Edition", "Settings", "Quit"}, {"lang_en"}},
    };
    for (const auto& c : cases) {
        int builds = host.menu_builds();
        // set_locale answers null and rebuilds the menu exactly once per call.
        EXPECT_EQ(call("set_locale", {{"locale", c.locale}}), nullptr);
        EXPECT_EQ(host.menu_builds(), builds + 1) << c.locale;
        EXPECT_EQ(native_language(), c.locale);
        auto menu = host.menu();
        // items[2] is a separator, so items[0] is Open, items[1] the Play submenu and items[3]
        // Settings.
        std::vector<std::string> texts = {menu.items[0].text, menu.items[1].text,
                                          menu.find("play_stable")->text, menu.items[3].text,
                                          menu.find("quit")->text};
        EXPECT_EQ(texts, c.texts) << c.locale;
        EXPECT_EQ(checked_languages(menu), c.checked) << c.locale;
    }
    // A language set by command is not announced; only the tray's own language items emit an
    // event.
    EXPECT_TRUE(host.events().empty()) << "set_locale sends no event";
}

// For each choice the journal shows the rebuild in the new language before tray-language-changed,
// and only the last choice stays checked.
TEST_F(TrayTest, LanguageItemsRebuildThenAnnounce) {
    on_tray_item_chosen(host, "lang_de");
    on_tray_item_chosen(host, "lang_pt");
    EXPECT_EQ(host.journal, (std::vector<std::string>{"menu Öffnen", "tray-language-changed \"de\"",
                                                      "menu Abrir", "tray-language-changed \"pt\""}));
    EXPECT_EQ(native_language(), "pt");
    EXPECT_EQ(checked_languages(host.menu()), std::vector<std::string>{"lang_pt"});
}

// Starting from enabled (SetUp), each choice flips the flag, rebuilds with the check mark
// following, then emits notifications-toggled with the new value.
TEST_F(TrayTest, NotificationsItemTogglesAndTheCheckMarkFollows) {
    on_tray_item_chosen(host, "notifications");
    EXPECT_FALSE(notifications_enabled());
    EXPECT_EQ(host.menu().find("notifications")->checked, false);
    on_tray_item_chosen(host, "notifications");
    EXPECT_TRUE(notifications_enabled());
    EXPECT_EQ(host.menu().find("notifications")->checked, true);
    EXPECT_EQ(host.journal, (std::vector<std::string>{"menu Open", "notifications-toggled false", "menu Open",
                                                      "notifications-toggled true"}));
}

// The command sets the flag and rebuilds once but, unlike the tray item, emits nothing.
TEST_F(TrayTest, NotificationsLabelCommandRebuildsWithoutAnEvent) {
    EXPECT_EQ(call("set_tray_notifications_label", {{"enabled", false}}), nullptr);
    EXPECT_FALSE(notifications_enabled());
    EXPECT_EQ(host.menu().find("notifications")->checked, false);
    EXPECT_EQ(host.journal, std::vector<std::string>{"menu Open"});
}

TEST_F(TrayTest, OtherItemsAndTheIcon) {
    struct Case {
        std::string id;
        std::vector<std::string> journal;
        int shows;
    };
    // play_stable maps to profile "latest", play_nightly to "beta" and play_legacy to "legacy".
    // Ids match exactly, so "Show", "play_beta", "" and an unknown id do nothing. "show" emits
    // nothing and calls the host's show once.
    const std::vector<Case> cases = {
        {"play_stable", {"tray-play \"latest\""}, 0},
        {"play_nightly", {"tray-play \"beta\""}, 0},
        {"play_legacy", {"tray-play \"legacy\""}, 0},
        {"show", {}, 1},
        {"unknown", {}, 0},
        {"", {}, 0},
        {"Show", {}, 0},
        {"play_beta", {}, 0},
    };
    for (const auto& c : cases) {
        host.journal.clear();
        // Shows are compared as a difference, since earlier cases may already have called show.
        int shows = host.show_calls();
        on_tray_item_chosen(host, c.id);
        EXPECT_EQ(host.journal, c.journal) << c.id;
        EXPECT_EQ(host.show_calls() - shows, c.shows) << c.id;
    }
    int shows = host.show_calls();
    // A click on the icon makes the same single show call as the show item.
    on_tray_icon_clicked(host);
    EXPECT_EQ(host.show_calls(), shows + 1);
    // The fake host's quit throws QuitCalled instead of ending the process, so quit is tried last,
    // a normal return counts as failure, and the status must be 0.
    try {
        on_tray_item_chosen(host, "quit");
        FAIL() << "quit returned";
    } catch (const test::FakeHost::QuitCalled& q) {
        EXPECT_EQ(q.status, 0);
    }
}

TEST_F(TrayTest, PlayItemsStartDisabledAndFollowTheCommand) {
    auto menu = build_tray_menu();
    for (auto id : {"play_stable", "play_nightly", "play_legacy"})
        EXPECT_FALSE(menu.find(id)->enabled) << id;

    struct Case {
        std::string profile;
        bool enabled;
        std::vector<std::pair<std::string, bool>> calls;
    };
    // "stable" and "latest" both reach play_stable, and "nightly" and "beta" reach play_nightly.
    // Names match exactly: "Latest", "stable ", "" and an item id are answered with null but
    // change nothing. A change is one enable call on the host, without a rebuild or an event.
    const std::vector<Case> cases = {
        {"stable", true, {{"play_stable", true}}},
        {"latest", false, {{"play_stable", false}}},
        {"latest", true, {{"play_stable", true}}},
        {"nightly", true, {{"play_nightly", true}}},
        {"beta", false, {{"play_nightly", false}}},
        {"legacy", true, {{"play_legacy", true}}},
        {"Latest", true, {}},
        {"", true, {}},
        {"stable ", true, {}},
        {"play_stable", true, {}},
    };
    for (const auto& c : cases) {
        auto before = host.enabled_calls();
        int builds = host.menu_builds();
        EXPECT_EQ(call("set_tray_play_enabled", {{"profile", c.profile}, {"enabled", c.enabled}}), nullptr);
        auto after = host.enabled_calls();
        // Only the calls this case added are compared, by slicing past the count taken before it.
        EXPECT_EQ(std::vector(after.begin() + static_cast<long>(before.size()), after.end()), c.calls)
            << c.profile;
        EXPECT_EQ(host.menu_builds(), builds) << "the menu is not rebuilt";
    }
    EXPECT_TRUE(host.events().empty());
}

// Each rebuild path (set_locale, the notifications item, a language item, the label command) keeps
// the play items' state. Worked: stable and legacy on give {true, false, true}; then latest off
// and nightly on give {false, true, true}, read after the label command's rebuild.
TEST_F(TrayTest, RebuildsKeepThePlayItemsEnabledState) {
    call("set_tray_play_enabled", {{"profile", "stable"}, {"enabled", true}});
    call("set_tray_play_enabled", {{"profile", "legacy"}, {"enabled", true}});
    auto enabled = [&] {
        auto menu = host.menu();
        return std::vector<bool>{menu.find("play_stable")->enabled, menu.find("play_nightly")->enabled,
                                 menu.find("play_legacy")->enabled};
    };
    call("set_locale", {{"locale", "de"}});
    EXPECT_EQ(enabled(), (std::vector<bool>{true, false, true}));
    on_tray_item_chosen(host, "notifications");
    EXPECT_EQ(enabled(), (std::vector<bool>{true, false, true}));
    on_tray_item_chosen(host, "lang_es");
    EXPECT_EQ(enabled(), (std::vector<bool>{true, false, true}));
    call("set_tray_play_enabled", {{"profile", "latest"}, {"enabled", false}});
    call("set_tray_play_enabled", {{"profile", "nightly"}, {"enabled", true}});
    call("set_tray_notifications_label", {{"enabled", true}});
    EXPECT_EQ(enabled(), (std::vector<bool>{false, true, true}));
}

// The title and body reach the host unchanged, non-ASCII included, and the command answers null;
// get_os answers "linux" here.
TEST_F(TrayTest, ShowNotificationAndGetOs) {
    EXPECT_EQ(call("show_notification", {{"title", "Done"}, {"body", "Installed ✓"}}), nullptr);
    EXPECT_EQ(host.notifications(),
              (std::vector<std::pair<std::string, std::string>>{{"Done", "Installed ✓"}}));
    EXPECT_EQ(call("get_os", Json::object()), "linux");
}

} // namespace
} // namespace vh::app
