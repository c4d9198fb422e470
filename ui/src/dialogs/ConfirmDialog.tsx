import type { ReactNode } from "react";
import { Button, ButtonColor, WarningIcon } from "../components";
import i18n from "../i18n";
import { BaseDialog, type DialogIconClass } from "./BaseDialog";
import { closeDialog, openDialog } from "./dialogStore";

export interface ConfirmDialogProps {
  title: ReactNode;
  /** Text, or an element such as `MarkupText` for the texts that carry markup. */
  message: ReactNode;
  confirmLabel?: ReactNode;
  confirmColor?: ButtonColor;
}

export class ConfirmDialog extends BaseDialog<ConfirmDialogProps> {
  getTitle() {
    return this.props.title;
  }

  getIcon() {
    return <WarningIcon />;
  }

  getIconClass(): DialogIconClass {
    return "warning";
  }

  getInnerContents() {
    return <p>{this.props.message}</p>;
  }

  getButtons() {
    return (
      <>
        <Button color={ButtonColor.GRAY} compact onClick={() => closeDialog()}>
          {i18n.t("cancel", { ns: "common" })}
        </Button>
        <Button color={this.props.confirmColor ?? ButtonColor.RED} compact onClick={() => closeDialog("confirm")}>
          {this.props.confirmLabel ?? i18n.t("confirm", { ns: "common" })}
        </Button>
      </>
    );
  }
}

/** Asks for confirmation; true only when the player pressed the confirm button. */
export async function showConfirmDialog(
  title: ReactNode,
  message: ReactNode,
  confirmLabel?: ReactNode,
  confirmColor?: ButtonColor,
): Promise<boolean> {
  const output = await openDialog<string>(ConfirmDialog, { title, message, confirmLabel, confirmColor });
  return output === "confirm";
}
