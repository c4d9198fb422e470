import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { siteUrl, type ChannelKey, type LocalReplayStatus } from "../api";
import { CloseIcon, keepFocusInView, Spinner, TipBanner, Tooltip, useNarrowBox, useOneTimeTip } from "../components";
import type { GameControllerResult } from "../game/GameController";
import { profileForChannel } from "../game/releases";
import { errorText } from "../lib/errors";
import { shell } from "../shell";
import { useAuthStore } from "../stores";
import {
  BEASTS,
  HUMANS,
  normalizeNames,
  type Match,
  type MatchesPage as MatchesPageAnswer,
  type SortField,
  type UserOutcome,
} from "./api";
import { FilterDropdown, FilterOption } from "./FilterDropdown";
import {
  MATCHES_PAGE_SIZE,
  PLAYER_SEARCH_MIN_LENGTH,
  useMatchesList,
  useMatchesMaps,
  usePlayerSearch,
  useReplayStatus,
  useUserOutcomes,
} from "./queries";
import { ReplayActions } from "./ReplayActions";
import styles from "./Matches.module.css";

export const MATCHES_TIP_KEY = "matches_browse_tip_dismissed";
/** The match-id filter follows the field this long after the last key. */
export const MATCH_ID_DELAY_MS = 350;
/**
 * Below this width the table gives up room: the replay actions show their icons
 * alone and the duration stands under the winner, so that every column title
 * stays whole.
 */
const NARROW_TABLE_PX = 540;

export interface MatchesPageProps {
  channel: ChannelKey;
  controller: GameControllerResult;
}

/** The locales dates are formatted for: the browser's languages of the interface language, then the language. */
export function dateLocales(language: string, preferred: readonly string[] = navigator.languages ?? []): string[] {
  const matching = preferred.filter((tag) => tag === language || tag.startsWith(`${language}-`));
  return [...matching, language];
}

/** "00:25:13" shows as "25:13". */
export function shortDuration(duration: string): string {
  return duration.startsWith("00:") ? duration.slice(3) : duration;
}

function toggled(list: readonly string[], name: string): string[] {
  const key = name.toLowerCase();
  const without = list.filter((n) => n.toLowerCase() !== key);
  return normalizeNames(without.length === list.length ? [...list, name] : without);
}

function selectionText(selected: readonly string[], all: string, some: string): string {
  if (selected.length === 0) return all;
  if (selected.length === 1) return selected[0];
  return some;
}

function WinnerBadge({ winner }: { winner: number | null }) {
  const { t } = useTranslation("launch");
  if (winner === HUMANS) return <span className={`${styles.winner} ${styles.humans}`}>{t("matches_winner_humans")}</span>;
  if (winner === BEASTS) return <span className={`${styles.winner} ${styles.beasts}`}>{t("matches_winner_beasts")}</span>;
  return <span className={`${styles.winner} ${styles.unknown}`}>{t("matches_winner_unknown")}</span>;
}

function MatchDate({ createdAt }: { createdAt: string }) {
  const { i18n } = useTranslation();
  const date = new Date(createdAt);
  if (Number.isNaN(date.getTime())) return <span>{createdAt}</span>;
  const locales = dateLocales(i18n.language);
  return (
    <Tooltip text={date.toLocaleString(locales, { dateStyle: "medium", timeStyle: "short" })} className={styles.date}>
      <span>{date.toLocaleDateString(locales, { dateStyle: "short" })}</span>
      <span className={styles.time}>
        {date.toLocaleTimeString(locales, { hour: "2-digit", minute: "2-digit", hourCycle: "h23" })}
      </span>
    </Tooltip>
  );
}

