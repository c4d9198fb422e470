import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { Children, useRef, type CSSProperties, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button, buttonColours, type ButtonProps } from "./Button";
import { ChevronDownIcon } from "./icons";
import { popupLayer } from "./popupLayer";
import styles from "./SplitButton.module.css";

export interface SplitButtonProps extends Omit<ButtonProps, "style" | "className"> {
  /** The menu's items (`DropdownItem`s). */
  dropdownChildren?: ReactNode;
  style?: CSSProperties;
  className?: string;
}

/**
 * A button joined to a narrow menu button that opens a dropdown of further actions;
 * without menu items, the button alone. The button stays the same element either
 * way, so a control that changes between the two keeps the keyboard focus.
 */
export function SplitButton({ dropdownChildren, style, className, ...button }: SplitButtonProps) {
  const { t } = useTranslation("common");
  const colours = buttonColours(button.color);
  const trigger = useRef<HTMLButtonElement>(null);
  const hasMenu = Children.toArray(dropdownChildren).length > 0;
  return (
    <div className={className ? `${styles.split} ${className}` : styles.split} style={style}>
      <Button {...button} className={hasMenu ? styles.main : `${styles.main} ${styles.alone}`} width="100%" />
      {hasMenu && (
        <DropdownMenu.Root modal={false}>
          <DropdownMenu.Trigger asChild>
            <button
              ref={trigger}
              type="button"
              className={styles.menuButton}
              style={colours}
              disabled={button.disabled}
              aria-label={t("more_actions")}
            >
              <ChevronDownIcon />
            </button>
          </DropdownMenu.Trigger>
          <DropdownMenu.Portal container={popupLayer()}>
            <DropdownMenu.Content
              className={styles.menu}
              align="end"
              sideOffset={5}
              onCloseAutoFocus={(e) => {
                // The chosen item is gone with the menu: the focus goes back to the menu button,
                // where a dialog the item opens returns it too. An open dialog keeps it meanwhile.
                e.preventDefault();
                if (!document.querySelector("[role=dialog], [role=alertdialog]")) trigger.current?.focus();
              }}
            >
              {dropdownChildren}
              <DropdownMenu.Arrow className={styles.arrow} />
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
      )}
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
