import type { FallbackProps } from "react-error-boundary";
import { useTranslation } from "react-i18next";
import { Button, ButtonColor } from "../components";
import { serializedErrorJson } from "../lib/errors";
import { appWindow } from "../shell";
import styles from "./ErrorScreens.module.css";

/** Shown instead of the interface when `init` failed. */
export function StartupErrorScreen({ error }: { error: unknown }) {
  const { t } = useTranslation("common");
  const text = error instanceof Error ? error.message : serializedErrorJson(error);
  return (
    <div className={styles.startupError} role="alert">
      <span>{t("error_init")}</span>
      <pre className={styles.code}>{text}</pre>
    </div>
  );
}

/** Shown when rendering failed somewhere in the interface. */
export function ErrorFallback({ error }: FallbackProps) {
  const { t } = useTranslation("common");
  const message = error instanceof Error ? error.message : String(error);
  return (
    <div className={styles.fallback} role="alert">
      <p>{t("error_report")}</p>
      <pre className={styles.code}>{message}</pre>
      {/* The launcher decides what closing means: hide to the tray, or exit during an update. */}
      <Button color={ButtonColor.BLACK} onClick={() => void appWindow.close()}>
        {t("close_launcher")}
      </Button>
    </div>
  );
}
