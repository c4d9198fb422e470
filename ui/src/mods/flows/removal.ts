// Removing an installed mod, map or tool, after the confirmations it needs. An
// imported mod's files are the player's: they may stay in the game.
import { commands, type InstalledMod, type InstalledModFile, type ProfileKey } from "../../api";
import { showErrorDialog } from "../../dialogs";
import { isFileEnabled, isToolMod, saveModManifest } from "../installedModsStore";
import { showModifiedFilesDialog, showRemoveModDialog } from "../modDialogs";
import { switchModOff } from "./gameCopies";
import { renumberAfterRemoval } from "./loadOrder";
import { FlowNotices, fresh, isOrdinaryMod, serialised, store, type ModsContext } from "./operations";

/**
 * An imported mod leaves the launcher but its files stay in the game: the files
 * that are only in its folder (switched off) are put into the game first, then
 * every archive gets its plain name back, then the folder goes. When the files
 * cannot all stay (a plain name another file holds), what this switched on goes
 * out again, so the game agrees with the record that still says off, and the
 * failure tells which file holds the name.
 */
async function releaseImportedMod(profile: ProfileKey, mod: InstalledMod, told: FlowNotices): Promise<void> {
  // The files are the player's: every one not in the game goes back before the folder
  // goes, whether it was switched off on its own or with the whole mod.
  const outOfGame = mod.enabled ? mod.files.filter((f) => !isFileEnabled(f)) : mod.files;
  const switchedOn: InstalledModFile[] = [];
  try {
    for (const file of outOfGame) {
      told.read(await commands.enable_mod_file({ profile, modId: mod.id, filename: file.filename, loadOrder: mod.loadOrder }));
      switchedOn.push(file);
    }
    if (mod.enabled || outOfGame.length > 0) {
      told.read(await commands.restore_mod_filenames({ profile, modId: mod.id, loadOrder: mod.loadOrder }));
    }
  } catch (error) {
    for (const file of switchedOn.reverse()) {
      try {
        told.read(await commands.disable_mod_file({ profile, modId: mod.id, filename: file.filename }));
      } catch {
        // The first failure is the one to tell.
      }
    }
    throw error;
  }
  told.read(await commands.delete_mod_files({ profile, modId: mod.id }));
}

/** Removes an imported mod as the player chose. */
async function removeImportedFiles(
  profile: ProfileKey,
  mod: InstalledMod,
  choice: "delete-files" | "remove-only",
  told: FlowNotices,
) {
  if (choice === "delete-files") {
    await switchModOff(profile, mod, told);
    told.read(await commands.delete_mod_files({ profile, modId: mod.id }));
  } else {
    await releaseImportedMod(profile, mod, told);
  }
}

/** Takes the mod out of the store, renames the archives of the mods behind it, saves. */
async function forgetMod(profile: ProfileKey, mod: InstalledMod, told: FlowNotices): Promise<void> {
  const before = store().getMods(profile);
  store().removeMod(profile, mod.id);
  if (mod.isCustom || isOrdinaryMod(mod)) await renumberAfterRemoval(profile, before, told);
  await saveModManifest(profile);
}

/** The edited XML files of a mod, whose edits a removal would lose. */
export function modifiedXmlFiles(mod: InstalledMod): string[] {
  return mod.files.filter((f) => f.modified && f.type === "xml").map((f) => f.filename);
}

/**
 * Removes an installed mod, map or tool after the confirmations it needs. Answers
 * whether it was removed; failures go to the error dialog, what the commands told
 * about the player's files to a notice once the mod is removed.
 */
export function removeMod(ctx: ModsContext, mod: InstalledMod): Promise<boolean> {
  return serialised(() => removeModNow(ctx, fresh(ctx, mod)));
}

async function removeModNow({ profile }: ModsContext, mod: InstalledMod): Promise<boolean> {
  const edited = modifiedXmlFiles(mod);
  if (edited.length > 0 && !(await showModifiedFilesDialog(mod.name, edited))) return false;
  const told = new FlowNotices();
  try {
    if (mod.isCustom) {
      const choice = await showRemoveModDialog(mod.name, mod.files.length);
      if (!choice) return false;
      await removeImportedFiles(profile, mod, choice, told);
    } else if (mod.isMap) {
      told.read(await commands.uninstall_map({ profile, modId: mod.id }));
    } else if (isToolMod(mod.files)) {
      told.read(await commands.delete_mod_files({ profile, modId: mod.id }));
    } else {
      told.read(await commands.uninstall_mod({ profile, modId: mod.id }));
    }
    await forgetMod(profile, mod, told);
  } catch (e) {
    void showErrorDialog(told.failure(e));
    return false;
  }
  await told.tell();
  return true;
}

/** Removal from an imported mod's own page: no edit warning. */
export function removeImportedMod(ctx: ModsContext, mod: InstalledMod): Promise<boolean> {
  return serialised(() => removeImportedModNow(ctx, fresh(ctx, mod)));
}

async function removeImportedModNow({ profile }: ModsContext, mod: InstalledMod): Promise<boolean> {
  const choice = await showRemoveModDialog(mod.name, mod.files.length);
  if (!choice) return false;
  const told = new FlowNotices();
  try {
    await removeImportedFiles(profile, mod, choice, told);
    await forgetMod(profile, mod, told);
  } catch (e) {
    console.error("Failed to delete custom mod:", e);
    // Shown too: a removal that stopped half-way must not pass unseen.
    void showErrorDialog(told.failure(e));
    return false;
  }
  // Not waited for: the page leads back to the mods list while the player reads it.
  void told.tell();
  return true;
}
