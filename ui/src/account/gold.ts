/** The gold balance as shown, in the web view's local number format; null while it is unknown. */
export function goldText(gold: unknown): string | null {
  if (typeof gold === "number" && Number.isFinite(gold)) return gold.toLocaleString();
  if (typeof gold === "string" && gold.trim() !== "") return gold;
  return null;
}
