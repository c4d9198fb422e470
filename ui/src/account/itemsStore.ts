// The signed-in player's runes, in memory only; emptied when the player signs out.
import { create } from "zustand";
import { getJsonAuthorized, siteUrl } from "../api";
import { useAuthStore } from "../stores";
import { runeItemsOf, type RuneItem } from "./runes";

export const itemsApiUrl = `${siteUrl}/api/items`;

export interface ItemsState {
  activeItems: RuneItem[];
  storedItems: RuneItem[];
  fetchActive: () => Promise<void>;
  fetchStored: () => Promise<void>;
  clear: () => void;
}

async function fetchList(which: "active" | "stored"): Promise<RuneItem[] | undefined> {
  const token = useAuthStore.getState().authToken;
  if (!token) return undefined;
  try {
    const answer = await getJsonAuthorized(`${itemsApiUrl}/${which}`, token);
    // A list asked for under another session belongs to nobody on screen now.
    if (useAuthStore.getState().authToken !== token) return undefined;
    return runeItemsOf(answer);
  } catch {
    return undefined;
  }
}

export const useItemsStore = create<ItemsState>()((set) => ({
  activeItems: [],
  storedItems: [],
  async fetchActive() {
    const items = await fetchList("active");
    if (items) set({ activeItems: items });
  },
  async fetchStored() {
    const items = await fetchList("stored");
    if (items) set({ storedItems: items });
  },
  clear() {
    set({ activeItems: [], storedItems: [] });
  },
}));

// Signing out (someone -> nobody) empties the lists.
useAuthStore.subscribe((state, previous) => {
  if (previous.user !== null && state.user === null) useItemsStore.getState().clear();
});
