/** A channel's change log (route "/changelog/:channel"). */
export function ChangelogPage() {
  return null;
}
