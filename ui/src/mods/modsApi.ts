// The community web API's mods: the browse list and a mod's detail with its versions.
import { getJson, siteUrl } from "../api";
import type { CachedTag, ModsSortField } from "../stores";

export const modsApiUrl = `${siteUrl}/api/mods`;

/** Five minutes: the browse list and a detail are reused that long before a refetch. */
export const MODS_STALE_TIME_MS = 5 * 60 * 1000;

export type ModTag = CachedTag;

/** One mod of the browse list. */
export interface ModSummary {
  id: number;
  name: string;
  author: string;
  primaryImageUrl: string | null;
  isPinned: boolean;
  totalDownloads: number;
  latestVersion: string;
  tags: ModTag[];
}

export interface ModsListAnswer {
  items: ModSummary[];
  totalCount: number;
}

export interface ModVersion {
  id: number;
  version: string;
  isLatest: boolean;
  downloadUrl: string;
  fileName: string;
  gameVersion?: string | null;
  fileSize?: number;
  downloadCount?: number;
  createdAt?: string;
  changelog?: string | null;
}

export interface ModImage {
  id: number;
  imageUrl: string;
  displayOrder: number;
}

export interface ModDetail {
  id: number;
  slug: string;
  name: string;
  author: string;
  description?: string;
  tags: ModTag[];
  images?: ModImage[];
  versions: ModVersion[];
  totalDownloads?: number;
  createdAt?: string;
  updatedAt?: string;
}

export interface ModsListArgs {
  page?: number;
  pageSize?: number;
  sortBy?: ModsSortField;
  sortDesc?: boolean;
  tagIds?: number[];
  search?: string;
}

/** The list's request address: one `tagIds` parameter per tag, `search` only when given. */
export function modsListUrl({
  page = 1,
  pageSize = 12,
  sortBy = "downloads",
  sortDesc = true,
  tagIds,
  search,
}: ModsListArgs): string {
  const params = new URLSearchParams({
    page: String(page),
    pageSize: String(pageSize),
    sortBy,
    sortDesc: sortDesc ? "true" : "false",
  });
  for (const id of tagIds ?? []) params.append("tagIds", String(id));
  if (search) params.append("search", search);
  return `${modsApiUrl}?${params.toString()}`;
}

/** The mods list as a query: its key, its request and its stale time. */
export function modsListQuery(args: ModsListArgs) {
  const { page = 1, pageSize = 12, sortBy = "downloads", sortDesc = true, tagIds, search } = args;
  return {
    queryKey: [
      "ModsList",
      page,
      pageSize,
      sortBy,
      sortDesc,
      (tagIds ?? []).map(String).sort(),
      search,
    ] as const,
    queryFn: () => getJson<ModsListAnswer>(modsListUrl(args)),
    staleTime: MODS_STALE_TIME_MS,
  };
}

export function fetchModDetail(id: number): Promise<ModDetail> {
  return getJson<ModDetail>(`${modsApiUrl}/${id}`);
}

/** One mod's detail as a query; idle without an id. */
export function modDetailQuery(id: number | undefined) {
  return {
    queryKey: ["ModDetail", id] as const,
    queryFn: () => fetchModDetail(id as number),
    enabled: id !== undefined,
    staleTime: MODS_STALE_TIME_MS,
  };
}

/** The version a plain install takes: the one marked latest, else the first listed. */
export function latestVersionOf(detail: Pick<ModDetail, "versions">): ModVersion | undefined {
  return detail.versions.find((v) => v.isLatest) ?? detail.versions[0];
}
