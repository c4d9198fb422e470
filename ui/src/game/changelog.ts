// The change log of a channel: the installed game's own file first, then the
// channel's file on the master server, then the general one.
import { APP_NAME, commands, getText, type ChannelKey } from "../api";
import { os } from "../shell";
import { changelogUrlFor, channelChangelogUrlFor, releaseFor } from "./releases";

/** Change logs stay cached this long after the last screen that showed them. */
export const CHANGELOG_CACHE_MS = 10 * 60 * 1000;

/** A server's error page instead of a change log. */
export function looksLikeHtml(text: string): boolean {
  const start = text.trimStart();
  return start.startsWith("<!") || start.startsWith("<html") || start.startsWith("<HTML");
}

export async function fetchChangelog(channel: ChannelKey): Promise<string> {
  const release = releaseFor(channel);
  try {
    const local = await commands.read_local_changelog({ appName: APP_NAME, profile: release.tag_name });
    if (local) return local;
  } catch {
    // falls back to the master server
  }
  const osType = await os.type().catch(() => undefined);
  try {
    const url = osType && channelChangelogUrlFor(release, osType);
    if (url) {
      const text = await getText(url);
      if (!looksLikeHtml(text)) return text;
    }
  } catch {
    // falls back to the general change log
  }
  const url = osType && changelogUrlFor(release, osType);
  if (!url) throw new Error("Changelog not available");
  const text = await getText(url);
  if (looksLikeHtml(text)) throw new Error("Changelog not available");
  return text;
}

export function changelogQuery(channel: ChannelKey) {
  return {
    queryKey: ["Changelog", channel],
    queryFn: () => fetchChangelog(channel),
    gcTime: CHANGELOG_CACHE_MS,
  };
}
