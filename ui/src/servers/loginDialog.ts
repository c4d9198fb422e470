// The sign-in dialog belongs to the account screens; quick connect only opens it.
export { showLoginDialog } from "../dialogs/loginDialogSlot";
