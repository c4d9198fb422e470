import { commands } from "../api/commands";
import { appWindow } from "../shell";
import { usePreferencesStore } from "./preferencesStore";

/**
 * A desktop notification, shown only when notifications are on and the window is
 * hidden (to the tray). Fire and forget: nothing is awaited or reported.
 */
export function notify(title: string, body: string): void {
  if (!usePreferencesStore.getState().toastsEnabled) return;
  appWindow
    .isVisible()
    .then((visible) => {
      if (!visible) return commands.show_notification({ title, body });
    })
    .catch(() => {});
}
