// Remote addresses are build settings; the defaults point at the local stand-in services.

function baseUrl(value: string | undefined, fallback: string): string {
  return (value && value.trim() !== "" ? value.trim() : fallback).replace(/\/+$/, "");
}

/** Root of the community web service (accounts, news, matches, mods, launcher updates). */
export const communityUrl = baseUrl(import.meta.env.VITE_COMMUNITY_URL, "http://127.0.0.1:8780");

/** Root of the game's master server (release files, change logs). */
export const masterServerUrl = baseUrl(import.meta.env.VITE_MASTER_URL, "http://127.0.0.1:8781");

/** The community's chat-server invitation, linked from the sidebar footer. */
export const chatInviteUrl = "https://discord.gg/vornhold2";

/** The maker's group page on its code-hosting service, linked from the sidebar footer. */
export const codeHostUrl = "https://github.com/vornhold2";

/** The game's official website, linked from every channel page. */
export const officialWebsiteUrl = "https://vornhold2.net";
