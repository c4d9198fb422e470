import type en from "./locales/en";

// Texts of the server browser that stay English in every language: the other
// tables leave them out and the lookup falls back to English.
export const englishOnlyKeys = {
  launch: ["servers_connect", "servers_connect_login", "servers_auth_warning"],
} as const;
export type EnglishOnlyKey = (typeof englishOnlyKeys.launch)[number];

type English = typeof en;
type Texts<T> = { readonly [K in keyof T]: string };

// The shape every non-English table must have: English's keys, minus the
// English-only ones. Missing or extra keys fail the type check.
export type Translation = {
  readonly [N in keyof English]: N extends "launch"
    ? Texts<Omit<English[N], EnglishOnlyKey>>
    : Texts<English[N]>;
};
