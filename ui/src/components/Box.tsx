import type { CSSProperties, ReactNode } from "react";
import styles from "./Box.module.css";

export interface BoxProps {
  children?: ReactNode;
  style?: CSSProperties;
}

export function Box({ children, style }: BoxProps) {
  return (
    <div className={styles.box} style={style}>
      {children}
    </div>
  );
}

export function BoxHeader({ children, style }: BoxProps) {
  return (
    <div className={styles.header} style={style}>
      {children}
    </div>
  );
}
