// What a channel's state is when no action owns it: what is installed and where,
// whether a newer version is out (asked at mount and every 15 minutes), whether
// the game is still running, and the tray's play entry that follows the state.
import { useCallback, useEffect } from "react";
import { APP_NAME, commands, type ChannelKey, type ProfileKey } from "../../api";
import { showErrorDialog } from "../../dialogs";
import i18n from "../../i18n";
import { listen, type UnlistenFn } from "../../shell";
import { notify } from "../../stores";
import { GameState } from "../gameState";
import { channelDisplayName, type Release } from "../releases";
import {
  BUSY_FOR_CHECK,
  isIn,
  releaseInfoCache,
  type ChannelContext,
  type ControllerMemory,
  type ReleaseInfo,
} from "./context";

/** How often an installed, up-to-date channel asks whether a new version is out. */
export const UPDATE_POLL_INTERVAL_MS = 900_000;

/** How often a channel whose version check failed asks again. */
export const VERSION_RETRY_MS = 60_000;

/**
 * The updates announced so far, as profile and version. A channel has several
 * controllers at once (its sidebar entry and its page), pages come and go, and a
 * controller may still hold an older latest version than another: the
 * notification goes out once per version all the same.
 */
export const announcedUpdates = new Set<string>();

export interface ChannelStatusInput {
  release: Release | undefined;
  channel: ChannelKey;
  profile: ProfileKey;
  state: GameState | undefined;
  info: ReleaseInfo;
  currentState: () => GameState | undefined;
  setState: (state: GameState) => void;
  updateInfo: (patch: ReleaseInfo) => void;
  memory: ControllerMemory;
}

