import { v4 as uuidv4 } from "uuid";
import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";

export type HistoryType = "install" | "update" | "repair" | "uninstall" | "replay";

export interface DownloadHistoryEntry {
  id: string;
  /** ISO 8601. */
  timestamp: string;
  game: string;
  /** A channel key; older entries may hold a profile key or a release name. */
  channel: string;
  type: HistoryType;
  version?: string | null;
  previousVersion?: string | null;
  /** Files a repair put back. */
  repairedFiles?: string[];
  /** Files an update could not fetch or verify; the new version was then not recorded. */
  skippedFiles?: string[];
  modName?: string;
  matchId?: number;
  mapName?: string;
}

export type NewHistoryEntry = Omit<DownloadHistoryEntry, "id" | "timestamp">;

/** The history keeps this many of the newest entries. */
export const HISTORY_LIMIT = 100;

export interface DownloadHistoryState {
  entries: DownloadHistoryEntry[];
  addEntry: (entry: NewHistoryEntry) => void;
  clearHistory: () => void;
}

export const useDownloadHistoryStore = create<DownloadHistoryState>()(
  persist(
    (set) => ({
      entries: [],
      addEntry: (entry) =>
        set((s) => ({
          entries: [{ ...entry, id: uuidv4(), timestamp: new Date().toISOString() }, ...s.entries].slice(
            0,
            HISTORY_LIMIT,
          ),
        })),
      clearHistory: () => set({ entries: [] }),
    }),
    {
      name: "download-history",
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: ({ entries }) => ({ entries }),
    },
  ),
);

export function addHistoryEntry(entry: NewHistoryEntry): void {
  useDownloadHistoryStore.getState().addEntry(entry);
}
