// The mod dialogs and the functions that open them and answer their outputs.
// Mod and file names come from outside: they reach markup texts only through
// `MarkupText`, which escapes them.
import type { ChangeEvent, KeyboardEvent } from "react";
import { Button, ButtonColor, MarkupText, WarningIcon } from "../components";
import { BaseDialog, closeDialog, dialogStyles, openDialog, showFilesNotice, type DialogIconClass } from "../dialogs";
import i18n from "../i18n";
import type { ModsNoticeLine } from "../api";
import { errorText, logErrorValue } from "../lib/errors";
import { GameFilesNotice } from "./GameFilesNotice";
import styles from "./ModDialogs.module.css";

const t = (key: string, options: Record<string, unknown> = {}) => i18n.t(key, { ns: "dialogs", ...options });
const common = (key: string) => i18n.t(key, { ns: "common" });

abstract class WarningDialog<P, S = object> extends BaseDialog<P, S> {
  getIcon() {
    return <WarningIcon />;
  }

  getIconClass(): DialogIconClass {
    return "warning";
  }
}

// --- Remove an imported mod -------------------------------------------------

export type RemoveModChoice = "delete-files" | "remove-only";

export interface RemoveModDialogProps {
  modName?: string;
  fileCount?: number;
}

function DeleteFilesCheckbox(props: { fileCount: number; checked: boolean; onChange: (v: boolean) => void }) {
  const { fileCount, checked, onChange } = props;
  return (
    <label className={checked ? `${styles.checkRow} ${styles.checkDanger}` : styles.checkRow}>
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      <span>{t("delete_files_checkbox", { fileCount })}</span>
    </label>
  );
}

export class RemoveModDialog extends WarningDialog<RemoveModDialogProps, { deleteFiles: boolean }> {
  state = { deleteFiles: false };

  getTitle() {
    return t("remove_mod_title");
  }

  getInnerContents() {
    const { modName = "this mod", fileCount = 0 } = this.props;
    return (
      <>
        <MarkupText as="p" i18nKey="remove_mod_confirm" values={{ modName }} />
        <p>{t("remove_mod_hint")}</p>
        <DeleteFilesCheckbox
          fileCount={fileCount}
          checked={this.state.deleteFiles}
          onChange={(deleteFiles) => this.setState({ deleteFiles })}
        />
      </>
    );
  }

  getButtons() {
    return (
      <>
        <Button color={ButtonColor.GRAY} compact onClick={() => closeDialog()}>
          {common("cancel")}
        </Button>
        <Button
          color={ButtonColor.RED}
          compact
          onClick={() => closeDialog(this.state.deleteFiles ? "delete-files" : "remove-only")}
        >
          {common("remove")}
        </Button>
      </>
    );
  }
}

// --- Files replaced in the game folder ---------------------------------------

export interface FileConflictDialogProps {
  files?: string[];
}

export class FileConflictDialog extends WarningDialog<FileConflictDialogProps> {
  getTitle() {
    return t("file_conflict_title");
  }

  getInnerContents() {
    const files = this.props.files ?? [];
    const one = files.length === 1;
    return (
      <>
        <p>{t(one ? "file_conflict_files_singular" : "file_conflict_files_plural")}</p>
        <pre className={styles.fileList} data-testid="conflict-files">
          {files.join("\n")}
        </pre>
        <p>{t(one ? "file_conflict_hint_singular" : "file_conflict_hint_plural")}</p>
      </>
    );
  }

  getButtons() {
    return (
      <Button color={ButtonColor.BLUE} compact onClick={() => closeDialog()}>
        {common("ok")}
      </Button>
    );
  }
}

// --- Identical files already installed ---------------------------------------

export interface AlreadyInstalledDialogProps {
  modName: string;
  existingModName: string;
  /** Why the refused download's files could not be removed: told here, as no second dialog can open. */
  removalError?: unknown;
  /** What removing them told about the player's files, for the same reason. */
  told?: ModsNoticeLine[];
}

export class AlreadyInstalledDialog extends WarningDialog<AlreadyInstalledDialogProps> {
  constructor(props: AlreadyInstalledDialogProps) {
    super(props);
    if (props.removalError !== undefined) logErrorValue(props.removalError);
  }

  getTitle() {
    return t("already_installed_title");
  }

  /** With what removing the files told, it is as long as a notice and read from its start. */
  readsFromStart() {
    return this.props.told !== undefined;
  }

  getInnerContents() {
    const { modName, existingModName, removalError, told } = this.props;
    return (
      <>
        <MarkupText as="p" i18nKey="already_installed_body" values={{ modName, existingModName }} />
        <p>{t("already_installed_hint")}</p>
        {removalError !== undefined && <pre className={dialogStyles.errorBox}>{errorText(removalError)}</pre>}
        {told !== undefined && <GameFilesNotice lines={told} />}
      </>
    );
  }

  getButtons() {
    return (
      <Button color={ButtonColor.BLUE} compact onClick={() => closeDialog()}>
        {common("ok")}
      </Button>
    );
  }
}

