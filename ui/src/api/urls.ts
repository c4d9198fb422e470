import { communityUrl } from "../config";

/** Root of the community web service; every web API path below hangs off it. */
export const siteUrl = communityUrl;
export const newsApiUrl = `${siteUrl}/api/news`;
export const authApiUrl = `${siteUrl}/api/authentication`;
export const matchesApiUrl = `${siteUrl}/api/matches`;
export const playersApiUrl = `${siteUrl}/api/players`;
export const goldApiUrl = `${siteUrl}/api/items/gold`;
