import { useRef, useState, type CSSProperties } from "react";
import styles from "./Servers.module.css";

/**
 * One line of text cut with an ellipsis; while the pointer rests on it and the
 * text does not fit, it slides so that its end comes into view, and its tooltip
 * has it whole.
 */
export function OverflowText({ text, testId, className }: { text: string; testId?: string; className?: string }) {
  const box = useRef<HTMLSpanElement>(null);
  const [shift, setShift] = useState(0);
  const enter = () => {
    const el = box.current;
    if (el && el.scrollWidth > el.clientWidth) setShift(el.scrollWidth - el.clientWidth);
  };
  const style = shift > 0 ? ({ "--overflow-shift": `-${shift}px`, "--overflow-time": `${Math.max(1, shift / 40)}s` } as CSSProperties) : undefined;
  return (
    <span
      ref={box}
      className={[styles.overflow, shift > 0 ? styles.overflowing : "", className ?? ""].filter(Boolean).join(" ")}
      style={style}
      onMouseEnter={enter}
      onMouseLeave={() => setShift(0)}
      title={text}
      data-testid={testId}
    >
      <span className={styles.overflowInner}>{text}</span>
    </span>
  );
}
