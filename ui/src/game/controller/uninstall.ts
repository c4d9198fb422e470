// Removing an installed channel, after the player confirms it.
import { APP_NAME, commands } from "../../api";
import { os } from "../../shell";
import { UninstallTask } from "../../tasks/gameTasks";
import { addHistoryEntry } from "../../tasks/historyStore";
import { confirmUninstall } from "../../tasks/InstallFolderDialog";
import { enqueueTask } from "../../tasks/queue";
import { GameState } from "../gameState";
import { channelDisplayName, manifestUrlFor, unsupportedPlatform } from "../releases";
import { setVerificationWarning } from "../verificationWarning";
import { isIn, type ChannelContext } from "./context";

export function uninstallAction(ctx: ChannelContext) {
  const { release, channel, profile, currentState, setState, updateInfo, memory, fail } = ctx;
  return async () => {
    if (isIn(currentState(), [GameState.DOWNLOADING, GameState.UNINSTALLING])) return;
    try {
      if (!(await commands.is_initialized())) return;
    } catch (e) {
      fail(e);
      return;
    }
    if (!(await confirmUninstall(`Vornhold 2 - ${channelDisplayName(channel)}`))) return;
    setState(GameState.UNINSTALLING);
    try {
      const osType = await os.type();
      const manifestUrl = manifestUrlFor(release, osType);
      if (!manifestUrl) throw unsupportedPlatform(release, osType);
      const finish = async () => {
        // Files the launcher could not tell for the game's may keep the game there
        // (its notice says which): then the channel stays installed, at its version.
        const stillThere = await commands.exists({ appName: APP_NAME, profile }).catch(() => false);
        if (stillThere) {
          const { installedVersion, latestVersion } = memory.read();
          const behind = installedVersion && latestVersion && installedVersion !== latestVersion;
          setState(behind ? GameState.UPDATE_AVAILABLE : GameState.AVAILABLE);
          return;
        }
        addHistoryEntry({
          game: APP_NAME,
          channel,
          type: "uninstall",
          version: memory.read().installedVersion ?? null,
          previousVersion: null,
        });
        setVerificationWarning(profile, undefined);
        setState(GameState.NEW_UPDATE);
        updateInfo({ installedVersion: undefined, installPath: undefined });
      };
      const task = new UninstallTask(manifestUrl, channel, profile, () => void finish());
      task.onError = () => setState(GameState.AVAILABLE);
      task.onCancel = () => setState(GameState.AVAILABLE);
      enqueueTask(task);
    } catch (e) {
      fail(e);
    }
  };
}
