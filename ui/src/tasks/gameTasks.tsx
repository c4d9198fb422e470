// The game's long operations as queue tasks: install, update (also repair) and uninstall.
import {
  APP_NAME,
  commands,
  type ChannelKey,
  type KeptReason,
  type PatchResult,
  type ProfileKey,
  type UninstallAnswer,
} from "../api";
import { NoticeBody, showNoticeDialog, type NoticeList } from "../dialogs";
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

/** A list of files under its sentence: the first names, and how many more of `total` there are. */
function fileList(lead: string, names: string[], total = names.length): NoticeList {
  const shown = names.slice(0, NAMES_SHOWN);
  return { lead, items: shown, more: total - shown.length };
}

/** The lists that have files, in the order given. */
const listed = (lists: NoticeList[]) => lists.filter((list) => list.items.length > 0);

/** Tells the player which files an uninstall left in the folder, and why. */
export function showKeptFiles(answer: NonNullable<UninstallAnswer>, stillThere = false): Promise<void> {
  const { folder } = answer;
  // Hidden files with no record: the names they stood for in brackets, and how to have them back.
  const setAside = (answer.setAside ?? []).map((f) => `${f.path} (${f.name})`);
  const strays = setAside.length > 0 ? [t("game_files_stray_hint")] : [];
  const strayList = fileList(t("game_files_stray"), setAside);
  const body = answer.offline ? (
    <NoticeBody
      first={[t("uninstall_offline"), t("uninstall_kept_hint"), ...strays]}
      lists={listed([fileList(t("uninstall_left_list", { folder }), answer.left, answer.leftCount), strayList])}
    />
  ) : (
    <NoticeBody
      first={[
        t(stillThere ? "uninstall_still_there" : "uninstall_removed", { folder }),
        ...(answer.leftCount + answer.notPlacedCount + answer.olderCount > 0 ? [t("uninstall_kept_hint")] : []),
        ...strays,
      ]}
      lists={listed([
        fileList(t("uninstall_kept_changed_list"), answer.left, answer.leftCount),
        fileList(t("uninstall_kept_not_placed_list"), answer.notPlaced, answer.notPlacedCount),
        fileList(t("uninstall_kept_older_list"), answer.older, answer.olderCount),
        strayList,
      ])}
    />
  );
  return showNoticeDialog(t("uninstall_left_title"), body);
}

/** Why an update kept a file as it was, by the reason it gives: the sentence over their list. */
const PATCH_KEPT_LEADS: Record<KeptReason, string> = {
  notPlaced: "patch_kept_not_placed_list",
  changed: "patch_kept_changed_list",
  older: "patch_kept_older_list",
};

/**
 * Tells the player which files an update or repair left as they were and why, and
 * under which names it kept the files they had changed. Nothing to tell: no notice.
 */
export function showPatchNotice(task: UpdateTask): Promise<void> | undefined {
  if (task.keptFiles.length === 0 && task.changedFiles.length === 0) return undefined;
  const reasons = Object.keys(PATCH_KEPT_LEADS) as KeptReason[];
  const lists = listed(
    reasons.map((reason) =>
      fileList(
        t(PATCH_KEPT_LEADS[reason]),
        task.keptFiles.filter((k) => k.reason === reason).map((k) => k.path),
      ),
    ),
  );
  const movedAs = (older: boolean) =>
    task.changedFiles.filter((c) => (c.reason === "older") === older).map((c) => c.keptAs);
  lists.push(
    ...listed([
      fileList(t("patch_changed_kept_as_list"), movedAs(false)),
      fileList(t("patch_older_kept_as_list"), movedAs(true)),
    ]),
  );
  const first = task.keptFiles.length > 0 ? [t("patch_kept_hint")] : [];
  return showNoticeDialog(t("patch_kept_title"), <NoticeBody first={first} lists={lists} />);
}
