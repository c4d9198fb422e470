import { QueryClient } from "@tanstack/react-query";
import { createSyncStoragePersister } from "@tanstack/query-sync-storage-persister";
import type { PersistQueryClientOptions } from "@tanstack/react-query-persist-client";

const DAY_MS = 24 * 60 * 60 * 1000;

/** The request cache shared by every page. Data nobody observes stays in memory. */
export const queryClient = new QueryClient({
  defaultOptions: {
    queries: {
      refetchOnWindowFocus: false,
      gcTime: Infinity,
    },
  },
});

/** The cache survives restarts in local storage; a copy older than a day is discarded at load. */
export const queryPersistOptions: Omit<PersistQueryClientOptions, "queryClient"> = {
  persister: createSyncStoragePersister({
    storage: window.localStorage,
    key: "REACT_QUERY_OFFLINE_CACHE",
    throttleTime: 1000,
  }),
  maxAge: DAY_MS,
};
