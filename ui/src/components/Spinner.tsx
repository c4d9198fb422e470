import styles from "./Spinner.module.css";

export interface SpinnerProps {
  /** Pixels. */
  size?: number;
  /** Defaults to the current text colour. */
  color?: string;
  className?: string;
}

export function Spinner({ size = 16, color, className }: SpinnerProps) {
  return (
    <span
      role="progressbar"
      aria-busy="true"
      className={className ? `${styles.spinner} ${className}` : styles.spinner}
      style={{ width: size, height: size, color }}
    />
  );
}