function MatchRow({
  match,
  outcome,
  status,
  profile,
  channel,
  watchReplay,
  compact,
}: {
  match: Match;
  outcome: UserOutcome | undefined;
  status: LocalReplayStatus | undefined;
  profile: string;
  channel: ChannelKey;
  watchReplay: (filename: string) => Promise<void>;
  compact: boolean;
}) {
  const tint = outcome?.outcome === "win" ? styles.win : outcome?.outcome === "loss" ? styles.loss : "";
  return (
    <tr className={`${styles.row} ${tint}`} data-testid="match-row" data-match-id={match.id} data-outcome={outcome?.outcome ?? ""}>
      <td>
        <a
          href={`${siteUrl}/matches/${match.id}`}
          className={styles.matchLink}
          onClick={(e) => {
            e.preventDefault();
            void shell.open(`${siteUrl}/matches/${match.id}`).catch(() => {});
          }}
        >
          #{match.id}
        </a>
      </td>
      {compact ? (
        <td className={styles.stacked}>
          <WinnerBadge winner={match.winner} />
          <div className={styles.duration}>{shortDuration(match.duration)}</div>
        </td>
      ) : (
        <td>
          <WinnerBadge winner={match.winner} />
        </td>
      )}
      <td>
        <MatchDate createdAt={match.createdAt} />
      </td>
      {!compact && <td className={styles.duration}>{shortDuration(match.duration)}</td>}
      <td className={styles.mapCell} data-testid="match-map">
        <Tooltip text={match.map} className={styles.map}>
          {match.map}
        </Tooltip>
      </td>
      <td className={styles.replayCell} data-testid="replay-cell">
        <ReplayActions
          match={match}
          profile={profile}
          channel={channel}
          status={status}
          watchReplay={watchReplay}
          compact={compact}
        />
      </td>
    </tr>
  );
}

/** A column's title, whole: a title of several words wraps between them where the column is narrow. */
function HeaderCell({ text, className }: { text: string; className?: string }) {
  return (
    <th className={className}>
      <span className={styles.headLabel}>{text}</span>
    </th>
  );
}

/** Two titles, one above the other, over a column that holds both fields. */
function StackedHeaderCell({ texts }: { texts: readonly string[] }) {
  return (
    <th>
      {texts.map((text) => (
        <span key={text} className={`${styles.headLabel} ${styles.stackedLabel}`}>
          {text}
        </span>
      ))}
    </th>
  );
}

function PlayersFilter({ selected, onChange }: { selected: string[]; onChange: (names: string[]) => void }) {
  const { t } = useTranslation("launch");
  const [search, setSearch] = useState("");
  const found = usePlayerSearch(search);
  const searching = search.trim().length >= PLAYER_SEARCH_MIN_LENGTH;
  const options = normalizeNames([...(searching ? (found.data ?? []) : []), ...selected]);
  const isSelected = (name: string) => selected.some((n) => n.toLowerCase() === name.toLowerCase());
  let hint: string | undefined;
  if (options.length === 0) {
    if (searching && found.isFetching) hint = t("loading", { ns: "common" });
    else hint = searching ? t("matches_player_filter_empty") : t("matches_player_filter_prompt");
  }
  return (
    <FilterDropdown
      label={t("matches_player_filter_label")}
      value={selectionText(selected, t("matches_player_filter_all"), t("matches_player_filter_selected", { count: selected.length }))}
      active={selected.length > 0}
      testId="players-filter"
    >
      <input
        className={styles.panelSearch}
        type="text"
        placeholder={t("matches_player_filter_search")}
        aria-label={t("matches_player_filter_search")}
        value={search}
        autoFocus
        onChange={(e) => setSearch(e.target.value)}
      />
      <button
        type="button"
        className={styles.clearAll}
        disabled={selected.length === 0 && search === ""}
        onClick={() => {
          setSearch("");
          onChange([]);
        }}
      >
        {t("matches_player_filter_all")}
      </button>
      <div className={styles.options}>
        {hint !== undefined ? (
          <div className={styles.hint}>{hint}</div>
        ) : (
          options.map((name) => (
            <FilterOption key={name} name={name} checked={isSelected(name)} onToggle={() => onChange(toggled(selected, name))} />
          ))
        )}
      </div>
    </FilterDropdown>
  );
}

function MapsFilter({
  available,
  loading,
  selected,
  onChange,
}: {
  available: readonly string[];
  loading: boolean;
  selected: string[];
  onChange: (maps: string[]) => void;
}) {
  const { t } = useTranslation("launch");
  const options = normalizeNames([...available, ...selected]);
  const isSelected = (name: string) => selected.some((n) => n.toLowerCase() === name.toLowerCase());
  return (
    <FilterDropdown
      label={t("matches_col_map")}
      value={selectionText(selected, t("matches_map_filter_all"), t("matches_map_filter_selected", { count: selected.length }))}
      active={selected.length > 0}
      testId="maps-filter"
    >
      <button type="button" className={styles.clearAll} disabled={selected.length === 0} onClick={() => onChange([])}>
        {t("matches_map_filter_all")}
      </button>
      <div className={styles.options}>
        {options.length === 0 ? (
          <div className={styles.hint}>{loading ? t("loading", { ns: "common" }) : t("matches_map_filter_empty")}</div>
        ) : (
          options.map((name) => (
            <FilterOption key={name} name={name} checked={isSelected(name)} onToggle={() => onChange(toggled(selected, name))} />
          ))
        )}
      </div>
    </FilterDropdown>
  );
}

