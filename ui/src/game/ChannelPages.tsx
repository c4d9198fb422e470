/** The channel page of the stable channel (routes "/" and "/qv/stable"). */
export function StableChannelPage() {
  return null;
}

/** The channel page of the nightly channel (route "/qv/nightly"). */
export function NightlyChannelPage() {
  return null;
}

/** The channel page of the legacy channel (route "/qv/legacy"). */
export function LegacyChannelPage() {
  return null;
}
