import { intlFormatDistance } from "date-fns";

/** "3 hours ago", "yesterday", ... against now in the web view's default locale; null for a text that is no date. */
export function relativeTime(createdAt: string | undefined, now = new Date()): string | null {
  if (!createdAt) return null;
  const date = new Date(createdAt);
  if (Number.isNaN(date.getTime())) return null;
  return intlFormatDistance(date, now);
}
