import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ChannelKey } from "../api";
import { useDialogStore } from "../dialogs";
import { useAuthStore, usePreferencesStore } from "../stores";
import { useDownloadHistoryStore } from "../tasks/historyStore";
import { ProgressStore } from "../tasks/progressStore";
import { taskQueue } from "../tasks/queue";
import { FakeGame, GameState, resetGameStores, settle } from "../test/gameBridge";
import { useGameStateStore } from "./gameState";
import { releaseInfoCache } from "./controller/context";
import { UPDATE_POLL_INTERVAL_MS } from "./controller/status";
import { useGameController } from "./GameController";
import { releaseFor } from "./releases";

let game: FakeGame;

beforeEach(() => {
  vi.useFakeTimers();
  resetGameStores();
  useAuthStore.setState({ user: null, msPassword: null });
  usePreferencesStore.setState({ autoLogin: false, toastsEnabled: true });
  game = new FakeGame();
});

async function mount(channel: ChannelKey = "stable") {
  const hook = renderHook(() => useGameController(releaseFor(channel), channel));
  await settle();
  return hook;
}

const dialogError = () => (useDialogStore.getState().open ? useDialogStore.getState().props.error : undefined);
const history = () => useDownloadHistoryStore.getState().entries;
const lastCall = (name: string) => game.calls(name).slice(-1)[0]?.args;

describe("discovery and the installed check", () => {
  it.each([
    ["not installed", false, null, GameState.NEW_UPDATE],
    ["installed and current", true, "1.0.4.2", GameState.AVAILABLE],
    ["installed, older", true, "1.0.4.1", GameState.UPDATE_AVAILABLE],
    ["installed, version unknown", true, null, GameState.AVAILABLE],
  ])("%s", async (_name, installed, recorded, expected) => {
    game.installed.latest = installed;
    game.recorded.latest = recorded;
    const { result } = await mount();
    expect(result.current.state).toBe(expected);
    expect(result.current.latestVersion).toBe("1.0.4.2");
    expect(result.current.installPath).toBe("/games/latest");
    expect(result.current.releaseDate).toBe("Thu, 01 Jan 2026 00:00:00 GMT");
  });

  it("keeps the state while an action owns it, and a second controller starts from the cached values", async () => {
    game.installed.latest = true;
    game.recorded.latest = "1.0.4.2";
    const first = await mount();
    expect(first.result.current.installedVersion).toBe("1.0.4.2");
    const second = renderHook(() => useGameController(releaseFor("stable"), "stable"));
    // Before its own discovery answers it already shows what the first one found.
    expect(second.result.current.installedVersion).toBe("1.0.4.2");
    expect(second.result.current.state).toBe(GameState.AVAILABLE);
  });

  it("a discovery that a newer one superseded leaves the shared values alone", async () => {
    game.installed.latest = true;
    game.recorded.latest = "1.0.4.1";
    let answerSlowly: ((version: string) => void) | undefined;
    game.bridge.command("fetch_remote_version", () => new Promise((resolve) => (answerSlowly = resolve)));
    const { result, unmount } = await mount();
    const slow = answerSlowly!;
    // A state change starts a newer discovery, which answers at once.
    game.bridge.command("fetch_remote_version", () => "1.0.4.3");
    await act(() => result.current.play(true));
    await settle();
    expect(releaseInfoCache.get("latest")?.latestVersion).toBe("1.0.4.3");
    unmount();
    slow("1.0.4.2");
    await settle();
    expect(releaseInfoCache.get("latest")?.latestVersion).toBe("1.0.4.3");
  });

  it("a failing exists counts as not installed", async () => {
    game.bridge.command("exists", () => {
      throw "boom";
    });
    const { result } = await mount();
    expect(result.current.state).toBe(GameState.NEW_UPDATE);
  });
});