/** The matches tab: played matches with filters, the player's outcome and the replay actions. */
export function MatchesPage({ channel, controller }: MatchesPageProps) {
  const { t } = useTranslation("launch");
  const profile = profileForChannel(channel) ?? channel;
  const user = useAuthStore((s) => s.user);
  const signedIn = useAuthStore((s) => s.user !== null && s.authToken !== null);
  const [tipShown, dismissTip] = useOneTimeTip(MATCHES_TIP_KEY);

  const [page, setPage] = useState(1);
  const [sortBy, setSortBy] = useState<SortField>("createdAt");
  const [ascending, setAscending] = useState(false);
  const [idText, setIdText] = useState("");
  const [idFilter, setIdFilter] = useState("");
  const [maps, setMaps] = useState<string[]>([]);
  const [players, setPlayers] = useState<string[]>([]);
  const [myGames, setMyGames] = useState(false);
  const idField = useRef<HTMLInputElement>(null);
  const [tableBox, narrow] = useNarrowBox<HTMLDivElement>(NARROW_TABLE_PX);

  useEffect(() => {
    const timer = setTimeout(() => setIdFilter(idText), MATCH_ID_DELAY_MS);
    return () => clearTimeout(timer);
  }, [idText]);

  // Signing out turns "My Games" off (adjusted while rendering, before anything is fetched).
  const [wasSignedIn, setWasSignedIn] = useState(signedIn);
  if (wasSignedIn !== signedIn) {
    setWasSignedIn(signedIn);
    if (!signedIn && myGames) {
      setMyGames(false);
      setPage(1);
    }
  }

  const matchId = idFilter.trim() === "" ? null : Number.parseInt(idFilter.trim(), 10);
  const myGamesUser = myGames && signedIn && user ? user.username : null;
  const selectedMaps = normalizeNames(maps);
  const selectedPlayers = normalizeNames(players);

  const list = useMatchesList({
    page,
    sortBy,
    isAscending: ascending,
    myGamesUser,
    matchId,
    maps: selectedMaps,
    players: selectedPlayers,
  });
  // A failed request for other filters or another page leaves the last list on screen.
  const [lastList, setLastList] = useState<MatchesPageAnswer | undefined>(undefined);
  if (list.data && list.data !== lastList) setLastList(list.data);
  const shown = list.data ?? lastList;
  const mapsQuery = useMatchesMaps(myGamesUser, matchId, selectedPlayers);
  const matches = shown?.matches ?? [];
  const outcomes = useUserOutcomes(signedIn && user ? user.username : null, matches);
  const replays = useReplayStatus(matches.map((m) => m.id));

  if (list.isPending && !shown) {
    return (
      <div className={styles.state} data-testid="matches-loading">
        <Spinner size={20} />
        <span>{t("matches_loading")}</span>
      </div>
    );
  }
  if (!shown) {
    return (
      <div className={`${styles.state} ${styles.error}`} data-testid="matches-error">
        {t("matches_error", { error: errorText(list.error) })}
      </div>
    );
  }

  const totalPages = Math.max(1, Math.ceil(shown.totalCount / MATCHES_PAGE_SIZE));
  const statusOf = (id: number) => replays.data?.find((r) => r.matchId === id);
  const sortMark = sortBy === "id" ? (ascending ? "\u2191" : "\u2193") : "\u2195";

  const changeId = (text: string) => {
    setIdText(text.replace(/\D/g, ""));
    setPage(1);
  };
  const clearId = () => {
    setIdText("");
    setIdFilter("");
    setPage(1);
    idField.current?.focus();
  };
  const sortById = () => {
    setPage(1);
    if (sortBy === "id") setAscending(!ascending);
    else {
      setSortBy("id");
      setAscending(false);
    }
  };

  const myGamesBox = (
    <label className={signedIn ? styles.myGames : `${styles.myGames} ${styles.disabled}`}>
      <input
        type="checkbox"
        checked={myGames}
        disabled={!signedIn}
        onChange={(e) => {
          setMyGames(e.target.checked);
          setPage(1);
        }}
      />
      {t("matches_my_games")}
    </label>
  );

  return (
    <div className={styles.page} data-testid="matches-page">
      {tipShown && (
        <TipBanner
          text={t("matches_browse_tip")}
          dismissLabel={t("feature_tip_dismiss")}
          onDismiss={dismissTip}
          testId="matches-tip"
        />
      )}
      <div className={styles.filters}>
        <div className={styles.idField}>
          {/* As wide as the hint in the page's language: the field takes this one's width. */}
          <span className={styles.idSizer} aria-hidden="true">
            {t("matches_match_id_placeholder")}
          </span>
          <input
            ref={idField}
            type="text"
            inputMode="numeric"
            placeholder={t("matches_match_id_placeholder")}
            aria-label={t("matches_match_id_placeholder")}
            value={idText}
            onChange={(e) => changeId(e.target.value)}
          />
          {idText !== "" && (
            <button
              type="button"
              className={styles.idClear}
              aria-label={t("matches_match_id_clear")}
              title={t("matches_match_id_clear")}
              onClick={clearId}
            >
              <CloseIcon width={12} height={12} />
            </button>
          )}
        </div>
        <PlayersFilter
          selected={players}
          onChange={(names) => {
            setPlayers(names);
            setPage(1);
          }}
        />
        <MapsFilter
          available={mapsQuery.data ?? []}
          loading={mapsQuery.isPending && mapsQuery.isFetching}
          selected={maps}
          onChange={(names) => {
            setMaps(names);
            setPage(1);
          }}
        />
        {signedIn ? myGamesBox : <Tooltip text={t("servers_sign_in_required")}>{myGamesBox}</Tooltip>}
      </div>

      <div className={narrow ? `${styles.tableWrap} ${styles.narrow}` : styles.tableWrap} ref={tableBox} onFocus={keepFocusInView}>
        <table className={styles.table}>
          <thead>
            <tr>
              <th aria-sort={sortBy === "id" ? (ascending ? "ascending" : "descending") : undefined}>
                <button type="button" className={styles.sortButton} title={t("matches_col_match_id")} onClick={sortById}>
                  <span className={styles.headLabel}>{t("matches_col_match_id")}</span>
                  <span className={styles.sortMark} data-testid="match-sort-mark">
                    {sortMark}
                  </span>
                </button>
              </th>
              {narrow ? (
                <StackedHeaderCell texts={[t("matches_col_winner"), t("matches_col_duration")]} />
              ) : (
                <HeaderCell text={t("matches_col_winner")} />
              )}
              <HeaderCell text={t("matches_col_date")} />
              {!narrow && <HeaderCell text={t("matches_col_duration")} />}
              <HeaderCell text={t("matches_col_map")} className={styles.colMap} />
              <th>
                <span className="visually-hidden">{t("matches_col_replay")}</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {matches.length === 0 ? (
              <tr>
                <td colSpan={narrow ? 5 : 6} className={styles.empty}>
                  {t("matches_none")}
                </td>
              </tr>
            ) : (
              matches.map((match) => (
                <MatchRow
                  key={match.id}
                  match={match}
                  outcome={outcomes.data?.[match.id]}
                  status={statusOf(match.id)}
                  profile={profile}
                  channel={channel}
                  watchReplay={controller.watchReplay}
                  compact={narrow}
                />
              ))
            )}
          </tbody>
        </table>
      </div>

      {totalPages > 1 && (
        <div className={styles.pagination} data-testid="matches-pagination">
          <button type="button" disabled={page <= 1} onClick={() => setPage(page - 1)}>
            {t("prev", { ns: "dialogs" })}
          </button>
          <span data-testid="matches-page-indicator">
            {t("page_indicator", { ns: "dialogs", page, totalPages })}
          </span>
          <button type="button" disabled={page >= totalPages} onClick={() => setPage(page + 1)}>
            {t("next", { ns: "common" })}
          </button>
        </div>
      )}
    </div>
  );
}
