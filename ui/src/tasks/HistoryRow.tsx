import type { TFunction } from "i18next";
import { useTranslation } from "react-i18next";
import { InfoIcon, Tooltip, WarningIcon } from "../components";
import { channelIcons } from "../game/channelImages";
import type { DownloadHistoryEntry } from "./historyStore";
import styles from "./Tasks.module.css";

type Group = "stable" | "nightly" | "legacy";

// Older entries may carry a profile key or a release name instead of a channel key.
const GROUPS: Readonly<Record<string, Group>> = {
  "Community Edition": "stable",
  stable: "stable",
  latest: "stable",
  "Beta Test Client": "nightly",
  nightly: "nightly",
  beta: "nightly",
  "Legacy Client": "legacy",
  legacy: "legacy",
};

const GROUP_NAME_KEYS: Readonly<Record<Group, string>> = {
  stable: "community_edition",
  nightly: "beta_test_client",
  legacy: "legacy_client",
};

function groupOf(channel: string): Group | undefined {
  return Object.prototype.hasOwnProperty.call(GROUPS, channel) ? GROUPS[channel] : undefined;
}

export function historyIcon(channel: string): string {
  return channelIcons[groupOf(channel) ?? "stable"];
}

export function historyChannelName(channel: string, t: TFunction): string {
  const group = groupOf(channel);
  return group ? t(GROUP_NAME_KEYS[group], { ns: "launch" }) : channel;
}

export function historyHeader(entry: DownloadHistoryEntry, t: TFunction): string {
  const name = historyChannelName(entry.channel, t);
  if (entry.type === "replay" && entry.matchId !== undefined && entry.matchId !== null)
    return [name, t("match_id_label", { ns: "launch", id: entry.matchId })].join(" \u2014 ");
  if (entry.modName) return [name, entry.modName].join(" \u2014 ");
  return [entry.game, name].join(" \u2014 ");
}

export function historyDetail(entry: DownloadHistoryEntry, t: TFunction): string {
  const { version, previousVersion } = entry;
  switch (entry.type) {
    case "install":
      return version ? `v${version}` : t("new_install");
    case "update": {
      // An update that could not fetch every file did not record its version: it failed.
      const skipped = entry.skippedFiles?.length ?? 0;
      if (skipped > 0) {
        const failed = version ? t("update_failed_to_version", { version }) : t("update_failed_badge");
        return `${failed} \u2014 ${t("files_not_verified", { count: skipped })}`;
      }
      if (version && previousVersion) return `v${previousVersion} \u2192 v${version}`;
      if (version) return t("updated_to_version", { version });
      return t("updated_badge");
    }
    case "repair": {
      const prefix = version ? `v${version} \u2014 ` : "";
      const repaired = entry.repairedFiles?.length ?? 0;
      return prefix + (repaired > 0 ? t("files_repaired", { count: repaired }) : t("all_files_verified"));
    }
    case "uninstall":
      return version ? t("version_removed", { version }) : t("uninstalled_badge");
    case "replay":
      return entry.mapName || t("replays_badge");
    default:
      return "";
  }
}

function typeBadge(entry: DownloadHistoryEntry): { key: string; className: string } | undefined {
  switch (entry.type) {
    case "install":
      return { key: "installed_badge", className: styles.badgeInstall };
    case "update":
      return (entry.skippedFiles?.length ?? 0) > 0
        ? { key: "update_failed_badge", className: styles.badgeFailed }
        : { key: "updated_badge", className: styles.badgeUpdate };
    case "repair":
      return (entry.repairedFiles?.length ?? 0) > 0
        ? { key: "repaired_badge", className: styles.badgeRepair }
        : { key: "verified_badge", className: styles.badgeVerified };
    case "uninstall":
      return { key: "uninstalled_badge", className: styles.badgeUninstall };
    case "replay":
      return { key: "replays_badge", className: styles.badgeReplay };
    default:
      return undefined;
  }
}

const MINUTE_MS = 60_000;

/** "Just now", "5m ago", "3h ago", "2d ago", then the date (with the year only when it is another year). */
export function historyTime(timestamp: string, t: TFunction, language: string, now: Date = new Date()): string {
  const then = new Date(timestamp);
  const minutes = Math.floor((now.getTime() - then.getTime()) / MINUTE_MS);
  const hours = Math.floor(minutes / 60);
  const days = Math.floor(hours / 24);
  if (minutes < 1) return t("just_now");
  if (minutes < 60) return t("minutes_ago", { count: minutes });
  if (hours < 24) return t("hours_ago", { count: hours });
  if (days < 7) return t("days_ago", { count: days });
  const options: Intl.DateTimeFormatOptions = { month: "short", day: "numeric" };
  if (then.getFullYear() !== now.getFullYear()) options.year = "numeric";
  return then.toLocaleDateString(language, options);
}

export function HistoryRow({ entry }: { entry: DownloadHistoryEntry }) {
  const { t, i18n } = useTranslation("common");
  const badge = typeBadge(entry);
  const repaired = entry.type === "repair" ? (entry.repairedFiles ?? []) : [];
  const skipped = entry.skippedFiles ?? [];
  return (
    <div className={styles.historyRow} data-testid="history-row">
      <img className={styles.historyIcon} src={historyIcon(entry.channel)} alt="" />
      <div className={styles.historyText}>
        <div className={styles.historyHeader}>{historyHeader(entry, t)}</div>
        <div className={styles.historyDetail}>
          <span data-testid="history-detail">{historyDetail(entry, t)}</span>
          {repaired.length > 0 && (
            <Tooltip text={repaired.join("\n")} className={styles.historyInfo}>
              <InfoIcon width={14} height={14} />
            </Tooltip>
          )}
          {skipped.length > 0 && (
            <Tooltip text={skipped.join("\n")} className={styles.historyWarning}>
              <WarningIcon width={14} height={14} />
            </Tooltip>
          )}
        </div>
      </div>
      <div className={styles.badges}>
        {entry.modName && <span className={`${styles.badge} ${styles.badgeMod}`}>{t("mod_badge")}</span>}
        {badge && <span className={`${styles.badge} ${badge.className}`}>{t(badge.key)}</span>}
      </div>
      <div className={styles.historyTime}>{historyTime(entry.timestamp, t, i18n.language)}</div>
    </div>
  );
}
