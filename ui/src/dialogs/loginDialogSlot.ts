// The sign-in dialog is drawn by the account screens. Screens of other features
// (the server browser's quick connect) open it through this slot, which the
// account screens fill with their opener when they load.

type LoginDialogOpener = () => Promise<unknown>;

let opener: LoginDialogOpener | undefined;

/** Called once by the account screens with the function that opens their sign-in dialog. */
export function provideLoginDialog(open: LoginDialogOpener): void {
  opener = open;
}

/** Opens the sign-in dialog and waits until it is closed. */
export async function showLoginDialog(): Promise<void> {
  if (!opener) {
    console.warn("The sign-in dialog is not available.");
    return;
  }
  await opener();
}
