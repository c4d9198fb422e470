import { useEffect, useState, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { CloseIcon, GearIcon, MinimiseIcon, officialBadgeImage, useTipTurn } from "../components";
import { appWindow } from "../shell";
import { pressTitleBar } from "./titleBarPress";
import styles from "./TitleBar.module.css";

export const SETTINGS_TIP_KEY = "settings_tip_dismissed";
export const SETTINGS_TIP_DELAY_MS = 1500;

export interface TitleBarProps {
  onOpenSettings: () => void;
}

/** The window's own title bar: the frame is undecorated. */
export function TitleBar({ onOpenSettings }: TitleBarProps) {
  const { t } = useTranslation("common");
  const { t: ts } = useTranslation("settings");
  const [tipWanted, setTipWanted] = useState(() => localStorage.getItem(SETTINGS_TIP_KEY) === null);
  const [tipDue, setTipDue] = useState(false);
  const tipTurn = useTipTurn(SETTINGS_TIP_KEY, tipWanted);
  const tipShown = tipWanted && tipDue && tipTurn;

  useEffect(() => {
    if (!tipWanted) return;
    const timer = setTimeout(() => setTipDue(true), SETTINGS_TIP_DELAY_MS);
    return () => clearTimeout(timer);
  }, [tipWanted]);

  const dismissTip = () => {
    setTipWanted(false);
    localStorage.setItem(SETTINGS_TIP_KEY, "1");
  };

  // Presses on the buttons neither drag nor maximise.
  const keepPress = (e: MouseEvent) => e.stopPropagation();

  return (
    <header className={styles.bar} data-testid="title-bar" onMouseDown={() => pressTitleBar()}>
      <div className={styles.brand}>
        <img src={officialBadgeImage} alt="Vornhold 2" />
        <span>{t("vornhold2_launcher")}</span>
      </div>
      <div className={styles.buttons} onMouseDown={keepPress}>
        {/* Beside the settings button, inside the bar: the tip never covers the page. */}
        {tipShown && (
          <div className={styles.tip} role="status">
            <p>{ts("settings_tip")}</p>
            <button type="button" className={styles.tipButton} onClick={dismissTip}>
              {ts("settings_tip_dismiss")}
            </button>
          </div>
        )}
        <button
          type="button"
          className={styles.button}
          aria-label={ts("heading")}
          onClick={() => {
            if (tipShown) dismissTip();
            onOpenSettings();
          }}
        >
          <GearIcon />
        </button>
        <button type="button" className={styles.button} aria-label={t("minimise")} onClick={() => void appWindow.minimize()}>
          <MinimiseIcon />
        </button>
        {/* Hides to the tray; it never asks the window to close. */}
        <button
          type="button"
          className={`${styles.button} ${styles.close}`}
          aria-label={t("close")}
          onClick={() => void appWindow.hide()}
        >
          <CloseIcon />
        </button>
      </div>
    </header>
  );
}
