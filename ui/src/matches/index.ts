export {
  BEASTS,
  fetchAllMaps,
  fetchMatch,
  fetchMatchesPage,
  fetchMatchStats,
  HUMANS,
  lookupMatchById,
  matchesPageUrl,
  normalizeNames,
  searchPlayers,
  userOutcome,
} from "./api";
export type { Match, MatchesPage as MatchesPageAnswer, MatchStats, UserOutcome } from "./api";
export { dateLocales, MATCH_ID_DELAY_MS, MATCHES_TIP_KEY, MatchesPage, shortDuration } from "./MatchesPage";
export type { MatchesPageProps } from "./MatchesPage";
export { MATCHES_PAGE_SIZE, REPLAY_STATUS_KEY } from "./queries";
export { findReplayTask, replayTaskPhase } from "./ReplayActions";
export { ReplayQueueEntry, ReplayTask } from "./ReplayTask";
