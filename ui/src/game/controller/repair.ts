// Checking the game's files against the release's manifest and fetching what is
// missing or damaged: before a launch, and when the player asks for it.
import { APP_NAME, commands } from "../../api";
import i18n from "../../i18n";
import { os } from "../../shell";
import { notify } from "../../stores";
import { showPatchNotice, UpdateTask } from "../../tasks/gameTasks";
import { addHistoryEntry } from "../../tasks/historyStore";
import { enqueueTask } from "../../tasks/queue";
import { GameState } from "../gameState";
import { manifestUrlFor } from "../releases";
import { setVerificationWarning } from "../verificationWarning";
import { isIn, ShownByQueue, TASK_STATES, type ChannelContext } from "./context";

/** Queues a repair over the manifest and waits for it; answers the finished task. */
async function repair(ctx: ChannelContext, manifestUrl: string): Promise<UpdateTask> {
  const { channel, profile, setState, memory } = ctx;
  setState(GameState.REPAIRING);
  const task = new UpdateTask(manifestUrl, channel, profile, () => {}, "repair");
  await new Promise<void>((resolve, reject) => {
    task.onFinish = resolve;
    task.onError = (error) => reject(new ShownByQueue(error));
    task.onCancel = () => reject("CANCELLED");
    enqueueTask(task);
  });
  addHistoryEntry({
    game: APP_NAME,
    channel,
    type: "repair",
    version: memory.read().installedVersion ?? null,
    previousVersion: null,
    repairedFiles: task.repairedFiles,
  });
  void showPatchNotice(task);
  return task;
}

/** Before a launch: missing files are fetched first; a failing check does not stop the launch. */
export async function verifyAndRepair(ctx: ChannelContext, warnOnSkipped: boolean): Promise<void> {
  const { release, profile, setState } = ctx;
  const manifestUrl = manifestUrlFor(release, await os.type());
  if (!manifestUrl) return;
  let needsRepair = false;
  try {
    needsRepair = await commands.verify_files({ appName: APP_NAME, profile, manifestUrl });
  } catch (e) {
    console.warn("File verification failed, launching anyway:", e);
  }
  if (!needsRepair) return;
  const task = await repair(ctx, manifestUrl);
  const skipped = task.skippedFiles.length > 0;
  if (skipped && warnOnSkipped) console.warn("Repair completed with skipped files:", task.skippedFiles);
  setVerificationWarning(profile, { count: task.skippedFiles.length });
  setState(GameState.LOADING);
}

/** The player's "verify installation": a repair over the manifest, and a word on its outcome. */
export function verifyInstallationAction(ctx: ChannelContext) {
  const { release, profile, currentState, setState, fail } = ctx;
  return async () => {
    if (isIn(currentState(), TASK_STATES)) return;
    setState(GameState.LOADING);
    try {
      const manifestUrl = manifestUrlFor(release, await os.type());
      if (!manifestUrl) {
        setState(GameState.AVAILABLE);
        return;
      }
      const task = await repair(ctx, manifestUrl);
      const skipped = task.skippedFiles.length;
      setVerificationWarning(profile, { count: skipped });
      const kept = task.keptFiles.length;
      if (skipped > 0) notify(i18n.t("verification_warning_toast"), i18n.t("files_not_verified", { count: skipped }));
      else if (kept > 0) notify(i18n.t("verification_complete"), i18n.t("files_kept", { count: kept }));
      else notify(i18n.t("verification_complete"), i18n.t("all_files_verified_success"));
      setState(GameState.AVAILABLE);
    } catch (e) {
      fail(e);
    }
  };
}
