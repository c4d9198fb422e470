import { useState, type CSSProperties, type ReactNode } from "react";
import type { TFunction } from "i18next";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router-dom";
import {
  ButtonColor,
  ClockIcon,
  DownloadIcon,
  DropdownItem,
  ErrorIcon,
  PlayIcon,
  Spinner,
  SplitButton,
  UpdateIcon,
  WarningIcon,
} from "../components";
import { progressPercent, useShownProgress } from "../tasks/progressStore";
import { ProgressText } from "../tasks/ProgressText";
import { useCurrentTask } from "../tasks/queue";
import { isRunning, type Task } from "../tasks/Task";
import { GameState } from "./gameState";
import type { GameControllerResult } from "./GameController";
import type { VerificationWarning } from "./verificationWarning";
import styles from "./Game.module.css";

export type PlayButtonRow =
  | "queued"
  | "install"
  | "update"
  | "downloading"
  | "updating"
  | "repairing"
  | "uninstalling"
  | "play"
  | "playing"
  | "loading"
  | "error"
  | "unset";

/** The first row of the button's table that matches the channel. */
export function playButtonRow(
  controller: Pick<GameControllerResult, "state" | "task">,
  current: Task | undefined,
): PlayButtonRow {
  if (controller.task && current && isRunning(current) && current !== controller.task) return "queued";
  switch (controller.state) {
    case GameState.NEW_UPDATE:
      return "install";
    case GameState.UPDATE_AVAILABLE:
      return "update";
    case GameState.DOWNLOADING:
      return "downloading";
    case GameState.UPDATING:
      return "updating";
    case GameState.REPAIRING:
      return "repairing";
    case GameState.UNINSTALLING:
      return "uninstalling";
    case GameState.AVAILABLE:
      return "play";
    case GameState.PLAYING:
      return "playing";
    case GameState.LOADING:
      return "loading";
    case GameState.ERROR:
      return "error";
    default:
      return "unset";
  }
}

export interface PlayButtonProps {
  controller: GameControllerResult;
  /** Fills "{{playName}}" of the labels. */
  playName: string;
  style?: CSSProperties;
}

function Label({ icon, children }: { icon?: ReactNode; children: ReactNode }) {
  return (
    <span className={styles.playLabel}>
      {icon}
      <span>{children}</span>
    </span>
  );
}


/** What the warning of the last update or repair says: the update it left incomplete, or only that files were skipped. */
export function verificationWarningText(t: TFunction, warning: VerificationWarning | undefined): string {
  return warning?.failedUpdate
    ? t("update_failed_warning", { ns: "launch", version: warning.failedUpdate, count: warning.count })
    : t("verification_warning", { ns: "launch" });
}

