// The one place that turns a player's wish (play, install, update, join, watch,
// stop, uninstall...) into native commands, queued tasks and the visible state of
// a release channel. Every screen that shows a channel uses this hook.
import { useCallback, useEffect, useMemo, useState } from "react";
import { APP_NAME, commands, type ChannelKey, type LaunchAnswer, type ProfileKey } from "../api";
import { showErrorDialog, showNoticeDialog } from "../dialogs";
import i18n from "../i18n";
import { dialog, listen, os, type UnlistenFn } from "../shell";
import { notify, useAuthStore, usePreferencesStore } from "../stores";
import { InstallTask, UninstallTask, UpdateTask, type GameTask } from "../tasks/gameTasks";
import { addHistoryEntry } from "../tasks/historyStore";
import { confirmUninstall, ensureInstallFolder } from "../tasks/InstallFolderDialog";
import { ProgressStore, type ProgressRecord } from "../tasks/progressStore";
import { cancelQueuedTask, enqueueTask, taskQueue, useFindTask } from "../tasks/queue";
import type { Task } from "../tasks/Task";
import { gameStateKey, GameState, readGameState, useGameState } from "./gameState";
import { outdatedModsGate } from "./outdatedModsGate";
import { setVerificationWarning, useVerificationWarning, type VerificationWarning } from "./verificationWarning";
import {
  channelDisplayName,
  installerAssetFor,
  manifestUrlFor,
  unsupportedPlatform,
  type Release,
} from "./releases";

/** How often an installed, up-to-date channel asks whether a new version is out. */
export const UPDATE_POLL_INTERVAL_MS = 900_000;

export interface ReleaseInfo {
  installedVersion?: string;
  latestVersion?: string;
  installPath?: string;
  downloadLocation?: string;
  releaseDate?: string;
}

/** The last known values per profile, so that a newly mounted screen shows them at once. */
export const releaseInfoCache = new Map<string, ReleaseInfo>();

/**
 * The updates announced so far, as profile and version. A channel has several
 * controllers at once (its sidebar entry and its page), pages come and go, and a
 * controller may still hold an older latest version than another: the
 * notification goes out once per version all the same.
 */
export const announcedUpdates = new Set<string>();

/**
 * Profiles whose install or update is being prepared (first-run folder, folder
 * and platform questions) and not yet queued. With the queue itself this keeps
 * one install per channel, whichever screen asks and however often.
 */
export const preparingDownloads = new Set<string>();

/** A game task of this profile is queued or running. */
function hasGameTask(profile: string): boolean {
  return taskQueue.findTask(taskQueue.tasks, APP_NAME, profile) !== undefined;
}

export interface GameControllerResult extends ReleaseInfo {
  state: GameState | undefined;
  /** The channel's last update or repair skipped files (whichever screen started it). */
  verificationWarning: boolean;
  /** What that warning is about: how many files, and the update it left incomplete. */
  warning: VerificationWarning | undefined;
  /** This channel's first game task in the queue, and its progress as of the last render (not followed). */
  task: Task | undefined;
  payload: ProgressRecord | undefined;
  play: (skipVerification?: boolean) => Promise<void>;
  connectToServer: (address: string) => Promise<void>;
  watchReplay: (filename: string) => Promise<void>;
  stopGame: () => Promise<void>;
  download: () => Promise<void>;
  cancel: () => Promise<void>;
  uninstall: () => Promise<void>;
  revealFolder: () => Promise<void>;
  checkForUpdates: () => Promise<void>;
  changeInstallLocation: () => Promise<void>;
  verifyInstallation: () => Promise<void>;
}

const BUSY_FOR_CHECK = [
  GameState.DOWNLOADING,
  GameState.UPDATING,
  GameState.REPAIRING,
  GameState.UNINSTALLING,
  GameState.PLAYING,
  GameState.LOADING,
];
const TASK_STATES = [GameState.DOWNLOADING, GameState.UPDATING, GameState.REPAIRING, GameState.UNINSTALLING];

/** A failure the task queue has already shown; the action only corrects its state. */
class ShownByQueue {
  constructor(readonly error: unknown) {}
}

function isIn(state: GameState | undefined, states: GameState[]): boolean {
  return state !== undefined && states.includes(state);
}

