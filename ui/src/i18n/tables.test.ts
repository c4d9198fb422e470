import i18next, { type i18n as I18n } from "i18next";
import LanguageDetector from "i18next-browser-languagedetector";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n, { followLanguageInDocument, i18nOptions, languages, namespaces } from "./index";
import { resources } from "./resources";
import { englishOnlyKeys } from "./schema";

type Table = Record<string, string>;
type Tables = Record<string, Table>;

const tablesOf = (lang: string): Tables => (resources as unknown as Record<string, Tables>)[lang];
const en = tablesOf("en");
const translated = languages.filter((lang) => lang !== "en");
const englishOnly: readonly string[] = englishOnlyKeys.launch;

const placeholders = (text: string) => [...text.matchAll(/\{\{\s*(\w+)\s*\}\}/g)].map((m) => m[1]).sort();
const tags = (text: string) => (text.match(/<\/?[a-z]+>/g) ?? []).sort();

// Words that the other languages legitimately write as English does: loanwords
// their launchers and games use unchanged (OK, Mod, Mods, Downloads, Launcher,
// Ping) and words spelled the same in that language (German/French Version,
// French Type, Spanish Error and Color, German Ring and Gold, German/French
// Rune, Mana, Spanish Armadillo). A translation may equal its English text only
// when every word of it is on this list.
const SAME_AS_ENGLISH = new Set([
  "OK", "Mod", "Mods", "Downloads", "Launcher", "Ping",
  "Version", "Type", "Error", "Color", "Ring", "Rune", "Mana", "Gold", "Armadillo",
]);

// The words of a text that a translator has to deal with: placeholders, markup
// and the product name are the same in every language.
const ownWords = (text: string) =>
  text
    .replace(/\{\{\s*\w+\s*\}\}/g, " ")
    .replace(/<\/?[a-z]+>/g, " ")
    .replace(/Vornhold 2/g, " ")
    .match(/\p{L}+/gu) ?? [];

