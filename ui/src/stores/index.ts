export { MAX_TIMER_DELAY_MS, useAuthStore, userFromToken } from "./authStore";
export type { AuthState, AuthUser, SavedAccount } from "./authStore";
export { decodeJwt, tokenExpiry } from "./jwt";
export type { JwtPayload } from "./jwt";
export { notify } from "./notify";
export { usePreferencesStore } from "./preferencesStore";
export type { PreferencesState } from "./preferencesStore";
export { queryClient, queryPersistOptions } from "./queryClient";
export { GAME_PAGE_TABS, isGamePageTab, useBrowsePrefsStore } from "./browsePrefsStore";
export type {
  BrowsePrefsState,
  CachedTag,
  GamePageTab,
  ModsSortField,
  ModsSubTab,
  ModsViewMode,
} from "./browsePrefsStore";
