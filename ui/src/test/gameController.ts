// What the game controller's tests share: a fresh fake game side before each test,
// a channel's controller mounted as a hook, and readings of the error dialog, the
// download history and the last call of a command.
import { renderHook } from "@testing-library/react";
import { vi } from "vitest";
import type { ChannelKey } from "../api";
import { useDialogStore } from "../dialogs";
import { useGameController } from "../game/GameController";
import { releaseFor } from "../game/releases";
import { useAuthStore, usePreferencesStore } from "../stores";
import { useDownloadHistoryStore } from "../tasks/historyStore";
import { FakeGame, resetGameStores, settle } from "./gameBridge";

/** The running test's fake game side (`startControllerTest` makes it). */
export let game: FakeGame;

/** Fake timers, empty stores, nobody signed in and a fresh fake game side: each test's start. */
export function startControllerTest(): void {
  vi.useFakeTimers();
  resetGameStores();
  useAuthStore.setState({ user: null, msPassword: null });
  usePreferencesStore.setState({ autoLogin: false, toastsEnabled: true });
  game = new FakeGame();
}

/** The stable channel is installed at its latest version. */
export function installedAndCurrent(): void {
  game.installed.latest = true;
  game.recorded.latest = "1.0.4.2";
}

/** Mounts the controller of a channel and lets its first checks answer. */
export async function mount(channel: ChannelKey = "stable") {
  const hook = renderHook(() => useGameController(releaseFor(channel), channel));
  await settle();
  return hook;
}

export const dialogError = () => (useDialogStore.getState().open ? useDialogStore.getState().props.error : undefined);
export const history = () => useDownloadHistoryStore.getState().entries;
export const lastCall = (name: string) => game.calls(name).slice(-1)[0]?.args;
