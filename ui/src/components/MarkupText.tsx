// A few translation texts carry inline markup (<strong>, <code>) and are shown as
// HTML. The values put into them (mod names, file names, an e-mail address, the
// application name) come from outside, so each is escaped first: a value can
// never add markup of its own.
import { useTranslation } from "react-i18next";
import i18n from "../i18n";
import { escapeHtml } from "../lib/html";
import type { Namespace } from "../i18n";

/** The looked-up text as HTML, with every placeholder value escaped. */
export function markupText(key: string, values: Record<string, unknown> = {}, ns: Namespace = "dialogs"): string {
  const escaped: Record<string, string> = {};
  for (const [name, value] of Object.entries(values)) escaped[name] = escapeHtml(value);
  return i18n.t(key, { ...escaped, ns });
}

export interface MarkupTextProps {
  i18nKey: string;
  values?: Record<string, unknown>;
  ns?: Namespace;
  className?: string;
  as?: "span" | "p" | "div";
}

export function MarkupText({ i18nKey, values, ns = "dialogs", className, as: Tag = "span" }: MarkupTextProps) {
  useTranslation(ns); // re-render when the language changes
  // Safe: the text is our own translation table and every inserted value is escaped.
  return <Tag className={className} dangerouslySetInnerHTML={{ __html: markupText(i18nKey, values, ns) }} />;
}