const noop = async () => {};

/**
 * The game started, but without the stored credentials (the start-up script
 * cannot hold them): the player hears why, in the window.
 */
function tellIfSignInSkipped(answer: LaunchAnswer): void {
  if (!answer?.signInSkipped) return;
  void showNoticeDialog(
    i18n.t("sign_in_skipped_title", { ns: "launch" }),
    i18n.t(answer.signInSkipped === "username" ? "sign_in_skipped_username" : "sign_in_skipped_password", {
      ns: "launch",
    }),
  );
}

/**
 * What one controller remembers between renders: the newest values for actions
 * that run across awaits (the React state is what renders).
 */
class ControllerMemory {
  private info: ReleaseInfo;

  constructor(info: ReleaseInfo) {
    this.info = info;
  }

  read(): ReleaseInfo {
    return this.info;
  }

  patch(values: ReleaseInfo): ReleaseInfo {
    this.info = { ...this.info, ...values };
    return this.info;
  }
}

/** The controller of one release channel (a hook). */
export function useGameController(release: Release | undefined, channel: ChannelKey): GameControllerResult {
  const profile = (release?.tag_name ?? channel) as ProfileKey;
  const key = gameStateKey(release, channel);
  const [state, setState] = useGameState(key);

  const [info, setInfoState] = useState<ReleaseInfo>(() => ({ ...releaseInfoCache.get(profile) }));
  const [memory] = useState(() => new ControllerMemory(info));
  const updateInfo = useCallback((patch: ReleaseInfo) => setInfoState(memory.patch(patch)), [memory]);
  const warning = useVerificationWarning(profile);

  const task = useFindTask(APP_NAME, profile);
  // The progress as of this render, without following it: a download updates it up
  // to 40 times a second, and every screen that owns a controller would be redrawn
  // with it. What draws progress follows it by itself (`useShownProgress`).
  const payload = task ? ProgressStore.get(task.taskUUID) : undefined;

  const currentState = useCallback(() => readGameState(key), [key]);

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

  // Discovery: what is installed, where, and what the master server offers.
  useEffect(() => {
    if (!release) return;
    let alive = true;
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
        try {
          found.latestVersion = await commands.fetch_remote_version({ versionUrl: release.version_url });
        } catch (e) {
          console.error("Failed to fetch remote version:", e);
        }
        const asset = release.assets[0];
        if (asset) {
          try {
            const date = await commands.fetch_last_modified({ url: asset.download_url });
            if (date) found.releaseDate = date;
          } catch (e) {
            console.error("Failed to fetch release date:", e);
          }
        }
      } catch (e) {
        console.error("Failed to get installed version info:", e);
      }
      // A newer run has started meanwhile: its answers are the ones that count.
      if (!alive) return;
      releaseInfoCache.set(profile, found);
      updateInfo(found);
    })();
    return () => {
      alive = false;
    };
  }, [release, state, profile, updateInfo]);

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
          updateInfo({ latestVersion: latest });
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

  const actions = useMemo(() => {
    if (!release) return undefined;

    const fail = (error: unknown) => {
      if (error === "CANCELLED") {
        setState(GameState.AVAILABLE);
        return;
      }
      setState(GameState.ERROR);
      if (error instanceof ShownByQueue) {
        console.error("Game action failed:", error.error);
        return;
      }
      void showErrorDialog(error);
      console.error("Game action failed:", error);
    };

    /** Queues a repair over the manifest and waits for it; answers the finished task. */
    const repair = async (manifestUrl: string): Promise<UpdateTask> => {
      setState(GameState.REPAIRING);
      const task = new UpdateTask(manifestUrl, channel, profile, () => {});
      await new Promise<void>((resolve, reject) => {
        task.onFinish = resolve;
        task.onError = (error) => reject(new ShownByQueue(error));
        task.onCancel = () => reject("CANCELLED");
        enqueueTask(task);
      });
      addHistoryEntry({
        game: APP_NAME,
        channel,
        type: "repair",
        version: memory.read().installedVersion ?? null,
        previousVersion: null,
        repairedFiles: task.repairedFiles,
      });
      return task;
    };

    /** Before a launch: missing files are fetched first; a failing check does not stop the launch. */
    const verifyAndRepair = async (warnOnSkipped: boolean) => {
      const manifestUrl = manifestUrlFor(release, await os.type());
      if (!manifestUrl) return;
      let needsRepair = false;
      try {
        needsRepair = await commands.verify_files({ appName: APP_NAME, profile, manifestUrl });
      } catch (e) {
        console.warn("File verification failed, launching anyway:", e);
      }
      if (!needsRepair) return;
      const task = await repair(manifestUrl);
      const skipped = task.skippedFiles.length > 0;
      if (skipped && warnOnSkipped) console.warn("Repair completed with skipped files:", task.skippedFiles);
      setVerificationWarning(profile, { count: task.skippedFiles.length });
      setState(GameState.LOADING);
    };

    const play = async (skipVerification = false) => {
      if (!(await outdatedModsGate(profile, channel))) return;
      setState(GameState.LOADING);
      try {
        if (!skipVerification) await verifyAndRepair(true);
        const { msPassword, user } = useAuthStore.getState();
        const { autoLogin } = usePreferencesStore.getState();
        const signIn = autoLogin && user && msPassword ? { msUsername: user.username, msPassword } : {};
        const answer = await commands.launch({ appName: APP_NAME, profile, ...signIn });
        setState(GameState.PLAYING);
        tellIfSignInSkipped(answer);
      } catch (e) {
        fail(e);
      }
    };

    const connectToServer = async (address: string) => {
      const { msPassword, user } = useAuthStore.getState();
      if (!user || !msPassword) {
        void showErrorDialog("You must be logged in to connect to a server.");
        return;
      }
      if (!(await outdatedModsGate(profile, channel))) return;
      setState(GameState.LOADING);
      try {
        try {
          const answer = await commands.ms_authenticate({ username: user.username, password: msPassword });
          useAuthStore.setState({ msCookie: answer.cookie, msAccountId: answer.accountId });
        } catch (e) {
          console.warn("MS pre-validation failed:", e);
          notify(i18n.t("servers_auth_warning", { ns: "launch" }), "warning");
        }
        await verifyAndRepair(false);
        const answer = await commands.launch({
          appName: APP_NAME,
          profile,
          connectAddress: address,
          msUsername: user.username,
          msPassword,
        });
        setState(GameState.PLAYING);
        tellIfSignInSkipped(answer);
      } catch (e) {
        fail(e);
      }
    };

    const watchReplay = async (filename: string) => {
      setState(GameState.LOADING);
      try {
        await commands.launch({ appName: APP_NAME, profile, replayFilename: filename });
        setState(GameState.PLAYING);
      } catch (e) {
        fail(e);
      }
    };

    const stopGame = async () => {
      try {
        await commands.stop_game({ profile });
      } catch (e) {
        void showErrorDialog(e);
      }
    };

    const finishDownload = async (task: GameTask, wasInstalled: boolean, previousVersion: string | undefined) => {
      const latest = memory.read().latestVersion;
      const skipped = task instanceof UpdateTask ? task.skippedFiles : [];
      // An update that could not fetch every file is not the new version yet:
      // it is recorded and shown as a failed update, and the next check offers
      // it again, which retries the skipped files.
      if (skipped.length > 0) {
        addHistoryEntry({
          game: APP_NAME,
          channel,
          type: "update",
          version: latest ?? null,
          previousVersion: wasInstalled ? (previousVersion ?? null) : null,
          skippedFiles: skipped,
        });
        console.warn("Update completed with skipped files:", skipped);
        setVerificationWarning(profile, { count: skipped.length, ...(latest ? { failedUpdate: latest } : {}) });
        notify(i18n.t("update_failed_toast"), i18n.t("files_not_verified", { count: skipped.length }));
        setState(latest ? GameState.UPDATE_AVAILABLE : GameState.AVAILABLE);
        return;
      }
      // The state changes only once the version is recorded: the change starts a
      // discovery on every screen of the channel, which must read the new record.
      if (latest) {
        try {
          await commands.save_installed_version({ appName: APP_NAME, profile, version: latest });
        } catch (e) {
          console.error("Failed to save installed version:", e);
        }
      }
      addHistoryEntry({
        game: APP_NAME,
        channel,
        type: wasInstalled ? "update" : "install",
        version: latest ?? null,
        previousVersion: wasInstalled ? (previousVersion ?? null) : null,
      });
      setVerificationWarning(profile, undefined);
      notify(
        i18n.t(wasInstalled ? "update_complete" : "install_complete"),
        i18n.t("vornhold2_update_body", { name: channelDisplayName(channel), version: latest ?? "" }),
      );
      updateInfo({ installedVersion: latest });
      setState(GameState.AVAILABLE);
    };

    const download = async () => {
      if (isIn(currentState(), [GameState.DOWNLOADING, GameState.UPDATING, GameState.REPAIRING])) return;
      // Claimed before the first await: a second call (a double-click, the sidebar
      // and the page at once) finds it and leaves.
      if (preparingDownloads.has(profile) || hasGameTask(profile)) return;
      preparingDownloads.add(profile);
      try {
        await prepareDownload();
      } finally {
        preparingDownloads.delete(profile);
      }
    };

    // What the task needs to know: the system (for the archive) and whether the game is
    // there (install or update). A failure is reported where the answers are used.
    const askForTask = () => {
      const answers = Promise.all([os.type(), commands.exists({ appName: APP_NAME, profile })]);
      answers.catch(() => {});
      return answers;
    };

    // Keeps the profile's folder where the download folder is. It never moves the
    // install folder, so the task does not wait for it.
    const keepProfileFolder = async () => {
      try {
        const [profileLocation, downloadLocation] = await Promise.all([
          commands.get_profile_location({ profile }),
          commands.get_download_location(),
        ]);
        if (profileLocation === downloadLocation) {
          await commands.set_profile_location({ profile, path: downloadLocation });
        }
        updateInfo({ downloadLocation: profileLocation || undefined });
      } catch {
        // the install goes on with the folders as they are
      }
    };

    const prepareDownload = async () => {
      // Each answer is a round trip to the native side: the task's questions go out
      // beside the first-run check, and again after a first-run choice of folder.
      let answers = askForTask();
      try {
        if (!(await commands.is_initialized())) {
          if (!(await ensureInstallFolder())) return;
          answers = askForTask();
        }
      } catch (e) {
        console.error("Failed to check the install folder:", e);
        return;
      }
      try {
        const [type, installed] = await answers;
        const archiveUrl = installerAssetFor(release, type);
        const manifestUrl = manifestUrlFor(release, type);
        const previousVersion = memory.read().installedVersion;
        const finish = () => void finishDownload(task, installed, previousVersion);
        const task: GameTask =
          installed && manifestUrl
            ? new UpdateTask(manifestUrl, channel, profile, finish)
            : new InstallTask(archiveUrl, undefined, channel, profile, finish, manifestUrl);
        const restore = () => {
          commands.exists({ appName: APP_NAME, profile }).then(
            (exists) => setState(exists ? GameState.UPDATE_AVAILABLE : GameState.NEW_UPDATE),
            () => setState(GameState.NEW_UPDATE),
          );
        };
        task.onError = restore;
        task.onCancel = restore;
        enqueueTask(task);
        // Drawn once the task's call is on its way: a state change before it would have the
        // page draw first and hold the call up.
        setState(task instanceof UpdateTask ? GameState.UPDATING : GameState.DOWNLOADING);
      } catch (e) {
        fail(e);
      }
      void keepProfileFolder();
    };

    const cancel = async () => {
      if (!isIn(currentState(), TASK_STATES)) return;
      const queued = taskQueue.findTask(taskQueue.tasks, APP_NAME, profile);
      if (queued) cancelQueuedTask(queued);
    };

    const uninstall = async () => {
      if (isIn(currentState(), [GameState.DOWNLOADING, GameState.UNINSTALLING])) return;
      try {
        if (!(await commands.is_initialized())) return;
      } catch (e) {
        fail(e);
        return;
      }
      if (!(await confirmUninstall(`Vornhold 2 - ${channelDisplayName(channel)}`))) return;
      setState(GameState.UNINSTALLING);
      try {
        const osType = await os.type();
        const manifestUrl = manifestUrlFor(release, osType);
        if (!manifestUrl) throw unsupportedPlatform(release, osType);
        const task = new UninstallTask(manifestUrl, channel, profile, () => {
          addHistoryEntry({
            game: APP_NAME,
            channel,
            type: "uninstall",
            version: memory.read().installedVersion ?? null,
            previousVersion: null,
          });
          setVerificationWarning(profile, undefined);
          setState(GameState.NEW_UPDATE);
          updateInfo({ installedVersion: undefined, installPath: undefined });
        });
        task.onError = () => setState(GameState.AVAILABLE);
        task.onCancel = () => setState(GameState.AVAILABLE);
        enqueueTask(task);
      } catch (e) {
        fail(e);
      }
    };

    const revealFolder = async () => {
      try {
        await commands.reveal_folder({ appName: APP_NAME, profile });
      } catch (e) {
        void showErrorDialog(e);
        console.error("Failed to reveal the install folder:", e);
      }
    };

    const checkForUpdates = async () => {
      try {
        const installed = (await commands.detect_installed_version({ appName: APP_NAME, profile })) ?? undefined;
        const latest = await commands.fetch_remote_version({ versionUrl: release.version_url });
        updateInfo({ installedVersion: installed, latestVersion: latest });
        if (!installed) setState(GameState.NEW_UPDATE);
        else setState(installed !== latest ? GameState.UPDATE_AVAILABLE : GameState.AVAILABLE);
      } catch (e) {
        void showErrorDialog(e);
        console.error("Failed to check for updates:", e);
      }
    };

    const changeInstallLocation = async () => {
      let current: string | undefined;
      try {
        current = (await commands.get_profile_location({ profile })) || undefined;
      } catch {
        // the picker opens without a start folder
      }
      try {
        const picked = await dialog.open({
          directory: true,
          multiple: false,
          title: i18n.t("choose_install_location", { ns: "launch" }),
          ...(current ? { defaultPath: current } : {}),
        });
        if (typeof picked !== "string") return;
        await commands.set_profile_location({ profile, path: picked });
        updateInfo({ downloadLocation: picked });
        const exists = await commands.exists({ appName: APP_NAME, profile });
        const { installedVersion: installed, latestVersion: latest } = memory.read();
        if (!exists) setState(GameState.NEW_UPDATE);
        else if (installed && latest && installed !== latest) setState(GameState.UPDATE_AVAILABLE);
        else setState(GameState.AVAILABLE);
      } catch (e) {
        void showErrorDialog(e);
        console.error("Failed to change the install location:", e);
      }
    };

    const verifyInstallation = async () => {
      if (isIn(currentState(), TASK_STATES)) return;
      setState(GameState.LOADING);
      try {
        const manifestUrl = manifestUrlFor(release, await os.type());
        if (!manifestUrl) {
          setState(GameState.AVAILABLE);
          return;
        }
        const task = await repair(manifestUrl);
        const skipped = task.skippedFiles.length;
        setVerificationWarning(profile, { count: skipped });
        if (skipped > 0) notify(i18n.t("verification_warning_toast"), i18n.t("files_not_verified", { count: skipped }));
        else notify(i18n.t("verification_complete"), i18n.t("all_files_verified_success"));
        setState(GameState.AVAILABLE);
      } catch (e) {
        fail(e);
      }
    };

    return {
      play,
      connectToServer,
      watchReplay,
      stopGame,
      download,
      cancel,
      uninstall,
      revealFolder,
      checkForUpdates,
      changeInstallLocation,
      verifyInstallation,
    };
  }, [release, channel, profile, currentState, setState, updateInfo, memory]);

  if (!actions) {
    return {
      state,
      verificationWarning: false,
      warning: undefined,
      task: undefined,
      payload: undefined,
      play: noop,
      connectToServer: noop,
      watchReplay: noop,
      stopGame: noop,
      download: noop,
      cancel: noop,
      uninstall: noop,
      revealFolder: noop,
      checkForUpdates: noop,
      changeInstallLocation: noop,
      verifyInstallation: noop,
    };
  }
  return { state, ...info, verificationWarning: warning !== undefined, warning, task, payload, ...actions };
}

/** The controller hook under the name the screens know it by. */
export const GameController = useGameController;
