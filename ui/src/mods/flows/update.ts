// Updating an installed mod to a fetched version: the old copies leave the game,
// the record takes the new files, the player's switches and edits are kept, and the
// new copies go in.
import { APP_NAME, commands, type InstalledMod, type InstalledModFile, type ProfileKey } from "../../api";
import { showErrorDialog } from "../../dialogs";
import { addHistoryEntry } from "../../tasks/historyStore";
import { isFileEnabled, isMapMod, isToolMod, saveModManifest } from "../installedModsStore";
import { fetchModDetail, latestVersionOf, type ModDetail, type ModVersion } from "../modsApi";
import type { ModTask } from "../ModTask";
import { findDuplicateMod, refuseDuplicate, runModTask } from "./downloads";
import { enableModFiles, switchModOff } from "./gameCopies";
import { FlowNotices, serialised, showModNotice, store, type ModNotices, type ModsContext } from "./operations";

/** Edited XML contents of a mod, by lower-cased file name, to put back after an update. */
async function keepEditedFiles(profile: ProfileKey, mod: InstalledMod): Promise<Map<string, string>> {
  const kept = new Map<string, string>();
  for (const file of mod.files) {
    if (!file.modified || file.type !== "xml") continue;
    try {
      kept.set(
        file.filename.toLowerCase(),
        await commands.read_mod_file_content({ profile, modId: mod.id, filename: file.filename }),
      );
    } catch {
      // An unreadable edit is simply not restored.
    }
  }
  return kept;
}

/**
 * A new version that duplicates another mod waits in the mod's staging folder; the
 * installed version was never touched. Drops it.
 */
function discardNewVersion(profile: ProfileKey, mod: InstalledMod): Promise<unknown> {
  return commands.discard_mod_package({ profile, modId: mod.id });
}

export type UpdateResult =
  | { ok: true; changed: boolean }
  | { ok: false; reason: "detail" | "failed"; error: unknown }
  | { ok: false; reason: "cancelled" | "duplicate" | "busy" };

export interface UpdateOptions {
  /** Told of failures, refusals, replaced files and the player's files kept; without it the dialogs show them. */
  notify?: ModNotices;
  /** Hears of the queued download, for its progress and its cancel. */
  onQueued?: (task: ModTask) => void;
}

/**
 * Puts a fetched version in place of the installed one: the old copies leave the
 * game, the record takes the new files and the new copies go in. With `keepChoices`
 * (the lists and the outdated-mods dialog) files keep their switches and edits;
 * without (the detail page) every file follows the mod's switch. Either way only
 * the new version's files are enabled: a file of an older version that the new one
 * dropped never reaches the game again. What the commands tell about the player's
 * files, and the files the new copies replaced, are told once it is done.
 */
export async function applyNewVersion(
  ctx: ModsContext,
  installed: InstalledMod,
  detail: ModDetail,
  version: ModVersion,
  newFiles: InstalledModFile[],
  options: { keepChoices: boolean; notify?: ModNotices },
): Promise<void> {
  const mod = store().getMod(ctx.profile, installed.id) ?? installed;
  // Read now, not before the download: an edit saved meanwhile is the one to keep.
  const keptEdits = options.keepChoices ? await keepEditedFiles(ctx.profile, mod) : new Map<string, string>();
  const told = new FlowNotices();
  try {
    await putNewVersionInPlace(ctx, mod, detail, version, newFiles, options.keepChoices, keptEdits, told);
  } catch (error) {
    throw told.failure(error);
  }
  await told.tell(options.notify);
}

