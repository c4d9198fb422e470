import { useEffect } from "react";
import { APP_NAME, commands, type ProfileKey } from "../api";
import i18n from "../i18n";
import { listen, type UnlistenFn } from "../shell";
import { notify, useAuthStore, usePreferencesStore } from "../stores";

/** Starts a game from the tray: no server, no credentials, no checks. */
async function playFromTray(profile: ProfileKey): Promise<void> {
  try {
    await commands.launch({ appName: APP_NAME, profile });
  } catch (e) {
    notify(i18n.t("cannot_launch"), typeof e === "string" ? e : i18n.t("launch_failed"));
  }
}

/**
 * What the page does once at start: restore the session, tell the native side the
 * interface language and the notification preference, and follow the tray.
 */
export function useStartupEffects(): void {
  useEffect(() => {
    void useAuthStore.getState().restoreSession();

    const sendLocale = (locale: string) => {
      commands.set_locale({ locale }).catch(() => {});
    };
    sendLocale(i18n.language);
    i18n.on("languageChanged", sendLocale);

    commands
      .set_tray_notifications_label({ enabled: usePreferencesStore.getState().toastsEnabled })
      .catch(() => {});

    let active = true;
    const stops: UnlistenFn[] = [];
    const follow = <T>(event: string, handler: (payload: T) => void) => {
      listen<T>(event, (e) => handler(e.payload)).then(
        (stop) => (active ? stops.push(stop) : stop()),
        (e: unknown) => console.error(`Cannot listen to ${event}:`, e),
      );
    };
    follow<boolean>("notifications-toggled", (enabled) => usePreferencesStore.getState().setToastsEnabled(enabled));
    follow<string>("tray-language-changed", (language) => void i18n.changeLanguage(language));
    follow<ProfileKey>("tray-play", (profile) => void playFromTray(profile));

    return () => {
      active = false;
      i18n.off("languageChanged", sendLocale);
      stops.forEach((stop) => stop());
    };
  }, []);
}
