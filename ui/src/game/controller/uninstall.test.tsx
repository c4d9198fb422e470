// Uninstalling a channel: the first-run check, the confirmation, errors and a queued cancel.
import { act } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { useDialogStore } from "../../dialogs";
import { taskQueue } from "../../tasks/queue";
import { GameState, settle } from "../../test/gameBridge";
import { dialogError, game, history, installedAndCurrent, mount, startControllerTest } from "../../test/gameController";

beforeEach(startControllerTest);

/** Asks to uninstall, confirms it, and waits until the task is queued. */
async function uninstallConfirmed(result: { current: { uninstall: () => Promise<void> } }) {
  let done: Promise<void> | undefined;
  act(() => {
    done = result.current.uninstall();
  });
  await settle();
  act(() => useDialogStore.setState({ open: false, output: "confirm" }));
  await act(() => done!);
}

describe("uninstall", () => {
  beforeEach(installedAndCurrent);

  it("does nothing before the first-run choice", async () => {
    game.initialized = false;
    const { result } = await mount();
    await act(() => result.current.uninstall());
    expect(useDialogStore.getState().open).toBe(false);
    expect(result.current.state).toBe(GameState.AVAILABLE);
  });

  it.each([
    ["the first-run check fails", () => game.bridge.command("is_initialized", () => {
      throw "Lock error: poisoned";
    }), "Lock error: poisoned"],
    ["the system has no files", () => (game.osType = "Haiku"), 'Platform "Haiku" is not supported for release "latest"!'],
  ])("shows the error when %s, and queues nothing", async (_name, arrange, shown) => {
    arrange();
    const { result } = await mount();
    let done: Promise<void> | undefined;
    act(() => {
      done = result.current.uninstall();
    });
    await settle();
    if (useDialogStore.getState().props.appName) act(() => useDialogStore.setState({ open: false, output: "confirm" }));
    await act(() => done!);
    await settle();
    expect(result.current.state).toBe(GameState.ERROR);
    const error = dialogError();
    expect(error instanceof Error ? error.message : error).toBe(shown);
    expect(game.calls("uninstall")).toHaveLength(0);
  });

  it("confirms, uninstalls and forgets the version", async () => {
    const { result } = await mount();
    let done: Promise<void> | undefined;
    act(() => {
      done = result.current.uninstall();
    });
    await settle();
    expect(useDialogStore.getState().props.appName).toBe("Vornhold 2 - Community Edition");
    act(() => useDialogStore.setState({ open: false, output: "confirm" }));
    await act(() => done!);
    expect(result.current.state).toBe(GameState.UNINSTALLING);
    game.installed.latest = false;
    game.recorded.latest = null;
    game.settle("uninstall");
    await settle();
    expect(result.current.state).toBe(GameState.NEW_UPDATE);
    expect(result.current.installedVersion).toBeUndefined();
    expect(history()[0]).toMatchObject({ type: "uninstall", version: "1.0.4.2" });
  });

  it("an uninstall that leaves the game there keeps the channel installed at its version", async () => {
    const { result } = await mount();
    await uninstallConfirmed(result);
    // Without the game's file list the launcher could tell none of the files for the game's.
    game.settle("uninstall", {
      value: {
        folder: "/games/latest",
        offline: true,
        left: ["data", "vornhold2"],
        leftCount: 2,
        notPlaced: [],
        notPlacedCount: 0,
      },
    });
    await settle();
    expect(result.current.state).toBe(GameState.AVAILABLE);
    expect(result.current.installedVersion).toBe("1.0.4.2");
    expect(history()).toHaveLength(0);
    expect(useDialogStore.getState().props.title).toBe("Some Files Were Kept");
  });

  it("cancelling an uninstall that still waits in the queue returns to available", async () => {
    const other = await mount("nightly");
    await act(() => other.result.current.download()); // holds the queue
    const { result } = await mount();
    await uninstallConfirmed(result);
    expect(taskQueue.tasks.size).toBe(2);
    await act(() => result.current.cancel());
    expect(result.current.state).toBe(GameState.AVAILABLE);
    expect(game.calls("cancel_task")).toHaveLength(0);
    expect(taskQueue.tasks.size).toBe(1);
  });
});
