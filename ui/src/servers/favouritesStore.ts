import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";

export interface ServerFavouritesState {
  /** Pinned server ids, in the order they were pinned. */
  favourites: string[];
  toggleFavourite: (serverId: string) => void;
}

/** The pinned servers, kept across starts under "server-favourites". */
export const useServerFavouritesStore = create<ServerFavouritesState>()(
  persist(
    (set) => ({
      favourites: [],
      toggleFavourite: (serverId) =>
        set((s) => ({
          favourites: s.favourites.includes(serverId)
            ? s.favourites.filter((id) => id !== serverId)
            : [...s.favourites, serverId],
        })),
    }),
    {
      name: "server-favourites",
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: ({ favourites }) => ({ favourites }),
    },
  ),
);
