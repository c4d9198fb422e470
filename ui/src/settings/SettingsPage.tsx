import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../api";
import { usePreferencesStore } from "../stores";
import { Toggle } from "./Toggle";
import styles from "./SettingsPage.module.css";

/** The interface languages with their own names (never translated). */
export const LANGUAGE_CHOICES = [
  { code: "en", name: "English" },
  { code: "es", name: "Español" },
  { code: "de", name: "Deutsch" },
  { code: "fr", name: "Français" },
  { code: "pt", name: "Português" },
  { code: "ru", name: "Русский" },
] as const;

/** The entry whose code starts the interface language (en-US selects en); English otherwise. */
export function selectedLanguage(language: string | undefined): string {
  return LANGUAGE_CHOICES.find((l) => (language ?? "").startsWith(l.code))?.code ?? "en";
}

function Row({ label, description, children }: { label: string; description: string; children: ReactNode }) {
  return (
    <div className={styles.row}>
      <div>
        <div className={styles.label}>{label}</div>
        <div className={styles.description}>{description}</div>
      </div>
      {children}
    </div>
  );
}

export function SettingsPage() {
  const { t, i18n } = useTranslation("settings");
  const toastsEnabled = usePreferencesStore((s) => s.toastsEnabled);
  const autoLogin = usePreferencesStore((s) => s.autoLogin);
  const skipOutdatedModsWarning = usePreferencesStore((s) => s.skipOutdatedModsWarning);

  const setToasts = (enabled: boolean) => {
    usePreferencesStore.getState().setToastsEnabled(enabled);
    commands.set_tray_notifications_label({ enabled }).catch(() => {});
  };

  return (
    <div className={styles.page}>
      <h1 className={styles.heading}>{t("heading")}</h1>

      <section className={styles.section}>
        <h2 className={styles.sectionTitle}>{t("language_section")}</h2>
        <Row label={t("language_label")} description={t("language_description")}>
          <select
            className={styles.select}
            aria-label={t("language_label")}
            value={selectedLanguage(i18n.language)}
            onChange={(e) => void i18n.changeLanguage(e.target.value)}
          >
            {LANGUAGE_CHOICES.map((l) => (
              <option key={l.code} value={l.code}>
                {l.name}
              </option>
            ))}
          </select>
        </Row>
      </section>

      <section className={styles.section}>
        <h2 className={styles.sectionTitle}>{t("notifications_section")}</h2>
        <Row label={t("toast_label")} description={t("toast_description")}>
          <Toggle label={t("toast_label")} checked={toastsEnabled} onChange={setToasts} />
        </Row>
      </section>

      <section className={styles.section}>
        <h2 className={styles.sectionTitle}>{t("game_section")}</h2>
        <Row label={t("auto_login_label")} description={t("auto_login_description")}>
          <Toggle
            label={t("auto_login_label")}
            checked={autoLogin}
            onChange={(v) => usePreferencesStore.getState().setAutoLogin(v)}
          />
        </Row>
        <Row label={t("outdated_mods_warn_label")} description={t("outdated_mods_warn_description")}>
          <Toggle
            label={t("outdated_mods_warn_label")}
            checked={!skipOutdatedModsWarning}
            onChange={(warn) => usePreferencesStore.getState().setSkipOutdatedModsWarning(!warn)}
          />
        </Row>
      </section>
    </div>
  );
}
