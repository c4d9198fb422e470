// The files checked and repaired before a launch, and when the player asks for it.
import { act } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { useDialogStore } from "../../dialogs";
import { GameState, settle } from "../../test/gameBridge";
import { readNotice } from "../../test/notices";
import {
  dialogError,
  game,
  history,
  installedAndCurrent,
  lastCall,
  mount,
  startControllerTest,
} from "../../test/gameController";

beforeEach(startControllerTest);

/** Asks to verify the installation and lets its repair start; answers the action's promise. */
async function verificationStarted(result: { current: { verifyInstallation: () => Promise<void> } }) {
  let done: Promise<void> = Promise.resolve();
  act(() => {
    done = result.current.verifyInstallation();
  });
  await settle();
  return { done }; // not the promise itself: an async function would wait for it
}

describe("repair", () => {
  beforeEach(installedAndCurrent);

  it("a failing verification does not stop the launch", async () => {
    game.verifyAnswer = "Failed to fetch manifest.";
    const { result } = await mount();
    await act(() => result.current.play());
    expect(result.current.state).toBe(GameState.PLAYING);
  });

  it("missing files are repaired through the queue first, then the game starts", async () => {
    game.verifyAnswer = true;
    const { result } = await mount();
    let playing: Promise<void> | undefined;
    act(() => {
      playing = result.current.play();
    });
    await settle();
    expect(result.current.state).toBe(GameState.REPAIRING);
    expect(game.calls("launch")).toHaveLength(0);
    game.settle("patch_update", { value: { repaired: ["game/resources0.qvz"], skipped: [], kept: [], changed: [] } });
    await act(() => playing!);
    expect(result.current.state).toBe(GameState.PLAYING);
    expect(history()[0]).toMatchObject({ type: "repair", version: "1.0.4.2", repairedFiles: ["game/resources0.qvz"] });
  });

  it("a cancelled repair returns to available and launches nothing", async () => {
    game.verifyAnswer = true;
    const { result } = await mount();
    let playing: Promise<void> | undefined;
    act(() => {
      playing = result.current.play();
    });
    await settle();
    await act(() => result.current.cancel());
    await act(() => playing!);
    expect(result.current.state).toBe(GameState.AVAILABLE);
    expect(game.calls("launch")).toHaveLength(0);
    expect(dialogError()).toBeUndefined();
  });

  it("verification reports skipped files as a warning", async () => {
    game.bridge.facility("window", "isVisible", () => false);
    const { result } = await mount();
    const { done } = await verificationStarted(result);
    expect(result.current.state).toBe(GameState.REPAIRING);
    game.settle("patch_update", { value: { repaired: [], skipped: ["a", "b"], kept: [], changed: [] } });
    await act(() => done);
    expect(result.current.state).toBe(GameState.AVAILABLE);
    expect(result.current.verificationWarning).toBe(true);
    expect(lastCall("show_notification")).toEqual({
      title: "Verification Warning",
      body: "2 file(s) could not be verified",
    });
    expect(history()[0]).toMatchObject({ type: "repair", repairedFiles: [] });
  });

  it("verification that kept files or moved the player's changed ones completes and says so", async () => {
    game.bridge.facility("window", "isVisible", () => false);
    const { result } = await mount();
    const { done } = await verificationStarted(result);
    game.settle("patch_update", {
      value: {
        repaired: ["data/pak0.dat"],
        skipped: [],
        kept: [{ path: "game/base.cfg", reason: "changed" }],
        changed: [{ path: "data/pak0.dat", keptAs: "data/pak0.dat.changed" }],
      },
    });
    await act(() => done);
    expect(result.current.state).toBe(GameState.AVAILABLE);
    expect(result.current.verificationWarning).toBe(false);
    expect(lastCall("show_notification")).toEqual({
      title: "Verification Complete",
      body: "1 file(s) were left as they are",
    });
    // The advice after a repair is not the command just run, and stands under the files it is about.
    expect(readNotice(useDialogStore.getState().props.message as ReactNode)).toEqual({
      first: null,
      lists: [
        {
          lead: "These files changed after the launcher put them there, so they are yours now and the launcher left them as they are:",
          items: ["game/base.cfg"],
          hint:
            "To get the game's own files in place of the ones listed above, move those elsewhere: the launcher puts " +
            "the game's own there the next time it checks the game's files, as it does before the game starts.",
        },
        {
          lead: "Files you had changed were replaced by the game's own; yours are kept under these names:",
          items: ["data/pak0.dat.changed"],
          hint: "The game does not read files under these names: copy the changes you want to keep into the game's own files, then delete these.",
        },
      ],
      rest: [],
    });
  });
});
