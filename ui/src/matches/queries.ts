// The matches page's request-cache queries.
import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { commands } from "../api";
import {
  fetchAllMaps,
  fetchMatchesPage,
  fetchMatchStats,
  lookupMatchById,
  normalizeNames,
  searchPlayers,
  userOutcome,
  type Match,
  type MatchesPage,
  type SortField,
  type UserOutcome,
} from "./api";

export const MATCHES_PAGE_SIZE = 25;
const SECONDS = 1000;

export interface MatchesListParams {
  page: number;
  sortBy: SortField;
  isAscending: boolean;
  /** The signed-in user name while "My Games" is on. */
  myGamesUser: string | null;
  matchId: number | null;
  maps: readonly string[];
  players: readonly string[];
}

export function useMatchesList(p: MatchesListParams) {
  return useQuery<MatchesPage>({
    queryKey: [
      "MatchesList",
      p.page,
      MATCHES_PAGE_SIZE,
      p.sortBy,
      p.isAscending,
      p.myGamesUser,
      p.matchId,
      p.maps,
      p.players,
    ],
    queryFn: () =>
      p.matchId !== null
        ? lookupMatchById({ matchId: p.matchId, maps: p.maps, players: p.players, myGamesUser: p.myGamesUser })
        : fetchMatchesPage({
            page: p.page,
            pageSize: MATCHES_PAGE_SIZE,
            sortBy: p.sortBy,
            isAscending: p.isAscending,
            filter: p.myGamesUser,
            maps: p.maps,
            players: p.players,
          }),
    staleTime: 30 * SECONDS,
    placeholderData: keepPreviousData,
  });
}

/** The maps the maps filter offers: those of the matches the other filters leave. */
export function useMatchesMaps(myGamesUser: string | null, matchId: number | null, players: readonly string[]) {
  return useQuery<string[]>({
    queryKey: ["MatchesMaps", myGamesUser, matchId, players],
    queryFn: async () => {
      if (matchId === null) return fetchAllMaps(myGamesUser, players);
      const found = await lookupMatchById({ matchId, maps: [], players, myGamesUser }, false);
      return normalizeNames(found.matches.map((m) => m.map));
    },
    staleTime: 5 * 60 * SECONDS,
    placeholderData: keepPreviousData,
  });
}

export const PLAYER_SEARCH_MIN_LENGTH = 2;

export function usePlayerSearch(text: string) {
  const trimmed = text.trim();
  return useQuery<string[]>({
    queryKey: ["MatchPlayerSearch", trimmed],
    queryFn: () => searchPlayers(trimmed),
    staleTime: 30 * SECONDS,
    enabled: trimmed.length >= PLAYER_SEARCH_MIN_LENGTH,
  });
}

/** Win or loss of the signed-in user per listed match; matches whose statistics fail are left out. */
export function useUserOutcomes(username: string | null, matches: readonly Match[]) {
  return useQuery<Record<number, UserOutcome>>({
    queryKey: ["MatchUserOutcomes", username, matches.map((m) => m.id)],
    queryFn: async () => {
      const answers = await Promise.allSettled(matches.map((m) => fetchMatchStats(m.id)));
      const outcomes: Record<number, UserOutcome> = {};
      answers.forEach((answer, i) => {
        if (answer.status === "fulfilled" && answer.value && username) {
          outcomes[matches[i].id] = userOutcome(matches[i], answer.value, username);
        }
      });
      return outcomes;
    },
    staleTime: 30 * SECONDS,
    enabled: username !== null && matches.length > 0,
  });
}

export const REPLAY_STATUS_KEY = "replay-status";

/** Which of the listed matches have their replay on disk. */
export function useReplayStatus(matchIds: readonly number[]) {
  const ids = [...matchIds].sort((a, b) => a - b);
  return useQuery({
    queryKey: [REPLAY_STATUS_KEY, ids],
    queryFn: () => commands.get_local_replay_status({ matchIds: ids }),
    staleTime: 10 * SECONDS,
    enabled: ids.length > 0,
  });
}
