import { useQueryClient } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { APP_NAME, commands, type ChannelKey, type LocalReplayStatus } from "../api";
import { Button, ButtonColor, ClockIcon, DownloadIcon, PlayIcon, Spinner, Tooltip, TrashIcon } from "../components";
import { showErrorDialog } from "../dialogs";
import { addHistoryEntry } from "../tasks/historyStore";
import { useShownProgress, type ProgressRecord } from "../tasks/progressStore";
import { cancelQueuedTask, enqueueTask, taskQueue } from "../tasks/queue";
import type { Task } from "../tasks/Task";
import type { Match } from "./api";
import { REPLAY_STATUS_KEY } from "./queries";
import { ReplayTask } from "./ReplayTask";
import styles from "./Matches.module.css";

/** The queued replay task of a match for a profile, if any. */
export function findReplayTask(tasks: ReadonlySet<Task>, profile: string, matchId: number): ReplayTask | undefined {
  for (const t of tasks) if (t instanceof ReplayTask && t.profile === profile && t.matchId === matchId) return t;
  return undefined;
}

function useReplayTask(profile: string, matchId: number): ReplayTask | undefined {
  const tasks = taskQueue.useQueue();
  return findReplayTask(tasks, profile, matchId);
}

type TaskPhase = "pending" | "downloading" | "queued";

/** What a queued replay task is doing: waiting for the service, downloading, or neither yet. */
export function replayTaskPhase(task: Task, progress: ProgressRecord | undefined): TaskPhase {
  if (progress?.state === "pending") return "pending";
  if (task.startedAt && progress?.state === "downloading") return "downloading";
  return "queued";
}

const PHASE_LABELS: Readonly<Record<TaskPhase, string>> = {
  pending: "pending_status",
  downloading: "downloading",
  queued: "queued_status",
};

/** Long labels (some languages) get a smaller type so that the column keeps its width. */
function labelSizeClass(label: string): string {
  if (label.length >= 13) return styles.labelSmallest;
  if (label.length >= 11) return styles.labelSmaller;
  return "";
}

function TaskStatusButton({ task }: { task: ReplayTask }) {
  const { t } = useTranslation("launch");
  const progress = useShownProgress(task.taskUUID);
  const phase = replayTaskPhase(task, progress);
  const label = t(PHASE_LABELS[phase]);
  // Only a task that waits in the queue, or for the service, can be called off here.
  const cancellable = !task.startedAt || phase === "pending";
  const button = (
    <Button
      color={phase === "queued" ? ButtonColor.GRAY : ButtonColor.YELLOW}
      compact
      className={`${styles.replayButton} ${labelSizeClass(label)}`}
      disabled={!cancellable}
      onClick={() => cancelQueuedTask(task)}
    >
      {phase === "downloading" ? (
        <Spinner size={11} />
      ) : phase === "pending" ? (
        <ClockIcon width={12} height={12} />
      ) : (
        <DownloadIcon width={12} height={12} />
      )}
      {label}
    </Button>
  );
  if (!cancellable) return button;
  return (
    <Tooltip text={t("cancel", { ns: "common" })} className={styles.replayTooltip}>
      {button}
    </Tooltip>
  );
}

export interface ReplayActionsProps {
  match: Match;
  profile: string;
  channel: ChannelKey;
  status: LocalReplayStatus | undefined;
  watchReplay: (filename: string) => Promise<void>;
}

/** The replay cell of a match: its queued download, Watch and Remove, or Download. */
export function ReplayActions({ match, profile, channel, status, watchReplay }: ReplayActionsProps) {
  const { t } = useTranslation("launch");
  const queryClient = useQueryClient();
  const task = useReplayTask(profile, match.id);
  const refreshStatus = () => void queryClient.invalidateQueries({ queryKey: [REPLAY_STATUS_KEY] });

  if (task) return <TaskStatusButton task={task} />;

  if (status?.exists && status.filename) {
    const filename = status.filename;
    const remove = async () => {
      try {
        await commands.delete_local_replay({ filename });
      } catch (e) {
        void showErrorDialog(e);
      }
      refreshStatus();
    };
    return (
      <div className={styles.replayPair}>
        <Button
          color={ButtonColor.GREEN}
          compact
          className={styles.replayButton}
          onClick={() => void watchReplay(filename)}
        >
          <PlayIcon width={10} height={10} />
          {t("watch_replay")}
        </Button>
        <Button color={ButtonColor.BLACK} compact className={styles.removeButton} onClick={() => void remove()}>
          <TrashIcon width={12} height={12} />
          {t("remove", { ns: "common" })}
        </Button>
      </div>
    );
  }

  const download = () => {
    if (findReplayTask(taskQueue.tasks, profile, match.id)) return;
    const replay = new ReplayTask(profile, match.id, match.map, match.createdAt, () => {
      addHistoryEntry({
        game: APP_NAME,
        channel,
        type: "replay",
        version: null,
        previousVersion: null,
        matchId: match.id,
        mapName: match.map,
      });
      refreshStatus();
    });
    replay.onCancel = refreshStatus;
    enqueueTask(replay);
  };
  return (
    <Button color={ButtonColor.BLUE} compact className={styles.replayButton} onClick={download}>
      <DownloadIcon width={12} height={12} />
      {t("download_replay")}
    </Button>
  );
}
