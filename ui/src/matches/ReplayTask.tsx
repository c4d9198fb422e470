// A replay download as a task of the queue: the native command waits until the
// service has the replay, then downloads it into the game's replay folder.
import { useTranslation } from "react-i18next";
import { commands, type ChannelKey } from "../api";
import { channelIcons } from "../game/channelImages";
import { QueueEntry } from "../tasks/QueueEntry";
import { Task } from "../tasks/Task";

const CHANNEL_OF_PROFILE: Readonly<Record<string, ChannelKey>> = {
  latest: "stable",
  stable: "stable",
  beta: "nightly",
  nightly: "nightly",
  legacy: "legacy",
};

const DISPLAY_KEYS: Readonly<Record<ChannelKey, string>> = {
  stable: "community_edition",
  nightly: "beta_test_client",
  legacy: "legacy_client",
};

export class ReplayTask extends Task {
  readonly taskTag = "replay" as const;

  constructor(
    profile: string,
    readonly matchId: number,
    readonly mapName: string,
    readonly createdAt: string,
    onFinish?: () => void,
  ) {
    super(profile);
    this.onFinish = onFinish;
  }

  async start(): Promise<void> {
    await commands.download_replay_file({ matchId: this.matchId });
  }

  getQueueEntry(bannerMode: boolean, onRemove?: () => void) {
    return <ReplayQueueEntry task={this} bannerMode={bannerMode} onRemove={onRemove} />;
  }
}

/** A replay task as a row of the downloads page: channel, match number and map. */
export function ReplayQueueEntry({
  task,
  bannerMode,
  onRemove,
}: {
  task: ReplayTask;
  bannerMode: boolean;
  onRemove?: () => void;
}) {
  const { t } = useTranslation("launch");
  const channel = CHANNEL_OF_PROFILE[task.profile];
  const displayName = channel ? t(DISPLAY_KEYS[channel]) : task.profile;
  return (
    <QueueEntry
      icon={channelIcons[channel ?? "stable"]}
      name={`${displayName} — ${t("match_id_label", { id: task.matchId })}`}
      versionChannel={task.mapName}
      taskType="replay"
      bannerMode={bannerMode}
      onRemove={onRemove}
    />
  );
}
