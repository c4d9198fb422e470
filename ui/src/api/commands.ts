// Typed access to the native command table: one function per command the page calls,
// with the command's exact argument keys, so that a misspelt key fails to compile.
// Every call rejects with the command's error text (a string); a cancelled long
// operation rejects with "CANCELLED".
import { invoke } from "../shell";
import type {
  AppName,
  ExtractedFile,
  InstalledModFile,
  LaunchAnswer,
  LocalReplayStatus,
  ModManifest,
  ModsNoticeOnly,
  MsAuthResponse,
  PatchResult,
  ProfileKey,
  ScannedModFile,
  ServerEntry,
  UninstallAnswer,
  UntoldGameFiles,
  WithModsNotice,
} from "./types";

type Game = { appName: AppName; profile: ProfileKey };
type Mod = { profile: ProfileKey; modId: string };
type NoArgs = Record<string, never>;

/** Argument object and JSON result of every command the page calls. */
export interface CommandSignatures {
  // Asynchronous commands (run as tasks on the native side).
  init: [NoArgs, null];
  download_and_install: [Game & { zipUrls: string[]; sigUrls: string[]; manifestUrl?: string }, null];
  patch_update: [Game & { manifestUrl: string }, PatchResult];
  /** Answers true when a repair is needed. */
  verify_files: [Game & { manifestUrl: string }, boolean];
  uninstall: [Game & { manifestUrl: string }, UninstallAnswer];
  exists: [Game, boolean];
  /** What the folder's ledger has still to tell the player; told once answered. */
  untold_game_files: [Game, UntoldGameFiles];
  launch: [
    Game & {
      connectAddress?: string | null;
      msUsername?: string | null;
      msPassword?: string | null;
      replayFilename?: string | null;
    },
    LaunchAnswer,
  ];
  reveal_folder: [Game, null];
  get_installed_version: [Game, string | null];
  get_install_path: [Game, string];
  read_local_changelog: [Game, string | null];
  is_initialized: [NoArgs, boolean];
  detect_installed_version: [Game, string | null];
  save_installed_version: [Game & { version: string }, null];
  fetch_remote_version: [{ versionUrl: string }, string];
  fetch_last_modified: [{ url: string }, string | null];
  set_download_location: [{ path?: string | null }, null];
  set_profile_location: [{ profile: ProfileKey; path: string }, null];
  ms_authenticate: [{ username: string; password: string }, MsAuthResponse];
  fetch_servers: [NoArgs, ServerEntry[]];
  /** Answers the replay file's path. */
  download_replay_file: [{ matchId: number }, string];
  /** Answers the downloaded file's path. */
  download_mod_file: [Mod & { url: string; filename: string }, string];

  // Synchronous commands (run on the main thread).
  set_locale: [{ locale: string }, null];
  show_notification: [{ title: string; body: string }, null];
  /** `profile` may also be a channel key ("stable", "nightly"). */
  set_tray_play_enabled: [{ profile: string; enabled: boolean }, null];
  set_tray_notifications_label: [{ enabled: boolean }, null];
  cancel_task: [NoArgs, null];
  set_updating_launcher: [NoArgs, null];
  webview_healthy: [NoArgs, null];
  encrypt_string: [{ plaintext: string }, string];
  is_dir_empty: [{ path: string }, boolean];
  get_profile_location: [{ profile: ProfileKey }, string];
  get_download_location: [NoArgs, string];
  stop_game: [{ profile: ProfileKey }, null];
  is_game_running: [{ profile: ProfileKey }, boolean];
  get_local_replay_status: [{ matchIds: number[] }, LocalReplayStatus[]];
  delete_local_replay: [{ filename: string }, null];
  get_mods_dir: [{ profile: ProfileKey }, string];
  get_mod_folder_path: [Mod, string];
  reveal_mod_folder: [{ profile: ProfileKey; modId?: string | null }, null];
  save_mod_manifest: [{ profile: ProfileKey; manifest: ModManifest }, null];
  // The mods commands that change the game folder may tell something beside their
  // answer (see `ModsNotice`; `modsNoticeOf` reads it).
  reorder_mod: [Mod & { oldLoadOrder: number; newLoadOrder: number }, ModsNoticeOnly];
  restore_mod_filenames: [Mod & { loadOrder: number }, ModsNoticeOnly];
  /** Answers the ".xml" names whose copy replaced a file already in the game folder. */
  enable_mod: [Mod & { loadOrder: number; filenames?: string[] | null }, WithModsNotice<string[], "replaced">];
  disable_mod: [Mod, ModsNoticeOnly];
  /** Answers [] or [filename] when its copy replaced an existing file. */
  enable_mod_file: [Mod & { filename: string; loadOrder: number }, WithModsNotice<string[], "replaced">];
  disable_mod_file: [Mod & { filename: string }, ModsNoticeOnly];
  enable_map: [Mod, ModsNoticeOnly];
  disable_map: [Mod, ModsNoticeOnly];
  uninstall_map: [Mod, ModsNoticeOnly];
  uninstall_mod: [Mod, ModsNoticeOnly];
  /** Takes the mod's copies that the launcher still knows of out of the game first. */
  delete_mod_files: [Mod, ModsNoticeOnly];
  /** Unpacks into the mod's staging folder; the installed version stays until committed. */
  extract_mod_package: [Mod & { archiveFilename: string }, ExtractedFile[]];
  /** Puts the staged files in place of the installed version, all or nothing. */
  commit_mod_package: [Mod, null];
  /** Drops the staged files; the installed version stays as it was. */
  discard_mod_package: [Mod, null];
  scan_game_mods: [{ profile: ProfileKey }, ScannedModFile[]];
  import_mod_files: [Mod & { filenames: string[] }, WithModsNotice<InstalledModFile[], "files">];
  read_mod_file_content: [Mod & { filename: string }, string];
  /** Answers the new hash of the written file. */
  write_mod_file_content: [
    Mod & { filename: string; content: string; loadOrder: number; isEnabled: boolean },
    WithModsNotice<string, "hash">,
  ];
  hash_file: [{ path: string }, string];
}

