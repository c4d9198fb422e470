import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { SidebarUserProfile } from "../account";
import {
  ChatLogoIcon,
  CodeHostLogoIcon,
  DownloadIcon,
  SidebarMenuButton,
  Spinner,
  Tooltip,
  UpdateIcon,
  WarningIcon,
} from "../components";
import { chatInviteUrl, codeHostUrl } from "../config";
import { SidebarChannelList } from "../game";
import { app } from "../shell";
import { useQueuedTaskCount } from "../tasks";
import { useLauncherUpdate, type LauncherUpdate } from "./useLauncherUpdate";
import styles from "./Sidebar.module.css";

export function Sidebar() {
  const { t } = useTranslation("sidebar");
  const queued = useQueuedTaskCount();
  const update = useLauncherUpdate();

  return (
    <nav className={styles.sidebar}>
      <div className={styles.top}>
        <SidebarChannelList />
      </div>
      <div className={styles.bottom}>
        <SidebarMenuButton to="/queue" icon={<DownloadIcon />}>
          {queued === 0 ? t("downloads") : t("downloads_count", { count: queued })}
        </SidebarMenuButton>
        <SidebarUserProfile />
        <SidebarFooter update={update} />
      </div>
    </nav>
  );
}

function SidebarFooter({ update }: { update: LauncherUpdate }) {
  const { t } = useTranslation("sidebar");
  const [version, setVersion] = useState("");
  const { updateVersion, isUpdating, startUpdate } = update;

  useEffect(() => {
    app.getVersion().then(
      (v) => setVersion(v),
      () => {},
    );
  }, []);

  const start = () => {
    if (updateVersion && !isUpdating) startUpdate();
  };

  let versionText;
  if (isUpdating) {
    versionText = (
      <span className={styles.version}>
        <Spinner size={10} />
        {t("updating")}
      </span>
    );
  } else if (updateVersion) {
    versionText = (
      <Tooltip text={t("update_available", { version: updateVersion })} onClick={start}>
        <span className={`${styles.version} ${styles.updateKnown}`} data-testid="launcher-version">
          v{version}
          <WarningIcon width={12} height={12} />
        </span>
      </Tooltip>
    );
  } else {
    versionText = (
      <span className={styles.version} data-testid="launcher-version">
        v{version}
      </span>
    );
  }

  return (
    <div className={styles.footer}>
      {versionText}
      <div className={styles.links}>
        {updateVersion && !isUpdating && (
          <Tooltip text={t("download_update", { version: updateVersion })}>
            <button type="button" className={styles.iconButton} onClick={start} aria-label={t("update_launcher")}>
              <UpdateIcon width={16} height={16} />
            </button>
          </Tooltip>
        )}
        <a href={chatInviteUrl} target="_blank" rel="noopener noreferrer" aria-label={t("join_discord", { ns: "common" })}>
          <ChatLogoIcon />
        </a>
        <a href={codeHostUrl} target="_blank" rel="noopener noreferrer" aria-label={t("code_host_link")}>
          <CodeHostLogoIcon />
        </a>
      </div>
    </div>
  );
}
