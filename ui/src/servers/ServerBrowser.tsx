import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { showLoginDialog } from "../account";
import { commands, type ServerEntry } from "../api";
import {
  Button,
  ButtonColor,
  InfoIcon,
  keepFocusInView,
  PlayIcon,
  RefreshIcon,
  Spinner,
  TipBanner,
  Tooltip,
  useNarrowBox,
  useOneTimeTip,
} from "../components";
import { errorText } from "../lib/errors";
import { useAuthStore } from "../stores";
import { useServerFavouritesStore } from "./favouritesStore";
import { LockIcon, PinIcon } from "./icons";
import { OverflowText } from "./OverflowText";
import { OfficialBadge, PingText } from "./ServerBits";
import { ServerDetails } from "./ServerDetails";
import {
  nextSort,
  pickQuickConnectServer,
  serverAddress,
  serverRowKeys,
  serverRows,
  totalPlayers,
  type SortKey,
} from "./serverList";
import { useServers } from "./useServers";
import styles from "./Servers.module.css";

export const SERVERS_TIP_KEY = "servers_browse_tip_dismissed";
/**
 * Below this width the table packs its rows tighter: the map over the region in one
 * column and the players over the ping in another, so that a server's name keeps
 * room for its first words beside its lock, short maps show whole and every column
 * title stays whole. Side by side, these need about this much room in every language.
 */
const NARROW_TABLE_PX = 640;

export interface ServerBrowserProps {
  /** The channel's latest game version: servers of other versions are left out. */
  latestVersion: string | undefined;
  /** Joins a server ("ip:port"); without it nothing can be joined. */
  onConnect?: (address: string) => void | Promise<void>;
}

interface Column {
  key: SortKey;
  label: string;
}

/** A column of the table: one sortable field, or in a narrow table two, one above the other. */
interface ColumnGroup {
  className: string;
  columns: readonly Column[];
}

const NAME: Column = { key: "name", label: "servers_col_name" };
const MAP: Column = { key: "map", label: "servers_col_map" };
const PLAYERS: Column = { key: "players", label: "servers_col_players" };
const PING: Column = { key: "ping", label: "servers_col_ping" };
const LOCATION: Column = { key: "location", label: "servers_col_location" };

const COLUMNS: readonly ColumnGroup[] = [
  { className: styles.colName, columns: [NAME] },
  { className: styles.colText, columns: [MAP] },
  { className: styles.colPlayers, columns: [PLAYERS] },
  { className: styles.colPing, columns: [PING] },
  { className: styles.colText, columns: [LOCATION] },
];
const NARROW_COLUMNS: readonly ColumnGroup[] = [
  { className: styles.colName, columns: [NAME] },
  { className: styles.colText, columns: [MAP, LOCATION] },
  { className: styles.colNumbers, columns: [PLAYERS, PING] },
];

type Sort = { sortKey: SortKey; descending: boolean };

/** A column title that sorts by its field; the active one shows the direction. */
function SortButton({ column, sort, onSort }: { column: Column; sort: Sort; onSort: (key: SortKey) => void }) {
  const { t } = useTranslation("launch");
  const active = sort.sortKey === column.key;
  return (
    <button
      type="button"
      className={active ? `${styles.sortButton} ${styles.sortActive}` : styles.sortButton}
      title={t(column.label)}
      onClick={() => onSort(column.key)}
    >
      <span className={styles.sortLabel}>{t(column.label)}</span>
      {active && <span className={styles.sortMark}>{sort.descending ? "▼" : "▲"}</span>}
    </button>
  );
}

function HeaderCell({ group, sort, onSort }: { group: ColumnGroup; sort: Sort; onSort: (key: SortKey) => void }) {
  const active = group.columns.some((c) => c.key === sort.sortKey);
  const buttons = group.columns.map((column) => <SortButton key={column.key} column={column} sort={sort} onSort={onSort} />);
  return (
    <th className={group.className} aria-sort={active ? (sort.descending ? "descending" : "ascending") : undefined}>
      {buttons.length === 1 ? buttons : <div className={styles.stackedTitles}>{buttons}</div>}
    </th>
  );
}

function IconButton({
  label,
  onClick,
  disabled,
  className,
  children,
  testId,
}: {
  label: string;
  onClick: () => void;
  disabled?: boolean;
  className?: string;
  children: ReactNode;
  testId?: string;
}) {
  return (
    <button
      type="button"
      className={className ? `${styles.iconButton} ${className}` : styles.iconButton}
      title={label}
      aria-label={label}
      disabled={disabled}
      onClick={onClick}
      data-testid={testId}
    >
      {children}
    </button>
  );
}

/**
 * The room a cell of text asks the table for, not drawn: the whole text, or its
 * class's share of it when the text is longer. The text shown is cut to the room
 * the table then gives, so a long name never pushes the row actions out of view.
 */
