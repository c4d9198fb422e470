// The translation tables of every language, namespace by namespace.
import en from "./locales/en";

export const resources = {
  en,
} as const;
