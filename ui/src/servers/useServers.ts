import { useQuery } from "@tanstack/react-query";
import { commands } from "../api";
import { filterByVersion } from "./serverList";

/** The list is asked for again this often while the tab shows it. */
export const SERVERS_REFETCH_MS = 5000;
const SERVERS_STALE_MS = 30_000;

/** The public servers with their live status, only those of the latest game version. */
export function useServers(latestVersion: string | undefined) {
  return useQuery({
    queryKey: ["servers", latestVersion ?? null],
    queryFn: async () => filterByVersion(await commands.fetch_servers(), latestVersion),
    refetchInterval: SERVERS_REFETCH_MS,
    staleTime: SERVERS_STALE_MS,
    gcTime: Infinity,
  });
}