function Room({ text, className }: { text: string; className: string }) {
  return (
    <span className={`${styles.room} ${className}`} aria-hidden="true">
      {text}
    </span>
  );
}

/** A map or a region, cut to the room its cell gets, and the room it asks for ("—" when unknown). */
function PlaceText({ text, region = false }: { text: string; region?: boolean }) {
  const shown = text || "—";
  const extra = region ? ` ${styles.region}` : "";
  return (
    <>
      <OverflowText text={shown} className={`${styles.sizeless}${extra}`} />
      <Room text={shown} className={`${styles.placeRoom}${extra}`} />
    </>
  );
}

/** Signed in to the community service: joining is allowed. */
function useSignedIn(): boolean {
  return useAuthStore((s) => s.user !== null && s.authToken !== null);
}

/**
 * Quick connect: a player without a stored game password, or whose game sign-in
 * fails, gets the sign-in dialog; otherwise the best server is joined.
 */
export async function quickConnect(
  servers: readonly ServerEntry[] | undefined,
  onConnect: ServerBrowserProps["onConnect"],
): Promise<void> {
  if (!servers || !onConnect) return;
  const { user, authToken, msPassword } = useAuthStore.getState();
  if (!user || !authToken || !msPassword) {
    await showLoginDialog();
    return;
  }
  try {
    const answer = await commands.ms_authenticate({ username: user.username, password: msPassword });
    useAuthStore.setState({ msCookie: answer.cookie, msAccountId: answer.accountId });
  } catch {
    await showLoginDialog();
    return;
  }
  const choice = pickQuickConnectServer(servers, useServerFavouritesStore.getState().favourites);
  if (choice) await onConnect(serverAddress(choice));
}

function ServerRow({
  server,
  pinned,
  canJoin,
  narrow,
  onConnect,
  onDetails,
}: {
  server: ServerEntry;
  pinned: boolean;
  canJoin: boolean;
  /** The map and the region in one cell, one above the other. */
  narrow: boolean;
  onConnect: ServerBrowserProps["onConnect"];
  onDetails: (server: ServerEntry) => void;
}) {
  const { t } = useTranslation("launch");
  const toggleFavourite = useServerFavouritesStore((s) => s.toggleFavourite);
  const classes = [styles.row, pinned ? styles.pinned : "", server.online ? "" : styles.offline].join(" ");
  return (
    <tr className={classes} data-testid="server-row" data-server-id={server.id}>
      {/* The lock stands in the badge's column, right beside the name, and takes no room from it. */}
      <td className={styles.colBadge}>
        {server.official && <OfficialBadge />}
        {server.passworded && (
          <Tooltip text={t("servers_passworded")} className={styles.lock}>
            <LockIcon width={12} height={12} aria-label={t("servers_passworded")} />
          </Tooltip>
        )}
      </td>
      <td className={styles.colName}>
        <div className={styles.nameCell}>
          <OverflowText text={server.name} testId="server-name" />
        </div>
        <Room text={server.name} className={styles.nameRoom} />
      </td>
      {narrow ? (
        <td className={`${styles.colText} ${styles.stacked}`}>
          <PlaceText text={server.map} />
          <PlaceText text={server.location} region />
        </td>
      ) : (
        <td className={styles.colText}>
          <PlaceText text={server.map} />
        </td>
      )}
      {narrow ? (
        <td className={styles.colNumbers}>
          <div data-testid="server-players">
            {server.players}/{server.maxPlayers}
          </div>
          <div data-testid="server-ping">
            <PingText server={server} />
          </div>
        </td>
      ) : (
        <>
          <td className={styles.colPlayers} data-testid="server-players">
            {server.players}/{server.maxPlayers}
          </td>
          <td className={styles.colPing} data-testid="server-ping">
            <PingText server={server} />
          </td>
        </>
      )}
      {!narrow && (
        <td className={styles.colText}>
          <PlaceText text={server.location} />
        </td>
      )}
      <td className={styles.colActions}>
        <div className={styles.actions}>
          <Tooltip text={canJoin ? t("servers_connect") : t("servers_connect_login")} className={styles.joinWrap}>
            <IconButton
              label={canJoin ? t("servers_connect") : t("servers_connect_login")}
              className={styles.join}
              disabled={!canJoin}
              onClick={() => void onConnect?.(serverAddress(server))}
              testId="server-join"
            >
              <PlayIcon width={12} height={12} />
            </IconButton>
          </Tooltip>
          <IconButton label={t("servers_detail_title")} onClick={() => onDetails(server)} testId="server-details">
            <InfoIcon width={15} height={15} />
          </IconButton>
          <IconButton
            label={pinned ? t("servers_unfavourite") : t("servers_favourite")}
            className={pinned ? styles.pinActive : undefined}
            onClick={() => toggleFavourite(server.id)}
            testId="server-pin"
          >
            <PinIcon width={15} height={15} />
          </IconButton>
        </div>
      </td>
    </tr>
  );
}

