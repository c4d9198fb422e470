import { commands } from "../api";
import { Button, ButtonColor, FolderIcon, MarkupText, WarningIcon } from "../components";
import { BaseDialog, closeDialog, openDialog, type DialogIconClass } from "../dialogs";
import i18n from "../i18n";
import { dialog } from "../shell";
import styles from "./Tasks.module.css";

interface InstallFolderState {
  path?: string;
  empty: boolean;
}

/** The first-run choice of the download folder; closes with the path, or "cancel". */
export class InstallFolderDialog extends BaseDialog<object, InstallFolderState> {
  state: InstallFolderState = { path: undefined, empty: true };
  private mounted = false;

  componentDidMount() {
    this.mounted = true;
    commands.get_download_location().then(
      (path) => this.mounted && this.setState({ path }),
      (e: unknown) => console.error("Failed to read the download location:", e),
    );
  }

  componentWillUnmount() {
    this.mounted = false;
  }

  private async choose() {
    try {
      const picked = await dialog.open({ directory: true });
      if (typeof picked !== "string" || !this.mounted) return;
      const empty = await commands.is_dir_empty({ path: picked });
      if (this.mounted) this.setState({ path: picked, empty });
    } catch (e) {
      console.error("Failed to choose a folder:", e);
    }
  }

  getTitle() {
    return i18n.t("install_folder_title", { ns: "dialogs" });
  }

  getIconClass(): DialogIconClass {
    return "";
  }

  getInnerContents() {
    const { path, empty } = this.state;
    return (
      <>
        <p>{i18n.t("install_folder_body", { ns: "dialogs" })}</p>
        <button
          type="button"
          className={styles.folderBox}
          data-testid="install-folder-path"
          onClick={() => void this.choose()}
        >
          <FolderIcon />
          <span>{path ?? i18n.t("loading", { ns: "common" })}</span>
        </button>
        {!empty && (
          <div className={styles.folderWarning} role="alert">
            <WarningIcon />
            <span>{i18n.t("folder_not_empty", { ns: "dialogs" })}</span>
          </div>
        )}
      </>
    );
  }

  getButtons() {
    return (
      <>
        <Button color={ButtonColor.GRAY} compact onClick={() => closeDialog("cancel")}>
          {i18n.t("cancel", { ns: "common" })}
        </Button>
        <Button
          color={ButtonColor.GREEN}
          compact
          onClick={() => {
            // Only an empty folder (or the offered default) may be chosen.
            if (this.state.empty && this.state.path !== undefined) closeDialog(this.state.path);
          }}
        >
          {i18n.t("okay", { ns: "dialogs" })}
        </Button>
      </>
    );
  }
}

/**
 * Makes sure the first-run folder choice was made: answers true when the launcher
 * was set up already or the player chose a folder that could be stored.
 */
export async function ensureInstallFolder(): Promise<boolean> {
  if (await commands.is_initialized()) return true;
  const output = await openDialog<string>(InstallFolderDialog);
  if (output === undefined || output === "cancel") return false;
  try {
    await commands.set_download_location({ path: output });
    return true;
  } catch (e) {
    console.error("Failed to set the download location:", e);
    return false;
  }
}

export interface UninstallConfirmDialogProps {
  appName: string;
}

export class UninstallConfirmDialog extends BaseDialog<UninstallConfirmDialogProps> {
  getTitle() {
    return i18n.t("confirm_uninstall_title", { ns: "dialogs" });
  }

  getIcon() {
    return <WarningIcon />;
  }

  getIconClass(): DialogIconClass {
    return "warning";
  }

  getInnerContents() {
    return (
      <MarkupText as="p" i18nKey="confirm_uninstall_body" values={{ appName: this.props.appName }} />
    );
  }

  getButtons() {
    return (
      <>
        <Button color={ButtonColor.GRAY} compact onClick={() => closeDialog()}>
          {i18n.t("cancel", { ns: "common" })}
        </Button>
        <Button color={ButtonColor.RED} compact onClick={() => closeDialog("confirm")}>
          {i18n.t("uninstall", { ns: "launch" })}
        </Button>
      </>
    );
  }
}

/** Asks before an uninstall; true only when the player confirmed. */
export async function confirmUninstall(appName: string): Promise<boolean> {
  return (await openDialog<string>(UninstallConfirmDialog, { appName })) === "confirm";
}
