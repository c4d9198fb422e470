export { BaseDialog, dialogStyles } from "./BaseDialog";
export type { DialogIconClass } from "./BaseDialog";
export { ConfirmDialog, showConfirmDialog } from "./ConfirmDialog";
export type { ConfirmDialogProps } from "./ConfirmDialog";
export { DialogHost } from "./DialogHost";
export { closeDialog, isDialogOpen, openDialog, useDialogStore } from "./dialogStore";
export type { DialogComponent, DialogHostProps, DialogState } from "./dialogStore";
export { ErrorDialog, showErrorDialog } from "./ErrorDialog";
export type { ErrorDialogProps } from "./ErrorDialog";