describe("tray, game exit and update poll", () => {
  it("enables the tray's play entry exactly while the channel can be played", async () => {
    game.installed.latest = true;
    game.recorded.latest = "1.0.4.1";
    const { result } = await mount();
    const lastTray = () => lastCall("set_tray_play_enabled");
    expect(lastTray()).toEqual({ profile: "latest", enabled: true });
    await act(() => result.current.play(true));
    expect(result.current.state).toBe(GameState.PLAYING);
    expect(lastTray()).toEqual({ profile: "latest", enabled: false });
  });

  it("follows game-exited for its own profile only; a missed exit is found at mount", async () => {
    game.installed.latest = true;
    game.recorded.latest = "1.0.4.2";
    const { result, unmount } = await mount();
    await act(() => result.current.play(true));
    expect(result.current.state).toBe(GameState.PLAYING);
    game.emit("game-exited", "beta");
    expect(result.current.state).toBe(GameState.PLAYING);
    game.emit("game-exited", "latest");
    expect(result.current.state).toBe(GameState.AVAILABLE);

    await act(() => result.current.play(true));
    unmount();
    game.running.clear(); // the game ended while no controller listened
    const again = await mount();
    expect(again.result.current.state).toBe(GameState.AVAILABLE);
  });

  it("polls every 15 minutes while up to date and notifies once per version, only when hidden", async () => {
    game.installed.latest = true;
    game.recorded.latest = "1.0.4.2";
    game.bridge.facility("window", "isVisible", () => false);
    const { result } = await mount();
    expect(result.current.state).toBe(GameState.AVAILABLE);
    game.remote.latest = "1.0.4.3";
    await act(() => vi.advanceTimersByTimeAsync(UPDATE_POLL_INTERVAL_MS - 1));
    expect(result.current.state).toBe(GameState.AVAILABLE);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(result.current.state).toBe(GameState.UPDATE_AVAILABLE);
    expect(result.current.latestVersion).toBe("1.0.4.3");
    const notes = () => game.calls("show_notification").map((c) => c.args);
    expect(notes()).toEqual([{ title: "Update Available", body: "Vornhold 2 \u2014 Community Edition 1.0.4.3" }]);
    // A check for the same version does not notify again.
    await act(() => result.current.checkForUpdates());
    await settle();
    expect(notes()).toHaveLength(1);
  });
});

describe("progress", () => {
  it("streaming progress does not redraw what owns the controller; its task's record is there when it draws", async () => {
    let renders = 0;
    const hook = renderHook(() => {
      renders += 1;
      return useGameController(releaseFor("stable"), "stable");
    });
    await settle();
    await act(() => hook.result.current.download());
    await settle();
    const task = hook.result.current.task!;
    const before = renders;
    for (let current = 1; current <= 20; current++) {
      act(() => ProgressStore.set(task.taskUUID, { state: "downloading", current, total: 20, speed: 1 }));
    }
    expect(renders).toBe(before);
    hook.rerender();
    expect(hook.result.current.payload).toEqual({ state: "downloading", current: 20, total: 20, speed: 1 });
  });
});

