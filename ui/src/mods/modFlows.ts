// What the mods pages do when the player acts: install, update, switch, edit,
// reorder, import and remove. The native commands change files; the store records
// the result and every change is followed by a save of "mods.json".
import {
  APP_NAME,
  commands,
  type ChannelKey,
  type InstalledMod,
  type InstalledModFile,
  type ProfileKey,
  type ScannedModFile,
} from "../api";
import { showErrorDialog } from "../dialogs";
import i18n from "../i18n";
import { addHistoryEntry } from "../tasks/historyStore";
import { enqueueTask, taskQueue } from "../tasks/queue";
import {
  isFileEnabled,
  isMapMod,
  isToolMod,
  restoreLoadOrders,
  saveModManifest,
  useInstalledModsStore,
} from "./installedModsStore";
import {
  showAlreadyInstalledDialog,
  showEditFileDialog,
  showFileConflictDialog,
  showModifiedFilesDialog,
  showRemoveModDialog,
} from "./modDialogs";
import { fetchModDetail, latestVersionOf, type ModDetail, type ModVersion } from "./modsApi";
import { ModTask } from "./ModTask";

/** Where a flow works: the profile for the native side, the channel for the history. */
export interface ModsContext {
  profile: ProfileKey;
  channel: ChannelKey;
}

const store = () => useInstalledModsStore.getState();

// --- One operation at a time -----------------------------------------------------

let modsOperations: Promise<unknown> = Promise.resolve();

/**
 * Runs one mods operation after every one started before it has ended. An operation
 * works through several commands (a swap is two renames and a save): a second one
 * started meanwhile would see the store and the file names out of step.
 */
export function serialised<T>(operation: () => Promise<T>): Promise<T> {
  const run = modsOperations.then(operation, operation);
  modsOperations = run.catch(() => {});
  return run;
}

/** The mod as the store holds it now: an operation queued behind another sees its result. */
function fresh(ctx: ModsContext, mod: InstalledMod): InstalledMod {
  return store().getMod(ctx.profile, mod.id) ?? mod;
}

function freshFile(ctx: ModsContext, mod: InstalledMod, file: InstalledModFile): [InstalledMod, InstalledModFile] {
  const current = fresh(ctx, mod);
  return [current, current.files.find((f) => f.filename === file.filename) ?? file];
}

/** Forgets operations still queued (tests start afresh). */
export function resetModsOperations(): void {
  modsOperations = Promise.resolve();
}

// --- Small pieces -------------------------------------------------------------

export type ModTaskOutcome =
  | { kind: "finished"; files: InstalledModFile[] }
  | { kind: "failed"; error: unknown }
  | { kind: "cancelled" }
  /** A task for the same mod is already queued or running: no second one. */
  | { kind: "busy" };

/**
 * The mod task of the queue, waiting or running, that fetches into this mod's
 * folder (by slug) or fetches this web-API mod (by id).
 */
export function queuedModTask(profile: ProfileKey, mod: { slug?: string; apiModId?: number | null }): ModTask | undefined {
  for (const task of taskQueue.tasks) {
    if (!(task instanceof ModTask) || task.profile !== profile) continue;
    if (task.modSlug === mod.slug || (mod.apiModId != null && task.modId === mod.apiModId)) return task;
  }
  return undefined;
}

/** The queued or running mod task for this mod; re-evaluated on every change of the queue. */
export function useQueuedModTask(profile: ProfileKey, mod: { slug?: string; apiModId?: number | null }): ModTask | undefined {
  taskQueue.useQueue();
  return queuedModTask(profile, mod);
}

/**
 * Queues the download of one version and settles when the task has ended (the
 * queue reports failures). Two tasks for one mod would unpack into the same
 * folder, the second then taking the first one's files for duplicates: while one
 * is queued or running, another is refused, whichever page asks.
 */
