import i18n from "i18next";
import LanguageDetector from "i18next-browser-languagedetector";
import { initReactI18next } from "react-i18next";
import { resources } from "./resources";

export const languages = ["en", "es", "de", "fr", "pt", "ru"] as const;
export type Language = (typeof languages)[number];
export const namespaces = ["common", "launch", "sidebar", "dialogs", "settings", "mods", "news", "account"] as const;
export type Namespace = (typeof namespaces)[number];

void i18n
  .use(LanguageDetector)
  .use(initReactI18next)
  .init({
    resources,
    fallbackLng: "en",
    supportedLngs: [...languages],
    ns: [...namespaces],
    defaultNS: "common",
    interpolation: { escapeValue: false },
    detection: { order: ["localStorage", "navigator"], caches: ["localStorage"] },
  });

export default i18n;