/** The channel's main action and its menu, following the controller's state. */
export function PlayButton({ controller, playName, style }: PlayButtonProps) {
  const { t } = useTranslation("launch");
  const navigate = useNavigate();
  const current = useCurrentTask();
  const [hover, setHover] = useState(false);
  const row = playButtonRow(controller, current);
  const openQueue = () => navigate("/queue");
  const item = (key: string, action: () => Promise<void>, ns = "launch") => (
    <DropdownItem key={key} onClick={() => void action()}>
      {t(key, { ns })}
    </DropdownItem>
  );
  // The button follows its task's progress itself, a few times a second; the page that owns the controller does not.
  const payload = useShownProgress(controller.task?.taskUUID);
  const progress = progressPercent(payload);

  // Files the last update or repair could not fetch stay marked whatever the
  // channel does next: a failed update leaves the channel offering it again. The
  // reason is part of the button's name, not only of a tooltip.
  const warningText = verificationWarningText(t, controller.warning);
  const warningMark = controller.verificationWarning && (
    <span
      className={styles.playWarning}
      role="img"
      aria-label={warningText}
      title={warningText}
      data-testid="verification-warning"
    >
      <WarningIcon width={16} height={16} />
    </span>
  );

  const split = (color: ButtonColor, label: ReactNode, onClick: (() => void) | undefined, items: ReactNode[], fill?: number) => (
    <div className={styles.playButton} style={style} data-testid="play-button" data-row={row} data-color={color}>
      <SplitButton color={color} onClick={onClick} progress={fill} dropdownChildren={items}>
        {label}
        {warningMark}
      </SplitButton>
    </div>
  );
  // A split button without a menu: the button stays the same element from row to row,
  // so the keyboard focus stays on it while a start is checked, runs or fails.
  const plain = (
    color: ButtonColor | undefined,
    label: ReactNode,
    onClick?: () => void,
    hoverable = false,
  ) => (
    <div className={styles.playButton} style={style} data-testid="play-button" data-row={row} data-color={color}>
      <SplitButton
        color={color}
        onClick={onClick}
        onMouseEnter={hoverable ? () => setHover(true) : undefined}
        onMouseLeave={hoverable ? () => setHover(false) : undefined}
      >
        {label}
        {warningMark}
      </SplitButton>
    </div>
  );
  const busy = (defaultText?: string) => (
    <Label icon={<Spinner size={14} />}>
      <span className={payload?.state === "downloading" ? styles.progressLabel : undefined}>
        <ProgressText progress={payload} defaultText={defaultText} />
      </span>
    </Label>
  );

  switch (row) {
    case "queued":
      return split(ButtonColor.GRAY, <Label icon={<ClockIcon />}>{t("queued")}</Label>, openQueue, [
        item("cancel", controller.cancel, "common"),
      ]);
    case "install":
      return split(
        ButtonColor.BLUE,
        <Label icon={<DownloadIcon />}>{t("install_play", { playName })}</Label>,
        () => void controller.download(),
        [item("choose_install_location", controller.changeInstallLocation)],
      );
    case "update":
      return split(
        ButtonColor.BLUE,
        <Label icon={<UpdateIcon />}>{t("update_play", { playName })}</Label>,
        () => void controller.download(),
        [
          <DropdownItem key="play_anyway" onClick={() => void controller.play(true)}>
            {t("play_anyway")}
          </DropdownItem>,
          item("verify_installation", controller.verifyInstallation),
          item("change_install_location", controller.changeInstallLocation),
          item("open_install_folder", controller.revealFolder),
          item("uninstall", controller.uninstall),
        ],
      );
    case "downloading":
      return split(ButtonColor.YELLOW, busy(), openQueue, [item("cancel", controller.cancel, "common")], progress);
    case "updating":
      return split(ButtonColor.YELLOW, busy(t("updating")), openQueue, [item("cancel", controller.cancel, "common")], progress);
    case "repairing":
      return split(ButtonColor.YELLOW, busy(t("repairing")), openQueue, [item("cancel", controller.cancel, "common")], progress);
    case "uninstalling":
      return split(ButtonColor.RED, busy(t("uninstalling")), openQueue, [item("cancel", controller.cancel, "common")], progress);
    case "play":
      return split(
        ButtonColor.GREEN,
        <Label icon={<PlayIcon />}>{t("play_play", { playName })}</Label>,
        () => void controller.play(),
        [
          item("verify_installation", controller.verifyInstallation),
          item("check_for_updates", controller.checkForUpdates),
          item("change_install_location", controller.changeInstallLocation),
          item("open_install_folder", controller.revealFolder),
          item("uninstall", controller.uninstall),
        ],
      );
    case "playing":
      return plain(
        ButtonColor.GRAY,
        hover ? (
          <Label icon={<span className={styles.stopIcon} />}>{t("stop")}</Label>
        ) : (
          <Label>{t("playing")}</Label>
        ),
        () => void controller.stopGame(),
        true,
      );
    case "loading":
      return plain(ButtonColor.GRAY, <Label icon={<Spinner size={14} />}>{t("verifying")}</Label>);
    case "error":
      return plain(ButtonColor.RED, <Label icon={<ErrorIcon width={16} height={16} />}>{t("error_exclaim")}</Label>);
    default:
      return plain(undefined, <Label>{t("loading", { ns: "common" })}</Label>);
  }
}
