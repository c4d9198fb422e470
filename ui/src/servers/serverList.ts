// The server list's rules without the screen: which records a version accepts,
// which rows the table shows in which order, the ping colour, and the server
// that quick connect picks.
import type { ServerEntry } from "../api";

export type SortKey = "official" | "name" | "map" | "players" | "ping" | "location";

/** A server that did not answer this round sorts as if this slow. */
const OFFLINE_PING = 99999;

/**
 * The version prefix servers must carry: the first three dot-separated parts of
 * the latest game version; none while the latest version is unknown.
 */
export function versionPrefix(latestVersion: string | undefined | null): string | undefined {
  if (!latestVersion) return undefined;
  return latestVersion.split(".").slice(0, 3).join(".");
}

/** Servers of the latest version (a plain text prefix), and servers that tell no version. */
export function filterByVersion(servers: readonly ServerEntry[], latestVersion: string | undefined | null): ServerEntry[] {
  const prefix = versionPrefix(latestVersion);
  if (prefix === undefined) return [...servers];
  return servers.filter((s) => s.version === "" || s.version.startsWith(prefix));
}

export interface RowOptions {
  search: string;
  hideEmpty: boolean;
  sortKey: SortKey;
  descending: boolean;
  favourites: readonly string[];
  /** For the text columns' comparison. */
  locale?: string;
}

function compareBy(key: SortKey, locale: string | undefined): (a: ServerEntry, b: ServerEntry) => number {
  const text = (pick: (s: ServerEntry) => string) => (a: ServerEntry, b: ServerEntry) =>
    pick(a).localeCompare(pick(b), locale);
  switch (key) {
    case "name":
      return text((s) => s.name);
    case "map":
      return text((s) => s.map);
    case "location":
      return text((s) => s.location);
    case "players":
      return (a, b) => a.players - b.players;
    case "ping": {
      const ping = (s: ServerEntry) => (s.online ? s.ping : OFFLINE_PING);
      return (a, b) => ping(a) - ping(b);
    }
    default:
      return () => 0;
  }
}

/**
 * The table's rows: without empty servers when asked, matching the search in the
 * name, map or region, pinned servers first and official ones next (in either
 * direction), then by the sort key.
 */
export function serverRows(servers: readonly ServerEntry[], options: RowOptions): ServerEntry[] {
  const needle = options.search.toLowerCase();
  const pinned = new Set(options.favourites);
  const byKey = compareBy(options.sortKey, options.locale);
  const direction = options.descending ? -1 : 1;
  return servers
    .filter((s) => !options.hideEmpty || s.players > 0)
    .filter(
      (s) =>
        needle === "" ||
        s.name.toLowerCase().includes(needle) ||
        s.map.toLowerCase().includes(needle) ||
        s.location.toLowerCase().includes(needle),
    )
    .sort((a, b) => {
      const pin = Number(pinned.has(b.id)) - Number(pinned.has(a.id));
      if (pin !== 0) return pin;
      const official = Number(b.official) - Number(a.official);
      if (official !== 0) return official;
      return direction * byKey(a, b);
    });
}

/** The sort after a click on a column header. */
export function nextSort(current: { sortKey: SortKey; descending: boolean }, clicked: SortKey) {
  if (current.sortKey === clicked) return { sortKey: clicked, descending: !current.descending };
  return { sortKey: clicked, descending: clicked === "players" };
}

/** Green below 100 ms, then yellow turning orange up to 180 ms, red above. */
export function pingColour(ping: number): string {
  if (ping < 100) return "rgb(74, 222, 128)";
  if (ping <= 180) return `rgb(255, ${Math.round(222 - ((ping - 100) / 80) * 92)}, 50)`;
  return "rgb(255, 80, 50)";
}

/** The total of players over the whole list, offline servers with their last known count. */
export function totalPlayers(servers: readonly ServerEntry[]): number {
  return servers.reduce((sum, s) => sum + s.players, 0);
}

const PING_BANDS = [100, 200, Infinity];

/** The lowest ping band that holds any server; in it the most players, then official, then the earlier. */
function bestOf(group: readonly ServerEntry[]): ServerEntry | undefined {
  for (const limit of PING_BANDS) {
    const band = group.filter((s) => s.ping < limit);
    if (band.length === 0) continue;
    let choice = band[0];
    for (const s of band.slice(1)) {
      if (s.players > choice.players || (s.players === choice.players && s.official && !choice.official)) {
        choice = s;
      }
    }
    return choice;
  }
  return undefined;
}

/** The lowest ping; on equal pings the later server. */
function lowestPing(group: readonly ServerEntry[]): ServerEntry | undefined {
  let choice: ServerEntry | undefined;
  for (const s of group) if (!choice || s.ping <= choice.ping) choice = s;
  return choice;
}

/**
 * The server quick connect joins: among online servers without a password, a
 * populated one (pinned ones first) by ping band, players and official; without
 * players anywhere, the lowest ping (again pinned ones first).
 */
export function pickQuickConnectServer(
  servers: readonly ServerEntry[],
  favourites: readonly string[],
): ServerEntry | undefined {
  const pinned = new Set(favourites);
  const candidates = servers.filter((s) => s.online && !s.passworded);
  if (candidates.length === 0) return undefined;
  const populated = candidates.filter((s) => s.players >= 1);
  if (populated.length > 0) {
    const pinnedPopulated = populated.filter((s) => pinned.has(s.id));
    return bestOf(pinnedPopulated.length > 0 ? pinnedPopulated : populated);
  }
  const pinnedCandidates = candidates.filter((s) => pinned.has(s.id));
  return lowestPing(pinnedCandidates.length > 0 ? pinnedCandidates : candidates);
}

/** The address the game joins: "ip:port". */
export function serverAddress(server: Pick<ServerEntry, "ip" | "port">): string {
  return `${server.ip}:${server.port}`;
}

/**
 * A key per row that no other row shares. Two listed servers may share an id (the
 * master list's own key), so rows go by address; an address listed again (a
 * server listed twice, or an offline copy of another server's last record) adds
 * its occurrence number, so that every row keeps its own key across refreshes.
 */
export function serverRowKeys(rows: readonly Pick<ServerEntry, "ip" | "port">[]): string[] {
  const seen = new Map<string, number>();
  return rows.map((server) => {
    const address = serverAddress(server);
    const occurrence = (seen.get(address) ?? 0) + 1;
    seen.set(address, occurrence);
    return occurrence === 1 ? address : `${address}#${occurrence}`;
  });
}