export function runModTask(
  profile: ProfileKey,
  detail: ModDetail,
  version: ModVersion,
  onQueued: (task: ModTask) => void = () => {},
): Promise<ModTaskOutcome> {
  if (queuedModTask(profile, { slug: detail.slug, apiModId: detail.id })) return Promise.resolve({ kind: "busy" });
  return new Promise((resolve) => {
    const task: ModTask = new ModTask(
      profile,
      detail.id,
      detail.slug,
      detail.name,
      detail.author,
      version.version,
      version.id,
      version.downloadUrl,
      version.fileName,
      () => resolve({ kind: "finished", files: task.extractedFiles }),
    );
    task.onError = (error) => resolve({ kind: "failed", error });
    task.onCancel = () => resolve({ kind: "cancelled" });
    enqueueTask(task);
    onQueued(task);
  });
}

/** What a flow tells the player beside its result. */
export type ModNotice =
  | { kind: "error"; error: unknown }
  /** With `removalError` when the refused download's files could not be removed. */
  | { kind: "already-installed"; modName: string; existingModName: string; removalError?: unknown }
  | { kind: "file-conflict"; files: string[] };

/** Where notices go: by default each in its dialog; a dialog that runs a flow shows them itself. */
export type ModNotices = (notice: ModNotice) => Promise<void>;

export const showModNotice: ModNotices = async (notice) => {
  if (notice.kind === "error") await showErrorDialog(notice.error);
  else if (notice.kind === "already-installed") {
    await showAlreadyInstalledDialog(notice.modName, notice.existingModName, notice.removalError);
  }
  else await showFileConflictDialog(notice.files);
};

/** The first installed mod (other than `exceptId`) holding a file identical to one of the new files. */
export function findDuplicateMod(
  profile: ProfileKey,
  files: readonly InstalledModFile[],
  exceptId?: string,
): InstalledMod | undefined {
  const hashes = new Set(files.map((f) => f.hash).filter((h) => h !== ""));
  if (hashes.size === 0) return undefined;
  return store()
    .getMods(profile)
    .find((m) => m.id !== exceptId && m.files.some((f) => f.hash !== "" && hashes.has(f.hash)));
}

/** The load order a new ordinary mod takes: after every installed one. */
export function nextLoadOrder(profile: ProfileKey): number {
  const orders = store()
    .getMods(profile)
    .filter((m) => !m.isMap)
    .map((m) => m.loadOrder);
  return Math.max(0, ...orders) + 1;
}

/** A mod that is neither a map nor a tool takes part in the load order. */
export function isOrdinaryMod(mod: InstalledMod): boolean {
  return !mod.isMap && !isToolMod(mod.files);
}

