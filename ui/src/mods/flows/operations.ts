// What the mods flows share: where a flow works, one operation at a time on the
// store as it is by then, the notices a flow gives, and small questions about the
// installed mods. The native commands change files; the store records the result
// and every change is followed by a save of "mods.json".
import {
  commands,
  modsAnswerValue,
  modsNoticeLinesOf,
  type ChannelKey,
  type InstalledMod,
  type InstalledModFile,
  type ModsNoticeLine,
  type ProfileKey,
  type WithModsNotice,
} from "../../api";
import { showErrorDialog } from "../../dialogs";
import { isToolMod, useInstalledModsStore } from "../installedModsStore";
import { showAlreadyInstalledDialog, showFileConflictDialog, showGameFilesNotice } from "../modDialogs";

/** Where a flow works: the profile for the native side, the channel for the history. */
export interface ModsContext {
  profile: ProfileKey;
  channel: ChannelKey;
}

/** The installed mods as the store holds them now. */
export const store = () => useInstalledModsStore.getState();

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
export function fresh(ctx: ModsContext, mod: InstalledMod): InstalledMod {
  return store().getMod(ctx.profile, mod.id) ?? mod;
}

export function freshFile(ctx: ModsContext, mod: InstalledMod, file: InstalledModFile): [InstalledMod, InstalledModFile] {
  const current = fresh(ctx, mod);
  return [current, current.files.find((f) => f.filename === file.filename) ?? file];
}

/** Forgets operations still queued (tests start afresh). */
export function resetModsOperations(): void {
  modsOperations = Promise.resolve();
}

/** What a flow tells the player beside its result. */
export type ModNotice =
  | { kind: "error"; error: unknown }
  /**
   * With `removalError` when the refused download's files could not be removed, and
   * `told` when removing them told something about the player's files.
   */
  | { kind: "already-installed"; modName: string; existingModName: string; removalError?: unknown; told?: ModsNoticeLine[] }
  | { kind: "file-conflict"; files: string[] }
  /** What the native side told about the player's files in the game (a file kept, a file back under another name). */
  | { kind: "game-files"; lines: ModsNoticeLine[] };

/** Where notices go: by default each in its dialog; a dialog that runs a flow shows them itself. */
export type ModNotices = (notice: ModNotice) => Promise<void>;

export const showModNotice: ModNotices = async (notice) => {
  if (notice.kind === "error") await showErrorDialog(notice.error);
  else if (notice.kind === "already-installed") {
    await showAlreadyInstalledDialog(notice.modName, notice.existingModName, notice.removalError, notice.told);
  } else if (notice.kind === "game-files") await showGameFilesNotice(notice.lines);
  else await showFileConflictDialog(notice.files);
};

/**
 * What a flow's commands told beside their answers. A notice is no failure: the flow
 * goes on, and tells it once it has done its work (one dialog at a time shows, so
 * they come one after another at the end). A failure after it tells it too.
 */
export class FlowNotices {
  private readonly lines: ModsNoticeLine[] = [];
  private readonly replaced: string[] = [];

  /** Keeps what a mods command told beside its answer; gives the answer back. */
  read<T>(answer: T): T {
    const lines = modsNoticeLinesOf(answer);
    if (lines !== null) this.lines.push(...lines);
    return answer;
  }

  /** The answer of `enable_mod` or `enable_mod_file`: keeps what it told and the files its copies replaced. */
  readEnabled(answer: WithModsNotice<string[], "replaced">): string[] {
    const replaced = modsAnswerValue(this.read(answer), "replaced");
    this.replaced.push(...replaced);
    return replaced;
  }

  /** What was told, in English as one text (beside a failure's own English); null when nothing. */
  text(): string | null {
    return this.lines.length > 0 ? this.lines.map((l) => l.text).join("\n") : null;
  }

  /** A failure that came after something was told: the command's text follows what was told. */
  failure(error: unknown): unknown {
    const told = this.text();
    return told !== null && typeof error === "string" ? `${told}\n${error}` : error;
  }

  /** Tells what was told about the player's files, then the files that copies replaced. */
  async tell(notify: ModNotices = showModNotice): Promise<void> {
    if (this.lines.length > 0) await notify({ kind: "game-files", lines: [...this.lines] });
    if (this.replaced.length > 0) await notify({ kind: "file-conflict", files: [...this.replaced] });
  }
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

/** Shows a mod's folder (or the profile's mods folder) in the file manager. */
export async function revealModFolder(profile: ProfileKey, modId?: string): Promise<void> {
  try {
    await commands.reveal_mod_folder(modId === undefined ? { profile } : { profile, modId });
  } catch (e) {
    void showErrorDialog(e);
  }
}
