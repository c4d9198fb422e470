import { Fragment, type ReactNode } from "react";
import { Outlet } from "react-router-dom";
import { useAuthStore } from "../stores";
import { Sidebar } from "./Sidebar";
import styles from "./RootLayout.module.css";

export interface RootLayoutProps {
  /** The page to show instead of the route's own (an empty page for unknown paths). */
  page?: ReactNode;
}

export function RootLayout({ page }: RootLayoutProps) {
  // Keyed by the account: switching accounts remounts the page with fresh data.
  const accountId = useAuthStore((s) => s.user?.accountId ?? "");
  return (
    <div className={styles.layout}>
      <Sidebar />
      <main id="content" className={styles.content}>
        <Fragment key={String(accountId)}>{page === undefined ? <Outlet /> : page}</Fragment>
      </main>
    </div>
  );
}