/** Copies a mod into the game folder and shows the files that this replaced. */
async function enableModFiles(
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
async function takeCopiesOut(profile: ProfileKey, switchOff: () => Promise<unknown>, record: () => void): Promise<void> {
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
function switchModOff(profile: ProfileKey, mod: InstalledMod): Promise<void> {
  const modId = mod.id;
  return takeCopiesOut(
    profile,
    () => (mod.isMap ? commands.disable_map({ profile, modId }) : commands.disable_mod({ profile, modId })),
    () => store().setModEnabled(profile, modId, false),
  );
}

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
 * Refuses a download whose files another mod already holds: removes them first,
 * then tells the refusal and, in the same notice, a removal that failed. A second
 * dialog opened beside the first would never show: only one shows at a time.
 */
async function refuseDuplicate(
  tell: ModNotices,
  modName: string,
  existing: InstalledMod,
  remove: () => Promise<unknown>,
): Promise<void> {
  const notice: ModNotice = { kind: "already-installed", modName, existingModName: existing.name };
  try {
    await remove();
  } catch (error) {
    notice.removalError = error;
  }
  // Not awaited: the flow goes on (and lets the next mods operation run) while the player reads it.
  void tell(notice);
}

/**
 * A new version that duplicates another mod waits in the mod's staging folder; the
 * installed version was never touched. Drops it.
 */
function discardNewVersion(profile: ProfileKey, mod: InstalledMod): Promise<unknown> {
  return commands.discard_mod_package({ profile, modId: mod.id });
}

// --- Install ----------------------------------------------------------------

/** Records a freshly fetched mod and copies it into the game. `onSaved` runs once the save is sent. */
export async function recordNewMod(
  { profile, channel }: ModsContext,
  detail: ModDetail,
  version: ModVersion,
  files: InstalledModFile[],
  onSaved: () => void = () => {},
): Promise<void> {
  try {
    await commands.commit_mod_package({ profile, modId: detail.slug });
  } catch (e) {
    onSaved();
    void showErrorDialog(e);
    return;
  }
  const map = isMapMod(detail.tags);
  const tool = isToolMod(files);
  const mod: InstalledMod = {
    id: detail.slug,
    apiModId: detail.id,
    name: detail.name,
    author: detail.author,
    installedVersion: version.version,
    installedVersionId: version.id,
    enabled: !tool,
    loadOrder: map || tool ? 0 : nextLoadOrder(profile),
    files,
    isCustom: false,
    isMap: map,
    installedAt: new Date().toISOString(),
  };
  store().addMod(profile, mod);
  addHistoryEntry({
    game: APP_NAME,
    channel,
    type: "install",
    version: version.version,
    previousVersion: null,
    modName: detail.name,
  });
  const saved = saveModManifest(profile);
  onSaved();
  await saved;
  if (tool) return;
  try {
    if (map) await commands.enable_map({ profile, modId: mod.id });
    else await enableModFiles(profile, mod);
  } catch (e) {
    void showErrorDialog(e);
  }
}

/** A new mod was fetched: refuse it when its files are already installed, else record it. */
export async function finishInstall(
  ctx: ModsContext,
  detail: ModDetail,
  version: ModVersion,
  files: InstalledModFile[],
  onSaved: () => void,
): Promise<void> {
  return serialised(async () => {
    const duplicate = findDuplicateMod(ctx.profile, files);
    if (!duplicate) {
      await recordNewMod(ctx, detail, version, files, onSaved);
      return;
    }
    // The folder is the new download's, unless a mod of this slug is recorded by now:
    // then it is that mod's, and only the staged package goes.
    const recorded = store().getMod(ctx.profile, detail.slug);
    await refuseDuplicate(showModNotice, detail.name, duplicate, () =>
      recorded
        ? commands.discard_mod_package({ profile: ctx.profile, modId: detail.slug })
        : commands.delete_mod_files({ profile: ctx.profile, modId: detail.slug }),
    );
    onSaved();
  });
}

/** Install from the browse list: the latest version of a web-API mod. `done` clears the pending mark. */
export async function installMod(ctx: ModsContext, apiModId: number, done: () => void): Promise<void> {
  let detail: ModDetail;
  try {
    detail = await fetchModDetail(apiModId);
  } catch (e) {
    console.error("Failed to start mod install:", e);
    done();
    return;
  }
  const version = latestVersionOf(detail);
  if (!version) {
    done();
    return;
  }
  const outcome = await runModTask(ctx.profile, detail, version);
  if (outcome.kind !== "finished") {
    done();
    return;
  }
  await finishInstall(ctx, detail, version, outcome.files, done);
}

// --- Update -----------------------------------------------------------------

export type UpdateResult =
  | { ok: true; changed: boolean }
  | { ok: false; reason: "detail" | "failed"; error: unknown }
  | { ok: false; reason: "cancelled" | "duplicate" | "busy" };

export interface UpdateOptions {
  /** Told of failures, refusals and replaced files; without it the dialogs show them. */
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
 * dropped never reaches the game again.
 */
export async function applyNewVersion(
  { profile, channel }: ModsContext,
  installed: InstalledMod,
  detail: ModDetail,
  version: ModVersion,
  newFiles: InstalledModFile[],
  options: { keepChoices: boolean; notify?: ModNotices },
): Promise<void> {
  const mod = store().getMod(profile, installed.id) ?? installed;
  const modId = mod.id;
  // Read now, not before the download: an edit saved meanwhile is the one to keep.
  const keptEdits = options.keepChoices ? await keepEditedFiles(profile, mod) : new Map<string, string>();
  const oldTool = isToolMod(mod.files);
  const newTool = isToolMod(newFiles);

  const disabledMap = mod.isMap;
  const disabledMod = !mod.isMap && !oldTool && !newTool && mod.enabled;
  if (disabledMap || disabledMod) await switchModOff(profile, mod);

  // The new files take the old ones' place only now; when that fails the old
  // version is whole again and goes back into the game.
  try {
    await commands.commit_mod_package({ profile, modId });
  } catch (error) {
    try {
      if (disabledMap && mod.enabled) await commands.enable_map({ profile, modId });
      else if (disabledMod) {
        const enabled = mod.files.filter(isFileEnabled).map((f) => f.filename);
        if (enabled.length > 0) await commands.enable_mod({ profile, modId, loadOrder: mod.loadOrder, filenames: enabled });
      }
    } catch {
      // The first failure is the one to tell.
    }
    throw error;
  }

  const oldByName = new Map(mod.files.map((f) => [f.filename.toLowerCase(), f]));
  const files = newFiles.map((file): InstalledModFile => {
    const old = options.keepChoices ? oldByName.get(file.filename.toLowerCase()) : undefined;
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
      await commands.write_mod_file_content({
        profile,
        modId,
        filename: file.filename,
        content,
        loadOrder: mod.loadOrder,
        isEnabled: isFileEnabled(file),
      });
    } catch {
      // The edit is lost; the new version's own file stays.
    }
  }

  if (oldTool || newTool) return;
  const map = options.keepChoices ? mod.isMap : isMapMod(detail.tags);
  // A map that was switched off stays out of the maps folder.
  if (map) {
    if (mod.enabled) await commands.enable_map({ profile, modId });
  } else {
    const enabled = files.filter(isFileEnabled).map((f) => f.filename);
    if (enabled.length > 0) await enableModFiles(profile, mod, enabled, options.notify);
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

// --- Switches and edits -----------------------------------------------------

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

/** Edits one of a mod's XML files in the editor dialog. */
export function editModFile(ctx: ModsContext, mod: InstalledMod, file: InstalledModFile): Promise<void> {
  return serialised(() => editModFileNow(ctx, ...freshFile(ctx, mod, file)));
}

async function editModFileNow({ profile }: ModsContext, mod: InstalledMod, file: InstalledModFile): Promise<void> {
  const modId = mod.id;
  try {
    const content = await commands.read_mod_file_content({ profile, modId, filename: file.filename });
    const edited = await showEditFileDialog(file.filename, content);
    if (edited === null) return;
    const enabled = isFileEnabled(file);
    const hash = await commands.write_mod_file_content({
      profile,
      modId,
      filename: file.filename,
      content: edited,
      loadOrder: mod.loadOrder,
      isEnabled: enabled,
    });
    // The mod folder holds the edit from here on, whatever happens to the game's copy.
    store().setFileHash(profile, modId, file.filename, hash);
    // The game reads its XML files under their plain names, which the write above
    // does not reach: copy the edited file over the active one.
    if (mod.enabled && enabled && !mod.isMap) {
      await commands
        .enable_mod_file({ profile, modId, filename: file.filename, loadOrder: mod.loadOrder })
        .catch((e: unknown) => void showErrorDialog(e));
    }
  } catch (e) {
    void showErrorDialog(e);
    return;
  }
  await saveModManifest(profile);
}

// --- Load order ---------------------------------------------------------------

/** The ordinary mods of a profile in load order. */
export function ordinaryModsInOrder(profile: ProfileKey): InstalledMod[] {
  return store()
    .getMods(profile)
    .filter(isOrdinaryMod)
    .sort((a, b) => a.loadOrder - b.loadOrder);
}

interface OrderMove {
  modId: string;
  from: number;
  to: number;
}

/**
 * Gives the archives of mods whose load order changed the names of their new
 * orders. Mods whose archives share a stem have equal names at equal orders, so a
 * mod never moves onto an order that another mod still has to leave: it waits,
 * and where every move waits on another (a swap), one mod first goes to an order
 * nobody holds. With `undo`, a failure takes back the renames made, last first.
 */
async function renameToNewOrders(profile: ProfileKey, moves: OrderMove[], undo: boolean): Promise<void> {
  const pending = moves.filter((m) => m.from !== m.to).map((m) => ({ ...m }));
  const orders = store()
    .getMods(profile)
    .map((m) => m.loadOrder);
  let spare = Math.max(0, ...orders, ...moves.flatMap((m) => [m.from, m.to])) + 1;
  const done: OrderMove[] = [];
  const rename = async (move: OrderMove) => {
    await commands.reorder_mod({ profile, modId: move.modId, oldLoadOrder: move.from, newLoadOrder: move.to });
    done.push(move);
  };
  try {
    while (pending.length > 0) {
      const free = pending.findIndex((m) => !pending.some((other) => other !== m && other.from === m.to));
      if (free >= 0) {
        await rename(pending.splice(free, 1)[0]);
        continue;
      }
      const parked = pending[0];
      await rename({ modId: parked.modId, from: parked.from, to: spare });
      parked.from = spare++;
    }
  } catch (e) {
    if (undo) {
      for (const move of done.reverse()) {
        await commands
          .reorder_mod({ profile, modId: move.modId, oldLoadOrder: move.to, newLoadOrder: move.from })
          .catch(() => {});
      }
    }
    throw e;
  }
}

/**
 * Swaps the mod at `index` of the ordered list with its neighbour above (-1) or
 * below (+1). The list is numbered 1, 2, 3 ... afresh, so every mod whose number
 * changes (not only the two, when the orders had gaps) gets its archives renamed.
 */
export function moveMod(ctx: ModsContext, index: number, direction: -1 | 1): Promise<void> {
  // The mod clicked moves, wherever moves queued before this one have put it.
  const id = ordinaryModsInOrder(ctx.profile)[index]?.id;
  return serialised(() => moveModNow(ctx, id, direction));
}

async function moveModNow({ profile }: ModsContext, id: string | undefined, direction: -1 | 1): Promise<void> {
  const list = ordinaryModsInOrder(profile);
  const index = list.findIndex((m) => m.id === id);
  const other = index + direction;
  if (index < 0 || index >= list.length || other < 0 || other >= list.length) return;
  const ids = list.map((m) => m.id);
  [ids[index], ids[other]] = [ids[other], ids[index]];
  const previous = new Map(list.map((m) => [m.id, m.loadOrder]));
  // The moved mod first, then its neighbour, then the others.
  const first = [list[index], list[other], ...list.filter((_, i) => i !== index && i !== other)];

  store().reorderMods(profile, ids);
  const moves = first.map((m) => ({ modId: m.id, from: m.loadOrder, to: store().getMod(profile, m.id)!.loadOrder }));
  try {
    await renameToNewOrders(profile, moves, true);
  } catch (e) {
    restoreLoadOrders(profile, previous);
    void showErrorDialog(e);
    return;
  }
  await saveModManifest(profile);
}

/** After a removal the following mods move up: their archives get their new load-order names. */
async function renumberAfterRemoval(profile: ProfileKey, before: InstalledMod[]): Promise<void> {
  const after = new Map(store()
    .getMods(profile)
    .map((m) => [m.id, m]));
  const moves: OrderMove[] = [];
  for (const mod of before) {
    if (mod.isMap || !mod.enabled || mod.loadOrder === 0) continue;
    const now = after.get(mod.id);
    if (now) moves.push({ modId: mod.id, from: mod.loadOrder, to: now.loadOrder });
  }
  // What was renamed before a failure stays renamed: the store already holds the new orders.
  await renameToNewOrders(profile, moves, false);
}

// --- Removal ------------------------------------------------------------------

/**
 * An imported mod leaves the launcher but its files stay in the game: the files
 * that are only in its folder (switched off) are put into the game first, then
 * every archive gets its plain name back, then the folder goes.
 */
async function releaseImportedMod(profile: ProfileKey, mod: InstalledMod): Promise<void> {
  // The files are the player's: every one not in the game goes back before the folder
  // goes, whether it was switched off on its own or with the whole mod.
  const outOfGame = mod.enabled ? mod.files.filter((f) => !isFileEnabled(f)) : mod.files;
  for (const file of outOfGame) {
    await commands.enable_mod_file({ profile, modId: mod.id, filename: file.filename, loadOrder: mod.loadOrder });
  }
  if (mod.enabled || outOfGame.length > 0) {
    await commands.restore_mod_filenames({ profile, modId: mod.id, loadOrder: mod.loadOrder });
  }
  await commands.delete_mod_files({ profile, modId: mod.id });
}

/** Removes an imported mod as the player chose. */
async function removeImportedFiles(profile: ProfileKey, mod: InstalledMod, choice: "delete-files" | "remove-only") {
  if (choice === "delete-files") {
    await switchModOff(profile, mod);
    await commands.delete_mod_files({ profile, modId: mod.id });
  } else {
    await releaseImportedMod(profile, mod);
  }
}

/** Takes the mod out of the store, renames the archives of the mods behind it, saves. */
async function forgetMod(profile: ProfileKey, mod: InstalledMod): Promise<void> {
  const before = store().getMods(profile);
  store().removeMod(profile, mod.id);
  if (mod.isCustom || isOrdinaryMod(mod)) await renumberAfterRemoval(profile, before);
  await saveModManifest(profile);
}

/** The edited XML files of a mod, whose edits a removal would lose. */
export function modifiedXmlFiles(mod: InstalledMod): string[] {
  return mod.files.filter((f) => f.modified && f.type === "xml").map((f) => f.filename);
}

/**
 * Removes an installed mod, map or tool after the confirmations it needs. Answers
 * whether it was removed; failures go to the error dialog.
 */
export function removeMod(ctx: ModsContext, mod: InstalledMod): Promise<boolean> {
  return serialised(() => removeModNow(ctx, fresh(ctx, mod)));
}

async function removeModNow({ profile }: ModsContext, mod: InstalledMod): Promise<boolean> {
  const edited = modifiedXmlFiles(mod);
  if (edited.length > 0 && !(await showModifiedFilesDialog(mod.name, edited))) return false;
  try {
    if (mod.isCustom) {
      const choice = await showRemoveModDialog(mod.name, mod.files.length);
      if (!choice) return false;
      await removeImportedFiles(profile, mod, choice);
    } else if (mod.isMap) {
      await commands.uninstall_map({ profile, modId: mod.id });
    } else if (isToolMod(mod.files)) {
      await commands.delete_mod_files({ profile, modId: mod.id });
    } else {
      await commands.uninstall_mod({ profile, modId: mod.id });
    }
    await forgetMod(profile, mod);
  } catch (e) {
    void showErrorDialog(e);
    return false;
  }
  return true;
}

/** Removal from an imported mod's own page: no edit warning, failures only logged. */
export function removeImportedMod(ctx: ModsContext, mod: InstalledMod): Promise<boolean> {
  return serialised(() => removeImportedModNow(ctx, fresh(ctx, mod)));
}

async function removeImportedModNow({ profile }: ModsContext, mod: InstalledMod): Promise<boolean> {
  const choice = await showRemoveModDialog(mod.name, mod.files.length);
  if (!choice) return false;
  try {
    await removeImportedFiles(profile, mod, choice);
    await forgetMod(profile, mod);
  } catch (e) {
    console.error("Failed to delete custom mod:", e);
    return false;
  }
  return true;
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

/** Shows a mod's folder (or the profile's mods folder) in the file manager. */
export async function revealModFolder(profile: ProfileKey, modId?: string): Promise<void> {
  try {
    await commands.reveal_mod_folder(modId === undefined ? { profile } : { profile, modId });
  } catch (e) {
    void showErrorDialog(e);
  }
}

// --- Import from the game folder --------------------------------------------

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
  try {
    const files = await commands.import_mod_files({ profile, modId: id, filenames });
    store().updateModVersion(profile, id, mod.installedVersion, null, files);
    store().setModEnabled(profile, id, true);
  } catch (e) {
    // Nothing moved: the record goes again.
    store().removeMod(profile, id);
    await saveModManifest(profile);
    void showErrorDialog(e);
    return false;
  }
  try {
    await saveModManifest(profile);
    await enableModFiles(profile, store().getMod(profile, id)!);
  } catch (e) {
    void showErrorDialog(e);
    return false;
  }
  return true;
}
