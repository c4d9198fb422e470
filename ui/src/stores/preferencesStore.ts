import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";

export interface PreferencesState {
  /** Desktop notifications while the window is hidden to the tray. */
  toastsEnabled: boolean;
  /** Sign the game in with the stored master-server credentials at launch. */
  autoLogin: boolean;
  skipOutdatedModsWarning: boolean;
  setToastsEnabled: (value: boolean) => void;
  setAutoLogin: (value: boolean) => void;
  setSkipOutdatedModsWarning: (value: boolean) => void;
}

export const usePreferencesStore = create<PreferencesState>()(
  persist(
    (set) => ({
      toastsEnabled: true,
      autoLogin: false,
      skipOutdatedModsWarning: false,
      setToastsEnabled: (toastsEnabled) => set({ toastsEnabled }),
      setAutoLogin: (autoLogin) => set({ autoLogin }),
      setSkipOutdatedModsWarning: (skipOutdatedModsWarning) => set({ skipOutdatedModsWarning }),
    }),
    {
      name: "toast-settings",
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: ({ toastsEnabled, autoLogin, skipOutdatedModsWarning }) => ({
        toastsEnabled,
        autoLogin,
        skipOutdatedModsWarning,
      }),
    },
  ),
);
