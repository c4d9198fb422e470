import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";

export type GamePageTab = "news" | "mods" | "servers" | "matches";

export const GAME_PAGE_TABS: readonly GamePageTab[] = ["news", "mods", "servers", "matches"];

export function isGamePageTab(value: unknown): value is GamePageTab {
  return typeof value === "string" && (GAME_PAGE_TABS as readonly string[]).includes(value);
}

export type ModsSubTab = "browse" | "installed";
export type ModsSortField = "downloads" | "createdAt" | "updatedAt" | "name";
export type ModsViewMode = "list" | "grid";

/** A web-API tag as the browse list shows it. */
export interface CachedTag {
  id: number;
  name: string;
  color: string;
  slug: string;
}

export interface BrowsePrefsState {
  /** The game page's tab, shared by every channel page. */
  activeTab: GamePageTab;
  /** The mods tab's sub-tab. */
  subTab: ModsSubTab;
  sortBy: ModsSortField;
  sortDesc: boolean;
  viewMode: ModsViewMode;
  /** Web-API tag ids chosen as the browse filter. */
  selectedTagIds: number[];
  /** Every tag seen so far in browse results. */
  cachedTags: CachedTag[];
  setActiveTab: (tab: GamePageTab) => void;
  setSubTab: (subTab: ModsSubTab) => void;
  setSortBy: (sortBy: ModsSortField) => void;
  setSortDesc: (sortDesc: boolean) => void;
  setViewMode: (viewMode: ModsViewMode) => void;
  setSelectedTagIds: (ids: number[]) => void;
  setCachedTags: (tags: CachedTag[]) => void;
}

/** Browse preferences of the game page and its tabs, kept across starts. */
export const useBrowsePrefsStore = create<BrowsePrefsState>()(
  persist(
    (set) => ({
      activeTab: "news",
      subTab: "browse",
      sortBy: "downloads",
      sortDesc: true,
      viewMode: "list",
      selectedTagIds: [],
      cachedTags: [],
      setActiveTab: (activeTab) => set({ activeTab }),
      setSubTab: (subTab) => set({ subTab }),
      setSortBy: (sortBy) => set({ sortBy }),
      setSortDesc: (sortDesc) => set({ sortDesc }),
      setViewMode: (viewMode) => set({ viewMode }),
      setSelectedTagIds: (selectedTagIds) => set({ selectedTagIds }),
      setCachedTags: (cachedTags) => set({ cachedTags }),
    }),
    {
      name: "browse-prefs",
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: ({ activeTab, subTab, sortBy, sortDesc, viewMode, selectedTagIds, cachedTags }) => ({
        activeTab,
        subTab,
        sortBy,
        sortDesc,
        viewMode,
        selectedTagIds,
        cachedTags,
      }),
    },
  ),
);
