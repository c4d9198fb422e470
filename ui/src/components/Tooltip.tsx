import * as RadixTooltip from "@radix-ui/react-tooltip";
import type { FocusEvent, MouseEventHandler, ReactNode } from "react";
import { popupLayer } from "./popupLayer";
import styles from "./Tooltip.module.css";

export interface TooltipProps {
  /** The trigger. */
  children?: ReactNode;
  text: ReactNode;
  className?: string;
  onClick?: MouseEventHandler<HTMLDivElement>;
  /** Where the tooltip stands beside its trigger (above when not given). */
  side?: "top" | "right" | "bottom" | "left";
}

/*
 * Whether the focus that arrives now was moved by the player's Tab key. The key's
 * press comes before the focus it moves; the focus event reaches the page's own
 * handlers before the window, where the mark is cleared again. Focus that a page
 * script moves (a control that took another's place, a dialog that closed) or that
 * a pointer press brings carries no mark.
 */
let tabPressed = false;
let following = false;

function followTabKey(): void {
  if (following || typeof window === "undefined") return;
  following = true;
  window.addEventListener(
    "keydown",
    (e) => {
      if (e.key === "Tab") tabPressed = true;
    },
    true,
  );
  window.addEventListener("keyup", () => (tabPressed = false), true);
  window.addEventListener("focusin", () => (tabPressed = false));
}

/**
 * Opens after the pointer rests on the trigger, or when the player moves the focus
 * onto it with the keyboard; never for focus that the page moves by itself, so a
 * control that takes another's place does not bring its tooltip with it.
 */
export function Tooltip({ children, text, className, onClick, side }: TooltipProps) {
  followTabKey();
  const focusByKeyboardOnly = (e: FocusEvent) => {
    if (!tabPressed) e.preventDefault();
  };
  return (
    <RadixTooltip.Provider delayDuration={200}>
      <RadixTooltip.Root>
        <RadixTooltip.Trigger asChild onFocus={focusByKeyboardOnly}>
          <div className={className} onClick={onClick}>
            {children}
          </div>
        </RadixTooltip.Trigger>
        <RadixTooltip.Portal container={popupLayer()}>
          <RadixTooltip.Content className={styles.content} side={side} sideOffset={5}>
            {text}
            <RadixTooltip.Arrow className={styles.arrow} />
          </RadixTooltip.Content>
        </RadixTooltip.Portal>
      </RadixTooltip.Root>
    </RadixTooltip.Provider>
  );
}