/** Keeps a channel's state and values up to date while a screen shows it. */
export function useChannelStatus({
  release,
  channel,
  profile,
  state,
  info,
  currentState,
  setState,
  updateInfo,
  memory,
}: ChannelStatusInput): void {
  const notifyUpdate = useCallback(
    (version: string) => {
      const update = `${profile} ${version}`;
      if (announcedUpdates.has(update)) return;
      announcedUpdates.add(update);
      notify(
        i18n.t("update_available_toast"),
        i18n.t("vornhold2_update_body", { name: channelDisplayName(channel), version }),
      );
    },
    [channel, profile],
  );

  // Discovery: what is installed, where, and what the master server offers. The
  // release date can take long to answer (a stalled server): the version never waits
  // for it, and a failed version check is shown as failed at once.
  useEffect(() => {
    if (!release) return;
    let alive = true;
    const asset = release.assets[0];
    const dateAsked = asset
      ? commands.fetch_last_modified({ url: asset.download_url }).catch((e: unknown) => {
          console.error("Failed to fetch release date:", e);
          return null;
        })
      : Promise.resolve(null);
    const latestAsked = commands.fetch_remote_version({ versionUrl: release.version_url }).then(
      (latestVersion): ReleaseInfo => ({ latestVersion, versionCheckFailed: false }),
      (e: unknown): ReleaseInfo => {
        console.error("Failed to fetch remote version:", e);
        return { versionCheckFailed: true };
      },
    );
    void (async () => {
      const found: ReleaseInfo = { ...releaseInfoCache.get(profile) };
      try {
        found.installedVersion = (await commands.get_installed_version({ appName: APP_NAME, profile })) ?? undefined;
        found.installPath = await commands.get_install_path({ appName: APP_NAME, profile });
        try {
          found.downloadLocation = (await commands.get_profile_location({ profile })) || undefined;
        } catch {
          // keeps the previous value
        }
      } catch (e) {
        console.error("Failed to get installed version info:", e);
      }
      Object.assign(found, await latestAsked);
      // A newer run has started meanwhile: its answers are the ones that count.
      if (!alive) return;
      releaseInfoCache.set(profile, found);
      updateInfo(found);
      const releaseDate = await dateAsked;
      if (!alive || !releaseDate) return;
      releaseInfoCache.set(profile, { ...releaseInfoCache.get(profile), releaseDate });
      updateInfo({ releaseDate });
    })();
    return () => {
      alive = false;
    };
  }, [release, state, profile, updateInfo]);

  // After a failed version check: tried again in the background until one answers.
  const { versionCheckFailed } = info;
  useEffect(() => {
    if (!release || !versionCheckFailed) return;
    const timer = setInterval(() => {
      commands.fetch_remote_version({ versionUrl: release.version_url }).then(
        (latestVersion) => {
          releaseInfoCache.set(profile, { ...releaseInfoCache.get(profile), latestVersion, versionCheckFailed: false });
          updateInfo({ latestVersion, versionCheckFailed: false });
        },
        () => {},
      );
    }, VERSION_RETRY_MS);
    return () => clearInterval(timer);
  }, [release, profile, versionCheckFailed, updateInfo]);

  // Installed check: installed or not, and up to date or not.
  const { installedVersion, latestVersion } = info;
  useEffect(() => {
    if (!release || isIn(currentState(), BUSY_FOR_CHECK)) return;
    const apply = (next: GameState) => {
      // An action may have started meanwhile; it owns the state now.
      if (!isIn(currentState(), BUSY_FOR_CHECK)) setState(next);
    };
    commands.exists({ appName: APP_NAME, profile }).then(
      (exists) => {
        if (!exists) return apply(GameState.NEW_UPDATE);
        const { installedVersion: installed, latestVersion: latest } = memory.read();
        if (installed && latest && installed !== latest) {
          apply(GameState.UPDATE_AVAILABLE);
          notifyUpdate(latest);
        } else {
          apply(GameState.AVAILABLE);
        }
      },
      (e: unknown) => {
        console.error("Failed to check if game exists:", e);
        apply(GameState.NEW_UPDATE);
      },
    );
  }, [release, profile, installedVersion, latestVersion, currentState, setState, notifyUpdate, memory]);

  // Update poll while installed and up to date.
  useEffect(() => {
    if (!release) return;
    const timer = setInterval(() => {
      if (currentState() !== GameState.AVAILABLE) return;
      commands.fetch_remote_version({ versionUrl: release.version_url }).then(
        (latest) => {
          const installed = memory.read().installedVersion;
          if (!installed || !latest || installed === latest) return;
          updateInfo({ latestVersion: latest, versionCheckFailed: false });
          setState(GameState.UPDATE_AVAILABLE);
          notifyUpdate(latest);
        },
        () => {},
      );
    }, UPDATE_POLL_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [release, state, installedVersion, currentState, setState, updateInfo, notifyUpdate, memory]);

  // The tray's play entry is enabled exactly while the channel can be played.
  useEffect(() => {
    const enabled = state === GameState.AVAILABLE || state === GameState.UPDATE_AVAILABLE;
    commands.set_tray_play_enabled({ profile, enabled }).catch(() => {});
  }, [state, profile]);

  // The game's end, also one missed while no controller was mounted.
  useEffect(() => {
    let active = true;
    let stop: UnlistenFn | undefined;
    listen<string>("game-exited", (e) => {
      if (e.payload === profile) setState(GameState.AVAILABLE);
    }).then(
      (unlisten) => (active ? (stop = unlisten) : unlisten()),
      (e: unknown) => console.error("Cannot listen to game-exited:", e),
    );
    if (currentState() === GameState.PLAYING) {
      commands.is_game_running({ profile }).then(
        (running) => {
          if (!running) setState(GameState.AVAILABLE);
        },
        () => {},
      );
    }
    return () => {
      active = false;
      stop?.();
    };
  }, [profile, currentState, setState]);
}

/** The player's "check for updates": reads the installed and the latest version again. */
export function checkForUpdatesAction({ release, profile, setState, updateInfo }: ChannelContext) {
  return async () => {
    try {
      const installed = (await commands.detect_installed_version({ appName: APP_NAME, profile })) ?? undefined;
      const latest = await commands.fetch_remote_version({ versionUrl: release.version_url });
      updateInfo({ installedVersion: installed, latestVersion: latest, versionCheckFailed: false });
      if (!installed) setState(GameState.NEW_UPDATE);
      else setState(installed !== latest ? GameState.UPDATE_AVAILABLE : GameState.AVAILABLE);
    } catch (e) {
      void showErrorDialog(e);
      console.error("Failed to check for updates:", e);
    }
  };
}
