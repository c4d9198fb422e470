import { useState, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { Link, useLocation } from "react-router-dom";
import type { ChannelKey } from "../api";
import { CheckIcon, ChevronDownIcon, ClockIcon, DownloadIcon, Spinner, UpdateIcon } from "../components";
import { useCurrentTask } from "../tasks/queue";
import { isRunning, type Task } from "../tasks/Task";
import { channelIcons } from "./channelImages";
import { GameState } from "./gameState";
import { useGameController, type GameControllerResult } from "./GameController";
import { channelDisplayName, useRelease } from "./releases";
import styles from "./Game.module.css";

export type ChannelStatus = "installed" | "downloading" | "update-available" | "not-installed" | "queued";

/** The status chip of a sidebar entry; none for an error or an unset state. */
export function sidebarStatus(
  controller: Pick<GameControllerResult, "state" | "task">,
  current: Task | undefined,
): ChannelStatus | undefined {
  if (controller.task && current && isRunning(current) && current !== controller.task) return "queued";
  switch (controller.state) {
    case GameState.AVAILABLE:
    case GameState.PLAYING:
      return "installed";
    case GameState.DOWNLOADING:
    case GameState.UPDATING:
    case GameState.LOADING:
    case GameState.REPAIRING:
    case GameState.UNINSTALLING:
      return "downloading";
    case GameState.UPDATE_AVAILABLE:
      return "update-available";
    case GameState.NEW_UPDATE:
      return "not-installed";
    default:
      return undefined;
  }
}

/** Whether a sidebar entry stands for the page shown. */
export function isChannelPage(pathname: string, search: string, channel: ChannelKey): boolean {
  const path = pathname.toLowerCase();
  if (path === `/qv/${channel}`) return true;
  if (channel === "stable" && path === "/") return true;
  if (path.startsWith("/mods/")) return (new URLSearchParams(search).get("channel") ?? "stable") === channel;
  return path === `/changelog/${channel}`;
}

const PROGRAM_NAMES: Readonly<Record<ChannelKey, string>> = {
  stable: "Vornhold 2: CE",
  nightly: "Vornhold 2: CE - Beta",
  legacy: "Vornhold 2 - A Gilded Ember",
};

function StatusIcon({ status }: { status: ChannelStatus }) {
  switch (status) {
    case "installed":
      return <CheckIcon width={12} height={12} />;
    case "downloading":
      return <Spinner size={10} />;
    case "update-available":
      return <UpdateIcon width={12} height={12} />;
    case "not-installed":
      return <DownloadIcon width={12} height={12} />;
    case "queued":
      return <ClockIcon width={12} height={12} />;
  }
}

export interface ChannelSelectorProps {
  icon: string;
  programName: string;
  versionChannel: string;
  version?: string;
  status?: ChannelStatus;
  /** Only the first variant is drawn. */
  variant?: number;
}

/** The row drawn for a sidebar entry. */
export function ChannelSelector({ icon, programName, versionChannel, version, status }: ChannelSelectorProps) {
  return (
    <div className={styles.selector}>
      <img className={styles.selectorIcon} src={icon} alt="Vornhold 2" />
      <div className={styles.selectorText}>
        <div className={styles.selectorName}>{programName}</div>
        <div className={styles.selectorLine}>
          <span className={styles.selectorChannel}>{versionChannel}</span>
          {/* The status is drawn on the version's chip, which is hidden while there is no version. */}
          {version && (
            <span
              className={`${styles.chip} ${status ? styles[`chip-${status}`] : ""}`}
              data-testid="channel-status"
              data-status={status ?? ""}
            >
              {status && <StatusIcon status={status} />}
              <span>{version}</span>
            </span>
          )}
        </div>
      </div>
    </div>
  );
}

export function SidebarChannelEntry({ channel }: { channel: ChannelKey }) {
  const { data: release } = useRelease(channel);
  const controller = useGameController(release, channel);
  const current = useCurrentTask();
  const location = useLocation();
  const active = isChannelPage(location.pathname, location.search, channel);

  const onDoubleClick = (e: MouseEvent) => {
    e.preventDefault();
    switch (controller.state) {
      case GameState.AVAILABLE:
      case GameState.PLAYING:
        void controller.play();
        break;
      case GameState.NEW_UPDATE:
      case GameState.UPDATE_AVAILABLE:
        void controller.download();
        break;
    }
  };

  return (
    <Link
      to={`/QV/${channel}`}
      className={active ? `${styles.entry} ${styles.entryActive}` : styles.entry}
      aria-current={active ? "page" : undefined}
      onDoubleClick={onDoubleClick}
      data-testid={`channel-${channel}`}
    >
      <ChannelSelector
        icon={channelIcons[channel]}
        programName={PROGRAM_NAMES[channel]}
        versionChannel={channelDisplayName(channel)}
        version={controller.installedVersion ?? controller.latestVersion}
        status={sidebarStatus(controller, current)}
      />
    </Link>
  );
}

/** The release channels at the top of the sidebar. */
export function SidebarChannelList() {
  const { t } = useTranslation("sidebar");
  const [legacyOpen, setLegacyOpen] = useState(false);
  return (
    <div className={styles.channelList}>
      <div className={styles.separator}>{t("game_clients")}</div>
      <SidebarChannelEntry channel="stable" />
      <div className={styles.separator}>{t("other_clients")}</div>
      <div className={styles.subSection}>
        <div className={styles.subHeader}>{t("testing")}</div>
        <SidebarChannelEntry channel="nightly" />
      </div>
      <div className={styles.subSection}>
        <button
          type="button"
          className={`${styles.subHeader} ${styles.subToggle}`}
          aria-expanded={legacyOpen}
          onClick={() => setLegacyOpen((open) => !open)}
        >
          <span>{t("legacy")}</span>
          <ChevronDownIcon className={legacyOpen ? styles.chevronOpen : styles.chevron} width={14} height={14} />
        </button>
        {/* Kept mounted while closed: its controller keeps the tray's legacy play entry current. */}
        <div hidden={!legacyOpen}>
          <SidebarChannelEntry channel="legacy" />
        </div>
      </div>
    </div>
  );
}
