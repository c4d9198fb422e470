export { useServerFavouritesStore } from "./favouritesStore";
export type { ServerFavouritesState } from "./favouritesStore";
export { quickConnect, ServerBrowser, SERVERS_TIP_KEY } from "./ServerBrowser";
export type { ServerBrowserProps } from "./ServerBrowser";
export {
  filterByVersion,
  nextSort,
  pickQuickConnectServer,
  pingColour,
  serverAddress,
  serverRows,
  totalPlayers,
  versionPrefix,
} from "./serverList";
export type { RowOptions, SortKey } from "./serverList";
export { SERVERS_REFETCH_MS, useServers } from "./useServers";
