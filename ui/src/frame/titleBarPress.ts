// Presses on the title bar, shared by the whole page: a second press within 130 ms
// toggles maximise; a single press starts moving the window 130 ms later.
import { appWindow } from "../shell";

export const DOUBLE_PRESS_MS = 130;

let presses = 0;
let pending: ReturnType<typeof setTimeout> | undefined;

async function toggleMaximise(): Promise<void> {
  if (await appWindow.isMaximized()) await appWindow.unmaximize();
  else await appWindow.maximize();
}

export function pressTitleBar(): void {
  presses += 1;
  if (presses >= 2) {
    if (pending !== undefined) clearTimeout(pending);
    pending = undefined;
    presses = 0;
    toggleMaximise().catch((e: unknown) => console.error("Cannot maximise the window:", e));
    return;
  }
  pending = setTimeout(() => {
    pending = undefined;
    presses = 0;
    appWindow.startDragging().catch((e: unknown) => console.error("Cannot move the window:", e));
  }, DOUBLE_PRESS_MS);
}

/** For tests: forget presses and the pending timer. */
export function resetTitleBarPressesForTests(): void {
  if (pending !== undefined) clearTimeout(pending);
  pending = undefined;
  presses = 0;
}
