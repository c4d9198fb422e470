import { useTranslation } from "react-i18next";
import { CloseIcon } from "../components";
import styles from "./Tasks.module.css";

export type TaskType = "download" | "update" | "uninstall" | "repair" | "replay" | string;

export interface QueueEntryProps {
  icon: string;
  name: string;
  /** The second line. */
  versionChannel: string;
  version?: string | null;
  taskType?: TaskType;
  isMod?: boolean;
  /** The large layout of the running task, without badges. */
  bannerMode?: boolean;
  onRemove?: () => void;
}

const TYPE_BADGES: Readonly<Record<string, { key: string; className: string }>> = {
  download: { key: "install_task", className: styles.badgeInstall },
  update: { key: "update_task", className: styles.badgeUpdate },
  uninstall: { key: "uninstall_task", className: styles.badgeUninstall },
  repair: { key: "repair_task", className: styles.badgeRepair },
  replay: { key: "replays_task", className: styles.badgeReplay },
};

/** A task as one row of the downloads page. */
export function QueueEntry({
  icon,
  name,
  versionChannel,
  version,
  taskType,
  isMod,
  bannerMode = false,
  onRemove,
}: QueueEntryProps) {
  const { t } = useTranslation("common");
  const badge = TYPE_BADGES[taskType ?? ""] ?? { key: "queued_task", className: styles.badgeQueued };
  return (
    <div className={bannerMode ? `${styles.entry} ${styles.entryBanner}` : styles.entry} data-testid="queue-entry">
      <img className={styles.entryIcon} src={icon} alt="" />
      <div className={styles.entryText}>
        <div className={styles.entryName}>
          <span>{name}</span>
          {version && <span className={styles.entryVersion}>{version}</span>}
        </div>
        <div className={styles.entryChannel}>{versionChannel}</div>
      </div>
      {!bannerMode && (
        <div className={styles.badges}>
          {isMod && <span className={`${styles.badge} ${styles.badgeMod}`}>{t("mod_badge")}</span>}
          <span className={`${styles.badge} ${badge.className}`}>{t(badge.key)}</span>
        </div>
      )}
      {onRemove && (
        <button
          type="button"
          className={styles.removeButton}
          title={t("remove")}
          aria-label={t("remove")}
          onClick={(e) => {
            e.stopPropagation();
            onRemove();
          }}
        >
          <CloseIcon />
        </button>
      )}
    </div>
  );
}
