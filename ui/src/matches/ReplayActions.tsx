import { useQueryClient } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { APP_NAME, commands, type ChannelKey, type LocalReplayStatus } from "../api";
import { Button, ButtonColor, ClockIcon, DownloadIcon, PlayIcon, Spinner, Tooltip, TrashIcon } from "../components";
import { showErrorDialog } from "../dialogs";
import { addHistoryEntry } from "../tasks/historyStore";
import { progressPercent, useShownProgress, type ProgressRecord } from "../tasks/progressStore";
import { cancelQueuedTask, enqueueTask, taskQueue } from "../tasks/queue";
import type { Task } from "../tasks/Task";
import type { Match } from "./api";
import { useFocusHandoff } from "./focusHandoff";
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

type TaskPhase = "queued" | "starting" | "pending" | "downloading";

/**
 * What a queued replay task is doing: waiting in the queue, started and not yet
 * heard of, waiting for the service, or downloading.
 */
export function replayTaskPhase(task: Task, progress: ProgressRecord | undefined): TaskPhase {
  if (progress?.state === "pending") return "pending";
  if (!task.startedAt) return "queued";
  return progress?.state === "downloading" ? "downloading" : "starting";
}

const PHASE_LABELS: Readonly<Record<TaskPhase, string>> = {
  queued: "queued_status",
  starting: "replay_starting",
  pending: "pending_status",
  downloading: "downloading",
};

/** The name of a download's state that can still be called off: what pressing it does, and the state. */
const CANCEL_NAMES: Readonly<Partial<Record<TaskPhase, string>>> = {
  queued: "replay_cancel_queued",
  pending: "replay_cancel_pending",
};

/** Long labels (some languages) get a smaller type so that the column keeps its width. */
function labelSizeClass(label: string): string {
  if (label.length >= 13) return styles.labelSmallest;
  if (label.length >= 11) return styles.labelSmaller;
  return "";
}

/**
 * A replay button's label: shown, or in a narrow table given to assistive
 * technology alone while a tooltip shows it beside the icon.
 */
function ActionLabel({ text, compact }: { text: string; compact: boolean }) {
  return compact ? <span className="visually-hidden">{text}</span> : <>{text}</>;
}

/**
 * In a narrow table a button shows its icon alone; the tooltip tells what it does.
 * It stands to the left, over the row's own cells, never over the row above or
 * below, whose download state it would hide.
 */
function withTooltip(button: ReactNode, tip: ReactNode | undefined) {
  if (tip === undefined) return button;
  return (
    <Tooltip text={tip} className={styles.replayTooltip} side="left">
      {button}
    </Tooltip>
  );
}

/**
 * A download that has started: a progress bar named in the page's language that
 * says its state in words (and its share when known) where a narrow table has room
 * for the share alone. It takes no click, so it is no button; the focus can still
 * rest on it, so that the keyboard stays in the row while the download runs.
 */
function ReplayProgress({ label, progress, compact }: { label: string; progress: ProgressRecord | undefined; compact: boolean }) {
  const { t, i18n } = useTranslation("launch");
  const share = progress?.state === "downloading" ? progressPercent(progress) : undefined;
  const percent = share === undefined || !Number.isFinite(share) ? undefined : Math.min(100, Math.max(0, share));
  const figure =
    percent === undefined
      ? undefined
      : new Intl.NumberFormat(i18n.language, { style: "percent", maximumFractionDigits: 0 }).format(percent / 100);
  const text = figure === undefined ? label : `${label} ${figure}`;
  const shown = compact && figure !== undefined ? figure : text;
  return (
    <div
      className={`${styles.replayProgress} ${percent === undefined ? "" : styles.replayFilling} ${compact ? styles.compactState : labelSizeClass(shown)}`}
      role="progressbar"
      aria-label={t("replay_download_progress")}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent === undefined ? undefined : Math.round(percent)}
      aria-valuetext={text}
      tabIndex={-1}
      data-testid="replay-progress"
    >
      {percent !== undefined && <span className={styles.replayFill} style={{ width: `${percent}%` }} aria-hidden="true" />}
      {percent === undefined && (
        <span className={styles.replayProgressIcon} aria-hidden="true">
          <Spinner size={10} />
        </span>
      )}
      <span className={styles.replayProgressText}>{shown}</span>
    </div>
  );
}

