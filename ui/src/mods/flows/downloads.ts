// Fetching a mod's package through the task queue, one task per mod, and refusing
// a download whose files another installed mod already holds.
import { modsNoticeLinesOf, type InstalledMod, type InstalledModFile, type ProfileKey } from "../../api";
import { enqueueTask, taskQueue } from "../../tasks/queue";
import type { ModDetail, ModVersion } from "../modsApi";
import { ModTask } from "../ModTask";
import { store, type ModNotice, type ModNotices } from "./operations";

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

/**
 * Refuses a download whose files another mod already holds: removes them first,
 * then tells the refusal and, in the same notice, a removal that failed or what
 * the removal told about the player's files. A second dialog opened beside the
 * first would never show: only one shows at a time.
 */
export async function refuseDuplicate(
  tell: ModNotices,
  modName: string,
  existing: InstalledMod,
  remove: () => Promise<unknown>,
): Promise<void> {
  const notice: ModNotice = { kind: "already-installed", modName, existingModName: existing.name };
  try {
    const told = modsNoticeLinesOf(await remove());
    if (told !== null) notice.told = told;
  } catch (error) {
    notice.removalError = error;
  }
  // Not awaited: the flow goes on (and lets the next mods operation run) while the player reads it.
  void tell(notice);
}
