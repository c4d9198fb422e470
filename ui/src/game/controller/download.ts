// Installing a channel or updating it to the latest version: one queued task per
// channel, the first-run folder question, the record of the new version, and
// cancelling whichever of the channel's tasks is queued or running.
import { APP_NAME, commands } from "../../api";
import i18n from "../../i18n";
import { os } from "../../shell";
import { notify } from "../../stores";
import { InstallTask, showPatchNotice, UpdateTask, type GameTask } from "../../tasks/gameTasks";
import { addHistoryEntry } from "../../tasks/historyStore";
import { ensureInstallFolder } from "../../tasks/InstallFolderDialog";
import { cancelQueuedTask, enqueueTask, taskQueue } from "../../tasks/queue";
import { GameState } from "../gameState";
import { channelDisplayName, installerAssetFor, manifestUrlFor } from "../releases";
import { setVerificationWarning } from "../verificationWarning";
import { isIn, TASK_STATES, type ChannelContext } from "./context";

/**
 * Profiles whose install or update is being prepared (first-run folder, folder
 * and platform questions) and not yet queued. With the queue itself this keeps
 * one install per channel, whichever screen asks and however often.
 */
export const preparingDownloads = new Set<string>();

/** A game task of this profile is queued or running. */
function hasGameTask(profile: string): boolean {
  return taskQueue.findTask(taskQueue.tasks, APP_NAME, profile) !== undefined;
}

export function downloadActions(ctx: ChannelContext) {
  const { release, channel, profile, currentState, setState, updateInfo, memory, fail } = ctx;

  const finishDownload = async (task: GameTask, wasInstalled: boolean, previousVersion: string | undefined) => {
    const latest = memory.read().latestVersion;
    const skipped = task instanceof UpdateTask ? task.skippedFiles : [];
    // Files it kept (not the launcher's to replace) do not hold the update back: the
    // player hears which and why, and can act on them with a repair.
    if (task instanceof UpdateTask) void showPatchNotice(task);
    // An update that could not fetch every file is not the new version yet:
    // it is recorded and shown as a failed update, and the next check offers
    // it again, which retries the skipped files.
    if (skipped.length > 0) {
      addHistoryEntry({
        game: APP_NAME,
        channel,
        type: "update",
        version: latest ?? null,
        previousVersion: wasInstalled ? (previousVersion ?? null) : null,
        skippedFiles: skipped,
      });
      console.warn("Update completed with skipped files:", skipped);
      setVerificationWarning(profile, { count: skipped.length, ...(latest ? { failedUpdate: latest } : {}) });
      notify(i18n.t("update_failed_toast"), i18n.t("files_not_verified", { count: skipped.length }));
      setState(latest ? GameState.UPDATE_AVAILABLE : GameState.AVAILABLE);
      return;
    }
    // The state changes only once the version is recorded: the change starts a
    // discovery on every screen of the channel, which must read the new record.
    if (latest) {
      try {
        await commands.save_installed_version({ appName: APP_NAME, profile, version: latest });
      } catch (e) {
        console.error("Failed to save installed version:", e);
      }
    }
    addHistoryEntry({
      game: APP_NAME,
      channel,
      type: wasInstalled ? "update" : "install",
      version: latest ?? null,
      previousVersion: wasInstalled ? (previousVersion ?? null) : null,
    });
    setVerificationWarning(profile, undefined);
    notify(
      i18n.t(wasInstalled ? "update_complete" : "install_complete"),
      i18n.t("vornhold2_update_body", { name: channelDisplayName(channel), version: latest ?? "" }),
    );
    updateInfo({ installedVersion: latest });
    setState(GameState.AVAILABLE);
  };

  const download = async () => {
    if (isIn(currentState(), [GameState.DOWNLOADING, GameState.UPDATING, GameState.REPAIRING])) return;
    // Claimed before the first await: a second call (a double-click, the sidebar
    // and the page at once) finds it and leaves.
    if (preparingDownloads.has(profile) || hasGameTask(profile)) return;
    preparingDownloads.add(profile);
    try {
      await prepareDownload();
    } finally {
      preparingDownloads.delete(profile);
    }
  };

  // What the task needs to know: the system (for the archive) and whether the game is
  // there (install or update). A failure is reported where the answers are used.
  const askForTask = () => {
    const answers = Promise.all([os.type(), commands.exists({ appName: APP_NAME, profile })]);
    answers.catch(() => {});
    return answers;
  };

  // Keeps the profile's folder where the download folder is. It never moves the
  // install folder, so the task does not wait for it.
  const keepProfileFolder = async () => {
    try {
      const [profileLocation, downloadLocation] = await Promise.all([
        commands.get_profile_location({ profile }),
        commands.get_download_location(),
      ]);
      if (profileLocation === downloadLocation) {
        await commands.set_profile_location({ profile, path: downloadLocation });
      }
      updateInfo({ downloadLocation: profileLocation || undefined });
    } catch {
      // the install goes on with the folders as they are
    }
  };

  const prepareDownload = async () => {
    // Each answer is a round trip to the native side: the task's questions go out
    // beside the first-run check, and again after a first-run choice of folder.
    let answers = askForTask();
    try {
      if (!(await commands.is_initialized())) {
        if (!(await ensureInstallFolder())) return;
        answers = askForTask();
      }
    } catch (e) {
      console.error("Failed to check the install folder:", e);
      return;
    }
    try {
      const [type, installed] = await answers;
      const archiveUrl = installerAssetFor(release, type);
      const manifestUrl = manifestUrlFor(release, type);
      const previousVersion = memory.read().installedVersion;
      const finish = () => void finishDownload(task, installed, previousVersion);
      const task: GameTask =
        installed && manifestUrl
          ? new UpdateTask(manifestUrl, channel, profile, finish)
          : new InstallTask(archiveUrl, undefined, channel, profile, finish, manifestUrl);
      const restore = () => {
        commands.exists({ appName: APP_NAME, profile }).then(
          (exists) => setState(exists ? GameState.UPDATE_AVAILABLE : GameState.NEW_UPDATE),
          () => setState(GameState.NEW_UPDATE),
        );
      };
      task.onError = restore;
      task.onCancel = restore;
      enqueueTask(task);
      // Drawn once the task's call is on its way: a state change before it would have the
      // page draw first and hold the call up.
      setState(task instanceof UpdateTask ? GameState.UPDATING : GameState.DOWNLOADING);
    } catch (e) {
      fail(e);
    }
    void keepProfileFolder();
  };

  const cancel = async () => {
    if (!isIn(currentState(), TASK_STATES)) return;
    const queued = taskQueue.findTask(taskQueue.tasks, APP_NAME, profile);
    if (queued) cancelQueuedTask(queued);
  };

  return { download, cancel };
}
