import type { ReactNode } from "react";
import { NavLink } from "react-router-dom";
import styles from "./SidebarMenuButton.module.css";

export interface SidebarMenuButtonProps {
  to: string;
  icon?: ReactNode;
  children?: ReactNode;
}

/** A sidebar link; the link of the current page is highlighted. */
export function SidebarMenuButton({ to, icon, children }: SidebarMenuButtonProps) {
  return (
    <NavLink to={to} end className={({ isActive }) => (isActive ? `${styles.item} ${styles.active}` : styles.item)}>
      {icon}
      <span>{children}</span>
    </NavLink>
  );
}
