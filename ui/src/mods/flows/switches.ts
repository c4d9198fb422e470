// The switches of the mods pages: a whole mod, a map, one file, and an imported mod
// on its own page.
import { commands, type InstalledMod, type InstalledModFile } from "../../api";
import { showErrorDialog } from "../../dialogs";
import { isFileEnabled, saveModManifest } from "../installedModsStore";
import { switchModOff, takeCopiesOut } from "./gameCopies";
import { FlowNotices, fresh, freshFile, serialised, store, type ModsContext } from "./operations";

/** The switch of a whole mod: on unless every file is on. */
export function toggleMod(ctx: ModsContext, mod: InstalledMod): Promise<void> {
  return serialised(() => toggleModNow(ctx, fresh(ctx, mod)));
}

async function toggleModNow({ profile }: ModsContext, mod: InstalledMod): Promise<void> {
  const target = !mod.files.every(isFileEnabled);
  const told = new FlowNotices();
  try {
    if (!target) {
      await switchModOff(profile, mod, told);
    } else if (mod.isMap) {
      told.read(await commands.enable_map({ profile, modId: mod.id }));
    } else {
      const off = mod.files.filter((f) => !isFileEnabled(f)).map((f) => f.filename);
      told.readEnabled(
        await commands.enable_mod({
          profile,
          modId: mod.id,
          loadOrder: mod.loadOrder,
          filenames: off.length > 0 ? off : null,
        }),
      );
    }
  } catch (e) {
    void showErrorDialog(told.failure(e));
    return;
  }
  store().setModEnabled(profile, mod.id, target);
  await saveModManifest(profile);
  await told.tell();
}

/** The switch of a map in the installed list: by its own flag. */
export function toggleMap(ctx: ModsContext, mod: InstalledMod): Promise<void> {
  return serialised(() => toggleMapNow(ctx, fresh(ctx, mod)));
}

async function toggleMapNow({ profile }: ModsContext, mod: InstalledMod): Promise<void> {
  const target = !mod.enabled;
  const told = new FlowNotices();
  try {
    if (target) told.read(await commands.enable_map({ profile, modId: mod.id }));
    else await switchModOff(profile, mod, told);
  } catch (e) {
    void showErrorDialog(told.failure(e));
    return;
  }
  store().setModEnabled(profile, mod.id, target);
  await saveModManifest(profile);
  await told.tell();
}

/** The switch of one file of a mod. */
export function toggleModFile(ctx: ModsContext, mod: InstalledMod, file: InstalledModFile): Promise<void> {
  return serialised(() => toggleModFileNow(ctx, ...freshFile(ctx, mod, file)));
}

async function toggleModFileNow({ profile }: ModsContext, mod: InstalledMod, file: InstalledModFile): Promise<void> {
  const target = !isFileEnabled(file);
  const told = new FlowNotices();
  try {
    if (target) {
      // Which file its copy replaced is not told for one file.
      told.read(await commands.enable_mod_file({ profile, modId: mod.id, filename: file.filename, loadOrder: mod.loadOrder }));
    } else {
      await takeCopiesOut(
        profile,
        () => commands.disable_mod_file({ profile, modId: mod.id, filename: file.filename }),
        () => store().setFileEnabled(profile, mod.id, file.filename, false),
        told,
      );
    }
  } catch (e) {
    void showErrorDialog(told.failure(e));
    return;
  }
  store().setFileEnabled(profile, mod.id, file.filename, target);
  await saveModManifest(profile);
  await told.tell();
}

/** The switch of an imported mod's own page: all files on or off; failures only logged, notices shown. */
export function toggleImportedMod(ctx: ModsContext, mod: InstalledMod): Promise<void> {
  return serialised(() => toggleImportedModNow(ctx, fresh(ctx, mod)));
}

async function toggleImportedModNow({ profile }: ModsContext, mod: InstalledMod): Promise<void> {
  const target = !mod.enabled;
  const told = new FlowNotices();
  try {
    if (target) told.readEnabled(await commands.enable_mod({ profile, modId: mod.id, loadOrder: mod.loadOrder }));
    else await switchModOff(profile, mod, told);
  } catch (e) {
    console.error("Failed to toggle mod:", told.failure(e));
    return;
  }
  store().setModEnabled(profile, mod.id, target);
  await saveModManifest(profile);
  await told.tell();
}