describe("update notification", () => {
  it("goes out once per version however many controllers of the channel come and go", async () => {
    game.installed.latest = true;
    game.recorded.latest = "1.0.4.1";
    game.bridge.facility("window", "isVisible", () => false);
    const notes = () => game.calls("show_notification").map((c) => c.args.body);
    // The sidebar entry and the channel page.
    const sidebar = await mount();
    const page = await mount();
    expect(page.result.current.state).toBe(GameState.UPDATE_AVAILABLE);
    expect(notes()).toEqual(["Vornhold 2 \u2014 Community Edition 1.0.4.2"]);
    page.unmount();
    await mount();
    expect(notes()).toHaveLength(1);

    game.remote.latest = "1.0.4.3";
    await act(() => sidebar.result.current.checkForUpdates());
    await settle();
    expect(notes()).toEqual(["Vornhold 2 \u2014 Community Edition 1.0.4.2", "Vornhold 2 \u2014 Community Edition 1.0.4.3"]);
    await mount();
    expect(notes()).toHaveLength(2);
  });

  it("is per channel", async () => {
    game.installed.latest = true;
    game.installed.beta = true;
    game.recorded.latest = "1.0.4.1";
    game.recorded.beta = "1.1.0.6";
    game.bridge.facility("window", "isVisible", () => false);
    await mount("stable");
    await mount("nightly");
    expect(game.calls("show_notification").map((c) => c.args.body)).toEqual([
      "Vornhold 2 \u2014 Community Edition 1.0.4.2",
      "Vornhold 2 \u2014 Beta Test Client 1.1.0.7",
    ]);
  });
});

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
    const args = game.settle("patch_update", { value: { repaired: ["vornhold2"], skipped: [] } });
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
    game.settle("patch_update", { value: { repaired: ["vornhold2"], skipped: ["game/resources0.qvz"] } });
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

  it("a failed update is shown by every screen of the channel, whatever its state, until an update completes", async () => {
    game.installed.latest = true;
    game.recorded.latest = "1.0.4.1";
    game.bridge.facility("window", "isVisible", () => false);
    // The sidebar entry starts the update; the channel page shows the outcome.
    const sidebar = await mount();
    const page = await mount();
    await act(() => sidebar.result.current.download());
    game.settle("patch_update", { value: { repaired: [], skipped: ["game/resources0.qvz"] } });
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
    game.settle("patch_update", { value: { repaired: ["game/resources0.qvz"], skipped: [] } });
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
    game.settle("patch_update", { value: { repaired: ["vornhold2"], skipped: [] } });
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

describe("play", () => {
  beforeEach(() => {
    game.installed.latest = true;
    game.recorded.latest = "1.0.4.2";
  });

  it("verifies, launches without credentials unless auto-login has them all", async () => {
    const { result } = await mount();
    await act(() => result.current.play());
    expect(game.calls("verify_files")).toHaveLength(1);
    expect(lastCall("launch")).toEqual({ appName: "Vornhold 2", profile: "latest" });
    expect(result.current.state).toBe(GameState.PLAYING);

    game.emit("game-exited", "latest");
    usePreferencesStore.setState({ autoLogin: true });
    await act(() => result.current.play(true));
    expect(lastCall("launch")).toEqual({ appName: "Vornhold 2", profile: "latest" });
    expect(game.calls("verify_files")).toHaveLength(1); // the skip flag

    game.emit("game-exited", "latest");
    useAuthStore.setState({ user: { email: "a@b", username: "ann", accountId: "7" }, msPassword: "sealed" });
    await act(() => result.current.play(true));
    expect(lastCall("launch")).toEqual({
      appName: "Vornhold 2",
      profile: "latest",
      msUsername: "ann",
      msPassword: "sealed",
    });
  });

  it.each([
    ["password", "play", "your password contains a double quote"],
    ["username", "join", "your user name contains a double quote"],
  ] as const)(
    "a %s the start-up script cannot hold: the game starts (%s) and the window says why",
    async (which, action, says) => {
      usePreferencesStore.setState({ autoLogin: true });
      useAuthStore.setState({ user: { email: "a@b", username: "ann", accountId: "7" }, msPassword: "sealed" });
      game.bridge.command("launch", () => ({ signInSkipped: which }));
      const { result } = await mount();
      await act(() => (action === "play" ? result.current.play(true) : result.current.connectToServer("10.0.0.1:2000")));
      expect(result.current.state).toBe(GameState.PLAYING);
      const dialog = useDialogStore.getState();
      expect(dialog.open).toBe(true);
      expect(dialog.props.title).toBe("Automatic Sign-In Skipped");
      expect(String(dialog.props.message)).toContain(says);
    },
  );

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
    game.settle("patch_update", { value: { repaired: ["game/resources0.qvz"], skipped: [] } });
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

  it("a failed launch shows its error", async () => {
    game.bridge.command("launch", () => {
      throw "This client is already running.";
    });
    const { result } = await mount();
    await act(() => result.current.play(true));
    expect(result.current.state).toBe(GameState.ERROR);
    expect(dialogError()).toBe("This client is already running.");
  });

  it("connecting to a server needs a signed-in player with a stored password", async () => {
    const { result } = await mount();
    await act(() => result.current.connectToServer("10.0.0.1:2000"));
    expect(dialogError()).toBe("You must be logged in to connect to a server.");
    expect(game.calls("launch")).toHaveLength(0);
    expect(result.current.state).toBe(GameState.AVAILABLE);

    act(() => useDialogStore.setState({ open: false }));
    useAuthStore.setState({ user: { email: "a@b", username: "ann", accountId: "7" }, msPassword: "sealed" });
    game.bridge.command("ms_authenticate", () => {
      throw "Master server unreachable";
    });
    await act(() => result.current.connectToServer("10.0.0.1:2000"));
    expect(lastCall("launch")).toEqual({
      appName: "Vornhold 2",
      profile: "latest",
      connectAddress: "10.0.0.1:2000",
      msUsername: "ann",
      msPassword: "sealed",
    });
    expect(result.current.state).toBe(GameState.PLAYING);
  });
});

describe("uninstall and verification", () => {
  beforeEach(() => {
    game.installed.latest = true;
    game.recorded.latest = "1.0.4.2";
  });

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

  it("cancelling an uninstall that still waits in the queue returns to available", async () => {
    const other = await mount("nightly");
    await act(() => other.result.current.download()); // holds the queue
    const { result } = await mount();
    let done: Promise<void> | undefined;
    act(() => {
      done = result.current.uninstall();
    });
    await settle();
    act(() => useDialogStore.setState({ open: false, output: "confirm" }));
    await act(() => done!);
    expect(taskQueue.tasks.size).toBe(2);
    await act(() => result.current.cancel());
    expect(result.current.state).toBe(GameState.AVAILABLE);
    expect(game.calls("cancel_task")).toHaveLength(0);
    expect(taskQueue.tasks.size).toBe(1);
  });

  it("verification reports skipped files as a warning", async () => {
    game.bridge.facility("window", "isVisible", () => false);
    const { result } = await mount();
    let done: Promise<void> | undefined;
    act(() => {
      done = result.current.verifyInstallation();
    });
    await settle();
    expect(result.current.state).toBe(GameState.REPAIRING);
    game.settle("patch_update", { value: { repaired: [], skipped: ["a", "b"] } });
    await act(() => done!);
    expect(result.current.state).toBe(GameState.AVAILABLE);
    expect(result.current.verificationWarning).toBe(true);
    expect(lastCall("show_notification")).toEqual({
      title: "Verification Warning",
      body: "2 file(s) could not be verified",
    });
    expect(history()[0]).toMatchObject({ type: "repair", repairedFiles: [] });
  });
});
