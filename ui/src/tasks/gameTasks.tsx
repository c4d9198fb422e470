// The game's long operations as queue tasks: install, update (also repair) and uninstall.
import { APP_NAME, commands, type ChannelKey, type PatchResult, type ProfileKey } from "../api";
import { channelIcons } from "../game/channelImages";
import { channelDisplayName } from "../game/releases";
import { showKeptFiles, untoldNotice, type PatchPurpose } from "./gameNotices";
import { QueueEntry, type TaskType } from "./QueueEntry";
import { Task, type ToldAfterStop } from "./Task";

export { showKeptFiles, showPatchNotice } from "./gameNotices";
export type { PatchPurpose } from "./gameNotices";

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
    readonly purpose: PatchPurpose = "update",
  ) {
    super(channel, profile, onFinish);
  }

  /**
   * Files it moved before it stopped are still the player's to learn of: the folder's
   * ledger names them (and any hidden file it cannot explain) once, to be shown.
   */
  async toldAfterStop(cancelled: boolean): Promise<ToldAfterStop | null> {
    const untold = await commands.untold_game_files({ appName: APP_NAME, profile: this.profile });
    return untoldNotice(untold, this.purpose, cancelled);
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
    // What stayed may still make a game there (online or not); then the channel stays installed.
    const stillThere = await commands.exists({ appName: APP_NAME, profile: this.profile }).catch(() => false);
    void showKeptFiles(answer, stillThere);
  }
}
