// What a release channel is doing right now, shared by every screen that shows it.
import { useCallback } from "react";
import { create } from "zustand";
import type { ReleaseChannel } from "./releases";

export enum GameState {
  /** Installed and up to date as far as known; can be played. */
  AVAILABLE = 0,
  /** An install task is queued or running. */
  DOWNLOADING = 1,
  /** An update task is queued or running. */
  UPDATING = 2,
  /** A repair task is queued or running. */
  REPAIRING = 3,
  /** An uninstall task is queued or running. */
  UNINSTALLING = 4,
  /** The last action failed (its error was shown). */
  ERROR = 5,
  /** The game was launched and has not reported its exit. */
  PLAYING = 6,
  /** An action is preparing (checks, verification or launch under way). */
  LOADING = 7,
  /** Not installed. */
  NEW_UPDATE = 8,
  /** Installed, and the installed version differs from the latest one. */
  UPDATE_AVAILABLE = 9,
}

export interface GameStateStore {
  /** By state key; a key never written is unset. */
  states: Readonly<Record<string, GameState>>;
  update: (key: string, state: GameState) => void;
}

/** In memory only: every start of the interface begins with no states. */
export const useGameStateStore = create<GameStateStore>()((set) => ({
  states: {},
  update: (key, state) => set((s) => ({ states: { ...s.states, [key]: state } })),
}));

/** The key under which a release's state is kept: its name, a hyphen and its channel key. */
export function gameStateKey(release: Pick<ReleaseChannel, "name"> | undefined, channel: string): string | undefined {
  return release ? `${release.name}-${channel}` : undefined;
}

/** The state of one key and its setter; without a key the state reads `LOADING` and writes are ignored. */
export function useGameState(key: string | undefined): [GameState | undefined, (state: GameState) => void] {
  const state = useGameStateStore((s) => (key === undefined ? GameState.LOADING : s.states[key]));
  const set = useCallback(
    (next: GameState) => {
      if (key !== undefined) useGameStateStore.getState().update(key, next);
    },
    [key],
  );
  return [state, set];
}

/** The current state of a key outside React (unset reads as undefined). */
export function readGameState(key: string | undefined): GameState | undefined {
  return key === undefined ? GameState.LOADING : useGameStateStore.getState().states[key];
}
