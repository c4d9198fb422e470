import * as RadixTooltip from "@radix-ui/react-tooltip";
import type { MouseEventHandler, ReactNode } from "react";
import { popupLayer } from "./popupLayer";
import styles from "./Tooltip.module.css";

export interface TooltipProps {
  /** The trigger. */
  children?: ReactNode;
  text: ReactNode;
  className?: string;
  onClick?: MouseEventHandler<HTMLDivElement>;
}

export function Tooltip({ children, text, className, onClick }: TooltipProps) {
  return (
    <RadixTooltip.Provider delayDuration={200}>
      <RadixTooltip.Root>
        <RadixTooltip.Trigger asChild>
          <div className={className} onClick={onClick}>
            {children}
          </div>
        </RadixTooltip.Trigger>
        <RadixTooltip.Portal container={popupLayer()}>
          <RadixTooltip.Content className={styles.content} sideOffset={5}>
            {text}
            <RadixTooltip.Arrow className={styles.arrow} />
          </RadixTooltip.Content>
        </RadixTooltip.Portal>
      </RadixTooltip.Root>
    </RadixTooltip.Provider>
  );
}
