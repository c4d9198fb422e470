import { useState } from "react";
import styles from "./TipBanner.module.css";

/** A one-time tip: shown while `storageKey` is absent from local storage. */
export function useOneTimeTip(storageKey: string): [shown: boolean, dismiss: () => void] {
  const [shown, setShown] = useState(() => localStorage.getItem(storageKey) === null);
  const dismiss = () => {
    setShown(false);
    localStorage.setItem(storageKey, "1");
  };
  return [shown, dismiss];
}

export interface TipBannerProps {
  text: string;
  /** The dismiss button's label. */
  dismissLabel: string;
  onDismiss: () => void;
  testId?: string;
}

/** A tip across the top of a tab, with its dismiss button. */
export function TipBanner({ text, dismissLabel, onDismiss, testId }: TipBannerProps) {
  return (
    <div className={styles.banner} role="status" data-testid={testId}>
      <span className={styles.mark} aria-hidden="true">
        i
      </span>
      <p className={styles.text}>{text}</p>
      <button type="button" className={styles.dismiss} onClick={onDismiss}>
        {dismissLabel}
      </button>
    </div>
  );
}
