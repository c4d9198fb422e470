// Records that travel between the page and the native commands, in their JSON field names.

/** The only application name the native game and mods commands know. */
export const APP_NAME = "Vornhold 2";
export type AppName = typeof APP_NAME;

/** Profile key of a game build: what every native game and mods command receives as `profile`. */
export type ProfileKey = "latest" | "beta" | "legacy";

/** Release channel key: what web routes, pages and history entries use. */
export type ChannelKey = "stable" | "nightly" | "legacy";

/** Payload of the "progress_info" event. */
export interface ProgressPayload {
  state: "downloading" | "installing" | "checking" | "verifying" | "pending";
  total: number;
  current: number;
}

/** Why `patch_update` left a file of the release as it was. */
export type KeptReason =
  /** The launcher did not put that file there (or cannot tell that it did). */
  | "notPlaced"
  /** Another file stands where the launcher put one: the player's (or the game's) now. */
  | "changed"
  /**
   * There as it was before the launcher began its record of the folder (an older
   * launcher may have put it there), and not the release's.
   */
  | "older";

/** Answer of `patch_update`: manifest paths as written in the manifest, in processing order. */
export interface PatchResult {
  repaired: string[];
  /** The server could not deliver them: the update is not complete. */
  skipped: string[];
  /** Not the launcher's to replace: they stayed as they were. */
  kept: { path: string; reason: KeptReason }[];
  /**
   * Repaired over a file that now lies under `keptAs`: one the player changed in place
   * (`changed`), or one there before the launcher's record of the folder that nothing
   * told for an older launcher's or the player's (`older`).
   */
  changed: MovedFile[];
}

/**
 * A file the launcher moved to a visible name (`keptAs`, "<path>.changed" and the
 * like) to put the game's own at `path`: one the player changed in place (`changed`),
 * or one there before the launcher's record of the folder that nothing told for an
 * older launcher's or the player's (`older`).
 */
export interface MovedFile {
  path: string;
  keptAs: string;
  reason: "changed" | "older";
}

/**
 * A hidden file under one of the launcher's set-aside names (`path`) that no record
 * explains: perhaps the player's, set aside for the file at `name`. `taken` when
 * another file the launcher cannot tell stands at `name` now, so that renaming the
 * hidden file back first needs that one moved away.
 */
export interface SetAsideFile {
  path: string;
  name: string;
  taken?: boolean;
}

/**
 * Answer of `untold_game_files`: what the ledger of a profile's folder has still to
 * tell the player (moved files, hidden ones), which counts as told once answered.
 */
export interface UntoldGameFiles {
  changed: MovedFile[];
  setAside: SetAsideFile[];
}

/**
 * Answer of `uninstall`: none, or the game folder and the first names of what
 * stayed there. Without the game's file list (`offline`) that is everything left;
 * with it, the launcher's files that changed since it put them there (`left`), the
 * release's files it did not put there (`notPlaced`), and those there as they were
 * before its record of the folder began (`older`: perhaps an older launcher's).
 * Either way, every hidden file of the player's under the launcher's set-aside names
 * that it has no record of (`setAside`), and every file it had moved to a visible name
 * that is still there (`changed`): the player's, left by the uninstall. An older
 * launcher may leave these two out.
 */
export type UninstallAnswer = null | {
  folder: string;
  offline: boolean;
  left: string[];
  leftCount: number;
  notPlaced: string[];
  notPlacedCount: number;
  older: string[];
  olderCount: number;
  changed?: MovedFile[];
  setAside?: SetAsideFile[];
};

/**
 * What a mods command that did its work tells the player beside its answer: a copy
 * left in the game because the player changed it, a replaced file back under another
 * name. Never a failure: a failure rejects the call.
 */
export interface ModsNotice {
  /** In English: what the log keeps, and what an older answer carries alone. */
  notice: string;
  /** The same, line by line, as the page words it in its own language. */
  notices?: ModsNoticeLine[];
}

/**
 * One line of a mods notice: its kind and the names it is about, in `folder` ("game"
 * or "maps") ("left": `name` stayed, the player's; "backAs": the file `name` replaced
 * is back as `as`; "stray": the hidden `as` may be the player's `name`; "strayTaken":
 * the same, and another file has taken `name`; "waits": the player's `name` waits under
 * a mod's copy; "notImported", "locked": `name` could not be taken out of the game). A
 * line of no known kind is shown as its English `text`.
 */
export interface ModsNoticeLine {
  kind?: string;
  name?: string;
  as?: string;
  folder?: string;
  text: string;
}

/**
 * The answer of a mods command that answers `T`: the value alone when there is
 * nothing to tell, else an object with the value under `K` and the notice.
 */
export type WithModsNotice<T, K extends string> = T | (ModsNotice & { [key in K]: T });

/** The answer of a mods command that answers nothing: none, or a notice. */
export type ModsNoticeOnly = null | ModsNotice;

/**
 * Answer of `launch`: none, or which stored credential the game's start-up script
 * cannot hold (the game then started without signing in).
 */
export type LaunchAnswer = null | { signInSkipped: "username" | "password" };

/** Answer of `ms_authenticate`. */
export interface MsAuthResponse {
  cookie: string;
  accountId: number;
}

/** One row of `get_local_replay_status`. */
export interface LocalReplayStatus {
  matchId: number;
  exists: boolean;
  filename: string | null;
  path: string | null;
  size: number | null;
}

/** One public game server as `fetch_servers` merges it. */
export interface ServerEntry {
  id: string;
  name: string;
  ip: string;
  port: number;
  players: number;
  maxPlayers: number;
  official: boolean;
  minLevel: number;
  maxLevel: number;
  inGame: boolean;
  gameTime: string;
  map: string;
  nextMap: string;
  location: string;
  minPlayers: number;
  version: string;
  passworded: boolean;
  /** Milliseconds; 0 while offline. */
  ping: number;
  online: boolean;
}

export type ModFileType = "qvz" | "xml" | "other";

/** One file of an installed mod. */
export interface InstalledModFile {
  filename: string;
  /** SHA-256 as 64 lower-case hex digits; empty when hashing failed. */
  hash: string;
  /** "qvz", "xml" or "other" for package files; an imported file's own extension, or "". */
  type: ModFileType | string;
  enabled?: boolean;
  size?: number;
  modified?: boolean;
}

/** One installed mod or map. */
export interface InstalledMod {
  id: string;
  apiModId: number | null;
  name: string;
  author: string;
  installedVersion: string;
  installedVersionId: number | null;
  enabled: boolean;
  loadOrder: number;
  files: InstalledModFile[];
  isCustom: boolean;
  isMap?: boolean;
  /** ISO 8601 UTC. */
  installedAt: string;
}

/** The content of a profile's "mods.json". */
export interface ModManifest {
  version: number;
  mods: InstalledMod[];
  ignoredFiles?: string[];
}

/** One file unpacked by `extract_mod_package` (its kind travels in snake case). */
export interface ExtractedFile {
  filename: string;
  file_type: ModFileType;
  size: number;
}

/** One mod file found in the game folder by `scan_game_mods`. */
export interface ScannedModFile {
  filename: string;
  hash: string;
  size: number;
}

/** One unknown mod file in the game folder (`detect_unknown_mods`). */
export type UnknownModFile = ScannedModFile;