describe("translation tables", () => {
  it("English has the eight namespaces in order with their key counts", () => {
    expect(Object.keys(en)).toEqual([...namespaces]);
    const counts = Object.fromEntries(namespaces.map((ns) => [ns, Object.keys(en[ns]).length]));
    expect(counts).toEqual({
      common: 83, launch: 130, sidebar: 20, dialogs: 153, settings: 14, mods: 100, news: 1, account: 80,
    });
    expect(Object.values(counts).reduce((a, b) => a + b, 0)).toBe(581);
  });

  it("English carries the known placeholders and markup", () => {
    const texts = namespaces.flatMap((ns) => Object.entries(en[ns]).map(([key, text]) => ({ ns, key, text })));
    expect(texts.filter((t) => placeholders(t.text).length > 0)).toHaveLength(89);
    expect([...new Set(texts.flatMap((t) => placeholders(t.text)))].sort()).toEqual(
      [
        "amount", "appName", "author", "count", "currentExp", "date", "distance", "email", "error",
        "existingModName", "fileCount", "filename", "folder", "id", "installed", "latest", "left", "level", "max",
        "maxExp", "modName", "name", "num", "page", "passive", "path", "pct", "percent", "playName",
        "reason", "slots", "total", "totalPages", "value", "version",
      ].sort(),
    );
    expect(texts.filter((t) => tags(t.text).length > 0).map((t) => `${t.ns}.${t.key}`)).toEqual([
      "dialogs.remove_mod_confirm",
      "dialogs.confirm_uninstall_body",
      "dialogs.already_installed_body",
      "dialogs.modified_files_body",
      "dialogs.modified_files_body_one",
      "dialogs.account_created",
      "dialogs.edit_filename",
    ]);
    for (const key of englishOnly) expect(en.launch[key]).toBeTruthy();
  });

  it.each(translated)("%s has English's keys in English's order, less the English-only ones", (lang) => {
    const tables = tablesOf(lang);
    expect(Object.keys(tables)).toEqual([...namespaces]);
    for (const ns of namespaces) {
      const expected = Object.keys(en[ns]).filter((key) => !(ns === "launch" && englishOnly.includes(key)));
      expect(Object.keys(tables[ns]), `${lang}.${ns}`).toEqual(expected);
    }
    expect(Object.keys(tables.launch)).toHaveLength(127);
    expect(namespaces.reduce((sum, ns) => sum + Object.keys(tables[ns]).length, 0)).toBe(578);
  });

  it.each(translated)("%s keeps the placeholders and markup of every English text", (lang) => {
    const tables = tablesOf(lang);
    for (const ns of namespaces) {
      for (const [key, text] of Object.entries(tables[ns])) {
        expect(text.trim(), `${lang}.${ns}.${key} is empty`).not.toBe("");
        expect(placeholders(text), `${lang}.${ns}.${key}`).toEqual(placeholders(en[ns][key]));
        expect(tags(text), `${lang}.${ns}.${key}`).toEqual(tags(en[ns][key]));
      }
    }
  });

  it("no translation copies English except for words that are the same", () => {
    const copies: string[] = [];
    const allowedWordsUsed = new Set<string>();
    for (const lang of translated) {
      for (const ns of namespaces) {
        for (const [key, text] of Object.entries(tablesOf(lang)[ns])) {
          const words = ownWords(en[ns][key]);
          if (text !== en[ns][key] || words.length === 0) continue;
          if (words.every((w) => SAME_AS_ENGLISH.has(w))) words.forEach((w) => allowedWordsUsed.add(w));
          else copies.push(`${lang}.${ns}.${key}: ${text}`);
        }
      }
    }
    expect(copies).toEqual([]);
    // Keeps the list honest: every allowed word is needed by some table.
    expect([...allowedWordsUsed].sort()).toEqual([...SAME_AS_ENGLISH].sort());
  });

  it("the update tooltip of the sidebar has two lines in every language", () => {
    expect(en.sidebar.update_available).toBe("Update available: {{version}}\nClick to update");
    for (const lang of translated) expect(tablesOf(lang).sidebar.update_available.split("\n")).toHaveLength(2);
  });

  it("a notice's sentence over a list of files ends with a colon in every language; what to do ends a sentence", () => {
    const dialogs = (lang: string) => tablesOf(lang).dialogs as Record<string, string>;
    const leads = Object.keys(en.dialogs).filter((key) => key.endsWith("_list") || /^game_files_(?!.*_(hint|title)$)/.test(key));
    const hints = Object.keys(en.dialogs).filter((key) => /^(game_files|patch|repair|uninstall)_.*_hint$/.test(key));
    expect(leads.length).toBeGreaterThanOrEqual(15);
    expect(hints.length).toBeGreaterThanOrEqual(13);
    for (const lang of languages) {
      for (const key of leads) expect(dialogs(lang)[key], `${lang}.${key}`).toMatch(/:$/);
      for (const key of hints) expect(dialogs(lang)[key], `${lang}.${key}`).toMatch(/\.$/);
      expect(dialogs(lang).notice_more, lang).toContain("{{count}}");
    }
  });
});

describe("choosing the language at start", () => {
  const browser = (preferred: string[]) => {
    vi.spyOn(window.navigator, "languages", "get").mockReturnValue(preferred);
    vi.spyOn(window.navigator, "language", "get").mockReturnValue(preferred[0]);
  };
  const start = (): I18n => {
    const instance = i18next.createInstance().use(LanguageDetector);
    void instance.init(i18nOptions());
    return instance;
  };

  beforeEach(() => localStorage.clear());
  afterEach(() => {
    vi.restoreAllMocks();
    localStorage.clear();
  });

  it.each([
    { stored: null, preferred: ["pt-BR"], expected: "pt" },
    { stored: null, preferred: ["de-AT", "en-US"], expected: "de" },
    { stored: null, preferred: ["pt-BR", "de"], expected: "de" },
    { stored: null, preferred: ["it-IT", "ja"], expected: "en" },
    { stored: "ru", preferred: ["fr", "en"], expected: "ru" },
    { stored: "it", preferred: ["es-MX"], expected: "es" },
    { stored: "it", preferred: ["it-IT"], expected: "en" },
  ])("stored $stored, browser $preferred: $expected", ({ stored, preferred, expected }) => {
    if (stored) localStorage.setItem("i18nextLng", stored);
    browser(preferred);
    const instance = start();
    expect(instance.language).toBe(expected);
    expect(localStorage.getItem("i18nextLng")).toBe(expected);
  });

  it("a Brazilian Portuguese browser gets the Portuguese texts", () => {
    browser(["pt-BR"]);
    const instance = start();
    expect(instance.t("play", { ns: "launch" })).toBe("Jogar");
    expect(instance.t("loading")).toBe("Carregando...");
  });
});