async function putNewVersionInPlace(
  { profile, channel }: ModsContext,
  mod: InstalledMod,
  detail: ModDetail,
  version: ModVersion,
  newFiles: InstalledModFile[],
  keepChoices: boolean,
  keptEdits: Map<string, string>,
  told: FlowNotices,
): Promise<void> {
  const modId = mod.id;
  const oldTool = isToolMod(mod.files);
  const newTool = isToolMod(newFiles);
  const disabledMap = mod.isMap;
  const disabledMod = !mod.isMap && !oldTool && !newTool && mod.enabled;
  if (disabledMap || disabledMod) await switchModOff(profile, mod, told);

  // The new files take the old ones' place only now; when that fails the old
  // version is whole again and goes back into the game.
  try {
    await commands.commit_mod_package({ profile, modId });
  } catch (error) {
    try {
      if (disabledMap && mod.enabled) told.read(await commands.enable_map({ profile, modId }));
      else if (disabledMod) {
        const enabled = mod.files.filter(isFileEnabled).map((f) => f.filename);
        if (enabled.length > 0) {
          told.read(await commands.enable_mod({ profile, modId, loadOrder: mod.loadOrder, filenames: enabled }));
        }
      }
    } catch {
      // The first failure is the one to tell.
    }
    throw error;
  }

  const oldByName = new Map(mod.files.map((f) => [f.filename.toLowerCase(), f]));
  const files = newFiles.map((file): InstalledModFile => {
    const old = keepChoices ? oldByName.get(file.filename.toLowerCase()) : undefined;
    if (!old) return { ...file, enabled: mod.enabled };
    const next: InstalledModFile = { ...file, enabled: isFileEnabled(old) };
    if (old.modified !== undefined) next.modified = old.modified;
    return next;
  });
  store().updateModVersion(profile, modId, version.version, version.id, files);
  addHistoryEntry({
    game: APP_NAME,
    channel,
    type: "update",
    version: version.version,
    previousVersion: mod.installedVersion ?? null,
    modName: detail.name,
  });
  await saveModManifest(profile);

  for (const [name, content] of keptEdits) {
    const file = files.find((f) => f.filename.toLowerCase() === name);
    if (!file) continue;
    try {
      told.read(
        await commands.write_mod_file_content({
          profile,
          modId,
          filename: file.filename,
          content,
          loadOrder: mod.loadOrder,
          isEnabled: isFileEnabled(file),
        }),
      );
    } catch {
      // The edit is lost; the new version's own file stays.
    }
  }

  if (oldTool || newTool) return;
  const map = keepChoices ? mod.isMap : isMapMod(detail.tags);
  // A map that was switched off stays out of the maps folder.
  if (map) {
    if (mod.enabled) told.read(await commands.enable_map({ profile, modId }));
  } else {
    const enabled = files.filter(isFileEnabled).map((f) => f.filename);
    if (enabled.length > 0) await enableModFiles(profile, mod, told, enabled);
  }
}

/**
 * Updates an installed web-API mod to its latest version, keeping its file
 * switches and XML edits. Failures of the task are shown by the queue; failures
 * after it by the error dialog, or all of them through `notify` when given.
 */
export async function updateInstalledMod(
  ctx: ModsContext,
  mod: InstalledMod,
  { notify, onQueued }: UpdateOptions = {},
): Promise<UpdateResult> {
  if (mod.apiModId === null) return { ok: true, changed: false };
  let detail: ModDetail;
  try {
    detail = await fetchModDetail(mod.apiModId);
  } catch (error) {
    if (notify) await notify({ kind: "error", error });
    return { ok: false, reason: "detail", error };
  }
  const version = latestVersionOf(detail);
  if (!version) return { ok: true, changed: false };
  const outcome = await runModTask(ctx.profile, detail, version, onQueued);
  if (outcome.kind === "busy") return { ok: false, reason: "busy" };
  if (outcome.kind === "cancelled") return { ok: false, reason: "cancelled" };
  if (outcome.kind === "failed") {
    // The queue's own error dialog cannot show while the caller's dialog is open.
    if (notify) await notify({ kind: "error", error: outcome.error });
    return { ok: false, reason: "failed", error: outcome.error };
  }

  const tell = notify ?? showModNotice;
  return serialised(async (): Promise<UpdateResult> => {
    const duplicate = findDuplicateMod(ctx.profile, outcome.files, mod.id);
    if (duplicate) {
      await refuseDuplicate(tell, detail.name, duplicate, () => discardNewVersion(ctx.profile, mod));
      return { ok: false, reason: "duplicate" };
    }
    try {
      await applyNewVersion(ctx, mod, detail, version, outcome.files, { keepChoices: true, notify: tell });
      return { ok: true, changed: true };
    } catch (error) {
      void tell({ kind: "error", error });
      return { ok: false, reason: "failed", error };
    }
  });
}

/** Update from a list; `done` clears the pending mark. */
export async function updateModFromList(ctx: ModsContext, mod: InstalledMod, done: () => void): Promise<void> {
  const result = await updateInstalledMod(ctx, mod);
  if (!result.ok && result.reason === "detail") console.error("Failed to start mod update:", result.error);
  done();
}

/** Installs another listed version of an installed mod from its detail page. */
export async function installOtherVersion(
  ctx: ModsContext,
  mod: InstalledMod,
  detail: ModDetail,
  version: ModVersion,
): Promise<void> {
  const outcome = await runModTask(ctx.profile, detail, version);
  if (outcome.kind !== "finished") return;
  await serialised(async () => {
    const duplicate = findDuplicateMod(ctx.profile, outcome.files, mod.id);
    if (duplicate) {
      await refuseDuplicate(showModNotice, detail.name, duplicate, () => discardNewVersion(ctx.profile, mod));
      return;
    }
    try {
      await applyNewVersion(ctx, mod, detail, version, outcome.files, { keepChoices: false });
    } catch (e) {
      void showErrorDialog(e);
    }
  });
}
