// Putting a mod's copies into the game folder and taking them out again, with the
// record kept in step when a switch-off fails after the copies went.
import { commands, type InstalledMod, type ProfileKey } from "../../api";
import { saveModManifest } from "../installedModsStore";
import { store, type FlowNotices } from "./operations";

/** Copies a mod into the game folder; what that tells, and the files it replaced, go to `told`. */
export async function enableModFiles(
  profile: ProfileKey,
  mod: Pick<InstalledMod, "id" | "loadOrder">,
  told: FlowNotices,
  filenames?: string[] | null,
): Promise<void> {
  const args = { profile, modId: mod.id, loadOrder: mod.loadOrder };
  told.readEnabled(await commands.enable_mod(filenames === undefined ? args : { ...args, filenames }));
}

/**
 * Whether a failed switch-off still took the mod's copies out of the game. The
 * native side removes every copy it can, all or none, and tells what it left or
 * brought back under another name beside a successful answer; it fails after the
 * copies went only when a replaced file could not be put back yet, and names that
 * file on a line of its own after whatever it had told. Any other failure changed
 * nothing of the mod's, whatever it told first.
 */
export function copiesTakenOut(error: unknown): boolean {
  return typeof error === "string" && /^Cannot put back '/m.test(error);
}

/**
 * Runs a switch-off of a mod's copies; what it tells goes to `told`. When it fails
 * after the copies went out, the record follows the game folder (`record`, then a
 * save) before the failure is passed on: the page must not say "enabled" for a mod
 * whose copies are gone.
 */
export async function takeCopiesOut(
  profile: ProfileKey,
  switchOff: () => Promise<unknown>,
  record: () => void,
  told: FlowNotices,
): Promise<void> {
  try {
    told.read(await switchOff());
  } catch (error) {
    if (copiesTakenOut(error)) {
      record();
      await saveModManifest(profile);
    }
    throw error;
  }
}

/** Takes every copy of a mod (or map) out of the game; see `takeCopiesOut`. */
export function switchModOff(profile: ProfileKey, mod: InstalledMod, told: FlowNotices): Promise<void> {
  const modId = mod.id;
  return takeCopiesOut(
    profile,
    () => (mod.isMap ? commands.disable_map({ profile, modId }) : commands.disable_mod({ profile, modId })),
    () => store().setModEnabled(profile, modId, false),
    told,
  );
}
