import type { ChannelKey, ProfileKey } from "../api";

/**
 * The outdated-mods check before play and join: answers whether the action may
 * go on. The mods subsystem plugs its check (and its dialog) in here; until
 * then every play proceeds.
 */
export async function outdatedModsGate(_profile: ProfileKey, _channel: ChannelKey): Promise<boolean> {
  return true;
}
