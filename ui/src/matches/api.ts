// The community web API's played matches, and the rules the matches page builds
// on them: name lists, the match-id lookup and the signed-in player's outcome.
import { getJson, matchesApiUrl, playersApiUrl } from "../api";

export const HUMANS = 1;
export const BEASTS = 2;

export interface Match {
  id: number;
  /** 1 humans, 2 beasts, anything else unknown. */
  winner: number | null;
  createdAt: string;
  /** "HH:MM:SS". */
  duration: string;
  map: string;
}

export interface MatchesPage {
  matches: Match[];
  totalCount: number;
}

export interface MatchPlayer {
  username: string;
  teamId: number;
}

export interface MatchStats {
  commanders: MatchPlayer[];
  actionPlayers: MatchPlayer[];
  /** The race as a number or numeric text. */
  teams: { id: number; race: number | string | null }[];
}

export interface UserOutcome {
  played: boolean;
  outcome?: "win" | "loss";
}

export type SortField = "createdAt" | "id";

export interface MatchesPageRequest {
  page: number;
  pageSize: number;
  sortBy: SortField;
  isAscending: boolean;
  filter?: string | null;
  matchId?: number | null;
  maps?: readonly string[];
  players?: readonly string[];
}

const nameCollator = new Intl.Collator(undefined, { sensitivity: "base" });

/**
 * A list of names as the filters use it: trimmed, empty ones dropped, one of each
 * regardless of case (the first spelling wins), in alphabetical order that
 * ignores case and accents.
 */
export function normalizeNames(names: readonly string[]): string[] {
  const byKey = new Map<string, string>();
  for (const raw of names) {
    const name = raw.trim();
    if (name === "") continue;
    const key = name.toLowerCase();
    if (!byKey.has(key)) byKey.set(key, name);
  }
  return [...byKey.values()].sort(nameCollator.compare);
}

/** A failure that means "no such match" rather than an error. */
function isNotFound(e: unknown): boolean {
  return e instanceof Error && e.message.startsWith("HTTP 404:");
}

export function matchesPageUrl(request: MatchesPageRequest): string {
  const query = new URLSearchParams();
  query.append("page", String(request.page));
  query.append("pageSize", String(request.pageSize));
  query.append("sortBy", request.sortBy);
  query.append("isAscending", request.isAscending ? "true" : "false");
  const filter = request.filter?.trim();
  if (filter) query.append("filter", filter);
  if (request.matchId !== undefined && request.matchId !== null) query.append("matchId", String(request.matchId));
  for (const map of request.maps ?? []) query.append("maps", map);
  for (const player of request.players ?? []) query.append("players", player);
  return `${matchesApiUrl}?${query.toString()}`;
}

export function fetchMatchesPage(request: MatchesPageRequest): Promise<MatchesPage> {
  return getJson<MatchesPage>(matchesPageUrl(request));
}

/** One match; none when the service does not know it. */
export async function fetchMatch(id: number): Promise<Match | null> {
  try {
    return await getJson<Match>(`${matchesApiUrl}/${id}`);
  } catch (e) {
    if (isNotFound(e)) return null;
    throw e;
  }
}

/** A match's players and teams; none when the service does not know the match. */
export async function fetchMatchStats(id: number): Promise<MatchStats | null> {
  try {
    return await getJson<MatchStats>(`${matchesApiUrl}/stats/${id}`);
  } catch (e) {
    if (isNotFound(e)) return null;
    throw e;
  }
}

export const PLAYER_SEARCH_LIMIT = 20;

export async function searchPlayers(text: string): Promise<string[]> {
  const names = await getJson<string[]>(`${playersApiUrl}/search?${new URLSearchParams({ query: text }).toString()}`);
  return normalizeNames(names).slice(0, PLAYER_SEARCH_LIMIT);
}

const key = (name: string) => name.trim().toLowerCase();

function participants(stats: MatchStats): MatchPlayer[] {
  return [...(stats.commanders ?? []), ...(stats.actionPlayers ?? [])];
}

export interface MatchLookup {
  matchId: number | null;
  maps: readonly string[];
  players: readonly string[];
  /** The user name of the "My Games" filter while it is on. */
  myGamesUser: string | null;
}

const NO_MATCHES: MatchesPage = { matches: [], totalCount: 0 };

/**
 * The list for a typed match id: that one match, when it exists and passes the
 * selected maps (unless `checkMaps` is off) and every selected player (and the
 * "My Games" player) took part in it.
 */
export async function lookupMatchById(lookup: MatchLookup, checkMaps = true): Promise<MatchesPage> {
  if (lookup.matchId === null) return NO_MATCHES;
  const match = await fetchMatch(lookup.matchId);
  if (!match) return NO_MATCHES;
  if (checkMaps && lookup.maps.length > 0 && !lookup.maps.some((m) => key(m) === key(match.map ?? ""))) {
    return NO_MATCHES;
  }
  const names = normalizeNames([...lookup.players, ...(lookup.myGamesUser ? [lookup.myGamesUser] : [])]);
  if (names.length > 0) {
    const stats = await fetchMatchStats(match.id);
    if (!stats) return NO_MATCHES;
    const present = new Set(participants(stats).map((p) => key(p.username)));
    if (!names.every((n) => present.has(key(n)))) return NO_MATCHES;
  }
  return { matches: [match], totalCount: 1 };
}

/** Page size of the walk over every match that collects the map names. */
const MAPS_PAGE_SIZE = 100;

/** Every map name of the matches that pass the user and player filters. */
export async function fetchAllMaps(filter: string | null, players: readonly string[]): Promise<string[]> {
  const request = { pageSize: MAPS_PAGE_SIZE, sortBy: "id" as const, isAscending: false, filter, players };
  const first = await fetchMatchesPage({ ...request, page: 1 });
  const maps = first.matches.map((m) => m.map);
  const pages = Math.ceil(first.totalCount / MAPS_PAGE_SIZE);
  if (first.matches.length < first.totalCount) {
    for (let page = 2; page <= pages; page++) {
      const next = await fetchMatchesPage({ ...request, page });
      maps.push(...next.matches.map((m) => m.map));
    }
  }
  return normalizeNames(maps);
}

/** Whether the user played a match and, when the teams and the winner are known, won or lost it. */
export function userOutcome(match: Pick<Match, "winner">, stats: MatchStats, username: string): UserOutcome {
  const me = participants(stats).find((p) => key(p.username) === key(username));
  if (!me) return { played: false };
  const team = (stats.teams ?? []).find((t) => t.id === me.teamId);
  const race = team?.race === null || team?.race === undefined || team.race === "" ? NaN : Number(team.race);
  if (Number.isNaN(race) || match.winner === null || match.winner === undefined) return { played: true };
  return { played: true, outcome: race === match.winner ? "win" : "loss" };
}
