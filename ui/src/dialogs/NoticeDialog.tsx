import type { ReactNode } from "react";
import { Button, ButtonColor } from "../components";
import i18n from "../i18n";
import { ConfirmDialog } from "./ConfirmDialog";
import { closeDialog, openDialog, openDialogWhenFree } from "./dialogStore";

/**
 * Something the player should know that did not stop the action: a confirmation's
 * look, one button to close. It opens at its start with the focus on its text, and
 * only the text scrolls: the button stays in view below it.
 */
export class NoticeDialog extends ConfirmDialog {
  readsFromStart() {
    return true;
  }

  /** A text is a paragraph; a notice's own body (lists of files) stands as it is. */
  getInnerContents() {
    const { message } = this.props;
    return typeof message === "string" ? <p>{message}</p> : <>{message}</>;
  }

  getButtons() {
    return (
      <Button color={ButtonColor.GRAY} compact onClick={() => closeDialog()}>
        {i18n.t("okay", { ns: "dialogs" })}
      </Button>
    );
  }
}

/** Shows a notice and settles when the player closes it (at once when another dialog shows). */
export async function showNoticeDialog(title: ReactNode, message: ReactNode): Promise<void> {
  await openDialog(NoticeDialog, { title, message });
}

/**
 * Shows a notice about the player's files once no other dialog shows: nothing names
 * them again, so it is never dropped for another dialog.
 */
export async function showFilesNotice(title: ReactNode, message: ReactNode): Promise<void> {
  await openDialogWhenFree(NoticeDialog, { title, message });
}
