/** A mod of the community web API (route "/mods/:modId"). */
export function ModDetailPage() {
  return null;
}

/** An imported mod (route "/mods/custom/:modId"). */
export function CustomModDetailPage() {
  return null;
}
