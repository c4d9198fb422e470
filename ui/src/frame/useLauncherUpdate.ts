import {useCallback, useEffect, useRef, useState} from "react";

import {commands} from "../api";
import {showErrorDialog} from "../dialogs";
import {processControl, updater} from "../shell";

/** How often the launcher asks for a newer version of itself. */
export const UPDATE_CHECK_INTERVAL_MS = 15 * 60 * 1000;

export interface LauncherUpdate {
  /** The version on offer, once a check found one. */
  updateVersion: string | null;
  isUpdating: boolean;
  startUpdate: () => void;
}

export function useLauncherUpdate(): LauncherUpdate {
  const [updateVersion, setUpdateVersion] = useState<string | null>(null);
  const [isUpdating, setIsUpdating] = useState(false);
  const checking = useRef(false);
  const updating = useRef(false);

  useEffect(() => {
    let mounted = true;
    async function check() {
      if (checking.current) return;
      checking.current = true;
      try {
        const result = await updater.checkUpdate();
        if (mounted && result.shouldUpdate && result.manifest) setUpdateVersion(result.manifest.version);
      } catch (e) {
        console.warn("Launcher update check failed:", e);
      } finally {
        checking.current = false;
      }
    }
    void check();
    const timer = setInterval(() => void check(), UPDATE_CHECK_INTERVAL_MS);
    return () => {
      mounted = false;
      clearInterval(timer);
    };
  }, []);

  const startUpdate = useCallback(() => {
    if (updating.current) return;
    updating.current = true;
    setIsUpdating(true);
    void (async () => {
      try {
        // From here on closing the window ends the process instead of hiding it.
        await commands.set_updating_launcher();
        await updater.installUpdate();
      } catch (e) {
          console.warn("Launcher update failed:", e);
          updating.current = false;
          setIsUpdating(false);
          return;
      }
      try {
          await processControl.relaunch();
      } catch (e) {
          // The new version is in place but did not start; this one keeps running and
          // says so, since the player would otherwise wait for a restart that never comes.
          console.warn("Launcher update failed:", e);
          updating.current = false;
          setIsUpdating(false);
          await showErrorDialog(e);
      }
    })();
  }, []);

  return { updateVersion, isUpdating, startUpdate };
}
