import type { FocusEvent } from "react";

/**
 * For a box that scrolls sideways: a control the keyboard moves to is scrolled
 * wholly into view, with its focus ring (the browser leaves a half-shown one as it is).
 */
export function keepFocusInView(e: FocusEvent<HTMLElement>): void {
  if (e.target !== e.currentTarget) e.target.scrollIntoView({ block: "nearest", inline: "nearest" });
}