/** The servers tab: live public servers with search, filters, pins, details and joining. */
export function ServerBrowser({ latestVersion, onConnect }: ServerBrowserProps) {
  const { t, i18n } = useTranslation("launch");
  const query = useServers(latestVersion);
  const favourites = useServerFavouritesStore((s) => s.favourites);
  const signedIn = useSignedIn();
  const [tipShown, dismissTip] = useOneTimeTip(SERVERS_TIP_KEY);
  const [search, setSearch] = useState("");
  const [hideEmpty, setHideEmpty] = useState(false);
  const [sort, setSort] = useState<Sort>({ sortKey: "ping", descending: false });
  const [details, setDetails] = useState<ServerEntry | undefined>();
  const [tableBox, narrow] = useNarrowBox<HTMLDivElement>(NARROW_TABLE_PX);

  if (query.isPending) {
    return (
      <div className={styles.state} data-testid="servers-loading">
        <Spinner size={20} />
        <span>{t("servers_loading")}</span>
      </div>
    );
  }
  if (query.isError) {
    return (
      <div className={`${styles.state} ${styles.error}`} data-testid="servers-error">
        {t("servers_error", { error: errorText(query.error) })}
      </div>
    );
  }

  const servers = query.data;
  const rows = serverRows(servers, { search, hideEmpty, ...sort, favourites, locale: i18n.language });
  const canJoin = onConnect !== undefined && signedIn;
  const pinned = new Set(favourites);
  const rowKeys = serverRowKeys(rows);

  return (
    <div className={styles.browser} data-testid="server-browser">
      {tipShown && (
        <TipBanner
          text={t("servers_browse_tip")}
          dismissLabel={t("feature_tip_dismiss")}
          onDismiss={dismissTip}
          testId="servers-tip"
        />
      )}
      <div className={styles.toolbar}>
        <input
          className={styles.search}
          type="search"
          placeholder={t("servers_search")}
          aria-label={t("servers_search")}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <Tooltip text={t("servers_quick_connect_tip")}>
          <Button
            color={ButtonColor.GREEN}
            compact
            className={styles.toolbarButton}
            onClick={() => void quickConnect(servers, onConnect)}
          >
            <PlayIcon width={11} height={11} />
            {t("servers_quick_connect")}
          </Button>
        </Tooltip>
        <Tooltip text={t("servers_refresh_tip")}>
          <span title={t("servers_refresh")} className={styles.refreshWrap}>
            <Button
              color={ButtonColor.BLACK}
              compact
              className={`${styles.toolbarButton} ${styles.refresh}`}
              disabled={query.isFetching}
              onClick={() => void query.refetch()}
            >
              <RefreshIcon width={13} height={13} className={query.isFetching ? styles.spinning : undefined} />
              {t("servers_refresh")}
            </Button>
          </span>
        </Tooltip>
      </div>
      <div className={styles.summary}>
        <label className={styles.checkbox}>
          <input type="checkbox" checked={hideEmpty} onChange={(e) => setHideEmpty(e.target.checked)} />
          {t("servers_hide_empty")}
        </label>
        <span className={styles.total} data-testid="servers-total">
          <span className={styles.liveDot} aria-hidden="true" />
          {t("servers_total_players", { count: totalPlayers(servers) })}
        </span>
      </div>

      <div className={narrow ? `${styles.tableWrap} ${styles.narrow}` : styles.tableWrap} ref={tableBox} onFocus={keepFocusInView}>
        <table className={styles.table}>
          <thead>
            <tr>
              <th className={styles.colBadge}>
                <span className="visually-hidden">{t("servers_col_badge")}</span>
              </th>
              {(narrow ? NARROW_COLUMNS : COLUMNS).map((group) => (
                <HeaderCell key={group.columns[0].key} group={group} sort={sort} onSort={(key) => setSort(nextSort(sort, key))} />
              ))}
              <th className={styles.colActions}>
                <span className="visually-hidden">{t("actions_header", { ns: "mods" })}</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {rows.length === 0 ? (
              <tr>
                <td colSpan={narrow ? 5 : 7} className={styles.empty}>
                  {t("servers_none")}
                </td>
              </tr>
            ) : (
              rows.map((server, index) => (
                <ServerRow
                  key={rowKeys[index]}
                  server={server}
                  pinned={pinned.has(server.id)}
                  canJoin={canJoin}
                  narrow={narrow}
                  onConnect={onConnect}
                  onDetails={setDetails}
                />
              ))
            )}
          </tbody>
        </table>
      </div>
      {details && (
        <ServerDetails
          // The list refreshes underneath: show the newest record of the server.
          server={servers.find((s) => serverAddress(s) === serverAddress(details)) ?? details}
          onClose={() => setDetails(undefined)}
        />
      )}
    </div>
  );
}
