import { useTranslation } from "react-i18next";
import styles from "./News.module.css";

const BADGES: Record<string, { key: string; colour: string }> = {
  update: { key: "update_badge", colour: "blue" },
  announcement: { key: "announcement_badge", colour: "green" },
  release: { key: "release_badge", colour: "pink" },
};

/** A news item's kind; an unknown kind shows its own name in green. */
export function NewsBadge({ badgeType }: { badgeType: string }) {
  const { t } = useTranslation("common");
  const known = BADGES[badgeType];
  return (
    <span
      className={`${styles.badge} ${styles[`badge_${known?.colour ?? "green"}`]} ${known ? "" : styles.badgeOther}`}
      data-testid="news-badge"
    >
      {known ? t(known.key) : badgeType}
    </span>
  );
}
