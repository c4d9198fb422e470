// The one place that turns a player's wish (play, install, update, join, watch,
// stop, uninstall...) into native commands, queued tasks and the visible state of
// a release channel. Every screen that shows a channel uses this hook; what each
// wish does lives in ./controller.
import { useCallback, useMemo, useState } from "react";
import { APP_NAME, type ChannelKey, type ProfileKey } from "../api";
import { ProgressStore, type ProgressRecord } from "../tasks/progressStore";
import { useFindTask } from "../tasks/queue";
import type { Task } from "../tasks/Task";
import {
  ControllerMemory,
  failureHandler,
  releaseInfoCache,
  type ChannelContext,
  type ReleaseInfo,
} from "./controller/context";
import { downloadActions } from "./controller/download";
import { installFolderActions } from "./controller/installFolder";
import { launchActions } from "./controller/launch";
import { verifyInstallationAction } from "./controller/repair";
import { checkForUpdatesAction, useChannelStatus } from "./controller/status";
import { uninstallAction } from "./controller/uninstall";
import { gameStateKey, GameState, readGameState, useGameState } from "./gameState";
import type { Release } from "./releases";
import { useVerificationWarning, type VerificationWarning } from "./verificationWarning";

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

const noop = async () => {};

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

  useChannelStatus({ release, channel, profile, state, info, currentState, setState, updateInfo, memory });

  const actions = useMemo(() => {
    if (!release) return undefined;
    const ctx: ChannelContext = {
      release,
      channel,
      profile,
      currentState,
      setState,
      updateInfo,
      memory,
      fail: failureHandler(setState),
    };
    return {
      ...launchActions(ctx),
      ...downloadActions(ctx),
      uninstall: uninstallAction(ctx),
      ...installFolderActions(ctx),
      checkForUpdates: checkForUpdatesAction(ctx),
      verifyInstallation: verifyInstallationAction(ctx),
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