// --- Editing a mod's text file ----------------------------------------------

export interface EditFileDialogProps {
  filename?: string;
  content?: string;
}

export class EditFileDialog extends BaseDialog<EditFileDialogProps, { text: string }> {
  state = { text: this.props.content ?? "" };

  private get changed(): boolean {
    return this.state.text !== (this.props.content ?? "");
  }

  private save = () => {
    if (this.changed) closeDialog(this.state.text);
  };

  private onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Tab") {
      e.preventDefault();
      const area = e.currentTarget;
      const { selectionStart: start, selectionEnd: end } = area;
      const text = `${this.state.text.slice(0, start)}\t${this.state.text.slice(end)}`;
      this.setState({ text }, () => area.setSelectionRange(start + 1, start + 1));
    } else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "s") {
      e.preventDefault();
      this.save();
    }
  };

  getTitle() {
    return <MarkupText i18nKey="edit_filename" values={{ filename: this.props.filename ?? "file" }} />;
  }

  getInnerContents() {
    const changed = this.changed;
    return (
      <>
        <textarea
          className={styles.editor}
          value={this.state.text}
          spellCheck={false}
          onChange={(e: ChangeEvent<HTMLTextAreaElement>) => this.setState({ text: e.target.value })}
          onKeyDown={this.onKeyDown}
          data-testid="file-editor"
          autoFocus
        />
        <div className={styles.editorStatus}>
          <span className={changed ? styles.unsaved : styles.noChanges} data-testid="editor-status">
            {common(changed ? "unsaved_changes" : "no_changes")}
          </span>
          <span className={styles.hint}>{common("ctrl_s_save")}</span>
        </div>
      </>
    );
  }

  getButtons() {
    const changed = this.changed;
    return (
      <>
        <Button color={ButtonColor.GRAY} compact onClick={() => closeDialog()}>
          {common("cancel")}
        </Button>
        <Button color={changed ? ButtonColor.GREEN : ButtonColor.GRAY} compact disabled={!changed} onClick={this.save}>
          {common("save")}
        </Button>
      </>
    );
  }
}

// --- Removing a mod whose XML files were edited -----------------------------

export interface ModifiedFilesDialogProps {
  modName: string;
  fileNames: string[];
}

export class ModifiedFilesDialog extends WarningDialog<ModifiedFilesDialogProps> {
  getTitle() {
    return t("modified_files_title");
  }

  getInnerContents() {
    const { modName, fileNames } = this.props;
    return (
      <>
        <MarkupText
          as="p"
          i18nKey={fileNames.length === 1 ? "modified_files_body_one" : "modified_files_body"}
          values={{ modName }}
        />
        <ul className={styles.nameList}>
          {fileNames.map((name) => (
            <li key={name}>{name}</li>
          ))}
        </ul>
        <p>{t("modified_files_confirm")}</p>
      </>
    );
  }

  getButtons() {
    return (
      <>
        <Button color={ButtonColor.GRAY} compact onClick={() => closeDialog()}>
          {common("cancel")}
        </Button>
        <Button color={ButtonColor.RED} compact onClick={() => closeDialog("confirm")}>
          {t("remove_anyway")}
        </Button>
      </>
    );
  }
}

// --- Openers ---------------------------------------------------------------

/** "delete-files" or "remove-only" as chosen; null when dismissed. */
export async function showRemoveModDialog(modName: string, fileCount: number): Promise<RemoveModChoice | null> {
  const output = await openDialog<string>(RemoveModDialog, { modName, fileCount });
  return output === "delete-files" || output === "remove-only" ? output : null;
}

export async function showFileConflictDialog(files: string[]): Promise<void> {
  await openDialog(FileConflictDialog, { files });
}

export async function showAlreadyInstalledDialog(
  modName: string,
  existingModName: string,
  removalError?: unknown,
  told?: ModsNoticeLine[],
): Promise<void> {
  const props: AlreadyInstalledDialogProps = { modName, existingModName };
  if (removalError !== undefined) props.removalError = removalError;
  if (told !== undefined) props.told = told;
  await openDialog(AlreadyInstalledDialog, { ...props });
}

/** What the mods commands told about the player's files in the game (after any dialog that shows). */
export async function showGameFilesNotice(lines: ModsNoticeLine[]): Promise<void> {
  await showFilesNotice(t("game_files_notice_title"), <GameFilesNotice lines={lines} testId="game-files-notice" />);
}

/** The edited content; null when dismissed or when nothing came back. */
export async function showEditFileDialog(filename: string, content: string): Promise<string | null> {
  const output = await openDialog<string>(EditFileDialog, { filename, content, wide: true });
  return typeof output === "string" && output !== "" ? output : null;
}

/** True only when the player chose to remove anyway. */
export async function showModifiedFilesDialog(modName: string, fileNames: string[]): Promise<boolean> {
  return (await openDialog<string>(ModifiedFilesDialog, { modName, fileNames })) === "confirm";
}
