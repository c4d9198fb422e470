import type { ReactNode } from "react";
import { Button, ButtonColor, ErrorIcon } from "../components";
import i18n from "../i18n";
import { errorText, logErrorValue } from "../lib/errors";
import { BaseDialog, dialogStyles, type DialogIconClass } from "./BaseDialog";
import { closeDialog, isDialogOpen, openDialog, openDialogWhenFree } from "./dialogStore";

export interface ErrorDialogProps {
  /** Any value: an Error, a command's error text, a plain object. */
  error: unknown;
  /** What the player must learn beside the failure (files it moved), read after the error. */
  told?: ReactNode;
}

export class ErrorDialog extends BaseDialog<ErrorDialogProps> {
  constructor(props: ErrorDialogProps) {
    super(props);
    logErrorValue(props.error);
  }

  getTitle() {
    return i18n.t("error_title", { ns: "dialogs" });
  }

  getIcon() {
    return <ErrorIcon />;
  }

  getIconClass(): DialogIconClass {
    return "error";
  }

  /** With something told beside the error, it is read from the start like a notice. */
  readsFromStart() {
    return this.props.told !== undefined && this.props.told !== null;
  }

  getInnerContents() {
    return (
      <>
        <p>{i18n.t("error_body", { ns: "dialogs" })}</p>
        <pre className={dialogStyles.errorBox}>{errorText(this.props.error)}</pre>
        {this.props.told}
      </>
    );
  }

  getButtons() {
    return (
      <Button color={ButtonColor.GRAY} compact onClick={() => closeDialog()}>
        {i18n.t("okay", { ns: "dialogs" })}
      </Button>
    );
  }
}

/**
 * Shows a failure and waits until the player closes it. With something told beside
 * it (files the failed task had moved), it waits for any other dialog to close first:
 * nothing names those files again.
 */
export async function showErrorDialog(error: unknown, told?: ReactNode): Promise<void> {
  if (told !== undefined && told !== null) {
    await openDialogWhenFree(ErrorDialog, { error, told });
    return;
  }
  if (isDialogOpen()) {
    // Only one dialog shows at a time; the failure still reaches the log.
    logErrorValue(error);
    return;
  }
  await openDialog(ErrorDialog, { error });
}