export type CommandName = keyof CommandSignatures;
export type CommandArgs<K extends CommandName> = CommandSignatures[K][0];
export type CommandResult<K extends CommandName> = CommandSignatures[K][1];

function withArgs<K extends CommandName>(name: K) {
  return (args: CommandArgs<K>): Promise<CommandResult<K>> =>
    invoke<CommandResult<K>>(name, args as Record<string, unknown>);
}

function noArgs<K extends CommandName>(name: K) {
  return (): Promise<CommandResult<K>> => invoke<CommandResult<K>>(name, {});
}

/** The native commands, by their command names. */
export const commands = {
  init: noArgs("init"),
  download_and_install: withArgs("download_and_install"),
  patch_update: withArgs("patch_update"),
  verify_files: withArgs("verify_files"),
  uninstall: withArgs("uninstall"),
  exists: withArgs("exists"),
  untold_game_files: withArgs("untold_game_files"),
  launch: withArgs("launch"),
  reveal_folder: withArgs("reveal_folder"),
  get_installed_version: withArgs("get_installed_version"),
  get_install_path: withArgs("get_install_path"),
  read_local_changelog: withArgs("read_local_changelog"),
  is_initialized: noArgs("is_initialized"),
  detect_installed_version: withArgs("detect_installed_version"),
  save_installed_version: withArgs("save_installed_version"),
  fetch_remote_version: withArgs("fetch_remote_version"),
  fetch_last_modified: withArgs("fetch_last_modified"),
  set_download_location: withArgs("set_download_location"),
  set_profile_location: withArgs("set_profile_location"),
  ms_authenticate: withArgs("ms_authenticate"),
  fetch_servers: noArgs("fetch_servers"),
  download_replay_file: withArgs("download_replay_file"),
  download_mod_file: withArgs("download_mod_file"),

  set_locale: withArgs("set_locale"),
  show_notification: withArgs("show_notification"),
  set_tray_play_enabled: withArgs("set_tray_play_enabled"),
  set_tray_notifications_label: withArgs("set_tray_notifications_label"),
  cancel_task: noArgs("cancel_task"),
  set_updating_launcher: noArgs("set_updating_launcher"),
  webview_healthy: noArgs("webview_healthy"),
  encrypt_string: withArgs("encrypt_string"),
  is_dir_empty: withArgs("is_dir_empty"),
  get_profile_location: withArgs("get_profile_location"),
  get_download_location: noArgs("get_download_location"),
  stop_game: withArgs("stop_game"),
  is_game_running: withArgs("is_game_running"),
  get_local_replay_status: withArgs("get_local_replay_status"),
  delete_local_replay: withArgs("delete_local_replay"),
  get_mods_dir: withArgs("get_mods_dir"),
  get_mod_folder_path: withArgs("get_mod_folder_path"),
  reveal_mod_folder: withArgs("reveal_mod_folder"),
  save_mod_manifest: withArgs("save_mod_manifest"),
  reorder_mod: withArgs("reorder_mod"),
  restore_mod_filenames: withArgs("restore_mod_filenames"),
  enable_mod: withArgs("enable_mod"),
  disable_mod: withArgs("disable_mod"),
  enable_mod_file: withArgs("enable_mod_file"),
  disable_mod_file: withArgs("disable_mod_file"),
  enable_map: withArgs("enable_map"),
  disable_map: withArgs("disable_map"),
  uninstall_map: withArgs("uninstall_map"),
  uninstall_mod: withArgs("uninstall_mod"),
  delete_mod_files: withArgs("delete_mod_files"),
  extract_mod_package: withArgs("extract_mod_package"),
  commit_mod_package: withArgs("commit_mod_package"),
  discard_mod_package: withArgs("discard_mod_package"),
  scan_game_mods: withArgs("scan_game_mods"),
  import_mod_files: withArgs("import_mod_files"),
  read_mod_file_content: withArgs("read_mod_file_content"),
  write_mod_file_content: withArgs("write_mod_file_content"),
  hash_file: withArgs("hash_file"),
} satisfies { [K in CommandName]: (args: CommandArgs<K>) => Promise<CommandResult<K>> };
