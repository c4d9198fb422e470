// The community web API's player records that the account screens read.
import { getJson, playersApiUrl, siteUrl } from "../api";

export const GOLD_LOG_PAGE_SIZE = 15;

export interface PlayerStats {
  exp?: number;
  achievementPoints?: number;
}

export interface GoldTransaction {
  id: number | string;
  totalAmount: number;
  boostAmount: number;
  sourceType: number;
  sourceName?: string | null;
  eventName?: string | null;
  createdAt: string;
}

export interface GoldLog {
  transactions: GoldTransaction[];
  totalCount: number;
  page: number;
}

const number = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
const text = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);

export async function fetchPlayerStats(username: string): Promise<PlayerStats> {
  const answer = (await getJson(`${siteUrl}/api/stats/${encodeURIComponent(username)}`)) as Record<string, unknown> | null;
  const exp = number(answer?.exp);
  return { exp: exp !== undefined && exp >= 0 ? exp : undefined, achievementPoints: number(answer?.achievementPoints) };
}

export async function fetchGoldLog(username: string, page: number): Promise<GoldLog> {
  const url = `${playersApiUrl}/${encodeURIComponent(username)}/profile?goldLogPage=${page}&goldLogPageSize=${GOLD_LOG_PAGE_SIZE}`;
  const answer = (await getJson(url)) as { goldLog?: Record<string, unknown> } | null;
  const log = answer?.goldLog ?? {};
  const rows = Array.isArray(log.transactions) ? log.transactions : [];
  return {
    transactions: rows
      .filter((r): r is Record<string, unknown> => typeof r === "object" && r !== null)
      .map((r) => ({
        id: typeof r.id === "number" || typeof r.id === "string" ? r.id : "",
        totalAmount: number(r.totalAmount) ?? 0,
        boostAmount: number(r.boostAmount) ?? 0,
        sourceType: number(r.sourceType) ?? 0,
        sourceName: text(r.sourceName),
        eventName: text(r.eventName),
        createdAt: text(r.createdAt) ?? "",
      })),
    totalCount: number(log.totalCount) ?? 0,
    page: number(log.page) ?? page,
  };
}
