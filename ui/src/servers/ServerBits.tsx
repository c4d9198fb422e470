import { useTranslation } from "react-i18next";
import type { ServerEntry } from "../api";
import { officialBadgeImage, Tooltip } from "../components";
import { pingColour } from "./serverList";
import styles from "./Servers.module.css";

/** The ping as "42ms" in its colour; a dash while the server is offline. */
export function PingText({ server }: { server: ServerEntry }) {
  if (!server.online) return <span className={styles.muted}>—</span>;
  return (
    <span className={styles.ping} style={{ color: pingColour(server.ping) }}>
      {server.ping}ms
    </span>
  );
}

export function OfficialBadge() {
  const { t } = useTranslation("launch");
  return (
    <Tooltip text={t("servers_official")} className={styles.officialBadge}>
      <img src={officialBadgeImage} alt={t("servers_official")} width={16} height={16} />
    </Tooltip>
  );
}
