import { useEffect, useRef, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { ServerEntry } from "../api";
import { OfficialBadge, PingText } from "./ServerBits";
import { serverAddress } from "./serverList";
import styles from "./Servers.module.css";

function Field({ label, children, testId }: { label: string; children: ReactNode; testId?: string }) {
  return (
    <div className={styles.detailRow}>
      <dt>{label}</dt>
      <dd data-testid={testId}>{children}</dd>
    </div>
  );
}

/**
 * A server's details over the tab; the close button, Escape or a click beside the
 * panel closes it. The keyboard focus moves into the panel and back to where it
 * was when the panel closes.
 */
export function ServerDetails({ server, onClose }: { server: ServerEntry; onClose: () => void }) {
  const { t } = useTranslation("launch");
  const closeButton = useRef<HTMLButtonElement>(null);
  const dash = (text: string) => text || "—";

  useEffect(() => {
    const opener = document.activeElement;
    closeButton.current?.focus();
    return () => {
      if (opener instanceof HTMLElement && opener.isConnected) opener.focus();
    };
  }, []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      onClose();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [onClose]);

  return (
    <div className={styles.backdrop} onClick={onClose} data-testid="server-details-overlay">
      <div
        className={styles.detailPanel}
        role="dialog"
        aria-modal="true"
        aria-label={t("servers_detail_title")}
        onClick={(e) => e.stopPropagation()}
      >
        <div className={styles.detailHeader}>
          {server.official && <OfficialBadge />}
          <h2 className={styles.detailTitle}>{server.name}</h2>
          <button
            ref={closeButton}
            type="button"
            className={styles.detailClose}
            aria-label={t("close", { ns: "common" })}
            onClick={onClose}
          >
            ×
          </button>
        </div>
        <dl className={styles.detailList}>
          <Field label={t("servers_col_map")}>{dash(server.map)}</Field>
          <Field label={t("servers_detail_next_map")}>{dash(server.nextMap)}</Field>
          <Field label={t("servers_col_players")} testId="detail-players">
            {server.players}/{server.maxPlayers} (min: {server.minPlayers})
          </Field>
          <Field label={t("servers_col_ping")}>
            <PingText server={server} />
          </Field>
          <Field label={t("servers_col_location")}>{dash(server.location)}</Field>
          <Field label={t("servers_col_version")}>{dash(server.version)}</Field>
          <Field label={t("servers_detail_game_time")}>{dash(server.gameTime)}</Field>
          <Field label={t("servers_detail_address")} testId="detail-address">
            {serverAddress(server)}
          </Field>
          <Field label={t("servers_detail_level_range")}>
            {server.minLevel}–{server.maxLevel}
          </Field>
          <Field label={t("servers_detail_password")}>{server.passworded ? "✔" : "✖"}</Field>
        </dl>
      </div>
    </div>
  );
}
