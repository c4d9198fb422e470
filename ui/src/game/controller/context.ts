// What every part of a channel's controller shares: the values it remembers
// between renders, the channel it acts on and how an action's failure ends.
import type { ChannelKey, ProfileKey } from "../../api";
import { showErrorDialog } from "../../dialogs";
import { GameState } from "../gameState";
import type { Release } from "../releases";

export interface ReleaseInfo {
  installedVersion?: string;
  latestVersion?: string;
  /** The last answer about the latest version was a failure (tried again in the background). */
  versionCheckFailed?: boolean;
  installPath?: string;
  downloadLocation?: string;
  releaseDate?: string;
}

/** The last known values per profile, so that a newly mounted screen shows them at once. */
export const releaseInfoCache = new Map<string, ReleaseInfo>();

/**
 * What one controller remembers between renders: the newest values for actions
 * that run across awaits (the React state is what renders).
 */
export class ControllerMemory {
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

/** The channel an action works on, and how it reads and changes what the screens show. */
export interface ChannelContext {
  release: Release;
  channel: ChannelKey;
  profile: ProfileKey;
  currentState: () => GameState | undefined;
  setState: (state: GameState) => void;
  updateInfo: (patch: ReleaseInfo) => void;
  memory: ControllerMemory;
  /** Ends an action that failed: shows the error (unless already shown) and sets the state. */
  fail: (error: unknown) => void;
}

/** A channel is doing one of these: the installed check leaves its state alone. */
export const BUSY_FOR_CHECK = [
  GameState.DOWNLOADING,
  GameState.UPDATING,
  GameState.REPAIRING,
  GameState.UNINSTALLING,
  GameState.PLAYING,
  GameState.LOADING,
];
/** A game task of the channel is queued or running. */
export const TASK_STATES = [GameState.DOWNLOADING, GameState.UPDATING, GameState.REPAIRING, GameState.UNINSTALLING];

export function isIn(state: GameState | undefined, states: GameState[]): boolean {
  return state !== undefined && states.includes(state);
}

/** A failure the task queue has already shown; the action only corrects its state. */
export class ShownByQueue {
  constructor(readonly error: unknown) {}
}

/** The failure handler of the actions that set `state` through `setState`. */
export function failureHandler(setState: (state: GameState) => void): (error: unknown) => void {
  return (error: unknown) => {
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
}
