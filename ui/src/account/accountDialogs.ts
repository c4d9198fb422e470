// The functions that open the account dialogs; sign-in and registration hand over to each other.
import { openDialog } from "../dialogs";
import { GoldHistoryDialog } from "./GoldHistoryDialog";
import { LoginDialog } from "./LoginDialog";
import { RegisterDialog } from "./RegisterDialog";

export async function showLoginDialog(): Promise<void> {
  const output = await openDialog<string>(LoginDialog);
  if (output === "register") await showRegisterDialog();
}

export async function showRegisterDialog(): Promise<void> {
  const output = await openDialog<string>(RegisterDialog);
  if (output === "login") await showLoginDialog();
}

export async function showGoldHistoryDialog(): Promise<void> {
  await openDialog(GoldHistoryDialog, { wide: true });
}
