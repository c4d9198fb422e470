import { intlFormatDistance } from "date-fns";
import { memo, useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { Link, useLocation } from "react-router-dom";
import type { ChannelKey } from "../api";
import {
  Box,
  BoxHeader,
  CalendarIcon,
  ExternalLinkIcon,
  FileIcon,
  FolderIcon,
  InfoIcon,
  Tooltip,
  useTipTurn,
  WarningIcon,
} from "../components";
import { MatchesPage } from "../matches";
import { ModsPage } from "../mods/ModsPage";
import { NewsList } from "../news";
import { ServerBrowser } from "../servers";
import { GAME_PAGE_TABS, isGamePageTab, useBrowsePrefsStore, type GamePageTab } from "../stores";
import type { GameControllerResult } from "./GameController";
import { PlayButton, verificationWarningText } from "./PlayButton";
import styles from "./Game.module.css";

export const MODS_TAB_TIP_KEY = "mods_tab_tip_dismissed";
/** The mods tab tip's width in pixels (as its style sets it). */
const TIP_WIDTH = 260;

/** Shown when the master server tells no release date. */
export const FALLBACK_RELEASE_DATE = new Date(Date.UTC(2023, 2, 9, 5, 0, 0));

export interface GamePageProps {
  /** The channel's controller. */
  version: GameControllerResult | undefined;
  /** The channel's display name. */
  playName: string;
  description: string;
  websiteUrl: string;
  icon: string;
  banner: string;
  channel: ChannelKey;
}

/** The release date to show: the master server's, else the fallback. */
export function releaseDateOf(releaseDate: string | undefined): Date {
  const date = releaseDate ? new Date(releaseDate) : undefined;
  return date && !Number.isNaN(date.getTime()) ? date : FALLBACK_RELEASE_DATE;
}

function InfoEntry({ tooltip, icon, children, onClick }: { tooltip: string; icon: ReactNode; children: ReactNode; onClick?: () => void }) {
  return (
    <Tooltip text={tooltip} className={onClick ? `${styles.infoEntry} ${styles.infoClickable}` : styles.infoEntry} onClick={onClick}>
      <span className={styles.infoIcon}>{icon}</span>
      <span className={styles.infoText}>{children}</span>
    </Tooltip>
  );
}

/**
 * The mods tab's tip, in the page's flow under the tab bar (it pushes the tab's
 * content down instead of covering it), pointing up at the mods tab.
 */
function ModsTabTip({ tab, onDismiss }: { tab: RefObject<HTMLButtonElement | null>; onDismiss: () => void }) {
  const { t, i18n } = useTranslation("launch");
  const [left, setLeft] = useState(0);
  useLayoutEffect(() => {
    const button = tab.current;
    const list = button?.closest("[role=tablist]");
    if (!button || !list) return;
    const place = () => {
      const room = list.clientWidth - TIP_WIDTH;
      setLeft(Math.max(0, Math.min(room, button.getBoundingClientRect().left - list.getBoundingClientRect().left)));
    };
    place();
    // The tabs' widths change with the language and once the font has loaded.
    const observer = new ResizeObserver(place);
    for (const slot of list.children) observer.observe(slot);
    return () => observer.disconnect();
  }, [tab, i18n.language]);
  return (
    <div className={styles.tip} role="status" data-testid="mods-tab-tip" style={{ marginLeft: left }}>
      <p>{t("mods_tab_tip")}</p>
      <button type="button" className={styles.tipButton} onClick={onDismiss}>
        {t("mods_tab_tip_dismiss")}
      </button>
    </div>
  );
}

interface GameInfoProps {
  installedVersion?: string;
  latestVersion?: string;
  /** The last check of the latest version failed (and none is known). */
  versionCheckFailed?: boolean;
  installPath?: string;
  releaseDate?: string;
  revealFolder: () => Promise<void>;
  playName: string;
  description: string;
  websiteUrl: string;
  channel: ChannelKey;
}

/** The information box; kept out of the play button's frequent progress renders. */
const GameInfo = memo(function GameInfo(props: GameInfoProps) {
  const { t, i18n } = useTranslation("launch");
  const { installedVersion, latestVersion, installPath } = props;
  const releaseDate = releaseDateOf(props.releaseDate);
  // A failed check is said at once; the next try goes on in the background.
  const checkFailed = !latestVersion && props.versionCheckFailed === true;
  let versionTooltip = t(checkFailed ? "version_check_failed_tooltip" : "checking_updates");
  if (latestVersion && installedVersion === latestVersion) versionTooltip = t("up_to_date");
  else if (latestVersion) versionTooltip = t("update_available_version", { version: latestVersion });

  return (
    <Box>
      <BoxHeader>{t("vornhold2_info", { playName: props.playName })}</BoxHeader>
      <p className={styles.description}>{props.description}</p>
      <div className={styles.infoList} data-testid="game-info">
        {installedVersion && (
          <InfoEntry tooltip={versionTooltip} icon={<InfoIcon width={16} height={16} />}>
            <span data-testid="installed-version">{t("installed_version", { version: installedVersion })}</span>
            {latestVersion && latestVersion !== installedVersion && (
              <span className={styles.updateBadge}>{t("update_available")}</span>
            )}
          </InfoEntry>
        )}
        {installPath && (
          <InfoEntry
            tooltip={t("install_location", { path: installPath })}
            icon={<FolderIcon width={16} height={16} />}
            onClick={() => void props.revealFolder()}
          >
            <span className={styles.path}>{installPath}</span>
          </InfoEntry>
        )}
        <InfoEntry
          tooltip={t(checkFailed ? "version_check_failed_tooltip" : "latest_version")}
          icon={<InfoIcon width={16} height={16} />}
        >
          <span data-testid="latest-version">
            {latestVersion
              ? t("latest_display", { version: latestVersion })
              : t(checkFailed ? "latest_check_failed" : "checking")}
          </span>
        </InfoEntry>
        <InfoEntry
          tooltip={t("release_date_distance", {
            distance: intlFormatDistance(releaseDate, new Date(), { locale: i18n.language }),
          })}
          icon={<CalendarIcon width={16} height={16} />}
        >
          {releaseDate.toLocaleDateString(i18n.language, { year: "numeric", month: "long", day: "numeric" })}
        </InfoEntry>
        <Link
          to={`/changelog/${props.channel}`}
          className={`${styles.infoEntry} ${styles.infoLink}`}
          data-testid="view-changelog"
        >
          <span className={styles.infoIcon}>
            <FileIcon width={16} height={16} />
          </span>
          <span className={styles.infoText}>{t("view_changelog")}</span>
        </Link>
        <a href={props.websiteUrl} target="_blank" rel="noopener noreferrer" className={`${styles.infoEntry} ${styles.infoLink}`}>
          <span className={styles.infoIcon}>
            <ExternalLinkIcon width={16} height={16} />
          </span>
          <span className={styles.infoText}>{t("official_website")}</span>
        </a>
      </div>
    </Box>
  );
});

interface TabContentProps {
  tab: GamePageTab;
  channel: ChannelKey;
  controller: GameControllerResult;
}

/**
 * The tabs' contents (news, mods, servers, matches). They use only the channel, the
 * latest version and two of the controller's actions, so the controller's other
 * changes (the state of an install, say) do not redraw a whole list.
 */
const TabContent = memo(
  function TabContent({ tab, channel, controller }: TabContentProps) {
    return (
      <div className={styles.tabContent} data-tab={tab}>
        {tab === "news" && <NewsList />}
        {tab === "mods" && <ModsPage channel={channel} />}
        {tab === "servers" && (
          <ServerBrowser latestVersion={controller.latestVersion} onConnect={(address) => controller.connectToServer(address)} />
        )}
        {tab === "matches" && <MatchesPage channel={channel} controller={controller} />}
      </div>
    );
  },
  (a, b) =>
    a.tab === b.tab &&
    a.channel === b.channel &&
    a.controller.latestVersion === b.controller.latestVersion &&
    a.controller.connectToServer === b.controller.connectToServer &&
    a.controller.watchReplay === b.controller.watchReplay,
);

/** Why the last update or repair fell short, in words under the play button (its mark there is only an icon). */
function PlayWarning({ controller }: { controller: GameControllerResult }) {
  const { t } = useTranslation("launch");
  if (!controller.verificationWarning) return null;
  return (
    <p className={styles.playWarningText} role="status" data-testid="play-warning">
      <WarningIcon width={16} height={16} aria-hidden="true" />
      <span>{verificationWarningText(t, controller.warning)}</span>
    </p>
  );
}

function InformationColumn({ controller, props }: { controller: GameControllerResult; props: GamePageProps }) {
  return (
    <aside className={styles.infoColumn}>
      <PlayButton controller={controller} playName="" />
      <PlayWarning controller={controller} />
      <GameInfo
        installedVersion={controller.installedVersion}
        latestVersion={controller.latestVersion}
        versionCheckFailed={controller.versionCheckFailed}
        installPath={controller.installPath}
        releaseDate={controller.releaseDate}
        revealFolder={controller.revealFolder}
        playName={props.playName}
        description={props.description}
        websiteUrl={props.websiteUrl}
        channel={props.channel}
      />
    </aside>
  );
}

/** A release channel's page: header, tabs and the information column with the play button. */
export function GamePage(props: GamePageProps) {
  const { t } = useTranslation("launch");
  const location = useLocation();
  const activeTab = useBrowsePrefsStore((s) => s.activeTab);
  const setActiveTab = useBrowsePrefsStore((s) => s.setActiveTab);
  const [tipWanted, setTipWanted] = useState(() => localStorage.getItem(MODS_TAB_TIP_KEY) === null);
  const tipShown = useTipTurn(MODS_TAB_TIP_KEY, tipWanted);
  const modsTab = useRef<HTMLButtonElement>(null);

  // A link may ask for a tab (the downloads page opens a replay's matches tab).
  const requestedTab = (location.state as { activeTab?: unknown } | null)?.activeTab;
  useEffect(() => {
    if (isGamePageTab(requestedTab)) setActiveTab(requestedTab);
  }, [requestedTab, setActiveTab]);

  const controller = props.version;
  if (!controller) return <div className={styles.page}>{t("error_no_version")}</div>;

  const dismissTip = () => {
    setTipWanted(false);
    localStorage.setItem(MODS_TAB_TIP_KEY, "1");
  };
  const choose = (tab: GamePageTab) => {
    if (tab === "mods" && tipShown) dismissTip();
    setActiveTab(tab);
  };
  const badge = controller.installedVersion ?? controller.latestVersion ?? props.playName;

  return (
    <div className={styles.page} data-testid={`game-page-${props.channel}`}>
      <header className={styles.header} style={{ backgroundImage: `url("${props.banner}")` }}>
        <div className={styles.headerShade} />
        <div className={styles.headerLeft}>
          <img className={styles.headerIcon} src={props.icon} alt="" />
          <div>
            <h1 className={styles.gameName}>Vornhold 2</h1>
            <span className={styles.versionBadge} data-testid="version-badge">
              {badge}
            </span>
          </div>
        </div>
        <div className={styles.headerRight}>{props.playName}</div>
      </header>

      <div className={styles.body}>
        <div className={styles.main}>
          <div className={styles.tabs} role="tablist">
            {GAME_PAGE_TABS.map((tab) => (
              <div key={tab} className={styles.tabSlot}>
                <button
                  ref={tab === "mods" ? modsTab : undefined}
                  type="button"
                  role="tab"
                  aria-selected={tab === activeTab}
                  className={tab === activeTab ? `${styles.tab} ${styles.tabActive}` : styles.tab}
                  onClick={() => choose(tab)}
                >
                  {t(tab)}
                </button>
              </div>
            ))}
          </div>
          {tipShown && <ModsTabTip tab={modsTab} onDismiss={dismissTip} />}
          <TabContent tab={activeTab} channel={props.channel} controller={controller} />
        </div>
        <InformationColumn controller={controller} props={props} />
      </div>
    </div>
  );
}
