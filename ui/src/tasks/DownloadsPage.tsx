import { intlFormatDistance } from "date-fns";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router-dom";
import { Button, ButtonColor } from "../components";
import { channelForProfile } from "../game/releases";
import downloadsIcon from "../game/images/downloads-icon.svg";
import { HistoryRow } from "./HistoryRow";
import { useDownloadHistoryStore } from "./historyStore";
import { progressPercent, useShownProgress, type ProgressRecord } from "./progressStore";
import { ProgressText } from "./ProgressText";
import { cancelQueuedTask, taskQueue, useCurrentTask } from "./queue";
import type { Task } from "./Task";
import styles from "./Tasks.module.css";

/** The bar's value: only while downloading, above 0 and at most 99.9; none makes it indeterminate. */
export function progressBarValue(record: ProgressRecord | undefined): number | undefined {
  if (record?.state !== "downloading") return undefined;
  const percent = progressPercent(record);
  if (percent === undefined || !Number.isFinite(percent) || !(percent > 0)) return undefined;
  return Math.min(percent, 99.9);
}

export function ProgressBar({ record }: { record: ProgressRecord | undefined }) {
  const value = progressBarValue(record);
  const percent = progressPercent(record);
  const width =
    record?.state === "downloading" && percent !== undefined && Number.isFinite(percent)
      ? Math.min(100, Math.max(0, percent))
      : 0;
  return (
    <div
      className={styles.progressBar}
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={value}
      data-testid="progress-bar"
    >
      {value === undefined ? (
        <div className={`${styles.progressIndicator} ${styles.indeterminate}`} />
      ) : (
        <div className={styles.progressIndicator} style={{ width: `${width}%` }} />
      )}
    </div>
  );
}

/** Where the running task's entry leads. */
function useOpenTask(): (task: Task) => void {
  const navigate = useNavigate();
  return (task) => {
    const channel = channelForProfile(task.profile);
    if (task.taskTag === "Vornhold 2") navigate(`/qv/${channel}`);
    else if (task.taskTag === "replay") navigate(`/qv/${channel}`, { state: { activeTab: "matches" } });
    else if (task.taskTag === "mod") {
      const modId = (task as Task & { modId?: number | string | null }).modId;
      navigate(`/mods/${modId}?channel=${encodeURIComponent(channel)}`);
    }
  };
}

/** The running task's progress line and bar: the only part of the page that follows every update. */
function RunningProgress({ taskUUID }: { taskUUID: string }) {
  const record = useShownProgress(taskUUID);
  return (
    <>
      <ProgressText progress={record} full />
      <ProgressBar record={record} />
    </>
  );
}

function RunningTask({ task }: { task: Task }) {
  const { t } = useTranslation("common");
  const open = useOpenTask();
  return (
    <section className={styles.section}>
      <div className={styles.runningCard}>
        <div className={styles.runningTop}>
          <div
            className={styles.runningEntry}
            role="link"
            tabIndex={0}
            onClick={() => open(task)}
            onKeyDown={(e) => e.key === "Enter" && open(task)}
          >
            {task.getQueueEntry(true)}
          </div>
          <div title={t("cancel_download", { ns: "mods" })} data-testid="cancel-download">
            <Button color={ButtonColor.RED} compact onClick={() => cancelQueuedTask(task)}>
              {t("cancel")}
            </Button>
          </div>
        </div>
        <RunningProgress taskUUID={task.taskUUID} />
      </div>
    </section>
  );
}

export function DownloadsPage() {
  const { t, i18n } = useTranslation("common");
  const tasks = taskQueue.useQueue();
  const current = useCurrentTask();
  const entries = useDownloadHistoryStore((s) => s.entries);
  const clearHistory = useDownloadHistoryStore((s) => s.clearHistory);
  const waiting = [...tasks].slice(1);

  return (
    <div className={styles.page} data-testid="downloads-page">
      <header className={styles.pageHeader}>
        <img className={styles.pageIcon} src={downloadsIcon} alt="" />
        <h1>{t("downloads")}</h1>
      </header>

      {current && <RunningTask task={current} />}

      {tasks.size > 1 && (
        <section className={styles.section}>
          <h2 className={styles.sectionTitle}>{t("queued_actions")}</h2>
          <div className={styles.list} data-testid="queued-list">
            {waiting.map((task) => (
              <div key={task.taskUUID}>{task.getQueueEntry(false, () => cancelQueuedTask(task))}</div>
            ))}
          </div>
        </section>
      )}

      <section className={styles.section}>
        <div className={styles.sectionHeading}>
          <h2 className={styles.sectionTitle}>{t("history")}</h2>
          {entries.length > 0 && (
            <span className={styles.sectionAside}>
              {intlFormatDistance(new Date(entries[0].timestamp), new Date(), { locale: i18n.language })}
            </span>
          )}
        </div>
        {entries.length === 0 ? (
          <p className={styles.empty}>{t("no_download_history")}</p>
        ) : (
          <>
            <div className={styles.list} data-testid="history-list">
              {entries.map((entry) => (
                <HistoryRow key={entry.id} entry={entry} />
              ))}
            </div>
            <div className={styles.clearRow}>
              <Button color={ButtonColor.GRAY} compact onClick={clearHistory}>
                {t("clear_history")}
              </Button>
            </div>
          </>
        )}
      </section>
    </div>
  );
}
