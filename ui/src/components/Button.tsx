import type { CSSProperties, MouseEventHandler, ReactNode } from "react";
import styles from "./Button.module.css";

export enum ButtonColor {
  GREEN = 0,
  BLUE = 1,
  YELLOW = 2,
  GRAY = 3,
  BLACK = 4,
  RED = 5,
}

const COLOURS: Record<number, { background: string; color: string }> = {
  [ButtonColor.GREEN]: { background: "var(--button-green)", color: "var(--button-green-text)" },
  [ButtonColor.BLUE]: { background: "var(--button-blue)", color: "var(--button-blue-text)" },
  [ButtonColor.YELLOW]: { background: "var(--button-yellow)", color: "var(--button-yellow-text)" },
  [ButtonColor.GRAY]: { background: "var(--button-gray)", color: "var(--button-gray-text)" },
  // Black has no layer colour of its own: the dark base shows through.
  [ButtonColor.BLACK]: { background: "transparent", color: "#fff" },
  [ButtonColor.RED]: { background: "var(--button-red)", color: "var(--button-red-text)" },
};

/** Background and text colour of a button colour; anything unknown is blue. */
export function buttonColours(color: ButtonColor | undefined): { background: string; color: string } {
  return COLOURS[color ?? ButtonColor.BLUE] ?? COLOURS[ButtonColor.BLUE];
}

export interface ButtonProps {
  color?: ButtonColor;
  width?: CSSProperties["width"];
  height?: CSSProperties["height"];
  style?: CSSProperties;
  /** 0-100: the colour covers only that share of the width, so the button doubles as a progress bar. */
  progress?: number;
  compact?: boolean;
  className?: string;
  onClick?: MouseEventHandler<HTMLButtonElement>;
  onMouseEnter?: MouseEventHandler<HTMLButtonElement>;
  onMouseLeave?: MouseEventHandler<HTMLButtonElement>;
  disabled?: boolean;
  /** The name assistive technology reads, where what the button shows does not say what it does. */
  ariaLabel?: string;
  children?: ReactNode;
}

export function Button({
  color,
  width,
  height,
  style,
  progress,
  compact,
  className,
  onClick,
  onMouseEnter,
  onMouseLeave,
  disabled,
  ariaLabel,
  children,
}: ButtonProps) {
  const colours = buttonColours(color);
  const clip = progress ? Math.min(100, Math.max(0, progress)) : 100;
  const classes = [styles.button, compact ? styles.compact : "", className ?? ""].filter(Boolean).join(" ");
  return (
    <button
      type="button"
      className={classes}
      style={{ width, height, ...style }}
      onClick={onClick}
      onMouseEnter={onMouseEnter}
      onMouseLeave={onMouseLeave}
      disabled={disabled}
      aria-label={ariaLabel}
    >
      <span className={`${styles.layer} ${styles.base}`} aria-hidden="true">
        {children}
      </span>
      <span
        className={`${styles.layer} ${styles.colour}`}
        data-testid="button-colour"
        style={{ ...colours, clipPath: `inset(0 ${100 - clip}% 0 0)` }}
      >
        {children}
      </span>
    </button>
  );
}
