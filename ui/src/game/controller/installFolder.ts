// The channel's install folder: showing it in the file manager and choosing another one.
import { APP_NAME, commands } from "../../api";
import { showErrorDialog } from "../../dialogs";
import i18n from "../../i18n";
import { dialog } from "../../shell";
import { GameState } from "../gameState";
import type { ChannelContext } from "./context";

export function installFolderActions({ profile, setState, updateInfo, memory }: ChannelContext) {
  const revealFolder = async () => {
    try {
      await commands.reveal_folder({ appName: APP_NAME, profile });
    } catch (e) {
      void showErrorDialog(e);
      console.error("Failed to reveal the install folder:", e);
    }
  };

  const changeInstallLocation = async () => {
    let current: string | undefined;
    try {
      current = (await commands.get_profile_location({ profile })) || undefined;
    } catch {
      // the picker opens without a start folder
    }
    try {
      const picked = await dialog.open({
        directory: true,
        multiple: false,
        title: i18n.t("choose_install_location", { ns: "launch" }),
        ...(current ? { defaultPath: current } : {}),
      });
      if (typeof picked !== "string") return;
      await commands.set_profile_location({ profile, path: picked });
      updateInfo({ downloadLocation: picked });
      const exists = await commands.exists({ appName: APP_NAME, profile });
      const { installedVersion: installed, latestVersion: latest } = memory.read();
      if (!exists) setState(GameState.NEW_UPDATE);
      else if (installed && latest && installed !== latest) setState(GameState.UPDATE_AVAILABLE);
      else setState(GameState.AVAILABLE);
    } catch (e) {
      void showErrorDialog(e);
      console.error("Failed to change the install location:", e);
    }
  };

  return { revealFolder, changeInstallLocation };
}
