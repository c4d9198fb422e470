// Starting the game (plain, joining a server, watching a replay) and stopping it.
import { APP_NAME, commands, type LaunchAnswer } from "../../api";
import { showErrorDialog, showNoticeDialog } from "../../dialogs";
import i18n from "../../i18n";
import { notify, useAuthStore, usePreferencesStore } from "../../stores";
import { GameState } from "../gameState";
import { outdatedModsGate } from "../outdatedModsGate";
import type { ChannelContext } from "./context";
import { verifyAndRepair } from "./repair";

/**
 * The game started, but without the stored credentials (the start-up script
 * cannot hold them): the player hears why, in the window.
 */
function tellIfSignInSkipped(answer: LaunchAnswer): void {
  if (!answer?.signInSkipped) return;
  void showNoticeDialog(
    i18n.t("sign_in_skipped_title", { ns: "launch" }),
    i18n.t(answer.signInSkipped === "username" ? "sign_in_skipped_username" : "sign_in_skipped_password", {
      ns: "launch",
    }),
  );
}

export function launchActions(ctx: ChannelContext) {
  const { channel, profile, setState, fail } = ctx;

  const play = async (skipVerification = false) => {
    if (!(await outdatedModsGate(profile, channel))) return;
    setState(GameState.LOADING);
    try {
      if (!skipVerification) await verifyAndRepair(ctx, true);
      const { msPassword, user } = useAuthStore.getState();
      const { autoLogin } = usePreferencesStore.getState();
      const signIn = autoLogin && user && msPassword ? { msUsername: user.username, msPassword } : {};
      const answer = await commands.launch({ appName: APP_NAME, profile, ...signIn });
      setState(GameState.PLAYING);
      tellIfSignInSkipped(answer);
    } catch (e) {
      fail(e);
    }
  };

  const connectToServer = async (address: string) => {
    const { msPassword, user } = useAuthStore.getState();
    if (!user || !msPassword) {
      void showErrorDialog("You must be logged in to connect to a server.");
      return;
    }
    if (!(await outdatedModsGate(profile, channel))) return;
    setState(GameState.LOADING);
    try {
      try {
        const answer = await commands.ms_authenticate({ username: user.username, password: msPassword });
        useAuthStore.setState({ msCookie: answer.cookie, msAccountId: answer.accountId });
      } catch (e) {
        console.warn("MS pre-validation failed:", e);
        notify(i18n.t("servers_auth_warning", { ns: "launch" }), "warning");
      }
      await verifyAndRepair(ctx, false);
      const answer = await commands.launch({
        appName: APP_NAME,
        profile,
        connectAddress: address,
        msUsername: user.username,
        msPassword,
      });
      setState(GameState.PLAYING);
      tellIfSignInSkipped(answer);
    } catch (e) {
      fail(e);
    }
  };

  const watchReplay = async (filename: string) => {
    setState(GameState.LOADING);
    try {
      await commands.launch({ appName: APP_NAME, profile, replayFilename: filename });
      setState(GameState.PLAYING);
    } catch (e) {
      fail(e);
    }
  };

  const stopGame = async () => {
    try {
      await commands.stop_game({ profile });
    } catch (e) {
      void showErrorDialog(e);
    }
  };

  return { play, connectToServer, watchReplay, stopGame };
}
