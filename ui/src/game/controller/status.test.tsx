// A channel's state while no action owns it: discovery, the installed check, the
// update poll and its notification, the tray entry and the game's exit.
import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { GameState, settle } from "../../test/gameBridge";
import { game, lastCall, mount, startControllerTest } from "../../test/gameController";
import { useGameController } from "../GameController";
import { releaseFor } from "../releases";
import { releaseInfoCache } from "./context";
import { UPDATE_POLL_INTERVAL_MS, VERSION_RETRY_MS } from "./status";

beforeEach(startControllerTest);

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

  it("a version check that fails says so at once, never waits for the release date, and asks again until it answers", async () => {
    game.installed.latest = true;
    game.recorded.latest = "1.0.4.1";
    delete game.remote.latest; // the version file answers an error
    game.bridge.command("fetch_last_modified", () => new Promise(() => {})); // a server that stalls
    const { result } = await mount();
    expect(result.current.versionCheckFailed).toBe(true);
    expect(result.current.latestVersion).toBeUndefined();
    expect(result.current.installedVersion).toBe("1.0.4.1");
    expect(result.current.state).toBe(GameState.AVAILABLE);

    const asked = () => game.calls("fetch_remote_version").length;
    const before = asked();
    await act(() => vi.advanceTimersByTimeAsync(VERSION_RETRY_MS));
    expect(asked()).toBe(before + 1);
    expect(result.current.versionCheckFailed).toBe(true);

    game.remote.latest = "1.0.4.2";
    await act(() => vi.advanceTimersByTimeAsync(VERSION_RETRY_MS));
    expect(result.current.latestVersion).toBe("1.0.4.2");
    expect(result.current.versionCheckFailed).toBe(false);
    expect(result.current.state).toBe(GameState.UPDATE_AVAILABLE);
    // Answered: the tries stop.
    const answered = asked();
    await act(() => vi.advanceTimersByTimeAsync(VERSION_RETRY_MS * 3));
    expect(asked()).toBe(answered);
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
