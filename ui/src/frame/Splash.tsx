import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../api";
import { officialBadgeImage } from "../components";
import { logErrorValue } from "../lib/errors";
import styles from "./Splash.module.css";

/** The splash stays at least this long, so it never just flickers. */
export const SPLASH_MIN_MS = 1000;
export const SPLASH_FADE_MS = 250;

export type SplashPhase = 0 | 1 | 2;

export interface SplashProps {
  onInitError: (error: unknown) => void;
}

/**
 * Covers the window (title bar included) while `init` runs; the pages beneath are
 * already mounted. Phases: 0 shown, 1 fading out, 2 removed.
 */
export function Splash({ onInitError }: SplashProps) {
  const { t } = useTranslation("common");
  const [phase, setPhase] = useState<SplashPhase>(0);
  const onError = useRef(onInitError);
  useEffect(() => {
    onError.current = onInitError;
  });

  useEffect(() => {
    let mounted = true;
    const timers: ReturnType<typeof setTimeout>[] = [];
    const later = (fn: () => void, ms: number) => timers.push(setTimeout(fn, ms));
    const started = Date.now();

    commands.init().then(
      () => {
        commands.webview_healthy().catch(() => {});
        const left = Math.max(0, SPLASH_MIN_MS - (Date.now() - started));
        const fade = () => {
          if (!mounted) return;
          setPhase(1);
          later(() => mounted && setPhase(2), SPLASH_FADE_MS);
        };
        if (left > 0) later(fade, left);
        else fade();
      },
      (error: unknown) => {
        console.error(error);
        logErrorValue(error);
        if (!mounted) return;
        onError.current(error);
        setPhase(2);
      },
    );
    return () => {
      mounted = false;
      timers.forEach(clearTimeout);
    };
  }, []);

  if (phase === 2) return null;
  return (
    <div className={phase === 1 ? `${styles.splash} ${styles.fading}` : styles.splash} data-testid="splash" data-phase={phase}>
      <img className={styles.badge} src={officialBadgeImage} alt="" />
      <div className={styles.bar}>
        <div className={styles.indicator} />
      </div>
      <span>{t("loading")}</span>
    </div>
  );
}
