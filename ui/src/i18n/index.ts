import i18next, { type InitOptions } from "i18next";
import LanguageDetector from "i18next-browser-languagedetector";
import { initReactI18next } from "react-i18next";
import { resources } from "./resources";

export { useTranslation } from "react-i18next";

export const languages = ["en", "es", "de", "fr", "pt", "ru"] as const;
export type Language = (typeof languages)[number];
export const namespaces = ["common", "launch", "sidebar", "dialogs", "settings", "mods", "news", "account"] as const;
export type Namespace = (typeof namespaces)[number];

// The tables are flat and no key contains this character, so plural lookups
// (key + separator + "one"/"other") always miss and a `count` option falls
// back to the key itself: `modified_files_body` with a count of 1 never turns
// into `modified_files_body_one`, which callers pick themselves.
const UNUSED_PLURAL_SEPARATOR = "\u0000";

// Options of the interface's translation instance; tests build fresh
// instances from the same options.
export function i18nOptions(): InitOptions {
  return {
    resources,
    fallbackLng: "en",
    supportedLngs: [...languages],
    ns: [...namespaces],
    defaultNS: "common",
    // Keys are looked up exactly as written: a text passed through the lookup
    // ("5%", a channel key, anything with "." or ":") comes back unchanged.
    keySeparator: false,
    nsSeparator: false,
    pluralSeparator: UNUSED_PLURAL_SEPARATOR,
    // React escapes what it renders as text; markup texts are rendered as HTML on purpose.
    interpolation: { escapeValue: false },
    detection: { order: ["localStorage", "navigator"], caches: ["localStorage"] },
  };
}

/**
 * Keeps the page's `lang` attribute on the interface language, so that assistive
 * technology reads the texts in it and the browser hyphenates and picks glyphs
 * for it. Answers the function that stops following the language.
 */
export function followLanguageInDocument(instance: typeof i18next, root: HTMLElement = document.documentElement): () => void {
  const apply = () => {
    const language = instance.resolvedLanguage ?? instance.language;
    if (language) root.lang = language;
  };
  apply();
  instance.on("languageChanged", apply);
  return () => instance.off("languageChanged", apply);
}

// The one instance of the interface, configured when this module loads. The
// tables are bundled, so it is ready before the first screen is drawn.
void i18next.use(LanguageDetector).use(initReactI18next).init(i18nOptions());
followLanguageInDocument(i18next);

export const i18n = i18next;
export default i18next;