function TaskStatus({ task, compact }: { task: ReplayTask; compact: boolean }) {
  const { t } = useTranslation("launch");
  const progress = useShownProgress(task.taskUUID);
  const phase = replayTaskPhase(task, progress);
  const label = t(PHASE_LABELS[phase]);
  // Only a task that waits in the queue, or for the service, can be called off here.
  const cancelName = CANCEL_NAMES[phase];
  if (cancelName === undefined) return <ReplayProgress label={label} progress={progress} compact={compact} />;
  // Its state in words in a narrow table too: an icon alone would keep it in the tooltip.
  // Its name says what pressing it does; the state it shows is part of that name.
  return withTooltip(
    <Button
      color={phase === "queued" ? ButtonColor.GRAY : ButtonColor.YELLOW}
      compact
      className={`${styles.replayButton} ${phase === "queued" ? styles.queuedButton : ""} ${compact ? styles.compactState : labelSizeClass(label)}`}
      onClick={() => cancelQueuedTask(task)}
      ariaLabel={t(cancelName)}
    >
      {phase === "pending" ? <ClockIcon width={12} height={12} /> : <DownloadIcon width={12} height={12} />}
      <span className={styles.stateLabel}>{label}</span>
    </Button>,
    t("cancel", { ns: "common" }),
  );
}

export interface ReplayActionsProps {
  match: Match;
  profile: string;
  channel: ChannelKey;
  status: LocalReplayStatus | undefined;
  watchReplay: (filename: string) => Promise<void>;
  /** The table is narrow: actions as icons alone (their labels as tooltips); a download's state still in words. */
  compact?: boolean;
}

/**
 * The replay cell of a match: its queued download, Watch and Remove, or Download.
 * The keyboard's focus stays in the cell while one of them takes another's place.
 */
export function ReplayActions(props: ReplayActionsProps) {
  const task = useReplayTask(props.profile, props.match.id);
  const box = useFocusHandoff<HTMLDivElement>();
  return (
    <div className={styles.replayActions} ref={box}>
      {task ? <TaskStatus task={task} compact={props.compact ?? false} /> : <ReplayChoices {...props} />}
    </div>
  );
}

/** Watch and Remove for a replay on disk, else Download. */
function ReplayChoices({ match, profile, channel, status, watchReplay, compact = false }: ReplayActionsProps) {
  const { t } = useTranslation("launch");
  const queryClient = useQueryClient();
  const refreshStatus = () => void queryClient.invalidateQueries({ queryKey: [REPLAY_STATUS_KEY] });
  const tip = (label: string) => (compact ? label : undefined);
  const sized = (className: string) => (compact ? `${className} ${styles.iconOnly}` : className);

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
    const watch = t("watch_replay");
    const removeLabel = t("remove", { ns: "common" });
    return (
      <div className={styles.replayPair}>
        {withTooltip(
          <Button
            color={ButtonColor.GREEN}
            compact
            className={sized(styles.replayButton)}
            onClick={() => void watchReplay(filename)}
          >
            <PlayIcon width={10} height={10} />
            <ActionLabel text={watch} compact={compact} />
          </Button>,
          tip(watch),
        )}
        {withTooltip(
          <Button color={ButtonColor.BLACK} compact className={sized(styles.removeButton)} onClick={() => void remove()}>
            <TrashIcon width={12} height={12} />
            <ActionLabel text={removeLabel} compact={compact} />
          </Button>,
          tip(removeLabel),
        )}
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
  const label = t("download_replay");
  return withTooltip(
    <Button color={ButtonColor.BLUE} compact className={sized(styles.replayButton)} onClick={download}>
      <DownloadIcon width={12} height={12} />
      <ActionLabel text={label} compact={compact} />
    </Button>,
    tip(label),
  );
}
