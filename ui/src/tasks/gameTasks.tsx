// The game's long operations as queue tasks: install, update (also repair) and uninstall.
import {
  APP_NAME,
  commands,
  type ChannelKey,
  type PatchResult,
  type ProfileKey,
  type UninstallAnswer,
} from "../api";
import { showNoticeDialog } from "../dialogs";
import { channelIcons } from "../game/channelImages";
import { channelDisplayName } from "../game/releases";
import i18n from "../i18n";
import { QueueEntry, type TaskType } from "./QueueEntry";
import { Task } from "./Task";

export abstract class GameTask extends Task {
  readonly taskTag = "Vornhold 2" as const;
  readonly channel: ChannelKey;
  declare readonly profile: ProfileKey;
  protected abstract readonly taskType: TaskType;

  protected constructor(channel: ChannelKey, profile: ProfileKey, onFinish?: () => void) {
    super(profile);
    this.channel = channel;
    this.onFinish = onFinish;
  }

  getQueueEntry(bannerMode: boolean, onRemove?: () => void) {
    return (
      <QueueEntry
        icon={channelIcons[this.channel] ?? channelIcons.stable}
        name={APP_NAME}
        versionChannel={channelDisplayName(this.channel)}
        taskType={this.taskType}
        bannerMode={bannerMode}
        onRemove={onRemove}
      />
    );
  }
}

/**
 * A full install from the release archive. With the release's manifest the install
 * finds the files in its way before it downloads anything.
 */
export class InstallTask extends GameTask {
  protected readonly taskType = "download";

  constructor(
    readonly zipUrl: string,
    readonly sigUrl: string | undefined,
    channel: ChannelKey,
    profile: ProfileKey,
    onFinish?: () => void,
    readonly manifestUrl?: string,
  ) {
    super(channel, profile, onFinish);
  }

  async start(): Promise<void> {
    await commands.download_and_install({
      appName: APP_NAME,
      profile: this.profile,
      zipUrls: [this.zipUrl],
      sigUrls: this.sigUrl ? [this.sigUrl] : [],
      ...(this.manifestUrl ? { manifestUrl: this.manifestUrl } : {}),
    });
  }
}

/** Brings the game folder to the manifest: an update, or a repair when the version is the same. */
export class UpdateTask extends GameTask {
  protected readonly taskType = "update";
  repairedFiles: string[] = [];
  skippedFiles: string[] = [];
  keptFiles: PatchResult["kept"] = [];
  changedFiles: PatchResult["changed"] = [];

  constructor(
    readonly manifestUrl: string,
    channel: ChannelKey,
    profile: ProfileKey,
    onFinish?: () => void,
  ) {
    super(channel, profile, onFinish);
  }

  async start(): Promise<void> {
    const result = await commands.patch_update({
      appName: APP_NAME,
      profile: this.profile,
      manifestUrl: this.manifestUrl,
    });
    this.repairedFiles = result.repaired;
    this.skippedFiles = result.skipped;
    this.keptFiles = result.kept;
    this.changedFiles = result.changed;
  }
}

export class UninstallTask extends GameTask {
  protected readonly taskType = "uninstall";

  constructor(
    readonly manifestUrl: string,
    channel: ChannelKey,
    profile: ProfileKey,
    onFinish?: () => void,
  ) {
    super(channel, profile, onFinish);
  }

  async start(): Promise<void> {
    const answer = await commands.uninstall({ appName: APP_NAME, profile: this.profile, manifestUrl: this.manifestUrl });
    if (!answer) return;
    // What stayed may still make a game there; then the channel stays installed.
    const stillThere =
      !answer.offline && (await commands.exists({ appName: APP_NAME, profile: this.profile }).catch(() => false));
    void showKeptFiles(answer, stillThere);
  }
}

const NAMES_SHOWN = 20;

/** A text of the dialogs' table. */
const t = (key: string, options: Record<string, unknown> = {}) => i18n.t(key, { ns: "dialogs", ...options });

/** The first names of a list and, when there are more (`total`), how many more. */
function namesOf(names: string[], total = names.length): string {
  const shown = names.slice(0, NAMES_SHOWN);
  const listed = shown.join(", ");
  const more = total - shown.length;
  return more > 0 ? t("uninstall_left_more", { names: listed, count: more }) : listed;
}

/** Tells the player which files an uninstall left in the folder, and why. */
export function showKeptFiles(answer: NonNullable<UninstallAnswer>, stillThere = false): Promise<void> {
  let message: string;
  if (answer.offline) {
    message = t("uninstall_left_body", { folder: answer.folder, names: namesOf(answer.left, answer.leftCount) });
  } else {
    const sentences = [t(stillThere ? "uninstall_still_there" : "uninstall_removed", { folder: answer.folder })];
    if (answer.leftCount > 0)
      sentences.push(t("uninstall_kept_changed", { names: namesOf(answer.left, answer.leftCount) }));
    if (answer.notPlacedCount > 0)
      sentences.push(t("uninstall_kept_not_placed", { names: namesOf(answer.notPlaced, answer.notPlacedCount) }));
    message = sentences.join(" ");
  }
  return showNoticeDialog(t("uninstall_left_title"), message);
}

/**
 * Tells the player which files an update or repair left as they were and why, and
 * under which names it kept the files they had changed. Nothing to tell: no notice.
 */
export function showPatchNotice(task: UpdateTask): Promise<void> | undefined {
  const kept = (reason: PatchResult["kept"][number]["reason"]) =>
    task.keptFiles.filter((k) => k.reason === reason).map((k) => k.path);
  const notPlaced = kept("notPlaced");
  const changed = kept("changed");
  const sentences: string[] = [];
  if (notPlaced.length > 0) sentences.push(t("patch_kept_not_placed", { names: namesOf(notPlaced) }));
  if (changed.length > 0) sentences.push(t("patch_kept_changed", { names: namesOf(changed) }));
  if (task.keptFiles.length > 0) sentences.push(t("patch_kept_hint"));
  if (task.changedFiles.length > 0)
    sentences.push(t("patch_changed_kept_as", { names: namesOf(task.changedFiles.map((c) => c.keptAs)) }));
  if (sentences.length === 0) return undefined;
  return showNoticeDialog(t("patch_kept_title"), sentences.join(" "));
}