describe("looking texts up", () => {
  afterEach(async () => {
    await i18n.changeLanguage("en");
  });

  it("uses the default namespace unless one is named", () => {
    expect(i18n.t("loading")).toBe("Loading...");
    expect(i18n.t("news")).toBe("NEWS");
    expect(i18n.t("news", { ns: "launch" })).toBe("News");
    expect(i18n.t("by_author", { ns: "mods", author: "Ann" })).toBe("by Ann");
    expect(i18n.t("by_author", { ns: "news", author: "Ann" })).toBe("by: Ann");
  });

  it("shows the server browser's English-only texts in English in another language", async () => {
    await i18n.changeLanguage("de");
    expect(i18n.t("servers_connect", { ns: "launch" })).toBe("Connect to Server");
    expect(i18n.t("servers_connect_login", { ns: "launch" })).toBe("Sign in to connect");
    expect(i18n.t("servers_auth_warning", { ns: "launch" })).toBe(
      "Master server authentication failed. You may not be able to join authenticated servers.",
    );
    expect(i18n.t("servers", { ns: "launch" })).toBe("Server");
  });

  it.each(["no_such_key", "5%", "custom-channel", "launch:play", "x:y", "common.loading"])("answers the unknown key %j itself", (key) => {
    expect(i18n.t(key)).toBe(key);
    expect(i18n.t(key, { ns: "account" })).toBe(key);
  });

  it.each(["en", "de", "ru"])("never picks another key for a count (%s)", async (lang) => {
    await i18n.changeLanguage(lang);
    const tables = tablesOf(lang);
    for (const count of [0, 1, 2, 5, 21]) {
      expect(i18n.t("files_repaired", { count })).toBe(tables.common.files_repaired.replace("{{count}}", String(count)));
      expect(i18n.t("modified_files_body", { ns: "dialogs", count, modName: "M" })).toBe(
        tables.dialogs.modified_files_body.replace("{{modName}}", "M"),
      );
      expect(i18n.t("delete_files_checkbox", { ns: "dialogs", count, fileCount: count })).toBe(
        tables.dialogs.delete_files_checkbox.replace("{{fileCount}}", String(count)),
      );
    }
    expect(i18n.t("delete_files_checkbox", { ns: "dialogs", count: 1, fileCount: 1 })).not.toBe(
      i18n.t("delete_files_checkbox_one", { ns: "dialogs", fileCount: 1 }),
    );
  });

  it("inserts values as they are and leaves absent placeholders in place", () => {
    expect(i18n.t("remove_mod_confirm", { ns: "dialogs", modName: "<i>&Co</i>" })).toBe(
      "Are you sure you want to remove <strong><i>&Co</i></strong>?",
    );
    expect(i18n.t("ban_reason", { ns: "dialogs" })).toBe("Reason: {{reason}}");
    expect(i18n.t("ban_reason", { ns: "dialogs", reason: undefined })).toBe("Reason: ");
    expect(i18n.t("points_left", { ns: "account", left: 4, max: 15 })).toBe("Points left: 4 / 15");
  });

  it("switching the language stores it and tells listeners", async () => {
    const changed = vi.fn();
    i18n.on("languageChanged", changed);
    try {
      await i18n.changeLanguage("fr");
      expect(localStorage.getItem("i18nextLng")).toBe("fr");
      expect(changed).toHaveBeenCalledWith("fr");
      expect(i18n.t("play", { ns: "launch" })).toBe("Jouer");
    } finally {
      i18n.off("languageChanged", changed);
    }
  });
});

describe("the page's language attribute", () => {
  afterEach(async () => {
    await i18n.changeLanguage("en");
  });

  it("follows the interface language from the start", async () => {
    expect(document.documentElement.lang).toBe(i18n.resolvedLanguage);
    await i18n.changeLanguage("ru");
    expect(document.documentElement.lang).toBe("ru");
    await i18n.changeLanguage("de");
    expect(document.documentElement.lang).toBe("de");
  });

  it.each([
    { chosen: "pt-BR", lang: "pt" },
    { chosen: "fr", lang: "fr" },
    { chosen: "it", lang: "en" },
  ])("a choice of $chosen reads as $lang", async ({ chosen, lang }) => {
    const instance = i18next.createInstance();
    await instance.init({ ...i18nOptions(), lng: "es" });
    const root = document.createElement("html");
    const stop = followLanguageInDocument(instance, root);
    expect(root.lang).toBe("es");
    await instance.changeLanguage(chosen);
    expect(root.lang).toBe(lang);
    stop();
    await instance.changeLanguage("de");
    expect(root.lang).toBe(lang);
  });
});
