// The switches of the mods pages: a whole mod, a map, one file, and an imported mod
// on its own page.
import { commands, type InstalledMod, type InstalledModFile } from "../../api";
import { showErrorDialog } from "../../dialogs";
import { isFileEnabled, saveModManifest } from "../installedModsStore";
import { showFileConflictDialog } from "../modDialogs";
import { switchModOff, takeCopiesOut } from "./gameCopies";
import { fresh, freshFile, serialised, store, type ModsContext } from "./operations";

/** The switch of a whole mod: on unless every file is on. */
export function toggleMod(ctx: ModsContext, mod: InstalledMod): Promise<void> {
  return serialised(() => toggleModNow(ctx, fresh(ctx, mod)));
}

async function toggleModNow({ profile }: ModsContext, mod: InstalledMod): Promise<void> {
  const target = !mod.files.every(isFileEnabled);
  let replaced: string[] = [];
  try {
    if (!target) {
      await switchModOff(profile, mod);
    } else if (mod.isMap) {
      await commands.enable_map({ profile, modId: mod.id });
    } else {
      const off = mod.files.filter((f) => !isFileEnabled(f)).map((f) => f.filename);
      replaced = await commands.enable_mod({
        profile,
        modId: mod.id,
        loadOrder: mod.loadOrder,
        filenames: off.length > 0 ? off : null,
      });
    }
  } catch (e) {
    void showErrorDialog(e);
    return;
  }
  store().setModEnabled(profile, mod.id, target);
  await saveModManifest(profile);
  if (replaced.length > 0) await showFileConflictDialog(replaced);
}

/** The switch of a map in the installed list: by its own flag. */
export function toggleMap(ctx: ModsContext, mod: InstalledMod): Promise<void> {
  return serialised(() => toggleMapNow(ctx, fresh(ctx, mod)));
}

async function toggleMapNow({ profile }: ModsContext, mod: InstalledMod): Promise<void> {
  const target = !mod.enabled;
  try {
    if (target) await commands.enable_map({ profile, modId: mod.id });
    else await switchModOff(profile, mod);
  } catch (e) {
    void showErrorDialog(e);
    return;
  }
  store().setModEnabled(profile, mod.id, target);
  await saveModManifest(profile);
}

/** The switch of one file of a mod. */
export function toggleModFile(ctx: ModsContext, mod: InstalledMod, file: InstalledModFile): Promise<void> {
  return serialised(() => toggleModFileNow(ctx, ...freshFile(ctx, mod, file)));
}

async function toggleModFileNow({ profile }: ModsContext, mod: InstalledMod, file: InstalledModFile): Promise<void> {
  const target = !isFileEnabled(file);
  try {
    if (target) {
      await commands.enable_mod_file({ profile, modId: mod.id, filename: file.filename, loadOrder: mod.loadOrder });
    } else {
      await takeCopiesOut(
        profile,
        () => commands.disable_mod_file({ profile, modId: mod.id, filename: file.filename }),
        () => store().setFileEnabled(profile, mod.id, file.filename, false),
      );
    }
  } catch (e) {
    void showErrorDialog(e);
    return;
  }
  store().setFileEnabled(profile, mod.id, file.filename, target);
  await saveModManifest(profile);
}

/** The switch of an imported mod's own page: all files on or off; failures only logged. */
export function toggleImportedMod(ctx: ModsContext, mod: InstalledMod): Promise<void> {
  return serialised(() => toggleImportedModNow(ctx, fresh(ctx, mod)));
}

async function toggleImportedModNow({ profile }: ModsContext, mod: InstalledMod): Promise<void> {
  const target = !mod.enabled;
  let replaced: string[] = [];
  try {
    if (target) replaced = await commands.enable_mod({ profile, modId: mod.id, loadOrder: mod.loadOrder });
    else await switchModOff(profile, mod);
  } catch (e) {
    console.error("Failed to toggle mod:", e);
    return;
  }
  store().setModEnabled(profile, mod.id, target);
  await saveModManifest(profile);
  if (replaced.length > 0) await showFileConflictDialog(replaced);
}
