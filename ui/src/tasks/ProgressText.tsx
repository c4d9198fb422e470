import { useTranslation } from "react-i18next";
import { Spinner } from "../components";
import { formatSize, formatSpeed, percentText } from "./format";
import type { ProgressRecord } from "./progressStore";
import styles from "./Tasks.module.css";

export interface ProgressTextProps {
  progress: ProgressRecord | undefined;
  /** Shown while there is no record (else "Loading..."). */
  defaultText?: string;
  /** The downloads page's line with sizes and speed; the play button uses the compact form. */
  full?: boolean;
}

const STATE_KEYS: Readonly<Record<string, string>> = {
  pending: "pending_status",
  checking: "checking_files",
  installing: "installing",
  verifying: "verifying",
};

/** The progress line of a task, wherever a task is shown. */
export function ProgressText({ progress, defaultText, full = false }: ProgressTextProps) {
  const { t } = useTranslation("launch");
  if (!progress) return <>{defaultText ?? t("loading", { ns: "common" })}</>;
  if (progress.state === "downloading") {
    const percent = percentText(progress);
    if (!full) return <>{`${percent}% (${formatSpeed(progress.speed)})`}</>;
    return (
      <div className={styles.progressLine} data-testid="progress-text">
        <span className={styles.progressLeft}>
          <Spinner size={12} color="#2ED9FF" />
          <span data-testid="progress-percent">{t("downloading_percent", { percent })}</span>
        </span>
        <span className={styles.progressRight}>
          <span data-testid="progress-size">{`${formatSize(progress.current)} / ${formatSize(progress.total)}`}</span>
          <span className={styles.progressSpeed} data-testid="progress-speed">
            {formatSpeed(progress.speed)}
          </span>
        </span>
      </div>
    );
  }
  const text = t(STATE_KEYS[progress.state] ?? "queued_status");
  return full ? (
    <div className={styles.progressLine} data-testid="progress-text">
      <span className={styles.progressLeft}>{text}</span>
    </div>
  ) : (
    <>{text}</>
  );
}
