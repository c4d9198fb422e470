// Installing and updating a channel through the task queue, and cancelling it.
import { act } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { useDialogStore } from "../../dialogs";
import { taskQueue } from "../../tasks/queue";
import { GameState, resetGameStores, settle } from "../../test/gameBridge";
import { readNotice } from "../../test/notices";
import { dialogError, game, history, lastCall, mount, startControllerTest } from "../../test/gameController";
import { useGameStateStore } from "../gameState";
import { releaseInfoCache } from "./context";

beforeEach(startControllerTest);

const UPDATE_KEPT_HINT =
  'To get the game\'s own files in place of the ones listed above, move those elsewhere and choose "Verify Installation".';
const CHANGED_HINT =
  "The game does not read files under these names: copy the changes you want to keep into the game's own files, then delete these.";
const OLDER_HINT =
  "The game does not read files under these names: if one of them is yours, take what you need from it, then delete these.";

describe("download", () => {
  it("installs a channel that was never installed and records the version", async () => {
    const { result } = await mount();
    await act(() => result.current.download());
    expect(result.current.state).toBe(GameState.DOWNLOADING);
    expect(result.current.task).toBe(taskQueue.firstTask);
    const args = game.settle("download_and_install");
    expect(args).toEqual({
      appName: "Vornhold 2",
      profile: "latest",
      zipUrls: ["http://127.0.0.1:8781/lr1/x86_64/latest/Vornhold2CE.tar.gz"],
      sigUrls: [],
      manifestUrl: "http://127.0.0.1:8781/lr1/x86_64/latest/manifest.json",
    });
    game.installed.latest = true;
    await settle();
    expect(game.recorded.latest).toBe("1.0.4.2");
    expect(result.current.state).toBe(GameState.AVAILABLE);
    expect(result.current.installedVersion).toBe("1.0.4.2");
    expect(history()).toMatchObject([
      { game: "Vornhold 2", channel: "stable", type: "install", version: "1.0.4.2", previousVersion: null },
    ]);
    expect(taskQueue.tasks.size).toBe(0);
  });

  it.each([
    ["does nothing when it is cancelled", "cancel", GameState.NEW_UPDATE, 0],
    // The folder chosen already holds the game: it is updated, not installed over.
    ["looks for the game in the folder chosen", "/games", GameState.UPDATING, 1],
  ])("asks for the install folder on first run and %s", async (_name, output, state, updates) => {
    game.initialized = false;
    game.bridge.command("set_download_location", () => {
      game.initialized = true;
      game.installed.latest = true;
      return null;
    });
    const { result } = await mount();
    let done: Promise<void> | undefined;
    act(() => {
      done = result.current.download();
    });
    await settle();
    expect(useDialogStore.getState().open).toBe(true);
    act(() => useDialogStore.setState({ open: false, output }));
    await act(() => done!);
    await settle();
    expect(result.current.state).toBe(state);
    expect(game.calls("patch_update")).toHaveLength(updates);
    expect(game.calls("download_and_install")).toHaveLength(0);
  });

  it("asks whether the game is there beside the first-run check", async () => {
    let answerCheck: (() => void) | undefined;
    game.bridge.command("is_initialized", () => new Promise((resolve) => (answerCheck = () => resolve(true))));
    const { result } = await mount();
    const asked = game.calls("exists").length;
    let done: Promise<void> | undefined;
    act(() => {
      done = result.current.download();
    });
    await settle();
    expect(answerCheck).toBeDefined();
    expect(game.calls("exists")).toHaveLength(asked + 1);
    answerCheck!();
    await act(() => done!);
    expect(game.calls("download_and_install")).toHaveLength(1);
    expect(game.calls("exists")).toHaveLength(asked + 1);
  });

  it.each([
    ["an install", false, "download_and_install", GameState.DOWNLOADING],
    ["an update", true, "patch_update", GameState.UPDATING],
  ])("sends %s's call before the page draws its state", async (_name, installed, command, shown) => {
    game.installed.latest = installed;
    game.recorded.latest = installed ? "1.0.4.1" : null;
    const { result } = await mount();
    const callsWhenShown: number[] = [];
    const stop = useGameStateStore.subscribe((s) => {
      if (Object.values(s.states).includes(shown)) callsWhenShown.push(game.calls(command).length);
    });
    await act(() => result.current.download());
    stop();
    expect(callsWhenShown[0]).toBe(1);
  });

  it("queues the task while the profile folder is still being kept", async () => {
    game.bridge.command("get_profile_location", () => new Promise(() => {}));
    const { result } = await mount();
    act(() => {
      void result.current.download();
    });
    await settle();
    expect(game.calls("download_and_install")).toHaveLength(1);
    expect(result.current.state).toBe(GameState.DOWNLOADING);
  });

  it("updates an installed channel through the manifest", async () => {
    game.installed.latest = true;
    game.recorded.latest = "1.0.4.1";
    const { result } = await mount();
    await act(() => result.current.download());
    expect(result.current.state).toBe(GameState.UPDATING);
    const args = game.settle("patch_update", { value: { repaired: ["vornhold2"], skipped: [], kept: [], changed: [] } });
    expect(args.manifestUrl).toBe("http://127.0.0.1:8781/lr1/x86_64/latest/manifest.json");
    await settle();
    expect(result.current.state).toBe(GameState.AVAILABLE);
    expect(history()[0]).toMatchObject({ type: "update", version: "1.0.4.2", previousVersion: "1.0.4.1" });
    expect(history()[0].skippedFiles).toBeUndefined();
  });

  it("an update that skipped files keeps the old version, says so in the history and offers the update again", async () => {
    game.installed.latest = true;
    game.recorded.latest = "1.0.4.1";
    const { result } = await mount();
    await act(() => result.current.download());
    game.settle("patch_update", { value: { repaired: ["vornhold2"], skipped: ["game/resources0.qvz"], kept: [], changed: [] } });
    await settle();
    expect(game.calls("save_installed_version")).toHaveLength(0);
    expect(game.recorded.latest).toBe("1.0.4.1");
    expect(history()[0]).toMatchObject({ type: "update", skippedFiles: ["game/resources0.qvz"] });
    expect(result.current.state).toBe(GameState.UPDATE_AVAILABLE);
    expect(result.current.verificationWarning).toBe(true);
    // The next check (a fresh screen) offers it again.
    resetGameStores();
    const again = await mount();
    expect(again.result.current.state).toBe(GameState.UPDATE_AVAILABLE);
  });

  it("an update that kept files completes, says which stayed and why, and is not offered again", async () => {
    game.installed.latest = true;
    game.recorded.latest = "1.0.4.1";
    const { result } = await mount();
    await act(() => result.current.download());
    game.settle("patch_update", {
      value: {
        repaired: ["vornhold2"],
        skipped: [],
        kept: [
          { path: "data/mine.dat", reason: "notPlaced" },
          { path: "game/base.cfg", reason: "changed" },
        ],
        changed: [],
      },
    });
    await settle();
    expect(game.recorded.latest).toBe("1.0.4.2");
    expect(result.current.state).toBe(GameState.AVAILABLE);
    expect(result.current.verificationWarning).toBe(false);
    expect(history()[0]).toMatchObject({ type: "update", version: "1.0.4.2", previousVersion: "1.0.4.1" });
    const { open, props } = useDialogStore.getState();
    expect(open).toBe(true);
    expect(props.title).toBe("Some Files Were Kept");
    // Each reason's files as a list; what to do about them under the last of them.
    expect(readNotice(props.message as ReactNode)).toEqual({
      first: null,
      lists: [
        { lead: "The launcher did not put these files there, so it left them as they are:", items: ["data/mine.dat"] },
        {
          lead: "These files changed after the launcher put them there, so they are yours now and the launcher left them as they are:",
          items: ["game/base.cfg"],
          hint: UPDATE_KEPT_HINT,
        },
      ],
      rest: [],
    });
    resetGameStores();
    const again = await mount();
    expect(again.result.current.state).toBe(GameState.AVAILABLE);
  });

  it("an update over an older launcher's install tells its files from the player's and from the launcher's own", async () => {
    game.installed.latest = true;
    game.recorded.latest = "1.0.4.1";
    const { result } = await mount();
    await act(() => result.current.download());
    game.settle("patch_update", {
      value: {
        repaired: ["data/pak0.dat", "vornhold2"],
        skipped: [],
        kept: [{ path: "game/base.cfg", reason: "older" }],
        changed: [
          { path: "data/pak0.dat", keptAs: "data/pak0.dat.changed", reason: "older" },
          { path: "vornhold2", keptAs: "vornhold2.changed", reason: "older" },
          { path: "game/ui.xml", keptAs: "game/ui.xml.changed", reason: "changed" },
        ],
      },
    });
    await settle();
    expect(game.recorded.latest).toBe("1.0.4.2");
    // What to do with the files kept as they were is never read as covering the ones kept under other names.
    expect(readNotice(useDialogStore.getState().props.message as ReactNode)).toEqual({
      first: null,
      lists: [
        {
          lead:
            "These files were already here when the launcher began keeping its record of this folder, and they " +
            "are not this release's. An earlier version of the launcher may have put them there; they count as " +
            "yours and the launcher left them as they are:",
          items: ["game/base.cfg"],
          hint: UPDATE_KEPT_HINT,
        },
        {
          lead: "Files you had changed were replaced by the game's own; yours are kept under these names:",
          items: ["game/ui.xml.changed"],
          hint: CHANGED_HINT,
        },
        {
          lead:
            "Files that were already here when the launcher began keeping its record of this folder, which it " +
            "cannot tell for an earlier version's or yours, were replaced by the game's own; they are kept under " +
            "these names:",
          items: ["data/pak0.dat.changed", "vornhold2.changed"],
          hint: OLDER_HINT,
        },
      ],
      rest: [],
    });
  });

  it("an update that fails after moving the player's files names them with the error, and its retry names them again", async () => {
    game.installed.latest = true;
    game.recorded.latest = "1.0.4.1";
    const moved = { path: "game/ui.xml", keptAs: "game/ui.xml.changed", reason: "changed" as const };
    game.untold = { changed: [moved], setAside: [] };
    const { result } = await mount();
    await act(() => result.current.download());
    game.settle("patch_update", { error: "Failed to download `data/pak1.dat`.\nHTTP status 500" });
    await settle();
    expect(result.current.state).toBe(GameState.UPDATE_AVAILABLE);
    expect(dialogError()).toBe("Failed to download `data/pak1.dat`.\nHTTP status 500");
    const kept = {
      lead: "Files you had changed were moved out of the way of the game's own; yours are kept under these names:",
      items: ["game/ui.xml.changed"],
      hint: CHANGED_HINT,
    };
    expect(readNotice(useDialogStore.getState().props.told as ReactNode).lists).toEqual([kept]);
    act(() => useDialogStore.setState({ open: false }));

    // The retry completes; its answer names what the failed run moved, and the page shows all of it.
    await act(() => result.current.download());
    game.settle("patch_update", { value: { repaired: ["data/pak1.dat"], skipped: [], kept: [], changed: [moved] } });
    await settle();
    expect(game.recorded.latest).toBe("1.0.4.2");
    expect(readNotice(useDialogStore.getState().props.message as ReactNode).lists).toEqual([
      { ...kept, lead: "Files you had changed were replaced by the game's own; yours are kept under these names:" },
    ]);
  });

  it("a failed update is shown by every screen of the channel, whatever its state, until an update completes", async () => {
    game.installed.latest = true;
    game.recorded.latest = "1.0.4.1";
    game.bridge.facility("window", "isVisible", () => false);
    // The sidebar entry starts the update; the channel page shows the outcome.
    const sidebar = await mount();
    const page = await mount();
    await act(() => sidebar.result.current.download());
    game.settle("patch_update", { value: { repaired: [], skipped: ["game/resources0.qvz"], kept: [], changed: [] } });
    await settle();
    expect(page.result.current.state).toBe(GameState.UPDATE_AVAILABLE);
    expect(page.result.current.verificationWarning).toBe(true);
    expect(page.result.current.warning).toEqual({ count: 1, failedUpdate: "1.0.4.2" });
    expect(lastCall("show_notification")).toEqual({ title: "Update Failed", body: "1 file(s) could not be verified" });
    // Playing the old version keeps the mark.
    await act(() => page.result.current.play(true));
    expect(page.result.current.state).toBe(GameState.PLAYING);
    expect(page.result.current.verificationWarning).toBe(true);
    game.emit("game-exited", "latest");

    await act(() => page.result.current.download());
    game.settle("patch_update", { value: { repaired: ["game/resources0.qvz"], skipped: [], kept: [], changed: [] } });
    await settle();
    expect(sidebar.result.current.state).toBe(GameState.AVAILABLE);
    expect(sidebar.result.current.warning).toBeUndefined();
    expect(page.result.current.verificationWarning).toBe(false);
  });

  it("changes state only after the new version is recorded, so every screen reads the new record", async () => {
    game.installed.latest = true;
    game.recorded.latest = "1.0.4.1";
    let answerSave: (() => void) | undefined;
    game.bridge.command(
      "save_installed_version",
      (a) =>
        new Promise((resolve) => {
          answerSave = () => {
            game.recorded.latest = String(a.version);
            resolve(null);
          };
        }),
    );
    const sidebar = await mount();
    const page = await mount();
    await act(() => page.result.current.download());
    game.settle("patch_update", { value: { repaired: ["vornhold2"], skipped: [], kept: [], changed: [] } });
    await settle();
    expect(answerSave).toBeDefined();
    expect(page.result.current.state).toBe(GameState.UPDATING);
    answerSave!();
    await settle();
    await settle();
    for (const screen of [sidebar, page]) {
      expect(screen.result.current.state).toBe(GameState.AVAILABLE);
      expect(screen.result.current.installedVersion).toBe("1.0.4.2");
    }
    expect(releaseInfoCache.get("latest")?.installedVersion).toBe("1.0.4.2");
  });

  it.each([
    ["twice in a row on one screen", 1],
    ["from the sidebar and the page at once", 2],
  ])("queues one install of a channel when asked %s", async (_name, screens) => {
    const controllers = [await mount(), await mount()].slice(0, screens);
    const first = controllers[0].result.current;
    const second = controllers[screens - 1].result.current;
    await act(() => Promise.all([first.download(), second.download()]));
    await settle();
    expect(taskQueue.tasks.size).toBe(1);
    expect(game.calls("download_and_install")).toHaveLength(1);
    // Also once the first one is queued and running.
    await act(() => second.download());
    expect(taskQueue.tasks.size).toBe(1);
    // Once it ended, the channel can be installed again.
    game.settle("download_and_install", { error: "CANCELLED" });
    await settle();
    await act(() => controllers[0].result.current.download());
    await settle();
    expect(game.calls("download_and_install")).toHaveLength(2);
  });

  it.each([
    ["a failed install", false, { error: "Download failed with HTTP status 404 for `x`." }, GameState.NEW_UPDATE],
    ["a cancelled install", false, { error: "CANCELLED" }, GameState.NEW_UPDATE],
    ["a failed update", true, { error: "Manifest download failed with HTTP 500 for `x`." }, GameState.UPDATE_AVAILABLE],
    ["a cancelled update", true, { error: "CANCELLED" }, GameState.UPDATE_AVAILABLE],
  ])("%s ends in the state of what is on disk", async (_name, installed, outcome, expected) => {
    game.installed.latest = installed;
    game.recorded.latest = installed ? "1.0.4.1" : null;
    const { result } = await mount();
    await act(() => result.current.download());
    game.settle(installed ? "patch_update" : "download_and_install", outcome);
    await settle();
    expect(result.current.state).toBe(expected);
    expect(history()).toHaveLength(0);
    // Shown once by the queue, never for a cancel.
    expect(dialogError()).toBe(outcome.error === "CANCELLED" ? undefined : outcome.error);
  });

  it("on another operating system ends in an error naming the system and the release", async () => {
    game.osType = "Haiku";
    const { result } = await mount();
    await act(() => result.current.download());
    expect(result.current.state).toBe(GameState.ERROR);
    expect((dialogError() as Error).message).toBe('Platform "Haiku" is not supported for release "latest"!');
  });

  it("cancel stops the running task through the native flag", async () => {
    const { result } = await mount();
    await act(() => result.current.download());
    await act(() => result.current.cancel());
    await settle();
    expect(game.calls("cancel_task")).toHaveLength(1);
    expect(result.current.state).toBe(GameState.NEW_UPDATE);
    expect(dialogError()).toBeUndefined();
  });
});
