// Starting the game: sign-in, joining a server and a launch that fails.
import { act } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { useDialogStore } from "../../dialogs";
import { useAuthStore, usePreferencesStore } from "../../stores";
import { GameState } from "../../test/gameBridge";
import {
  dialogError,
  game,
  installedAndCurrent,
  lastCall,
  mount,
  startControllerTest,
} from "../../test/gameController";

beforeEach(startControllerTest);

describe("play", () => {
  beforeEach(installedAndCurrent);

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
