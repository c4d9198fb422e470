// Putting a mod's copies into the game folder and taking them out again, with the
// record kept in step when a switch-off fails after the copies went.
import { commands, type InstalledMod, type ProfileKey } from "../../api";
import { saveModManifest } from "../installedModsStore";
import { showModNotice, store, type ModNotices } from "./operations";

/** Copies a mod into the game folder and shows the files that this replaced. */
export async function enableModFiles(
  profile: ProfileKey,
  mod: Pick<InstalledMod, "id" | "loadOrder">,
  filenames?: string[] | null,
  notify: ModNotices = showModNotice,
): Promise<void> {
  const args = { profile, modId: mod.id, loadOrder: mod.loadOrder };
  const replaced = await commands.enable_mod(filenames === undefined ? args : { ...args, filenames });
  if (replaced.length > 0) await notify({ kind: "file-conflict", files: replaced });
}

/**
 * Whether a failed switch-off still took the mod's copies out of the game. The
 * native side removes every copy it can, all or none, and only then names a file
 * that was left (no longer the copy the mod put there: the player's now), a
 * replaced file that came back under another name (its own was taken), or one it
 * could not put back yet; any other failure changed nothing.
 */
export function copiesTakenOut(error: unknown): boolean {
  if (typeof error !== "string") return false;
  return (
    error.startsWith("Cannot put back '") ||
    /' was left in the (game|maps) folder: it is no longer the copy the mod put there\.$/m.test(error) ||
    /^The file that '.*' replaced is back as '.*'\.$/m.test(error)
  );
}

/**
 * Runs a switch-off of a mod's copies. When it fails after the copies went out,
 * the record follows the game folder (`record`, then a save) before the failure
 * is passed on: the page must not say "enabled" for a mod whose copies are gone.
 */
export async function takeCopiesOut(profile: ProfileKey, switchOff: () => Promise<unknown>, record: () => void): Promise<void> {
  try {
    await switchOff();
  } catch (error) {
    if (copiesTakenOut(error)) {
      record();
      await saveModManifest(profile);
    }
    throw error;
  }
}

/** Takes every copy of a mod (or map) out of the game; see `takeCopiesOut`. */
export function switchModOff(profile: ProfileKey, mod: InstalledMod): Promise<void> {
  const modId = mod.id;
  return takeCopiesOut(
    profile,
    () => (mod.isMap ? commands.disable_map({ profile, modId }) : commands.disable_mod({ profile, modId })),
    () => store().setModEnabled(profile, modId, false),
  );
}
