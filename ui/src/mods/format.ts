// Size and date texts of the mods pages.

/** A file size on the mods tab: nothing for 0, bytes, then KB and MB with one decimal. */
export function modSizeText(bytes: number | undefined): string {
  if (!bytes) return "";
  return sizeText(bytes);
}

/** A size on the detail pages: "0 B" for nothing. */
export function sizeText(bytes: number | undefined): string {
  const n = bytes ?? 0;
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1048576).toFixed(1)} MB`;
}

/** A size in the import list: always kilobytes. */
export function importSizeText(bytes: number): string {
  return `${(bytes / 1024).toFixed(1)} KB`;
}

/** A date in the interface language: numeric year, short month, numeric day. */
export function modDateText(iso: string | undefined, language: string): string {
  if (!iso) return "";
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return "";
  return date.toLocaleDateString(language, { year: "numeric", month: "short", day: "numeric" });
}
