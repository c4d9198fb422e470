// The three release channels of the game: their master-server files and the one
// mapping between channel keys (routes, pages, history) and profile keys (every
// native game and mods command).
import type { ChannelKey, ProfileKey } from "../api";
import { masterServerUrl } from "../config";
import i18n from "../i18n";
import type { OsType } from "../shell";

export interface ReleaseAsset {
  name: string;
  download_url: string;
}

/** A map keyed by the window shell's OS type. */
export type OsUrlMap = Partial<Record<string, string>>;

export interface ReleaseChannel {
  /** The profile key. */
  tag_name: ProfileKey;
  /** English release name; also part of the game-state key. */
  name: string;
  description: string;
  version_url: string;
  manifest_urls: OsUrlMap;
  channel_changelog_urls: OsUrlMap;
  changelog_urls: OsUrlMap;
  assets: ReleaseAsset[];
}

/** A release as `useRelease` answers it: the definition plus its channel key. */
export type Release = ReleaseChannel & { channel: ChannelKey };

const WINDOWS_ROOT = "/wb6/i686";
const LINUX_ROOT = "/lr1/x86_64";
const WINDOWS_INSTALLER = "Vornhold2CEInstall.exe";
const LINUX_ARCHIVE = "Vornhold2CE.tar.gz";

/** Windows and macOS share the Windows files. */
function perOs(windowsPath: string, linuxPath: string): OsUrlMap {
  return {
    Windows_NT: masterServerUrl + windowsPath,
    Darwin: masterServerUrl + windowsPath,
    Linux: masterServerUrl + linuxPath,
  };
}

function channel(
  tag: ProfileKey,
  name: string,
  description: string,
  windowsInstaller: string,
): ReleaseChannel {
  return {
    tag_name: tag,
    name,
    description,
    // Every channel's version file lies under the Windows path, whatever the system.
    version_url: `${masterServerUrl}${WINDOWS_ROOT}/${tag}/version.txt`,
    manifest_urls: perOs(`${WINDOWS_ROOT}/${tag}/manifest.json`, `${LINUX_ROOT}/${tag}/manifest.json`),
    channel_changelog_urls: perOs(`${WINDOWS_ROOT}/${tag}/change_log.txt`, `${LINUX_ROOT}/${tag}/change_log.txt`),
    changelog_urls: perOs(`${WINDOWS_ROOT}/change_log.txt`, `${LINUX_ROOT}/change_log.txt`),
    assets: [
      { name: WINDOWS_INSTALLER, download_url: `${masterServerUrl}${WINDOWS_ROOT}/${tag}/${windowsInstaller}` },
      { name: LINUX_ARCHIVE, download_url: `${masterServerUrl}${LINUX_ROOT}/${tag}/${LINUX_ARCHIVE}` },
    ],
  };
}

/** The channel definitions, in their defined order: stable, legacy, nightly. */
export const RELEASE_CHANNELS: Readonly<Record<ChannelKey, ReleaseChannel>> = {
  stable: channel("latest", "Community Edition", "The live release of Vornhold 2.", WINDOWS_INSTALLER),
  legacy: channel(
    "legacy",
    "Legacy Client",
    "The unsupported legacy version of Vornhold 2.",
    "Vornhold2-2.1.1.1-windows-installer.exe",
  ),
  nightly: channel("beta", "Beta Test Client", "The beta test client of Vornhold 2.", WINDOWS_INSTALLER),
};

export const CHANNEL_KEYS: readonly ChannelKey[] = ["stable", "nightly", "legacy"];

export function isChannelKey(value: unknown): value is ChannelKey {
  return value === "stable" || value === "nightly" || value === "legacy";
}

const RELEASES: Readonly<Record<ChannelKey, Release>> = {
  stable: { ...RELEASE_CHANNELS.stable, channel: "stable" },
  nightly: { ...RELEASE_CHANNELS.nightly, channel: "nightly" },
  legacy: { ...RELEASE_CHANNELS.legacy, channel: "legacy" },
};

export interface ReleaseQuery {
  data: Release | undefined;
  error: null;
  isLoading: false;
  isSuccess: boolean;
}

const RELEASE_QUERIES = Object.fromEntries(
  CHANNEL_KEYS.map((c) => [c, { data: RELEASES[c], error: null, isLoading: false, isSuccess: true }]),
) as Record<ChannelKey, ReleaseQuery>;

/** The static release of a channel; no network access, and the same object on every call. */
export function useRelease(channelKey: ChannelKey): ReleaseQuery {
  return RELEASE_QUERIES[channelKey];
}

/** The release of a channel outside React. */
export function releaseFor(channelKey: ChannelKey): Release {
  return RELEASES[channelKey];
}

export function manifestUrlFor(release: ReleaseChannel, os: OsType | string): string | undefined {
  return release.manifest_urls[os];
}

export function channelChangelogUrlFor(release: ReleaseChannel, os: OsType | string): string | undefined {
  return release.channel_changelog_urls[os];
}

export function changelogUrlFor(release: ReleaseChannel, os: OsType | string): string | undefined {
  return release.changelog_urls[os];
}

/** The failure of an action that has no files for the system. */
export function unsupportedPlatform(release: ReleaseChannel, os: OsType | string): Error {
  return new Error(`Platform "${os}" is not supported for release "${release.tag_name}"!`);
}

/** The download of the release for a system: the installer on Windows and macOS, the archive on Linux. */
export function installerAssetFor(release: ReleaseChannel, os: OsType | string): string {
  const wanted = os === "Windows_NT" || os === "Darwin" ? WINDOWS_INSTALLER : os === "Linux" ? LINUX_ARCHIVE : null;
  const asset = wanted === null ? undefined : release.assets.find((a) => a.name === wanted);
  if (!asset) throw unsupportedPlatform(release, os);
  return asset.download_url;
}

const PROFILES: Readonly<Record<string, ProfileKey>> = { stable: "latest", nightly: "beta", legacy: "legacy" };

/** The profile key of a channel key; nothing for any other text. */
export function profileForChannel(channelKey: string): ProfileKey | undefined {
  return Object.prototype.hasOwnProperty.call(PROFILES, channelKey) ? PROFILES[channelKey] : undefined;
}

/** The channel key of a profile key; any other profile comes back unchanged. */
export function channelForProfile(profile: string): string {
  if (profile === "latest") return "stable";
  if (profile === "beta") return "nightly";
  return profile;
}

const DISPLAY_NAME_KEYS: Readonly<Record<string, string>> = {
  stable: "community_edition",
  nightly: "beta_test_client",
  legacy: "legacy_client",
};

/** The translated name of a channel; any other value is looked up as a key of its own. */
export function channelDisplayName(channelKey: string): string {
  const key = Object.prototype.hasOwnProperty.call(DISPLAY_NAME_KEYS, channelKey)
    ? DISPLAY_NAME_KEYS[channelKey]
    : channelKey;
  return i18n.t(key, { ns: "launch" });
}
