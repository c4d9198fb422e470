// What the game's tasks tell the player about their files, worded for the command
// that tells it: an update, a repair, an uninstall, or an update or repair that failed
// or was cancelled part-way. Each list of files has its sentence over it and what to do
// about those files under it, never before another list.
import type { KeptReason, MovedFile, PatchResult, SetAsideFile, UninstallAnswer, UntoldGameFiles } from "../api";
import { NoticeBody, showFilesNotice, type NoticeList } from "../dialogs";
import i18n from "../i18n";

const NAMES_SHOWN = 20;

/** A text of the dialogs' table. */
const t = (key: string, options: Record<string, unknown> = {}) => i18n.t(key, { ns: "dialogs", ...options });

/** A list of files under its sentence: the first names, and how many more of `total` there are. */
function fileList(lead: string, names: string[], total = names.length): NoticeList {
  const shown = names.slice(0, NAMES_SHOWN);
  return { lead, items: shown, more: total - shown.length };
}

/** The lists that have files, in the order given. */
const listed = (lists: NoticeList[]) => lists.filter((list) => list.items.length > 0);

/** Lists that share one piece of advice: it stands under the last of them. */
function advised(lists: NoticeList[], hint: string): NoticeList[] {
  const shown = listed(lists);
  return shown.map((list, i) => (i === shown.length - 1 ? { ...list, hint } : list));
}

/** Hidden files the launcher has no record of, the name each stood for in brackets; those whose name is taken apart. */
function setAsideLists(files: SetAsideFile[] = []): NoticeList[] {
  const named = (taken: boolean) => files.filter((f) => (f.taken === true) === taken).map((f) => `${f.path} (${f.name})`);
  return [
    ...advised([fileList(t("game_files_stray"), named(false))], t("game_files_stray_hint")),
    ...advised([fileList(t("game_files_stray_taken"), named(true))], t("game_files_stray_taken_hint")),
  ];
}

/**
 * Files the launcher moved to visible names to put the game's own in their place: the
 * player's changed ones, and those from before its record of the folder, each with
 * what to do with them. `moved` words them for a task that stopped part-way (the
 * game's own may not be there yet).
 */
function movedLists(changed: MovedFile[] = [], moved = false): NoticeList[] {
  const keptAs = (older: boolean) => changed.filter((c) => (c.reason === "older") === older).map((c) => c.keptAs);
  return [
    ...advised(
      [fileList(t(moved ? "patch_moved_changed_list" : "patch_changed_kept_as_list"), keptAs(false))],
      t("patch_changed_kept_as_hint"),
    ),
    ...advised(
      [fileList(t(moved ? "patch_moved_older_list" : "patch_older_kept_as_list"), keptAs(true))],
      t("patch_older_kept_as_hint"),
    ),
  ];
}

/** Tells the player which files an uninstall left in the folder, why, and what to do with each. */
export function showKeptFiles(answer: NonNullable<UninstallAnswer>, stillThere = false): Promise<void> {
  const { folder } = answer;
  const still = stillThere ? [t("uninstall_still_there", { folder })] : [];
  const first = answer.offline ? [...still, t("uninstall_offline")] : still.length > 0 ? still : [t("uninstall_removed", { folder })];
  const kept = answer.offline
    ? [fileList(t("uninstall_left_list", { folder }), answer.left, answer.leftCount)]
    : [
        fileList(t("uninstall_kept_changed_list"), answer.left, answer.leftCount),
        fileList(t("uninstall_kept_not_placed_list"), answer.notPlaced, answer.notPlacedCount),
        fileList(t("uninstall_kept_older_list"), answer.older, answer.olderCount),
      ];
  const lists = [
    ...advised(kept, t("uninstall_kept_hint")),
    ...advised([fileList(t("uninstall_changed_list"), (answer.changed ?? []).map((c) => c.keptAs))], t("uninstall_changed_hint")),
    ...setAsideLists(answer.setAside),
  ];
  return showFilesNotice(t("uninstall_left_title"), <NoticeBody first={first} lists={lists} />);
}

/** Why an update kept a file as it was, by the reason it gives: the sentence over their list. */
const PATCH_KEPT_LEADS: Record<KeptReason, string> = {
  notPlaced: "patch_kept_not_placed_list",
  changed: "patch_kept_changed_list",
  older: "patch_kept_older_list",
};

/** An update (the channel's new release) or a repair (the same release, checked again). */
export type PatchPurpose = "update" | "repair";

/** What an update or repair answered, and which of the two it was. */
export interface PatchOutcome {
  purpose: PatchPurpose;
  keptFiles: PatchResult["kept"];
  changedFiles: PatchResult["changed"];
}

/**
 * Tells the player which files an update or repair left as they were and why, and
 * under which names it kept the files it moved. Nothing to tell: no notice.
 */
export function showPatchNotice(outcome: PatchOutcome): Promise<void> | undefined {
  const { purpose, keptFiles, changedFiles } = outcome;
  if (keptFiles.length === 0 && changedFiles.length === 0) return undefined;
  const reasons = Object.keys(PATCH_KEPT_LEADS) as KeptReason[];
  const kept = reasons.map((reason) =>
    fileList(
      t(PATCH_KEPT_LEADS[reason]),
      keptFiles.filter((k) => k.reason === reason).map((k) => k.path),
    ),
  );
  // After a repair, the advice is the next check of the files, not the command just run.
  const lists = [
    ...advised(kept, t(purpose === "repair" ? "repair_kept_hint" : "patch_kept_hint")),
    ...movedLists(changedFiles),
  ];
  return showFilesNotice(t("patch_kept_title"), <NoticeBody lists={lists} />);
}

/**
 * What an update or repair that stopped part-way leaves the player to learn, from the
 * folder's ledger: beside the error when it failed, in a notice of its own when it was
 * cancelled. None when there is nothing to tell.
 */
export function untoldNotice(untold: UntoldGameFiles, purpose: PatchPurpose, cancelled: boolean) {
  const lists = [...movedLists(untold.changed, true), ...setAsideLists(untold.setAside)];
  if (lists.length === 0) return null;
  const first = cancelled ? [t(purpose === "repair" ? "repair_cancelled" : "update_cancelled")] : [];
  return { title: t("patch_moved_title"), body: <NoticeBody first={first} lists={lists} /> };
}
