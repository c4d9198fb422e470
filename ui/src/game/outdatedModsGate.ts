import type { ChannelKey, ProfileKey } from "../api";
import { checkOutdatedMods, showOutdatedModsDialog } from "../mods/outdatedMods";
import { usePreferencesStore } from "../stores";

/**
 * The outdated-mods check before play and join: answers whether the action may go
 * on. Unless the warning is turned off, installed mods with a newer version are
 * listed in a dialog; cancelling it stops the action.
 */
export async function outdatedModsGate(profile: ProfileKey, channel: ChannelKey): Promise<boolean> {
  const preferences = usePreferencesStore.getState();
  if (preferences.skipOutdatedModsWarning) return true;
  const outdated = await checkOutdatedMods(profile);
  if (outdated.length === 0) return true;
  const answer = await showOutdatedModsDialog(outdated, profile, channel);
  if (!answer || answer.action === "cancel") return false;
  if (answer.dontShowAgain) usePreferencesStore.getState().setSkipOutdatedModsWarning(true);
  return true;
}
