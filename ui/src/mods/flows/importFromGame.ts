// Importing mod files the player put into the game folder as one new mod.
import { commands, modsAnswerValue, type InstalledMod, type ProfileKey, type ScannedModFile } from "../../api";
import { showErrorDialog } from "../../dialogs";
import i18n from "../../i18n";
import { saveModManifest } from "../installedModsStore";
import { enableModFiles } from "./gameCopies";
import { FlowNotices, nextLoadOrder, serialised, store, type ModsContext } from "./operations";

/** Mod files of the game folder that no installed mod holds (by name or by content). */
export function scanImportable(profile: ProfileKey): Promise<ScannedModFile[]> {
  return serialised(() => scanImportableNow(profile));
}

async function scanImportableNow(profile: ProfileKey): Promise<ScannedModFile[]> {
  const found = await commands.scan_game_mods({ profile });
  const mods = store().getMods(profile);
  const names = new Set(mods.flatMap((m) => m.files.map((f) => f.filename.toLowerCase())));
  const hashes = new Set(mods.flatMap((m) => m.files.map((f) => f.hash.toLowerCase())).filter((h) => h !== ""));
  return found.filter((f) => !names.has(f.filename.toLowerCase()) && !hashes.has(f.hash.toLowerCase()));
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

/** The next free "Local Mod Group N" name among the installed mods. */
export function nextLocalGroupName(mods: readonly InstalledMod[]): string {
  const template = i18n.t("local_mod_group", { ns: "mods", num: "\u0000" });
  const prefix = template.slice(0, template.indexOf("\u0000")).trimEnd();
  const pattern = new RegExp(`^${escapeRegExp(prefix)}\\s*(\\d+)$`);
  const numbers = mods.map((m) => pattern.exec(m.name)).filter((m) => m !== null).map((m) => Number(m![1]));
  return i18n.t("local_mod_group", { ns: "mods", num: Math.max(0, ...numbers) + 1 });
}

/** Imports game-folder files as one new mod, enabled at the end of the load order. */
export function importModFiles(ctx: ModsContext, filenames: string[], groupName: string): Promise<boolean> {
  return serialised(() => importModFilesNow(ctx, filenames, groupName));
}

/** A file's type as the import answers it: its extension, lower-cased ("" without one). */
function extensionOf(filename: string): string {
  const dot = filename.lastIndexOf(".");
  return dot > 0 ? filename.slice(dot + 1).toLowerCase() : "";
}

async function importModFilesNow({ profile }: ModsContext, filenames: string[], groupName: string): Promise<boolean> {
  const id = `custom-${Date.now()}`;
  const name = groupName.trim() || nextLocalGroupName(store().getMods(profile));
  // Recorded, switched off, before the files move: should the launcher stop during the
  // import or right after it, the mod folder that holds the player's files is listed.
  const mod: InstalledMod = {
    id,
    apiModId: null,
    name,
    author: i18n.t("custom_author", { ns: "mods" }),
    installedVersion: "1.0",
    installedVersionId: null,
    enabled: false,
    loadOrder: nextLoadOrder(profile),
    files: filenames.map((f) => ({ filename: f, hash: "", type: extensionOf(f), enabled: true, size: 0, modified: false })),
    isCustom: true,
    isMap: false,
    installedAt: new Date().toISOString(),
  };
  store().addMod(profile, mod);
  try {
    await commands.save_mod_manifest({ profile, manifest: store().toManifest(profile) });
  } catch (e) {
    store().removeMod(profile, id);
    void showErrorDialog(e);
    return false;
  }
  const told = new FlowNotices();
  try {
    // The files imported: a file the game folder would not let go stays there, told beside them.
    const files = modsAnswerValue(told.read(await commands.import_mod_files({ profile, modId: id, filenames })), "files");
    store().updateModVersion(profile, id, mod.installedVersion, null, files);
    store().setModEnabled(profile, id, true);
  } catch (e) {
    // Nothing moved: the record goes again.
    store().removeMod(profile, id);
    await saveModManifest(profile);
    void showErrorDialog(told.failure(e));
    return false;
  }
  try {
    await saveModManifest(profile);
    await enableModFiles(profile, store().getMod(profile, id)!, told);
  } catch (e) {
    void showErrorDialog(told.failure(e));
    return false;
  }
  await told.tell();
  return true;
}
