import { useQuery } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { useNavigate, useParams } from "react-router-dom";
import { BackIcon } from "../components";
import { errorText } from "../lib/errors";
import { changelogQuery } from "./changelog";
import { channelDisplayName, isChannelKey } from "./releases";
import styles from "./Game.module.css";

/** A channel's change log (route "/changelog/:channel"). */
export function ChangelogPage() {
  const { t } = useTranslation("common");
  const navigate = useNavigate();
  const param = useParams().channel;
  const channel = isChannelKey(param) ? param : "stable";
  const { data, error, isPending, isError } = useQuery(changelogQuery(channel));

  let body;
  if (isPending) body = <p className={styles.changelogStatus}>{t("loading_changelog")}</p>;
  else if (isError) body = <p className={styles.changelogError}>{t("failed_load_changelog", { error: errorText(error) })}</p>;
  else body = <pre className={styles.changelogText} data-testid="changelog-text">{data}</pre>;

  return (
    <div className={styles.page}>
      <div className={styles.changelogPage}>
        <div className={styles.changelogTop}>
          <button type="button" className={styles.backButton} onClick={() => navigate(-1)}>
            <BackIcon width={16} height={16} />
            {t("return")}
          </button>
          <span className={styles.channelBadge}>{channelDisplayName(channel)}</span>
        </div>
        <h1 className={styles.changelogTitle}>{t("changelog")}</h1>
        <div className={styles.changelogBody} data-testid="changelog">
          {body}
        </div>
      </div>
    </div>
  );
}
