import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";

export type GamePageTab = "news" | "mods" | "servers" | "matches";

export const GAME_PAGE_TABS: readonly GamePageTab[] = ["news", "mods", "servers", "matches"];

export function isGamePageTab(value: unknown): value is GamePageTab {
  return typeof value === "string" && (GAME_PAGE_TABS as readonly string[]).includes(value);
}

export interface BrowsePrefsState {
  /** The game page's tab, shared by every channel page. */
  activeTab: GamePageTab;
  setActiveTab: (tab: GamePageTab) => void;
}

/** Browse preferences of the game page and its tabs, kept across starts. */
export const useBrowsePrefsStore = create<BrowsePrefsState>()(
  persist(
    (set) => ({
      activeTab: "news",
      setActiveTab: (activeTab) => set({ activeTab }),
    }),
    {
      name: "browse-prefs",
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: ({ activeTab }) => ({ activeTab }),
    },
  ),
);
