import { Button, ButtonColor, ErrorIcon } from "../components";
import i18n from "../i18n";
import { errorText, logErrorValue } from "../lib/errors";
import { BaseDialog, dialogStyles, type DialogIconClass } from "./BaseDialog";
import { closeDialog, isDialogOpen, openDialog } from "./dialogStore";

export interface ErrorDialogProps {
  /** Any value: an Error, a command's error text, a plain object. */
  error: unknown;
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

  getInnerContents() {
    return (
      <>
        <p>{i18n.t("error_body", { ns: "dialogs" })}</p>
        <pre className={dialogStyles.errorBox}>{errorText(this.props.error)}</pre>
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

/** Shows a failure and waits until the player closes it. */
export async function showErrorDialog(error: unknown): Promise<void> {
  if (isDialogOpen()) {
    // Only one dialog shows at a time; the failure still reaches the log.
    logErrorValue(error);
    return;
  }
  await openDialog(ErrorDialog, { error });
}
