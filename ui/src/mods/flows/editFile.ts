// Editing one of a mod's XML files: the mod folder keeps the edit and the game's
// active copy follows it.
import { commands, modsAnswerValue, type InstalledMod, type InstalledModFile } from "../../api";
import { showErrorDialog } from "../../dialogs";
import { isFileEnabled, saveModManifest } from "../installedModsStore";
import { showEditFileDialog } from "../modDialogs";
import { FlowNotices, freshFile, serialised, store, type ModsContext } from "./operations";

/** Edits one of a mod's XML files in the editor dialog. */
export function editModFile(ctx: ModsContext, mod: InstalledMod, file: InstalledModFile): Promise<void> {
  return serialised(() => editModFileNow(ctx, ...freshFile(ctx, mod, file)));
}

async function editModFileNow({ profile }: ModsContext, mod: InstalledMod, file: InstalledModFile): Promise<void> {
  const modId = mod.id;
  const told = new FlowNotices();
  try {
    const content = await commands.read_mod_file_content({ profile, modId, filename: file.filename });
    const edited = await showEditFileDialog(file.filename, content);
    if (edited === null) return;
    const enabled = isFileEnabled(file);
    const written = await commands.write_mod_file_content({
      profile,
      modId,
      filename: file.filename,
      content: edited,
      loadOrder: mod.loadOrder,
      isEnabled: enabled,
    });
    const hash = modsAnswerValue(told.read(written), "hash");
    // The mod folder holds the edit from here on, whatever happens to the game's copy.
    store().setFileHash(profile, modId, file.filename, hash);
    // The game reads its XML files under their plain names, which the write above
    // does not reach: copy the edited file over the active one.
    if (mod.enabled && enabled && !mod.isMap) {
      await commands
        .enable_mod_file({ profile, modId, filename: file.filename, loadOrder: mod.loadOrder })
        .then((answer) => told.read(answer))
        .catch((e: unknown) => void showErrorDialog(told.failure(e)));
    }
  } catch (e) {
    void showErrorDialog(told.failure(e));
    return;
  }
  await saveModManifest(profile);
  await told.tell();
}
