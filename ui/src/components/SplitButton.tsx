import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import type { CSSProperties, ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button, buttonColours, type ButtonProps } from "./Button";
import { ChevronDownIcon } from "./icons";
import styles from "./SplitButton.module.css";

export interface SplitButtonProps extends Omit<ButtonProps, "style" | "className"> {
  /** The menu's items (`DropdownItem`s). */
  dropdownChildren?: ReactNode;
  style?: CSSProperties;
  className?: string;
}

/** A button joined to a narrow menu button that opens a dropdown of further actions. */
export function SplitButton({ dropdownChildren, style, className, ...button }: SplitButtonProps) {
  const { t } = useTranslation("common");
  const colours = buttonColours(button.color);
  return (
    <div className={className ? `${styles.split} ${className}` : styles.split} style={style}>
      <Button {...button} className={styles.main} width="100%" />
      <DropdownMenu.Root modal={false}>
        <DropdownMenu.Trigger asChild>
          <button type="button" className={styles.menuButton} style={colours} disabled={button.disabled} aria-label={t("more_actions")}>
            <ChevronDownIcon />
          </button>
        </DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content className={styles.menu} align="end" sideOffset={5}>
            {dropdownChildren}
            <DropdownMenu.Arrow className={styles.arrow} />
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
    </div>
  );
}

export interface DropdownItemProps {
  children?: ReactNode;
  onClick?: () => void;
}

export function DropdownItem({ children, onClick }: DropdownItemProps) {
  return (
    <DropdownMenu.Item className={styles.item} onSelect={() => onClick?.()}>
      {children}
    </DropdownMenu.Item>
  );
}
